// RIFF WAVE files as samples: the format record, the sample data and frame count, and the
// metadata chunks (loops, cue points, names and tracker extras) that trackers store with them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "soundlib/model/Snd_defs.h"
#include "support/FileCursor.h"

namespace Quarvel {

struct SongSample;

class WavReader {
 public:
  // Format tags that matter here.
  static constexpr uint16_t kFormatPcm = 1;
  static constexpr uint16_t kFormatFloat = 3;
  static constexpr uint16_t kFormatImaAdpcm = 17;
  static constexpr uint16_t kFormatExtensible = 0xFFFE;

  explicit WavReader(FileCursor file);

  // A RIFF (or LIST) WAVE file with a data chunk.
  bool IsValid() const { return valid_ && sampleData_.Valid(); }
  // The header said "LIST" instead of "RIFF".
  bool IsListForm() const { return listForm_; }

  // The format tag that describes the data (the sub-format's for extensible files).
  uint16_t GetFormatTag() const { return formatTag_; }
  uint16_t GetStoredFormatTag() const { return storedFormatTag_; }
  uint16_t GetNumChannels() const { return channels_; }
  uint32_t GetSampleRate() const { return sampleRate_; }
  uint32_t GetBytesPerSecond() const { return bytesPerSecond_; }
  uint16_t GetBlockAlign() const { return blockAlign_; }
  uint16_t GetBitsPerSample() const { return bitsPerSample_; }
  SmpLength GetFrameCount() const { return frameCount_; }
  const FileCursor &GetSampleData() const { return sampleData_; }

  // Sample name, loops, cue points and extra settings from the metadata chunks, for a sample
  // whose length is already set.
  void ApplySampleSettings(SongSample &sample, char (&sampleName)[MAX_SAMPLENAME]) const;

  // One channel of the interleaved data as a mono sample of sample.length frames: 8-bit data as
  // 8 bits, everything wider (and float data) as 16 bits. Returns the frames decoded; 0 when the
  // format cannot be extracted or the sample cannot be allocated.
  SmpLength ReadChannel(SongSample &sample, uint16_t channel) const;

 private:
  void ApplySmplChunk(SongSample &sample, bool exclusiveLoopEnds) const;
  void ApplyCueChunk(SongSample &sample) const;
  void ApplyXtraChunk(SongSample &sample, char (&sampleName)[MAX_SAMPLENAME]) const;

  bool valid_ = false;
  bool listForm_ = false;
  uint16_t storedFormatTag_ = 0;
  uint16_t formatTag_ = 0;
  uint16_t channels_ = 0;
  uint32_t sampleRate_ = 0;
  uint32_t bytesPerSecond_ = 0;
  uint16_t blockAlign_ = 0;
  uint16_t bitsPerSample_ = 0;
  SmpLength frameCount_ = 0;
  FileCursor sampleData_;
  FileCursor smplChunk_, cueChunk_, xtraChunk_;
  ChunkList infoChunks_;  // sub-chunks of the LIST INFO chunk
};

}  // namespace Quarvel

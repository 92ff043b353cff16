/*
 * Parses a WAVE file once, in the constructor, into format fields and cursors on the chunks of
 * interest, then serves settings and sample data from them. The later calls are const and read
 * through copies of the stored cursors, so they can be repeated in any order. Both the settings
 * and the channel decoder need sample.length to be set by the caller first, since loops are
 * clamped to it and decoding stops at it.
 */
#include "soundlib/formats/WavReader.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "soundlib/formats/LoaderTools.h"
#include "soundlib/model/ModSample.h"
#include "soundlib/model/SampleIO.h"

namespace Quarvel {

namespace {

// Copies a text field (up to the first zero byte) into a fixed array, always terminated.
template <size_t N>
void ReadTextField(FileCursor field, char (&dest)[N], FileCursor::pos_type size) {
  field.ReadText(dest, size, TextMode::ZeroOrFull);
}

}  // namespace

WavReader::WavReader(FileCursor file) {
  file.Rewind();
  uint8_t header[12];
  // An early return here or below leaves valid_ false and the fields at their zero defaults.
  if (file.ReadInto(header, 12) != 12) return;
  const bool riff = std::memcmp(header, "RIFF", 4) == 0;
  const bool list = std::memcmp(header, "LIST", 4) == 0;
  if (!(riff || list) || !(std::memcmp(header + 8, "WAVE", 4) == 0 || std::memcmp(header + 8, "wave", 4) == 0))
    return;
  listForm_ = list;

  ChunkList chunks = file.ReadChunkList(ChunkKind::Riff, 2);
  // Some writers do not pad an odd-sized data chunk; reading with padding then lands one byte
  // off and finds an empty chunk followed by a chunk without identifier.
  if (chunks.size() > 3 && chunks[1].header.GetID() == ChunkId("data") && (chunks[1].header.length & 1) != 0 &&
      chunks[2].header.length == 0 && chunks[3].header.GetID() == 0) {
    // Goes back to the first chunk, just past the 12-byte header, because the first listing has
    // moved the cursor.
    file.SeekTo(12);
    chunks = file.ReadChunkList(ChunkKind::Riff, 1);
  }

  FileCursor fmt = chunks.Find(ChunkId("fmt "));
  // Zeroed first, so a format chunk that is cut short yields zeros rather than stray bytes.
  uint8_t record[16] = {};
  fmt.ReadInto(record, sizeof(record));
  storedFormatTag_ = formatTag_ = PeekU16LE(record);
  channels_ = PeekU16LE(record + 2);
  sampleRate_ = PeekU32LE(record + 4);
  bytesPerSecond_ = PeekU32LE(record + 8);
  blockAlign_ = PeekU16LE(record + 12);
  bitsPerSample_ = PeekU16LE(record + 14);
  if (storedFormatTag_ == kFormatExtensible) {
    // The extension follows the 16 bytes already read: size, valid bits and channel mask take 8
    // bytes, which puts the sub-format identifier at offset 8.
    uint8_t extension[24] = {};
    fmt.ReadInto(extension, sizeof(extension));
    formatTag_ = PeekU16LE(extension + 8);  // first word of the sub-format identifier
  }

  sampleData_ = chunks.Find(ChunkId("data"));
  if (!sampleData_.Valid()) sampleData_ = chunks.Find(ChunkId("pcm "));

  FileCursor fact = chunks.Find(ChunkId("fact"));
  frameCount_ = fact.ReadU32LE();
  // A compressed IMA file keeps the count from its fact chunk; otherwise the count is worked out
  // from the data size.
  if (!(formatTag_ == kFormatImaAdpcm && frameCount_ != 0)) {
    // The data that is actually there, not what its chunk header claims, so that a damaged
    // header cannot ask for more sample memory than the file holds.
    const uint32_t dataSize = sampleData_.Valid() ? sampleData_.Size() : 0;
    // Rounds up to whole bytes: one channel of 12 bits gives (12 + 7) / 8 = 2.
    const uint32_t bytesPerFrame = static_cast<uint32_t>((uint64_t(channels_) * bitsPerSample_ + 7) / 8);
    // Zero channels or zero bits make this zero, so the test also guards both divisions by
    // channels_ and bytesPerFrame.
    if (bytesPerFrame != 0) {
      // The stored alignment is used only while it is plausible for plain frames. Stereo 16-bit
      // with alignment 4 passes (4 / 2 < 8), but alignment 2048 fails (1024 is not below 8) and
      // the computed 4 bytes are used.
      if (blockAlign_ != 0 && blockAlign_ / channels_ < 2 * bytesPerFrame)
        frameCount_ = dataSize / blockAlign_;
      else
        frameCount_ = dataSize / bytesPerFrame;
    }
  }

  smplChunk_ = chunks.Find(ChunkId("smpl"));
  cueChunk_ = chunks.Find(ChunkId("cue "));
  xtraChunk_ = chunks.Find(ChunkId("xtra"));
  for (FileCursor listChunk : chunks.FindAll(ChunkId("LIST"))) {
    if (listChunk.MatchSignature("INFO")) {
      infoChunks_ = listChunk.ReadChunkList(ChunkKind::Riff, 2);
      break;
    }
  }
  valid_ = true;
}

void WavReader::ApplySampleSettings(SongSample &sample, char (&sampleName)[MAX_SAMPLENAME]) const {
  if (FileCursor name = infoChunks_.Find(ChunkId("INAM")); name.Valid()) {
    ReadTextField(name, sampleName, name.Size());
    // The LIST form also takes its file name from the title, cut so that the zeroed array keeps a
    // terminator.
    if (listForm_) {
      const size_t n = std::min<size_t>(std::strlen(sampleName), MAX_SAMPLEFILENAME - 1);
      std::memset(sample.fileName, 0, sizeof(sample.fileName));
      std::memcpy(sample.fileName, sampleName, n);
    }
  }
  bool exclusiveLoopEnds = false;
  if (FileCursor software = infoChunks_.Find(ChunkId("ISFT")); software.Valid())
    exclusiveLoopEnds = software.MatchSignature("Sendrix Tracker");

  ApplySmplChunk(sample, exclusiveLoopEnds);
  ApplyCueChunk(sample);
  // Runs last on purpose: when the chunk carries names, they replace the title taken from INAM.
  ApplyXtraChunk(sample, sampleName);
}

void WavReader::ApplySmplChunk(SongSample &sample, bool exclusiveLoopEnds) const {
  FileCursor smpl = smplChunk_;
  uint8_t header[36];
  if (smpl.ReadInto(header, sizeof(header)) != sizeof(header)) return;
  const uint32_t storedLoops = PeekU32LE(header + 28);
  // The stored count is capped by the 24-byte records that really follow the 36-byte header.
  const uint32_t loops = std::min<uint32_t>(storedLoops, smpl.Remaining() / 24);

  // With several loops the first is the sustain loop and the second the normal one.
  for (uint32_t i = 0; i < loops && i < 2; i++) {
    uint8_t record[24];
    smpl.ReadInto(record, sizeof(record));
    // A lone loop is the normal loop, not a sustain loop.
    const bool sustain = loops > 1 && i == 0;
    const uint32_t type = PeekU32LE(record + 4);
    uint32_t start = PeekU32LE(record + 8);
    uint32_t end = PeekU32LE(record + 12);
    if (end == 0) continue;
    start = std::min(start, sample.length);
    // An end before the start is pulled up to it. With length 1000, a stored 100 to 199 becomes
    // 100 to 200 after the step below, while an end of 1000 or more stays at 1000.
    end = end >= start ? std::min(end, sample.length) : start;
    if (!exclusiveLoopEnds && end < sample.length) end++;  // stored ends are inclusive
    if (sustain) {
      sample.sustainStart = start;
      sample.sustainEnd = end;
      sample.flags.set(SampleFlags::SustainLoop);
      sample.flags.set(SampleFlags::PingPongSustain, type == 1);
    } else {
      sample.loopStart = start;
      sample.loopEnd = end;
      sample.flags.set(SampleFlags::Loop);
      sample.flags.set(SampleFlags::PingPongLoop, type == 1);
    }
  }
}

void WavReader::ApplyCueChunk(SongSample &sample) const {
  FileCursor cue = cueChunk_;
  // Capped to the size of the cuePoints array; if the chunk runs out early, the remaining entries
  // keep their previous values.
  const uint32_t count = std::min<uint32_t>(cue.ReadU32LE(), NUM_CUEPOINTS);
  for (uint32_t i = 0; i < count; i++) {
    uint8_t point[24];
    if (cue.ReadInto(point, sizeof(point)) != sizeof(point)) break;
    sample.cuePoints[i] = PeekU32LE(point + 4);
  }
}

void WavReader::ApplyXtraChunk(SongSample &sample, char (&sampleName)[MAX_SAMPLENAME]) const {
  FileCursor xtra = xtraChunk_;
  uint8_t record[16];
  if (xtra.ReadInto(record, sizeof(record)) != sizeof(record)) return;
  if (PeekU32LE(record) & 0x20) sample.flags.set(SampleFlags::Panning);
  sample.pan = std::min<uint16_t>(PeekU16LE(record + 4), 256);
  sample.volume = std::min<uint16_t>(PeekU16LE(record + 6), 256);
  sample.globalVolume = std::min<uint16_t>(PeekU16LE(record + 8), 64);
  sample.vibratoType = record[12];
  sample.vibratoSweep = record[13];
  sample.vibratoDepth = record[14];
  sample.vibratoRate = record[15];
  // The names are optional: a fixed-width sample name, then a file name filling the rest of the
  // chunk.
  if (xtra.HasBytes(MAX_SAMPLENAME)) {
    ReadTextField(xtra.TakeSubCursor(MAX_SAMPLENAME), sampleName, MAX_SAMPLENAME);
    ReadTextField(xtra, sample.fileName, xtra.Remaining());
  }
}

SmpLength WavReader::ReadChannel(SongSample &sample, uint16_t channel) const {
  if (!IsValid() || channel >= channels_ || sample.length == 0) return 0;
  const bool isFloat = formatTag_ == kFormatFloat;
  if (isFloat && bitsPerSample_ != 32) return 0;
  if (bitsPerSample_ == 0 || bitsPerSample_ > 32) return 0;
  const uint32_t bytesPerValue = isFloat ? 4 : (bitsPerSample_ + 7u) / 8u;
  // Distance in bytes from one value of this channel to its next, stepping over the other
  // channels.
  const uint64_t stride = uint64_t(bytesPerValue) * channels_;

  sample.length = std::min(sample.length, MAX_SAMPLE_LENGTH);
  sample.flags.set(SampleFlags::Is16Bit, bytesPerValue > 1);
  sample.flags.reset(SampleFlags::Stereo);
  if (sample.AllocateData() == 0) {
    // Keeps the sample from claiming frames it has no memory for.
    sample.length = 0;
    return 0;
  }
  std::vector<uint8_t> copy;  // only for a stream: the data chunk, not the whole file
  const uint8_t *raw = nullptr;
  const uint32_t size = sampleData_.View(sampleData_.Size(), raw, copy);
  if (raw == nullptr) return 0;
  // Counts whole frames only, so a partial frame at the end is dropped: 10 bytes of stereo 16-bit
  // data give 10 / 4 = 2 frames.
  const SmpLength frames = static_cast<SmpLength>(std::min<uint64_t>(sample.length, size / stride));
  const uint8_t *p = raw + size_t(channel) * bytesPerValue;
  for (SmpLength i = 0; i < frames; i++, p += stride) {
    switch (bytesPerValue) {
      // 8-bit WAVE data is unsigned around 128: 0 becomes -128, 128 becomes 0 and 255 becomes 127.
      case 1: sample.Data8()[i] = static_cast<int8_t>(p[0] - 128); break;
      case 2: sample.Data16()[i] = static_cast<int16_t>(PeekU16LE(p)); break;
      // Keeps the upper 16 of 24 bits: 0x123456 is stored as 56 34 12, and reading from the second
      // byte gives 0x1234.
      case 3: sample.Data16()[i] = static_cast<int16_t>(PeekU16LE(p + 1)); break;
      default:
        if (isFloat) {
          const uint32_t bits = PeekU32LE(p);
          float f;
          std::memcpy(&f, &bits, sizeof(f));
          sample.Data16()[i] = ConvertFloatSampleToInt16(f);
        } else {
          sample.Data16()[i] = static_cast<int16_t>(PeekU16LE(p + 2));
        }
        break;
    }
  }
  return frames;
}

}  // namespace Quarvel

// One sample slot of a song: loop points, default settings and the decoded data block.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "soundlib/model/Snd_defs.h"

namespace Quarvel {

struct SongSample {
  // Frames of zero padding around the decoded data: interpolation and the loop look-ahead copies
  // read and write there without bounds checks.
  static constexpr uint32_t kPaddingFrames = 52;
  static constexpr uint32_t kLeadingBytes = 16;

  SmpLength length = 0;        // frames; 0 = empty slot
  SmpLength loopStart = 0;     // normal loop, loop end exclusive
  SmpLength loopEnd = 0;
  SmpLength sustainStart = 0;  // sustain loop, used until key off
  SmpLength sustainEnd = 0;
  void* data = nullptr;        // first frame of the decoded data; owned (see AllocateData)
  uint32_t c5Speed = DEFAULT_C5_SPEED;
  uint16_t pan = 128;          // 0..256, used with SampleFlags::Panning
  uint16_t volume = 256;       // 0..256
  uint16_t globalVolume = 64;  // 0..64
  FlagSet<SampleFlags> flags;
  int8_t transpose = 0;        // relative note in semitones
  int8_t finetune = 0;         // 1/128 semitone
  uint8_t vibratoType = 0;     // auto-vibrato: 0 sine, 1 square, 2 ramp up, 3 ramp down, 4 random
  uint8_t vibratoSweep = 0;
  uint8_t vibratoDepth = 0;
  uint8_t vibratoRate = 0;
  char fileName[MAX_SAMPLEFILENAME] = {};
  std::array<SmpLength, NUM_CUEPOINTS> cuePoints = DefaultCuePoints();

  SongSample() = default;
  ~SongSample();
  SongSample(const SongSample& other);             // deep copy of the data
  SongSample& operator=(const SongSample& other);
  SongSample(SongSample&& other) noexcept;
  SongSample& operator=(SongSample&& other) noexcept;

  static constexpr std::array<SmpLength, NUM_CUEPOINTS> DefaultCuePoints() {
    std::array<SmpLength, NUM_CUEPOINTS> c{};
    for (uint32_t i = 0; i < NUM_CUEPOINTS; i++) c[i] = (i + 1) * 2048;
    return c;
  }

  // Defaults as loaders want them before filling a slot; frees the data. XM songs start with
  // the sample's default pan applied.
  void Initialize(ModuleType type = ModuleType::None);

  // Bytes per frame: channels x bytes per value.
  uint32_t GetBytesPerFrame() const {
    return (flags[SampleFlags::Stereo] ? 2u : 1u) * (flags[SampleFlags::Is16Bit] ? 2u : 1u);
  }
  uint32_t GetNumChannels() const { return flags[SampleFlags::Stereo] ? 2u : 1u; }
  uint32_t GetElementarySampleSize() const { return flags[SampleFlags::Is16Bit] ? 2u : 1u; }
  // Size of the length frames in bytes (0 when that would not fit in 32 bits).
  uint32_t GetSampleSizeInBytes() const;

  // Allocates a zero-filled block for `length` frames (plus padding) with the current flags,
  // replacing any previous data. Returns the byte size of the frames, or 0 when refused (too
  // long, size overflow, out of memory): then data stays null and length is kept.
  uint32_t AllocateData();
  void FreeData();
  bool HasData() const { return data != nullptr; }
  // Size of the whole allocated block, padding included (0 without data).
  size_t GetAllocatedBytes() const { return blockSize_; }

  const int8_t* Data8() const { return static_cast<const int8_t*>(data); }
  int8_t* Data8() { return static_cast<int8_t*>(data); }
  const int16_t* Data16() const { return static_cast<const int16_t*>(data); }
  int16_t* Data16() { return static_cast<int16_t*>(data); }

  bool HasLoop() const { return flags[SampleFlags::Loop] && loopEnd > loopStart; }
  bool HasSustainLoop() const { return flags[SampleFlags::SustainLoop] && sustainEnd > sustainStart; }

 private:
  // Byte size of the allocated block (0 when nothing is allocated), to copy and free it.
  size_t blockSize_ = 0;
};

// The song's sample slots 0 ... MAX_SAMPLES - 1 at fixed addresses. A slot is constructed when it is
// first reached (with every slot below it), so a song of 20 samples writes 20 slots' memory, not
// 4000 (about 480 KB). A slot not reached yet is a default sample, which is what every slot is
// before loading and what loading resets them to. Reaching a slot writes memory that is already
// there: nothing is allocated after construction, also not while rendering.
class SampleSlots {
public:
  SampleSlots();
  ~SampleSlots();
  SampleSlots(const SampleSlots&) = delete;
  SampleSlots& operator=(const SampleSlots&) = delete;

  SongSample& operator[](size_t i) {
    Reach(i);
    return slots_[i];
  }
  const SongSample& operator[](size_t i) const {
    Reach(i);
    return slots_[i];
  }
  // The first slot; for telling whether a pointer is one of the slots (the whole range is reserved).
  SongSample* data() { return slots_; }
  const SongSample* data() const { return slots_; }
  static constexpr size_t size() { return MAX_SAMPLES; }
  // Only the slots reached so far: the others are default samples.
  SongSample* begin() { return slots_; }
  SongSample* end() { return slots_ + constructed_; }

private:
  void Reach(size_t i) const {
    if (i >= constructed_) [[unlikely]]
      ConstructUpTo(i);
  }
  void ConstructUpTo(size_t i) const;

  SongSample* slots_;
  mutable size_t constructed_ = 0;
};

// The sample names, one per slot, the same way: blank names are memory never written, and the
// clearing before a load only touches the names written since the last one.
class SampleNames {
public:
  using Name = char[MAX_SAMPLENAME];
  SampleNames();
  ~SampleNames();
  SampleNames(const SampleNames&) = delete;
  SampleNames& operator=(const SampleNames&) = delete;

  Name& operator[](size_t i) {
    if (i >= written_) written_ = i + 1;
    return names_[i];
  }
  const Name& operator[](size_t i) const { return names_[i]; }
  void Clear();

private:
  Name* names_;
  size_t written_ = 0;  // names at and above this are blank
};

}  // namespace Quarvel

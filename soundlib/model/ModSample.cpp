/*
 * Manages the ownership of sample data blocks, and two tables that touch memory only as slots are
 * used. A sample's data pointer stands kLeadingBytes inside a malloc or calloc block, so
 * allocating, copying and freeing convert between the two addresses and keep blockSize_ in step.
 * Copies duplicate the block, moves hand it over. The slot table builds samples in raw memory from
 * index 0 upward, with constructed_ marking the first slot not yet built.
 */
#include "soundlib/model/ModSample.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace Quarvel {

namespace {

// The block starts kLeadingBytes before the first frame.
unsigned char* BlockStart(void* data) { return static_cast<unsigned char*>(data) - SongSample::kLeadingBytes; }

}  // namespace

SampleSlots::SampleSlots()
    : slots_(static_cast<SongSample*>(::operator new(sizeof(SongSample) * MAX_SAMPLES))) {}

SampleSlots::~SampleSlots() {
  // Only slots below constructed_ hold objects; the memory above is raw, and a destructor run
  // there would free a garbage pointer.
  for (size_t i = constructed_; i-- > 0;) slots_[i].~SongSample();
  ::operator delete(slots_);
}

void SampleSlots::ConstructUpTo(size_t i) const {
  if (i >= MAX_SAMPLES) i = MAX_SAMPLES - 1;  // as with the fixed array, indices stay below the maximum
  // Slots are built without gaps: reaching slot 5 with constructed_ at 2 builds 2, 3, 4 and 5 and
  // leaves constructed_ at 6.
  for (; constructed_ <= i; constructed_++) new (slots_ + constructed_) SongSample();
}

// Zeroed by calloc, which takes fresh memory from the system without writing it.
SampleNames::SampleNames() : names_(static_cast<Name*>(std::calloc(MAX_SAMPLES, sizeof(Name)))) {
  if (names_ == nullptr) throw std::bad_alloc();
}

SampleNames::~SampleNames() { std::free(names_); }

void SampleNames::Clear() {
  std::memset(names_, 0, written_ * sizeof(Name));
  written_ = 0;
}

SongSample::~SongSample() { FreeData(); }

// The member initialisers set data to null before the body runs, so FreeData inside the assignment
// has nothing to release.
SongSample::SongSample(const SongSample& other) { *this = other; }

SongSample& SongSample::operator=(const SongSample& other) {
  if (this == &other) return *this;
  FreeData();
  // Copy every field but the data, then duplicate the block.
  length = other.length;
  loopStart = other.loopStart;
  loopEnd = other.loopEnd;
  sustainStart = other.sustainStart;
  sustainEnd = other.sustainEnd;
  c5Speed = other.c5Speed;
  pan = other.pan;
  volume = other.volume;
  globalVolume = other.globalVolume;
  flags = other.flags;
  transpose = other.transpose;
  finetune = other.finetune;
  vibratoType = other.vibratoType;
  vibratoSweep = other.vibratoSweep;
  vibratoDepth = other.vibratoDepth;
  vibratoRate = other.vibratoRate;
  std::memcpy(fileName, other.fileName, sizeof(fileName));
  cuePoints = other.cuePoints;
  if (other.data != nullptr && other.blockSize_ != 0) {
    auto* block = static_cast<unsigned char*>(std::malloc(other.blockSize_));
    // When memory runs out, the copy keeps the fields, length included, but has null data.
    if (block != nullptr) {
      std::memcpy(block, BlockStart(other.data), other.blockSize_);
      data = block + kLeadingBytes;
      blockSize_ = other.blockSize_;
    }
  }
  return *this;
}

SongSample::SongSample(SongSample&& other) noexcept { *this = std::move(other); }

SongSample& SongSample::operator=(SongSample&& other) noexcept {
  if (this == &other) return *this;
  FreeData();
  // The block is taken out of other first, so the copy assignment below finds no data to
  // duplicate.
  void* otherData = std::exchange(other.data, nullptr);
  size_t otherBlock = std::exchange(other.blockSize_, 0);
  *this = static_cast<const SongSample&>(other);  // fields only: other has no data now
  data = otherData;
  blockSize_ = otherBlock;
  return *this;
}

void SongSample::Initialize(ModuleType type) {
  FreeData();
  length = 0;
  loopStart = loopEnd = 0;
  sustainStart = sustainEnd = 0;
  c5Speed = DEFAULT_C5_SPEED;
  pan = 128;
  volume = 256;
  globalVolume = 64;
  flags.reset(SampleFlags::AllLoopFlags | SampleFlags::Panning | SampleFlags::Modified | SampleFlags::KeepOnDisk);
  if (type == ModuleType::XM) flags.set(SampleFlags::Panning);
  transpose = 0;
  finetune = 0;
  vibratoType = vibratoSweep = vibratoDepth = vibratoRate = 0;
  std::memset(fileName, 0, sizeof(fileName));
  cuePoints = DefaultCuePoints();
}

uint32_t SongSample::GetSampleSizeInBytes() const {
  const uint64_t bytes = static_cast<uint64_t>(length) * GetBytesPerFrame();
  return bytes > 0xFFFFFFFFu ? 0 : static_cast<uint32_t>(bytes);
}

uint32_t SongSample::AllocateData() {
  FreeData();
  if (length == 0 || length > MAX_SAMPLE_LENGTH) return 0;
  const uint64_t frameBytes = static_cast<uint64_t>(length) * GetBytesPerFrame();
  // For 1000 frames of 16-bit stereo, frameBytes is 4000 and the block is (1000 + 52) * 4 = 4208
  // bytes: 16 before the data and 192 after it.
  const uint64_t blockBytes = (static_cast<uint64_t>(length) + kPaddingFrames) * GetBytesPerFrame();
  if (blockBytes > 0xFFFFFFFFu) return 0;
  auto* block = static_cast<unsigned char*>(std::calloc(static_cast<size_t>(blockBytes), 1));
  if (block == nullptr) return 0;
  data = block + kLeadingBytes;
  blockSize_ = static_cast<size_t>(blockBytes);
  return static_cast<uint32_t>(frameBytes);
}

void SongSample::FreeData() {
  // free needs the address that malloc or calloc returned, not the data pointer.
  if (data != nullptr) std::free(BlockStart(data));
  data = nullptr;
  blockSize_ = 0;
}

}  // namespace Quarvel

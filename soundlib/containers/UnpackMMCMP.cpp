// Music Module Compressor files: a table of blocks, each either stored or holding 8-bit or
// 16-bit values coded with an adaptive code width, written into sub-blocks of the output.
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "soundlib/formats/LoaderTools.h"
#include "soundlib/formats/Loaders.h"
#include "soundlib/containers/UnpackLimits.h"

namespace Quarvel {

namespace {

// Unpacks a file made of independent blocks, each of which names the places in the output where
// its bytes belong. DecodeMmcmp checks the header and the block table, allocates the whole output
// and runs a new MmcmpBlock for each table entry. Decode reads the block's header and sub-block
// list and then either copies stored bytes or decodes values from a BitReader. Both decoders ask
// NextSubBlock for room before each code, and it moves current_ and written_ through the list. One
// bad block makes the whole file fail.
constexpr uint32_t kHeaderSize = 24;
constexpr uint32_t kBlockHeaderSize = 20;
constexpr uint32_t kMaxUnpackedField = 0x80000000;
// The shortest code (one bit) stands for one 16-bit value: 16 output bytes per packed byte.
constexpr uint64_t kMaxRatio = 32;

constexpr uint16_t kCompressed = 0x0001;
constexpr uint16_t kDelta = 0x0002;
constexpr uint16_t k16Bit = 0x0004;
// Looked at only for 16-bit values without delta coding; if it is clear, their top bit is flipped.
constexpr uint16_t kUnsigned16 = 0x0200;

// At width w a code has w + 1 bits. Codes below entry w are plain values, and those from it
// upwards are escapes. At w = 4 the codes 0 to 29 are values, while 30 and 31 are escapes.
constexpr uint32_t MmcmpCommands8[8] = {0x01, 0x03, 0x07, 0x0F, 0x1E, 0x3C, 0x78, 0xF8};
// Extra bits that follow an escape. Together with the escape's distance from the first one they
// always form a number from 0 to 7: at w = 4 there are two escapes with 2 extra bits each, at w =
// 7 eight escapes with none. The 16-bit tables give 0 to 15 in the same way.
constexpr uint32_t MmcmpFetch8[8] = {3, 3, 3, 3, 2, 1, 0, 0};
constexpr uint32_t MmcmpCommands16[16] = {0x01,  0x03,  0x07,   0x0F,   0x1E,   0x3C,   0x78,   0xF0,
                                          0x1F0, 0x3F0, 0x7F0, 0xFF0, 0x1FF0, 0x3FF0, 0x7FF0, 0xFFF0};
constexpr uint32_t MmcmpFetch16[16] = {4, 4, 4, 4, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};

struct SubBlock {
  uint32_t position;
  uint32_t size;
};

// Least significant bits first; past the end of the packed bytes zeros come in.
class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint32_t Bits(uint32_t n) {
    // At least 24 bits are held before a read, which is plenty for the longest code of 16 bits,
    // and the shift never pushes a byte out of the 32-bit buffer. A read of 0 bits returns 0.
    while (count_ < 24) {
      const uint32_t byte = pos_ < size_ ? data_[pos_] : 0;
      pos_++;
      buffer_ |= byte << count_;
      count_ += 8;
    }
    const uint32_t value = buffer_ & ((1u << n) - 1);
    buffer_ >>= n;
    count_ -= n;
    return value;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  uint32_t buffer_ = 0;
  uint32_t count_ = 0;
};

class MmcmpBlock {
 public:
  MmcmpBlock(const uint8_t* file, size_t fileSize, std::vector<uint8_t>& out) : file_(file), fileSize_(fileSize), out_(out) {}

  bool Decode(size_t blockOffset) {
    if (blockOffset > fileSize_ || fileSize_ - blockOffset < kBlockHeaderSize) return false;
    const uint8_t* header = file_ + blockOffset;
    const uint32_t packedSize = PeekU32LE(header + 4);
    const uint16_t subBlockCount = PeekU16LE(header + 12);
    flags_ = PeekU16LE(header + 14);
    const uint16_t tableSize = PeekU16LE(header + 16);
    const uint16_t initialWidth = PeekU16LE(header + 18);
    const size_t dataStart = blockOffset + kBlockHeaderSize + size_t(subBlockCount) * 8;
    // The sub-block list must be complete and the block data must begin inside the file.
    if (dataStart >= fileSize_) return false;
    subBlocks_.resize(subBlockCount);
    for (uint32_t i = 0; i < subBlockCount; i++) {
      const uint8_t* entry = header + kBlockHeaderSize + 8 * i;
      subBlocks_[i] = {PeekU32LE(entry), PeekU32LE(entry + 4)};
    }
    dataStart_ = dataStart;

    if (!(flags_ & kCompressed)) return CopyStored();
    // A compressed block needs at least one sub-block, and the first is checked up front;
    // NextSubBlock checks the others on reaching them. A stored block with an empty list simply
    // writes nothing.
    if (subBlocks_.empty() || !Valid(subBlocks_[0])) return false;
    // The bit stream starts after the table, so the table must fit in the packed size or the
    // subtraction below would wrap.
    if (tableSize > packedSize || packedSize > fileSize_ - dataStart) return false;
    BitReader bits(file_ + dataStart + tableSize, packedSize - tableSize);
    return (flags_ & k16Bit) ? Decode16(bits, initialWidth) : Decode8(bits, initialWidth);
  }

 private:
  // Comparing with the space left avoids adding position and size, a 32-bit sum that could wrap.
  // The first test has to come first, as it keeps the subtraction from going below zero.
  bool Valid(const SubBlock& sub) const { return sub.position < out_.size() && sub.size <= out_.size() - sub.position; }

  // Sub-blocks take the stored bytes one after the other.
  bool CopyStored() {
    size_t from = dataStart_;
    for (const SubBlock& sub : subBlocks_) {
      if (!Valid(sub)) return false;
      if (from > fileSize_ || fileSize_ - from < sub.size) return false;
      std::memcpy(out_.data() + sub.position, file_ + from, sub.size);
      from += sub.size;
    }
    return true;
  }

  // Moves to the next sub-block with room for `unit` bytes; false after the last one.
  bool NextSubBlock(uint32_t unit, bool& damaged) {
    while (current_ < subBlocks_.size()) {
      const SubBlock& sub = subBlocks_[current_];
      if (!Valid(sub)) {
        damaged = true;
        return false;
      }
      // Values are not split across sub-blocks. With unit 2 and a size of 5, two values are
      // written, the fifth byte is left alone and the next value goes to the next sub-block.
      if (written_ + unit <= sub.size) return true;
      current_++;
      written_ = 0;
    }
    return false;
  }

  bool Decode16(BitReader& bits, uint32_t initialWidth) {
    uint32_t w = initialWidth & 15;
    uint16_t sum = 0;
    bool damaged = false;
    while (NextSubBlock(2, damaged)) {
      uint32_t v = bits.Bits(w + 1);
      if (v >= MmcmpCommands16[w]) {
        const uint32_t f = MmcmpFetch16[w];
        const uint32_t t = bits.Bits(f) + ((v - MmcmpCommands16[w]) << f);
        // An escape naming another width switches to it and writes nothing. One naming the current
        // width introduces a value too large for a plain code, or the end.
        if (t != w) {
          w = t & 15;
          continue;
        }
        // 4 bits from 0 to 14 stand for 0xFFF0 to 0xFFFE. For 15 one more bit decides between the
        // end of the block and 0xFFFF.
        v = bits.Bits(4);
        if (v == 15) {
          if (bits.Bits(1)) break;
          v = 0xFFFF;
        } else {
          v += 0xFFF0;
        }
      }
      // Odd codes are negative and even ones positive, so small changes in either direction get
      // short codes: 0, 1, 2, 3 become 0, -1, 1, -2.
      uint16_t value = (v & 1) ? static_cast<uint16_t>(0u - ((v + 1) >> 1)) : static_cast<uint16_t>(v >> 1);
      if (flags_ & kDelta) {
        // The running sum carries on across sub-blocks and starts from 0 in each block.
        sum = static_cast<uint16_t>(sum + value);
        value = sum;
      } else if (!(flags_ & kUnsigned16)) {
        value ^= 0x8000;
      }
      uint8_t* dst = out_.data() + subBlocks_[current_].position + written_;
      dst[0] = static_cast<uint8_t>(value);
      dst[1] = static_cast<uint8_t>(value >> 8);
      written_ += 2;
    }
    return !damaged;
  }

  bool Decode8(BitReader& bits, uint32_t initialWidth) {
    uint32_t w = initialWidth & 7;
    uint8_t sum = 0;
    bool damaged = false;
    while (NextSubBlock(1, damaged)) {
      uint32_t v = bits.Bits(w + 1);
      if (v >= MmcmpCommands8[w]) {
        const uint32_t f = MmcmpFetch8[w];
        const uint32_t t = bits.Bits(f) + ((v - MmcmpCommands8[w]) << f);
        if (t != w) {
          w = t & 7;
          continue;
        }
        // As in Decode16, but with 3 bits: 0 to 6 stand for 0xF8 to 0xFE, and 7 needs the extra
        // bit.
        v = bits.Bits(3);
        if (v == 7) {
          if (bits.Bits(1)) break;
          v = 0xFF;
        } else {
          v += 0xF8;
        }
      }
      // The code indexes the translation table at the start of the block data; no code may
      // reach beyond the file.
      if (dataStart_ + v >= fileSize_) return false;
      uint8_t value = file_[dataStart_ + v];
      if (flags_ & kDelta) {
        sum = static_cast<uint8_t>(sum + value);
        value = sum;
      }
      out_[subBlocks_[current_].position + written_] = value;
      written_ += 1;
    }
    return !damaged;
  }

  const uint8_t* file_;
  size_t fileSize_;
  std::vector<uint8_t>& out_;
  std::vector<SubBlock> subBlocks_;
  size_t dataStart_ = 0;
  uint16_t flags_ = 0;
  size_t current_ = 0;
  uint32_t written_ = 0;
};

}  // namespace

bool DecodeMmcmp(std::vector<uint8_t>& out, FileCursor& file) {
  out.clear();
  file.Rewind();
  uint8_t header[kHeaderSize];
  if (file.ReadInto(header, kHeaderSize) != kHeaderSize) return false;
  if (std::memcmp(header, "ziRCONia", 8) != 0 || PeekU16LE(header + 8) != 14) return false;
  const uint16_t blockCount = PeekU16LE(header + 12);
  const uint32_t unpackedSize = PeekU32LE(header + 14);
  const uint32_t tableOffset = PeekU32LE(header + 18);
  if (blockCount == 0 || unpackedSize == 0 || unpackedSize > kMaxUnpackedField) return false;
  // Computed in 64 bits, because a table offset near the 32-bit limit would wrap and pass the
  // check.
  const uint64_t tableEnd = uint64_t(tableOffset) + 4 * uint64_t(blockCount);
  if (tableEnd > file.Size()) return false;
  if (!UnpackedSizeIsPlausible(unpackedSize, file.Size(), kMaxRatio)) return false;
  const uint8_t* raw = file.RawBytes();
  if (raw == nullptr) return false;
  const size_t fileSize = file.Size();

  try {
    // Bytes that no sub-block covers stay 0. The vector keeps this size while the blocks write
    // into it.
    out.assign(unpackedSize, 0);
    for (uint32_t i = 0; i < blockCount; i++) {
      const uint32_t blockOffset = PeekU32LE(raw + tableOffset + 4 * i);
      // A new object per block starts with the first sub-block and nothing written. Its list is
      // allocated inside the try as well, so running out of memory there also ends in a plain
      // false.
      MmcmpBlock block(raw, fileSize, out);
      if (!block.Decode(blockOffset)) {
        out.clear();
        return false;
      }
    }
  } catch (const std::bad_alloc&) {
    out.clear();
    return false;
  }
  return true;
}

}  // namespace Quarvel

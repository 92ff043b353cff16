// PowerPacker PP20 files: literal runs and back-references, read as a bit stream from the end
// of the file towards its start, producing the output from its end too.
#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

#include "soundlib/formats/Loaders.h"
#include "soundlib/containers/UnpackLimits.h"

namespace Quarvel {

namespace {

// The best case is a long match extended 3 bits at a time by 7 bytes: under 19 bytes of output
// per packed byte.
constexpr uint64_t kMaxRatio = 32;

class BackwardBitReader {
 public:
  BackwardBitReader(const uint8_t* src, size_t end) : src_(src), pos_(end) {}

  uint32_t Bit() {
    if (bitsLeft_ == 0) {
      // At the first byte the stream has run dry; that byte is read again and again.
      if (pos_ > 0) pos_--;
      buffer_ = src_[pos_];
      bitsLeft_ = 8;
    }
    const uint32_t bit = buffer_ & 1;
    buffer_ >>= 1;
    bitsLeft_--;
    return bit;
  }
  // The first bit taken is the most significant; wider reads keep their low 32 bits.
  uint32_t Bits(uint32_t n) {
    if (n > 32) {
      Skip(n - 32);
      n = 32;
    }
    uint32_t value = 0;
    for (uint32_t i = 0; i < n; i++) value = (value << 1) | Bit();
    return value;
  }
  // Skipped bits cost nothing per bit: hostile widths of up to 255 bits stay cheap.
  void Skip(uint32_t n) {
    const uint32_t fromBuffer = std::min(n, bitsLeft_);
    buffer_ >>= fromBuffer;
    bitsLeft_ -= fromBuffer;
    n -= fromBuffer;
    if (n >= 8) {
      const size_t bytes = n / 8;
      pos_ = pos_ > bytes ? pos_ - bytes : 0;
      n %= 8;
    }
    for (; n > 0; n--) Bit();
  }

 private:
  const uint8_t* src_;
  size_t pos_;
  uint32_t buffer_ = 0;
  uint32_t bitsLeft_ = 0;
};

}  // namespace

bool DecodePp20(std::vector<uint8_t>& out, FileCursor& file) {
  out.clear();
  file.Rewind();
  if (!file.HasBytes(8) || !file.MatchSignature("PP20")) return false;
  const uint8_t* raw = file.RawBytes();
  const size_t fileSize = file.Size();
  if (raw == nullptr || fileSize < 8) return false;
  const uint8_t* src = raw + 4;
  const size_t srcLength = fileSize - 4;
  const uint32_t unpackedLength =
      (uint32_t(src[srcLength - 4]) << 16) | (uint32_t(src[srcLength - 3]) << 8) | src[srcLength - 2];
  if (unpackedLength == 0) return false;
  if (!UnpackedSizeIsPlausible(unpackedLength, srcLength, kMaxRatio)) return false;
  try {
    out.assign(unpackedLength, 0);
  } catch (const std::bad_alloc&) {
    out.clear();
    return false;
  }

  BackwardBitReader bits(src, srcLength - 4);
  bits.Bits(src[srcLength - 1]);

  uint32_t left = unpackedLength;
  while (left > 0) {
    if (bits.Bit() == 0) {
      uint32_t n = 1;
      if (left > 1) {
        uint32_t x;
        do {
          x = bits.Bits(2);
          n += x;
        } while (x == 3 && n < left);
      }
      n = std::min(n, left);
      for (; n > 0; n--) out[--left] = static_cast<uint8_t>(bits.Bits(8));
      if (left == 0) break;
    }
    const uint32_t c = bits.Bits(2);
    uint32_t n = c + 1;
    if (srcLength < n) {
      out.clear();
      return false;
    }
    const uint32_t width = src[c];
    uint32_t offset;
    if (n == 4) {
      offset = bits.Bits(bits.Bit() == 1 ? width : 7);
      if (left > 4) {
        uint32_t x;
        do {
          x = bits.Bits(3);
          n += x;
        } while (x == 7 && n < left);
      }
    } else {
      offset = bits.Bits(width);
    }
    n = std::min(n, left);
    for (uint32_t i = 0; i <= n && left > 0; i++) {
      const uint64_t from = uint64_t(left) + offset;
      const uint8_t value = from < unpackedLength ? out[static_cast<size_t>(from)] : 0;
      out[--left] = value;
    }
  }
  return true;
}

}  // namespace Quarvel

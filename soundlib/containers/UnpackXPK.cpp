// XPK files packed with the SQSH method: a sequence of stored and compressed chunks. The
// compressed chunks mix runs of byte deltas of adaptive width with back-references.
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

#include "soundlib/formats/Loaders.h"
#include "soundlib/containers/UnpackLimits.h"

namespace Quarvel {

namespace {

// Unpacks a sequence of chunks into one output buffer. DecodeXpk checks the header and sizes,
// allocates the output and lets DecodeChunks walk the chunks, copying stored ones and passing the
// compressed ones to DecodeChunk. That method reads a bit stream in which runs of differences
// between neighbouring bytes alternate freely with copies of earlier output, and it adapts the
// code to what came before. Input and output are reached through checked accessors that throw
// XPK_error, so the decoding loops need no error paths, and DecodeXpk turns the exception into
// false and an empty output.
constexpr uint32_t kHeaderSize = 36;
constexpr uint32_t kMinPackedLength = 28;  // the header bytes after the length field
// One packed byte holds a little under 20 bytes of output at best (a 47-byte match costs about
// 19 bits); the margin covers chunk headers and rounding.
constexpr uint64_t kMaxRatio = 32;

// Damage found while decoding; it never leaves DecodeXpk.
struct XPK_error : std::runtime_error {
  XPK_error() : std::runtime_error("invalid XPK data") {}
};

// The row is the last width minus 2 and the column is the code minus 1. The first column repeats
// the row's own width.
constexpr uint8_t SqshWidthTable[7][8] = {
    {2, 3, 4, 5, 6, 7, 8, 0}, {3, 2, 4, 5, 6, 7, 8, 0}, {4, 3, 5, 2, 6, 7, 8, 0}, {5, 4, 6, 2, 3, 7, 8, 0},
    {6, 5, 7, 2, 3, 4, 8, 0}, {7, 6, 8, 2, 3, 4, 5, 0}, {8, 7, 6, 2, 3, 4, 5, 0},
};

uint32_t ReadBE32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }

// The packed chunks and the output, with every access checked.
class SqshDecoder {
 public:
  SqshDecoder(const uint8_t* data, size_t size, std::vector<uint8_t>& out) : data_(data), size_(size), out_(out) {}

  uint8_t Byte(size_t pos) const {
    if (pos >= size_) throw XPK_error();
    return data_[pos];
  }
  uint16_t Word(size_t pos) const { return static_cast<uint16_t>((Byte(pos) << 8) | Byte(pos + 1)); }

  void Write(size_t pos, uint8_t value) {
    if (pos >= out_.size()) throw XPK_error();
    out_[pos] = value;
  }
  uint8_t Output(int64_t pos) const {
    // The position is signed because a copy may point to before the start of the output, and that
    // must be caught as a negative number.
    if (pos < 0 || static_cast<uint64_t>(pos) >= out_.size()) throw XPK_error();
    return out_[static_cast<size_t>(pos)];
  }

  void DecodeChunks(int64_t remaining) {
    size_t pos = 0;
    size_t outPos = 0;
    while (remaining > 0) {
      // Each turn moves pos on by at least 8 bytes, so chunks with zero lengths cannot loop for
      // ever: Byte throws once the data runs out.
      const uint8_t type = Byte(pos);
      const uint16_t packedLength = Word(pos + 4);
      const uint16_t unpackedLength = Word(pos + 6);
      if (type == 0) {
        for (size_t i = 0; i < packedLength; i++) Write(outPos + i, Byte(pos + 8 + i));
        pos += 8 + size_t(packedLength);
        outPos += packedLength;
        remaining -= packedLength;
      } else if (type == 1) {
        remaining -= unpackedLength;
        DecodeChunk(pos, outPos, unpackedLength);
        outPos += unpackedLength;
        // Compressed data is padded to a multiple of 4, so 5 packed bytes take up 8. Stored chunks
        // above are not padded.
        pos += 8 + ((size_t(packedLength) + 3) & ~size_t(3));
      } else {
        // An unknown type ends the decoding without an error, and the rest of the output keeps its
        // zeros.
        break;
      }
    }
  }

 private:
  // n (at most 24) bits at bit position p of the stream that starts at streamStart, most
  // significant first.
  uint32_t Bits(size_t p, uint32_t n) const {
    if (n == 0) return 0;
    const size_t at = streamStart_ + p / 8;
    // Up to 7 of these 24 bits are lost to the position within the first byte, which leaves at
    // least 17. The widest read in DecodeChunk is 14 bits.
    const uint32_t word = (uint32_t(Byte(at)) << 16) | (uint32_t(Byte(at + 1)) << 8) | Byte(at + 2);
    return ((word << (p % 8)) & 0xFFFFFF) >> (24 - n);
  }
  int32_t SignedBits(size_t p, uint32_t n) const {
    if (n == 0) return 0;
    const uint32_t v = Bits(p, n);
    const uint32_t sign = 1u << (n - 1);
    // Sign extension: with n = 3 the bits 101 are 5, and (5 ^ 4) - 4 = -3.
    return static_cast<int32_t>(v ^ sign) - static_cast<int32_t>(sign);
  }

  void DecodeChunk(size_t chunkPos, size_t outPos, uint32_t unpackedLength) {
    streamStart_ = chunkPos + 11;
    size_t p = 0;
    uint32_t streak = 0;
    uint32_t pressure = 0;
    uint32_t lastWidth = 0;
    // The first byte of a chunk is stored as it is, right before the bit stream, and gives the
    // first delta its base.
    uint8_t value = Byte(chunkPos + 10);
    size_t dst = outPos;
    Write(dst++, value);
    int64_t left = int64_t(unpackedLength) - 1;

    while (left > 0) {
      bool match = false;
      uint32_t width = 8;
      int32_t count = 0;
      const uint32_t b = Bits(p, 1);
      // With a low streak one bit chooses between a single 8-bit delta and a copy. From 8 upwards
      // the longer codes below are used, which can also change the width.
      if (streak < 8) {
        if (b == 0) {
          p += 1;
        } else {
          // The bit just looked at is not consumed here; the copy branch steps over it, in this
          // case and in the one further down.
          match = true;
        }
      } else {
        p += 1;
        bool wide = false;
        if (b == 1) {
          if (lastWidth == 8) {
            wide = true;
          } else {
            width = lastWidth;
            // count is one less than the number of deltas, so this run has five.
            count = 4;
            pressure += 8;
          }
        } else if (Bits(p, 1) == 0) {
          match = true;
        } else {
          p += 1;
          uint32_t code;
          if (Bits(p, 1) == 0) {
            code = 2;
            p += 1;
          } else {
            p += 1;
            if (Bits(p, 1) == 0) {
              code = 3;
              p += 1;
            } else {
              code = Bits(p, 3);
              p += 3;
            }
          }
          // With a last width of 5 and code 2 this is 40 + 2 - 17 = 25, thus row 3, column 1, and
          // the new width is 4. Code 0 after width 2 gives -1 and is refused.
          const int32_t index = int32_t(8 * lastWidth + code) - 17;
          if (index < 0 || index > 55) throw XPK_error();
          width = SqshWidthTable[index / 8][index % 8];
          if (width == 8) {
            wide = true;
          } else {
            count = 4;
            pressure += 8;
          }
        }
        if (wide) {
          width = 8;
          // Recent runs of adaptive codes make 8-bit runs longer, two deltas instead of one.
          // Starting from 0, three narrow runs bring pressure to 7, 14 and 20 after the decay at
          // the end of each turn, which is just enough.
          if (pressure >= 20) {
            count = 1;
            pressure += 8;
          } else {
            count = 0;
          }
        }
      }

      if (!match) {
        // A run of deltas of one width.
        for (; count >= 0 && left > 0; count--, left--) {
          const int32_t d = SignedBits(p, width);
          p += width;
          value = static_cast<uint8_t>(value - d);
          Write(dst++, value);
        }
        // Runs raise the streak up to 31, and copies of three or more bytes lower it again by one
        // or two.
        if (streak < 31) streak++;
        lastWidth = width;
      } else {
        // A copy of earlier output.
        p += 1;
        // The number of leading 1 bits, up to four, selects the range: 2 to 3, 4 to 5, 6 to 7, 8
        // to 15 or 16 to 47.
        uint32_t length;
        if (Bits(p, 1) == 0) {
          length = 2 + Bits(p + 1, 1);
          p += 2;
        } else if (Bits(p + 1, 1) == 0) {
          length = 4 + Bits(p + 2, 1);
          p += 3;
        } else if (Bits(p + 2, 1) == 0) {
          length = 6 + Bits(p + 3, 1);
          p += 4;
        } else if (Bits(p + 3, 1) == 0) {
          length = 8 + Bits(p + 4, 3);
          p += 7;
        } else {
          length = 16 + Bits(p + 4, 5);
          p += 9;
        }
        uint32_t offsetBits;
        int64_t bias;
        // The three forms cover adjoining distances: 8 bits reach back 1 to 256 bytes, 12 bits 257
        // to 4352 and 14 bits 4353 to 20736.
        if (Bits(p, 1) == 1) {
          offsetBits = 12;
          bias = -256;
        } else {
          p += 1;
          if (Bits(p, 1) == 1) {
            offsetBits = 14;
            bias = -4352;
          } else {
            offsetBits = 8;
            bias = 0;
          }
        }
        p += 1;
        const uint32_t off = Bits(p, offsetBits);
        p += offsetBits;
        if (length >= 3) {
          if (streak > 0) streak--;
          if (length > 3 && streak > 0) streak--;
        }
        // dst counts from the start of the whole output, so a copy may reach into earlier chunks.
        int64_t src = int64_t(dst) + bias - int64_t(off) - 1;
        for (; length > 0 && left > 0; length--, left--) {
          // Copying byte by byte lets source and target overlap: at distance 1 the last byte is
          // repeated. value is kept up to date because the next delta run continues from it.
          value = Output(src++);
          Write(dst++, value);
        }
      }
      pressure -= pressure / 8;
    }
  }

  const uint8_t* data_;
  size_t size_;
  std::vector<uint8_t>& out_;
  size_t streamStart_ = 0;
};

}  // namespace

bool DecodeXpk(std::vector<uint8_t>& out, FileCursor& file) {
  out.clear();
  file.Rewind();
  uint8_t header[kHeaderSize];
  if (file.ReadInto(header, kHeaderSize) != kHeaderSize) return false;
  if (std::memcmp(header, "XPKF", 4) != 0 || std::memcmp(header + 8, "SQSH", 4) != 0) return false;
  const uint32_t packedLength = ReadBE32(header + 4);
  const uint32_t unpackedLength = ReadBE32(header + 12);
  if (packedLength < kMinPackedLength || unpackedLength == 0) return false;
  // The length field does not count itself or the 4 bytes before it: 1028 means 28 more header
  // bytes and 1000 bytes of chunks.
  const uint32_t dataLength = packedLength - kMinPackedLength;
  if (!file.HasBytes(dataLength)) return false;
  if (!UnpackedSizeIsPlausible(unpackedLength, dataLength, kMaxRatio)) return false;
  const uint8_t* raw = file.RawBytes();
  if (raw == nullptr) return false;

  try {
    out.assign(unpackedLength, 0);
    // The decoder is given only the announced data, so a chunk running past it throws even if the
    // file goes on.
    SqshDecoder decoder(raw + kHeaderSize, dataLength, out);
    decoder.DecodeChunks(unpackedLength);
  } catch (const XPK_error&) {
    out.clear();
    return false;
  } catch (const std::bad_alloc&) {
    out.clear();
    return false;
  }
  return true;
}

}  // namespace Quarvel

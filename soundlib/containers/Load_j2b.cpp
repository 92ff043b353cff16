// The compressed J2B container: a small header with a checksum around a zlib stream that holds
// the RIFF form of the song.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "soundlib/formats/LoaderTools.h"
#include "soundlib/formats/Loaders.h"
#include "soundlib/containers/UnpackJ2B.h"
#include "soundlib/containers/UnpackLimits.h"

// After the song headers: zlib defines FAR, the name of a module type, as a macro.
#include <zlib.h>

namespace Quarvel {

namespace {

constexpr uint32_t kHeaderSize = 24;
// Deflate cannot expand one byte into more than about 1032.
constexpr uint64_t kMaxRatio = 1032;

// Runs the stream through inflate. With dst, the output goes there (room for exactly `expected`
// bytes); without, it goes through a small scratch buffer and is only counted. True when the
// stream ends after exactly `expected` bytes.
bool InflateExactly(const uint8_t* packed, uint32_t packedLength, uint32_t expected, uint8_t* dst) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return false;
  stream.next_in = const_cast<Bytef*>(packed);
  stream.avail_in = packedLength;
  uint8_t scratch[16384];
  int result = Z_OK;
  while (result == Z_OK) {
    const uint64_t produced = stream.total_out;
    if (dst != nullptr) {
      stream.next_out = dst + produced;
      stream.avail_out = static_cast<uInt>(expected - produced);
      if (stream.avail_out == 0) {
        // Room for one byte more shows whether the stream goes on beyond the expected length.
        stream.next_out = scratch;
        stream.avail_out = 1;
      }
    } else {
      stream.next_out = scratch;
      stream.avail_out = sizeof scratch;
    }
    result = inflate(&stream, Z_NO_FLUSH);
    if (stream.total_out > expected) result = Z_DATA_ERROR;
    if (result == Z_BUF_ERROR) break;  // no progress: the stream ended early
  }
  const bool ok = result == Z_STREAM_END && stream.total_out == expected;
  inflateEnd(&stream);
  return ok;
}

// Inflates exactly `expected` bytes into out. The stream is checked first without keeping its
// output, so that the one buffer of the final size is allocated only for a stream that really
// fills it, and memory never holds more than that buffer (growing a buffer by doubling would
// hold the old one and a twice larger one at once).
bool Inflate(const uint8_t* packed, uint32_t packedLength, uint32_t expected, std::vector<uint8_t>& out) {
  if (!InflateExactly(packed, packedLength, expected, nullptr)) return false;
  try {
    out.resize(expected);
  } catch (const std::bad_alloc&) {
    out.clear();
    return false;
  }
  if (InflateExactly(packed, packedLength, expected, out.data())) return true;
  out.clear();
  return false;
}

}  // namespace

bool DecodeJ2B(FileCursor& file, std::vector<uint8_t>* out) {
  if (out) out->clear();
  file.Rewind();
  uint8_t header[kHeaderSize];
  if (file.ReadInto(header, kHeaderSize) != kHeaderSize) return false;
  if (std::memcmp(header, "MUSE", 4) != 0) return false;
  static const uint8_t kMarks[2][4] = {{0xDE, 0xAD, 0xBE, 0xAF}, {0xDE, 0xAD, 0xBA, 0xBE}};
  if (std::memcmp(header + 4, kMarks[0], 4) != 0 && std::memcmp(header + 4, kMarks[1], 4) != 0) return false;
  const uint32_t fileSize = file.Size();
  const uint32_t totalLength = PeekU32LE(header + 8);
  const uint32_t storedCrc = PeekU32LE(header + 12);
  const uint32_t packedLength = PeekU32LE(header + 16);
  const uint32_t unpackedLength = PeekU32LE(header + 20);
  if (totalLength != fileSize || packedLength == 0 || packedLength != fileSize - kHeaderSize) return false;
  const uint8_t* raw = file.RawBytes();
  if (raw == nullptr) return false;
  const uint8_t* packed = raw + kHeaderSize;
  if (crc32(0L, packed, packedLength) != storedCrc) return false;
  if (!out) return true;
  if (!UnpackedSizeIsPlausible(unpackedLength, packedLength, kMaxRatio)) return false;
  return Inflate(packed, packedLength, unpackedLength, *out);
}

bool CSoundFile::LoadJ2B(FileCursor& file, LoadFlags loadFlags) {
  if (loadFlags == LoadFlags::HeaderOnly) return DecodeJ2B(file, nullptr);
  std::vector<uint8_t> unpacked;
  if (!DecodeJ2B(file, &unpacked)) return false;
  FileCursor inner = FileCursor::FromMemory(unpacked.data(), unpacked.size());
  return LoadAM(inner, loadFlags);
}

}  // namespace Quarvel

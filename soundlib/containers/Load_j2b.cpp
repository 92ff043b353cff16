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

// Inflates exactly `expected` bytes. The output grows with what the stream really produces, so a
// claimed length costs nothing unless the data backs it.
bool Inflate(const uint8_t* packed, uint32_t packedLength, uint32_t expected, std::vector<uint8_t>& out) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return false;
  bool ok = false;
  try {
    out.resize(std::min<size_t>(expected, size_t(packedLength) * 4 + 4096));
    stream.next_in = const_cast<Bytef*>(packed);
    stream.avail_in = packedLength;
    int result = Z_OK;
    while (result == Z_OK) {
      if (stream.total_out == out.size()) {
        if (out.size() == expected) {
          // Room for one byte more shows whether the stream goes on beyond the expected length.
          uint8_t extra;
          stream.next_out = &extra;
          stream.avail_out = 1;
          result = inflate(&stream, Z_FINISH);
          if (stream.avail_out == 0) result = Z_DATA_ERROR;
          break;
        }
        out.resize(std::min<size_t>(expected, out.size() * 2));
      }
      stream.next_out = out.data() + stream.total_out;
      stream.avail_out = static_cast<uInt>(out.size() - stream.total_out);
      result = inflate(&stream, Z_NO_FLUSH);
      if (result == Z_BUF_ERROR && stream.avail_out != 0) break;  // the stream ended early
      if (result == Z_BUF_ERROR) result = Z_OK;
    }
    ok = result == Z_STREAM_END && stream.total_out == expected;
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  inflateEnd(&stream);
  if (!ok) out.clear();
  return ok;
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

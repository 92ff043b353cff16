// How far a packed file may claim to expand. Every unpacker sizes its output from a length
// stored in the file, so that length is checked against what the packer could possibly have
// produced from the bytes at hand before anything is allocated.
#pragma once

#include <cstdint>

namespace Quarvel {

// No module comes anywhere near this.
inline constexpr uint64_t kMaxUnpackedSize = uint64_t(256) << 20;
// Small files may still claim a little more than their ratio allows (their headers included).
inline constexpr uint64_t kUnpackedSizeSlack = 64 * 1024;

// `maxRatio` is the most output the packer's coding can make of one packed byte.
constexpr bool UnpackedSizeIsPlausible(uint64_t unpackedSize, uint64_t packedSize, uint64_t maxRatio) {
  return unpackedSize <= kMaxUnpackedSize && unpackedSize <= packedSize * maxRatio + kUnpackedSizeSlack;
}

}  // namespace Quarvel

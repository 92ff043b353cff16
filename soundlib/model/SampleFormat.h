// How a module file stores a sample waveform: bits per value, channel layout, byte order and
// encoding. Readers describe their stored data with a SampleFormat and hand it to the decoder
// (soundlib/SampleIO.h), which produces the one in-memory form the mixer reads.
#pragma once

#include <cstdint>

namespace Quarvel {

enum class SampleLayout : uint8_t {
  Mono = 0,
  StereoInterleaved = 1,  // left, right, left, right ...
  StereoSplit = 2,        // all left values, then all right values, each block as long as the sample
};

enum class ByteOrder : uint8_t {
  Little = 0,
  Big = 1,  // ignored for 8-bit data
};

enum class SampleEncoding : uint8_t {
  Signed = 0,                  // two's complement PCM
  Unsigned = 1,                // offset binary (0x80 / 0x8000 is silence)
  Delta = 2,                   // each value is the difference to the previous decoded value
  It214 = 4,                   // Impulse Tracker 2.14 block compression
  It215 = 5,                   // Impulse Tracker 2.15 block compression (second-order deltas)
  AmsPacked = 6,               // run-length bytes, bit planes, sign-magnitude deltas
  DmfHuffman = 7,              // Huffman-coded deltas
  MdlHuffman = 8,              // variable-length deltas
  DeltaBytePairs = 9,          // 16-bit values stored as a stream of 8-bit deltas, low byte first
  Signed7 = 10,                // signed 7-bit values
  Adpcm4 = 11,                 // 4-bit ADPCM with a 16-entry delta table
  DeltaStereoDifference = 12,  // split-stereo delta data, right channel stored relative to the left
};

struct SampleFormat {
  uint8_t bits = 8;  // stored bits per value: 8, 16 or 32
  SampleLayout layout = SampleLayout::Mono;
  ByteOrder byteOrder = ByteOrder::Little;
  SampleEncoding encoding = SampleEncoding::Signed;

  constexpr SampleFormat() = default;
  constexpr SampleFormat(uint8_t bits_, SampleLayout layout_, ByteOrder order_, SampleEncoding encoding_)
      : bits(bits_), layout(layout_), byteOrder(order_), encoding(encoding_) {}

  // The four fields packed into one little-endian word: bits in the low byte, encoding in the high byte.
  constexpr uint32_t ToWord() const {
    return uint32_t(bits) | (uint32_t(layout) << 8) | (uint32_t(byteOrder) << 16) | (uint32_t(encoding) << 24);
  }
  static constexpr SampleFormat FromWord(uint32_t word) {
    return SampleFormat(uint8_t(word & 0xFF), SampleLayout((word >> 8) & 0xFF), ByteOrder((word >> 16) & 0xFF),
                        SampleEncoding((word >> 24) & 0xFF));
  }

  constexpr bool IsStereo() const { return layout != SampleLayout::Mono; }
  constexpr bool Is16BitOutput() const { return bits >= 16; }
  constexpr uint32_t NumChannels() const { return IsStereo() ? 2 : 1; }
  // Bytes of one decoded frame (8-bit or 16-bit values, one or two channels).
  constexpr uint32_t DecodedFrameBytes() const { return NumChannels() * (Is16BitOutput() ? 2 : 1); }

  constexpr bool operator==(const SampleFormat &) const = default;
};

// The formats the readers name most often.
namespace SampleFormats {
inline constexpr SampleFormat Mono8Signed{8, SampleLayout::Mono, ByteOrder::Little, SampleEncoding::Signed};
inline constexpr SampleFormat Mono8Unsigned{8, SampleLayout::Mono, ByteOrder::Little, SampleEncoding::Unsigned};
inline constexpr SampleFormat Mono8Delta{8, SampleLayout::Mono, ByteOrder::Little, SampleEncoding::Delta};
inline constexpr SampleFormat Mono16LESigned{16, SampleLayout::Mono, ByteOrder::Little, SampleEncoding::Signed};
inline constexpr SampleFormat Mono16BESigned{16, SampleLayout::Mono, ByteOrder::Big, SampleEncoding::Signed};
inline constexpr SampleFormat Mono16LEUnsigned{16, SampleLayout::Mono, ByteOrder::Little, SampleEncoding::Unsigned};
inline constexpr SampleFormat Mono16LEDelta{16, SampleLayout::Mono, ByteOrder::Little, SampleEncoding::Delta};
inline constexpr SampleFormat Mono8Adpcm{8, SampleLayout::Mono, ByteOrder::Little, SampleEncoding::Adpcm4};
}  // namespace SampleFormats

static_assert(SampleFormats::Mono8Adpcm.ToWord() == 0x0B000008);

}  // namespace Quarvel

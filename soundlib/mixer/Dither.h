// Dither for 16-bit output. One state per module, shared by all its integer renders, so
// the noise sequence and the error feedback continue from one render call to the next.
#pragma once

#include <cstdint>

namespace Quarvel {

// Values of Dither::mode. Any value other than Off and OneBit dithers like Auto.
namespace DitherMode {
inline constexpr int32_t Off = 0;
inline constexpr int32_t Auto = 1;
inline constexpr int32_t HalfBit = 2;
inline constexpr int32_t OneBit = 3;
}  // namespace DitherMode

class Dither {
 public:
  // Simple generator.
  uint32_t a = 0;
  uint32_t b = 0;
  // Quantisation error fed back per output channel by the shaped dither.
  int32_t error[4] = {0, 0, 0, 0};
  // Shaped generator.
  uint32_t shapedState = 0x12345678;
  int32_t mode = DitherMode::Auto;

  void SetMode(int32_t newMode) { mode = newMode; }
  int32_t GetMode() const { return mode; }

  // Adds dither to `frames` interleaved frames of `channels` mix values (full scale 2^27)
  // that are about to be quantised to 16 bits.
  void Process16(int32_t *mix, uint32_t channels, uint32_t frames);
  // Process16 and then ConvertMixToInt16 (see OutputStage.h), with the same output but in
  // one pass where it can; `mix` may be left changed.
  void Process16ToInt16(int32_t *mix, uint32_t channels, uint32_t frames, int16_t *interleaved,
                        int16_t *const *planar, uint32_t offset);
};

}  // namespace Quarvel

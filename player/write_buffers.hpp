// The player's audio sink: everything the render loop hands its audio to (file writers, standard
// output, sound devices, the discarding sink of information mode) implements this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#if defined(__SSE2__) && !defined(QUARVEL_NO_SIMD)
#include <emmintrin.h>
#define QUARVEL123_INTERLEAVE_SSE2 1
#endif

namespace quarvel123 {

// Stereo frames from two planar buffers, the common case of every writer: out[2i] = left[i],
// out[2i + 1] = right[i]. Several times quicker than the general per-channel loop.
template <typename T> void interleave_stereo(const T *left, const T *right, std::size_t frames, T *out) {
  static_assert(sizeof(T) == 2 || sizeof(T) == 4);
  std::size_t i = 0;
#if QUARVEL123_INTERLEAVE_SSE2
  constexpr std::size_t step = 16 / sizeof(T);
  for (; i + step <= frames; i += step) {
    const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i *>(left + i));
    const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i *>(right + i));
    __m128i *dest = reinterpret_cast<__m128i *>(out + 2 * i);
    if constexpr (sizeof(T) == 2) {
      _mm_storeu_si128(dest, _mm_unpacklo_epi16(l, r));
      _mm_storeu_si128(dest + 1, _mm_unpackhi_epi16(l, r));
    } else {
      _mm_storeu_si128(dest, _mm_unpacklo_epi32(l, r));
      _mm_storeu_si128(dest + 1, _mm_unpackhi_epi32(l, r));
    }
  }
#endif
  for (; i < frames; ++i) {
    out[2 * i] = left[i];
    out[2 * i + 1] = right[i];
  }
}

class write_buffers_interface {
public:
  virtual ~write_buffers_interface() = default;

  // Song metadata (keys as the module reports them). set_metadata is for a sink that receives
  // exactly one song; set_next_metadata announces the next song of a longer stream.
  virtual void set_metadata(std::map<std::string, std::string> metadata) { (void)metadata; }
  virtual void set_next_metadata(std::map<std::string, std::string> metadata) { (void)metadata; }

  // Planar audio: buffers[j] holds channel j, `frames` samples long. The list holds one buffer per
  // output channel. The list is kept by the caller for a whole file, so passing it costs nothing.
  virtual void write_frames(const std::vector<const std::int16_t *> &buffers, std::size_t frames) = 0;
  virtual void write_frames(const std::vector<const float *> &buffers, std::size_t frames) = 0;

  // Pausing: a sink that cannot pause returns false (the player then keeps playing).
  virtual bool pause_output() { return false; }
  virtual bool resume_output() { return false; }
  // Waits about `ms` milliseconds while paused; false when the sink cannot wait.
  virtual bool idle_ms(std::int32_t ms) {
    (void)ms;
    return false;
  }
  // True for the sink of information mode, which throws all audio away.
  virtual bool discards_output() { return false; }
};

}  // namespace quarvel123

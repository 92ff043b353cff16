// Helpers for the macro and filter tests: songs built in memory and played through the real tick
// step, rendering into float frames, and the energy of a rendered signal in a frequency band.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <memory>
#include <numbers>
#include <vector>

#include "common/engine_access.hpp"
#include "common/song_builder.hpp"
#include "soundlib/mixer/AudioReadTarget.h"
#include "soundlib/model/Sndfile.h"

namespace macros_test {

using namespace Quarvel;
using quarvel_test::CellSpec;
using quarvel_test::SampleSpec;
using quarvel_test::SongBuilder;
using Cmd = EffectCommand;
using PB = PlaybackBehaviour;

inline CellSpec Note(ROWINDEX row, uint8_t note, uint8_t instr, Cmd effect = Cmd::None, uint8_t param = 0,
                     CHANNELINDEX channel = 0) {
  return CellSpec{.row = row, .channel = channel, .note = note, .instr = instr, .effect = effect, .param = param};
}
inline CellSpec Fx(ROWINDEX row, Cmd effect, uint8_t param, CHANNELINDEX channel = 0) {
  return CellSpec{.row = row, .channel = channel, .effect = effect, .param = param};
}

// For calling the macro functions directly: an IT song of four channels whose instrument 1 plays
// sample 1, at tick 0 of a row of `speed` ticks with full global volume.
class MacroSongTest : public ::testing::Test {
 protected:
  std::unique_ptr<CSoundFile> song;

  void BuildSong(uint32_t speed) {
    song = SongBuilder(ModuleType::IT, 4).sample(1, {}).instrument(1, 1).pattern(0, 64).build();
    PlaybackState& ps = quarvel_test::playback(*song);
    ps.globalVolume = 256;
    ps.speed = speed;
    ps.tick = 0;
  }
  VoiceState& voice(CHANNELINDEX c = 0) { return quarvel_test::playback(*song).voices[c]; }
};

// A built song put at its start the way the module interface does, played tick by tick.
class Player {
 public:
  explicit Player(SongBuilder& builder, uint32_t sampleRate = 44100) : song_(builder.build()) {
    quarvel_test::start_song(*song_, sampleRate);
  }
  explicit Player(SongBuilder&& builder, uint32_t sampleRate = 44100) : Player(builder, sampleRate) {}

  CSoundFile& song() { return *song_; }
  CSoundFile* operator->() { return song_.get(); }
  VoiceState& voice(CHANNELINDEX c = 0) { return quarvel_test::playback(*song_).voices[c]; }

  bool Tick() { return song_->ProcessTick(); }
  // f() after each of n ticks.
  std::vector<int64_t> Trace(size_t n, const std::function<int64_t()>& f) {
    std::vector<int64_t> out;
    for (size_t i = 0; i < n && Tick(); i++) out.push_back(f());
    return out;
  }

  // Renders `frames` stereo frames; returns the left channel.
  std::vector<float> RenderLeft(uint32_t frames) {
    std::vector<float> interleaved(size_t(frames) * 2, 0.0f);
    AudioReadTargetBuffer<float> target(interleaved.data(), nullptr, nullptr);
    uint32_t done = 0;
    while (done < frames) {
      const uint32_t got = song_->Read(frames - done, target);
      if (got == 0) break;
      done += got;
    }
    std::vector<float> left(done);
    for (uint32_t i = 0; i < done; i++) left[i] = interleaved[2 * size_t(i)];
    return left;
  }

 private:
  std::unique_ptr<CSoundFile> song_;
};

// Energy of x between the frequencies lo and hi (Hz) at the given rate, from the spectrum of a
// Hann-windowed block (the block length must be a power of two).
inline double BandEnergy(const std::vector<float>& x, double rate, double lo, double hi) {
  const size_t n = x.size();
  EXPECT_TRUE(n >= 2 && (n & (n - 1)) == 0) << n;
  std::vector<std::complex<double>> a(n);
  for (size_t i = 0; i < n; i++) {
    const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / double(n));
    a[i] = w * x[i];
  }
  // Iterative radix-2 transform.
  for (size_t i = 1, j = 0; i < n; i++) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const std::complex<double> step = std::polar(1.0, -2 * std::numbers::pi / double(len));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> w = 1;
      for (size_t k = 0; k < len / 2; k++, w *= step) {
        const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
      }
    }
  }
  double energy = 0;
  for (size_t k = 1; k < n / 2; k++) {
    const double f = rate * double(k) / double(n);
    if (f >= lo && f < hi) energy += std::norm(a[k]);
  }
  return energy;
}

// Reproducible white noise at about half of 16-bit full scale.
inline std::vector<int> Noise(size_t frames, uint32_t seed = 12345) {
  std::vector<int> v(frames);
  uint32_t s = seed;
  for (auto& x : v) {
    s = s * 1664525u + 1013904223u;
    x = int((s >> 16) & 0xFFFF) - 32768;
    x /= 2;
  }
  return v;
}

}  // namespace macros_test

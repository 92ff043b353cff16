/*
 * Tests the final step of mixing, where 32-bit mix values become 16-bit or float samples, along
 * with the dither, mono fold-down, stereo separation and global volume ramp that work on the mix.
 * Expected results are either worked out by hand or rebuilt inside the test by a plain
 * one-value-at-a-time loop, which the library's block code must match exactly. Dither and the
 * volume ramp keep state between calls, so several tests cut one stream into uneven chunks and
 * compare it with an unbroken run. Random inputs use fixed seeds, so a failure repeats on the next
 * run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <random>
#include <vector>

#include "soundlib/mixer/AudioReadTarget.h"
#include "soundlib/mixer/Dither.h"
#include "soundlib/mixer/OutputStage.h"

using namespace Quarvel;

namespace {

// Mix value that converts to float 1.0. One 16-bit step is 4096 mix units, so FullScale is step
// 32768, one more than int16_t can hold, and it clips to 32767 while -FullScale fits exactly.
constexpr int32_t FullScale = 1 << 27;

// Runs one chunk through a gain target into interleaved buffers and returns them.
std::vector<int16_t> ToInt16(std::vector<int32_t> mix, uint32_t channels, float gain = 1.0f, Dither *dither = nullptr) {
  std::vector<int16_t> out(mix.size());
  AudioReadTargetGainBuffer<int16_t> target(out.data(), nullptr, dither, gain);
  // The frame count comes from an integer division, so the length of mix must be a multiple of
  // channels; any remainder would go unconverted and leave zeros at the end of out.
  target.DataCallback(mix.data(), channels, uint32_t(mix.size() / channels));
  return out;
}
std::vector<float> ToFloat(std::vector<int32_t> mix, uint32_t channels, float gain = 1.0f) {
  std::vector<float> out(mix.size());
  AudioReadTargetGainBuffer<float> target(out.data(), nullptr, nullptr, gain);
  target.DataCallback(mix.data(), channels, uint32_t(mix.size() / channels));
  return out;
}

}  // namespace

TEST(OutputConversion, Int16RoundsAndClips) {
  // The expected rule is (mix + 2048) >> 12 with an arithmetic shift, then a clamp. Halves
  // therefore round up: 2048 gives 4096 >> 12 = 1, -2048 gives 0, and -2049 gives -1 >> 12 = -1.
  // FullScale - 2048 is the lowest input that rounds to 32768 and has to be clamped.
  const struct {
    int32_t mix;
    int16_t out;
  } cases[] = {
      {FullScale, 32767},  {-FullScale, -32768}, {0, 0},       {2047, 0},    {2048, 1},
      {-2048, 0},          {-2049, -1},          {4096, 1},    {-4096, -1},  {INT32_MAX, 32767},
      {INT32_MIN, -32768}, {FullScale - 2048, 32767},
  };
  for (const auto &c : cases) EXPECT_EQ(ToInt16({c.mix}, 1), std::vector<int16_t>{c.out}) << c.mix;
}

TEST(OutputConversion, FloatIsScaledAndUnclipped) {
  // Exact float comparison works here because these inputs and the scale are powers of two or
  // zero, so no rounding takes place.
  EXPECT_EQ(ToFloat({FullScale, -FullScale, 2 * FullScale, 0}, 4), (std::vector<float>{1.0f, -1.0f, 2.0f, 0.0f}));
}

TEST(OutputConversion, GainActsBeforeClippingForInt16AndAfterConversionForFloat) {
  // Half of full scale doubled reaches FullScale and clips to 32767. Clipping or converting first
  // would give 16384 * 2 = 32768, which does not fit in 16 bits.
  EXPECT_EQ(ToInt16({FullScale / 2, -FullScale / 2}, 2, 2.0f), (std::vector<int16_t>{32767, -32768}));
  EXPECT_EQ(ToFloat({FullScale / 2, -FullScale / 2}, 2, 2.0f), (std::vector<float>{1.0f, -1.0f}));
  EXPECT_EQ(ToInt16({40960}, 1, 0.5f), std::vector<int16_t>{5});
  EXPECT_EQ(ToFloat({FullScale}, 1, 0.25f), std::vector<float>{0.25f});
  // Absurd gains neither overflow nor wrap: they clip.
  EXPECT_EQ(ToInt16({FullScale, -FullScale}, 2, 1e30f), (std::vector<int16_t>{32767, -32768}));
}

TEST(OutputConversion, GainFactorRoundsHalvesAwayFromZero) {
  EXPECT_EQ(GainToFixed(1.0f), 65536);
  EXPECT_EQ(GainToFixed(0.5f), 32768);
  EXPECT_EQ(GainToFixed(1.5f / 65536.0f), 2);
  // The negative half tells the rounding rules apart: floor(x + 0.5) would turn -1.5 into -1,
  // while rounding away from zero gives -2.
  EXPECT_EQ(GainToFixed(-1.5f / 65536.0f), -2);
}

TEST(OutputConversion, PlanarAndInterleavedContinueAcrossChunks) {
  std::vector<int16_t> left(4), right(4), both(8);
  int16_t *planar[2] = {left.data(), right.data()};
  AudioReadTargetGainBuffer<int16_t> target(both.data(), planar, nullptr, 1.0f);
  std::vector<int32_t> first{4096, -4096, 8192, -8192};
  std::vector<int32_t> second{12288, -12288, 16384, -16384};
  target.DataCallback(first.data(), 2, 2);
  // The target keeps its own write position, so the second call must land at frame 2 of both
  // layouts without the caller moving any pointer.
  target.DataCallback(second.data(), 2, 2);
  // Counts frames, not samples: two calls of two stereo frames make 4, although 8 values went in.
  EXPECT_EQ(target.GetRenderedCount(), 4u);
  EXPECT_EQ(left, (std::vector<int16_t>{1, 2, 3, 4}));
  EXPECT_EQ(right, (std::vector<int16_t>{-1, -2, -3, -4}));
  EXPECT_EQ(both, (std::vector<int16_t>{1, -1, 2, -2, 3, -3, 4, -4}));

  std::vector<float> fl(2), fr(2);
  float *fplanar[2] = {fl.data(), fr.data()};
  AudioReadTargetGainBuffer<float> ftarget(nullptr, fplanar, nullptr, 0.5f);
  std::vector<int32_t> a{FullScale, 0}, b{0, -FullScale};
  ftarget.DataCallback(a.data(), 2, 1);
  ftarget.DataCallback(b.data(), 2, 1);
  EXPECT_EQ(fl, (std::vector<float>{0.5f, 0.0f}));
  EXPECT_EQ(fr, (std::vector<float>{0.0f, -0.5f}));
}

TEST(OutputConversion, QuadFramesKeepTheirChannelOrder) {
  // The interleaving expands front in place, so it needs room for four values per frame. The two
  // stereo front frames fill the first half and the zeros are only space for the result.
  std::vector<int32_t> front{4096, 8192, 12288, 16384, 0, 0, 0, 0};
  const std::vector<int32_t> rear{-4096, -8192, -12288, -16384};
  InterleaveFourChannels(front.data(), rear.data(), 2);
  EXPECT_EQ(ToInt16(front, 4), (std::vector<int16_t>{1, 2, -1, -2, 3, 4, -3, -4}));
}

// Planar stereo output, whatever the length (wide, narrow and single-frame steps), gives
// every value exactly as the per-value conversion does, at the requested frame offset.
TEST(OutputConversion, PlanarStereoMatchesThePerValueConversion) {
  std::mt19937 rng(3);
  for (uint32_t frames : {1u, 3u, 4u, 7u, 8u, 9u, 15u, 16u, 17u, 33u, 512u}) {
    std::vector<int32_t> mix(2 * frames);
    // About one value in five is an extreme of the 32-bit range, so clipping is exercised in wide
    // steps as well as in the leftover frames.
    for (int32_t &v : mix) v = rng() % 5 == 0 ? (rng() & 1 ? INT32_MAX : INT32_MIN) : int32_t(rng());
    const uint32_t offset = frames % 3;
    // The buffers hold three frames more than are written, and offset is at most 2, so at least
    // one -7 marker remains after the last written frame for the check below.
    std::vector<float> left(frames + 3, -7.0f), right(frames + 3, -7.0f);
    std::vector<int16_t> left16(frames + 3, -7), right16(frames + 3, -7);
    float *planar[2] = {left.data(), right.data()};
    int16_t *planar16[2] = {left16.data(), right16.data()};
    ConvertMixToFloat(mix.data(), 2, frames, nullptr, planar, offset);
    ConvertMixToInt16(mix.data(), 2, frames, nullptr, planar16, offset);
    for (uint32_t i = 0; i < frames; i++) {
      // Multiplying by a power of two adds no rounding of its own, so the only inexact step is int
      // to float and the results can be compared exactly.
      ASSERT_EQ(left[offset + i], float(mix[2 * i]) * (1.0f / float(FullScale))) << frames << " " << i;
      ASSERT_EQ(right[offset + i], float(mix[2 * i + 1]) * (1.0f / float(FullScale))) << frames << " " << i;
      ASSERT_EQ(left16[offset + i], MixToInt16(mix[2 * i])) << frames << " " << i;
      ASSERT_EQ(right16[offset + i], MixToInt16(mix[2 * i + 1])) << frames << " " << i;
    }
    for (uint32_t i = 0; i < offset; i++) EXPECT_EQ(left[i], -7.0f) << "nothing written before the offset";
    EXPECT_EQ(right[offset + frames], -7.0f) << "nothing written past the frames";
  }
}

TEST(Dither, OffLeavesTheExactConversion) {
  Dither dither;
  dither.SetMode(DitherMode::Off);
  std::vector<int32_t> mix;
  for (int i = -50; i < 50; i++) mix.push_back(i * 977);
  std::vector<int16_t> expected;
  // These inputs stay within 50 * 977 = 48850 of zero, far from the 16-bit limits, so the
  // reference needs no clamp.
  for (int32_t v : mix) expected.push_back(int16_t((v + 2048) >> 12));
  EXPECT_EQ(ToInt16(mix, 2, 1.0f, &dither), expected);
}

TEST(Dither, SimpleNoiseIsAQuarterStepAndContinuesAcrossCalls) {
  for (int32_t mode : {DitherMode::Auto, DitherMode::HalfBit, 7, -1}) {
    Dither whole, split;
    whole.SetMode(mode);
    split.SetMode(mode);
    std::vector<int32_t> once(200, 0), twice(200, 0);
    whole.Process16(once.data(), 2, 100);
    split.Process16(twice.data(), 2, 40);
    // 40 stereo frames used 80 values, so the second part starts at value 80 and must pick up the
    // noise where the first call stopped.
    split.Process16(twice.data() + 80, 2, 60);
    EXPECT_EQ(once, twice) << mode;
    int distinct = 0;
    for (int32_t v : once) {
      // The noise is the top 11 bits of a signed 32-bit word, which gives -1024 to 1023, or a
      // quarter of a 4096 step to either side.
      EXPECT_GE(v, -1024);
      EXPECT_LE(v, 1023);
      // Counts the values that differ from the first one, not the number of different values.
      distinct += v != once[0];
    }
    EXPECT_GT(distinct, 100) << "noise expected for mode " << mode;
  }
  // The generator, written out step by step.
  {
    Dither dither;
    std::vector<int32_t> mix(1000, 0);
    dither.Process16(mix.data(), 2, 500);
    // Both state words start at zero and advance once per value rather than per frame, so the
    // channels draw in turn from a single sequence. The order matters: a takes in the old b, then
    // b takes in the new a.
    uint32_t a = 0, b = 0;
    for (size_t i = 0; i < mix.size(); i++) {
      a = ((a << 1) | (a >> 31)) ^ 0x10204080u;
      a += b * 4u + 0x78649E7Du;
      b += ((a << 16) | (a >> 16)) * 5u;
      ASSERT_EQ(mix[i], int32_t(b) >> 21) << i;
    }
    EXPECT_EQ(dither.a, a);
    EXPECT_EQ(dither.b, b);
  }
  // Every dithering mode other than the shaped one gives the same sequence.
  Dither a, b;
  // Dither a keeps its default mode, so the comparison also pins the default to the simple noise.
  b.SetMode(5);
  std::vector<int32_t> x(16, 1000), y(16, 1000);
  a.Process16(x.data(), 1, 16);
  b.Process16(y.data(), 1, 16);
  EXPECT_EQ(x, y);
}

TEST(Dither, SimpleNoiseSaturatesAtTheEdgesOfTheMixRange) {
  // Values at and near both ends of the 32-bit range, where adding the noise must saturate
  // rather than wrap, mixed with ordinary ones; an odd count leaves a tail after whole groups.
  const int32_t edges[] = {INT32_MAX, INT32_MAX - 1, INT32_MAX - 700, INT32_MIN, INT32_MIN + 1, INT32_MIN + 900,
                           0, -1, 1 << 30, -(1 << 30), 12345, INT32_MAX - 1023, INT32_MIN + 1024};
  std::vector<int32_t> mix;
  // A stride of 7 shares no factor with the 13 edge values, so the loop visits each of them before
  // repeating and neighbours in a group differ in kind.
  for (int i = 0; i < 301; i++) mix.push_back(edges[(i * 7) % std::size(edges)]);
  const std::vector<int32_t> input = mix;
  Dither dither;
  dither.Process16(mix.data(), 1, uint32_t(mix.size()));
  uint32_t a = 0, b = 0;
  for (size_t i = 0; i < input.size(); i++) {
    a = ((a << 1) | (a >> 31)) ^ 0x10204080u;
    a += b * 4u + 0x78649E7Du;
    b += ((a << 16) | (a >> 16)) * 5u;
    const int64_t v = int64_t(input[i]) + (int32_t(b) >> 21);
    ASSERT_EQ(mix[i], int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX))) << i << " from " << input[i];
  }
}

// The one-pass dithered conversion against dithering and then converting, for every kind
// of dither, buffer layout and channel count, over chunks whose lengths leave tails, with
// values out to both ends of the range, and with the noise going on from chunk to chunk.
TEST(Dither, OnePassConversionMatchesDitherThenConvert) {
  std::mt19937 rng(11);
  const int32_t edges[] = {INT32_MAX, INT32_MAX - 600, INT32_MIN, INT32_MIN + 500, FullScale, -FullScale - 3000};
  for (int32_t mode : {DitherMode::Off, DitherMode::Auto, DitherMode::HalfBit, DitherMode::OneBit, 9}) {
    for (uint32_t channels : {1u, 2u, 4u}) {
      for (bool interleaved : {false, true}) {
        // Created outside the loop over lengths, so the noise and error left by one chunk feed the
        // next, and a state that drifts shows up in later chunks.
        Dither fused, reference;
        fused.SetMode(mode);
        reference.SetMode(mode);
        for (uint32_t frames : {1u, 7u, 64u, 13u, 512u, 3u}) {
          std::vector<int32_t> mix(size_t(frames) * channels);
          // The shift by 3 keeps ordinary values within twice full scale, so some of them clip and
          // the others convert normally.
          for (int32_t &v : mix) v = rng() % 8 == 0 ? edges[rng() % std::size(edges)] : int32_t(rng()) >> 3;
          std::vector<int32_t> copy = mix;
          // The filler 7 and five spare frames make stray writes visible, because whole buffers
          // are compared. The layout that was not requested must still be all 7s.
          std::vector<std::vector<int16_t>> outA(channels, std::vector<int16_t>(frames + 5, 7));
          std::vector<std::vector<int16_t>> outB = outA;
          std::vector<int16_t> interA(size_t(frames + 5) * channels, 7), interB = interA;
          int16_t *planarA[4] = {}, *planarB[4] = {};
          for (uint32_t c = 0; c < channels; c++) planarA[c] = outA[c].data(), planarB[c] = outB[c].data();
          const uint32_t offset = frames % 4;
          fused.Process16ToInt16(mix.data(), channels, frames, interleaved ? interA.data() : nullptr,
                                 interleaved ? nullptr : planarA, offset);
          reference.Process16(copy.data(), channels, frames);
          ConvertMixToInt16(copy.data(), channels, frames, interleaved ? interB.data() : nullptr,
                            interleaved ? nullptr : planarB, offset);
          ASSERT_EQ(interA, interB) << mode << " " << channels << " " << frames;
          ASSERT_EQ(outA, outB) << mode << " " << channels << " " << frames;
        }
        EXPECT_EQ(fused.a, reference.a);
        EXPECT_EQ(fused.b, reference.b);
      }
    }
  }
}

TEST(Dither, ShapedDitherStaysNearAConstantAndKeepsItsAverage) {
  for (uint32_t channels : {1u, 2u, 4u}) {
    Dither dither;
    dither.SetMode(DitherMode::OneBit);
    const int32_t level = 1000 * 4096 + 1229;  // 0.3 of a step above 1000
    std::vector<int32_t> mix(channels * 3000, level);
    const std::vector<int16_t> out = ToInt16(mix, channels, 1.0f, &dither);
    double sum = 0;
    for (int16_t v : out) {
      // The bound is 4096 + 1229 = 5325 mix units, which admits outputs 999, 1000 and 1001. An
      // output of 1002 would be 8192 - 1229 = 6963 away.
      ASSERT_LE(std::abs(v * 4096 - level), 4096 + 1229) << v;
      sum += v;
    }
    // Plain rounding would give 1000 throughout; only a mix of neighbouring steps can average
    // 1000.3, which shows that the dither preserves the fraction.
    EXPECT_NEAR(sum / double(out.size()), 1000.3, 0.02);
  }
  // Three channels are not dithered at all.
  Dither dither;
  dither.SetMode(DitherMode::OneBit);
  std::vector<int32_t> mix(9, 1234);
  dither.Process16(mix.data(), 3, 3);
  EXPECT_EQ(mix, std::vector<int32_t>(9, 1234));
}

TEST(Dither, ShapedDitherFollowsItsGeneratorAndErrorFeedback) {
  Dither dither;
  dither.SetMode(DitherMode::OneBit);
  std::vector<int32_t> mix{5000, -7000, 123456, 99, 40000, -1};
  const std::vector<int32_t> input = mix;
  dither.Process16(mix.data(), 2, 3);
  uint32_t state = 0x12345678;
  int32_t error[2] = {0, 0};
  for (size_t i = 0; i < input.size(); i++) {
    state = state * 214013u + 2531011u;
    // Half of the last error of the same channel is fed back, so left and right must keep separate
    // error slots even though they share one noise generator.
    const int32_t w = input[i] + (error[i % 2] >> 1);
    // Adds noise of 0 to 4095, then rounds down to a multiple of 4096. For the first value, 5000,
    // noise below 3192 gives 4096 and anything from there up gives 8192.
    const int32_t q = (w + int32_t((state >> 16) & 0xFFF)) & ~0xFFF;
    // The error is measured against w without the noise, so for 5000 it is 904 or -3192.
    error[i % 2] = w - q;
    EXPECT_EQ(mix[i], q) << i;
  }
  EXPECT_EQ(dither.shapedState, state);
  EXPECT_EQ(dither.error[1], error[1]);
}

// The shaped noise is made ahead in blocks by a jump-ahead form of its generator: over runs
// longer than a block, for every channel count and split at odd places, with values that hit
// the clamps, it must still be the generator and feedback step by step.
TEST(Dither, ShapedDitherInBlocksFollowsTheStepByStepForm) {
  std::mt19937 rng(21);
  for (uint32_t channels : {1u, 2u, 4u}) {
    const uint32_t frames = 3001;
    std::vector<int32_t> mix(size_t(frames) * channels);
    for (int32_t &v : mix) v = rng() % 50 == 0 ? (rng() & 1 ? INT32_MAX - int32_t(rng() % 3000) : INT32_MIN + int32_t(rng() % 3000))
                                                : int32_t(rng()) >> 4;
    const std::vector<int32_t> input = mix;
    Dither dither;
    dither.SetMode(DitherMode::OneBit);
    const uint32_t splits[] = {1, 7, 1100, 600, frames - 1708};
    uint32_t done = 0;
    for (uint32_t n : splits) {
      dither.Process16(mix.data() + size_t(done) * channels, channels, n);
      done += n;
    }
    ASSERT_EQ(done, frames);
    uint32_t state = 0x12345678;
    int64_t error[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < input.size(); i++) {
      state = state * 214013u + 2531011u;
      const size_t ch = i % channels;
      // The 64-bit sum lets the input plus the fed-back error pass the 32-bit range, so that the
      // clamps below decide the result instead of an overflow.
      const int64_t w = int64_t(input[i]) + (error[ch] >> 1);
      int64_t q = (w + int64_t((state >> 16) & 0xFFF)) & ~int64_t(0xFFF);
      // The upper clamp is the largest multiple of 4096 that fits in 32 bits, which keeps the
      // output on a whole step. INT32_MIN is already such a multiple, so the lower clamp needs no
      // adjustment.
      if (q > INT32_MAX) q = INT32_MAX - 0xFFF;
      if (q < INT32_MIN) q = INT32_MIN;
      // Taken after the clamp, so what the clamp cut off is carried into the channel's next value
      // too.
      error[ch] = int32_t(w - q);
      ASSERT_EQ(mix[i], q) << channels << " channels, value " << i;
    }
    EXPECT_EQ(dither.shapedState, state);
    for (uint32_t ch = 0; ch < channels; ch++) EXPECT_EQ(dither.error[ch], error[ch]) << ch;
  }
}

TEST(Dither, ShapedDitherSurvivesExtremeValues) {
  Dither dither;
  dither.SetMode(DitherMode::OneBit);
  // In stereo the left channel gets INT32_MAX twice. The first leaves an error of 4095, and half
  // of that pushes the second sum 2047 past the 32-bit range.
  std::vector<int32_t> mix{INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN};
  EXPECT_EQ(ToInt16(mix, 2, 1.0f, &dither), (std::vector<int16_t>{32767, -32768, 32767, -32768}));
}

TEST(OutputStage, MonoFoldDownRoundsTowardZero) {
  // The odd sums separate division from a shift: -7 + 0 halves to -3, where a shift would give -4.
  // The pair of INT32_MAX needs a sum wider than 32 bits. Results are packed into the first four
  // entries of the same buffer.
  std::vector<int32_t> mix{1, -2, 3, 2, INT32_MAX, INT32_MAX, -7, 0};
  MixToMono(mix.data(), 4);
  EXPECT_EQ(std::vector<int32_t>(mix.begin(), mix.begin() + 4), (std::vector<int32_t>{0, 2, INT32_MAX, -3}));
}

TEST(OutputStage, StereoSeparation) {
  // The numbers follow mid = (l + r) / 2 and side = (l - r) / 2, both truncated, with the side
  // scaled by separation / 128. For 256 with 100 and 50, mid is 75 and side 25 * 2 = 50, giving
  // 125 and 25. At 128 an odd sum still loses its half, so 101 and 50 come back as 100 and 50.
  const struct {
    int32_t separation;
    int32_t l, r, outL, outR;
  } cases[] = {
      {0, 100, 51, 75, 75},    {0, -3, 0, -1, -1},     {128, 100, 50, 100, 50}, {128, 101, 50, 100, 50},
      {256, 100, 50, 125, 25}, {64, 100, 0, 75, 25},   {256, -100, 100, -200, 200},
      {25600, INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN},
  };
  for (const auto &c : cases) {
    int32_t mix[2] = {c.l, c.r};
    ApplyStereoSeparation(mix, 1, c.separation);
    EXPECT_EQ(mix[0], c.outL) << c.separation << " " << c.l << " " << c.r;
    EXPECT_EQ(mix[1], c.outR) << c.separation << " " << c.l << " " << c.r;
  }
}

namespace {
struct RampState {
  // Volumes run up to 256, and current holds the volume in steps of 1/4096, so the defaults
  // describe a settled full volume with no ramp running.
  int32_t framesLeft = 0, length = 0, target = 256, current = 256 * 4096;
  // Binds the ramp to these fields, so what the stage writes shows up in the state and carries
  // into the next call. The state must outlive the returned ramp.
  GlobalVolumeRamp ref() { return {framesLeft, length, target, current}; }
};
}  // namespace

TEST(OutputStage, GlobalVolumeFadesOverTheRampLength) {
  RampState state;
  const int32_t level = 1 << 20;
  std::vector<int32_t> mix(2 * 64, level);
  // 256 -> 128 at 44.1 kHz: a falling ramp of 42 frames.
  ApplyGlobalVolumeStage(mix.data(), nullptr, 2, 64, 128, state.ref(), false, 16, 42, false);
  for (int frame = 0; frame < 64; frame++) {
    EXPECT_EQ(mix[2 * frame], mix[2 * frame + 1]);
    if (frame > 0 && frame < 42) {
      EXPECT_LT(mix[2 * frame], mix[2 * frame - 2]) << frame;
    } else if (frame >= 42) {
      EXPECT_EQ(mix[2 * frame], level / 2) << frame;
    }
  }
  EXPECT_GT(mix[0], level / 2);
  EXPECT_EQ(state.framesLeft, 0);
  EXPECT_EQ(state.current, 128 * 4096);
}

TEST(OutputStage, GlobalVolumeAppliesAtOnceAfterAReset) {
  RampState state;
  std::vector<int32_t> mix(4, 1000);
  // The reset flag skips the fade, so even the first frame is scaled by 64 / 256 and 1000 becomes
  // 250.
  ApplyGlobalVolumeStage(mix.data(), nullptr, 1, 4, 64, state.ref(), true, 16, 42, false);
  EXPECT_EQ(mix, std::vector<int32_t>(4, 250));
  EXPECT_EQ(state.target, 64);
  EXPECT_EQ(state.current, 64 * 4096);
}

TEST(OutputStage, GlobalVolumeRampContinuesAcrossChunksAndReachesRear) {
  RampState state;
  std::vector<int32_t> front(2 * 10, 1 << 20), rear(2 * 10, -(1 << 20));
  ApplyGlobalVolumeStage(front.data(), rear.data(), 2, 10, 0, state.ref(), false, 16, 42, false);
  EXPECT_EQ(state.framesLeft, 32);
  // Exact mirror images require rear to get the same per-frame volume as front and the scaling to
  // round alike for both signs.
  for (size_t i = 0; i < front.size(); i++) EXPECT_EQ(rear[i], -front[i]);
  // Frame 31 of this chunk is frame 41 of the whole ramp, its last. Each step is 1048576 / 42 =
  // 24966 rounded down, and 42 of them leave 1048576 - 1048572 = 4. A level of 1 << 20 scaled by 4
  // / 1048576 gives 4.
  std::vector<int32_t> more(2 * 40, 1 << 20);
  ApplyGlobalVolumeStage(more.data(), nullptr, 2, 40, 0, state.ref(), false, 16, 42, false);
  // The ramp's last frame keeps the rounding remainder of the steps; then silence.
  EXPECT_EQ(more[2 * 31], 4);
  EXPECT_EQ(more[2 * 32], 0);
}

TEST(OutputStage, GlobalVolumeStepLimitWidensRamps) {
  // A full-range drop over 16 frames would step 65536 per frame; the limit of
  // max(10000 / 17, 50) = 588 stretches the ramp to a whole number of ramp lengths.
  RampState limited, plain;
  limited.target = plain.target = 0;
  limited.current = plain.current = 0;
  std::vector<int32_t> a(1, 1), b(1, 1);
  ApplyGlobalVolumeStage(a.data(), nullptr, 1, 1, 256, limited.ref(), false, 16, 16, true);
  ApplyGlobalVolumeStage(b.data(), nullptr, 1, 1, 256, plain.ref(), false, 16, 16, false);
  EXPECT_EQ(plain.framesLeft, 15);
  // Adding 1 puts back the frame already rendered and gives the full ramp length. Together these
  // checks require the shortest multiple of 16 that respects the limit: 1792 frames step by 585,
  // while 1776 would step by 590.
  EXPECT_EQ((limited.framesLeft + 1) % 16, 0);
  EXPECT_LE(256 * 4096 / (limited.framesLeft + 1), 588);
  EXPECT_GT(256 * 4096 / (limited.framesLeft + 1 - 16), 588);
}

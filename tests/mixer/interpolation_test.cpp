#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "soundlib/mixer/Interpolation.h"
#include "soundlib/mixer/Resampler.h"

using namespace Quarvel;

namespace {

// The tables are large; one shared instance keeps the tests quick.
const ResamplerTables &Tables() {
  static const auto tables = std::make_unique<ResamplerTables>();
  return *tables;
}

// A short sample with room for the interpolators' reach on both sides.
template <typename T>
struct Frames {
  std::vector<T> data;
  explicit Frames(std::initializer_list<int> values, int channels = 1) : data(16 * channels, 0) {
    for (int v : values) data.push_back(T(v));
    data.resize(data.size() + 16 * channels, 0);
  }
  const T *at(int frame, int channels = 1) const { return data.data() + (16 + frame) * channels; }
};

template <template <typename, int> class Interp, typename T, int Channels = 1>
int32_t Interpolate(const T *s, uint32_t frac, int32_t increment = 0x12345) {
  Interp<T, Channels> interp(Tables(), increment);
  return interp(s, frac);
}

}  // namespace

TEST(Interpolation, FilterLengthChoosesMode) {
  const struct {
    int taps;
    ResamplingMode mode;
  } cases[] = {
      {0, ResamplingMode::KaiserSinc},  {1, ResamplingMode::Nearest},     {2, ResamplingMode::Linear},
      {3, ResamplingMode::CubicSpline}, {4, ResamplingMode::CubicSpline}, {7, ResamplingMode::CubicSpline},
      {8, ResamplingMode::KaiserSinc},  {16, ResamplingMode::KaiserSinc},
  };
  for (const auto &c : cases) EXPECT_EQ(ResamplingModeForFilterLength(c.taps), uint32_t(c.mode)) << c.taps;
}

TEST(Interpolation, CubicSplineTableRows) {
  const struct {
    int phase;
    int16_t c[4];
  } rows[] = {
      {0, {0, 16384, 0, 0}},
      {1, {-31, 16383, 32, 0}},
      {128, {-1024, 9216, 9216, -1024}},
  };
  for (const auto &row : rows)
    for (int k = 0; k < 4; k++) EXPECT_EQ(CubicSplineTable[row.phase].c[k], row.c[k]) << row.phase << "/" << k;
}

TEST(Interpolation, HandComputedValues8Bit) {
  const Frames<int8_t> ramp{{0, 100, 100, 0}};
  const int8_t *s = ramp.at(0);
  EXPECT_EQ(Interpolate<NearestInterpolation>(s, 0xFFFF), 0);
  EXPECT_EQ(Interpolate<NearestInterpolation>(s + 1, 0), 25600);
  EXPECT_EQ(Interpolate<LinearInterpolation>(s, 0x8000), 12800);
  EXPECT_EQ(Interpolate<LinearInterpolation>(s, 0x40FF), 64 * 100);  // only the top 8 fraction bits count
  // Midway between the two 100s with zeros outside: (9216 * 2 * 25600 - 0) >> 14.
  EXPECT_EQ(Interpolate<CubicSplineInterpolation>(s + 1, 0x8000), (9216 * 2 * 25600) >> 14);
  EXPECT_EQ(Interpolate<CubicSplineInterpolation>(s + 1, 0), 25600);
}

TEST(Interpolation, HandComputedValues16Bit) {
  const Frames<int16_t> data{{1000, 2000, 0, -1}};
  const int16_t *s = data.at(0);
  EXPECT_EQ(Interpolate<NearestInterpolation>(s, 0x8000), 1000);
  EXPECT_EQ(Interpolate<LinearInterpolation>(s, 0x4000), 1250);
  // The difference is shifted arithmetically: a tiny negative step rounds down.
  EXPECT_EQ(Interpolate<LinearInterpolation>(s + 2, 0x8000), -1);
  EXPECT_EQ(Interpolate<CubicSplineInterpolation>(s + 1, 0), 2000);
  EXPECT_EQ(Interpolate<CubicSplineInterpolation>(s, 0x8000), (-1024 * 0 + 9216 * 1000 + 9216 * 2000 - 1024 * 0) >> 14);
}

TEST(Interpolation, SincModesAtWholeFrames) {
  // An impulse at frame 0: at fraction 0 only the centre tap sees it.
  const Frames<int16_t> impulse{{0, 0, 0, 32767, 0, 0, 0, 0}};
  const int16_t *s = impulse.at(3);
  const int32_t kaiserCentre = Tables().kaiserSinc[0][0].c[3];
  EXPECT_EQ(kaiserCentre, 31785);  // 0.97 x 32768, rounded
  EXPECT_EQ(Interpolate<KaiserSincInterpolation>(s, 0, 0x10001), (32767 * kaiserCentre) >> 15);
  const int16_t *fir = Tables().windowedFir[0].c;
  EXPECT_EQ(Interpolate<WindowedFirInterpolation>(s, 0), ((32767 * fir[3]) >> 1) >> 14);
}

TEST(Interpolation, KaiserTableFollowsSpeed) {
  const ResamplerTables &t = Tables();
  const struct {
    int32_t increment;
    int table;
  } cases[] = {
      {0x10000, 0},  {0x13000, 0},  {0x13001, 1},  {0x18000, 1},
      {0x18001, 2},  {-0x13001, 1}, {-0x18001, 2}, {0x7FFFFFFF, 2},
  };
  for (const auto &c : cases) EXPECT_EQ(t.KaiserTableFor(c.increment), t.kaiserSinc[c.table]) << std::hex << c.increment;
}

TEST(Interpolation, WindowedFirTableShape) {
  const ResamplerTables &t = Tables();
  int maxCoefficient = 0;
  for (uint32_t p = 0; p < WindowedFirPhases; p++)
    for (int j = 0; j < 8; j++) maxCoefficient = std::max<int>(maxCoefficient, t.windowedFir[p].c[j]);
  EXPECT_EQ(maxCoefficient, 31797);
  // Phase 0 peaks on the current frame, phase 8192 on the next one, 4096 is symmetric.
  for (int j = 0; j < 8; j++) {
    if (j != 3) {
      EXPECT_LT(t.windowedFir[0].c[j], t.windowedFir[0].c[3]);
    }
    if (j != 4) {
      EXPECT_LT(t.windowedFir[8192].c[j], t.windowedFir[8192].c[4]);
    }
    EXPECT_EQ(t.windowedFir[4096].c[j], t.windowedFir[4096].c[7 - j]);
  }
  // The highest fraction rounds to the last phase, still inside the table.
  const Frames<int16_t> step{{0, 0, 0, 0, 10000, 10000, 10000, 10000}};
  const int16_t *s = step.at(3);
  EXPECT_EQ(Interpolate<WindowedFirInterpolation>(s, 0xFFFF), Interpolate<WindowedFirInterpolation>(s + 1, 0));
}

TEST(Interpolation, SincRowsCannotOverflow32Bits) {
  // Every row must keep full-scale input within 32 bits: sum of magnitudes below 65536.
  const ResamplerTables &t = Tables();
  auto check = [](const SincTaps *rows, uint32_t count, const char *name) {
    for (uint32_t p = 0; p < count; p++) {
      int sum = 0, plain = 0;
      for (int j = 0; j < 8; j++) sum += std::abs(rows[p].c[j]), plain += rows[p].c[j];
      ASSERT_LT(sum, 65536) << name << " phase " << p;
      ASSERT_GT(plain, 0) << name << " phase " << p;
    }
  };
  check(t.windowedFir, WindowedFirPhases, "fir");
  for (int k = 0; k < 3; k++) check(t.kaiserSinc[k], KaiserSincPhases, "kaiser");
  // Normalised rows of the windowed filter add up to unity within rounding.
  for (uint32_t p = 0; p < WindowedFirPhases; p += 97) {
    int plain = 0;
    for (int j = 0; j < 8; j++) plain += t.windowedFir[p].c[j];
    EXPECT_NEAR(plain, 32768, 4) << p;
  }
}

// The eight-tap modes have a vector path for mono samples; it must agree bit for bit with
// the plain formula on arbitrary data.
TEST(Interpolation, EightTapModesMatchPlainFormula) {
  std::mt19937 rng(1234);
  std::vector<int16_t> wide(64);
  std::vector<int8_t> narrow(64);
  for (auto &v : wide) v = int16_t(rng());
  for (auto &v : narrow) v = int8_t(rng());
  wide[20] = -32768;
  narrow[20] = -128;
  const ResamplerTables &t = Tables();
  for (uint32_t frac = 0; frac < 0x10000; frac += 0x10000 / 700 + 1) {
    for (int at = 16; at < 28; at++) {
      const SincTaps &k = t.kaiserSinc[0][frac >> 4];
      const SincTaps &f = t.windowedFir[(frac + 4) >> 3];
      int32_t kw = 0, kn = 0, lo_w = 0, hi_w = 0, lo_n = 0, hi_n = 0;
      for (int j = 0; j < 8; j++) {
        kw += k.c[j] * wide[at - 3 + j];
        kn += k.c[j] * narrow[at - 3 + j] * 256;
        (j < 4 ? lo_w : hi_w) += f.c[j] * wide[at - 3 + j];
        (j < 4 ? lo_n : hi_n) += f.c[j] * narrow[at - 3 + j] * 256;
      }
      ASSERT_EQ(Interpolate<KaiserSincInterpolation>(wide.data() + at, frac, 0x10000), kw >> 15);
      ASSERT_EQ(Interpolate<KaiserSincInterpolation>(narrow.data() + at, frac, 0x10000), kn >> 15);
      ASSERT_EQ(Interpolate<WindowedFirInterpolation>(wide.data() + at, frac), ((hi_w >> 1) + (lo_w >> 1)) >> 14);
      ASSERT_EQ(Interpolate<WindowedFirInterpolation>(narrow.data() + at, frac), ((hi_n >> 1) + (lo_n >> 1)) >> 14);
    }
  }
}

TEST(Interpolation, StereoChannelsAreInterpolatedSeparately) {
  // Left rises 0 -> 1000, right falls 1000 -> 0.
  const Frames<int16_t> data{{0, 1000, 1000, 0, 2000, -2000}, 2};
  const int16_t *s = data.at(0, 2);
  const auto both = [&](auto interpolate) { return std::pair{interpolate(s), interpolate(s + 1)}; };
  EXPECT_EQ(both([](const int16_t *p) { return Interpolate<LinearInterpolation, int16_t, 2>(p, 0x8000); }),
            std::pair(500, 500));
  EXPECT_EQ(both([](const int16_t *p) { return Interpolate<NearestInterpolation, int16_t, 2>(p, 0x8000); }),
            std::pair(0, 1000));
  EXPECT_EQ(both([](const int16_t *p) { return Interpolate<CubicSplineInterpolation, int16_t, 2>(p, 0); }),
            std::pair(0, 1000));
  // The eight-tap stereo path agrees with mono interpolation of each channel on its own.
  const Frames<int16_t> left{{0, 1000, 2000}}, right{{1000, 0, -2000}};
  for (uint32_t frac : {0u, 0x3000u, 0x8000u, 0xFFFFu}) {
    EXPECT_EQ((Interpolate<KaiserSincInterpolation, int16_t, 2>(s, frac)),
              Interpolate<KaiserSincInterpolation>(left.at(0), frac));
    EXPECT_EQ((Interpolate<WindowedFirInterpolation, int16_t, 2>(s + 1, frac)),
              Interpolate<WindowedFirInterpolation>(right.at(0), frac));
  }
}

TEST(Interpolation, TablesRebuildOnlyWhenSettingsChange) {
  auto tables = std::make_unique<ResamplerTables>();
  const int16_t before = tables->windowedFir[100].c[3];
  ResamplerSettings s;
  s.mode = 2;
  tables->ApplyResamplerSettings(s);  // same cutoff and window: same coefficients
  EXPECT_EQ(tables->windowedFir, DefaultWindowedFirTable);
  s.windowType = 0;
  tables->ApplyResamplerSettings(s);
  EXPECT_NE(tables->windowedFir[100].c[3], before);
  const SincTaps *own = tables->windowedFir;
  const int16_t hann = own[100].c[3];
  // A changed mode alone keeps the song's own tables as they are.
  s.mode = 3;
  tables->ApplyResamplerSettings(s);
  EXPECT_EQ(tables->windowedFir, own);
  EXPECT_EQ(tables->windowedFir[100].c[3], hann);
  // Back to the defaults: the shared tables again, also for the cutoff-dependent Kaiser table.
  tables->ApplyResamplerSettings(ResamplerSettings{});
  EXPECT_EQ(tables->windowedFir, DefaultWindowedFirTable);
  EXPECT_EQ(tables->kaiserSinc[0], DefaultKaiserSincTables[0]);
  s.cutoff = 0.8;
  tables->ApplyResamplerSettings(s);
  EXPECT_NE(tables->kaiserSinc[0], DefaultKaiserSincTables[0]);
  EXPECT_NE(tables->kaiserSinc[0][0].c[3], DefaultKaiserSincTables[0][0].c[3]);
  EXPECT_EQ(tables->kaiserSinc[1][0].c[3], DefaultKaiserSincTables[1][0].c[3]);  // fixed cutoff 0.5
}

// The built-in tables are made when the library is built; they must be what the builders
// give for the default settings, and every song must share them.
TEST(Interpolation, BuiltInTablesMatchTheBuilders) {
  const ResamplerSettings defaults;
  auto fir = std::make_unique<SincTaps[]>(WindowedFirPhases);
  ResamplerTables::BuildWindowedFirTable(fir.get(), defaults.cutoff, defaults.windowType);
  EXPECT_EQ(std::memcmp(fir.get(), DefaultWindowedFirTable, sizeof(SincTaps) * WindowedFirPhases), 0);
  const double cutoffs[3] = {defaults.cutoff, 0.5, 0.425};
  for (int k = 0; k < 3; k++) {
    auto kaiser = std::make_unique<SincTaps[]>(KaiserSincPhases);
    ResamplerTables::BuildKaiserSincTable(kaiser.get(), ResamplerTables::KaiserBeta[k], cutoffs[k]);
    EXPECT_EQ(std::memcmp(kaiser.get(), DefaultKaiserSincTables[k], sizeof(SincTaps) * KaiserSincPhases), 0) << k;
  }
  const ResamplerTables a, b;
  EXPECT_EQ(a.windowedFir, b.windowedFir);
  for (int k = 0; k < 3; k++) EXPECT_EQ(a.kaiserSinc[k], b.kaiserSinc[k]);
}

// Interpolation modes and the coefficient tables behind the table-driven ones.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

namespace Quarvel {

// How a voice forms the value between two stored frames. Stored per voice as a byte.
enum class ResamplingMode : uint8_t {
  Nearest = 0,      // 1 tap
  Linear = 1,       // 2 taps
  CubicSpline = 2,  // 4 taps, constant table
  KaiserSinc = 3,   // 8 taps, three speed-dependent tables
  WindowedFir = 4,  // 8 taps
};
inline constexpr uint32_t NumResamplingModes = 5;
inline constexpr uint32_t DefaultResamplingMode = uint32_t(ResamplingMode::KaiserSinc);

struct ResamplerSettings {
  uint32_t mode = DefaultResamplingMode;
  double cutoff = 0.97;
  uint8_t windowType = 7;

  bool operator==(const ResamplerSettings &) const = default;
};

// Maps an interpolation filter length in taps to the mode that uses at most that many
// taps: 0 (default) and 8 or more give the eight-tap mode. The caller refuses negative
// lengths before asking.
constexpr uint32_t ResamplingModeForFilterLength(int32_t taps) {
  if (taps <= 0 || taps >= 8) return uint32_t(ResamplingMode::KaiserSinc);
  if (taps == 1) return uint32_t(ResamplingMode::Nearest);
  if (taps == 2) return uint32_t(ResamplingMode::Linear);
  return uint32_t(ResamplingMode::CubicSpline);
}

// 256 phases x 4 taps (samples -1, 0, +1, +2), 14-bit coefficients.
inline constexpr uint32_t CubicSplinePhases = 256;
inline constexpr int CubicSplineShift = 14;
// 8 taps (samples -3 ... +4), 15-bit coefficients.
inline constexpr uint32_t KaiserSincPhases = 4096;
inline constexpr uint32_t WindowedFirPhases = 8193;  // phase 8192 is the next frame
inline constexpr int SincShift = 15;

struct alignas(16) SincTaps {
  int16_t c[8];
};
struct alignas(8) SplineTaps {
  int16_t c[4];
};

namespace detail {
constexpr std::array<SplineTaps, CubicSplinePhases> MakeCubicSplineTable() {
  std::array<SplineTaps, CubicSplinePhases> table{};
  for (uint32_t phase = 0; phase < CubicSplinePhases; phase++) {
    const double x = double(phase) / double(CubicSplinePhases);
    const double x2 = x * x, x3 = x2 * x;
    const double w[4] = {
        -0.5 * x3 + x2 - 0.5 * x,
        1.5 * x3 - 2.5 * x2 + 1.0,
        -1.5 * x3 + 2.0 * x2 + 0.5 * x,
        0.5 * x3 - 0.5 * x2,
    };
    for (int k = 0; k < 4; k++) table[phase].c[k] = int16_t(w[k] * 16384.0);  // truncates toward zero
  }
  return table;
}
}  // namespace detail

// Catmull-Rom weights, fixed for all songs.
inline constexpr std::array<SplineTaps, CubicSplinePhases> CubicSplineTable = detail::MakeCubicSplineTable();

// The eight-tap tables for the default cutoff and window, made when the library is built
// (tablegen/make_tables.cpp): every song shares them and no process spends time on them.
extern const SincTaps DefaultWindowedFirTable[WindowedFirPhases];
extern const SincTaps DefaultKaiserSincTables[3][KaiserSincPhases];

// The song's interpolation tables: the shared built-in ones, or tables of its own for another
// cutoff or window, built only when the settings change to those.
class ResamplerTables {
 public:
  ResamplerSettings m_Settings;
  const SincTaps *windowedFir = DefaultWindowedFirTable;
  const SincTaps *kaiserSinc[3] = {DefaultKaiserSincTables[0], DefaultKaiserSincTables[1], DefaultKaiserSincTables[2]};

  ResamplerTables();
  ResamplerTables(const ResamplerTables &) = delete;
  ResamplerTables &operator=(const ResamplerTables &) = delete;
  ~ResamplerTables();

  void ApplyResamplerSettings(const ResamplerSettings &settings) {
    m_Settings = settings;
    InitializeResamplerTables(false);
  }
  // Points the tables at those for the current settings, building them unless they were
  // already built for these settings (or the built-in ones serve).
  void InitializeResamplerTables(bool force);

  // The Kaiser table suited to a voice speed: wider passbands alias at higher speeds.
  const SincTaps *KaiserTableFor(int32_t increment) const {
    const uint32_t speed = increment < 0 ? 0u - uint32_t(increment) : uint32_t(increment);
    if (speed > 0x18000) return kaiserSinc[2];
    if (speed > 0x13000) return kaiserSinc[1];
    return kaiserSinc[0];
  }

  // Builders, public so that they can be checked on their own.
  static void BuildKaiserSincTable(SincTaps *table, double beta, double cutoff);
  static void BuildWindowedFirTable(SincTaps *table, double cutoff, uint8_t windowType);
  // The parameters of the three Kaiser tables: the first follows the resampler's cutoff.
  static constexpr double KaiserBeta[3] = {9.6377, 8.5, 2.7625};
  static constexpr double KaiserFixedCutoff[3] = {0.0, 0.5, 0.425};

 private:
  struct OwnTables;
  std::unique_ptr<OwnTables> m_Own;  // only for settings the built-in tables do not cover
  ResamplerSettings m_BuiltFor;
  bool m_Built = false;
};

}  // namespace Quarvel

// The builders of the eight-tap coefficient tables. The default tables are made with these
// when the library is built (tablegen/), and songs with other settings build their own.
#include "soundlib/mixer/Resampler.h"

#include <cmath>
#include <numbers>

namespace Quarvel {

namespace {

// Zeroth-order modified Bessel function of the first kind, by its power series.
double BesselI0(double x) {
  double sum = 1.0, term = 1.0, k = 0.0;
  const double x2 = x * x;
  while (term > sum * 1e-7) {
    k += 2.0;
    term = term * x2 / (k * k);
    sum += term;
  }
  return sum;
}

double Window(uint8_t type, double d) {
  const double a = 2.0 * std::numbers::pi / 7.0;
  const double c1 = std::cos(a * d), c2 = std::cos(2.0 * a * d), c3 = std::cos(3.0 * a * d);
  switch (type) {
    case 0: return 0.5 - 0.5 * c1;
    case 1: return 0.54 - 0.46 * c1;
    case 2: return 0.42 - 0.5 * c1 + 0.08 * c2;
    case 3: return 0.44959 - 0.49364 * c1 + 0.05677 * c2;
    case 4: return 0.42323 - 0.49755 * c1 + 0.07922 * c2;
    case 5: return 0.35875 - 0.48829 * c1 + 0.14128 * c2 - 0.01168 * c3;
    case 6: return 0.40217 - 0.49703 * c1 + 0.09392 * c2 - 0.00183 * c3;
    case 7: return 0.40243 - 0.49804 * c1 + 0.09831 * c2 - 0.00122 * c3;
    default: return 1.0;
  }
}

int16_t ToCoefficient(double value) {
  double c = std::floor(value + 0.5);
  if (!(c >= -32768.0)) c = -32768.0;  // also catches NaN
  if (c > 32767.0) c = 32767.0;
  return int16_t(c);
}

}  // namespace

void ResamplerTables::BuildKaiserSincTable(SincTaps *table, double beta, double cutoff) {
  if (cutoff > 0.999) cutoff = 0.999;
  const double i0Beta = BesselI0(beta);
  const double pi = std::numbers::pi;
  for (uint32_t i = 0; i < KaiserSincPhases * 8; i++) {
    const uint32_t phase = i >> 3, tap = i & 7;
    const double x = 3.0 - double(tap) + double(phase) / double(KaiserSincPhases);
    double value = 1.0;
    if (x != 0.0) {
      const double px = pi * cutoff * x;
      const double r = 1.0 - x * x / 16.0;
      value = std::sin(px) / px * BesselI0(beta * std::sqrt(r > 0.0 ? r : 0.0)) / i0Beta;
    }
    table[phase].c[tap] = ToCoefficient(value * cutoff * 32768.0);
  }
}

void ResamplerTables::BuildWindowedFirTable(SincTaps *table, double cutoff, uint8_t windowType) {
  const double pi = std::numbers::pi;
  for (uint32_t i = 0; i < WindowedFirPhases; i++) {
    const double o = (double(i) - 4096.0) / 8192.0;
    float raw[8];
    float sum = 0.0f;
    for (int j = 0; j < 8; j++) {
      const double d = double(j) - o;
      const double e = d - 3.5;
      if (std::fabs(e) < 1e-8)
        raw[j] = float(cutoff);
      else
        raw[j] = float(std::sin(cutoff * pi * e) / (pi * e) * Window(windowType, d));
      sum += raw[j];
    }
    for (int j = 0; j < 8; j++) {
      double c = std::floor(double(raw[j]) * 32768.0 / double(sum) + 0.5);
      if (!(c >= -32768.0)) c = -32768.0;
      // 32768 itself does not fit the table's 16 bits; keep the largest value that does.
      if (c > 32767.0) c = 32767.0;
      table[i].c[j] = int16_t(c);
    }
  }
}

}  // namespace Quarvel

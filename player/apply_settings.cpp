/*
 * Clamps playback settings in the caller's struct first and then hands them to the module, numbers
 * as render parameters and the factors and dither as text controls, so the struct shows the limits
 * the module was given.
 */
#include "player/apply_settings.hpp"

#include <algorithm>
#include <iomanip>
#include <locale>
#include <sstream>

#include "quarvel/module.hpp"

namespace quarvel123 {

namespace {

// The classic locale keeps a point as the decimal separator, and fixed notation rules out an
// exponent, whatever the global locale is.
std::string factor_text(std::int32_t steps) {
  std::ostringstream s;
  s.imbue(std::locale::classic());
  s << std::fixed << std::setprecision(16) << steps_to_factor(steps);
  return s.str();
}

}  // namespace

void apply_settings_to_module(player_settings &s, quarvel::module &mod) {
  s.stereo_separation_percent = std::max(s.stereo_separation_percent, 0);
  s.filter_taps = std::clamp(s.filter_taps, 1, 8);
  s.ramping = std::clamp(s.ramping, -1, 10);
  s.tempo_steps = std::clamp(s.tempo_steps, -48, 48);
  s.pitch_steps = std::clamp(s.pitch_steps, -48, 48);

  mod.set_render_parameter(quarvel::module::master_gain, s.gain_millibel);
  mod.set_render_parameter(quarvel::module::stereo_separation, s.stereo_separation_percent);
  mod.set_render_parameter(quarvel::module::filter_length, s.filter_taps);
  mod.set_render_parameter(quarvel::module::ramping_strength, s.ramping);

  // A song the library cannot speed up or retune just keeps playing as it is.
  try {
    mod.set_control("play.tempo_factor", factor_text(s.tempo_steps));
  } catch (const quarvel::exception &) {
  }
  // Has its own try block so that a refused tempo does not keep the pitch from being set.
  try {
    mod.set_control("play.pitch_factor", factor_text(s.pitch_steps));
  } catch (const quarvel::exception &) {
  }

  std::ostringstream dither;
  dither.imbue(std::locale::classic());
  dither << s.dither;
  mod.set_control("dither", dither.str());
}

}  // namespace quarvel123

// The informational texts of the player: help, banner and version lines, credits, licence,
// keyboard help and the settings dump of verbose runs.
#pragma once

#include <string>

#include "player/settings.hpp"
#include "player/textout.hpp"

namespace quarvel123 {

inline constexpr const char *player_name = "quarvel123";
inline constexpr const char *player_version = "0.2";

void print_help(textout &out, bool with_banner, bool long_help, bool man_page, const std::string &message);
void print_banner(textout &out, bool verbose);
void print_man_version(textout &out);
void print_short_version(textout &out);
void print_credits(textout &out);
void print_license(textout &out);
void print_keyboard_help(textout &out);
void dump_settings(textout &out, const player_settings &settings);

}  // namespace quarvel123

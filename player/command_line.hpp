// Turning the command line into settings, and making a parsed record consistent.
#pragma once

#include <string>
#include <vector>

#include "player/settings.hpp"

namespace quarvel123 {

// args holds the program name first. Throws args_error_exception for any usage problem and the
// informational exceptions (help, version texts, ...) of exceptions.hpp.
player_settings parse_command_line(const std::vector<std::string> &args);

// Checks and completes a parsed record in place; throws args_error_exception.
void sanitize_settings(player_settings &settings);

// " Available drivers:" and one indented line per driver, each ended by a newline.
std::string driver_list_text();

}  // namespace quarvel123

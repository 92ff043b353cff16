// The details block the built player prints for a real-world file, as the corpus tests read it.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace quarvel_test {

// "Key....: value" lines of `quarvel123 --info file`, keyed without the dots.
std::map<std::string, std::string> info_fields(const std::filesystem::path &file);

}  // namespace quarvel_test

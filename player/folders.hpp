// Folders in the playlist: each stands for the module files below it.
#pragma once

#include <string>
#include <vector>

namespace quarvel123 {

// Replaces every name that is a folder by the files below it (recursively, sorted by path) whose
// extension, in any case, is one of `extensions`; other names stay as they are, in place.
std::vector<std::string> expand_folders(const std::vector<std::string> &names,
                                        const std::vector<std::string> &extensions);

}  // namespace quarvel123

/*
 * Builds the result in one pass over the names: each folder's matches are sorted among themselves
 * before they are appended, so the order of the names given is kept.
 */
#include "player/folders.hpp"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

namespace quarvel123 {

namespace {

// Folds ASCII letters only, whatever the locale, so the bytes of UTF-8 text pass unchanged.
std::string lower(std::string text) {
  for (char &c : text)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

std::vector<std::string> expand_folders(const std::vector<std::string> &names,
                                        const std::vector<std::string> &extensions) {
  namespace fs = std::filesystem;
  std::set<std::string> wanted;
  for (const std::string &e : extensions)
    wanted.insert(lower(e));
  std::vector<std::string> out;
  for (const std::string &name : names) {
    std::error_code ec;
    // "-" is kept even where a folder has that name. A failed query counts as "no folder", so a
    // missing name stays too.
    if (name == "-" || !fs::is_directory(name, ec)) {
      out.push_back(name);
      continue;
    }
    std::vector<std::string> found;
    // Unreadable folders below are passed over; folder links are not followed (no loops).
    fs::recursive_directory_iterator it(name, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      std::error_code type_ec;
      if (!it->is_regular_file(type_ec))
        continue;
      const std::string ext = it->path().extension().string();
      // extension() keeps its dot: "Song.MOD" gives ".MOD" and is looked up as "mod"; a lone dot
      // is no extension.
      if (ext.size() > 1 && wanted.count(lower(ext.substr(1))) != 0)
        found.push_back(it->path().string());
    }
    std::sort(found.begin(), found.end());
    out.insert(out.end(), found.begin(), found.end());
  }
  return out;
}

}  // namespace quarvel123

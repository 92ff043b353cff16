// Library information strings.
#include <string>
#include <vector>

#include "quarvel/module.hpp"

namespace quarvel {

namespace {

// The library version is major.minor of the interface and the source revision as its third part.
constexpr int source_revision = QUARVEL_VERSION_PATCH;
// Kept without the revision, which library_info appends as "-r" and a number when asked for
// "core_version".
constexpr const char *core_version = "1.26.00.02";
// A plain literal instead of __DATE__ and __TIME__, so compiling again does not change what the
// "build" key reports.
constexpr const char *build_date = "2015-12-24 22:14:19";

// Clang has to be tested first because it defines __GNUC__ as well; with the branches swapped a
// Clang build would report itself as GCC. The result is the first word of "library_features".
std::string toolchain_word() {
#if defined(__clang__)
  return "*CLANG-" + std::to_string(__clang_major__) + "." + std::to_string(__clang_minor__) + "." +
         std::to_string(__clang_patchlevel__);
#elif defined(__GNUC__)
  return "*GCC-" + std::to_string(__GNUC__) + "." + std::to_string(__GNUC_MINOR__) + "." +
         std::to_string(__GNUC_PATCHLEVEL__);
#else
  // Other compilers get the bare word, with no version behind it.
  return "*CXX";
#endif
}

// The adjacent literals join into one string, so each line carries its own newline escape; leaving
// one out would run two lines together.
constexpr const char *credits_text =
    "libquarvel and quarvel123\n"
    "  written by the quarvel developers\n"
    "\n"
    "Thanks to everyone who documented the tracker formats and to the musicians\n"
    "whose songs kept the player honest.\n";

// Fixed text, the same in every build: it names where reports go, no address or link.
constexpr const char *contact_text =
    "Contact:\n"
    "  Send questions, bug reports and patches to the quarvel developers\n"
    "  through the project's issue tracker.\n"
    "Updates:\n"
    "  New releases are announced with the project's source repository.\n";

// Quotes inside the text must stay escaped, as around AS IS, or the literal would end there.
constexpr const char *license_text =
    "Copyright (c) the quarvel developers\n"
    "All rights reserved.\n"
    "\n"
    "Redistribution and use in source and binary forms, with or without\n"
    "modification, are permitted provided that the following conditions are met:\n"
    "    * Redistributions of source code must retain the above copyright\n"
    "      notice, this list of conditions and the following disclaimer.\n"
    "    * Redistributions in binary form must reproduce the above copyright\n"
    "      notice, this list of conditions and the following disclaimer in the\n"
    "      documentation and/or other materials provided with the distribution.\n"
    "    * Neither the name of the project nor the names of its contributors may be\n"
    "      used to endorse or promote products derived from this software without\n"
    "      specific prior written permission.\n"
    "\n"
    "THIS SOFTWARE IS PROVIDED BY THE COPYRIGHT HOLDERS AND CONTRIBUTORS \"AS IS\"\n"
    "AND ANY EXPRESS OR IMPLIED WARRANTIES, INCLUDING, BUT NOT LIMITED TO, THE\n"
    "IMPLIED WARRANTIES OF MERCHANTABILITY AND FITNESS FOR A PARTICULAR PURPOSE\n"
    "ARE DISCLAIMED. IN NO EVENT SHALL THE COPYRIGHT HOLDER OR CONTRIBUTORS BE\n"
    "LIABLE FOR ANY DIRECT, INDIRECT, INCIDENTAL, SPECIAL, EXEMPLARY, OR\n"
    "CONSEQUENTIAL DAMAGES (INCLUDING, BUT NOT LIMITED TO, PROCUREMENT OF\n"
    "SUBSTITUTE GOODS OR SERVICES; LOSS OF USE, DATA, OR PROFITS; OR BUSINESS\n"
    "INTERRUPTION) HOWEVER CAUSED AND ON ANY THEORY OF LIABILITY, WHETHER IN\n"
    "CONTRACT, STRICT LIABILITY, OR TORT (INCLUDING NEGLIGENCE OR OTHERWISE)\n"
    "ARISING IN ANY WAY OUT OF THE USE OF THIS SOFTWARE, EVEN IF ADVISED OF THE\n"
    "POSSIBILITY OF SUCH DAMAGE.\n";

}  // namespace

// Each key listed here has its branch in library_info. Add or rename a key in both places: one
// known only here would be offered to callers and then answered with an empty string.
std::vector<std::string> library_info_keys() {
  return {"library_version", "library_features", "core_version", "build", "credits", "contact", "license"};
}

// Keys are compared exactly, case included, and one that matches no branch gives an empty string
// instead of an error.
std::string library_info(const std::string &key) {
  if (key == "library_version") {
    std::string v = std::to_string(QUARVEL_VERSION_MAJOR);
    v += '.';
    v += std::to_string(QUARVEL_VERSION_MINOR);
    // A revision of 0 is left out: 2.5 with revision 0 gives "2.5", with revision 3 it gives
    // "2.5.3".
    if (source_revision != 0) {
      v += '.';
      v += std::to_string(source_revision);
    }
    return v;
  }
  if (key == "library_features")
    // The optional parts present: the POSIX system layer, the zlib inflater, the MO3 component.
    return toolchain_word() + " +POSIX +ZLIB +UNMO3";
  if (key == "core_version")
    return std::string(core_version) + "-r" + std::to_string(source_revision);
  if (key == "build")
    return build_date;
  if (key == "credits")
    return credits_text;
  if (key == "contact")
    return contact_text;
  if (key == "license")
    return license_text;
  return {};
}

}  // namespace quarvel

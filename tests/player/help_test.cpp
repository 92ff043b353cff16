// The informational texts: help (short and long, with the defaults of a fresh record), banner,
// version lines, keyboard help and the settings dump.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "player/help.hpp"
#include "player_test_util.hpp"
#include "quarvel/module.hpp"

using namespace quarvel123;
using player_test::recording_textout;

namespace {
// Works only for printers that take nothing but the sink. print_help, print_banner and
// dump_settings need more arguments, so their tests make their own recorder. Each call starts with
// a fresh one, so no text carries over between captures.
std::string capture(void (*print)(textout &)) {
  recording_textout out;
  print(out);
  return out.emitted;
}
// Matches at any position; where the start or end of a text matters, the tests use rfind with
// position 0 or compare a tail.
bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }
}  // namespace

TEST(Help, ShortHelpStopsAfterTheModes) {
  recording_textout out;
  print_help(out, true, false, false, "never shown");
  const std::string &t = out.emitted;
  // rfind with position 0 can match only at index 0, so this is a prefix test that yields 0 or
  // npos. The first flag is set here; the other print_help tests clear it and expect the text to
  // open with the usage line.
  EXPECT_EQ(t.rfind("quarvel123 v0.2, libquarvel ", 0), 0u);
  EXPECT_TRUE(contains(t, "Usage: quarvel123 [options] [--] file1 [file2] ...\n\n"));
  EXPECT_TRUE(contains(t, "     --render               Render each file to PCM data\n\n"));
  EXPECT_FALSE(contains(t, "--terminal-width"));
  // The message is passed in so that its absence proves the short form drops it.
  EXPECT_FALSE(contains(t, "never shown"));
  EXPECT_TRUE(t.size() >= 1 && t.substr(t.size() - 2) == "\n\n");
}

TEST(Help, LongHelpShowsDefaultsAndMessage) {
  recording_textout out;
  print_help(out, false, true, false, "MESSAGE");
  const std::string &t = out.emitted;
  EXPECT_EQ(t.rfind("Usage: ", 0), 0u);
  // Each line pins both wording and column spacing. Switches show their default as 0 or 1, and an
  // unset output file leaves the brackets blank after the colon. A changed default in the settings
  // record must be changed here too.
  const char *lines[] = {
      "     --update n             Set output update interval to n ms [default: -1]\n",
      "     --samplerate n         Set samplerate to n Hz [1..384000] [default: 48000]\n",
      "     --channels n           use n [1,2,4] output channels [default: 2]\n",
      "     --[no-]float           Output 32bit floating point instead of 16bit integer [default: 1]\n",
      "     --gain n               Set output gain to n dB [default: 0]\n",
      "     --tempo f              Set tempo factor f [default: 1]\n",
      "     --pitch f              Set pitch factor f [default: 1]\n",
      "     --ramping n            Set volume ramping strength n [0..5] [default: -1]\n",
      "     --driver n             Set output driver [default: default],\n",
      "     --device n             Set output device [default: default],\n",
      "     --output-type t        Use output format t when writing to a PCM file [default: wav]\n",
      " -o, --output f             Write PCM output to file f instead of streaming to audio device [default: ]\n",
      "     --force                Force overwriting of output file [default: 0]\n",
      "     --terminal-height n    Assume terminal is n characters high [default: 23]\n",
      "     --                     Interpret further arguments as filenames\n\n",
      " Supported file formats: \n    ",
  };
  for (const char *line : lines)
    EXPECT_TRUE(contains(t, line)) << line;
  // The tail is 9 characters: 7 for MESSAGE and a line break on either side. The size test comes
  // first because size() - 9 would wrap around on a shorter text.
  EXPECT_TRUE(t.size() > 9 && t.substr(t.size() - 9) == "\nMESSAGE\n") << t.substr(t.size() - 20);
}

TEST(Help, ManPageVariant) {
  recording_textout out;
  print_help(out, false, true, true, std::string());
  EXPECT_TRUE(contains(out.emitted, "quarvel123 plays module music files.\n\n"));
  // The long help above, with the last flag cleared, does list the formats.
  EXPECT_FALSE(contains(out.emitted, "Supported file formats"));
  EXPECT_EQ(out.emitted.rfind("Usage: ", 0), 0u);
}

TEST(Help, VersionTexts) {
  // Asked of the library at run time, so a library update does not break these expectations; only
  // the player's own 0.2 is fixed.
  const std::string lib = quarvel::library_info("library_version");
  const std::string core = quarvel::library_info("core_version");
  EXPECT_EQ(capture(print_short_version), "0.2 / " + lib + " / " + core + "\n");
  const std::string man = capture(print_man_version);
  EXPECT_EQ(man.rfind("quarvel123 v0.2, ", 0), 0u);
  EXPECT_EQ(std::count(man.begin(), man.end(), '\n'), 1);

  recording_textout banner;
  print_banner(banner, false);
  EXPECT_EQ(banner.emitted.rfind("quarvel123 v0.2, libquarvel " + lib + " (Quarvel " + core + ")\n", 0), 0u);
  // The prefix checked above holds one of the three line breaks, so exactly two more lines may
  // follow.
  EXPECT_EQ(std::count(banner.emitted.begin(), banner.emitted.end(), '\n'), 3);

  recording_textout verbose;
  print_banner(verbose, true);
  EXPECT_TRUE(contains(verbose.emitted, "  libquarvel Features: "));
  EXPECT_TRUE(contains(verbose.emitted, "  libquarvel Build: "));
  EXPECT_TRUE(contains(verbose.emitted, " FLAC "));
  // Unlike the library versions, this is a literal, so a build reporting another API version fails
  // here.
  EXPECT_TRUE(contains(verbose.emitted, ", API 11.0.3"));
}

TEST(Help, KeyboardHelpAndLicence) {
  const std::string keys = capture(print_keyboard_help);
  EXPECT_TRUE(contains(keys, "Keyboard hotkeys (use 'quarvel123 --ui'):\n\n [q]     quit\n"));
  EXPECT_TRUE(contains(keys, " [9]|[0] +/- volume ramping\n\n"));
  const std::string licence = capture(print_license);
  EXPECT_TRUE(contains(licence, "Redistribution and use in source and binary forms"));
  EXPECT_TRUE(contains(licence, quarvel::library_info("license")));
}

TEST(Help, SettingsDump) {
  player_settings s;
  s.mode = play_mode::batch;
  // Hundredths of a decibel: -150 / 100 gives the -1.5 expected below.
  s.gain_millibel = -150;
  // 24 steps come out as a tempo factor of 2, while the untouched pitch stays at 1.
  s.tempo_steps = 24;
  // Given as b before a but expected as a before b, so the dump goes by key. The value 1=x shows
  // that an equals sign inside a value is printed as it is.
  s.ctls = {{"b", "2"}, {"a", "1=x"}};
  s.filenames = {"one.mod", "two.xm"};
  recording_textout out;
  dump_settings(out, s);
  const std::string &t = out.emitted;
  EXPECT_EQ(t.rfind("Quiet: 0\nVerbose: 0\nMode : batch\n", 0), 0u);
  EXPECT_TRUE(contains(t, "\nGain: -1.5\n"));
  EXPECT_TRUE(contains(t, "\nTempo: 2\nPitch: 1\n"));
  EXPECT_TRUE(contains(t, "\nUpdate: -1ms\n"));
  EXPECT_TRUE(contains(t, "\nCtls: a=1=x; b=2\n\nFiles: \n one.mod\n two.xm\n\n"));
  EXPECT_EQ(t.substr(t.size() - 2), "\n\n");
}

// The command-line parser and the sanitizing step, as tables of argument lists and outcomes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "player/command_line.hpp"
#include "player/exceptions.hpp"
#include "player/settings.hpp"

using namespace quarvel123;

namespace {

// The parser expects the program name at index 0, as in argv. The list is taken by value, so the
// caller's arguments stay as they were.
std::vector<std::string> with_program(std::vector<std::string> args) {
  args.insert(args.begin(), "quarvel123");
  return args;
}

// One value for each way the parser can end. Only parsed stands for a normal return; each of the
// others stands for one exception type that classify catches.
enum class outcome {
  parsed,
  args_error,
  help,
  help_keyboard,
  man_help,
  man_version,
  version,
  short_version,
  long_version,
  credits,
  license,
};

// Turns the parser's exceptions into a value that a table can hold. The record is filled only when
// parsing succeeds, and help only when the help exception is thrown; otherwise both keep what the
// caller passed in. An exception of any other type passes through and fails the test.
outcome classify(const std::vector<std::string> &args, player_settings &result, show_help_exception &help) {
  try {
    result = parse_command_line(with_program(args));
    return outcome::parsed;
  } catch (const args_error_exception &) {
    return outcome::args_error;
  } catch (const show_help_exception &e) {
    // The exception object ends with its handler, so it is copied out for callers that look at its
    // message.
    help = e;
    return outcome::help;
  } catch (const show_help_keyboard_exception &) {
    return outcome::help_keyboard;
  } catch (const show_man_help_exception &) {
    return outcome::man_help;
  } catch (const show_man_version_exception &) {
    return outcome::man_version;
  } catch (const show_version_number_exception &) {
    return outcome::version;
  } catch (const show_short_version_number_exception &) {
    return outcome::short_version;
  } catch (const show_long_version_number_exception &) {
    return outcome::long_version;
  } catch (const show_credits_exception &) {
    return outcome::credits;
  } catch (const show_license_exception &) {
    return outcome::license;
  }
}

struct parse_case {
  const char *name;
  std::vector<std::string> args;
  outcome expected;
  // Null where the outcome alone matters. It has to be tested before the call, because calling an
  // empty std::function throws.
  std::function<void(const player_settings &)> check;
};

using files = std::vector<std::string>;

}  // namespace

// Arguments are handled from left to right, and the first one that ends parsing decides the
// outcome. So -h before --bogus shows help, while --bogus before -h is a usage error. An option
// takes the next argument as its value whatever it looks like, even -h; an unreadable number is
// not an error and parsing goes on.
TEST(CommandLine, ParsesOptionsAndValues) {
  // An untouched record supplies the expected values where an unreadable number must leave the
  // default alone.
  const player_settings d;
  // Gain is stored in hundredths of a decibel and cut toward zero: 1.999 x 100 = 199.9 becomes
  // 199. Tempo and pitch are stored as steps, 24 to a doubling: factor 2 gives 24, 0.5 gives -24,
  // and 100 gives 24 x log2(100) = 159.45, stored as 159. A pitch of zero has no logarithm and
  // lands on -48. The unreadable cases differ: gain and tempo fall back to neutral, even over an
  // earlier good value, while integers and seek keep what they had.
  const std::vector<parse_case> cases = {
      {"no arguments", {}, outcome::args_error, nullptr},
      {"plain file", {"a.mod"}, outcome::parsed, [](auto &s) { EXPECT_EQ(s.filenames, files{"a.mod"}); }},
      {"files keep order, empty name is a file", {"b.mod", "", "a.mod"}, outcome::parsed,
       [](auto &s) { EXPECT_EQ(s.filenames, (files{"b.mod", "", "a.mod"})); }},
      {"options only still parse", {"-q"}, outcome::parsed, [](auto &s) { EXPECT_TRUE(s.filenames.empty()); }},
      {"lone dash is a usage error", {"-"}, outcome::args_error, nullptr},
      {"dash after double dash is a file", {"--", "-", "--info"}, outcome::parsed,
       [](auto &s) { EXPECT_EQ(s.filenames, (files{"-", "--info"})); }},
      {"unknown option", {"--bogus", "a.mod"}, outcome::args_error, nullptr},
      {"value missing at the end", {"a.mod", "--gain"}, outcome::args_error, nullptr},
      {"empty value counts as missing", {"--gain", "", "a.mod"}, outcome::args_error, nullptr},
      {"-h ends parsing", {"-h", "--bogus"}, outcome::help, nullptr},
      {"-h after unreadable value", {"--gain", "x", "-h"}, outcome::help, nullptr},
      {"unknown option before -h", {"--bogus", "-h"}, outcome::args_error, nullptr},
      {"-h consumed as a value", {"--output-type", "-h", "a.mod"}, outcome::parsed,
       [](auto &s) { EXPECT_EQ(s.output_type, "-h"); }},
      {"--help", {"--help"}, outcome::help, nullptr},
      {"--help-keyboard", {"--help-keyboard"}, outcome::help_keyboard, nullptr},
      {"--man-help", {"--man-help"}, outcome::man_help, nullptr},
      {"--man-version", {"--man-version"}, outcome::man_version, nullptr},
      {"--version", {"--version"}, outcome::version, nullptr},
      {"--short-version", {"--short-version"}, outcome::short_version, nullptr},
      {"--long-version", {"--long-version"}, outcome::long_version, nullptr},
      {"--credits", {"--credits"}, outcome::credits, nullptr},
      {"--license", {"--license"}, outcome::license, nullptr},
      {"modes, last wins", {"--info", "--render", "a"}, outcome::parsed,
       [](auto &s) { EXPECT_EQ(s.mode, play_mode::render); }},
      {"--batch", {"--batch", "a"}, outcome::parsed, [](auto &s) { EXPECT_EQ(s.mode, play_mode::batch); }},
      {"flags", {"-q", "-v", "--stdout", "--force", "--shuffle", "--no-float", "a"}, outcome::parsed,
       [](auto &s) {
         // Quiet and verbose may both be set at this stage; sanitize_settings settles the conflict
         // later.
         EXPECT_TRUE(s.quiet);
         EXPECT_TRUE(s.verbose);
         EXPECT_TRUE(s.use_stdout);
         EXPECT_TRUE(s.force_overwrite);
         EXPECT_TRUE(s.shuffle);
         EXPECT_FALSE(s.use_float);
       }},
      {"display switches", {"--no-progress", "--meters", "--channel-meters", "--pattern", "--no-details", "--message", "a"},
       outcome::parsed,
       [](auto &s) {
         EXPECT_FALSE(s.show_progress);
         EXPECT_TRUE(s.show_meters);
         EXPECT_TRUE(s.show_channel_meters);
         EXPECT_TRUE(s.show_pattern);
         EXPECT_FALSE(s.show_details);
         EXPECT_TRUE(s.show_message);
       }},
      {"integers with trailing text", {"--samplerate", "44100Hz", "--channels", "4", "--buffer", "100", "--period",
                                       "20", "--update", "-2", "a"},
       outcome::parsed,
       [](auto &s) {
         // Reading stops at the first character that is not part of the number, so "44100Hz" gives
         // 44100.
         EXPECT_EQ(s.samplerate, 44100);
         EXPECT_EQ(s.channels, 4);
         EXPECT_EQ(s.buffer_ms, 100);
         EXPECT_EQ(s.period_ms, 20);
         // The parser stores -2 as it is. Only fill_interval_defaults turns it into a real
         // interval.
         EXPECT_EQ(s.ui_redraw_interval_ms, -2);
       }},
      {"unreadable integer leaves the field", {"--samplerate", "fast", "--repeat", "x", "a"}, outcome::parsed,
       [d](auto &s) {
         // Compared with the default record instead of a number, so a changed default does not
         // break this case.
         EXPECT_EQ(s.samplerate, d.samplerate);
         EXPECT_EQ(s.repeat_count, 0);
       }},
      {"other integers", {"--stereo", "50", "--filter", "2", "--ramping", "3", "--dither", "0", "--repeat", "-1",
                          "--terminal-width", "100", "--terminal-height", "40", "a"},
       outcome::parsed,
       [](auto &s) {
         EXPECT_EQ(s.stereo_separation_percent, 50);
         EXPECT_EQ(s.filter_taps, 2);
         EXPECT_EQ(s.ramping, 3);
         EXPECT_EQ(s.dither, 0);
         // A negative repeat count is kept as given.
         EXPECT_EQ(s.repeat_count, -1);
         EXPECT_EQ(s.terminal_width, 100);
         EXPECT_EQ(s.terminal_height, 40);
       }},
      {"gain -0.5 dB", {"--gain", "-0.5", "a"}, outcome::parsed, [](auto &s) { EXPECT_EQ(s.gain_millibel, -50); }},
      {"gain truncates toward zero", {"--gain", "1.999", "a"}, outcome::parsed,
       [](auto &s) { EXPECT_EQ(s.gain_millibel, 199); }},
      {"unreadable gain is 0", {"--gain", "3", "--gain", "x", "a"}, outcome::parsed,
       [](auto &s) { EXPECT_EQ(s.gain_millibel, 0); }},
      {"huge gain saturates", {"--gain", "1e300", "a"}, outcome::parsed,
       [](auto &s) { EXPECT_EQ(s.gain_millibel, 2147483647); }},
      {"tempo 2 is 24 steps", {"--tempo", "2", "a"}, outcome::parsed, [](auto &s) { EXPECT_EQ(s.tempo_steps, 24); }},
      {"tempo 1.03 is 1 step", {"--tempo", "1.03", "a"}, outcome::parsed,
       [](auto &s) { EXPECT_EQ(s.tempo_steps, 1); }},
      {"tempo 100 is 159 steps", {"--tempo", "100", "a"}, outcome::parsed,
       [](auto &s) { EXPECT_EQ(s.tempo_steps, 159); }},
      {"unreadable tempo is factor 1", {"--tempo", "3", "--tempo", "quick", "a"}, outcome::parsed,
       [](auto &s) { EXPECT_EQ(s.tempo_steps, 0); }},
      {"zero pitch is the lowest step", {"--pitch", "0", "a"}, outcome::parsed,
       [](auto &s) { EXPECT_EQ(s.pitch_steps, -48); }},
      {"pitch 0.5 is -24 steps", {"--pitch", "0.5", "a"}, outcome::parsed,
       [](auto &s) { EXPECT_EQ(s.pitch_steps, -24); }},
      {"seek and end time", {"--seek", "12.5", "--end-time", "30", "a"}, outcome::parsed,
       [](auto &s) {
         EXPECT_DOUBLE_EQ(s.seek_target_seconds, 12.5);
         EXPECT_DOUBLE_EQ(s.end_time_seconds, 30.0);
       }},
      {"unreadable seek leaves it", {"--seek", "4", "--seek", "later", "a"}, outcome::parsed,
       [](auto &s) { EXPECT_DOUBLE_EQ(s.seek_target_seconds, 4.0); }},
      {"ctl with value", {"--ctl", "play.tempo_factor=1.5", "a"}, outcome::parsed,
       [](auto &s) { EXPECT_EQ(s.ctls.at("play.tempo_factor"), "1.5"); }},
      {"ctl with empty value", {"--ctl", "dither=", "a"}, outcome::parsed,
       [](auto &s) { EXPECT_EQ(s.ctls.at("dither"), ""); }},
      {"ctl splits at the first =", {"--ctl", "k=a=b", "a"}, outcome::parsed,
       [](auto &s) { EXPECT_EQ(s.ctls.at("k"), "a=b"); }},
      {"ctl takes the first word", {"--ctl", "k=v tail", "a"}, outcome::parsed,
       [](auto &s) { EXPECT_EQ(s.ctls.at("k"), "v"); }},
      {"ctl later wins", {"--ctl", "k=1", "--ctl", "k=2", "a"}, outcome::parsed,
       [](auto &s) { EXPECT_EQ(s.ctls.at("k"), "2"); }},
      {"ctl without =", {"--ctl", "novalue", "a"}, outcome::args_error, nullptr},
      {"ctl with empty key", {"--ctl", "=1", "a"}, outcome::args_error, nullptr},
      {"ctl of blanks", {"--ctl", "   ", "a"}, outcome::args_error, nullptr},
      {"driver stored", {"--driver", "waveout", "a"}, outcome::parsed,
       [](auto &s) { EXPECT_EQ(s.driver, "waveout"); }},
      {"driver default resets", {"--driver", "waveout", "--driver", "default", "a"}, outcome::parsed,
       [](auto &s) { EXPECT_EQ(s.driver, ""); }},
      {"device default resets", {"--device", "3", "--device", "default", "a"}, outcome::parsed,
       [](auto &s) { EXPECT_EQ(s.device, ""); }},
      {"device stored", {"--device", "3", "a"}, outcome::parsed, [](auto &s) { EXPECT_EQ(s.device, "3"); }},
      {"output and type", {"-o", "x.flac", "--output-type", "raw", "a"}, outcome::parsed,
       [](auto &s) {
         // The parser stores both options side by side even though they disagree.
         // sanitize_settings later lets the extension of the output name win.
         EXPECT_EQ(s.output_filename, "x.flac");
         EXPECT_EQ(s.output_type, "raw");
       }},
      {"--output long form", {"--output", "y.wav", "a"}, outcome::parsed,
       [](auto &s) { EXPECT_EQ(s.output_filename, "y.wav"); }},
  };
  // The case name goes into each failure message, as all rows share the same few checks.
  for (const parse_case &c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh record for each case keeps the options of one row from leaking into the next.
    player_settings s;
    show_help_exception help;
    const outcome got = classify(c.args, s, help);
    // The scoped enum is cast to int so that a failure prints readable numbers, which follow the
    // order of the enumerators from 0.
    EXPECT_EQ(static_cast<int>(got), static_cast<int>(c.expected));
    // The fields are checked only after a successful parse. If parsing failed, the record would
    // still hold defaults and add misleading failures to the one above.
    if (got == outcome::parsed && c.expected == outcome::parsed && c.check)
      c.check(s);
  }
}

// Asking for the list of drivers or devices ends parsing with the help exception, without needing
// a file name.
TEST(CommandLine, DriverHelpCarriesTheDriverList) {
  player_settings s;
  show_help_exception help;
  // The outcome is asserted before the message is read, since help is filled only for this
  // outcome. That matters for the second call, which reuses the object and could otherwise be
  // checked against the driver list.
  ASSERT_EQ(classify({"--driver", "help"}, s, help), outcome::help);
  EXPECT_TRUE(help.long_help);
  // The whole text is compared, including order and indentation, so adding a driver means changing
  // this line.
  EXPECT_EQ(help.message, " Available drivers:\n    default\n    portaudio\n    waveout\n");
  ASSERT_EQ(classify({"--device", "help"}, s, help), outcome::help);
  EXPECT_TRUE(help.long_help);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // devices listed after the heading depend on the machine and are not compared.
  EXPECT_EQ(help.message.rfind(" Available devices:\n", 0), 0u) << help.message;
}

namespace {

// Matches whole arguments at any position, so an option's value spelled like a switch would count
// as that switch.
bool has_arg(const std::vector<std::string> &args, const char *a) {
  for (const std::string &x : args)
    if (x == a)
      return true;
  return false;
}

// A parsed record as it would be on a machine with the given terminals: the defaults derived from
// the terminals are replaced unless an option set them.
player_settings parsed_on(const std::vector<std::string> &args, bool can_ui, bool can_progress) {
  // The parser fills in the terminal state of the machine running the test. The lines below
  // replace it, so the results do not depend on where the tests run.
  player_settings s = parse_command_line(with_program(args));
  s.can_ui = can_ui;
  s.can_progress = can_progress;
  s.show_ui = can_ui;
  // An explicit switch keeps its value. With --batch --progress and no terminal, show_progress
  // stays true, which is what sanitizing has to reject; without the switch it would be false and
  // the case would test nothing.
  if (!has_arg(args, "--progress") && !has_arg(args, "--no-progress"))
    s.show_progress = can_progress;
  // By default meters need both terminals, the one for the display and the one for progress.
  if (!has_arg(args, "--meters") && !has_arg(args, "--no-meters"))
    s.show_meters = can_ui && can_progress;
  return s;
}

// One record for the sanitizing step: the arguments, the terminals assumed to exist, and whether a
// usage error is expected. The check is null in rows that throw.
struct sanitize_case {
  const char *name;
  std::vector<std::string> args;
  bool can_ui;
  bool can_progress;
  bool throws;
  std::function<void(const player_settings &)> check;
};

}  // namespace

TEST(CommandLine, Sanitizing) {
  // The first rows cover conflicts: standard output, an output file and a chosen device exclude
  // each other, though the device "default" counts as no choice. The last rows cover the output
  // type, which is the text after the last dot of the file name, without its folders, and
  // overrides --output-type. So "song.out.flac" gives "flac" over "raw", and "out.d/file" gives
  // nothing. Rendering needs a type, so "file" is rejected, and so is "a." even beside
  // --output-type x.
  const std::vector<sanitize_case> cases = {
      {"no files", {"--info"}, true, true, true, nullptr},
      {"stdout with device", {"--stdout", "--device", "1", "a"}, true, true, true, nullptr},
      {"stdout with output file", {"--stdout", "-o", "x.wav", "a"}, true, true, true, nullptr},
      {"output file with device", {"-o", "x.wav", "--device", "1", "a"}, true, true, true, nullptr},
      {"stdout with default device", {"--stdout", "--device", "default", "a"}, true, true, false, nullptr},
      {"ui without a terminal", {"a"}, false, false, true, nullptr},
      {"stdin as file needs batch", {"--", "-"}, true, true, true, nullptr},
      {"stdin as file with batch", {"--batch", "--", "-"}, true, true, false,
       [](auto &s) {
         // Standard input carries the module here and cannot also serve the keyboard, so both
         // flags are cleared although the row starts with a terminal.
         EXPECT_FALSE(s.can_ui);
         EXPECT_FALSE(s.show_ui);
       }},
      {"progress needs a terminal", {"--batch", "--progress", "a"}, true, false, true, nullptr},
      {"none becomes ui", {"a"}, true, true, false, [](auto &s) { EXPECT_EQ(s.mode, play_mode::ui); }},
      {"ui keeps the display", {"--ui", "--meters", "--pattern", "--channel-meters", "a"}, true, true, false,
       [](auto &s) {
         // The interactive mode leaves every requested display part on; the rows for the other
         // modes below show what each of them removes.
         EXPECT_TRUE(s.show_ui);
         EXPECT_TRUE(s.show_meters);
         EXPECT_TRUE(s.show_pattern);
         EXPECT_TRUE(s.show_channel_meters);
       }},
      {"info clears the display", {"--info", "--meters", "--pattern", "a"}, true, true, false,
       [](auto &s) {
         // Information mode clears the whole live display, including parts that were asked for by
         // name.
         EXPECT_FALSE(s.show_ui);
         EXPECT_FALSE(s.show_progress);
         EXPECT_FALSE(s.show_meters);
         EXPECT_FALSE(s.show_pattern);
         EXPECT_FALSE(s.show_channel_meters);
       }},
      {"render keeps progress", {"--render", "--meters", "a"}, true, true, false,
       [](auto &s) {
         // Rendering keeps only the progress line; the interactive display and the meters go.
         EXPECT_FALSE(s.show_ui);
         EXPECT_TRUE(s.show_progress);
         EXPECT_FALSE(s.show_meters);
       }},
      {"batch keeps ui flag and progress", {"--batch", "--meters", "a"}, true, true, false,
       [](auto &s) {
         // Unlike rendering, batch mode leaves show_ui set when a terminal is present, though it
         // still drops the meters.
         EXPECT_TRUE(s.show_ui);
         EXPECT_TRUE(s.show_progress);
         EXPECT_FALSE(s.show_meters);
       }},
      {"quiet clears text but not meters", {"--ui", "-q", "-v", "--meters", "--message", "a"}, true, true, false,
       [](auto &s) {
         // Quiet wins over verbose and over an explicit --ui. It leaves the meters and the song
         // message alone because they were requested separately.
         EXPECT_FALSE(s.verbose);
         EXPECT_FALSE(s.show_details);
         EXPECT_FALSE(s.show_ui);
         EXPECT_FALSE(s.show_progress);
         EXPECT_TRUE(s.show_meters);
         EXPECT_TRUE(s.show_message);
       }},
      {"verbose shows details", {"--info", "--no-details", "-v", "a"}, true, true, false,
       [](auto &s) { EXPECT_TRUE(s.show_details); }},
      {"three channels become two", {"--info", "--channels", "3", "a"}, true, true, false,
       [](auto &s) { EXPECT_EQ(s.channels, 2); }},
      {"four channels stay", {"--info", "--channels", "4", "a"}, true, true, false,
       [](auto &s) { EXPECT_EQ(s.channels, 4); }},
      {"negative rate becomes 48000", {"--info", "--samplerate", "-5", "a"}, true, true, false,
       [](auto &s) { EXPECT_EQ(s.samplerate, 48000); }},
      {"zero rate becomes 48000", {"--info", "--samplerate", "0", "a"}, true, true, false,
       [](auto &s) { EXPECT_EQ(s.samplerate, 48000); }},
      {"output extension sets type", {"--batch", "-o", "song.out.flac", "--output-type", "raw", "a"}, true, true,
       false, [](auto &s) { EXPECT_EQ(s.output_type, "flac"); }},
      {"capital extension kept as is", {"--batch", "-o", "x.WAV", "a"}, true, true, false,
       [](auto &s) { EXPECT_EQ(s.output_type, "WAV"); }},
      {"dot in a folder name is no extension", {"--batch", "-o", "out.d/file", "a"}, true, true, false,
       [](auto &s) { EXPECT_EQ(s.output_type, ""); }},
      {"render with extensionless output", {"--render", "-o", "file", "a"}, true, true, true, nullptr},
      {"render with empty output type", {"--render", "--output-type", "x", "-o", "a.", "a"}, true, true, true,
       nullptr},
  };
  for (const sanitize_case &c : cases) {
    SCOPED_TRACE(c.name);
    // The record is built for the terminals of the row, not for those of the machine.
    player_settings s = parsed_on(c.args, c.can_ui, c.can_progress);
    bool threw = false;
    try {
      // Only the usage error counts as a rejection. Any other exception leaves the test and is
      // reported as a failure.
      sanitize_settings(s);
    } catch (const args_error_exception &) {
      threw = true;
    }
    EXPECT_EQ(threw, c.throws);
    // A record whose sanitizing threw may be only partly adjusted, so its fields are not examined.
    if (!threw && c.check)
      c.check(s);
  }
}

// Checks the exact reason for a rejection and the mode chosen when none was given. Without a
// terminal the default is batch if the audio goes to a file or standard output, and an error if it
// would go to the sound device. With a terminal it is the interactive mode, even with -o. An
// explicit --ui is never turned into batch.
TEST(CommandLine, SanitizingWithoutATerminalAndTheRateBound) {
  struct row {
    const char *name;
    std::vector<std::string> args;
    bool can_ui;
    std::string reason;  // empty: accepted
    play_mode mode;      // when accepted
  };
  // Both texts are compared in full, so a change of wording in the player has to be repeated here.
  const std::string terminal = "the interactive display needs a terminal; use --batch, --render or --stdout";
  const std::string rate = "the sample rate can be at most 384000 Hz";
  // In rejected rows play_mode::none only fills the field and is not compared. The row with "-" as
  // the file is rejected even with a terminal, because the keyboard is then not available. The
  // rate limit is inclusive: 384000 passes and 384001 does not.
  const std::vector<row> rows = {
      {"default mode to the sound device", {"a"}, false, terminal, play_mode::none},
      {"ui asked for", {"--ui", "a"}, false, terminal, play_mode::none},
      {"ui asked for, to a file", {"--ui", "-o", "x.wav", "a"}, false, terminal, play_mode::none},
      {"standard input as the file", {"--", "-"}, true, terminal, play_mode::none},
      // What scripts do: the audio goes to a file or a pipe, so no display is needed.
      {"to a file from a script", {"-o", "x.flac", "a"}, false, "", play_mode::batch},
      {"to standard output from a script", {"--stdout", "a"}, false, "", play_mode::batch},
      {"standard input to standard output", {"--stdout", "--", "-"}, true, "", play_mode::batch},
      {"to a file at a terminal", {"-o", "x.flac", "a"}, true, "", play_mode::ui},
      {"highest rate", {"--info", "--samplerate", "384000", "a"}, true, "", play_mode::info},
      {"rate above the bound", {"--info", "--samplerate", "384001", "a"}, true, rate, play_mode::none},
      {"largest integer as rate", {"--render", "--samplerate", "2147483647", "a"}, true, rate, play_mode::none},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    // Progress is always possible here, so a missing terminal can cause a rejection only through
    // can_ui.
    player_settings s = parsed_on(r.args, r.can_ui, true);
    std::string reason;
    bool threw = false;
    try {
      sanitize_settings(s);
    } catch (const args_error_exception &e) {
      threw = true;
      reason = e.reason;
    }
    // The empty reason doubles as the mark of an accepted row. The next comparison therefore holds
    // for both kinds: when nothing is thrown, the local reason stays empty too.
    EXPECT_EQ(threw, !r.reason.empty());
    EXPECT_EQ(reason, r.reason);
    if (!threw) {
      EXPECT_EQ(s.mode, r.mode);
    }
  }
}

TEST(Settings, IntervalDefaults) {
  struct row {
    std::int32_t in, update, buffer, period;
  };
  // Only -1 and -2 are placeholders. They select a relaxed and a fast set, and in both the buffer
  // is five times the period: 250 to 50 and 50 to 10. Any other number stays as it is, including 0
  // and -3, so negative values can remain after this step.
  for (const row &r : std::vector<row>{{-1, 50, 250, 50}, {-2, 10, 50, 10}, {-3, -3, -3, -3}, {0, 0, 0, 0},
                                       {77, 77, 77, 77}}) {
    SCOPED_TRACE(r.in);
    player_settings s;
    // The three fields start from the same number, which shows that each gets its own default and
    // not a shared one.
    s.ui_redraw_interval_ms = s.buffer_ms = s.period_ms = r.in;
    fill_interval_defaults(s);
    EXPECT_EQ(s.ui_redraw_interval_ms, r.update);
    EXPECT_EQ(s.buffer_ms, r.buffer);
    EXPECT_EQ(s.period_ms, r.period);
  }
}

TEST(Settings, ModeNames) {
  EXPECT_EQ(mode_to_string(play_mode::none), "none");
  EXPECT_EQ(mode_to_string(play_mode::info), "info");
  EXPECT_EQ(mode_to_string(play_mode::ui), "ui");
  EXPECT_EQ(mode_to_string(play_mode::batch), "batch");
  EXPECT_EQ(mode_to_string(play_mode::render), "render");
  // A number without an enumerator gives an empty name instead of an error.
  EXPECT_EQ(mode_to_string(static_cast<play_mode>(9)), "");
}

TEST(CommandLine, RandomArgumentListsEndInAKnownWay) {
  // Options, values and junk in random order: every list either parses or ends in one of the
  // parser's own exceptions, and sanitizing a parsed record only ever rejects it as a usage error.
  const std::vector<std::string> vocabulary = {
      "--", "-", "", "-h", "--gain", "--tempo", "--pitch", "--ctl", "a=b", "=", "x=", "--samplerate", "-5",
      "99999999999999999999", "1e400", "nan", "-inf", "--channels", "3", "--render", "--info", "--batch",
      "-o", "out.wav", "out", "--output-type", "--stdout", "--device", "default", "--driver", "--seek",
      "--end-time", "--repeat", "-1", "--update", "--buffer", "--period", "song.mod", "-q", "-v", "--ui",
      "--no-float", "--shuffle", "--terminal-width", "0", "\xff\xfe", "--force", "--meters", "-x"};
  // The fixed seed makes every run try the same 3000 lists, so a failure can be repeated.
  std::uint32_t seed = 2024;
  // A linear congruential generator; unsigned arithmetic wraps at 2^32 by definition. The seed is
  // captured by reference so that each call moves it on.
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    // The low bits of such a generator repeat after very few steps, and the remainders taken below
    // depend on them, so the lowest eight are dropped.
    return seed >> 8;
  };
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::string> args;
    // Gives 0 to 7 arguments. The empty list is worth having, as it must end in a usage error.
    const std::size_t count = next() % 8;
    // ("help" is left out of the vocabulary: as a --device value it would ask the sound
    // libraries for their devices, which the binary tests cover.)
    for (std::size_t i = 0; i < count; ++i)
      args.push_back(vocabulary[next() % vocabulary.size()]);
    player_settings s;
    show_help_exception help;
    // No particular outcome is expected. The check lies in classify itself, which lets any
    // exception outside its list escape and fail the test.
    const outcome got = classify(args, s, help);
    if (got == outcome::parsed) {
      try {
        sanitize_settings(s);
        // These are the promises of sanitize_settings to the rest of the player: a supported
        // channel count, a positive sample rate and at least one file. They are checked only if it
        // returns, since a usage error is an equally good end.
        EXPECT_TRUE(s.channels == 1 || s.channels == 2 || s.channels == 4);
        EXPECT_GT(s.samplerate, 0);
        EXPECT_FALSE(s.filenames.empty());
      } catch (const args_error_exception &) {
      }
    }
  }
}

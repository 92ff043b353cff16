/*
 * Writes the player's informational texts to a textout, mostly as fixed lines with values streamed
 * in between. The values come from constants, from the libraries' own version and feature queries,
 * and from a player_settings object, which is freshly made for the help and the caller's own for
 * the dump. The banner opens the credits, the licence and the keyboard help, and the help text on
 * request. Each printer ends with flush_text(), so a text that opens with the banner is flushed
 * twice, banner first. Printers that stream numbers hold a classic_scope while they write.
 */
#include "player/help.hpp"

#include "player/sound_libraries.hpp"
#include <portaudio.h>

#include <locale>

#include "quarvel/module.hpp"

namespace quarvel123 {

namespace {

const char *const copyright_line = "Copyright (c) the quarvel developers";

// Writes with the classic locale so numbers never pick up a user locale's separators.
struct classic_scope {
  // imbue() returns the locale it replaces, so one call both switches and saves. The destructor
  // puts the old one back on every way out of the block, early returns and exceptions included;
  // the stream must outlive the scope.
  explicit classic_scope(std::ostream &s) : stream(s), old(s.imbue(std::locale::classic())) {}
  ~classic_scope() { stream.imbue(old); }
  std::ostream &stream;
  std::locale old;
};

// An empty driver or device name would leave nothing after "default:" in the help, so the word
// stands in for it.
std::string or_default(const std::string &text) { return text.empty() ? std::string("default") : text; }

}  // namespace

// Ends with an empty line, so a caller can start its own text directly. The locale is restored on
// return: a caller that writes numbers afterwards needs a classic_scope of its own.
void print_banner(textout &out, bool verbose) {
  classic_scope scope(out);
  out << player_name << " v" << player_version << ", libquarvel " << quarvel::library_info("library_version")
      << " (" << "Quarvel " << quarvel::library_info("core_version") << ")" << "\n";
  out << copyright_line << "\n";
  if (verbose) {
    out << "  libquarvel Features: " << quarvel::library_info("library_features") << "\n";
    out << "  libquarvel Build: " << quarvel::library_info("build") << "\n";
    // Both the pointer and its text are tested before use; if either is null, the plain library
    // name is printed, still followed by the version number.
    const PaVersionInfo *pa = Pa_GetVersionInfo();
    out << " " << (pa && pa->versionText ? pa->versionText : "PortAudio") << " (" << Pa_GetVersion() << ")"
        << " <http://portaudio.com/>" << "\n";
    // The three API numbers are literals and print as 11.0.3 whatever the two functions before
    // them return.
    out << " FLAC " << quarvel123::flac_version_string() << ", " << quarvel123::flac_vendor_string() << ", API "
        << 11 << "." << 0 << "." << 3 << " <https://xiph.org/flac/>" << "\n";
  }
  out << "\n";
  out.flush_text();
}

// Prints up to three stages: usage with the basic and mode options, then the full option list if
// `long_help` is set, then the file formats unless `man_page` is set. `man_page` also adds a
// one-line description near the top.
void print_help(textout &out, bool with_banner, bool long_help, bool man_page, const std::string &message) {
  if (with_banner)
    print_banner(out, false);
  // Opened after the banner, which has a scope of its own. Without it a user locale could group
  // digits, turning a rate of 48000 into 48,000, which is not what the option takes.
  classic_scope scope(out);
  // The defaults shown below are read from this fresh object, so a default changed in
  // player_settings changes in the help as well.
  const player_settings d;
  out << "Usage: " << player_name << " [options] [--] file1 [file2] ..." << "\n";
  out << "\n";
  if (man_page) {
    out << player_name << " plays module music files." << "\n";
    out << "\n";
  }
  out << " -h, --help                 Show help" << "\n";
  out << "     --help-keyboard        Show keyboard hotkeys in ui mode" << "\n";
  out << " -q, --quiet                Suppress non-error screen output" << "\n";
  out << " -v, --verbose              Show more screen output" << "\n";
  out << "     --version              Show version information and exit" << "\n";
  out << "     --short-version        Show version number and nothing else" << "\n";
  out << "     --long-version         Show long version information and exit" << "\n";
  out << "     --credits              Show elaborate contributors list" << "\n";
  out << "     --license              Show license" << "\n";
  out << "\n";
  out << "     --info                 Display information about each file" << "\n";
  out << "     --ui                   Interactively play each file" << "\n";
  out << "     --batch                Play each file" << "\n";
  out << "     --render               Render each file to PCM data" << "\n";
  out << "\n";
  // Short help stops here and must flush for itself, as the flush at the end is not reached; the
  // locale is still restored by the destructor of `scope`.
  if (!long_help) {
    out.flush_text();
    return;
  }
  out << "     --terminal-width n     Assume terminal is n characters wide [default: " << d.terminal_width << "]" << "\n";
  out << "     --terminal-height n    Assume terminal is n characters high [default: " << d.terminal_height << "]" << "\n";
  out << "\n";
  out << "     --[no-]progress        Show playback progress [default: " << d.show_progress << "]" << "\n";
  out << "     --[no-]meters          Show peak meters [default: " << d.show_meters << "]" << "\n";
  out << "     --[no-]channel-meters  Show channel peak meters (EXPERIMENTAL) [default: " << d.show_channel_meters << "]" << "\n";
  out << "     --[no-]pattern         Show pattern (EXPERIMENTAL) [default: " << d.show_pattern << "]" << "\n";
  out << "\n";
  out << "     --[no-]details         Show song details [default: " << d.show_details << "]" << "\n";
  out << "     --[no-]message         Show song message [default: " << d.show_message << "]" << "\n";
  out << "     --[no-]json            Show the details of --info as one JSON object per file [default: " << d.json << "]" << "\n";
  out << "\n";
  out << "     --update n             Set output update interval to n ms [default: " << d.ui_redraw_interval_ms << "]" << "\n";
  out << "\n";
  out << "     --samplerate n         Set samplerate to n Hz [1.." << max_samplerate << "] [default: " << d.samplerate
      << "]" << "\n";
  out << "     --channels n           use n [1,2,4] output channels [default: " << d.channels << "]" << "\n";
  out << "     --[no-]float           Output 32bit floating point instead of 16bit integer [default: " << d.use_float << "]" << "\n";
  out << "\n";
  // Gain is stored in hundredths of a decibel while the option takes decibels: a stored -350 would
  // show as -3.5.
  out << "     --gain n               Set output gain to n dB [default: " << d.gain_millibel * 0.01 << "]" << "\n";
  out << "     --stereo n             Set stereo separation to n % [default: " << d.stereo_separation_percent << "]" << "\n";
  out << "     --filter n             Set interpolation filter taps to n [1,2,4,8] [default: " << d.filter_taps << "]" << "\n";
  out << "     --ramping n            Set volume ramping strength n [0..5] [default: " << d.ramping << "]" << "\n";
  // Tempo and pitch are stored as whole steps, which the keyboard commands count up and down. They
  // are converted here because the options take factors.
  out << "     --tempo f              Set tempo factor f [default: " << steps_to_factor(d.tempo_steps) << "]" << "\n";
  out << "     --pitch f              Set pitch factor f [default: " << steps_to_factor(d.pitch_steps) << "]" << "\n";
  out << "     --dither n             Dither type to use (if applicable for selected output format): [0=off,1=auto,2=0.5bit,3=1bit] [default: " << d.dither << "]" << "\n";
  out << "\n";
  out << "     --[no-]shuffle         Shuffle playlist [default: " << d.shuffle << "]" << "\n";
  out << "\n";
  out << "     --repeat n             Repeat song n times (-1 means forever) [default: " << d.repeat_count << "]" << "\n";
  out << "     --seek n               Seek to n seconds on start [default: " << d.seek_target_seconds << "]" << "\n";
  out << "     --end-time n           Play until position is n seconds (0 means until the end) [default: " << d.end_time_seconds << "]" << "\n";
  out << "     --subsong n            Play only subsong n, counted from 0 (-1 means all subsongs) [default: " << d.subsong << "]" << "\n";
  out << "\n";
  out << "     --ctl c=v              Set libquarvel ctl c to value v" << "\n";
  out << "\n";
  out << "     --driver n             Set output driver [default: " << or_default(d.driver) << "]," << "\n";
  out << "     --device n             Set output device [default: " << or_default(d.device) << "]," << "\n";
  out << "                            use --device help to show available devices" << "\n";
  out << "     --buffer n             Set output buffer size to n ms [default: " << d.buffer_ms << "]" << "\n";
  out << "     --period n             Set output period size to n ms [default: " << d.period_ms << "]" << "\n";
  out << "     --stdout               Write raw audio data to stdout [default: " << d.use_stdout << "]" << "\n";
  out << "     --output-type t        Use output format t when writing to a PCM file [default: " << d.output_type << "]" << "\n";
  out << " -o, --output f             Write PCM output to file f instead of streaming to audio device [default: " << d.output_filename << "]" << "\n";
  out << "     --force                Force overwriting of output file [default: " << d.force_overwrite << "]" << "\n";
  out << "     --jobs n               Render n files at a time (0 means one per core) [default: " << d.jobs << "]" << "\n";
  out << "     --[no-]stems           Render one file per channel, each with only that channel audible [default: " << d.stems << "]" << "\n";
  out << "\n";
  out << "     A folder given as a file name stands for the module files below it." << "\n";
  out << "\n";
  out << "     --                     Interpret further arguments as filenames" << "\n";
  out << "\n";
  if (!man_page) {
    out << " Supported file formats: " << "\n";
    out << "    ";
    bool first = true;
    // The list is asked from the library, so it follows what the library reports. `first` keeps
    // the comma between entries: "mod" and "xm" would print as "mod, xm", with none at the end.
    for (const std::string &ext : quarvel::supported_extensions()) {
      if (!first)
        out << ", ";
      out << ext;
      first = false;
    }
    out << "\n";
  }
  out << "\n";
  // Placed after all the options, where it is still in view when a long help has scrolled by.
  if (!message.empty())
    out << message << "\n";
  out.flush_text();
}

// One line without the banner. Only text constants are written, so no classic_scope is needed.
void print_man_version(textout &out) {
  out << player_name << " v" << player_version << ", " << copyright_line << "\n";
  out.flush_text();
}

// Player, library and core version in this order, parted by " / " and without labels; the line
// starts with "0.2 / ".
void print_short_version(textout &out) {
  out << player_version << " / " << quarvel::library_info("library_version") << " / "
      << quarvel::library_info("core_version") << "\n";
  out.flush_text();
}

void print_credits(textout &out) {
  print_banner(out, false);
  out << quarvel::library_info("contact") << "\n";
  out << "\n";
  out << quarvel::library_info("credits") << "\n";
  out.flush_text();
}

// The licence is written exactly as the library returns it, with no newline added after it, unlike
// the credits.
void print_license(textout &out) {
  print_banner(out, false);
  // One licence text for library and player: the library holds it.
  out << quarvel::library_info("license");
  out.flush_text();
}

// This table is written by hand and not derived from on_key() in player/keyboard.cpp, so a key
// changed there has to be changed here too.
void print_keyboard_help(textout &out) {
  print_banner(out, false);
  out << "Keyboard hotkeys (use '" << player_name << " --ui'):" << "\n";
  out << "\n";
  out << " [q]     quit" << "\n";
  out << " [ ]     pause / unpause" << "\n";
  out << " [N]     skip 10 files backward" << "\n";
  out << " [n]     prev file" << "\n";
  out << " [m]     next file" << "\n";
  out << " [M]     skip 10 files forward" << "\n";
  // Seeking back stops at the start: on_key() clamps the target, so [h] pressed at 4 seconds goes
  // to 0 and not to -6.
  out << " [h]     seek 10 seconds backward" << "\n";
  out << " [j]     seek 1 seconds backward" << "\n";
  out << " [k]     seek 1 seconds forward" << "\n";
  out << " [l]     seek 10 seconds forward" << "\n";
  // In this and the following pairs the first key subtracts and the second adds: [3] takes 100
  // millibel, or 1 dB, off the gain and [4] puts it back. Filter taps are halved and doubled
  // instead.
  out << " [u]|[i] +/- tempo" << "\n";
  out << " [o]|[p] +/- pitch" << "\n";
  out << " [3]|[4] +/- gain" << "\n";
  out << " [5]|[6] +/- stereo separation" << "\n";
  out << " [7]|[8] +/- filter taps" << "\n";
  out << " [9]|[0] +/- volume ramping" << "\n";
  out << "\n";
  out.flush_text();
}

// Shows the values in force for this run, where the help shows defaults. Gain, tempo and pitch are
// converted as in the help, so they read in the units the options take.
void dump_settings(textout &out, const player_settings &s) {
  classic_scope scope(out);
  out << "Quiet: " << s.quiet << "\n";
  out << "Verbose: " << s.verbose << "\n";
  out << "Mode : " << mode_to_string(s.mode) << "\n";
  out << "Show progress: " << s.show_progress << "\n";
  out << "Show peak meters: " << s.show_meters << "\n";
  out << "Show channel peak meters: " << s.show_channel_meters << "\n";
  out << "Show details: " << s.show_details << "\n";
  out << "Show message: " << s.show_message << "\n";
  out << "Update: " << s.ui_redraw_interval_ms << "ms" << "\n";
  out << "Device: " << s.device << "\n";
  out << "Buffer: " << s.buffer_ms << "ms" << "\n";
  out << "Period: " << s.period_ms << "ms" << "\n";
  out << "Samplerate: " << s.samplerate << "\n";
  out << "Channels: " << s.channels << "\n";
  out << "Float: " << s.use_float << "\n";
  out << "Gain: " << s.gain_millibel * 0.01 << "\n";
  out << "Stereo separation: " << s.stereo_separation_percent << "\n";
  out << "Interpolation filter taps: " << s.filter_taps << "\n";
  out << "Volume ramping strength: " << s.ramping << "\n";
  out << "Tempo: " << steps_to_factor(s.tempo_steps) << "\n";
  out << "Pitch: " << steps_to_factor(s.pitch_steps) << "\n";
  out << "Output dithering: " << s.dither << "\n";
  out << "Repeat count: " << s.repeat_count << "\n";
  out << "Seek target: " << s.seek_target_seconds << "\n";
  out << "End time: " << s.end_time_seconds << "\n";
  out << "Standard output: " << s.use_stdout << "\n";
  // File names go through printable_text(), here and in the list at the end, because a name may
  // hold control characters that a terminal would act on.
  out << "Output filename: " << printable_text(s.output_filename) << "\n";
  out << "Force overwrite output file: " << s.force_overwrite << "\n";
  out << "Ctls: ";
  bool first = true;
  // Pairs are joined on one line: a=1 and b=2 give "Ctls: a=1; b=2". Without any, the label stands
  // alone.
  for (const auto &[key, value] : s.ctls) {
    if (!first)
      out << "; ";
    out << key << "=" << value;
    first = false;
  }
  out << "\n";
  out << "\n";
  out << "Files: " << "\n";
  // One name per line, indented by a space; an empty playlist leaves just the heading.
  for (const std::string &name : s.filenames)
    out << " " << printable_text(name) << "\n";
  out << "\n";
  out.flush_text();
}

}  // namespace quarvel123

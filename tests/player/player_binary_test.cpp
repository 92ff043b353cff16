// The built player as a whole: exit statuses and what it prints for the informational options,
// usage errors and files that cannot be played.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "common/mod_writer.hpp"
#include "common/paths.hpp"
#include "common/shell.hpp"
#include "player_test_util.hpp"

using player_test::run_player;
using player_test::run_result;
using player_test::scratch_dir;

namespace {
// Runs the player with chosen arguments and checks its exit status, standard output and standard
// error, in several tests from a table of rows. Usage errors exit with 1 and print the version
// line and the short help on standard output. A file that cannot be opened or loaded is logged and
// leaves the status at 0, while an error that ends the run gives status 1 and one line on standard
// error. Tests that need input files make them in a scratch folder and run the player there or
// pass it their paths.
bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }
// The last lines of the short help. The usage test compares them with the end of the output, so an
// option listed after --render, or text printed after the help, would fail it.
const char *const short_help_end = "     --render               Render each file to PCM data\n\n";
}  // namespace

TEST(PlayerBinary, InformationalOptions) {
  struct row {
    std::vector<std::string> args;
    int status;
    std::string starts_with;
    // An empty string here matches whatever is printed, since find locates it at position 0. The
    // member hides the helper function of the same name inside this struct alone, so the loop
    // below can still call the helper.
    std::string contains;
  };
  const std::vector<row> rows = {
      {{"--help"}, 0, "quarvel123 v0.2, libquarvel ", "     --force                Force overwriting"},
      {{"-h", "x.mod"}, 0, "quarvel123 v0.2", " Supported file formats: \n"},
      {{"--version"}, 0, "quarvel123 v0.2, libquarvel ", ""},
      {{"--long-version"}, 0, "quarvel123 v0.2", "  libquarvel Features: "},
      {{"--short-version"}, 0, "0.2 / ", ""},
      {{"--man-version"}, 0, "quarvel123 v0.2, ", ""},
      {{"--man-help"}, 0, "Usage: quarvel123", "quarvel123 plays module music files."},
      {{"--credits"}, 0, "quarvel123 v0.2", ""},
      {{"--license"}, 0, "quarvel123 v0.2", "Redistribution and use"},
      {{"--help-keyboard"}, 0, "quarvel123 v0.2", " [q]     quit\n"},
      {{"--driver", "help"}, 0, "quarvel123 v0.2", "\n Available drivers:\n    default\n    portaudio\n    waveout\n"},
      {{"--device", "help"}, 0, "quarvel123 v0.2", "\n Available devices:\n"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.args[0]);
    const run_result res = run_player(r.args);
    EXPECT_EQ(res.status, r.status);
    EXPECT_EQ(res.out.rfind(r.starts_with, 0), 0u) << res.out;
    EXPECT_TRUE(contains(res.out, r.contains)) << res.out;
    // Listing the devices lets the sound libraries talk about missing hardware on standard error.
    if (r.args[0] != "--device") {
      EXPECT_EQ(res.err, "");
    }
  }
}

TEST(PlayerBinary, UsageErrorsShowTheShortHelp) {
  const std::vector<std::vector<std::string>> rows = {
      {},
      {"--bogus", "a.mod"},
      {"a.mod", "--gain"},
      {"--info"},
      {"-"},
      {"--info", "--ctl", "novalue", "a.mod"},
      {"--stdout", "-o", "x.wav", "a.mod"},
      {"--render", "-o", "noextension", "a.mod"},
      {"a.mod"},  // ui mode needs a terminal on standard input
      {"--", "-"},
  };
  for (const auto &args : rows) {
    // The first row has no arguments, so args[0] must not be touched for it.
    SCOPED_TRACE(args.empty() ? std::string("(none)") : args[0]);
    const run_result res = run_player(args);
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.out.rfind("quarvel123 v0.2", 0), 0u);
    // Stops the test before the subtraction below can wrap around: output shorter than the
    // expected ending would give substr a huge start position and make it throw.
    ASSERT_GE(res.out.size(), std::string(short_help_end).size());
    EXPECT_EQ(res.out.substr(res.out.size() - std::string(short_help_end).size()), short_help_end);
    // This option belongs to the longer help, so finding it would mean that the wrong help text
    // was printed.
    EXPECT_FALSE(contains(res.out, "--terminal-width"));
  }
}

TEST(PlayerBinary, FilesThatCannotBePlayed) {
  scratch_dir dir;
  std::string noise;
  unsigned x = 12345;
  for (int i = 0; i < 5000; ++i) {
    // A fixed seed and unsigned arithmetic, which wraps by definition, give the same 5000 bytes on
    // each run. The top byte is used because the low bits of such a generator repeat after short
    // periods.
    x = x * 1103515245u + 12345u;
    noise += static_cast<char>(x >> 24);
  }
  player_test::write_file(dir / "noise.mod", noise);
  player_test::write_file(dir / "empty.mod", "");

  const run_result res = run_player({"--info", "missing.mod", "noise.mod", "empty.mod"}, dir.path());
  // Three failed files in a row still count as a finished run. A missing file is told apart from
  // one that opens but holds no song by the second error line.
  EXPECT_EQ(res.status, 0);
  EXPECT_TRUE(contains(res.out, "errors loading 'missing.mod'\nerror playing 'missing.mod': file open error\n\n"))
      << res.out;
  EXPECT_TRUE(contains(res.out, "errors loading 'noise.mod'\nerror playing 'noise.mod': error loading file\n\n"))
      << res.out;
  EXPECT_TRUE(contains(res.out, "errors loading 'empty.mod'\nerror playing 'empty.mod': error loading file\n"))
      << res.out;
  EXPECT_EQ(res.err, "");
}

TEST(PlayerBinary, QuietHidesPerFileErrors) {
  const run_result res = run_player({"--info", "-q", "missing.mod"});
  EXPECT_EQ(res.status, 0);
  // With -q neither stream mentions the missing file, and the status stays 0 as it does without
  // -q.
  EXPECT_EQ(res.out, "");
  EXPECT_EQ(res.err, "");
}

TEST(PlayerBinary, StandardInputAsAFile) {
  scratch_dir dir;
  // 3000 equal bytes are not a song, so the run must get as far as the loader and fail there with
  // "error loading file", not with "file open error".
  player_test::write_file(dir / "in.bin", std::string(3000, '\x55'));
  const run_result res = run_player({"--info", "--", "-"}, dir.path(), dir / "in.bin");
  EXPECT_EQ(res.status, 0);
  EXPECT_TRUE(contains(res.out, "errors loading '-'\nerror playing '-': error loading file\n")) << res.out;
}

TEST(PlayerBinary, LogGoesToStandardErrorWithStdout) {
  const run_result res = run_player({"--batch", "--stdout", "missing.mod"});
  EXPECT_EQ(res.status, 0);
  // Standard output is reserved for PCM data here, so even the message about a missing file must
  // stay out of it.
  EXPECT_EQ(res.out, "");
  EXPECT_TRUE(contains(res.err, "error playing 'missing.mod': file open error\n")) << res.err;
}

TEST(PlayerBinary, RunEndingErrors) {
  scratch_dir dir;
  // The content is no song either, yet the first row below expects the complaint about the
  // existing output, not a load error.
  player_test::write_file(dir / "a.mod", "x");
  player_test::write_file(dir / "a.mod.wav", "already here");
  struct row {
    std::vector<std::string> args;
    std::string err;
  };
  // The last row shows that the extension is matched with its case: "WAV" finds no handler
  // although "wav" is a valid output type.
  const std::vector<row> rows = {
      {{"--render", "a.mod"}, "error: file already exists\n"},
      {{"--batch", "--driver", "nonesuch", "a.mod"}, "error: audio driver 'nonesuch' not found\n"},
      {{"--batch", "-o", "out.WAV", "a.mod"}, "error: file format handler 'WAV' not found\n"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.err);
    const run_result res = run_player(r.args, dir.path());
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.err, r.err);
  }
  EXPECT_EQ(player_test::read_file(dir / "a.mod.wav"), "already here");
  // With --force the render goes ahead, but a file that does not load gets no output, so the
  // existing one stays as it was.
  const run_result forced = run_player({"--render", "--force", "a.mod"}, dir.path());
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(player_test::read_file(dir / "a.mod.wav"), "already here");
}

TEST(PlayerBinary, VerboseRunDumpsSettings) {
  const run_result res = run_player({"--info", "-v", "--ctl", "dither=0", "missing.mod"});
  EXPECT_EQ(res.status, 0);
  // The settings are printed whether or not a song loads, so a missing file is enough for this
  // test.
  EXPECT_TRUE(contains(res.out, "  libquarvel Features: ")) << res.out;
  EXPECT_TRUE(contains(res.out, "\nMode : info\n"));
  EXPECT_TRUE(contains(res.out, "\nCtls: dither=0\n\nFiles: \n missing.mod\n\n"));
}

TEST(PlayerBinary, AFifoIsReadLikeStandardInput) {
  scratch_dir dir;
  // A real song in memory with one looped sample and a single note. Its title is what later proves
  // that the player read it through the pipe.
  const auto song = quarvel_test::ModWriter("M.K.")
                        .title("through a pipe")
                        .sample(1, quarvel_test::ModSampleSpec::square(64).looped(0, 64))
                        .orders({0})
                        .note(0, 0, 0, 61, 1)
                        .build();
  // The iterator pair copies the module by length, so the zero bytes in it do not cut it short.
  player_test::write_file(dir / "song.mod", std::string(song.begin(), song.end()));
  const std::string fifo = (dir / "pipe.mod").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The writer runs beside the player; opening the FIFO waits for both ends.
  const run_result res = player_test::run_shell(
      "cat " + (dir / "song.mod").string() + " > " + fifo + " & " + quarvel_test::player_binary().string() +
      " --info " + fifo + "; wait");
  EXPECT_EQ(res.status, 0);
  EXPECT_TRUE(contains(res.out, "through a pipe")) << res.out;
  EXPECT_FALSE(contains(res.out, "file open error")) << res.out;
}

TEST(PlayerBinary, WithoutATerminalTheReasonIsGiven) {
  const run_result res = run_player({"a.mod"});
  EXPECT_EQ(res.status, 1);
  // The help goes to standard output and the reason to standard error, so a script that keeps just
  // the errors still learns why the run failed.
  EXPECT_EQ(res.out.rfind("quarvel123 v0.2", 0), 0u);
  EXPECT_EQ(res.err, "error: the interactive display needs a terminal; use --batch, --render or --stdout\n");
  // The largest 32-bit signed value: it parses as a number, so it takes the range check to refuse
  // it.
  const run_result rate = run_player({"--render", "--samplerate", "2147483647", "a.mod"});
  EXPECT_EQ(rate.status, 1);
  EXPECT_EQ(rate.err, "error: the sample rate can be at most 384000 Hz\n");
}

TEST(PlayerBinary, TheTourLinesForScriptsWorkFromAScript) {
  // The lines of the README's short tour that do not need a sound device or a person, run the way a
  // script runs them: no terminal anywhere.
  scratch_dir dir;
  std::filesystem::copy_file(quarvel_test::source_dir() / "examples" / "quarvel-demo.mod", dir / "song.mod");
  // The path is made absolute because each line first changes into the scratch folder, where a
  // relative path would no longer lead to the player.
  const std::string p = quarvel_test::shell_quoted(std::filesystem::absolute(quarvel_test::player_binary()).string());
  struct row {
    std::string line;
    std::string made;  // a file the line makes, or empty
  };
  // The rows share one folder and run in order. The second render to song.mod.wav needs --force
  // because the earlier row has already made that file.
  const std::vector<row> rows = {
      {"$P --info song.mod", ""},
      {"$P --info *.mod | grep Duration", ""},
      {"$P --render song.mod", "song.mod.wav"},
      {"$P --render --output-type flac song.mod", "song.mod.flac"},
      {"$P -o out.flac song.mod", "out.flac"},
      {"$P --render --no-float --samplerate 44100 --channels 1 --force song.mod", "song.mod.wav"},
      {"$P --stdout song.mod | cat >pcm.raw", "pcm.raw"},
      {"cat song.mod | $P --info -- -", ""},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.line);
    // The braces make the redirections apply to the whole line, pipes included, so no part
    // inherits a terminal. Inside a pipeline the pipe still replaces /dev/null as the input of the
    // later command.
    const auto result = quarvel_test::run_command("cd " + quarvel_test::shell_quoted(dir.path().string()) +
                                                  " && P=" + p + " && { " + r.line + "; } </dev/null 2>&1");
    // A pipeline reports the status of its last command, so the row with grep passes only if a
    // Duration line was printed.
    EXPECT_EQ(result.status, 0) << result.out;
    if (!r.made.empty()) {
      // Far more than a header alone, so the file must hold real audio.
      EXPECT_GT(std::filesystem::file_size(dir / r.made), 100000u);
    }
  }
}

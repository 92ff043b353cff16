// The player for collections: one subsong at a time, details as JSON Lines, folders in the
// playlist, several files rendered at once, and one file per channel.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/corpus_info.hpp"
#include "common/mod_writer.hpp"
#include "common/paths.hpp"
#include "player/folders.hpp"
#include "player_test_util.hpp"
#include "quarvel/module.hpp"

namespace fs = std::filesystem;
using player_test::read_file;
using player_test::run_player;
using player_test::run_result;
using player_test::scratch_dir;
using player_test::write_file;
using quarvel_test::ModSampleSpec;
using quarvel_test::ModWriter;

namespace {

// The iterator pair copies every byte, zeros included, so a module written through this string
// keeps its exact size.
std::string to_string(const std::vector<uint8_t> &bytes) { return {bytes.begin(), bytes.end()}; }

// Two subsongs at speed 6, tempo 125 (0.02 s a tick): order 0 loops on itself after 16 rows
// (1.92 s); order 1, never reached from order 0, loops on itself after 32 rows (3.84 s).
std::vector<uint8_t> TwoSubsongMod(const std::string &title = "two songs") {
  // Effect 0xB jumps to the order in its parameter. Row 15 of pattern 0 goes back to order 0,
  // giving 16 rows x 6 ticks x 0.02 s = 1.92 s. Row 31 of pattern 1 goes to order 1, giving 32 x 6
  // x 0.02 = 3.84 s. Both jumps sit in channel 1, beside the notes in channel 0.
  return ModWriter("M.K.")
      .title(title)
      .sample(1, ModSampleSpec::square(64).looped(0, 64))
      .orders({0, 1})
      .note(0, 0, 0, 49, 1)
      .effect(0, 15, 1, 0xB, 0)
      .note(1, 0, 0, 61, 1)
      .effect(1, 31, 1, 0xB, 1)
      .build();
}

// Each line must be a complete JSON document: parse throws on a blank or broken line, which fails
// the calling test. A newline at the very end adds no extra entry.
std::vector<nlohmann::json> JsonLines(const std::string &text) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

// Frames of a raw 16-bit stereo render.
size_t RawFrames(const std::string &bytes) { return bytes.size() / 4; }

}  // namespace

// The module holds subsongs 0 and 1, and -1 plays both in a row: 1.92 + 3.84 = 5.76 s.
TEST(Subsong, EachSubsongPlaysAloneAndMinusOnePlaysAll) {
  scratch_dir dir;
  write_file(dir / "two.mod", to_string(TwoSubsongMod()));
  struct Case {
    std::string subsong;
    double seconds;
  };
  for (const Case &c : std::vector<Case>{{"0", 1.92}, {"1", 3.84}, {"-1", 5.76}}) {
    SCOPED_TRACE("--subsong " + c.subsong);
    // The information block lists both subsongs with their own lengths whichever one is selected,
    // so the same three lines are expected in each round.
    const run_result info = run_player({"--info", "--subsong", c.subsong, "two.mod"}, dir.path());
    EXPECT_NE(info.out.find("Subsongs...: 2\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Subsong 0..: 00:01.920\n"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Subsong 1..: 00:03.840\n"), std::string::npos) << info.out;
    // RawFrames counts four bytes a frame, so the render has to be 16-bit stereo, hence
    // --no-float. For subsong 0 the expected 2.02 s at 48000 Hz is 96960 frames, or 387840 bytes;
    // the tolerance of 0.001 s is 48 frames.
    const run_result played = run_player(
        {"--quiet", "--batch", "--stdout", "--no-float", "--subsong", c.subsong, "two.mod"}, dir.path());
    EXPECT_EQ(played.status, 0);
    // The render also holds the 0.1 s fade-out after the last row.
    EXPECT_NEAR(double(RawFrames(played.out)) / 48000.0, c.seconds + 0.1, 0.001);
  }
  // Index 2 is the first one past the end, and -2 lies just below the special value -1.
  const run_result bad = run_player({"--info", "--subsong", "2", "two.mod"}, dir.path());
  EXPECT_NE(bad.out.find("invalid subsong"), std::string::npos) << bad.out;
  EXPECT_NE(run_player({"--info", "--subsong", "-2", "two.mod"}, dir.path()).status, 0);
}

TEST(JsonDetails, TextFieldsArriveAsTheLibraryDecodesThem) {
  // Quotes, a backslash, a byte above ASCII and control bytes in the title.
  const std::string title = std::string("a\"b\\c") + "\xE9" + "\x1b[2J\x07" + "\t";
  const std::vector<uint8_t> bytes = TwoSubsongMod(title);
  scratch_dir dir;
  write_file(dir / "odd.mod", to_string(bytes));
  // Two different failures sit beside the good file: junk.mod exists but holds no module, and
  // missing.mod is never written.
  write_file(dir / "junk.mod", std::string(3000, 'x'));

  const run_result r = run_player({"--info", "--json", "odd.mod", "junk.mod", "missing.mod"}, dir.path());
  // Files that fail to load do not change the exit status; they are reported in their own JSON
  // lines.
  EXPECT_EQ(r.status, 0);
  const std::vector<nlohmann::json> lines = JsonLines(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;

  // The library loads the same bytes and serves as the reference. Subsong -1 is chosen so that its
  // duration covers both songs, like the total in the JSON.
  quarvel::module mod(bytes.data(), bytes.size());
  mod.choose_subsong(-1);
  const nlohmann::json &odd = lines[0];
  EXPECT_EQ(odd["filename"], "odd.mod");
  EXPECT_EQ(odd["size"], bytes.size());
  EXPECT_EQ(odd["title"], mod.metadata_value("title"));
  // Comparing with the library only shows that both agree. This check shows that the quote and the
  // backslash themselves survive the trip through JSON.
  EXPECT_NE(odd["title"].get<std::string>().find("a\"b\\c"), std::string::npos);
  EXPECT_EQ(odd["type"], "mod");
  EXPECT_EQ(odd["channels"], 4);
  EXPECT_EQ(odd["orders"], 2);
  // The comparison allows only a few units in the last place, so the JSON number has to be written
  // with full double precision.
  EXPECT_DOUBLE_EQ(odd["duration"].get<double>(), mod.duration_seconds());
  ASSERT_EQ(odd["subsongs"].size(), 2u);
  EXPECT_NEAR(odd["subsongs"][1]["duration"].get<double>(), 3.84, 1e-9);
  for (const char *key : {"tracker", "artist", "date", "message", "warnings", "patterns", "instruments", "samples"})
    EXPECT_TRUE(odd.contains(key)) << key;
  // No raw control byte on the line: JSON escapes them.
  for (char c : r.out.substr(0, r.out.find('\n'))) EXPECT_GE(static_cast<unsigned char>(c), 0x20u);

  for (size_t i : {1u, 2u}) {
    EXPECT_TRUE(lines[i].contains("error")) << lines[i].dump();
    EXPECT_FALSE(lines[i]["error"].get<std::string>().empty());
  }
  EXPECT_EQ(lines[2]["filename"], "missing.mod");
}

TEST(JsonDetails, CorpusDurationsMatchTheDetailsBlock) {
  QUARVEL_REQUIRE_CORPUS();
  const fs::path corpus = quarvel_test::corpus_dir();
  const run_result r = run_player({"--info", "--json", (corpus / "pachi").string(), (corpus / "tecnoballz").string()});
  const std::vector<nlohmann::json> lines = JsonLines(r.out);
  // Without a minimum count, an empty output would pass because the loop below would have nothing
  // to check.
  ASSERT_GE(lines.size(), 10u);
  for (const nlohmann::json &j : lines) {
    SCOPED_TRACE(j["filename"].get<std::string>());
    ASSERT_FALSE(j.contains("error"));
    // The file name printed by the player is also the key for looking up the stored details, so it
    // has to come out as a path that lookup accepts.
    const auto fields = quarvel_test::info_fields(j["filename"].get<std::string>());
    EXPECT_EQ(fields.at("Title"), j["title"].get<std::string>());
    EXPECT_EQ(std::to_string(j["subsongs"].size()), fields.at("Subsongs"));
    // The details block shows milliseconds.
    const std::string d = fields.at("Duration");
    // The text has two digits of minutes, a separator, then seconds: "03:25.480" gives 3 x 60 +
    // 25.48 = 205.48. A longer minutes field would break these fixed positions.
    const double shown = std::stod(d.substr(0, 2)) * 60 + std::stod(d.substr(3));
    // Rounding to a millisecond moves a value by at most 0.0005 s; the rest of the tolerance is
    // for floating-point error.
    EXPECT_NEAR(j["duration"].get<double>(), shown, 0.0006);
    double sum = 0;
    for (const auto &s : j["subsongs"]) sum += s["duration"].get<double>();
    EXPECT_NEAR(sum, j["duration"].get<double>(), 1e-6);
  }
}

TEST(JsonDetails, OnlyWithInfo) {
  EXPECT_EQ(run_player({"--batch", "--json", "a.mod"}).status, 1);
  // The Jobs test accepts --jobs with --render, so --json is the option under test here.
  EXPECT_EQ(run_player({"--render", "--jobs", "2", "--json", "a.mod"}).status, 1);
}

TEST(Folders, StandForTheModulesBelowThem) {
  scratch_dir dir;
  // Every file gets the same valid module, so the choice can rest only on the extension: one.xm is
  // listed although it holds MOD data, and noext is left out although it would play.
  const std::string mod = to_string(TwoSubsongMod());
  fs::create_directories(dir / "b/deeper");
  fs::create_directories(dir / "a");
  for (const char *name : {"b/deeper/z.mod", "b/Upper.MOD", "a/one.xm", "b/notes.txt", "b/noext", "top.S3M"})
    write_file(dir / name, mod);
  // Only the folder is expanded, at its own place in the list. The plain name, which does not
  // exist on disk, and the dash pass through unchanged.
  const std::vector<std::string> names = {"first.it", (dir.path()).string(), "-"};
  const std::vector<std::string> got = quarvel123::expand_folders(names, quarvel::supported_extensions());
  const std::string root = dir.path().string();
  // Paths are ordered by character code, so "Upper.MOD" comes before "deeper" because capitals
  // sort before small letters. Extensions match in either case.
  const std::vector<std::string> want = {"first.it", root + "/a/one.xm", root + "/b/Upper.MOD",
                                         root + "/b/deeper/z.mod", root + "/top.S3M", "-"};
  EXPECT_EQ(got, want);

  // Every mode takes them; here information mode names each file found.
  const run_result r = run_player({"--info", "--json", "b"}, dir.path());
  const std::vector<nlohmann::json> lines = JsonLines(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  EXPECT_EQ(lines[0]["filename"], "b/Upper.MOD");
  EXPECT_EQ(lines[1]["filename"], "b/deeper/z.mod");
}

namespace {

// A few rows of a four-channel song whose channels each play their own note.
std::vector<uint8_t> FourVoiceMod(int variant) {
  ModWriter w("M.K.");
  w.sample(1, ModSampleSpec::square(64).looped(0, 64)).sample(2, ModSampleSpec::ramp(128).looped(0, 128));
  // Variant 0 gives notes 49, 52, 55 and 58 with samples 1, 2, 1, 2, so no two channels sound
  // alike.
  for (int c = 0; c < 4; c++) w.note(0, 0, c, 49 + 3 * c + variant, uint8_t(1 + c % 2));
  // Effect 0xC with parameter 0 sets the volume to zero, which silences channel 2 from row 8 on.
  w.note(0, 8, 2, 0, 0, 0xC, 0);
  // The row of the jump moves with the variant, so the modules differ in length as well as in
  // pitch.
  w.effect(0, 15 + variant, 0, 0xB, 1);
  return w.orders({0}).build();
}

// The bytes are read in the byte order of the host. An odd last byte is dropped: 5 bytes give 2
// samples.
std::vector<int16_t> Samples(const std::string &raw) {
  std::vector<int16_t> v(raw.size() / 2);
  std::memcpy(v.data(), raw.data(), v.size() * 2);
  return v;
}

}  // namespace

TEST(Jobs, ParallelRendersGiveTheFilesOfASerialRun) {
  // Both folders get the same tree and each run starts in its own, so the relative names, and with
  // them the messages and output names, are the same.
  scratch_dir serial, parallel;
  for (const scratch_dir *d : {&serial, &parallel}) {
    fs::create_directories(d->path() / "songs/more");
    for (int i = 0; i < 6; i++)
      write_file(d->path() / (i < 3 ? "songs" : "songs/more") / ("s" + std::to_string(i) + ".mod"),
                 to_string(FourVoiceMod(i)));
    write_file(d->path() / "songs/broken.mod", "not a module");
  }
  const run_result one = run_player({"--render", "--jobs", "1", "songs"}, serial.path());
  const run_result four = run_player({"--render", "--jobs", "4", "songs"}, parallel.path());
  EXPECT_EQ(one.status, 0);
  EXPECT_EQ(four.status, 0);
  // The broken file is reported in both runs, and leaves no output.
  EXPECT_NE(four.out.find("error playing 'songs/broken.mod'"), std::string::npos) << four.out;
  EXPECT_FALSE(fs::exists(parallel / "songs/broken.mod.wav"));
  for (int i = 0; i < 6; i++) {
    // The output lies beside its source and keeps the full old name: songs/s0.mod becomes
    // songs/s0.mod.wav.
    const std::string name = std::string(i < 3 ? "songs/" : "songs/more/") + "s" + std::to_string(i) + ".mod.wav";
    const std::string a = read_file(serial / name), b = read_file(parallel / name);
    // Two files that are both empty or hold only a header would also be equal, so a minimum size
    // is checked first.
    EXPECT_GT(a.size(), 1000u) << name;
    EXPECT_TRUE(a == b) << name;
  }
  // A negative job count is a usage error, and so is --jobs outside render mode.
  EXPECT_EQ(run_player({"--render", "--jobs", "-1", "songs"}, serial.path()).status, 1);
  EXPECT_EQ(run_player({"--batch", "--jobs", "2", "songs"}, serial.path()).status, 1);
}

TEST(Stems, OneFilePerChannelSummingToTheWholeSong) {
  scratch_dir dir;
  write_file(dir / "four.mod", to_string(FourVoiceMod(0)));
  // Dither has to be off: noise added separately to each stem would not cancel, and the stems
  // would no longer add up to the whole song.
  const std::vector<std::string> common = {"--render", "--no-float", "--dither", "0", "--output-type", "raw"};
  std::vector<std::string> full_args = common, stem_args = common;
  full_args.push_back("four.mod");
  stem_args.insert(stem_args.end(), {"--stems", "four.mod"});
  ASSERT_EQ(run_player(full_args, dir.path()).status, 0);
  ASSERT_EQ(run_player(stem_args, dir.path()).status, 0);
  const std::vector<int16_t> full = Samples(read_file(dir / "four.mod.raw"));
  ASSERT_FALSE(full.empty());
  // The sums are kept in int because four 16-bit samples can reach 4 x 32767 = 131068.
  std::vector<int> sum(full.size(), 0);
  for (int c = 1; c <= 4; c++) {
    // Channel numbers in file names start at 1 and have two digits, as in four.mod.ch01.raw.
    const std::vector<int16_t> stem = Samples(read_file(dir / ("four.mod.ch0" + std::to_string(c) + ".raw")));
    // Each stem must last as long as the whole song, even if its channel is silent for part of it;
    // the loop below indexes both with the same i.
    ASSERT_EQ(stem.size(), full.size()) << c;
    EXPECT_NE(stem, full) << "channel " << c << " alone differs from the whole";
    for (size_t i = 0; i < stem.size(); i++) sum[i] += stem[i];
  }
  int worst = 0;
  // With rounding alone the difference stays within 4 x 0.5 + 0.5 = 2.5 steps, so a limit of 3
  // leaves a little room.
  for (size_t i = 0; i < full.size(); i++) worst = std::max(worst, std::abs(sum[i] - full[i]));
  // Each stem rounds on its own: at most half a step each, and the whole once more.
  EXPECT_LE(worst, 3);

  // Beside -o, the channel number goes before the extension.
  ASSERT_EQ(run_player({"--render", "--stems", "-o", "out/x.flac", "four.mod"}, dir.path()).status, 1)
      << "no such folder";
  // The same command fails before this line and succeeds after it: the player does not create the
  // output folder itself.
  fs::create_directories(dir / "out");
  ASSERT_EQ(run_player({"--render", "--stems", "-o", "out/x.flac", "four.mod"}, dir.path()).status, 0);
  for (int c = 1; c <= 4; c++) EXPECT_TRUE(fs::exists(dir / ("out/x.ch0" + std::to_string(c) + ".flac"))) << c;
  // One -o name cannot serve two inputs, and --stems needs render mode.
  EXPECT_EQ(run_player({"--render", "--stems", "-o", "x.wav", "four.mod", "four.mod"}, dir.path()).status, 1);
  EXPECT_EQ(run_player({"--batch", "--stems", "four.mod"}, dir.path()).status, 1);
}

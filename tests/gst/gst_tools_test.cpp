// The GStreamer plugin seen from outside, through GStreamer's own command-line tools: decoding
// matches the player's renders, the discoverer sees duration and title, subsongs, errors, an
// installed copy is found through GST_PLUGIN_PATH, and gst-play-1.0 plays to an ALSA file device.
// Skipped when the plugin was not built (no GStreamer development packages) or the tools are
// missing.
#include <gtest/gtest.h>

#include <quarvel/quarvel.hpp>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/corpus_info.hpp"
#include "common/paths.hpp"
#include "common/shell.hpp"
#include "common/xm_writer.hpp"

namespace fs = std::filesystem;
using quarvel_test::run_command;
using quarvel_test::shell_quoted;

namespace {

fs::path plugin_file() { return quarvel_test::player_binary().parent_path() / "gst" / "libgstquarvel.so"; }

bool have_tool(const std::string &name) {
  return run_command("command -v " + name + " >/dev/null 2>&1 && echo yes").out == "yes\n";
}

#define REQUIRE_GSTREAMER(...)                                                                          \
  do {                                                                                                  \
    if (!fs::exists(plugin_file()))                                                                     \
      GTEST_SKIP() << "GStreamer plugin not built (no GStreamer development packages, or a sanitized build)";           \
    for (const char *tool : {__VA_ARGS__})                                                              \
      if (!have_tool(tool))                                                                             \
        GTEST_SKIP() << tool << " not installed";                                                       \
  } while (0)

// A scratch folder for one test, removed afterwards.
struct scratch_dir {
  fs::path path;
  scratch_dir() {
    std::string templ = (fs::temp_directory_path() / "quarvel-gst-XXXXXX").string();
    path = ::mkdtemp(templ.data());
  }
  ~scratch_dir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path operator/(const std::string &name) const { return path / name; }
};

// Environment for the GStreamer tools: this build's plugin, and a registry of the test's own so
// that parallel tests and the user's cache do not meet.
std::string gst_env(const scratch_dir &dir, const fs::path &plugins = plugin_file().parent_path()) {
  return "GST_PLUGIN_PATH=" + shell_quoted(plugins.string()) +
         " GST_REGISTRY=" + shell_quoted((dir / "registry.bin").string()) + " ";
}

// Every GStreamer run is bounded, so a hang fails the test instead of stopping the suite.
quarvel_test::shell_result gst(const scratch_dir &dir, const std::string &command) {
  return run_command(gst_env(dir) + "timeout 90 " + command + " 2>&1");
}

void write_file(const fs::path &file, const std::vector<std::uint8_t> &bytes) {
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

struct wav_data {
  std::uint16_t format = 0, channels = 0, bits = 0;
  std::uint32_t rate = 0;
  std::vector<std::uint8_t> samples;
};

// The format and the data chunk of a WAV file (plain or extensible header).
wav_data read_wav(const fs::path &file) {
  const std::vector<std::uint8_t> b = quarvel_test::read_bytes(file);
  wav_data w;
  auto u16 = [&](std::size_t at) { return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8); };
  auto u32 = [&](std::size_t at) { return static_cast<std::uint32_t>(u16(at) | std::uint32_t(u16(at + 2)) << 16); };
  std::size_t at = 12;
  while (at + 8 <= b.size()) {
    const std::string id(b.begin() + at, b.begin() + at + 4);
    const std::size_t size = u32(at + 4);
    if (id == "fmt " && at + 24 <= b.size()) {
      w.format = u16(at + 8);
      w.channels = u16(at + 10);
      w.rate = u32(at + 12);
      w.bits = u16(at + 22);
      if (w.format == 0xFFFE && at + 34 <= b.size())
        w.format = u16(at + 32);  // the sub-format's first two bytes name the encoding
    } else if (id == "data") {
      const std::size_t end = std::min(b.size(), at + 8 + size);
      w.samples.assign(b.begin() + at + 8, b.begin() + end);
      break;
    }
    at += 8 + size + (size & 1);
  }
  return w;
}

// Where two sample streams first differ (in frames), or -1 when they are the same.
long long first_difference(const wav_data &a, const wav_data &b) {
  const std::size_t frame = std::max<std::size_t>(1, a.channels * a.bits / 8);
  const std::size_t n = std::min(a.samples.size(), b.samples.size());
  for (std::size_t i = 0; i < n; ++i)
    if (a.samples[i] != b.samples[i])
      return static_cast<long long>(i / frame);
  return a.samples.size() == b.samples.size() ? -1 : static_cast<long long>(n / frame);
}

struct render_case {
  const char *file;         // under the corpus
  const char *player_args;  // settings for quarvel123 --render
  const char *decoder;      // decodebin, or the element with the same settings as properties
  const char *caps;         // output caps asked for downstream
};

}  // namespace

// decodebin picks the element by the type GStreamer's type finder reports; its output, written by
// wavenc, is the player's render sample for sample. Float output is bit-identical; so is 16-bit
// output, whose dither follows the same sequence in both. (decodebin settles its output before
// it is linked, so other rates and channel counts are asked of the element directly.)
TEST(GstPlugin, DecodingMatchesThePlayersRender) {
  QUARVEL_REQUIRE_CORPUS();
  REQUIRE_GSTREAMER("gst-launch-1.0");
  const render_case cases[] = {
      {"tecnoballz/area1-game.mod", "", "decodebin", "audio/x-raw,format=F32LE"},
      {"ironseed/GAME.MOD", "", "decodebin", "audio/x-raw,format=F32LE"},
      {"pachi/menu.s3m", "", "decodebin", "audio/x-raw,format=F32LE"},
      {"heroes/menu.xm", "", "decodebin", "audio/x-raw,format=F32LE"},
      {"pingus/sorcerer.it", "", "decodebin", "audio/x-raw,format=F32LE"},
      {"pachi/stage2.stm", "", "decodebin", "audio/x-raw,format=F32LE"},
      {"pekka-kana-2/song01.xm", "--gain -4.5 --stereo 40 --filter 2",
       "quarveldec gain=-4.5 stereo-separation=40 interpolation=2", "audio/x-raw,format=F32LE"},
      {"pingus/sorcerer.it", "--filter 1 --samplerate 44100 --channels 1", "quarveldec interpolation=1",
       "audio/x-raw,format=F32LE,rate=44100,channels=1"},
      {"tecnoballz/area2-game.mod", "--no-float --samplerate 22050", "quarveldec",
       "audio/x-raw,format=S16LE,rate=22050"},
      {"pachi/stage1.s3m", "--no-float --channels 1 --filter 4", "quarveldec interpolation=4",
       "audio/x-raw,format=S16LE,channels=1"},
      {"heroes/heroes03.xm", "--repeat 1 --stereo 0", "quarveldec repeat=1 stereo-separation=0",
       "audio/x-raw,format=F32LE"},
  };
  for (const render_case &c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.player_args);
    scratch_dir dir;
    const fs::path song = dir / fs::path(c.file).filename().string();
    fs::copy_file(quarvel_test::corpus_dir() / c.file, song);
    const auto rendered = run_command(shell_quoted(quarvel_test::player_binary().string()) + " -q --render " +
                                      c.player_args + " " + shell_quoted(song.string()) + " 2>&1");
    ASSERT_EQ(rendered.status, 0) << rendered.out;
    const auto decoded = gst(dir, "gst-launch-1.0 -q filesrc location=" + shell_quoted(song.string()) + " ! " +
                                      c.decoder + " ! audioconvert ! " + c.caps + " ! wavenc ! filesink location=" +
                                      shell_quoted((dir / "gst.wav").string()));
    ASSERT_EQ(decoded.status, 0) << decoded.out;
    const wav_data want = read_wav(song.string() + ".wav");
    const wav_data got = read_wav(dir / "gst.wav");
    EXPECT_EQ(got.channels, want.channels);
    EXPECT_EQ(got.rate, want.rate);
    EXPECT_EQ(got.bits, want.bits);
    EXPECT_EQ(got.format, want.format);
    EXPECT_GT(want.samples.size(), 100000u);
    EXPECT_EQ(got.samples.size(), want.samples.size());
    EXPECT_EQ(first_difference(got, want), -1);
  }
}

// Files GStreamer's own type finder does not call modules (or takes for something else) are
// recognised by the plugin's type finder, which asks the library, and play as the player plays them.
TEST(GstPlugin, FormatsOnlyTheLibraryKnowsPlayThroughDecodebin) {
  REQUIRE_GSTREAMER("gst-launch-1.0");
  for (const char *seed : {"seed-qvlm.qvlm", "seed-plm.plm", "seed-dsmi.amf", "seed-j2b.j2b", "seed-xpk-sqsh.xpk",
                           "seed-pp20.ppm", "seed-mmd2.med"}) {
    SCOPED_TRACE(seed);
    scratch_dir dir;
    const fs::path song = dir / seed;
    fs::copy_file(quarvel_test::source_dir() / "tests" / "fuzz" / "seeds" / seed, song);
    const auto rendered = run_command(shell_quoted(quarvel_test::player_binary().string()) + " -q --render " +
                                      shell_quoted(song.string()) + " 2>&1");
    ASSERT_EQ(rendered.status, 0) << rendered.out;
    const auto decoded = gst(dir, "gst-launch-1.0 -q filesrc location=" + shell_quoted(song.string()) +
                                      " ! decodebin ! audioconvert ! audio/x-raw,format=F32LE ! wavenc ! filesink "
                                      "location=" + shell_quoted((dir / "gst.wav").string()));
    ASSERT_EQ(decoded.status, 0) << decoded.out;
    const wav_data want = read_wav(song.string() + ".wav");
    const wav_data got = read_wav(dir / "gst.wav");
    EXPECT_GT(want.samples.size(), 0u);
    EXPECT_EQ(got.samples.size(), want.samples.size());
    EXPECT_EQ(first_difference(got, want), -1);
  }
}

namespace {

// "0:01:09.120000000" (the discoverer) or "01:09.120" (the details block) in seconds.
double clock_seconds(const std::string &text) {
  double total = 0.0;
  std::istringstream in(text);
  std::string part;
  while (std::getline(in, part, ':'))
    total = total * 60.0 + std::stod(part);
  return total;
}

std::string line_value(const std::string &out, const std::string &key) {
  const std::size_t at = out.find(key);
  if (at == std::string::npos)
    return {};
  const std::size_t from = at + key.size();
  return out.substr(from, out.find('\n', from) - from);
}

}  // namespace

TEST(GstPlugin, DiscovererReportsDurationAndTitle) {
  QUARVEL_REQUIRE_CORPUS();
  REQUIRE_GSTREAMER("gst-discoverer-1.0");
  for (const char *file : {"pingus/sorcerer.it", "heroes/menu.xm", "tecnoballz/area1-game.mod", "pachi/menu.s3m",
                           "pekka-kana-2/song05.xm"}) {
    SCOPED_TRACE(file);
    scratch_dir dir;
    const fs::path song = quarvel_test::corpus_dir() / file;
    const auto details = quarvel_test::info_fields(song);
    const auto found = gst(dir, "gst-discoverer-1.0 -v " + shell_quoted(song.string()));
    ASSERT_EQ(found.status, 0) << found.out;
    const std::string duration = line_value(found.out, "Duration: ");
    ASSERT_FALSE(duration.empty()) << found.out;
    // Within one buffer (1024 frames at 48 kHz) and the millisecond the details block rounds to.
    EXPECT_NEAR(clock_seconds(duration), clock_seconds(details.at("Duration")), 1024.0 / 48000.0 + 0.001);
    const std::string title = details.at("Title");
    if (title.empty())
      EXPECT_EQ(found.out.find("title: "), std::string::npos) << found.out;
    else
      EXPECT_EQ(line_value(found.out, "title: "), title) << found.out;
    EXPECT_NE(found.out.find("container format: " + details.at("Type").substr(details.at("Type").find('(') + 1,
                                                                            details.at("Type").size() -
                                                                                details.at("Type").find('(') - 2)),
              std::string::npos)
        << found.out;
    EXPECT_NE(found.out.find("Seekable: yes"), std::string::npos) << found.out;
  }
}

namespace {

// Two subsongs: order 0 plays pattern 0, which jumps back to its own start (the end of the first
// subsong); order 1 is never reached from there and makes the second, higher-pitched one.
std::vector<std::uint8_t> two_subsong_xm() {
  quarvel_test::XmInstrumentSpec tone;
  quarvel_test::XmSampleSpec wave;
  for (int i = 0; i < 64; ++i)
    wave.values.push_back(static_cast<std::int16_t>(i < 32 ? 100 : -100));
  wave.loopStart = 0;
  wave.loopLength = 64;
  wave.type = 1;
  tone.samples.push_back(wave);
  tone.sampleMap.assign(96, 0);
  return quarvel_test::XmWriter()
      .title("two subsongs")
      .channels(2)
      .orders({0, 1})
      .instrument(1, tone)
      .pattern(0, 16)
      .pattern(1, 32)
      .cell(0, 0, 0, {.note = 49, .instr = 1, .volume = 0x50})
      .cell(0, 15, 1, {.effect = 0x0B, .param = 0})
      .cell(1, 0, 0, {.note = 61, .instr = 1, .volume = 0x50})
      .build();
}

// The library's own float stereo render at 48 kHz of one subsong (-1: all).
std::vector<float> library_render(const std::vector<std::uint8_t> &bytes, int subsong) {
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  quarvel::module mod(in);
  mod.choose_subsong(subsong);
  mod.set_render_parameter(quarvel::module::filter_length, 8);
  std::vector<float> out, l(1024), r(1024);
  while (std::size_t n = mod.render(48000, 1024, l.data(), r.data()))
    for (std::size_t i = 0; i < n; ++i) {
      out.push_back(l[i]);
      out.push_back(r[i]);
    }
  return out;
}

std::vector<float> as_floats(const wav_data &w) {
  std::vector<float> out(w.samples.size() / 4);
  std::memcpy(out.data(), w.samples.data(), out.size() * 4);
  return out;
}

}  // namespace

TEST(GstPlugin, SubsongPropertyChoosesOneSubsong) {
  REQUIRE_GSTREAMER("gst-launch-1.0");
  scratch_dir dir;
  const std::vector<std::uint8_t> bytes = two_subsong_xm();
  write_file(dir / "two.xm", bytes);
  const std::vector<float> all = library_render(bytes, -1), first = library_render(bytes, 0),
                           second = library_render(bytes, 1);
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  ASSERT_NE(first.size(), second.size());
  ASSERT_GT(all.size(), first.size());
  for (const auto &[subsong, want] : {std::pair{-1, all}, std::pair{0, first}, std::pair{1, second}}) {
    SCOPED_TRACE(subsong);
    const auto run = gst(dir, "gst-launch-1.0 -q filesrc location=" + shell_quoted((dir / "two.xm").string()) +
                                  " ! quarveldec subsong=" + std::to_string(subsong) +
                                  " ! audio/x-raw,format=F32LE,rate=48000,channels=2 ! wavenc ! filesink location=" +
                                  shell_quoted((dir / "out.wav").string()));
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(as_floats(read_wav(dir / "out.wav")) == want);
  }
  const auto invalid = gst(dir, "gst-launch-1.0 filesrc location=" + shell_quoted((dir / "two.xm").string()) +
                                    " ! quarveldec subsong=2 ! fakesink");
  EXPECT_NE(invalid.status, 0);
  EXPECT_NE(invalid.out.find("invalid subsong"), std::string::npos) << invalid.out;
}

// Files the library does not take end with an error, not with silence or a hang. The discoverer
// (decodebin inside) reports the library's message when GStreamer's type finder called the file a
// module; the element's own error paths are checked in the element checks.
TEST(GstPlugin, RejectedFilesGiveAnError) {
  REQUIRE_GSTREAMER("gst-discoverer-1.0");
  scratch_dir dir;
  std::vector<std::uint8_t> text;
  for (const char c : std::string("These are not the droids you are looking for.\n"))
    text.push_back(static_cast<std::uint8_t>(c));
  std::vector<std::uint8_t> noise(5000);
  for (std::size_t i = 0; i < noise.size(); ++i)
    noise[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
  // A module cut inside its header: GStreamer's type finder still sees the XM signature.
  std::vector<std::uint8_t> cut = two_subsong_xm();
  cut.resize(60);
  write_file(dir / "text.mod", text);
  write_file(dir / "noise.it", noise);
  write_file(dir / "cut.xm", cut);
  const struct {
    const char *file, *message;
  } cases[] = {
      {"text.mod", "Could not determine type of stream"},
      {"noise.it", "Could not determine type of stream"},
      {"cut.xm", "error loading file"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    const auto found = gst(dir, "gst-discoverer-1.0 " + shell_quoted((dir / c.file).string()));
    EXPECT_NE(found.status, 124) << "timed out";
    EXPECT_NE(found.out.find("An error was encountered while discovering the file"), std::string::npos) << found.out;
    EXPECT_NE(found.out.find(c.message), std::string::npos) << found.out;
  }
}

// `cmake --install` into a prefix GStreamer does not search: with GST_PLUGIN_PATH the installed
// plugin is listed and plays, and needs nothing from the build folder.
TEST(GstPlugin, InstalledPluginIsFoundThroughGstPluginPath) {
  REQUIRE_GSTREAMER("gst-inspect-1.0", "gst-launch-1.0", "cmake");
  scratch_dir dir;
  const fs::path build = quarvel_test::player_binary().parent_path();
  const auto installed = run_command("cmake --install " + shell_quoted(build.string()) + " --prefix " +
                                     shell_quoted((dir / "prefix").string()) + " 2>&1");
  ASSERT_EQ(installed.status, 0) << installed.out;
  fs::path plugins;
  for (const auto &e : fs::recursive_directory_iterator(dir / "prefix"))
    if (e.path().filename() == "libgstquarvel.so")
      plugins = e.path().parent_path();
  ASSERT_FALSE(plugins.empty());
  EXPECT_EQ(plugins.filename(), "gstreamer-1.0");
  const std::string env = gst_env(dir, plugins);
  const auto inspected = run_command(env + "timeout 60 gst-inspect-1.0 quarvel 2>&1");
  ASSERT_EQ(inspected.status, 0) << inspected.out;
  EXPECT_NE(inspected.out.find(plugins.string()), std::string::npos) << inspected.out;
  EXPECT_NE(inspected.out.find("quarveldec"), std::string::npos) << inspected.out;
  const auto played = run_command(env + "timeout 60 gst-launch-1.0 -q filesrc location=" +
                                  shell_quoted((quarvel_test::source_dir() / "examples" / "quarvel-demo.mod").string()) +
                                  " ! decodebin ! fakesink 2>&1");
  EXPECT_EQ(played.status, 0) << played.out;
}

// gst-play-1.0 picks its own sink; ALSA's default device is a file here, so what it played can be
// read back.
TEST(GstPlugin, GstPlayPlaysToTheEnd) {
  REQUIRE_GSTREAMER("gst-play-1.0");
  if (!fs::exists("/usr/share/alsa/alsa.conf"))
    GTEST_SKIP() << "ALSA configuration not installed";
  scratch_dir dir;
  // A short song: twelve rows at speed 6, tempo 125 (1.44 s), a tone that rises halfway.
  quarvel_test::XmInstrumentSpec tone;
  quarvel_test::XmSampleSpec wave;
  for (int i = 0; i < 64; ++i)
    wave.values.push_back(static_cast<std::int16_t>(i < 32 ? 90 : -90));
  wave.loopLength = 64;
  wave.type = 1;
  tone.samples.push_back(wave);
  tone.sampleMap.assign(96, 0);
  const std::vector<std::uint8_t> bytes = quarvel_test::XmWriter()
                                              .channels(2)
                                              .orders({0})
                                              .instrument(1, tone)
                                              .pattern(0, 12)
                                              .cell(0, 0, 0, {.note = 49, .instr = 1, .volume = 0x50})
                                              .cell(0, 6, 0, {.note = 61, .instr = 1, .volume = 0x50})
                                              .build();
  write_file(dir / "song.xm", bytes);
  const fs::path raw = dir / "played.raw";
  {
    std::ofstream conf(dir / "asound.conf");
    conf << "</usr/share/alsa/alsa.conf>\n"
         << "pcm.!default { type plug; slave { pcm \"tofile\"; format S16_LE; rate 48000; channels 2 } }\n"
         << "pcm.tofile { type file; slave.pcm \"null\"; file \"" << raw.string() << "\"; format \"raw\" }\n";
  }
  // No sound server here, so the automatic sink falls through to ALSA.
  const auto played = run_command(gst_env(dir) + "ALSA_CONFIG_PATH=" + shell_quoted((dir / "asound.conf").string()) +
                                  " PULSE_SERVER=unix:/nonexistent timeout 60 gst-play-1.0 --no-interactive " +
                                  shell_quoted((dir / "song.xm").string()) + " 2>&1");
  ASSERT_EQ(played.status, 0) << played.out;
  EXPECT_NE(played.out.find("Reached end of play list"), std::string::npos) << played.out;

  // The sound of the song, as 16-bit stereo frames that are not silent.
  auto sounding = [](const std::int16_t *frames, std::size_t count) {
    std::vector<std::pair<std::int16_t, std::int16_t>> out;
    for (std::size_t i = 0; i < count; ++i)
      if (std::abs(frames[2 * i]) > 64 || std::abs(frames[2 * i + 1]) > 64)
        out.emplace_back(frames[2 * i], frames[2 * i + 1]);
    return out;
  };
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  quarvel::module mod(in);
  mod.set_render_parameter(quarvel::module::filter_length, 8);
  std::vector<std::int16_t> l(1024), r(1024), want_pcm;
  while (std::size_t n = mod.render(48000, 1024, l.data(), r.data()))
    for (std::size_t i = 0; i < n; ++i) {
      want_pcm.push_back(l[i]);
      want_pcm.push_back(r[i]);
    }
  const std::vector<std::uint8_t> pcm = quarvel_test::read_bytes(raw);
  std::vector<std::int16_t> got_pcm(pcm.size() / 2);
  std::memcpy(got_pcm.data(), pcm.data(), got_pcm.size() * 2);
  const auto want = sounding(want_pcm.data(), want_pcm.size() / 2);
  const auto got = sounding(got_pcm.data(), got_pcm.size() / 2);
  ASSERT_GT(want.size(), 48000u);
  // A device that takes data at any speed leaves the sink's clock to run ahead of the song, so
  // under load the sink drops late stretches (and fills gaps with silence): how much of the sound
  // arrives varies, whether it is the song's sound does not. Its loudest frame is the song's,
  // give or take the sink's own conversion to 16 bits.
  EXPECT_GT(got.size(), want.size() / 10) << played.out;
  auto peak = [](const std::vector<std::pair<std::int16_t, std::int16_t>> &frames) {
    int p = 0;
    for (const auto &[l, r] : frames)
      p = std::max({p, std::abs(int(l)), std::abs(int(r))});
    return p;
  };
  EXPECT_NEAR(peak(got), peak(want), 8);
  EXPECT_LE(got.size(), want.size() + want.size() / 100);
}

// Text from a file never reaches an output raw: songs whose every text field (and whose file
// name) carries terminal escape sequences and other control characters are shown with those
// characters replaced.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/it_writer.hpp"
#include "common/rare_writers.hpp"
#include "common/xm_writer.hpp"
#include "player/textout.hpp"
#include "player_test_util.hpp"

using quarvel123::printable_text;
using player_test::run_player;
using player_test::run_result;
using player_test::scratch_dir;

namespace {

const std::string fffd = "\xEF\xBF\xBD";

// Red text, clear screen, bell, a set-title sequence, DEL, an 8-bit CSI (as a raw byte and as
// UTF-8) and a tab: what a hostile file would carry.
const std::string hostile = "A\x1b[31mB\x1b[2J\x07" "C\x1b]0;pwned\x07\x7f\x9b" "1m\xC2\x9b" "2J\tD";

// The bytes an output may hold: no control characters besides our own line breaks and carriage
// returns (and tabs,
// which the player itself never writes from a file), no DEL, no C1 control, neither as a code
// point nor as a stray byte.
std::string first_control(const std::string &out) {
  for (std::size_t i = 0; i < out.size();) {
    const unsigned char b = static_cast<unsigned char>(out[i]);
    std::size_t n = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
    std::uint32_t cp = n == 1 ? b : n == 2 ? (b & 0x1Fu) : n == 3 ? (b & 0x0Fu) : (b & 0x07u);
    for (std::size_t k = 1; k < n; ++k) {
      const unsigned char c = i + k < out.size() ? static_cast<unsigned char>(out[i + k]) : 0;
      if ((c & 0xC0) != 0x80) {
        n = 0;
        break;
      }
      cp = cp << 6 | (c & 0x3Fu);
    }
    const bool bad = n == 0 ? (b >= 0x80 && b < 0xA0) : (cp < 0x20 && cp != '\n' && cp != '\r' && cp != '\t') || (cp >= 0x7F && cp < 0xA0);
    if (bad)
      return "byte " + std::to_string(b) + " at " + std::to_string(i) + " in: " + out.substr(i > 40 ? i - 40 : 0, 80);
    i += n == 0 ? 1 : n;
  }
  return "";
}

void write_bytes(const std::filesystem::path &p, const std::vector<std::uint8_t> &bytes) {
  player_test::write_file(p, std::string(bytes.begin(), bytes.end()));
}

}  // namespace

TEST(HostileText, ControlCharactersAreReplaced) {
  struct row {
    std::string in;
    bool lines;
    std::string out;
  };
  const std::vector<row> rows = {
      {"plain text, äöü ✓ 🎵", false, "plain text, äöü ✓ 🎵"},
      {"\x1b[31mred", false, fffd + "[31mred"},
      {"bell\x07", false, "bell" + fffd},
      {"del\x7f", false, "del" + fffd},
      {"tab\there", false, "tab here"},
      {"a\nb\r\nc\rd", false, "a" + fffd + "b" + fffd + fffd + "c" + fffd + "d"},
      {"a\nb\r\nc\rd", true, "a\nb\nc\nd"},
      {"c1 \xC2\x9b and \xC2\x80, not \xC2\xA0", false, "c1 " + fffd + " and " + fffd + ", not \xC2\xA0"},
      {"raw \x9b byte", false, "raw " + fffd + " byte"},
      {"broken \xE2\x9C", false, "broken " + fffd + fffd},
      {"overlong \xC0\xAF, surrogate \xED\xA0\x80", false,
       "overlong " + fffd + fffd + ", surrogate " + fffd + fffd + fffd},
      {std::string("nul\0end", 7), false, "nul" + fffd + "end"},
      {"", false, ""},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.in);
    EXPECT_EQ(printable_text(r.in, r.lines), r.out);
    EXPECT_EQ(first_control(printable_text(r.in, r.lines)), "");
  }
}

TEST(HostileText, NoFieldReachesTheOutputRaw) {
  scratch_dir dir;
  // Every text field of three formats: title, artist, message, tracker, instrument and sample
  // names (which also stand in for a missing message).
  quarvel_test::GdmWriter gdm;
  gdm.title = hostile;
  gdm.artist = hostile;
  gdm.message = hostile + "\r\nsecond line " + hostile;
  gdm.samples = {quarvel_test::GdmSample{.name = hostile, .fileName = hostile, .data = quarvel_test::Bytes(64, 0x90)}};
  const std::string gdm_name = "\x1b[2Jsong.gdm";
  write_bytes(dir / gdm_name, gdm.build());

  quarvel_test::XmInstrumentSpec instrument;
  instrument.name = hostile;
  quarvel_test::XmSampleSpec sample = quarvel_test::XmSampleSpec::ramp8(64);
  sample.name = hostile;
  instrument.samples.push_back(sample);
  const auto xm = quarvel_test::XmWriter().title(hostile.substr(0, 20)).tracker(hostile.substr(0, 20))
                      .instrument(1, instrument).cell(0, 0, 0, {.note = 49, .instr = 1}).build();
  write_bytes(dir / ("\x9b" "2Jsong.xm"), xm);

  quarvel_test::ItSampleSpec it_sample = quarvel_test::ItSampleSpec::pcm8({0, 64, 127, 64});
  it_sample.name = hostile;
  const auto it = quarvel_test::ItWriter().title(hostile).message(hostile + "\r" + hostile).orders({0})
                      .sample(1, it_sample).cell(0, 0, 0, {.note = 60, .instr = 1, .vol = 32}).build();
  write_bytes(dir / "song\x07.it", it);

  const std::vector<std::string> files = {gdm_name, "\x9b" "2Jsong.xm", "song\x07.it", "missing\x1b[2J.mod"};
  std::vector<std::vector<std::string>> runs = {
      {"--info", "-v", "--message"},
      {"--render", "-v", "--message", "--end-time", "1"},
  };
  for (auto &args : runs) {
    SCOPED_TRACE(args[0]);
    args.push_back("--");
    args.insert(args.end(), files.begin(), files.end());
    const run_result r = run_player(args, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(first_control(r.out), "");
    EXPECT_EQ(first_control(r.err), "");
    // The texts are there, only their control characters are not.
    EXPECT_NE(r.out.find("Title......: A" + fffd + "[31mB" + fffd + "[2J" + fffd + "C"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Artist.....: A" + fffd), std::string::npos);
    EXPECT_NE(r.out.find("\n           : second line A" + fffd), std::string::npos) << "message lines stay lines";
    EXPECT_NE(r.out.find("Filename...: " + fffd + "[2Jsong.gdm"), std::string::npos);
    EXPECT_NE(r.out.find("errors loading 'missing" + fffd + "[2J.mod'"), std::string::npos);
  }
  // The renders are named as asked, whatever their names look like on a terminal.
  EXPECT_TRUE(std::filesystem::exists(dir / (gdm_name + ".wav")));
}

// Whole runs of the player over real songs: the details block, what each mode writes, end time,
// seeking, repeats, render-mode file naming and the stop at an existing output.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <FLAC/metadata.h>
#include <FLAC/stream_decoder.h>

#include "common/paths.hpp"
#include "player_test_util.hpp"

using player_test::read_file;
using player_test::run_player;
using player_test::run_result;
using player_test::running_player;
using player_test::scratch_dir;

namespace {

// Runs the built player on copies of the demo song in a scratch folder and checks the exit status,
// the printed text and the audio written. The Playback fixture first runs --info on the song and
// parses its duration, which later bounds the lengths of rendered files; when the library cannot
// load the song, the test is skipped before its body runs. WAV lengths are derived from the file
// size after the header's data size has been compared with it, while FLAC files are judged by
// libFLAC or the flac command line tools.
std::filesystem::path demo_module() { return quarvel_test::source_dir() / "examples" / "quarvel-demo.mod"; }

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The value of a details line ("Label......: value").
std::string field(const std::string &out, const std::string &label) {
  // Labels are filled with dots to 11 characters, so "Size" is searched for as "Size.......: ".
  // The newline in front ties the match to the start of a line, which also means that a label on
  // the very first line of the output is not found. A missing label gives an empty string.
  std::string padded = label;
  padded.resize(11, '.');
  padded += ": ";
  const std::size_t at = out.find("\n" + padded);
  if (at == std::string::npos)
    return std::string();
  // The match begins at the newline, hence the extra 1. If the value ends the text without a
  // newline, find returns npos and substr takes the rest.
  const std::size_t start = at + 1 + padded.size();
  return out.substr(start, out.find('\n', start) - start);
}

double parse_duration(const std::string &text) {
  int h = 0, m = 0;
  double s = 0;
  // The three-part form has to be tried first, because "1:02:03" would also satisfy the shorter
  // pattern as 1 minute 2 seconds. For "00:34.56" this call stops at the dot with two values read,
  // and the next one overwrites m and s to give 34.56.
  if (std::sscanf(text.c_str(), "%d:%d:%lf", &h, &m, &s) == 3)
    return h * 3600.0 + m * 60.0 + s;
  if (std::sscanf(text.c_str(), "%d:%lf", &m, &s) == 2)
    return m * 60.0 + s;
  // Negative, so that the minimum length check in SetUp rejects text that is not a duration.
  return -1.0;
}

std::uint32_t le32(const std::string &b, std::size_t at) {
  // Going through unsigned char keeps bytes from 0x80 up from being sign-extended over the higher
  // ones. The bytes 2C 01 00 00 give 300. The caller must make sure that four bytes exist at this
  // offset.
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

// Decodes a whole FLAC file: the samples per channel it holds, or -1 when it does not decode to
// its end without errors.
std::int64_t decoded_flac_samples(const std::filesystem::path &path) {
  struct state {
    std::int64_t samples = 0;
    bool failed = false;
  } st;
  FLAC__StreamDecoder *decoder = FLAC__stream_decoder_new();
  if (decoder == nullptr)
    return -1;
  // The callbacks capture nothing, so they convert to the C function pointers libFLAC takes; the
  // state travels through the client data pointer instead. The block size counts samples per
  // channel, so the sum does not depend on the number of channels.
  auto write = [](const FLAC__StreamDecoder *, const FLAC__Frame *frame, const FLAC__int32 *const[],
                  void *data) -> FLAC__StreamDecoderWriteStatus {
    static_cast<state *>(data)->samples += frame->header.blocksize;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  };
  // Lost sync and checksum mismatches arrive here while decoding may still go on to the end, so
  // they need a flag of their own beside the return values.
  auto error = [](const FLAC__StreamDecoder *, FLAC__StreamDecoderErrorStatus, void *data) {
    static_cast<state *>(data)->failed = true;
  };
  bool ok = FLAC__stream_decoder_init_file(decoder, path.c_str(), write, nullptr, error, &st) ==
            FLAC__STREAM_DECODER_INIT_STATUS_OK;
  ok = ok && FLAC__stream_decoder_process_until_end_of_stream(decoder) &&
       FLAC__stream_decoder_get_state(decoder) == FLAC__STREAM_DECODER_END_OF_STREAM;
  FLAC__stream_decoder_finish(decoder);
  FLAC__stream_decoder_delete(decoder);
  return ok && !st.failed ? st.samples : -1;
}

// A scratch folder holding a copy of the demo song; the tests need the library to play MOD files.
class Playback : public ::testing::Test {
protected:
  void SetUp() override {
    std::filesystem::copy_file(demo_module(), dir / "demo.mod");
    const run_result info = run_player({"--info", "demo.mod"}, dir.path());
    info_out = info.out;
    // A song that does not load still leaves the status of --info at 0, so the text has to tell.
    // Checking it before the assertions turns a library without MOD support into a skip instead of
    // a failure.
    if (contains(info.out, "error playing 'demo.mod': error loading file"))
      GTEST_SKIP() << "the library does not load MOD files in this build yet";
    ASSERT_EQ(info.status, 0);
    duration = parse_duration(field(info.out, "Duration"));
    ASSERT_GT(duration, 20.0) << info.out;
  }
  // Counts the frames behind a 46-byte header. block_align is channels times bytes per sample: 4
  // for 16-bit stereo, 8 for float stereo. A 16-bit stereo file of 446 bytes must state 400 data
  // bytes and holds 100 frames.
  std::size_t frames_in_wav(const std::string &name, std::size_t block_align) {
    const std::string b = read_file(dir / name);
    EXPECT_GE(b.size(), 46u);
    // EXPECT_GE records a failure but goes on, so this return is what keeps le32 from reading past
    // the end.
    if (b.size() < 46)
      return 0;
    EXPECT_EQ(le32(b, 42), b.size() - 46);
    return (b.size() - 46) / block_align;
  }
  scratch_dir dir;
  std::string info_out;
  double duration = 0;
  static constexpr double fade = 0.1;
};

}  // namespace

TEST_F(Playback, InfoShowsTheDetailsBlock) {
  EXPECT_EQ(field(info_out, "Filename"), "demo.mod");
  EXPECT_EQ(field(info_out, "Size"), "12KiB");
  EXPECT_EQ(field(info_out, "Title"), "quarvel demo");
  // With position 0 rfind can match at the start alone, so this is a prefix test that leaves the
  // text in the brackets open.
  EXPECT_EQ(field(info_out, "Type").rfind("mod (", 0), 0u) << info_out;
  EXPECT_EQ(field(info_out, "Channels"), "4");
  EXPECT_EQ(field(info_out, "Orders"), "5");
  EXPECT_EQ(field(info_out, "Patterns"), "5");
  EXPECT_FALSE(contains(info_out, "Playlist...: "));
  EXPECT_NEAR(duration, 34.56, 0.05);
}

TEST_F(Playback, PlaylistLinesWithSeveralFiles) {
  std::filesystem::copy_file(dir / "demo.mod", dir / "again.mod");
  const run_result r = run_player({"--info", "--no-details", "--message", "demo.mod", "again.mod"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(contains(r.out, "Playlist...: 1/2\nPrev/Next..: '' / ['demo.mod'] / 'again.mod'\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "Playlist...: 2/2\nPrev/Next..: 'demo.mod' / ['again.mod'] / ''\n")) << r.out;
  EXPECT_FALSE(contains(r.out, "Filename...: "));
  EXPECT_TRUE(contains(r.out, "Title......: quarvel demo\nDuration...: "));
  // The demo song has no message, so its sample names stand in for it.
  EXPECT_TRUE(contains(r.out, "Message....: ")) << r.out;
}

TEST_F(Playback, RenderWritesTheWholeSong) {
  const run_result r = run_player({"--render", "--no-float", "demo.mod"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::size_t frames = frames_in_wav("demo.mod.wav", 4);
  // The song end fades out over 100 ms after the last row.
  EXPECT_GE(frames / 48000.0, duration - 0.01);
  EXPECT_LE(frames / 48000.0, duration + fade + 0.01);
  const std::string b = read_file(dir / "demo.mod.wav");
  // Not silence.
  std::size_t loud = 0;
  // Starts behind the header and joins two bytes into a little-endian 16-bit sample. Samples of
  // both channels are counted, so the threshold of frames / 10 asks for more than one sample in
  // twenty to be louder than 1000.
  for (std::size_t i = 46; i + 1 < b.size(); i += 2)
    if (std::abs(static_cast<std::int16_t>(static_cast<unsigned char>(b[i]) | static_cast<unsigned char>(b[i + 1]) << 8)) > 1000)
      ++loud;
  EXPECT_GT(loud, frames / 10);
}

TEST_F(Playback, EndTimeSeekAndRepeat) {
  struct row {
    std::vector<std::string> options;
    double min_seconds, max_seconds;
  };
  // With a duration of 34.56 s the seek to 30.05 leaves 4.51 s, so that row accepts about 4.50 to
  // 4.74 s: 0.12 s for landing on the row start, 0.1 s of fade and a small margin. The end-time
  // rows allow 0.1 s past the stop.
  const std::vector<row> rows = {
      {{"--end-time", "5"}, 5.0, 5.1},
      // A seek lands on the start of the row holding the target (rows last 0.12 s here).
      {{"--seek", "30.05"}, duration - 30.05 - 0.01, duration - 30.05 + 0.12 + fade + 0.01},
      // Nothing is left to play there, not even the song-end fade.
      {{"--seek", "1000"}, 0.0, 0.0},
      {{"--repeat", "1"}, 2 * duration - 0.01, 2 * duration + fade + 0.01},
      {{"--repeat", "-1", "--end-time", "40"}, 40.0, 40.1},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.options[0] + " " + r.options[1]);
    // --force is needed because the rows write to the same demo.mod.wav. Without --no-float the
    // samples are 4-byte floats, hence the 8-byte stereo frames below.
    std::vector<std::string> args = {"--render", "--force", "--samplerate", "44100"};
    args.insert(args.end(), r.options.begin(), r.options.end());
    args.push_back("demo.mod");
    const run_result res = run_player(args, dir.path());
    ASSERT_EQ(res.status, 0) << res.err;
    const double seconds = frames_in_wav("demo.mod.wav", 8) / 44100.0;
    EXPECT_GE(seconds, r.min_seconds);
    EXPECT_LE(seconds, r.max_seconds);
  }
}

TEST_F(Playback, RenderNamesOutputsAfterInputsAndStopsAtAnExistingOne) {
  std::filesystem::copy_file(dir / "demo.mod", dir / "b.mod");
  std::filesystem::copy_file(dir / "demo.mod", dir / "c.mod");
  player_test::write_file(dir / "b.mod.raw", "taken");
  const run_result r =
      run_player({"--render", "--output-type", "raw", "--end-time", "1", "demo.mod", "b.mod", "c.mod"}, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: file already exists\n");
  // One second of float stereo at 48000 Hz takes 384000 bytes, so the first song was rendered up
  // to its end time before the run stopped at the second.
  EXPECT_GT(std::filesystem::file_size(dir / "demo.mod.raw"), 48000u * 8);
  EXPECT_EQ(read_file(dir / "b.mod.raw"), "taken");
  EXPECT_FALSE(std::filesystem::exists(dir / "c.mod.raw"));
}

TEST_F(Playback, StdoutMatchesTheRawFile) {
  const std::vector<std::string> common = {"--no-float", "--dither", "0", "--end-time", "3", "demo.mod"};
  std::vector<std::string> to_stdout = {"--batch", "--stdout"};
  to_stdout.insert(to_stdout.end(), common.begin(), common.end());
  const run_result s = run_player(to_stdout, dir.path());
  ASSERT_EQ(s.status, 0) << s.err;
  EXPECT_TRUE(contains(s.err, "Title......: quarvel demo\n")) << "the log goes to standard error";
  std::vector<std::string> to_file = {"--batch", "-o", "out.raw"};
  to_file.insert(to_file.end(), common.begin(), common.end());
  const run_result f = run_player(to_file, dir.path());
  ASSERT_EQ(f.status, 0) << f.err;
  const std::string file = read_file(dir / "out.raw");
  // Both read in display-interval steps, so they stop at the same frame.
  EXPECT_EQ(s.out.size(), file.size());
  // A plain bool check, because EXPECT_EQ would print both PCM buffers on a mismatch.
  EXPECT_TRUE(s.out == file);
  EXPECT_GE(file.size(), 3u * 48000 * 4);
}

TEST_F(Playback, QuadFloatRaw) {
  const run_result r =
      run_player({"--render", "--channels", "4", "--output-type", "raw", "--end-time", "2", "demo.mod"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const auto size = std::filesystem::file_size(dir / "demo.mod.raw");
  // Four float channels make a frame of 16 bytes; a remainder would mean a partly written frame.
  EXPECT_EQ(size % 16, 0u);
  EXPECT_GE(size / 16, 2u * 48000);
}

TEST_F(Playback, FlacTagsOnlyForASingleSong) {
  if (player_test::run_shell("metaflac --version").status != 0)
    GTEST_SKIP() << "metaflac not installed";
  std::filesystem::copy_file(dir / "demo.mod", dir / "b.mod");
  ASSERT_EQ(run_player({"--render", "--output-type", "flac", "--end-time", "1", "demo.mod"}, dir.path()).status, 0);
  const auto single = player_test::run_shell("metaflac --export-tags-to=- '" + (dir / "demo.mod.flac").string() + "'");
  EXPECT_TRUE(contains(single.out, "TITLE=quarvel demo\n")) << single.out;
  EXPECT_TRUE(contains(single.out, "SOURCEMEDIA='mod' tracked music file, ")) << single.out;
  EXPECT_EQ(player_test::run_shell("flac -s -t '" + (dir / "demo.mod.flac").string() + "'").status, 0);

  ASSERT_EQ(run_player({"--batch", "-o", "both.flac", "--end-time", "1", "demo.mod", "b.mod"}, dir.path()).status, 0);
  const auto both = player_test::run_shell("metaflac --export-tags-to=- '" + (dir / "both.flac").string() + "'");
  EXPECT_EQ(both.out, "");
  EXPECT_EQ(player_test::run_shell("flac -s -t '" + (dir / "both.flac").string() + "'").status, 0);
}

TEST_F(Playback, StandardInputPlaysInBatchMode) {
  // "--" ends the options, so "-" is taken as a file name that stands for standard input, which is
  // fed from the copy of the song.
  const run_result r = run_player({"--batch", "-o", "in.wav", "--end-time", "1", "--", "-"}, dir.path(), dir / "demo.mod");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(field(r.out, "Size"), "0B");
  EXPECT_EQ(field(r.out, "Title"), "quarvel demo");
  EXPECT_GE(std::filesystem::file_size(dir / "in.wav"), 46u + 48000u * 8);
}

TEST_F(Playback, AnInterruptedFileOutputIsCompletedAndTheSignalReported) {
  struct row {
    const char *name;
    int signal_number;
    std::vector<std::string> output;  // options choosing the output
    std::string file;
  };
  const std::vector<row> rows = {
      {"SIGINT, render to WAV", SIGINT, {"--render", "--output-type", "wav"}, "demo.mod.wav"},
      {"SIGTERM, render to WAV", SIGTERM, {"--render", "--output-type", "wav"}, "demo.mod.wav"},
      {"SIGINT, render to FLAC", SIGINT, {"--render", "--output-type", "flac"}, "demo.mod.flac"},
      {"SIGTERM, batch play into a file", SIGTERM, {"--batch", "-o", "out.wav"}, "out.wav"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    // Two rows share demo.mod.wav. A finished file from the earlier row would satisfy the size
    // check below at once, and the signal would go out before this row had rendered enough.
    std::filesystem::remove(dir / r.file);
    // An hour of a song that never ends by itself: far more than is rendered before the signal.
    std::vector<std::string> args = r.output;
    for (const char *a : {"--repeat", "-1", "--end-time", "3600", "--no-float", "--channels", "1", "--samplerate",
                          "8000", "demo.mod"})
      args.push_back(a);
    running_player player(args, dir.path());
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The output grows under a temporary name beside the one asked for until it is complete.
    auto written = [&] {
      std::uintmax_t size = 0;
      for (const auto &entry : std::filesystem::directory_iterator(dir.path())) {
        // The file can be renamed between the listing and the size query. The error code turns
        // that into an ignored entry instead of an exception.
        std::error_code ec;
        const std::uintmax_t n = entry.file_size(ec);
        if (!ec && entry.path().filename().string().starts_with(r.file))
          size = std::max(size, n);
      }
      return size;
    };
    // 16-bit mono at 8000 Hz makes 16000 bytes per second of audio, so 256 KiB of WAV is about 16
    // s of song. If the deadline passes first, the signal is sent anyway and the size check below
    // fails the row.
    while (written() < 256 * 1024 && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    player.send(r.signal_number);
    const run_result res = player.wait(20.0);
    // 130 for SIGINT and 143 for SIGTERM, the way shells report a process ended by a signal.
    EXPECT_EQ(res.status, 128 + r.signal_number) << res.out << res.err;
    EXPECT_EQ(res.err, "");

    const std::string b = read_file(dir / r.file);
    ASSERT_GT(b.size(), 256u * 1024u);
    ASSERT_LT(b.size(), 3600u * 8000u * 2u) << "the render was not interrupted";
    if (r.file.ends_with(".wav")) {
      // The sizes in the header must match what was really written: the RIFF size leaves out the
      // first 8 bytes, the data size the whole 46-byte header.
      EXPECT_EQ(le32(b, 4), b.size() - 8);
      EXPECT_EQ(le32(b, 42), b.size() - 46);
    } else {
      FLAC__StreamMetadata info;
      ASSERT_TRUE(FLAC__metadata_get_streaminfo((dir / r.file).c_str(), &info));
      // A total of 0 means an unknown length in FLAC, which is what a header not completed at the
      // end could still say.
      EXPECT_GT(info.data.stream_info.total_samples, 0u);
      EXPECT_EQ(decoded_flac_samples(dir / r.file), static_cast<std::int64_t>(info.data.stream_info.total_samples));
    }
  }
}

// Outputs that fail: a full disk, a reader that goes away, formats whose size fields run out, and
// names that are not songs. Each ends the run with one error line and status 1 and leaves no file
// under the name the user asked for.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/paths.hpp"
#include "common/shell.hpp"
#include "player/exceptions.hpp"
#include "player/file_writers.hpp"
#include "player_test_util.hpp"

using namespace quarvel123;
using player_test::read_file;
using player_test::recording_textout;
using player_test::run_player;
using player_test::run_result;
using player_test::run_shell;
using player_test::scratch_dir;

namespace {

// A 64 KiB file system, so that "disk full" arrives after a fraction of a second of audio.
class small_disk {
public:
  small_disk() : mounted(::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=64k") == 0) {}
  ~small_disk() {
    if (mounted)
      ::umount(dir.path().c_str());
  }
  small_disk(const small_disk &) = delete;
  small_disk &operator=(const small_disk &) = delete;
  bool ok() const { return mounted; }
  std::filesystem::path operator/(const std::string &name) const { return dir / name; }
  const std::filesystem::path &path() const { return dir.path(); }
  // Everything in it, names only.
  std::vector<std::string> names() const {
    std::vector<std::string> result;
    for (const auto &e : std::filesystem::directory_iterator(dir.path()))
      result.push_back(e.path().filename().string());
    return result;
  }

private:
  scratch_dir dir;
  bool mounted;
};

player_settings settings_for(const std::string &type, std::int32_t channels = 2, bool use_float = false) {
  player_settings s;
  s.output_type = type;
  s.channels = channels;
  s.use_float = use_float;
  s.samplerate = 44100;
  return s;
}

// `frames` frames of noise-like int16 samples (so that FLAC cannot squeeze them away) per channel.
struct noise_frames {
  std::vector<std::vector<std::int16_t>> data;
  std::vector<const std::int16_t *> list;
  noise_frames(std::size_t channels, std::size_t frames) : data(channels) {
    std::uint32_t x = 1;
    for (auto &channel : data) {
      for (std::size_t i = 0; i < frames; ++i) {
        x = x * 1103515245u + 12345u;
        channel.push_back(static_cast<std::int16_t>(x >> 16));
      }
      list.push_back(channel.data());
    }
  }
};

std::filesystem::path demo_module() { return quarvel_test::source_dir() / "examples" / "quarvel-demo.mod"; }

std::string player_path() { return std::filesystem::absolute(quarvel_test::player_binary()).string(); }

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST(OutputFailures, WritersOnAFullDiskThrowAndLeaveNothing) {
  small_disk disk;
  if (!disk.ok())
    GTEST_SKIP() << "cannot mount a small tmpfs here";
  recording_textout log;
  const noise_frames chunk(2, 4096);
  for (const char *type : {"wav", "flac", "raw"}) {
    SCOPED_TRACE(type);
    const std::string name = (disk / (std::string("out.") + type)).string();
    bool threw = false;
    try {
      file_audio_stream_raii w(settings_for(type), name, log);
      // 64 KiB hold well under a second; 10 seconds cannot fit.
      for (int i = 0; i < 110; ++i)
        w.write_frames(chunk.list, 4096);
      w.finish();
    } catch (const output_error &) {
      threw = true;
    }
    EXPECT_TRUE(threw);
    EXPECT_EQ(disk.names(), std::vector<std::string>{}) << "neither the file nor a temporary one is left";
  }
}

TEST(OutputFailures, TheNameAppearsOnlyWhenTheFileIsComplete) {
  scratch_dir dir;
  recording_textout log;
  const noise_frames chunk(2, 100);
  for (const char *type : {"wav", "flac", "raw"}) {
    SCOPED_TRACE(type);
    const auto name = dir / (std::string("song.") + type);
    file_audio_stream_raii w(settings_for(type), name.string(), log);
    w.write_frames(chunk.list, 100);
    EXPECT_FALSE(std::filesystem::exists(name));
    w.finish();
    EXPECT_TRUE(std::filesystem::exists(name));
  }
  // Only the three finished files: no temporary ones.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 3);
  // A new file gets the usual permissions, not those of a private temporary file.
  const auto perms = std::filesystem::status(dir / "song.wav").permissions();
  EXPECT_NE(perms & std::filesystem::perms::others_read, std::filesystem::perms::none);
}

TEST(OutputFailures, WaveFilesStopWhereTheRiffSizesEnd) {
  // The largest data chunk whose RIFF size (data + 38) still fits 32 bits, in whole frames.
  for (std::uint32_t align : {2u, 4u, 8u, 16u}) {
    SCOPED_TRACE(align);
    const std::uint64_t limit = mmio_stream_raii::data_limit(align);
    EXPECT_EQ(limit % align, 0u);
    EXPECT_LE(limit + 38, 0xFFFFFFFFu);
    EXPECT_GT(limit + align + 38, 0xFFFFFFFFu);
  }
  // The limit stops a writer with an error instead of letting the sizes wrap.
  scratch_dir dir;
  recording_textout log;
  const auto name = dir / "long.wav";
  const noise_frames chunk(2, 10);
  mmio_stream_raii w(name.string(), settings_for("wav"), log);
  w.set_data_limit(25 * 4);
  w.write_frames(chunk.list, 10);
  w.write_frames(chunk.list, 10);
  EXPECT_THROW(w.write_frames(chunk.list, 10), output_error);
  EXPECT_NO_THROW(w.finish());  // nothing more happens after the failure
  EXPECT_FALSE(std::filesystem::exists(name));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(OutputFailures, FlacFilesStopWhereTheirFrameCountEnds) {
  EXPECT_EQ(flac_stream_raii::frame_limit, 68719476735u);
  scratch_dir dir;
  recording_textout log;
  const auto name = dir / "long.flac";
  const noise_frames chunk(2, 1000);
  flac_stream_raii w(name.string(), settings_for("flac"), log);
  w.set_frame_limit(2500);
  w.write_frames(chunk.list, 1000);
  w.write_frames(chunk.list, 1000);
  EXPECT_THROW(w.write_frames(chunk.list, 1000), output_error);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(OutputFailures, StandardOutputSink) {
  const noise_frames chunk(2, 4096);
  // A full disk.
  const int full = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  {
    stdout_stream_raii sink(full);
    EXPECT_THROW(sink.write_frames(chunk.list, 4096), output_error);
  }
  ::close(full);
  // A reader that went away, with SIGPIPE ignored: a quiet end of its own kind.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  struct sigaction ignore {}, before {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, &before);
  {
    stdout_stream_raii sink(fds[1]);
    EXPECT_THROW(sink.write_frames(chunk.list, 4096), output_closed);
  }
  ::sigaction(SIGPIPE, &before, nullptr);
  ::close(fds[1]);
}

TEST(OutputFailures, ThePlayerOnAFullDisk) {
  small_disk disk;
  if (!disk.ok())
    GTEST_SKIP() << "cannot mount a small tmpfs here";
  std::filesystem::copy_file(demo_module(), disk / "song.mod");  // 12 KiB of the 64
  struct row {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<row> rows = {
      {{"--render", "--output-type", "wav", "song.mod"}, "error: error writing wave file\n"},
      {{"--render", "--output-type", "flac", "song.mod"}, "error: error writing flac file\n"},
      {{"--render", "--output-type", "raw", "song.mod"}, "error: error writing raw file\n"},
      {{"--batch", "-o", "out.flac", "song.mod"}, "error: error writing flac file\n"},
  };
  for (const row &r : rows) {
    for (const bool quiet : {false, true}) {
      SCOPED_TRACE(r.err + (quiet ? " quiet" : ""));
      std::vector<std::string> args = r.args;
      if (quiet)
        args.insert(args.begin(), "-q");
      const run_result res = run_player(args, disk.path());
      EXPECT_EQ(res.status, 1);
      EXPECT_EQ(res.err, r.err);
      EXPECT_EQ(disk.names(), std::vector<std::string>{"song.mod"});
    }
  }
  // Standard output into a file on the full disk (the messages go elsewhere: there is no room).
  scratch_dir elsewhere;
  const std::string err = quarvel_test::shell_quoted((elsewhere / "err").string());
  const run_result out = run_shell("cd " + quarvel_test::shell_quoted(disk.path().string()) + " && " +
                                   quarvel_test::shell_quoted(player_path()) +
                                   " -q --batch --stdout song.mod </dev/null >pcm 2>" + err + "; echo \"status $?\"; cat " +
                                   err);
  EXPECT_EQ(out.out, "status 1\nerror: error writing to standard output\n");
}

TEST(OutputFailures, ThePlayerWithStandardOutputGone) {
  const std::string player = quarvel_test::shell_quoted(player_path());
  const std::string song = quarvel_test::shell_quoted(demo_module().string());
  // A full device.
  const run_result full =
      run_shell(player + " --batch --stdout " + song + " </dev/null >/dev/full 2>/dev/null; echo \"status $?\"");
  EXPECT_EQ(full.out, "status 1\n");
  // A reader that stops reading at once, with SIGPIPE ignored (as some shells and services start
  // their children): the run ends quietly, with the status a filter killed by SIGPIPE would have.
  scratch_dir dir;
  const std::string status_file = quarvel_test::shell_quoted((dir / "status").string());
  const std::string err_file = quarvel_test::shell_quoted((dir / "err").string());
  const run_result gone = run_shell("trap '' PIPE; { " + player + " -q --batch --stdout " + song + " </dev/null 2>" +
                                    err_file + "; echo $? >" + status_file + "; } | true");
  EXPECT_EQ(gone.status, 0) << gone.out;
  EXPECT_EQ(read_file(dir / "status"), "141\n");
  EXPECT_EQ(read_file(dir / "err"), "");
}

TEST(OutputFailures, RenderCreatesOutputsOnlyForSongsThatLoad) {
  scratch_dir dir;
  std::filesystem::copy_file(demo_module(), dir / "song.mod");
  player_test::write_file(dir / "notes.txt", "not a song");
  const run_result r = run_player({"--render", "--end-time", "1", "notes.txt", "missing.mod", "song.mod"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "error playing 'missing.mod': file open error")) << r.out;
  EXPECT_FALSE(std::filesystem::exists(dir / "notes.txt.wav"));
  EXPECT_FALSE(std::filesystem::exists(dir / "missing.mod.wav"));
  EXPECT_EQ(read_file(dir / "song.mod.wav").substr(0, 4), "RIFF");
  // So the same command works again once the outputs of the songs are out of the way.
  std::filesystem::remove(dir / "song.mod.wav");
  EXPECT_EQ(run_player({"--render", "--end-time", "1", "notes.txt", "missing.mod", "song.mod"}, dir.path()).status, 0);
  // One output for the whole playlist likewise waits for the first song that loads.
  const run_result one = run_player({"--batch", "-o", "all.wav", "missing.mod"}, dir.path());
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "all.wav"));
}

// The playlist walk and the render loop with a scripted stand-in for the display and keyboard,
// and a sink that records what reaches it.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/paths.hpp"
#include "player/driver.hpp"
#include "player/exceptions.hpp"
#include "player_test_util.hpp"
#include "quarvel/module.hpp"

using namespace quarvel123;
using player_test::recording_textout;

namespace {

// Plays the scripted key of each file start: 'n'/'N' back 1/10, 'm'/'M' forward 1/10, 'q' quit,
// 'p' pause for three idle periods, '.' nothing (the file plays to its end time).
class scripted_ui final : public ui_hooks {
public:
  explicit scripted_ui(std::string script) : keys(script.begin(), script.end()) {}

  // Takes one key per started file and holds it until the next poll. Once the script runs out,
  // later files get '.', so a script may be shorter than the walk it drives.
  void begin_file(player_settings &s, quarvel::module &, textout &) override {
    visited.push_back(s.playlist_index);
    pending = keys.empty() ? '.' : keys.front();
    if (!keys.empty())
      keys.pop_front();
  }
  // Delivers the held key at most once per file. Navigation and quit leave by exception, so the
  // rest of the current file is abandoned from inside the render loop.
  void poll_keys(player_settings &s, quarvel::module &, write_buffers_interface &sink) override {
    ++polls;
    const char key = pending;
    // Cleared before the switch because most cases throw; otherwise the same key would fire again
    // on a later poll.
    pending = '.';
    switch (key) {
    case 'n': throw prev_file{1};
    case 'N': throw prev_file{10};
    case 'm': throw next_file{1};
    case 'M': throw next_file{10};
    case 'q': throw silent_exit_exception();
    // The paused flag takes the sink's answer, so a sink that declines to pause leaves playback
    // running.
    case 'p': s.paused = sink.pause_output(); paused_polls = 3; break;
    default:
      // The counter moves only while paused. It goes 3, 2, 1, 0 over the following polls, and the
      // third of these resumes output, before that pass renders.
      if (s.paused && --paused_polls <= 0) {
        s.paused = false;
        sink.resume_output();
      }
    }
  }
  void feed_meters(const player_settings &, std::size_t, const std::vector<const float *> &) override { ++feeds; }
  void draw(const player_settings &, quarvel::module &, const render_status &status, textout &) override {
    ++draws;
    last_duration = status.duration_seconds;
  }

  std::deque<char> keys;
  char pending = '.';
  int paused_polls = 0;
  // Playlist index at each file start, so a replayed file appears twice in a row.
  std::vector<std::int32_t> visited;
  int polls = 0, feeds = 0, draws = 0;
  double last_duration = 0;
};

class recording_sink final : public write_buffers_interface {
public:
  // The map is taken by value because operator[] may insert; a missing title is recorded as a bare
  // "set:".
  void set_metadata(std::map<std::string, std::string> m) override { metadata_calls.push_back("set:" + m["title"]); }
  void set_next_metadata(std::map<std::string, std::string> m) override {
    metadata_calls.push_back("next:" + m["title"]);
  }
  // The count is in frames per channel and the vector holds one pointer per channel. Both
  // overloads count alike, so the tests hold for integer and float output.
  void write_frames(const std::vector<const std::int16_t *> &b, std::size_t n) override {
    channels = b.size();
    frames += n;
    ++writes;
  }
  void write_frames(const std::vector<const float *> &b, std::size_t n) override {
    channels = b.size();
    frames += n;
    ++writes;
  }
  bool pause_output() override { return true; }
  bool resume_output() override { return true; }
  // Snapshots the frame total, which lets a test tell whether anything was rendered before or
  // between idle periods.
  bool idle_ms(std::int32_t ms) override {
    frames_at_last_idle = frames;
    ++idles;
    idle_arg = ms;
    return true;
  }
  std::vector<std::string> metadata_calls;
  // The last-idle snapshot starts at 1, so a test expecting 0 fails if no idle period ever
  // happened.
  std::size_t frames = 0, channels = 0, frames_at_last_idle = 1;
  int writes = 0, idles = 0, idle_arg = 0;
};

// Repeats one song, so only the playlist index tells entries apart. The 0.2 s end time keeps each
// entry short. Tests that need particular intervals overwrite them after this call, or the
// defaults filled in here would replace theirs.
player_settings playlist_settings(play_mode mode, std::size_t files) {
  player_settings s;
  s.mode = mode;
  s.show_details = false;
  s.show_progress = false;
  s.show_meters = false;
  s.end_time_seconds = 0.2;
  s.filenames.assign(files, (quarvel_test::source_dir() / "examples" / "quarvel-demo.mod").string());
  fill_interval_defaults(s);
  return s;
}

}  // namespace

TEST(PlaylistWalk, KeysMoveThroughThePlaylist) {
  struct row {
    const char *script;
    std::size_t files;
    std::vector<std::int32_t> visited;
  };
  // Each script character belongs to one file start. For "mmn..", file 0 jumps to 1, 1 to 2, 2
  // back to 1, then 1 and 2 play out and the walk ends. For "M" over 12 files, 0 jumps to 10, the
  // script is empty, and 10 and 11 play out.
  const std::vector<row> rows = {
      {"...", 3, {0, 1, 2}},
      {"n..", 3, {0, 0, 1, 2}},         // back on the first file replays it
      {"mmn..", 3, {0, 1, 2, 1, 2}},
      {"M", 12, {0, 10, 11}},
      {"MM", 12, {0, 10}},             // forward past the end ends the walk
      {".N.M", 5, {0, 1, 0, 1}},       // back 10 stops at the first file; forward 10 ends
      {"m", 1, {0}},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.script);
    player_settings s = playlist_settings(play_mode::ui, r.files);
    recording_textout log;
    recording_sink sink;
    scripted_ui ui(r.script);
    walk_playlist(s, log, sink, ui);
    EXPECT_EQ(ui.visited, r.visited);
    // Skipping must not be logged as a failure, although it travels as an exception.
    EXPECT_EQ(log.emitted.find("error"), std::string::npos) << log.emitted;
  }
}

TEST(PlaylistWalk, QuitLeavesTheWalk) {
  player_settings s = playlist_settings(play_mode::ui, 3);
  recording_textout log;
  recording_sink sink;
  scripted_ui ui(".q");
  // Unlike the navigation exceptions, which the walk turns into a new index, this one passes
  // through to the caller. File 0 plays out, file 1 quits and file 2 is never started.
  EXPECT_THROW(walk_playlist(s, log, sink, ui), silent_exit_exception);
  EXPECT_EQ(ui.visited, (std::vector<std::int32_t>{0, 1}));
}

TEST(PlaylistWalk, PauseIdlesWithoutRendering) {
  player_settings s = playlist_settings(play_mode::ui, 1);
  recording_textout log;
  recording_sink sink;
  scripted_ui ui("p");
  walk_playlist(s, log, sink, ui);
  // The polls that set the pause and leave the counter at 2 and 1 each lead to an idle period; the
  // poll that reaches 0 resumes, giving three.
  EXPECT_EQ(sink.idles, 3);
  EXPECT_EQ(sink.idle_arg, s.ui_redraw_interval_ms);
  EXPECT_FALSE(s.paused);
  EXPECT_EQ(sink.frames_at_last_idle, 0u) << "nothing is rendered while paused";
  // The pause uses up no song time: the full 0.2 s, 9600 frames at 48000 Hz, is still written
  // afterwards.
  EXPECT_GE(sink.frames, static_cast<std::size_t>(0.2 * 48000));
}

TEST(PlaylistWalk, KeysAreReadOnlyInUiMode) {
  player_settings s = playlist_settings(play_mode::batch, 2);
  s.show_meters = true;
  recording_textout log;
  recording_sink sink;
  // A single poll would throw on 'q' and end the test, so reaching the checks already shows that
  // batch mode does not poll.
  scripted_ui ui("qq");
  walk_playlist(s, log, sink, ui);
  EXPECT_EQ(ui.polls, 0);
  EXPECT_EQ(ui.visited, (std::vector<std::int32_t>{0, 1}));
  EXPECT_GT(ui.feeds, 0);
  EXPECT_GT(ui.draws, 0);
  // The status carries the length of the whole song, not the 0.2 s at which playback is cut.
  EXPECT_GT(ui.last_duration, 20.0);
}

TEST(PlaylistWalk, ReadSizeAndRedrawInterval) {
  struct row {
    play_mode mode;
    std::int32_t period, update;
    std::size_t frames_per_write;
  };
  // Outside render mode a read covers the shorter of the two intervals at 48 frames per
  // millisecond: 20 and 100 ms give 960 frames, 20 and 10 ms give 480. Render mode reads 1024
  // frames whatever the intervals.
  const std::vector<row> rows = {
      {play_mode::batch, 50, 50, 2400},
      {play_mode::batch, 20, 100, 960},
      {play_mode::ui, 20, 10, 480},
      {play_mode::ui, 40, 100, 1920},
      {play_mode::render, 5, 5, 1024},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.period);
    player_settings s = playlist_settings(r.mode, 1);
    s.period_ms = r.period;
    s.ui_redraw_interval_ms = r.update;
    s.end_time_seconds = 1.0;
    recording_textout log;
    recording_sink sink;
    scripted_ui ui("");
    walk_playlist(s, log, sink, ui);
    // Fatal, because the next check divides by the number of writes.
    ASSERT_GT(sink.writes, 0);
    EXPECT_EQ(sink.frames / static_cast<std::size_t>(sink.writes), r.frames_per_write);
    EXPECT_EQ(sink.channels, 2u);
    // The end time is checked at each redraw, so the file stops within one interval (or read).
    const double seconds = sink.frames / 48000.0;
    EXPECT_GE(seconds, 1.0);
    // The overshoot is bounded by the longer of redraw interval and read. For the 20/100 batch row
    // that allows 1.1 s; for render, a 1024-frame read (about 21 ms) outweighs the 5 ms interval.
    EXPECT_LE(seconds, 1.0 + std::max(r.update / 1000.0, r.frames_per_write / 48000.0) + 1e-9);
  }
}

// A zero period makes an empty read, which ends the file like a song end: one draw, no frames and
// no error logged.
TEST(PlaylistWalk, ZeroPeriodEndsTheFileAtOnce) {
  player_settings s = playlist_settings(play_mode::batch, 1);
  s.period_ms = 0;
  recording_textout log;
  recording_sink sink;
  scripted_ui ui("");
  walk_playlist(s, log, sink, ui);
  EXPECT_EQ(sink.frames, 0u);
  EXPECT_EQ(ui.draws, 1);
  EXPECT_EQ(log.emitted.find("error"), std::string::npos);
}

TEST(PlaylistWalk, MetadataGoesToTheSinkByPlaylistSize) {
  struct row {
    play_mode mode;
    std::size_t files;
    std::vector<std::string> calls;
  };
  // A lone file, or each file in render mode, sets the metadata outright. Several files in batch
  // or information mode announce it as the next song's instead.
  const std::vector<row> rows = {
      {play_mode::batch, 1, {"set:quarvel demo"}},
      {play_mode::batch, 2, {"next:quarvel demo", "next:quarvel demo"}},
      {play_mode::info, 2, {"next:quarvel demo", "next:quarvel demo"}},
      {play_mode::render, 2, {"set:quarvel demo", "set:quarvel demo"}},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(mode_to_string(r.mode));
    player_settings s = playlist_settings(r.mode, r.files);
    recording_textout log;
    recording_sink sink;
    scripted_ui ui("");
    walk_playlist(s, log, sink, ui);
    EXPECT_EQ(sink.metadata_calls, r.calls);
    if (r.mode == play_mode::info) {
      EXPECT_EQ(sink.frames, 0u);
      EXPECT_TRUE(ui.visited.empty()) << "information mode does not render";
    }
  }
}

TEST(PlaylistWalk, FailedFilesAreReportedAndSkipped) {
  player_test::scratch_dir dir;
  // This file opens but cannot be parsed, while none.mod is never created, so the two failures
  // take different paths and give different messages.
  player_test::write_file(dir / "bad.mod", std::string(2000, '\x13'));
  player_settings s = playlist_settings(play_mode::batch, 0);
  s.filenames = {(dir / "bad.mod").string(), (dir / "none.mod").string(),
                 (quarvel_test::source_dir() / "examples" / "quarvel-demo.mod").string()};
  recording_textout log;
  recording_sink sink;
  scripted_ui ui("");
  walk_playlist(s, log, sink, ui);
  const std::string bad = (dir / "bad.mod").string();
  const std::string none = (dir / "none.mod").string();
  EXPECT_NE(log.emitted.find("errors loading '" + bad + "'\nerror playing '" + bad + "': error loading file\n\n"),
            std::string::npos)
      << log.emitted;
  EXPECT_NE(log.emitted.find("errors loading '" + none + "'\nerror playing '" + none + "': file open error\n\n"),
            std::string::npos);
  // Only the good file at index 2 reaches begin_file: loading comes first, and a failure moves the
  // walk on without starting playback.
  EXPECT_EQ(ui.visited, (std::vector<std::int32_t>{2}));
  EXPECT_GT(sink.frames, 0u);
}

TEST(PlaylistWalk, ShuffleUsesTheSharedGenerator) {
  player_settings s = playlist_settings(play_mode::info, 0);
  s.shuffle = true;
  s.show_details = false;
  s.filenames = {"a", "b", "c", "d", "e"};
  recording_textout log;
  recording_sink sink;
  scripted_ui ui("");
  // The generator is shared across the process, so it is seeded right before the walk; earlier use
  // would otherwise change the order. The expected order also depends on how many numbers the
  // shuffle draws and in what sequence.
  shared_playlist_random().seed(1);
  walk_playlist(s, log, sink, ui);
  // The shuffle reorders the list inside the settings, so the new order is still visible after the
  // walk.
  EXPECT_EQ(s.filenames, (std::vector<std::string>{"e", "b", "d", "c", "a"}));
  // Reported in the shuffled order.
  EXPECT_LT(log.emitted.find("'e'"), log.emitted.find("'b'"));
}

/*
 * Renders a playlist with a pool of threads that share one batch_state. Each worker claims the
 * next file index under the lock, renders without the lock into its own text collector, then locks
 * again to pass the text to the shared log and count the file as done. With stems on, a file is
 * loaded once for its channel count and then played once per channel into separate outputs. The
 * calling thread waits, refreshes the status line, joins the workers and rethrows the first
 * exception they caught.
 */
#include "player/batch_render.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "player/driver.hpp"
#include "player/fields.hpp"
#include "player/file_writers.hpp"
#include "player/keyboard.hpp"
#include "player/ui_hooks.hpp"
#include "quarvel/module.hpp"

namespace quarvel123 {

namespace {

// Collects one file's text so that it reaches the shared log in one piece.
class textout_collect final : public textout {
public:
  std::string text;

protected:
  void emit_text(const std::string &t) override { text += t; }
};

class quiet_ui final : public ui_hooks {
public:
  void begin_file(player_settings &, quarvel::module &, textout &) override {}
  void draw(const player_settings &, quarvel::module &, const render_status &, textout &) override {}
};

// Counts what reaches the writer, for the batch status line.
class counting_sink final : public write_buffers_interface {
public:
  counting_sink(write_buffers_interface &target, std::atomic<std::int64_t> &frames) : target(target), frames(frames) {}
  void set_metadata(std::map<std::string, std::string> m) override { target.set_metadata(std::move(m)); }
  void set_next_metadata(std::map<std::string, std::string> m) override { target.set_next_metadata(std::move(m)); }
  void write_frames(const std::vector<const std::int16_t *> &b, std::size_t n) override {
    target.write_frames(b, n);
    // Added after the write has returned, so a write that throws is not counted. The counter is
    // atomic because workers add to it without holding the batch lock.
    frames += static_cast<std::int64_t>(n);
  }
  void write_frames(const std::vector<const float *> &b, std::size_t n) override {
    target.write_frames(b, n);
    frames += static_cast<std::int64_t>(n);
  }

private:
  write_buffers_interface &target;
  std::atomic<std::int64_t> &frames;
};

// The channel count of a file, or 0 when it does not load (its own render then reports why).
int channels_of(const std::string &filename, const player_settings &s) {
  try {
    std::ifstream file(filename, std::ios::binary);
    if (!file)
      return 0;
    std::ostringstream discard;
    quarvel::module mod(file, discard, s.ctls);
    return mod.channel_count();
  } catch (const std::exception &) {
    return 0;
  }
}

// Shared by the workers and the waiting thread. lock guards next, done and failure and also keeps
// writes to the shared log apart. next counts claimed files and done finished ones, so the two are
// equal when no file is being worked on.
struct batch_state {
  std::mutex lock;
  std::size_t next = 0;
  std::size_t done = 0;
  std::exception_ptr failure;
  std::atomic<std::int64_t> frames{0};
  std::condition_variable changed;
};

// One output: the whole song, or (solo >= 0) the song with only that channel audible.
void render_one(player_settings s, const std::string &input, const std::string &output, int solo, textout &log,
                batch_state &state) {
  quiet_ui ui;
  fill_interval_defaults(s);
  // s is this call's own copy, so the solo channel set here does not reach the next stem.
  s.solo_channel = solo;
  file_audio_stream_raii writer(s, output, log, true);
  counting_sink counted(writer, state.frames);
  play_one_file(log, counted, s, input, ui);
  writer.finish();
}

void render_file(const player_settings &s, std::size_t index, textout &log, batch_state &state) {
  player_settings mine = s;
  mine.playlist_index = static_cast<std::int32_t>(index);
  const std::string &input = s.filenames[index];
  if (!s.stems) {
    render_one(mine, input, input + "." + s.output_type, -1, log, state);
    return;
  }
  const int channels = channels_of(input, s);
  if (channels == 0) {
    // Let the usual per-file report say why it does not load; nothing is written.
    quiet_ui ui;
    void_audio_stream none;
    play_one_file(log, none, mine, input, ui);
    return;
  }
  for (int c = 0; c < channels && pending_interrupt() == 0; ++c) {
    render_one(mine, input, stem_file_name(s, input, c), c, log, state);
    // Only the first stem's details are worth reading.
    mine.show_details = false;
  }
}

// Reads done without locking, so the caller holds state.lock while workers run. The audio time
// adds up over all outputs: four stems of a 60 s song count as 240 s.
std::string status_line(const batch_state &state, std::size_t total, std::int32_t samplerate, double elapsed) {
  const double audio = static_cast<double>(state.frames.load()) / samplerate;
  char text[160];
  std::snprintf(text, sizeof text, "Rendered %zu/%zu files, %s of audio", state.done, total,
                format_duration(audio).c_str());
  std::string line = text;
  if (state.done > 0 && state.done < total && elapsed > 0.5) {
    // The average time per finished file times the files left: 3 of 12 done after 30 s gives 10 s
    // each and 90 s left.
    const double left = elapsed / static_cast<double>(state.done) * static_cast<double>(total - state.done);
    line += ", about " + format_duration(left) + " left";
  }
  return line;
}

}  // namespace

std::string stem_file_name(const player_settings &settings, const std::string &input, int channel) {
  char number[16];
  std::snprintf(number, sizeof number, "ch%02d", channel + 1);
  if (settings.output_filename.empty())
    return input + "." + number + "." + settings.output_type;
  const std::string &out = settings.output_filename;
  const std::size_t slash = out.find_last_of('/');
  const std::size_t dot = out.find_last_of('.');
  // A dot before the last slash belongs to a folder: "out.d/song" becomes "out.d/song.ch01", while
  // "out.d/song.wav" becomes "out.d/song.ch01.wav".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return out + "." + number;
  return out.substr(0, dot) + "." + number + out.substr(dot);
}

void render_batch(player_settings &s, textout &log) {
  interrupt_guard interrupts;
  batch_state state;
  const std::size_t total = s.filenames.size();
  const std::size_t workers = std::min<std::size_t>(static_cast<std::size_t>(std::max(s.jobs, 1)), total);
  const auto start = std::chrono::steady_clock::now();

  auto work = [&] {
    for (;;) {
      std::size_t index;
      {
        std::lock_guard<std::mutex> guard(state.lock);
        // A failure stops new claims only; files that other workers have already claimed are
        // carried on.
        if (state.next >= total || state.failure || pending_interrupt() != 0)
          return;
        index = state.next++;
      }
      textout_collect text;
      try {
        // Exceptions are caught here because one that leaves a thread function ends the program.
        // Control goes on below, so the failed file's text is still logged and the file still
        // counts as done, which the waiting loop relies on.
        render_file(s, index, text, state);
      } catch (...) {
        std::lock_guard<std::mutex> guard(state.lock);
        if (!state.failure)
          state.failure = std::current_exception();
      }
      std::lock_guard<std::mutex> guard(state.lock);
      text.flush_text();
      if (!text.text.empty()) {
        if (s.show_progress)
          log << "\r\x1b[K";
        log << text.text;
        log.flush_text();
      }
      ++state.done;
      state.changed.notify_all();
    }
  };

  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < workers; ++i)
    threads.emplace_back(work);
  {
    std::unique_lock<std::mutex> guard(state.lock);
    // After a failure some files may stay unclaimed and done cannot reach total, so the wait ends
    // once the claimed files are finished: with 4 of 10 claimed, at done = 4.
    while (state.done < total && !(state.failure && state.next == state.done) && pending_interrupt() == 0) {
      // changed is notified only when a file finishes; the timeout keeps the status line moving in
      // between and gets an interrupt noticed within about 250 ms.
      state.changed.wait_for(guard, std::chrono::milliseconds(250));
      if (s.show_progress) {
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        log << "\r\x1b[K" << status_line(state, total, s.samplerate, elapsed);
        log.flush_text();
      }
    }
  }
  for (std::thread &t : threads)
    t.join();
  if (s.show_progress) {
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    log << "\r\x1b[K" << status_line(state, total, s.samplerate, elapsed) << "\n";
    log.flush_text();
  }
  // Rethrown only after the joins, since destroying a joinable std::thread ends the program.
  if (state.failure)
    std::rethrow_exception(state.failure);
}

}  // namespace quarvel123

/*
 * Runs the player from command-line arguments to exit status. player_main turns the arguments into
 * settings, picks the log stream and hands over to run_playlist, which chooses a sink for the
 * mode. walk_playlist, or the loop of render mode, calls play_one_file, which loads a module and
 * passes it to play_loaded_module; there pump_audio moves the audio from module to sink. Skipping,
 * quitting and output failures travel back up as exceptions, while a failed load is logged and the
 * run goes on. One settings object is passed down by reference and carries the playlist index and
 * pause state.
 */
#include "player/driver.hpp"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>

#include "player/apply_settings.hpp"
#include "player/backends.hpp"
#include "player/batch_render.hpp"
#include "player/command_line.hpp"
#include "player/exceptions.hpp"
#include "player/fields.hpp"
#include "player/file_writers.hpp"
#include "player/help.hpp"
#include "player/json_details.hpp"
#include "player/keyboard.hpp"
#include "quarvel/module.hpp"

namespace quarvel123 {

namespace {

// A read never asks for more than this many frames, whatever the period or interval settings
// say, so that an absurd --period cannot make the player reserve gigabytes.
constexpr std::int64_t max_frames_per_read = 1 << 22;

// Ui mode takes the shorter of the two intervals, since keys are polled before each read: at 48000
// Hz with a period of 100 ms and a redraw interval of 50 ms, a read is 48000 * 50 / 1000 = 2400
// frames. Info and render modes keep 1024.
std::size_t frames_per_read(const player_settings &s) {
  // Held in 64 bits because rate times milliseconds can pass the 32-bit range before the division:
  // 48000 * 50000 is already 2.4 billion.
  std::int64_t frames = 1024;
  if (s.mode == play_mode::ui)
    frames = static_cast<std::int64_t>(s.samplerate) * std::min(s.period_ms, s.ui_redraw_interval_ms) / 1000;
  else if (s.mode == play_mode::batch)
    frames = static_cast<std::int64_t>(s.samplerate) * s.period_ms / 1000;
  // The lower bound matters for the cast: a negative count would turn into a huge size.
  return static_cast<std::size_t>(std::clamp<std::int64_t>(frames, 0, max_frames_per_read));
}

// T selects the sample format. Each buffer needs room for `count` samples; the result is the
// number of frames rendered, and pump_audio takes 0 as the end of the song.
template <typename T>
std::size_t render_into(quarvel::module &mod, const player_settings &s, std::size_t count,
                        const std::vector<T *> &buffers) {
  switch (buffers.size()) {
  case 1: return mod.render(s.samplerate, count, buffers[0]);
  case 4: return mod.render(s.samplerate, count, buffers[0], buffers[1], buffers[2], buffers[3]);
  // Reached for every size except 1 and 4, so the vector must then hold at least two buffers.
  default: return mod.render(s.samplerate, count, buffers[0], buffers[1]);
  }
}

// The inner loop reads and writes audio until a redraw is due; the outer loop redraws and decides
// whether to go on. The settings are not const because poll_keys may change them between reads,
// but the block size and buffers are fixed on entry.
template <typename T>
void pump_audio(player_settings &s, quarvel::module &mod, double duration, textout &log,
                write_buffers_interface &sink, ui_hooks &ui) {
  const std::size_t frames = frames_per_read(s);
  // At least one element each, so that the buffers have addresses also when a read asks for 0.
  std::vector<T> storage[4];
  // The storage must not be resized after this, as both pointer lists below keep the addresses of
  // its elements.
  for (auto &b : storage)
    b.assign(std::max<std::size_t>(frames, 1), T());
  const std::size_t channels = static_cast<std::size_t>(std::clamp(s.channels, 1, 4));
  std::vector<T *> buffers;
  std::vector<const T *> const_buffers;
  for (std::size_t c = 0; c < channels; ++c) {
    // Both lists point at the same samples: the module writes through the first, the meters and
    // the sink read through the second.
    buffers.push_back(storage[c].data());
    const_buffers.push_back(storage[c].data());
  }

  ui.begin_file(s, mod, log);

  render_status status;
  status.duration_seconds = duration;
  double load = 0.0;
  std::int64_t total = 0;
  std::int64_t mark = -static_cast<std::int64_t>(s.ui_redraw_interval_ms);

  for (;;) {
    // Reset for each round. An interrupt after a successful read leaves n above 0, so the song
    // ends one round later, when the check comes before any read and n stays 0.
    std::size_t n = 0;
    for (;;) {
      // An interrupt ends the file here, between reads, so that its writer can complete it.
      if (pending_interrupt() != 0)
        break;
      if (s.mode == play_mode::ui) {
        ui.poll_keys(s, mod, sink);
        // A paused song stays in the inner loop: keys are still polled once per idle interval, but
        // nothing is rendered, written or redrawn.
        if (s.paused) {
          sink.idle_ms(s.ui_redraw_interval_ms);
          continue;
        }
      }
      // std::clock counts processor time of the process, not elapsed time, so waiting in the sink
      // does not raise the load.
      std::clock_t before = 0;
      if (s.show_details)
        before = std::clock();
      n = render_into(mod, s, frames, buffers);
      if (s.show_details && n > 0) {
        const std::clock_t after = std::clock();
        const double w = static_cast<double>(n) / s.samplerate;
        const double elapsed = static_cast<double>(after - before) / CLOCKS_PER_SEC;
        // A running average in which a read weighs as much as the seconds of audio it made. With
        // 4800 frames at 48000 Hz, w is 0.1; if rendering took 0.01 s, the first value is 0.1 *
        // 0.1 = 0.01, shown as 1.00%, the next is 0.01 + 0.9 * 0.01 = 0.019, and the value climbs
        // towards 0.1, or 10%.
        load = w * (elapsed / w) + (1.0 - w) * load;
        char text[64];
        std::snprintf(text, sizeof text, "%.2f%%", load * 100.0);
        status.cpu_load = text;
      }
      // Done before the test for the end, so that the final read of 0 frames reaches the meters
      // too and clears them.
      if (s.show_meters)
        ui.feed_meters(s, n, const_buffers);
      if (n == 0)
        break;
      sink.write_frames(const_buffers, n);
      total += static_cast<std::int64_t>(n);
      // Redraws are timed by frames written, not by a clock. With mark at 0, 48000 Hz and an
      // interval of 50 ms the limit is 2400 frames, so reads of 1024 draw after the third, at
      // 3072, and mark moves there.
      if (total >= mark + static_cast<std::int64_t>(s.samplerate) * s.ui_redraw_interval_ms / 1000) {
        mark = total;
        break;
      }
    }
    ui.draw(s, mod, status, log);
    log.flush_text();
    // Tested after the redraw, so the last state of the song is still shown.
    if (n == 0)
      break;
    // An end time of 0 or less means no limit. The position is compared once per redraw, so
    // playback can run past the end time by up to one round of reads.
    if (s.end_time_seconds > 0.0 && mod.position_seconds() >= s.end_time_seconds)
      break;
  }
  log.flush_text();
}

// JSON Lines go to standard output whatever the log is, one write per object.
void emit_json_line(const std::string &line) {
  // Static, so that all calls share one stream object. No newline is added here; the text has to
  // bring its own.
  static textout_console out(textout_console::stream::output);
  out << line;
  out.flush_text();
}

// Copies the metadata out, so the sink gets a map of its own that does not depend on the module's
// lifetime.
std::map<std::string, std::string> collect_metadata(const quarvel::module &mod) {
  std::map<std::string, std::string> metadata;
  for (const std::string &key : mod.metadata_keys())
    metadata[key] = mod.metadata_value(key);
  return metadata;
}

}  // namespace

// Cuts after the last slash: "songs/a.mod" gives "a.mod", a name without a slash comes back whole,
// and a path ending in a slash gives an empty string.
std::string base_name(const std::string &path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Created on first use and kept for the whole run. player_main seeds it before the playlist
// starts, so that the shuffle in walk_playlist draws from a seeded generator.
playlist_random &shared_playlist_random() {
  static playlist_random random;
  return random;
}

// Expects a loaded module with its subsong already chosen. Prints the details, hands the metadata
// to the sink and then plays; exceptions from playing are passed on for play_one_file to sort out.
void play_loaded_module(player_settings &s, const std::string &filename, std::int64_t file_size,
                        quarvel::module &mod, textout &log, write_buffers_interface &sink, ui_hooks &ui) {
  log.flush_text();
  // Comes before the duration is read, so that the module is asked with its repeat count and
  // settings in place.
  if (s.mode != play_mode::info) {
    mod.set_repeats(s.repeat_count);
    apply_settings_to_module(s, mod);
  }
  const double duration = mod.duration_seconds();
  // In JSON mode the details are the whole result, whatever the play mode: no metadata reaches the
  // sink and no audio is rendered.
  if (s.json) {
    emit_json_line(json_details(filename, file_size, mod));
    return;
  }

  field_list fields;
  const std::size_t count = s.filenames.size();
  // A negative index is raised to 0 first, as the unsigned conversion would make it enormous.
  const std::size_t index = static_cast<std::size_t>(std::max(s.playlist_index, 0));
  if (count > 1) {
    set_field(fields, "Playlist") << index + 1 << "/" << count;
    // At index 0 the first test stops index - 1 from wrapping around. The first of two files thus
    // shows an empty previous name, its own in brackets and the second as next.
    const std::string prev = index > 0 && index - 1 < count ? base_name(s.filenames[index - 1]) : std::string();
    const std::string next = index + 1 < count ? base_name(s.filenames[index + 1]) : std::string();
    set_field(fields, "Prev/Next") << "'" << prev << "'" << " / " << "['" << base_name(filename) << "']" << " / "
                                   << "'" << next << "'";
  }
  if (s.verbose)
    set_field(fields, "Path") << filename;
  if (s.show_details) {
    set_field(fields, "Filename") << base_name(filename);
    set_field(fields, "Size") << format_size(file_size);
    if (!mod.metadata_value("warnings").empty())
      set_field(fields, "Warnings") << mod.metadata_value("warnings");
    if (!mod.metadata_value("container").empty())
      set_field(fields, "Container") << mod.metadata_value("container") << " (" << mod.metadata_value("container_long")
                                     << ")";
    set_field(fields, "Type") << mod.metadata_value("type") << " (" << mod.metadata_value("type_long") << ")";
    set_field(fields, "Tracker") << mod.metadata_value("tracker");
    if (!mod.metadata_value("date").empty())
      set_field(fields, "Date") << mod.metadata_value("date");
    if (!mod.metadata_value("artist").empty())
      set_field(fields, "Artist") << mod.metadata_value("artist");
  }
  set_field(fields, "Title") << mod.metadata_value("title");
  set_field(fields, "Duration") << format_duration(duration);
  if (s.show_details) {
    const std::vector<quarvel::subsong_info> subsongs = mod.subsongs();
    set_field(fields, "Subsongs") << subsongs.size();
    // A lone subsong gets no line of its own, only the count above. Numbering starts at 0.
    for (std::size_t i = 0; subsongs.size() > 1 && i < subsongs.size(); ++i) {
      // Kept in a variable so that the name can be appended to the same field after the duration.
      set_field line(fields, "Subsong " + std::to_string(i));
      line << format_duration(subsongs[i].duration_seconds);
      if (!subsongs[i].name.empty())
        line << " " << subsongs[i].name;
    }
  }
  if (s.show_details) {
    set_field(fields, "Channels") << mod.channel_count();
    set_field(fields, "Orders") << mod.order_count();
    set_field(fields, "Patterns") << mod.pattern_count();
    set_field(fields, "Instruments") << mod.instrument_count();
    set_field(fields, "Samples") << mod.sample_count();
  }
  if (s.show_message)
    set_field(fields, "Message") << mod.metadata_value("message");
  print_fields(log, fields);
  log.flush_text();

  // A sole input, or an input in render mode with its own writer, describes the whole output.
  // Otherwise several songs share one sink, and the metadata is passed as that of the song about
  // to start.
  if (count == 1 || s.mode == play_mode::render)
    sink.set_metadata(collect_metadata(mod));
  else
    sink.set_next_metadata(collect_metadata(mod));

  if (s.mode == play_mode::info)
    return;
  if (s.seek_target_seconds > 0.0)
    mod.seek_seconds(s.seek_target_seconds);
  try {
    if (s.use_float)
      pump_audio<float>(s, mod, duration, log, sink, ui);
    else
      pump_audio<std::int16_t>(s, mod, duration, log, sink, ui);
  } catch (...) {
    // The progress display leaves the cursor on its line, so it is ended before an error message
    // or the next file's text follows.
    if (s.show_progress) {
      log << "\n";
      log.flush_text();
    }
    throw;
  }
  if (s.show_progress)
    log << "\n";
  log.flush_text();
}

// Returns normally after a load or playback error, which it logs, so that the caller moves on to
// the next file. Only requests to skip or quit and failures of the output leave as exceptions.
void play_one_file(textout &log, write_buffers_interface &sink, player_settings &s, const std::string &filename,
                   ui_hooks &ui) {
  log.flush_text();
  // Declared outside the try block because the handlers below still read the loader's messages,
  // and so that it outlives the module it is passed to.
  std::ostringstream loader_log;
  try {
    std::ifstream file;
    std::istream *input = &std::cin;
    std::int64_t size = 0;
    if (filename != "-") {
      file.open(filename, std::ios::binary);
      input = &file;
      if (file) {
        // The size is found by seeking to the end and back. It is only reported in the details, so
        // 0 for standard input or a stream that cannot seek does no harm to loading.
        file.seekg(0, std::ios::end);
        const std::streamoff end = file.tellg();
        file.seekg(0, std::ios::beg);
        size = end;
        if (!file || end < 0) {
          // A FIFO or another file that cannot seek: read it like standard input.
          file.clear();
          size = 0;
        }
      } else {
        size = -1;
      }
    }
    if (input->fail())
      throw exception("file open error");
    quarvel::module mod(*input, loader_log, s.ctls);
    mod.choose_subsong(s.subsong);
    // Muting is set for every channel: with solo channel 2 of 4, channels 0, 1 and 3 are muted and
    // 2 is unmuted. A negative number leaves the channels as they are.
    if (s.solo_channel >= 0)
      for (std::int32_t c = 0; c < mod.channel_count(); ++c)
        mod.set_channel_mute(c, c != s.solo_channel);
    // Messages of a successful load are dropped, so that a later playback error is not reported
    // together with them.
    loader_log.str(std::string());
    play_loaded_module(s, filename, size, mod, log, sink, ui);
  } catch (const prev_file &) {
    throw;
  } catch (const next_file &) {
    throw;
  } catch (const silent_exit_exception &) {
    throw;
  } catch (const output_error &) {
    // The output failed, not the file: nothing later could be written either.
    throw;
  } catch (const output_closed &) {
    throw;
  } catch (const std::exception &e) {
    if (s.json)
      emit_json_line(json_failure(filename, e.what()));
    const std::string collected = printable_text(loader_log.str(), true);
    const std::string name = printable_text(filename);
    log << "errors loading '" << name << "'" << (collected.empty() ? std::string() : ": " + collected) << "\n";
    log << "error playing '" << name << "': " << printable_text(e.what(), true) << "\n";
  } catch (...) {
    const std::string collected = printable_text(loader_log.str(), true);
    const std::string name = printable_text(filename);
    log << "errors loading '" << name << "'" << (collected.empty() ? std::string() : ": " + collected) << "\n";
    log << "unknown error playing '" << name << "'" << "\n";
  }
  // The blank line ends a details block; JSON Lines carry the details themselves.
  if (!s.json)
    log << "\n";
  log.flush_text();
}

// Shuffling reorders s.filenames itself, so the index, the previous and next names and the skips
// all follow the shuffled order.
void walk_playlist(player_settings &s, textout &log, write_buffers_interface &sink, ui_hooks &ui) {
  if (s.shuffle && !s.filenames.empty())
    shuffle_playlist(s.filenames, shared_playlist_random());
  std::size_t cursor = 0;
  while (cursor < s.filenames.size() && pending_interrupt() == 0) {
    s.playlist_index = static_cast<std::int32_t>(cursor);
    try {
      play_one_file(log, sink, s, s.filenames[cursor], ui);
      ++cursor;
    } catch (const prev_file &p) {
      // Going back stops at the first file: from index 5 a count of 2 leads to 3, a count of 9 to
      // 0. A count of 0 plays the same file again.
      const std::size_t back = static_cast<std::size_t>(std::max(p.count, 0));
      cursor = back > cursor ? 0 : cursor - back;
    } catch (const next_file &n) {
      const std::size_t ahead = static_cast<std::size_t>(std::max(n.count, 0));
      // Clamped to the list size, so skipping past the last file ends the loop.
      cursor = std::min(s.filenames.size(), cursor + ahead);
    }
  }
}

namespace {

void run_playlist(player_settings &s, textout &log) {
  // Owned here, so the hooks outlive every sink created below and are destroyed even when an
  // exception leaves.
  std::unique_ptr<ui_hooks> ui = make_ui_hooks(s);
  switch (s.mode) {
  case play_mode::info: {
    void_audio_stream sink;
    walk_playlist(s, log, sink, *ui);
    break;
  }
  case play_mode::render: {
    // Parallel jobs and stems take their own path through render_batch; the loop below handles one
    // file at a time.
    if (s.jobs > 1 || s.stems) {
      render_batch(s, log);
      break;
    }
    interrupt_guard interrupts;
    // Command-line order, one output file per input named after it.
    for (std::size_t i = 0; i < s.filenames.size() && pending_interrupt() == 0; ++i) {
      fill_interval_defaults(s);
      // The output type is appended, not swapped in: "a.mod" with type "wav" is written to
      // "a.mod.wav".
      const std::string name = s.filenames[i];
      // Created only once the song has loaded: a name that is not a song leaves nothing behind.
      file_audio_stream_raii writer(s, name + "." + s.output_type, log, true);
      // walk_playlist is not used here, so the index behind the "Playlist" and "Prev/Next" fields
      // is set by hand.
      s.playlist_index = static_cast<std::int32_t>(i);
      play_one_file(log, writer, s, name, *ui);
      writer.finish();
    }
    break;
  }
  case play_mode::ui:
  case play_mode::batch: {
    // Standard output wins over an output file, and the audio device is used when neither is asked
    // for. In each case one sink serves the whole playlist.
    if (s.use_stdout) {
      fill_interval_defaults(s);
      stdout_stream_raii sink;
      walk_playlist(s, log, sink, *ui);
    } else if (!s.output_filename.empty()) {
      fill_interval_defaults(s);
      interrupt_guard interrupts;
      file_audio_stream_raii writer(s, s.output_filename, log, true);
      try {
        walk_playlist(s, log, writer, *ui);
      } catch (const silent_exit_exception &) {
        // Quitting keeps what was played, so the file is completed and checked like any other.
        writer.finish();
        throw;
      }
      writer.finish();
    } else {
      std::unique_ptr<write_buffers_interface> sink = make_device_sink(s, log);
      walk_playlist(s, log, *sink, *ui);
    }
    break;
  }
  case play_mode::none:
    break;
  }
}

}  // namespace

// Returns 0 for success, for help or version requests and for quitting, 1 for errors, and 128 plus
// the signal number when a signal or a closed output ended the run.
int player_main(const std::vector<std::string> &args) {
  textout_dummy dummy_log;
  textout_console std_out(textout_console::stream::output);
  textout_console std_err(textout_console::stream::error);

  player_settings settings;
  // Parsing reports help, version and similar requests as exceptions; each handler prints its text
  // and returns before any log is chosen or file opened.
  try {
    settings = parse_command_line(args);
    sanitize_settings(settings);
  } catch (const args_error_exception &e) {
    print_help(std_out, true, false, false, std::string());
    // Flushed before the reason is written, so that the error appears below the usage text when
    // both streams share a terminal.
    std_out.flush_text();
    if (!e.reason.empty()) {
      std_err << "error: " << e.reason << "\n";
      std_err.flush_text();
    }
    return 1;
  } catch (const show_man_help_exception &) {
    print_help(std_out, false, true, true, std::string());
    return 0;
  } catch (const show_man_version_exception &) {
    print_man_version(std_out);
    return 0;
  } catch (const show_help_exception &e) {
    print_help(std_out, true, e.long_help, false, e.message);
    return 0;
  } catch (const show_help_keyboard_exception &) {
    print_keyboard_help(std_out);
    return 0;
  } catch (const show_long_version_number_exception &) {
    print_banner(std_out, true);
    return 0;
  } catch (const show_version_number_exception &) {
    print_banner(std_out, false);
    return 0;
  } catch (const show_short_version_number_exception &) {
    print_short_version(std_out);
    return 0;
  } catch (const show_credits_exception &) {
    print_credits(std_out);
    return 0;
  } catch (const show_license_exception &) {
    print_license(std_out);
    return 0;
  } catch (const silent_exit_exception &) {
    return 0;
  } catch (const std::exception &e) {
    std_err << "error: " << printable_text(e.what(), true) << "\n";
    std_err.flush_text();
    return 1;
  } catch (...) {
    std_err << "unknown error" << "\n";
    std_err.flush_text();
    return 1;
  }

  // Standard input and output carry bytes as they are on this system; there is no text mode to
  // switch away from.
  int status = 0;
  try {
    // Standard output carries audio or JSON Lines in those modes; the log moves to standard error.
    textout &log = settings.quiet ? static_cast<textout &>(dummy_log)
                   : settings.use_stdout || settings.json ? static_cast<textout &>(std_err)
                                         : static_cast<textout &>(std_out);
    print_banner(log, settings.verbose);
    if (settings.verbose)
      dump_settings(log, settings);
    log.flush_text();
    // Must come before run_playlist, which shuffles.
    shared_playlist_random().seed(static_cast<std::uint32_t>(std::time(nullptr)));
    run_playlist(settings, log);
    // Interrupted, with the output complete: end the way shells report that signal.
    if (const int sig = pending_interrupt(); sig != 0)
      status = 128 + sig;
  } catch (const args_error_exception &) {
    print_help(std_out, true, false, false, std::string());
    status = 1;
  } catch (const portaudio_exception &e) {
    std_err << "PortAudio error: " << printable_text(e.what(), true) << "\n";
    status = 1;
  } catch (const silent_exit_exception &) {
    status = 0;
  } catch (const output_closed &) {
    // Ended like a filter whose reader went away.
    status = 128 + SIGPIPE;
  } catch (const std::exception &e) {
    std_err << "error: " << printable_text(e.what(), true) << "\n";
    status = 1;
  } catch (...) {
    std_err << "unknown error" << "\n";
    status = 1;
  }
  // The handlers above set the status instead of returning, so every outcome of the run passes
  // through these flushes.
  std_out.flush_text();
  std_err.flush_text();
  return status;
}

}  // namespace quarvel123

// The element under GStreamer's own test framework: harnessed output against the library's
// render (caps, timestamps, content), queries, seeks, errors, the stream consistency checker, and
// the framework's state-change and property stress runs. The leaks tracer runs along, so leaked
// GStreamer objects fail a test as any critical warning does.
// The C++ headers come first: the check framework defines macros (fail, ...) that clash with
// member names of the standard streams.
#include <quarvel/quarvel.hpp>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <glib/gstdio.h>
#include <gst/check/gstcheck.h>
#include <gst/check/gstconsistencychecker.h>
#include <gst/check/gstharness.h>

namespace {

std::vector<std::uint8_t> read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::uint8_t> demo_song() { return read_file(QUARVEL_SOURCE_DIR "/examples/quarvel-demo.mod"); }

struct output_format {
  gint rate = 48000;
  gint channels = 2;
  bool is_float = true;
  std::size_t frame_bytes() const { return static_cast<std::size_t>(channels) * (is_float ? 4 : 2); }
};

// What the library itself renders: from the start, or after seek_seconds(seek) with the frames up
// to `drop_until` (seconds) rendered and thrown away.
struct reference {
  std::vector<std::uint8_t> bytes;
  double landed = 0.0;
};

reference library_render(const std::vector<std::uint8_t> &song, const output_format &f, int repeat = 0,
                         double seek = -1.0, double drop_until = -1.0) {
  std::istringstream in(std::string(song.begin(), song.end()));
  quarvel::module mod(in);
  mod.choose_subsong(-1);
  mod.set_repeats(repeat);
  mod.set_render_parameter(quarvel::module::filter_length, 8);
  reference r;
  if (seek >= 0.0)
    r.landed = mod.seek_seconds(seek);
  constexpr std::size_t chunk = 1024;
  std::vector<float> fl(2 * chunk);
  std::vector<std::int16_t> sl(2 * chunk);
  std::vector<std::uint8_t> frame_bytes;
  auto render = [&](std::size_t count) -> std::size_t {
    std::size_t n;
    if (f.is_float) {
      n = f.channels == 1 ? mod.render(f.rate, count, fl.data()) : mod.render(f.rate, count, fl.data(), fl.data() + chunk);
      frame_bytes.resize(n * f.frame_bytes());
      float *out = reinterpret_cast<float *>(frame_bytes.data());
      for (std::size_t i = 0; i < n; ++i)
        for (int c = 0; c < f.channels; ++c)
          out[i * f.channels + c] = fl[i + c * chunk];
    } else {
      n = f.channels == 1 ? mod.render(f.rate, count, sl.data()) : mod.render(f.rate, count, sl.data(), sl.data() + chunk);
      frame_bytes.resize(n * f.frame_bytes());
      std::int16_t *out = reinterpret_cast<std::int16_t *>(frame_bytes.data());
      for (std::size_t i = 0; i < n; ++i)
        for (int c = 0; c < f.channels; ++c)
          out[i * f.channels + c] = sl[i + c * chunk];
    }
    return n;
  };
  if (drop_until > r.landed) {
    std::size_t drop = static_cast<std::size_t>(std::llround((drop_until - r.landed) * f.rate));
    while (drop > 0) {
      const std::size_t n = render(std::min(drop, chunk));
      if (n == 0)
        break;
      drop -= n;
    }
  }
  while (render(chunk) > 0)
    r.bytes.insert(r.bytes.end(), frame_bytes.begin(), frame_bytes.end());
  return r;
}

// A harness around a fresh quarveldec with the given downstream caps (null: anything), fed the
// whole file and end-of-stream as filesrc would.
GstHarness *feed(const std::vector<std::uint8_t> &song, const char *sink_caps = nullptr,
                 const char *properties = nullptr) {
  GstHarness *h = properties ? gst_harness_new_parse((std::string("quarveldec ") + properties).c_str())
                             : gst_harness_new("quarveldec");
  gst_harness_set_src_caps_str(h, "audio/x-mod, type=(string)mod");
  if (sink_caps)
    gst_harness_set_sink_caps_str(h, sink_caps);
  constexpr std::size_t piece = 4000;
  for (std::size_t at = 0; at < song.size(); at += piece) {
    const std::size_t n = std::min(piece, song.size() - at);
    GstBuffer *buf = gst_buffer_new_memdup(song.data() + at, n);
    fail_unless_equals_int(gst_harness_push(h, buf), GST_FLOW_OK);
  }
  fail_unless(gst_harness_push_event(h, gst_event_new_eos()));
  return h;
}

// What reached the harness up to end-of-stream.
struct pulled {
  std::vector<std::uint8_t> samples;
  std::vector<GstEventType> events;  // in the order they came (end-of-stream included)
  GstTagList *tags = nullptr;
  ~pulled() {
    if (tags)
      gst_tag_list_unref(tags);
  }
};

// Pulls buffers and events until end-of-stream. Buffers must follow each other without a gap;
// from the start of the stream (`from_start`) their timestamps must also be frames / rate and
// only the first may be marked as a discontinuity.
void pull_to_eos(GstHarness *h, const output_format &f, pulled &out, bool from_start = true,
                 guint64 frames_before = 0) {
  guint64 frames = frames_before;
  GstClockTime next = GST_CLOCK_TIME_NONE;
  bool eos = false;
  const gint64 give_up = g_get_monotonic_time() + 60 * G_TIME_SPAN_SECOND;
  while (true) {
    // Buffers and events queue separately; the end-of-stream event comes after the last buffer
    // was queued, so everything is in once it is seen.
    if (GstBuffer *buf = gst_harness_try_pull(h)) {
      const GstClockTime pts = GST_BUFFER_PTS(buf);
      const gsize size = gst_buffer_get_size(buf);
      fail_unless(size > 0 && size % f.frame_bytes() == 0);
      if (GST_CLOCK_TIME_IS_VALID(next))
        fail_unless_equals_uint64(pts, next);
      if (from_start) {
        fail_unless_equals_uint64(pts, gst_util_uint64_scale_int(frames, GST_SECOND, f.rate));
        fail_unless_equals_int(GST_BUFFER_FLAG_IS_SET(buf, GST_BUFFER_FLAG_DISCONT) ? 1 : 0, frames == 0 ? 1 : 0);
      }
      frames += size / f.frame_bytes();
      if (from_start)
        fail_unless_equals_uint64(pts + GST_BUFFER_DURATION(buf), gst_util_uint64_scale_int(frames, GST_SECOND, f.rate));
      next = pts + GST_BUFFER_DURATION(buf);
      const std::size_t at = out.samples.size();
      out.samples.resize(at + size);
      gst_buffer_extract(buf, 0, out.samples.data() + at, size);
      gst_buffer_unref(buf);
      continue;
    }
    if (eos)
      return;
    if (GstEvent *ev = gst_harness_try_pull_event(h)) {
      out.events.push_back(GST_EVENT_TYPE(ev));
      if (GST_EVENT_TYPE(ev) == GST_EVENT_TAG && !out.tags) {
        GstTagList *tags;
        gst_event_parse_tag(ev, &tags);
        out.tags = gst_tag_list_ref(tags);
      }
      eos = GST_EVENT_TYPE(ev) == GST_EVENT_EOS;
      gst_event_unref(ev);
      continue;
    }
    fail_unless(g_get_monotonic_time() < give_up, "no end-of-stream within a minute");
    g_usleep(1000);
  }
}

void check_caps(GstHarness *h, const output_format &f) {
  GstCaps *caps = gst_pad_get_current_caps(h->sinkpad);
  fail_unless(caps != nullptr);
  GstStructure *s = gst_caps_get_structure(caps, 0);
  gint rate = 0, channels = 0;
  fail_unless(gst_structure_get_int(s, "rate", &rate));
  fail_unless(gst_structure_get_int(s, "channels", &channels));
  fail_unless_equals_int(rate, f.rate);
  fail_unless_equals_int(channels, f.channels);
  fail_unless_equals_string(gst_structure_get_string(s, "format"), f.is_float ? "F32LE" : "S16LE");
  fail_unless_equals_string(gst_structure_get_string(s, "layout"), "interleaved");
  gst_caps_unref(caps);
}

GstBuffer *pull_until_discont(GstHarness *h) {
  for (;;) {
    GstBuffer *buf = gst_harness_pull(h);
    fail_unless(buf != nullptr, "no buffer after the seek");
    if (GST_BUFFER_FLAG_IS_SET(buf, GST_BUFFER_FLAG_DISCONT))
      return buf;
    gst_buffer_unref(buf);
  }
}

bool buffer_equals(GstBuffer *buf, const std::vector<std::uint8_t> &want, std::size_t from) {
  GstMapInfo map;
  gst_buffer_map(buf, &map, GST_MAP_READ);
  const bool same = from + map.size <= want.size() && std::memcmp(map.data, want.data() + from, map.size) == 0;
  gst_buffer_unmap(buf, &map);
  return same;
}

GstSeekFlags seek_flags(int flags) { return static_cast<GstSeekFlags>(flags); }

}  // namespace

// Downstream chooses the format, the channel count and the rate; without a preference the
// element gives float stereo at 48 kHz. Every sample is the library's.
GST_START_TEST(output_follows_downstream_caps_and_matches_the_library) {
  const std::vector<std::uint8_t> song = demo_song();
  struct {
    const char *caps;
    output_format f;
  } cases[] = {
      {nullptr, {48000, 2, true}},
      {"audio/x-raw, format=(string)S16LE, rate=(int)22050, channels=(int)1, layout=(string)interleaved",
       {22050, 1, false}},
      {"audio/x-raw, format=(string){S16LE,F32LE}, rate=(int)[8000,96000], channels=(int)[1,2], "
       "layout=(string)interleaved",
       {48000, 2, true}},
      {"audio/x-raw, format=(string)F32LE, rate=(int)44100, channels=(int)1, layout=(string)interleaved",
       {44100, 1, true}},
      {"audio/x-raw, format=(string)S16LE, rate=(int)96000, channels=(int)2, layout=(string)interleaved",
       {96000, 2, false}},
  };
  for (const auto &c : cases) {
    GstHarness *h = feed(song, c.caps);
    pulled got;
    pull_to_eos(h, c.f, got);
    check_caps(h, c.f);
    const reference want = library_render(song, c.f);
    fail_unless_equals_uint64(got.samples.size(), want.bytes.size());
    fail_unless(got.samples == want.bytes, "samples differ from the library's render (%s)", c.caps ? c.caps : "any");
    gst_harness_teardown(h);
  }
}
GST_END_TEST;

GST_START_TEST(events_and_tags_come_in_order) {
  GstHarness *h = gst_harness_new("quarveldec");
  GstStreamConsistency *consistency = gst_consistency_checker_new(h->sinkpad);
  gst_harness_set_src_caps_str(h, "audio/x-mod");
  const std::vector<std::uint8_t> song = demo_song();
  fail_unless_equals_int(gst_harness_push(h, gst_buffer_new_memdup(song.data(), song.size())), GST_FLOW_OK);
  fail_unless(gst_harness_push_event(h, gst_event_new_eos()));
  pulled got;
  pull_to_eos(h, output_format{}, got);
  // stream-start, caps, tags, segment, end-of-stream; the tags name the song and its format.
  const std::vector<GstEventType> order = {GST_EVENT_STREAM_START, GST_EVENT_CAPS, GST_EVENT_TAG, GST_EVENT_SEGMENT,
                                           GST_EVENT_EOS};
  fail_unless(got.events == order);
  fail_unless(got.tags != nullptr);
  gchar *text = nullptr;
  std::istringstream in(std::string(song.begin(), song.end()));
  quarvel::module mod(in);
  fail_unless(gst_tag_list_get_string(got.tags, GST_TAG_TITLE, &text));
  const std::string title = mod.metadata_value("title"), type = mod.metadata_value("type_long"),
                    tracker = mod.metadata_value("tracker");
  fail_unless_equals_string(text, title.c_str());
  g_free(text);
  fail_unless(gst_tag_list_get_string(got.tags, GST_TAG_CONTAINER_FORMAT, &text));
  fail_unless_equals_string(text, type.c_str());
  g_free(text);
  fail_unless(gst_tag_list_get_string(got.tags, GST_TAG_ENCODER, &text));
  fail_unless_equals_string(text, tracker.c_str());
  g_free(text);
  guint64 duration = 0;
  fail_unless(gst_tag_list_get_uint64(got.tags, GST_TAG_DURATION, &duration));
  fail_unless_equals_uint64(duration, std::llround(mod.duration_seconds() * GST_SECOND));
  gst_consistency_checker_free(consistency);
  gst_harness_teardown(h);
}
GST_END_TEST;

GST_START_TEST(duration_position_and_seeking_queries) {
  const std::vector<std::uint8_t> song = demo_song();
  std::istringstream in(std::string(song.begin(), song.end()));
  quarvel::module mod(in);
  const GstClockTime song_ns = static_cast<GstClockTime>(std::llround(mod.duration_seconds() * GST_SECOND));
  for (int repeat : {0, 2}) {
    GstHarness *h = feed(song, nullptr, repeat ? "repeat=2" : nullptr);
    GstBuffer *first = gst_harness_pull(h);
    gst_buffer_unref(first);
    gint64 duration = 0;
    fail_unless(gst_pad_peer_query_duration(h->sinkpad, GST_FORMAT_TIME, &duration));
    fail_unless_equals_uint64(duration, song_ns * (repeat + 1));
    GstQuery *seeking = gst_query_new_seeking(GST_FORMAT_TIME);
    fail_unless(gst_pad_peer_query(h->sinkpad, seeking));
    gboolean seekable = FALSE;
    gint64 start = -1, end = -1;
    gst_query_parse_seeking(seeking, nullptr, &seekable, &start, &end);
    fail_unless(seekable);
    fail_unless_equals_int64(start, 0);
    fail_unless_equals_int64(end, duration);
    gst_query_unref(seeking);
    pulled rest;
    pull_to_eos(h, output_format{}, rest, true, 1024);
    gint64 position = 0;
    fail_unless(gst_pad_peer_query_position(h->sinkpad, GST_FORMAT_TIME, &position));
    const guint64 frames = 1024 + rest.samples.size() / 8;
    fail_unless_equals_uint64(position, gst_util_uint64_scale_int(frames, GST_SECOND, 48000));
    // The repeats are the library's: the same frames, and each pass as long as one song.
    fail_unless_equals_uint64(frames * 8, library_render(song, output_format{}, repeat).bytes.size());
    gst_harness_teardown(h);
  }
}
GST_END_TEST;

// A flushing accurate seek continues exactly at the requested time, with the library's samples
// from there; a seek without the accurate flag starts where the library's seek landed (the start
// of a row), as the player's --seek does.
GST_START_TEST(seeks_land_where_asked) {
  const std::vector<std::uint8_t> song = demo_song();
  const output_format f;
  // Early on, after the end, or in the middle of other notes (a segment that stops there): what
  // played before does not change what follows a seek.
  struct {
    double target;
    bool accurate;
    bool after_end;
    double from;  // play a tenth of a second from here first (< 0: no)
  } cases[] = {{10.0, true, false, -1},  {10.0, false, false, -1}, {17.77, true, false, -1},
               {3.0, true, false, -1},   {0.0, true, false, -1},   {10.0, true, true, -1},
               {17.77, false, true, -1}, {10.0, true, false, 20.3}, {5.0, false, false, 30.0}};
  for (const auto &c : cases) {
    GstHarness *h = feed(song);
    if (c.after_end) {
      pulled all;
      pull_to_eos(h, f, all);
    } else {
      gst_buffer_unref(gst_harness_pull(h));
    }
    if (c.from >= 0) {
      fail_unless(gst_harness_push_upstream_event(
          h, gst_event_new_seek(1.0, GST_FORMAT_TIME, seek_flags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                GST_SEEK_TYPE_SET, std::llround(c.from * GST_SECOND), GST_SEEK_TYPE_SET,
                                std::llround((c.from + 0.1) * GST_SECOND))));
      gst_buffer_unref(pull_until_discont(h));
      pulled rest;
      pull_to_eos(h, f, rest, false);
    }
    const int flags = GST_SEEK_FLAG_FLUSH | (c.accurate ? GST_SEEK_FLAG_ACCURATE : 0);
    const gint64 target = std::llround(c.target * GST_SECOND);
    fail_unless(gst_harness_push_upstream_event(
        h, gst_event_new_seek(1.0, GST_FORMAT_TIME, seek_flags(flags), GST_SEEK_TYPE_SET, target, GST_SEEK_TYPE_SET, -1)));
    GstBuffer *buf = pull_until_discont(h);
    const reference want = library_render(song, f, 0, c.target, c.accurate ? c.target : -1.0);
    const GstClockTime expected = c.accurate ? target : std::llround(want.landed * GST_SECOND);
    fail_unless_equals_uint64(GST_BUFFER_PTS(buf), expected);
    fail_unless(buffer_equals(buf, want.bytes, 0), "content after a seek to %.2f s differs", c.target);
    gst_buffer_unref(buf);
    // The next buffers go on with the same samples.
    buf = gst_harness_pull(h);
    fail_unless(buffer_equals(buf, want.bytes, 1024 * f.frame_bytes()));
    gst_buffer_unref(buf);
    gst_harness_teardown(h);
  }
}
GST_END_TEST;

GST_START_TEST(seeks_past_the_end_and_with_a_stop) {
  const std::vector<std::uint8_t> song = demo_song();
  GstHarness *h = feed(song);
  gst_buffer_unref(gst_harness_pull(h));
  // A segment from 5 to 6 seconds holds exactly one second of output, then end-of-stream.
  fail_unless(gst_harness_push_upstream_event(
      h, gst_event_new_seek(1.0, GST_FORMAT_TIME, seek_flags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                            GST_SEEK_TYPE_SET, 5 * GST_SECOND, GST_SEEK_TYPE_SET, 6 * GST_SECOND)));
  GstBuffer *buf = pull_until_discont(h);
  std::size_t bytes = gst_buffer_get_size(buf);
  fail_unless_equals_uint64(GST_BUFFER_PTS(buf), 5 * GST_SECOND);
  gst_buffer_unref(buf);
  pulled rest;
  pull_to_eos(h, output_format{}, rest, false);
  bytes += rest.samples.size();
  fail_unless_equals_uint64(bytes, 48000 * 8);
  // Past the end: nothing more, only end-of-stream.
  fail_unless(gst_harness_push_upstream_event(
      h, gst_event_new_seek(1.0, GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH, GST_SEEK_TYPE_SET, 100 * GST_SECOND,
                            GST_SEEK_TYPE_SET, -1)));
  GstEvent *ev;
  bool eos = false;
  while (!eos && (ev = gst_harness_pull_event(h))) {
    eos = GST_EVENT_TYPE(ev) == GST_EVENT_EOS;
    gst_event_unref(ev);
  }
  fail_unless(eos);
  fail_unless(gst_harness_try_pull(h) == nullptr);
  gst_harness_teardown(h);
}
GST_END_TEST;

namespace {

// The first error the pipeline posts, waiting at most 20 seconds; null when there was none.
gchar *error_message(GstBus *bus) {
  GstMessage *msg = gst_bus_timed_pop_filtered(bus, 20 * GST_SECOND, GST_MESSAGE_ERROR);
  if (!msg)
    return nullptr;
  GError *err = nullptr;
  gst_message_parse_error(msg, &err, nullptr);
  gchar *text = g_strdup(err->message);
  g_error_free(err);
  gst_message_unref(msg);
  return text;
}

}  // namespace

// Whatever the library refuses ends the stream with the library's message, and nothing is played.
GST_START_TEST(rejected_input_posts_the_librarys_error) {
  std::vector<std::uint8_t> noise(5000);
  for (std::size_t i = 0; i < noise.size(); ++i)
    noise[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
  const std::string cut_xm = "Extended Module: cut short";
  const struct {
    std::vector<std::uint8_t> bytes;
    const char *properties;
    const char *message;
  } cases[] = {
      {noise, nullptr, "error loading file"},
      {std::vector<std::uint8_t>(cut_xm.begin(), cut_xm.end()), nullptr, "error loading file"},
      {{}, nullptr, "error loading file"},
      {demo_song(), "subsong=1", "invalid subsong"},
  };
  for (const auto &c : cases) {
    GstHarness *h = c.properties ? gst_harness_new_parse((std::string("quarveldec ") + c.properties).c_str())
                                 : gst_harness_new("quarveldec");
    GstBus *bus = gst_bus_new();
    gst_element_set_bus(h->element, bus);
    gst_harness_set_src_caps_str(h, "audio/x-mod");
    if (!c.bytes.empty())
      gst_harness_push(h, gst_buffer_new_memdup(c.bytes.data(), c.bytes.size()));
    gst_harness_push_event(h, gst_event_new_eos());
    gchar *text = error_message(bus);
    fail_unless(text != nullptr, "no error posted");
    fail_unless_equals_string(text, c.message);
    g_free(text);
    fail_unless_equals_int(gst_harness_buffers_received(h), 0);
    gst_element_set_bus(h->element, nullptr);
    gst_object_unref(bus);
    gst_harness_teardown(h);
  }
}
GST_END_TEST;

// A whole pipeline stops with the error instead of waiting, also when decodebin chose the element
// because GStreamer's type finder called a cut-off file a module.
GST_START_TEST(pipelines_stop_on_rejected_files) {
  gchar *dir = g_dir_make_tmp("quarveldec-check-XXXXXX", nullptr);
  const std::string file = std::string(dir) + "/cut.xm";
  {
    std::ofstream out(file, std::ios::binary);
    // The start of an XM header (signature, title, 0x1A, tracker name, version): enough for
    // GStreamer's type finder, too little for the library.
    std::string head = "Extended Module: ";
    head += std::string(20, 'x') + '\x1a' + std::string("FastTracker v2.00   ") + std::string("\x04\x01", 2);
    out << head;
  }
  for (const char *chain : {"quarveldec", "decodebin"}) {
    const std::string description = "filesrc location=\"" + file + "\" ! " + chain + " ! fakesink";
    GstElement *pipeline = gst_parse_launch(description.c_str(), nullptr);
    fail_unless(pipeline != nullptr);
    GstBus *bus = gst_element_get_bus(pipeline);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    gchar *text = error_message(bus);
    fail_unless(text != nullptr, "no error from %s", chain);
    fail_unless_equals_string(text, "error loading file");
    g_free(text);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(bus);
    gst_object_unref(pipeline);
  }
  g_unlink(file.c_str());
  g_rmdir(dir);
  g_free(dir);
}
GST_END_TEST;

// The framework's stress runs: state changes, property changes and seeks from other threads
// while the element plays, without crashes, leaks or warnings.
GST_START_TEST(stress_state_changes_properties_and_seeks) {
  const std::vector<std::uint8_t> song = demo_song();
  GstHarness *h = feed(song);
  GValue v = G_VALUE_INIT;
  g_value_init(&v, G_TYPE_DOUBLE);
  g_value_set_double(&v, -6.0);
  GstHarnessThread *gain = gst_harness_stress_property_start_full(h, "gain", &v, 100);
  g_value_unset(&v);
  GstEvent *seek = gst_event_new_seek(1.0, GST_FORMAT_TIME, seek_flags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                      GST_SEEK_TYPE_SET, 2 * GST_SECOND, GST_SEEK_TYPE_NONE, -1);
  GstHarnessThread *seeks = gst_harness_stress_send_upstream_event_start(h, seek);
  gst_event_unref(seek);  // the stress thread holds its own reference
  for (int i = 0; i < 200; ++i)
    if (GstBuffer *buf = gst_harness_try_pull(h))
      gst_buffer_unref(buf);
  g_usleep(200 * 1000);
  gst_harness_stress_thread_stop(seeks);
  gst_harness_stress_thread_stop(gain);
  GstHarnessThread *states = gst_harness_stress_statechange_start(h);
  g_usleep(200 * 1000);
  gst_harness_stress_thread_stop(states);
  gst_harness_teardown(h);

  // An element that never got input goes through every state and back.
  GstElement *dec = gst_element_factory_make("quarveldec", nullptr);
  for (int round = 0; round < 3; ++round) {
    for (GstState s : {GST_STATE_READY, GST_STATE_PAUSED, GST_STATE_PLAYING, GST_STATE_PAUSED, GST_STATE_READY,
                       GST_STATE_NULL})
      fail_unless(gst_element_set_state(dec, s) != GST_STATE_CHANGE_FAILURE);
  }
  gst_check_object_destroyed_on_unref(dec);
}
GST_END_TEST;

namespace {

Suite *quarveldec_suite() {
  Suite *s = suite_create("quarveldec");
  TCase *tc = tcase_create("general");
  tcase_set_timeout(tc, 60);
  suite_add_tcase(s, tc);
  tcase_add_test(tc, output_follows_downstream_caps_and_matches_the_library);
  tcase_add_test(tc, events_and_tags_come_in_order);
  tcase_add_test(tc, duration_position_and_seeking_queries);
  tcase_add_test(tc, seeks_land_where_asked);
  tcase_add_test(tc, seeks_past_the_end_and_with_a_stop);
  tcase_add_test(tc, rejected_input_posts_the_librarys_error);
  tcase_add_test(tc, pipelines_stop_on_rejected_files);
  tcase_add_test(tc, stress_state_changes_properties_and_seeks);
  return s;
}

}  // namespace

int main(int argc, char **argv) {
  // This build's plugin, a registry of its own, and leaked objects reported at the end.
  g_setenv("GST_PLUGIN_PATH", QUARVEL_PLUGIN_DIR, TRUE);
  g_setenv("GST_REGISTRY", QUARVEL_PLUGIN_DIR "/check-registry.bin", TRUE);
  g_setenv("GST_TRACERS", "leaks", FALSE);
  gst_check_init(&argc, &argv);
  const int failed = gst_check_run_suite(quarveldec_suite(), "quarveldec", __FILE__);
  return failed != 0;
}

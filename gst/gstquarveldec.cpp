// quarveldec: a GStreamer decoder element for tracker modules, built on libquarvel's public
// interface. A module is loaded whole, so the element collects its input until end-of-stream,
// loads it and then renders from its own source-pad task, answering time queries and seeks
// itself (the library seeks by time; nothing is forwarded upstream).
#include <gst/audio/audio.h>
#include <gst/gst.h>

#include <quarvel/quarvel.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

GST_DEBUG_CATEGORY_STATIC(quarveldec_debug);
#define GST_CAT_DEFAULT quarveldec_debug

namespace {

// The library reads whole files into memory; this keeps a stream that never ends (or a file that
// is not a module at all) from growing without bound.
constexpr std::size_t max_input_bytes = 512u * 1024u * 1024u;
// Frames per buffer, as the command-line player renders them.
constexpr std::size_t frames_per_buffer = 1024;

constexpr gint default_subsong = -1;
constexpr gint default_repeat = 0;
constexpr gint default_interpolation = 8;
constexpr gint default_stereo_separation = 100;
constexpr gdouble default_gain = 0.0;

enum {
  PROP_0,
  PROP_SUBSONG,
  PROP_REPEAT,
  PROP_INTERPOLATION,
  PROP_STEREO_SEPARATION,
  PROP_GAIN,
};

// Stereo first, so that negotiation picks it whenever downstream allows.
#define QUARVEL_SRC_CAPS                                                                        \
  "audio/x-raw, format = (string) { F32LE, S16LE }, layout = (string) interleaved, "          \
  "rate = (int) [ 8000, 192000 ], channels = (int) 2, channel-mask = (bitmask) 0x3; "          \
  "audio/x-raw, format = (string) { F32LE, S16LE }, layout = (string) interleaved, "          \
  "rate = (int) [ 8000, 192000 ], channels = (int) 1"

GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("audio/x-mod"));
GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(QUARVEL_SRC_CAPS));

// A read-only stream over the collected bytes, so the library reads them without another copy.
class memory_buffer : public std::streambuf {
public:
  memory_buffer(const std::uint8_t *data, std::size_t size) {
    char *p = const_cast<char *>(reinterpret_cast<const char *>(data));
    setg(p, p, p + size);
  }

protected:
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
    const off_type size = egptr() - eback();
    off_type to = dir == std::ios_base::beg ? off : dir == std::ios_base::cur ? (gptr() - eback()) + off : size + off;
    if (to < 0 || to > size)
      return pos_type(off_type(-1));
    setg(eback(), eback() + to, egptr());
    return pos_type(to);
  }
  pos_type seekpos(pos_type pos, std::ios_base::openmode mode) override {
    return seekoff(off_type(pos), std::ios_base::beg, mode);
  }
};

}  // namespace

G_BEGIN_DECLS
#define GST_TYPE_QUARVEL_DEC (gst_quarvel_dec_get_type())
G_DECLARE_FINAL_TYPE(GstQuarvelDec, gst_quarvel_dec, GST, QUARVEL_DEC, GstElement)
G_END_DECLS

struct _GstQuarvelDec {
  GstElement parent;
  GstPad *sinkpad;
  GstPad *srcpad;

  // Properties, under the object lock. `params_changed` tells the streaming thread to hand the
  // render parameters to the library before its next buffer.
  gint subsong;
  gint repeat;
  gint interpolation;
  gint stereo_separation;
  gdouble gain;
  gboolean params_changed;

  // The file: filled by the upstream streaming thread until the module is loaded, then read by
  // every seek (under the source pad's stream lock).
  std::vector<std::uint8_t> *input;
  gboolean input_too_large;

  // The loaded song and the output state, under the source pad's stream lock (the task holds it
  // while it runs; seeks take it).
  quarvel::module *module;
  gboolean started;            // the source task was started for this stream
  gboolean need_stream_start;  // stream-start, caps and tags still to be sent
  gboolean need_segment;
  gboolean at_end;
  gboolean discont;  // the next buffer starts a new stretch of output (start or seek)
  gint rate;  // 0 until negotiated
  gint channels;
  gboolean is_float;
  GstSegment segment;
  guint32 seqnum;
  // Output time is base_ns plus `frames` at the current rate; the base moves on a seek or a
  // change of rate, so timestamps never drift by rounding.
  GstClockTime base_ns;
  guint64 frames;
  GstClockTime skip_until_ns;  // an accurate seek renders and drops up to here
  std::vector<float> *planar_float;
  std::vector<std::int16_t> *planar_s16;

  // Answers for the time queries, under the object lock.
  GstClockTime duration_ns;  // GST_CLOCK_TIME_NONE when the song repeats forever or is not loaded
  GstClockTime song_ns;      // one pass through the song (or the chosen subsong)
  GstClockTime position_ns;
};

G_DEFINE_TYPE(GstQuarvelDec, gst_quarvel_dec, GST_TYPE_ELEMENT)

namespace {

GstClockTime seconds_to_ns(double s) {
  if (!(s > 0.0))
    return 0;
  return static_cast<GstClockTime>(std::llround(s * GST_SECOND));
}

GstClockTime output_time(GstQuarvelDec *dec) {
  if (dec->rate <= 0)
    return dec->base_ns;
  return dec->base_ns + gst_util_uint64_scale_int(dec->frames, GST_SECOND, dec->rate);
}

// Render parameters from the properties; the library throws on values it refuses, and those
// are reported as a warning rather than stopping playback.
void apply_render_parameters(GstQuarvelDec *dec) {
  GST_OBJECT_LOCK(dec);
  const gint interpolation = dec->interpolation;
  const gint separation = dec->stereo_separation;
  const gdouble gain_db = dec->gain;
  dec->params_changed = FALSE;
  GST_OBJECT_UNLOCK(dec);
  // The player's rule: dB times 100, truncated, is the gain in millibel.
  const double mb = std::clamp(gain_db * 100.0, -2147483648.0, 2147483647.0);
  try {
    dec->module->set_render_parameter(quarvel::module::master_gain, static_cast<std::int32_t>(mb));
    dec->module->set_render_parameter(quarvel::module::stereo_separation, separation);
    dec->module->set_render_parameter(quarvel::module::filter_length, interpolation);
  } catch (const std::exception &e) {
    GST_ELEMENT_WARNING(dec, LIBRARY, SETTINGS, ("%s", e.what()), (nullptr));
  }
}

void update_durations(GstQuarvelDec *dec) {
  const double song = dec->module ? dec->module->duration_seconds() : 0.0;
  GST_OBJECT_LOCK(dec);
  dec->song_ns = dec->module ? seconds_to_ns(song) : GST_CLOCK_TIME_NONE;
  if (!dec->module || dec->repeat < 0)
    dec->duration_ns = GST_CLOCK_TIME_NONE;
  else
    dec->duration_ns = dec->song_ns * (static_cast<guint64>(dec->repeat) + 1);
  GST_OBJECT_UNLOCK(dec);
}

void reset_stream(GstQuarvelDec *dec) {
  delete dec->module;
  dec->module = nullptr;
  dec->input->clear();
  dec->input->shrink_to_fit();
  dec->input_too_large = FALSE;
  dec->started = FALSE;
  dec->need_stream_start = TRUE;
  dec->need_segment = TRUE;
  dec->at_end = FALSE;
  dec->discont = TRUE;
  dec->rate = 0;
  dec->channels = 0;
  dec->is_float = TRUE;
  gst_segment_init(&dec->segment, GST_FORMAT_TIME);
  dec->seqnum = gst_util_seqnum_next();
  dec->base_ns = 0;
  dec->frames = 0;
  dec->skip_until_ns = 0;
  GST_OBJECT_LOCK(dec);
  dec->duration_ns = GST_CLOCK_TIME_NONE;
  dec->song_ns = GST_CLOCK_TIME_NONE;
  dec->position_ns = 0;
  GST_OBJECT_UNLOCK(dec);
}

GstTagList *song_tags(GstQuarvelDec *dec) {
  GstTagList *tags = gst_tag_list_new_empty();
  auto add = [&](const char *tag, const std::string &value) {
    if (!value.empty() && g_utf8_validate(value.c_str(), -1, nullptr))
      gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, tag, value.c_str(), nullptr);
  };
  quarvel::module &mod = *dec->module;
  add(GST_TAG_TITLE, mod.metadata_value("title"));
  add(GST_TAG_ARTIST, mod.metadata_value("artist"));
  add(GST_TAG_COMMENT, mod.metadata_value("message"));
  add(GST_TAG_ENCODER, mod.metadata_value("tracker"));
  // A packed or wrapped module names its wrapper as the container and the song format as the
  // codec; a plain one is both.
  const std::string type = mod.metadata_value("type_long");
  const std::string container = mod.metadata_value("container_long");
  add(GST_TAG_CONTAINER_FORMAT, container.empty() ? type : container);
  add(GST_TAG_AUDIO_CODEC, type);
  const std::string date = mod.metadata_value("date");
  if (!date.empty()) {
    if (GstDateTime *dt = gst_date_time_new_from_iso8601_string(date.c_str())) {
      gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_TAG_DATE_TIME, dt, nullptr);
      gst_date_time_unref(dt);
    }
  }
  GST_OBJECT_LOCK(dec);
  const GstClockTime duration = dec->duration_ns;
  GST_OBJECT_UNLOCK(dec);
  if (GST_CLOCK_TIME_IS_VALID(duration))
    gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_TAG_DURATION, duration, nullptr);
  gst_tag_list_set_scope(tags, GST_TAG_SCOPE_GLOBAL);
  return tags;
}

void src_loop(gpointer user_data);

// A module from the collected bytes with the chosen subsong and repeat count; throws the
// library's exception when it refuses them.
std::unique_ptr<quarvel::module> build_module(GstQuarvelDec *dec, std::ostringstream &log) {
  GST_OBJECT_LOCK(dec);
  const gint subsong = dec->subsong;
  const gint repeat = dec->repeat;
  GST_OBJECT_UNLOCK(dec);
  memory_buffer buf(dec->input->data(), dec->input->size());
  std::istream stream(&buf);
  auto mod = std::make_unique<quarvel::module>(stream, log);
  mod->choose_subsong(subsong);
  mod->set_repeats(repeat);
  return mod;
}

// Loads the collected file. On failure the library's message becomes the element error. The
// bytes are kept: every seek starts again from a freshly loaded song (see handle_seek).
gboolean load_module(GstQuarvelDec *dec) {
  if (dec->input_too_large) {
    GST_ELEMENT_ERROR(dec, STREAM, DECODE, ("file too large for a module (more than %u MiB)",
                                            static_cast<unsigned>(max_input_bytes >> 20)),
                      (nullptr));
    return FALSE;
  }
  std::ostringstream log;
  try {
    dec->module = build_module(dec, log).release();
  } catch (const std::exception &e) {
    std::string details = std::to_string(dec->input->size()) + " bytes";
    if (!log.str().empty())
      details += "; " + log.str();
    GST_ELEMENT_ERROR(dec, STREAM, DECODE, ("%s", e.what()), ("%s", details.c_str()));
    return FALSE;
  }
  if (!log.str().empty())
    GST_INFO_OBJECT(dec, "library: %s", log.str().c_str());
  apply_render_parameters(dec);
  update_durations(dec);
  GST_INFO_OBJECT(dec, "loaded %s, %.3f s", dec->module->metadata_value("type").c_str(),
                  dec->module->duration_seconds());
  return TRUE;
}

GstFlowReturn sink_chain(GstPad *, GstObject *parent, GstBuffer *buffer) {
  GstQuarvelDec *dec = GST_QUARVEL_DEC(parent);
  if (dec->started) {
    gst_buffer_unref(buffer);
    return GST_FLOW_EOS;
  }
  const gsize size = gst_buffer_get_size(buffer);
  if (dec->input_too_large || dec->input->size() + size > max_input_bytes) {
    dec->input_too_large = TRUE;
  } else {
    const std::size_t at = dec->input->size();
    dec->input->resize(at + size);
    gst_buffer_extract(buffer, 0, dec->input->data() + at, size);
  }
  gst_buffer_unref(buffer);
  if (dec->input_too_large) {
    load_module(dec);
    return GST_FLOW_ERROR;
  }
  return GST_FLOW_OK;
}

gboolean sink_event(GstPad *pad, GstObject *parent, GstEvent *event) {
  GstQuarvelDec *dec = GST_QUARVEL_DEC(parent);
  switch (GST_EVENT_TYPE(event)) {
  case GST_EVENT_EOS: {
    gst_event_unref(event);
    if (dec->started)
      return TRUE;
    GST_PAD_STREAM_LOCK(dec->srcpad);
    const gboolean ok = load_module(dec);
    if (ok) {
      dec->started = TRUE;
      gst_pad_start_task(dec->srcpad, src_loop, dec, nullptr);
    }
    GST_PAD_STREAM_UNLOCK(dec->srcpad);
    return ok;
  }
  // The element makes its own stream: upstream's byte segments, caps and tags mean nothing
  // downstream, and its flushes come before the file is complete.
  case GST_EVENT_STREAM_START:
  case GST_EVENT_CAPS:
  case GST_EVENT_SEGMENT:
  case GST_EVENT_TAG:
  case GST_EVENT_FLUSH_START:
  case GST_EVENT_FLUSH_STOP:
    gst_event_unref(event);
    return TRUE;
  default:
    return gst_pad_event_default(pad, parent, event);
  }
}

gboolean negotiate(GstQuarvelDec *dec) {
  GstCaps *templ = gst_pad_get_pad_template_caps(dec->srcpad);
  GstCaps *caps = gst_pad_peer_query_caps(dec->srcpad, templ);
  gst_caps_unref(templ);
  if (!caps || gst_caps_is_empty(caps)) {
    if (caps)
      gst_caps_unref(caps);
    return FALSE;
  }
  caps = gst_caps_truncate(caps);
  caps = gst_caps_make_writable(caps);
  GstStructure *s = gst_caps_get_structure(caps, 0);
  gst_structure_fixate_field_string(s, "format", "F32LE");
  gst_structure_fixate_field_nearest_int(s, "rate", 48000);
  gst_structure_fixate_field_nearest_int(s, "channels", 2);
  caps = gst_caps_fixate(caps);
  GstAudioInfo info;
  gboolean ok = gst_audio_info_from_caps(&info, caps) &&
                (GST_AUDIO_INFO_FORMAT(&info) == GST_AUDIO_FORMAT_F32LE ||
                 GST_AUDIO_INFO_FORMAT(&info) == GST_AUDIO_FORMAT_S16LE) &&
                (GST_AUDIO_INFO_CHANNELS(&info) == 1 || GST_AUDIO_INFO_CHANNELS(&info) == 2);
  if (ok) {
    GstCaps *current = gst_pad_get_current_caps(dec->srcpad);
    if (!current || !gst_caps_is_equal(current, caps))
      ok = gst_pad_set_caps(dec->srcpad, caps);
    if (current)
      gst_caps_unref(current);
  }
  if (ok) {
    const gint rate = GST_AUDIO_INFO_RATE(&info);
    if (dec->rate > 0 && rate != dec->rate) {
      // Keep the time reached so far; count frames at the new rate from there.
      dec->base_ns = output_time(dec);
      dec->frames = 0;
    }
    dec->rate = rate;
    dec->channels = GST_AUDIO_INFO_CHANNELS(&info);
    dec->is_float = GST_AUDIO_INFO_FORMAT(&info) == GST_AUDIO_FORMAT_F32LE;
    GST_INFO_OBJECT(dec, "output %" GST_PTR_FORMAT, static_cast<void *>(caps));
  }
  gst_caps_unref(caps);
  return ok;
}

// Renders up to `count` frames interleaved into `out`; returns the frames written.
std::size_t render_into(GstQuarvelDec *dec, std::size_t count, guint8 *out) {
  quarvel::module &mod = *dec->module;
  if (dec->is_float) {
    float *dst = reinterpret_cast<float *>(out);
    if (dec->channels == 1)
      return mod.render(dec->rate, count, dst);
    dec->planar_float->resize(2 * count);
    float *l = dec->planar_float->data(), *r = l + count;
    const std::size_t n = mod.render(dec->rate, count, l, r);
    for (std::size_t i = 0; i < n; ++i) {
      dst[2 * i] = l[i];
      dst[2 * i + 1] = r[i];
    }
    return n;
  }
  std::int16_t *dst = reinterpret_cast<std::int16_t *>(out);
  if (dec->channels == 1)
    return mod.render(dec->rate, count, dst);
  dec->planar_s16->resize(2 * count);
  std::int16_t *l = dec->planar_s16->data(), *r = l + count;
  const std::size_t n = mod.render(dec->rate, count, l, r);
  for (std::size_t i = 0; i < n; ++i) {
    dst[2 * i] = l[i];
    dst[2 * i + 1] = r[i];
  }
  return n;
}

void finish_stream(GstQuarvelDec *dec) {
  dec->at_end = TRUE;
  if (dec->segment.flags & GST_SEGMENT_FLAG_SEGMENT) {
    const gint64 stop = GST_CLOCK_TIME_IS_VALID(dec->segment.stop) ? dec->segment.stop : output_time(dec);
    GstMessage *msg = gst_message_new_segment_done(GST_OBJECT(dec), GST_FORMAT_TIME, stop);
    gst_message_set_seqnum(msg, dec->seqnum);
    gst_element_post_message(GST_ELEMENT(dec), msg);
    GstEvent *done = gst_event_new_segment_done(GST_FORMAT_TIME, stop);
    gst_event_set_seqnum(done, dec->seqnum);
    gst_pad_push_event(dec->srcpad, done);
  } else {
    GstEvent *eos = gst_event_new_eos();
    gst_event_set_seqnum(eos, dec->seqnum);
    gst_pad_push_event(dec->srcpad, eos);
  }
  gst_pad_pause_task(dec->srcpad);
}

void src_loop(gpointer user_data) {
  GstQuarvelDec *dec = GST_QUARVEL_DEC(user_data);
  if (!dec->module || dec->at_end) {
    gst_pad_pause_task(dec->srcpad);
    return;
  }
  if (dec->need_stream_start) {
    gchar *id = gst_pad_create_stream_id(dec->srcpad, GST_ELEMENT(dec), nullptr);
    GstEvent *start = gst_event_new_stream_start(id);
    gst_event_set_group_id(start, gst_util_group_id_next());
    g_free(id);
    gst_pad_push_event(dec->srcpad, start);
  }
  // Always test (and so clear) the flag: linking the pad sets it before the first negotiation.
  const gboolean reconfigure = gst_pad_check_reconfigure(dec->srcpad);
  if (dec->rate == 0 || reconfigure) {
    if (!negotiate(dec)) {
      GST_ELEMENT_FLOW_ERROR(dec, GST_FLOW_NOT_NEGOTIATED);
      finish_stream(dec);
      return;
    }
  }
  if (dec->need_stream_start) {
    dec->need_stream_start = FALSE;
    gst_pad_push_event(dec->srcpad, gst_event_new_tag(song_tags(dec)));
  }
  if (dec->need_segment) {
    dec->need_segment = FALSE;
    GstEvent *seg = gst_event_new_segment(&dec->segment);
    gst_event_set_seqnum(seg, dec->seqnum);
    gst_pad_push_event(dec->srcpad, seg);
  }
  GST_OBJECT_LOCK(dec);
  const gboolean changed = dec->params_changed;
  GST_OBJECT_UNLOCK(dec);
  if (changed)
    apply_render_parameters(dec);

  const gsize frame_bytes = static_cast<gsize>(dec->channels) * (dec->is_float ? 4 : 2);
  try {
    // An accurate seek ends where the library landed; the frames up to the requested time are
    // rendered and dropped.
    std::vector<guint8> scratch;
    while (GST_CLOCK_TIME_IS_VALID(dec->skip_until_ns) && output_time(dec) < dec->skip_until_ns) {
      const guint64 until = gst_util_uint64_scale_int_round(dec->skip_until_ns - dec->base_ns, dec->rate, GST_SECOND);
      if (until <= dec->frames)
        break;
      const guint64 want = until - dec->frames;
      scratch.resize(frames_per_buffer * frame_bytes);
      const std::size_t n = render_into(dec, std::min<guint64>(want, frames_per_buffer), scratch.data());
      dec->frames += n;
      if (n == 0)
        break;
    }
    dec->skip_until_ns = GST_CLOCK_TIME_NONE;

    std::size_t count = frames_per_buffer;
    const GstClockTime pts = output_time(dec);
    if (GST_CLOCK_TIME_IS_VALID(dec->segment.stop)) {
      if (pts >= static_cast<GstClockTime>(dec->segment.stop)) {
        finish_stream(dec);
        return;
      }
      // Frames that start before the stop.
      const guint64 end = dec->segment.stop <= dec->base_ns
                              ? 0
                              : gst_util_uint64_scale_int_ceil(dec->segment.stop - dec->base_ns, dec->rate, GST_SECOND);
      if (end <= dec->frames) {
        finish_stream(dec);
        return;
      }
      count = static_cast<std::size_t>(std::min<guint64>(count, end - dec->frames));
    }
    GstBuffer *buf = gst_buffer_new_allocate(nullptr, count * frame_bytes, nullptr);
    GstMapInfo map;
    gst_buffer_map(buf, &map, GST_MAP_WRITE);
    const std::size_t n = render_into(dec, count, map.data);
    gst_buffer_unmap(buf, &map);
    if (n == 0) {
      gst_buffer_unref(buf);
      finish_stream(dec);
      return;
    }
    gst_buffer_set_size(buf, n * frame_bytes);
    GST_BUFFER_OFFSET(buf) = dec->frames;
    dec->frames += n;
    GST_BUFFER_OFFSET_END(buf) = dec->frames;
    GST_BUFFER_PTS(buf) = pts;
    GST_BUFFER_DURATION(buf) = output_time(dec) - pts;
    if (dec->discont) {
      GST_BUFFER_FLAG_SET(buf, GST_BUFFER_FLAG_DISCONT);
      dec->discont = FALSE;
    }
    GST_OBJECT_LOCK(dec);
    dec->position_ns = pts;
    GST_OBJECT_UNLOCK(dec);
    const GstFlowReturn ret = gst_pad_push(dec->srcpad, buf);
    GST_OBJECT_LOCK(dec);
    dec->position_ns = output_time(dec);
    GST_OBJECT_UNLOCK(dec);
    if (ret != GST_FLOW_OK) {
      GST_DEBUG_OBJECT(dec, "pausing: %s", gst_flow_get_name(ret));
      if (ret == GST_FLOW_EOS) {
        finish_stream(dec);
      } else if (ret == GST_FLOW_NOT_LINKED || ret < GST_FLOW_EOS) {
        GST_ELEMENT_FLOW_ERROR(dec, ret);
        finish_stream(dec);
      } else {
        gst_pad_pause_task(dec->srcpad);
      }
      return;
    }
    // Fewer frames than asked for: the song has ended (after its repeats).
    if (n < count)
      finish_stream(dec);
  } catch (const std::exception &e) {
    GST_ELEMENT_ERROR(dec, STREAM, DECODE, ("%s", e.what()), (nullptr));
    finish_stream(dec);
  }
}

// Places the library at `target` (output time, repeats counted as passes through the song) and
// returns the time where it landed.
GstClockTime seek_library(GstQuarvelDec *dec, GstClockTime target) {
  GST_OBJECT_LOCK(dec);
  const gint repeat = dec->repeat;
  const GstClockTime song = dec->song_ns;
  GST_OBJECT_UNLOCK(dec);
  guint64 pass = 0;
  GstClockTime within = target;
  if (GST_CLOCK_TIME_IS_VALID(song) && song > 0) {
    pass = target / song;
    within = target % song;
  }
  if (repeat >= 0 && pass > static_cast<guint64>(repeat)) {
    // Past the last pass: the end of the song, which then renders nothing.
    dec->module->set_repeats(0);
    dec->module->seek_seconds(static_cast<double>(song) / GST_SECOND);
    return target;
  }
  dec->module->set_repeats(repeat < 0 ? -1 : repeat - static_cast<gint>(pass));
  const double landed = dec->module->seek_seconds(static_cast<double>(within) / GST_SECOND);
  return pass * song + std::min(seconds_to_ns(landed), within);
}

gboolean handle_seek(GstQuarvelDec *dec, GstEvent *event) {
  gdouble rate;
  GstFormat format;
  GstSeekFlags flags;
  GstSeekType start_type, stop_type;
  gint64 start, stop;
  gst_event_parse_seek(event, &rate, &format, &flags, &start_type, &start, &stop_type, &stop);
  if (format != GST_FORMAT_TIME || rate != 1.0) {
    GST_DEBUG_OBJECT(dec, "only time seeks at normal rate are supported");
    return FALSE;
  }
  const guint32 seqnum = gst_event_get_seqnum(event);
  const gboolean flush = (flags & GST_SEEK_FLAG_FLUSH) != 0;
  if (flush) {
    GstEvent *e = gst_event_new_flush_start();
    gst_event_set_seqnum(e, seqnum);
    gst_pad_push_event(dec->srcpad, e);
  } else {
    gst_pad_pause_task(dec->srcpad);
  }
  GST_PAD_STREAM_LOCK(dec->srcpad);
  if (!dec->module) {
    GST_PAD_STREAM_UNLOCK(dec->srcpad);
    if (flush) {
      GstEvent *e = gst_event_new_flush_stop(TRUE);
      gst_event_set_seqnum(e, seqnum);
      gst_pad_push_event(dec->srcpad, e);
    }
    return FALSE;
  }
  GstSegment seg = dec->segment;
  gboolean update = FALSE;
  GST_OBJECT_LOCK(dec);
  const GstClockTime duration = dec->duration_ns;
  GST_OBJECT_UNLOCK(dec);
  seg.duration = GST_CLOCK_TIME_IS_VALID(duration) ? duration : -1;
  // A start past the stop that stays in place is no segment at all.
  const gint64 new_start = start_type == GST_SEEK_TYPE_SET ? start : static_cast<gint64>(seg.start);
  const gint64 new_stop = stop_type == GST_SEEK_TYPE_SET ? stop : static_cast<gint64>(seg.stop);
  const gboolean from_end = start_type == GST_SEEK_TYPE_END || stop_type == GST_SEEK_TYPE_END;
  gboolean ok = from_end ? GST_CLOCK_TIME_IS_VALID(duration) : (new_stop < 0 || new_start <= new_stop);
  if (ok)
    ok = gst_segment_do_seek(&seg, rate, format, flags, start_type, start, stop_type, stop, &update);
  if (ok) {
    const GstClockTime target = seg.position;
    GstClockTime landed = target;
    try {
      // The library's seek keeps the voices that were sounding; a freshly loaded song makes the
      // output after a seek the same whatever played before, the same as the player's --seek.
      std::ostringstream log;
      std::unique_ptr<quarvel::module> fresh = build_module(dec, log);
      delete dec->module;
      dec->module = fresh.release();
      apply_render_parameters(dec);
      landed = seek_library(dec, target);
    } catch (const std::exception &e) {
      GST_ELEMENT_WARNING(dec, STREAM, DECODE, ("%s", e.what()), (nullptr));
    }
    GST_DEBUG_OBJECT(dec, "seek to %" GST_TIME_FORMAT " landed at %" GST_TIME_FORMAT, GST_TIME_ARGS(target),
                     GST_TIME_ARGS(landed));
    dec->base_ns = landed;
    dec->frames = 0;
    if (flags & GST_SEEK_FLAG_ACCURATE) {
      dec->skip_until_ns = target;
    } else {
      // Playback goes on from where the library landed; the segment starts there too.
      dec->skip_until_ns = GST_CLOCK_TIME_NONE;
      seg.start = seg.position = seg.time = landed;
    }
    dec->segment = seg;
    dec->seqnum = seqnum;
    dec->need_segment = TRUE;
    dec->at_end = FALSE;
    dec->discont = TRUE;
    GST_OBJECT_LOCK(dec);
    dec->position_ns = target;
    GST_OBJECT_UNLOCK(dec);
    if (seg.flags & GST_SEGMENT_FLAG_SEGMENT) {
      GstMessage *msg = gst_message_new_segment_start(GST_OBJECT(dec), GST_FORMAT_TIME, seg.start);
      gst_message_set_seqnum(msg, seqnum);
      gst_element_post_message(GST_ELEMENT(dec), msg);
    }
  }
  if (flush) {
    GstEvent *e = gst_event_new_flush_stop(TRUE);
    gst_event_set_seqnum(e, seqnum);
    gst_pad_push_event(dec->srcpad, e);
  }
  if (dec->started)
    gst_pad_start_task(dec->srcpad, src_loop, dec, nullptr);
  GST_PAD_STREAM_UNLOCK(dec->srcpad);
  return ok;
}

gboolean src_event(GstPad *pad, GstObject *parent, GstEvent *event) {
  GstQuarvelDec *dec = GST_QUARVEL_DEC(parent);
  if (GST_EVENT_TYPE(event) == GST_EVENT_SEEK) {
    const gboolean ok = handle_seek(dec, event);
    gst_event_unref(event);
    return ok;
  }
  // Upstream holds only bytes that are already loaded; nothing else is forwarded to it.
  if (GST_EVENT_TYPE(event) == GST_EVENT_RECONFIGURE || GST_EVENT_TYPE(event) == GST_EVENT_QOS ||
      GST_EVENT_TYPE(event) == GST_EVENT_LATENCY || GST_EVENT_TYPE(event) == GST_EVENT_NAVIGATION) {
    if (GST_EVENT_TYPE(event) == GST_EVENT_RECONFIGURE)
      gst_pad_mark_reconfigure(pad);
    gst_event_unref(event);
    return TRUE;
  }
  return gst_pad_event_default(pad, parent, event);
}

gboolean src_query(GstPad *pad, GstObject *parent, GstQuery *query) {
  GstQuarvelDec *dec = GST_QUARVEL_DEC(parent);
  switch (GST_QUERY_TYPE(query)) {
  case GST_QUERY_DURATION: {
    GstFormat format;
    gst_query_parse_duration(query, &format, nullptr);
    GST_OBJECT_LOCK(dec);
    const GstClockTime duration = dec->duration_ns;
    GST_OBJECT_UNLOCK(dec);
    if (format != GST_FORMAT_TIME || !GST_CLOCK_TIME_IS_VALID(duration))
      return FALSE;
    gst_query_set_duration(query, GST_FORMAT_TIME, duration);
    return TRUE;
  }
  case GST_QUERY_POSITION: {
    GstFormat format;
    gst_query_parse_position(query, &format, nullptr);
    if (format != GST_FORMAT_TIME)
      return FALSE;
    GST_OBJECT_LOCK(dec);
    const GstClockTime position = dec->position_ns;
    const gboolean loaded = GST_CLOCK_TIME_IS_VALID(dec->song_ns);
    GST_OBJECT_UNLOCK(dec);
    if (!loaded)
      return FALSE;
    gst_query_set_position(query, GST_FORMAT_TIME, position);
    return TRUE;
  }
  case GST_QUERY_SEEKING: {
    GstFormat format;
    gst_query_parse_seeking(query, &format, nullptr, nullptr, nullptr);
    GST_OBJECT_LOCK(dec);
    const GstClockTime duration = dec->duration_ns;
    const gboolean loaded = GST_CLOCK_TIME_IS_VALID(dec->song_ns);
    GST_OBJECT_UNLOCK(dec);
    if (format != GST_FORMAT_TIME || !loaded) {
      gst_query_set_seeking(query, format, FALSE, -1, -1);
      return TRUE;
    }
    gst_query_set_seeking(query, GST_FORMAT_TIME, TRUE, 0, GST_CLOCK_TIME_IS_VALID(duration) ? gint64(duration) : -1);
    return TRUE;
  }
  default:
    return gst_pad_query_default(pad, parent, query);
  }
}

gboolean src_activate_mode(GstPad *pad, GstObject *, GstPadMode mode, gboolean active) {
  if (mode != GST_PAD_MODE_PUSH)
    return FALSE;
  if (!active)
    return gst_pad_stop_task(pad);
  return TRUE;
}

void set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec) {
  GstQuarvelDec *dec = GST_QUARVEL_DEC(object);
  GST_OBJECT_LOCK(dec);
  switch (id) {
  case PROP_SUBSONG: dec->subsong = g_value_get_int(value); break;
  case PROP_REPEAT: dec->repeat = g_value_get_int(value); break;
  case PROP_INTERPOLATION: dec->interpolation = g_value_get_int(value); break;
  case PROP_STEREO_SEPARATION: dec->stereo_separation = g_value_get_int(value); break;
  case PROP_GAIN: dec->gain = g_value_get_double(value); break;
  default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
  }
  if (id == PROP_INTERPOLATION || id == PROP_STEREO_SEPARATION || id == PROP_GAIN)
    dec->params_changed = TRUE;
  GST_OBJECT_UNLOCK(dec);
}

void get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec) {
  GstQuarvelDec *dec = GST_QUARVEL_DEC(object);
  GST_OBJECT_LOCK(dec);
  switch (id) {
  case PROP_SUBSONG: g_value_set_int(value, dec->subsong); break;
  case PROP_REPEAT: g_value_set_int(value, dec->repeat); break;
  case PROP_INTERPOLATION: g_value_set_int(value, dec->interpolation); break;
  case PROP_STEREO_SEPARATION: g_value_set_int(value, dec->stereo_separation); break;
  case PROP_GAIN: g_value_set_double(value, dec->gain); break;
  default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
  }
  GST_OBJECT_UNLOCK(dec);
}

GstStateChangeReturn change_state(GstElement *element, GstStateChange transition) {
  GstQuarvelDec *dec = GST_QUARVEL_DEC(element);
  if (transition == GST_STATE_CHANGE_READY_TO_PAUSED)
    reset_stream(dec);
  const GstStateChangeReturn ret = GST_ELEMENT_CLASS(gst_quarvel_dec_parent_class)->change_state(element, transition);
  // The pads are inactive now, so the task has stopped.
  if (transition == GST_STATE_CHANGE_PAUSED_TO_READY)
    reset_stream(dec);
  return ret;
}

void finalize(GObject *object) {
  GstQuarvelDec *dec = GST_QUARVEL_DEC(object);
  delete dec->module;
  delete dec->input;
  delete dec->planar_float;
  delete dec->planar_s16;
  G_OBJECT_CLASS(gst_quarvel_dec_parent_class)->finalize(object);
}

}  // namespace

static void gst_quarvel_dec_class_init(GstQuarvelDecClass *klass) {
  GObjectClass *gobject_class = G_OBJECT_CLASS(klass);
  GstElementClass *element_class = GST_ELEMENT_CLASS(klass);
  gobject_class->set_property = set_property;
  gobject_class->get_property = get_property;
  gobject_class->finalize = finalize;
  element_class->change_state = change_state;

  const auto ready = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY);
  const auto playing =
      static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING);
  g_object_class_install_property(
      gobject_class, PROP_SUBSONG,
      g_param_spec_int("subsong", "Subsong", "Subsong to play (-1: all subsongs in turn)", -1, G_MAXINT,
                       default_subsong, ready));
  g_object_class_install_property(
      gobject_class, PROP_REPEAT,
      g_param_spec_int("repeat", "Repeat", "How many more times the song is played (-1: forever)", -1, G_MAXINT,
                       default_repeat, ready));
  g_object_class_install_property(
      gobject_class, PROP_INTERPOLATION,
      g_param_spec_int("interpolation", "Interpolation",
                       "Interpolation filter length in taps: 1 nearest, 2 linear, 4 cubic, 8 windowed sinc", 1, 8,
                       default_interpolation, playing));
  g_object_class_install_property(
      gobject_class, PROP_STEREO_SEPARATION,
      g_param_spec_int("stereo-separation", "Stereo separation", "Stereo separation in percent", 0, 400,
                       default_stereo_separation, playing));
  g_object_class_install_property(
      gobject_class, PROP_GAIN,
      g_param_spec_double("gain", "Gain", "Output gain in dB", -100.0, 40.0, default_gain, playing));

  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(element_class, "Tracker module decoder", "Codec/Decoder/Audio",
                                        "Plays tracker modules (MOD, S3M, XM, IT and more) with libquarvel",
                                        "the quarvel developers");
}

static void gst_quarvel_dec_init(GstQuarvelDec *dec) {
  dec->sinkpad = gst_pad_new_from_static_template(&sink_template, "sink");
  gst_pad_set_chain_function(dec->sinkpad, sink_chain);
  gst_pad_set_event_function(dec->sinkpad, sink_event);
  gst_element_add_pad(GST_ELEMENT(dec), dec->sinkpad);

  dec->srcpad = gst_pad_new_from_static_template(&src_template, "src");
  gst_pad_set_event_function(dec->srcpad, src_event);
  gst_pad_set_query_function(dec->srcpad, src_query);
  gst_pad_set_activatemode_function(dec->srcpad, src_activate_mode);
  gst_pad_use_fixed_caps(dec->srcpad);
  gst_element_add_pad(GST_ELEMENT(dec), dec->srcpad);

  dec->subsong = default_subsong;
  dec->repeat = default_repeat;
  dec->interpolation = default_interpolation;
  dec->stereo_separation = default_stereo_separation;
  dec->gain = default_gain;
  dec->input = new std::vector<std::uint8_t>();
  dec->planar_float = new std::vector<float>();
  dec->planar_s16 = new std::vector<std::int16_t>();
  reset_stream(dec);
}

// ---------------------------------------------------------------- type finding

namespace {

// Files GStreamer's own type finder does not know (or takes for something else), recognised by
// the library's probe from the first bytes. Only as likely as "possible": where a type finder of
// GStreamer is surer, it wins.
void typefind_module(GstTypeFind *tf, gpointer) {
  const guint64 length = gst_type_find_get_length(tf);
  guint64 size = length > 0 ? std::min<guint64>(length, quarvel::probe_size) : quarvel::probe_size;
  const guint8 *data = nullptr;
  // A stream of unknown length may offer less than the probe size.
  while (size >= 16 && !(data = gst_type_find_peek(tf, 0, static_cast<guint>(size))))
    size /= 2;
  if (!data)
    return;
  const quarvel::probe_result found =
      quarvel::probe(data, size, length > 0 ? static_cast<std::int64_t>(length) : -1);
  if (found.answer == quarvel::probe_result::not_supported)
    return;
  GstCaps *caps = gst_caps_new_empty_simple("audio/x-mod");
  if (!found.type.empty())
    gst_caps_set_simple(caps, "type", G_TYPE_STRING, found.type.c_str(), nullptr);
  // A packer's content is only known after unpacking the whole file.
  const guint probability = found.answer == quarvel::probe_result::supported ? GST_TYPE_FIND_POSSIBLE : 30;
  gst_type_find_suggest(tf, probability, caps);
  gst_caps_unref(caps);
}

gboolean plugin_init(GstPlugin *plugin) {
  GST_DEBUG_CATEGORY_INIT(quarveldec_debug, "quarveldec", 0, "tracker module decoder");
  std::string extensions;
  try {
    for (const std::string &e : quarvel::supported_extensions())
      extensions += (extensions.empty() ? "" : ",") + e;
  } catch (const std::exception &) {
  }
  GstCaps *caps = gst_caps_new_empty_simple("audio/x-mod");
  const gboolean typefind_ok = gst_type_find_register(plugin, "quarvel-module", GST_RANK_MARGINAL, typefind_module,
                                                      extensions.c_str(), caps, nullptr, nullptr);
  gst_caps_unref(caps);
  return typefind_ok && gst_element_register(plugin, "quarveldec", GST_RANK_PRIMARY, GST_TYPE_QUARVEL_DEC);
}

}  // namespace

#define PACKAGE "quarvel"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, quarvel, "Tracker module playback through libquarvel",
                  plugin_init, QUARVEL_PLUGIN_VERSION, "BSD", "libquarvel", "Unknown package origin")

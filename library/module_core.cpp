/*
 * Owns an engine song and turns the library's calls into loading, seeking, mixing and queries on
 * it. Construction has a fixed order: wire up the log, apply the controls once for the load
 * options, load, measure the subsongs, then apply the controls again for playback. Both kinds of
 * render call end in render_into, which pulls frames from the song and moves position on by what
 * it got. Seeking resets the song near the target and then walks it there to bring its state up to
 * date and to measure the time. The methods share position, chosen_subsong and the song's own
 * mixer settings and playback state, so a change to one of these shows in later calls.
 */
#include "library/module_core.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ios>
#include <istream>
#include <limits>
#include <locale>
#include <new>
#include <sstream>

#include "quarvel/exception.hpp"
#include "quarvel/module.hpp"
#include "soundlib/mixer/AudioReadTarget.h"
#include "soundlib/mixer/Dither.h"
#include "soundlib/formats/FormatTable.h"
#include "soundlib/engine/SongLength.h"
#include "soundlib/model/Sndfile.h"
#include "support/FileCursor.h"
#include "support/TextConversion.h"

namespace quarvel {

using namespace Quarvel;

namespace {

// Numbers given as text are read in the classic locale from the start of the text; false when
// nothing can be read (the value is then 0).
template <typename T>
bool parse_number(const std::string &text, T &value) {
  // Text after the number is ignored, so "2 rows" reads as 2. The locale has to be set before the
  // extraction, because a new stream takes the global one, where the decimal point may differ.
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  value = T{};
  // A number too large for T also fails here, and the stream then stores T's limit; the reset
  // keeps the promise of 0 on failure.
  if (!(in >> value)) {
    value = T{};
    return false;
  }
  return true;
}

// A control's number; text that does not start with one is rejected rather than read as 0.
template <typename T>
T control_number(const std::string &key, const std::string &text) {
  T value{};
  if (!parse_number(text, value))
    throw invalid_control("invalid ctl value: " + key + " := " + text);
  return value;
}

// Any integer but 0 counts as true, so "2" and "-1" do too. "true" is not a number and throws, and
// "0.5" reads as 0, hence false.
bool control_bool(const std::string &key, const std::string &text) {
  return control_number<long long>(key, text) != 0;
}

// The shortest text that reads back as the same value.
std::string real_text(double value) {
  // The shortest form of a double needs at most 24 characters, so the conversion cannot run out of
  // room. to_chars writes no terminator, which is why the string is built from the end pointer.
  char buf[64];
  const auto result = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, result.ptr);
}

// The limit also fits the 32-bit frame count passed to Read, so the cast in render_into loses
// nothing.
constexpr std::int32_t kRenderChunkLimit = 134217727;  // frames per engine call

// The mask keeps the text at two digits, which with the terminator fill the buffer: 0x1FF gives
// "FF".
std::string hex2(unsigned value) {
  char buf[3];
  std::snprintf(buf, sizeof buf, "%02X", value & 0xFF);
  return buf;
}

std::string hex3(unsigned value) {
  char buf[4];
  std::snprintf(buf, sizeof buf, "%03X", value & 0xFFF);
  return buf;
}

// Text that is too long is cut whether or not pad is set; pad only decides if short text is filled
// with spaces.
std::string fit_to_width(std::string text, std::size_t width, bool pad) {
  if (text.size() > width)
    text.resize(width);
  else if (pad)
    text.resize(width, ' ');
  return text;
}

}  // namespace

// ------------------------------------------------------------------------------------------
// Construction and loading

namespace {
#ifdef QUARVEL_INTERNAL_ERRORS_FATAL
// One flag for the whole process, shared by all modules; it is atomic so that threads may read and
// set it at the same time.
std::atomic<bool> internal_errors_are_fatal{true};
#else
std::atomic<bool> internal_errors_are_fatal{false};
#endif
}  // namespace

void set_internal_errors_fatal(bool fatal) { internal_errors_are_fatal = fatal; }
bool internal_errors_fatal() { return internal_errors_are_fatal; }

// The other constructors delegate here first. Once this body has finished, an exception in theirs
// still runs the destructor, so a failed load also detaches the forwarder from the song.
module_core::module_core(std::shared_ptr<log_interface> log_sink, std::unique_ptr<CSoundFile> prepared) {
  // The parameter is empty after this move, so the forwarder below has to be built from the
  // member.
  log = std::move(log_sink);
  song = prepared ? std::move(prepared) : std::make_unique<CSoundFile>();
  dither = std::make_unique<Dither>();
  forwarder = std::make_unique<log_forwarder>(log);
  song->SetCustomLog(forwarder.get());
}

module_core::module_core(std::istream &stream, std::ostream &log_stream,
                         const std::map<std::string, std::string> &ctls)
    : module_core(stream, std::make_shared<std_ostream_log>(log_stream), ctls) {}

module_core::module_core(std::istream &stream, std::shared_ptr<log_interface> log_sink,
                         const std::map<std::string, std::string> &ctls)
    : module_core(std::move(log_sink), nullptr) {
  // First pass: the load options take effect; playback controls wait for the song.
  for (const auto &[key, value] : ctls)
    apply_control(key, value, false);
  // Must follow the first pass, since loading turns the skip options into load flags, and must
  // precede the second, since the playback controls do nothing until loaded is set.
  load(stream);
  finish_construction(ctls);
}

module_core::module_core(const void *data, std::size_t size, std::shared_ptr<log_interface> log_sink,
                         const std::map<std::string, std::string> &ctls)
    : module_core(std::move(log_sink), nullptr) {
  if (!data && size > 0)
    throw null_pointer("null pointer");
  for (const auto &[key, value] : ctls)
    apply_control(key, value, false);
  // Cursors address 32-bit positions; a larger block cannot hold a module the readers know.
  if (size > 0xFFFFFFFFu)
    throw load_error("error loading file");
  // Gives empty input an address that is not null. It is static so that the address stays valid
  // however long the cursor refers to it; with a size of 0 the byte is not part of the data.
  static const std::uint8_t empty = 0;
  load(FileCursor::FromMemory(data ? data : &empty, size));
  finish_construction(ctls);
}

// Takes a song that was loaded elsewhere, along with the messages of that load. The options for
// skipping samples and patterns come too late to matter here, but load.skip_subsongs_init still
// counts because finish_loading reads it.
module_core::module_core(std::unique_ptr<CSoundFile> loaded_song, std::ostream &log_stream,
                         const std::map<std::string, std::string> &ctls, const loader_log &load_messages)
    : module_core(std::make_shared<std_ostream_log>(log_stream), std::move(loaded_song)) {
  for (const auto &[key, value] : ctls)
    apply_control(key, value, false);
  finish_loading(load_messages);
  finish_construction(ctls);
}

// The song holds a plain pointer to the forwarder. Clearing it before the members are destroyed
// keeps the song from using a forwarder that is gone, whatever the order of the members.
module_core::~module_core() {
  if (song)
    song->SetCustomLog(nullptr);
}

// Going through the whole map again does no harm: the other controls only store the same value a
// second time. A bad tempo or pitch factor shows up in this pass, not in the first.
void module_core::finish_construction(const std::map<std::string, std::string> &ctls) {
  // Second pass: now the playback controls act on the loaded song.
  for (const auto &[key, value] : ctls)
    apply_control(key, value, false);

  // Whatever separation loading left behind, a new module starts at 128, which is 100 percent on
  // the scale of set_render_parameter.
  if (song->m_MixerSettings.stereoSeparation != 128) {
    MixerSettings settings = song->m_MixerSettings;
    settings.stereoSeparation = 128;
    song->ApplyMixerSettings(settings);
  }
  song->m_OrderLists.SetSequence(0);
}

// Returns only if the song was accepted. Otherwise the caller sees the same load_error text for
// every cause, and the detail goes to the errors log; only with fatal internal errors does an
// engine exception leave here as it is.
void load_song(CSoundFile &song, const FileCursor &file, LoadFlags flags, const ILog &errors) {
  // Damaged data is the readers' to reject; what reaches this point is either a failure of the
  // machine (memory, the stream) or a fault of the engine, which must not pass for a bad file.
  const auto fail = [&](const std::string &reason) {
    // This log is the caller's and not the song's collector, because the collected messages are
    // passed on only after a successful load and the reason would be lost with them.
    errors.AddToLog(LogError, FromUTF8(reason));
    throw load_error("error loading file");
  };
  bool accepted = false;
  try {
    // The handlers below go from special to general: bad_alloc and ios_base::failure both derive
    // from std::exception, so the last handler would swallow them if it came first.
    accepted = song.LoadModule(file, flags);
  } catch (const std::bad_alloc &) {
    fail("out of memory while loading");
  } catch (const std::ios_base::failure &e) {
    fail(std::string("read error while loading: ") + e.what());
  } catch (const std::exception &e) {
    if (internal_errors_fatal())
      throw;
    fail(std::string("internal error while loading: ") + e.what());
  }
  // A stream that failed part way would otherwise give a song cut short, without a word.
  if (const auto *pipe = dynamic_cast<const FileDataContainerUnseekable *>(file.Source().get());
      pipe && pipe->TooLarge())
    fail("input that cannot seek is limited to " +
         std::to_string(FileDataContainerUnseekable::kMaxCachedBytes >> 20) + " MiB");
  // Tested before accepted, so that a broken stream is reported as a read error even when the
  // readers took the incomplete data or turned it down as unknown.
  if (file.ReadFailed())
    fail("read error while loading");
  if (!accepted)
    throw load_error("error loading file");
}

void module_core::load(std::istream &stream) {
  FileCursor file;
  try {
    file = FileCursor::FromStream(stream);
  } catch (const std::ios_base::failure &e) {  // a stream that throws on a failed seek
    forwarder->AddToLog(LogError, FromUTF8(std::string("read error while loading: ") + e.what()));
    throw load_error("error loading file");
  }
  load(file);
}

// Messages are held back in a collector while the readers work and reach the caller's log only
// when the load has succeeded.
void module_core::load(FileCursor file) {
  loader_log collector;
  song->SetCustomLog(&collector);
  // The collector lives only in this call; the song must not keep pointing at it.
  struct restore_sink {
    CSoundFile &song;
    const ILog *sink;
    // The guard is declared after the collector and so is destroyed before it, on a return as well
    // as on a throw. The song is therefore pointed elsewhere while the collector still exists.
    ~restore_sink() { song.SetCustomLog(sink); }
  } restore{*song, forwarder.get()};

  LoadFlags flags = LoadFlags::Patterns | LoadFlags::SampleData | LoadFlags::PluginData;
  if (skip_samples)
    flags &= ~LoadFlags::SampleData;
  if (skip_patterns)
    flags &= ~LoadFlags::Patterns;

  load_song(*song, file, flags, *forwarder);
  finish_loading(collector);
}

// Both load paths end here. The subsongs are measured first, so a song without sequences throws
// before loaded is set.
void module_core::finish_loading(const loader_log &collector) {
  if (!skip_subsongs_init)
    subsongs = compute_subsongs();

  // Has to come before the loop: with the collector still in place, logging its messages again
  // would append to the list that is being read.
  song->SetCustomLog(forwarder.get());
  loaded = true;

  // Each message goes two ways: to the caller's log now, and into loader_messages as "level: text"
  // for the "warnings" metadata.
  for (const auto &[level, text] : collector.messages()) {
    song->AddToLog(level, FromUTF8(text));
    loader_messages.push_back(std::string(LogLevelToString(level)) + ": " + text);
  }
}

// ------------------------------------------------------------------------------------------
// Subsongs

std::vector<subsong_data> module_core::compute_subsongs() const {
  // With load.skip_subsongs_init this error does not stop the load; it comes from the first call
  // that needs the list.
  if (song->m_OrderLists.GetNumSequences() == 0)
    throw load_error("module contains no songs");
  std::vector<subsong_data> list;
  const SEQUENCEINDEX sequences = song->m_OrderLists.GetNumSequences();
  for (SEQUENCEINDEX i = 0; i < sequences; i++) {
    LengthTarget target = LengthTarget::Subsongs().From(0, 0).InSequence(i);
    // One sequence can hold several subsongs. If the first sequence gives two results and the
    // second gives one, subsongs 0 and 1 belong to sequence 0 and subsong 2 to sequence 1.
    for (const LengthResult &result : song->WalkSong(AdjustMode::NoAdjust, target)) {
      subsong_data data;
      data.duration = result.duration;
      data.start_row = static_cast<std::int32_t>(result.startRow);
      data.start_order = static_cast<std::int32_t>(result.startOrder);
      data.sequence = i;
      list.push_back(data);
    }
  }
  return list;
}

// Returns either the stored list or the caller's scratch, so scratch must live as long as the
// result is used. The computed list is not kept, which means that without a stored list each call
// walks the song again.
const std::vector<subsong_data> &module_core::subsong_list(std::vector<subsong_data> &scratch) const {
  if (!subsongs.empty())
    return subsongs;
  scratch = compute_subsongs();
  return scratch;
}

std::int32_t module_core::subsong_count() const {
  std::vector<subsong_data> scratch;
  return static_cast<std::int32_t>(subsong_list(scratch).size());
}

std::vector<subsong_info> module_core::subsong_infos() const {
  std::vector<subsong_data> scratch;
  std::vector<subsong_info> infos;
  for (const subsong_data &record : subsong_list(scratch)) {
    subsong_info info;
    info.duration_seconds = record.duration;
    // The name belongs to the sequence, so subsongs found in the same sequence share it.
    info.name = BytesToUTF8(ModuleTypeEncoding(song->GetType()), song->m_OrderLists(record.sequence).GetName());
    info.start_order = record.start_order;
    info.start_row = record.start_row;
    infos.push_back(std::move(info));
  }
  return infos;
}

// A value of -1 means all subsongs, starting with the first. The number is checked before anything
// is stored, so a bad one leaves the choice and the playback as they were.
void module_core::choose_subsong(std::int32_t subsong) {
  std::vector<subsong_data> scratch;
  const std::vector<subsong_data> &list = subsong_list(scratch);
  if (subsong != -1 && (subsong < 0 || static_cast<std::size_t>(subsong) >= list.size()))
    throw invalid_subsong("invalid subsong");
  chosen_subsong = subsong;
  song->m_SongFlagSet.set(SongFlags::PlayAllSubsongs, subsong == -1);
  if (list.empty())
    return;
  const subsong_data &record = list[subsong == -1 ? 0 : static_cast<std::size_t>(subsong)];
  // The sequence has to be set before the seek, because seek_order_row looks up the order in the
  // current one.
  song->m_OrderLists.SetSequence(record.sequence);
  seek_order_row(record.start_order, record.start_row);
  // The seek measured the time from order 0, but a subsong is timed from its own start. One that
  // begins 90 seconds into its sequence would otherwise report 90.
  position = 0.0;
}

void module_core::set_repeats(std::int32_t repeats) { song->m_RepeatCount = repeats; }

// With all subsongs chosen the lengths are added up: 60 and 30 seconds give 90.
double module_core::duration_seconds() const {
  std::vector<subsong_data> scratch;
  const std::vector<subsong_data> &list = subsong_list(scratch);
  if (chosen_subsong == -1) {
    double total = 0.0;
    for (const auto &record : list)
      total += record.duration;
    return total;
  }
  if (chosen_subsong < 0 || static_cast<std::size_t>(chosen_subsong) >= list.size())
    return 0.0;
  return list[static_cast<std::size_t>(chosen_subsong)].duration;
}

// ------------------------------------------------------------------------------------------
// Positioning

void module_core::reposition_to_order(std::int32_t order_index, std::int32_t row) {
  // Does nothing when there is no entry to play, so callers that want an error must check first.
  // The row is used as given. Whether this counts as a song start depends on the index asked for,
  // even when entry 0 is passed over for a later one.
  const ModSequence &order = song->Order();
  if (order_index < 0 || order_index >= static_cast<std::int32_t>(order.GetLength()))
    return;
  auto o = static_cast<ORDERINDEX>(order_index);
  // Entries naming no pattern are passed over as playback and the walk pass over them; only a
  // stop marker (or the list's end) leaves nothing to go to.
  while (o < order.GetLength() && order[o] != ORDER_STOP && !song->m_Patterns.IsValidPat(order[o]))
    o++;
  if (o >= order.GetLength() || !song->m_Patterns.IsValidPat(order[o]))
    return;
  // Back to the song start, so that a finished song plays again from scratch.
  song->ResetPlayback(o, static_cast<ROWINDEX>(row),
                      order_index == 0 ? CSoundFile::PlaybackReset::SongStart : CSoundFile::PlaybackReset::Position);
}

// Works in two walks. The first only finds the row that holds the time; playback is then reset to
// that row, and the second walk brings the song's state up to it and gives the time reached.
// Without any subsongs the position stays as it is.
double module_core::seek_seconds(double seconds) {
  const double requested = seconds;
  std::vector<subsong_data> scratch;
  const std::vector<subsong_data> &list = subsong_list(scratch);
  if (list.empty())
    return position;

  const bool all_subsongs = chosen_subsong == -1;
  std::size_t target_index;
  double base = 0.0;
  if (all_subsongs) {
    // One past the last index stands for "not found" until the loop finds a subsong.
    target_index = list.size();
    for (std::size_t i = 0; i < list.size(); i++) {
      // The comparison is strict, so a time on a boundary belongs to the later subsong. With
      // lengths of 60 and 30 a request for 60 fails the first test (60 > 60), passes the second
      // (90 > 60) and lands at second 0 of subsong 1.
      if (base + list[i].duration > seconds) {
        target_index = i;
        break;
      }
      base += list[i].duration;
    }
    if (target_index == list.size()) {
      // Beyond the end of them all: the end of the last subsong, timed from that subsong's start
      // (a base of the total would measure the remainder again inside the last subsong).
      target_index = list.size() - 1;
      base -= list[target_index].duration;
    }
    // From here seconds counts from the start of the target subsong. With lengths of 60 and 30 a
    // request for 70 becomes 10 with a base of 60, and one for 100 becomes 40 with the same base,
    // which is past that subsong's end.
    seconds -= base;
  } else {
    // For a single subsong base stays 0, so times count from that subsong's own start. The index
    // is held inside the list, which is known not to be empty here.
    target_index = std::min(static_cast<std::size_t>(std::max(chosen_subsong, 0)), list.size() - 1);
  }
  const subsong_data *record = &list[target_index];

  // The row that holds the time. A negative time has no such row: like a time beyond the end it
  // leaves the module at the end of the subsong (walking there without a target would only find
  // the row the song loops back to, which is not where it ends).
  ORDERINDEX target_order = LengthResult::kNoOrder;
  ROWINDEX target_row = LengthResult::kNoRow;
  if (seconds >= 0.0) {
    LengthTarget first = LengthTarget::AtTime(seconds);
    first.From(static_cast<ORDERINDEX>(record->start_order), static_cast<ROWINDEX>(record->start_row))
        .InSequence(record->sequence);
    const std::vector<LengthResult> measured = song->WalkSong(AdjustMode::NoAdjust, first);
    if (!measured.empty()) {
      target_order = measured.back().targetOrder;
      target_row = measured.back().targetRow;
    }
  }
  const bool has_row = target_order != LengthResult::kNoOrder && target_row != LengthResult::kNoRow;

  // With no row to aim at, the walk covers the whole subsong and so comes out at its end.
  LengthTarget second = has_row ? LengthTarget::AtPosition(target_order, target_row) : LengthTarget::Whole();
  second.From(static_cast<ORDERINDEX>(record->start_order), static_cast<ROWINDEX>(record->start_row))
      .InSequence(record->sequence);
  if (all_subsongs && (target_index > 0 || !has_row)) {
    // Playing all subsongs goes on with the first subsong left unplayed, so the walk goes
    // through the earlier subsongs of the list to leave them played. The end of one subsong is
    // where the next one starts.
    if (!has_row && target_index + 1 < list.size()) {
      // The subsong passed over now counts as played. With lengths of 60 and 30, a negative time
      // goes to the start of the second subsong with a base of 60.
      base += record->duration;
      record = &list[++target_index];
      target_order = static_cast<ORDERINDEX>(record->start_order);
      target_row = static_cast<ROWINDEX>(record->start_row);
      second = LengthTarget::AtPosition(target_order, target_row);
    }
    second.From(0, 0).InSequence(record->sequence).ThroughSubsongs();
  }

  // The reset comes before the adjusting walk; the other way round it would undo the state the
  // walk had just set up.
  reposition_to_order(target_order, static_cast<std::int32_t>(target_row));

  const AdjustMode mode = sync_samples ? AdjustMode::AdjustSamplePositions : AdjustMode::Adjust;
  const std::vector<LengthResult> adjusted = song->WalkSong(mode, second);
  const double landed = adjusted.empty() ? 0.0 : adjusted.back().duration;
  // A row that starts at the requested time (to within half a frame) gives back that time, not
  // its rounding through the frame count and the subsong base.
  const double half_frame = 0.5 / std::max<double>(song->m_MixerSettings.sampleRate, 1.0);
  // At 48000 Hz half a frame is about 10.4 microseconds, so a landing at 9.999995 for a request of
  // 10 is reported as 10. A negative request is never echoed back.
  position = requested >= 0.0 && std::abs(landed + base - requested) <= half_frame ? requested : landed + base;
  return position;
}

double module_core::seek_order_row(std::int32_t order_index, std::int32_t row) {
  const ModSequence &order = song->Order();
  // A position the song does not have is an error the caller can see (nothing changes).
  if (order_index < 0 || order_index >= static_cast<std::int32_t>(order.GetLengthTailTrimmed()))
    throw invalid_position("invalid order or row");
  const PATTERNINDEX pattern = order[static_cast<ORDERINDEX>(order_index)];
  // An entry that names no pattern in the table has no rows to check against, so the row asked for
  // is replaced by 0 instead of being rejected.
  if (pattern >= song->m_Patterns.Size()) {
    row = 0;
  } else {
    const Pattern &p = song->m_Patterns[pattern];
    // An unused slot counts as 0 rows, so the check below rejects every row of it. The wide signed
    // type keeps the comparison with a negative row correct.
    const std::int64_t rows = p.IsValid() ? p.GetNumRows() : 0;
    if (row < 0 || row >= rows)
      throw invalid_position("invalid order or row");
  }

  reposition_to_order(order_index, row);

  // An entry naming no stored pattern is passed over, so the walk is to find the entry that
  // plays instead (row 0 of it); it never reaches the entry itself.
  auto target_order = static_cast<ORDERINDEX>(order_index);
  if (pattern != ORDER_SKIP && !song->m_Patterns.IsValidPat(pattern)) {
    // The same search as in reposition_to_order, so that the walk aims at the entry playback was
    // reset to. If nothing playable follows, the target stays at the entry asked for.
    ORDERINDEX o = target_order;
    while (o < order.GetLength() && order[o] != ORDER_STOP && !song->m_Patterns.IsValidPat(order[o]))
      o++;
    if (o < order.GetLength() && song->m_Patterns.IsValidPat(order[o]))
      target_order = o;
  }
  const AdjustMode mode = sync_samples ? AdjustMode::AdjustSamplePositions : AdjustMode::Adjust;
  LengthTarget target = LengthTarget::AtPosition(target_order, static_cast<ROWINDEX>(row));
  target.From(0, 0).InSequence(0xFF);
  const std::vector<LengthResult> results = song->WalkSong(mode, target);
  // This time counts from order 0 and not from the start of the chosen subsong; it is 0 if the
  // walk gives no result.
  position = results.empty() ? 0.0 : results.back().duration;
  return position;
}

// ------------------------------------------------------------------------------------------
// Rendering

template <typename T>
std::size_t module_core::render(std::int32_t samplerate, std::size_t count, T *const *buffers, std::uint32_t channels) {
  // All pointers are checked before any mixing, even for a count of 0, so a bad call changes
  // neither the song nor the position.
  for (std::uint32_t c = 0; c < channels; c++)
    if (!buffers[c])
      throw null_pointer("null pointer");
  return render_into<T>(samplerate, count, nullptr, buffers, channels);
}

template <typename T>
std::size_t module_core::render_interleaved(std::int32_t samplerate, std::size_t count, std::int32_t channels,
                                            T *buffer) {
  if (!buffer)
    throw null_pointer("null pointer");
  // The check also keeps the cast below from turning a negative count into a huge one.
  if (channels != 1 && channels != 2 && channels != 4)
    throw invalid_render_format("invalid channel count");
  return render_into<T>(samplerate, count, buffer, nullptr, static_cast<std::uint32_t>(channels));
}

template <typename T>
std::size_t module_core::render_into(std::int32_t samplerate, std::size_t count, T *interleaved, T *const *buffers,
                                     std::uint32_t channels) {
  // A rate of zero or below cannot be mixed (and would make the position meaningless); returning
  // 0 would look like the end of the song.
  if (samplerate <= 0)
    throw invalid_render_format("invalid sample rate");

  // This refers to the song's live settings, so a copy is changed and then applied as a whole.
  // While rate and channel count stay the same from call to call, nothing is applied again.
  const MixerSettings &current = song->m_MixerSettings;
  if (current.sampleRate != static_cast<std::uint32_t>(samplerate) || current.channels != channels) {
    MixerSettings settings = current;
    settings.sampleRate = static_cast<std::uint32_t>(samplerate);
    settings.channels = channels;
    song->ApplyMixerSettings(settings);
  }
  // Cleared for each call, which makes active_voice_count speak of the latest render call alone.
  song->mixedVoicePeak = 0;
  // Comes after the settings, so a call for 0 frames still switches rate and channels and clears
  // the voice count.
  if (count == 0)
    return 0;

  std::size_t written = 0;
  // Read may give fewer frames than asked for, so the loop goes on until the count is met or
  // nothing more comes. A short result therefore means that the song has ended.
  while (written < count) {
    T *planar[4] = {nullptr, nullptr, nullptr, nullptr};
    if (buffers)
      for (std::uint32_t c = 0; c < channels; c++)
        planar[c] = buffers[c] + written;
    // Interleaved data moves on by samples and the separate buffers by frames: after 100 stereo
    // frames the offset here is 200, but 100 in each planar buffer.
    T *const interleaved_at = interleaved ? interleaved + written * channels : nullptr;
    // Made anew for each chunk because the destinations move on, while the one dither object
    // serves all the chunks.
    AudioReadTargetGainBuffer<T> target(interleaved_at, buffers ? planar : nullptr, dither.get(), gain);
    // A request for 300000000 frames is split into 134217727, 134217727 and 31564546, provided the
    // engine fills each chunk.
    const std::size_t want = std::min<std::size_t>(count - written, kRenderChunkLimit);
    const std::uint32_t got = song->Read(static_cast<std::uint32_t>(want), target);
    if (got == 0)
      break;
    written += got;
  }
  // Counts the frames delivered, not those asked for: 24000 frames at 48000 Hz add half a second.
  // Nothing here takes it back when the song repeats.
  position += static_cast<double>(written) / static_cast<double>(samplerate);
  return written;
}

// The template bodies are in this source file, so other files can link only to the versions
// instantiated here. A new sample type needs its own lines.
template std::size_t module_core::render<std::int16_t>(std::int32_t, std::size_t, std::int16_t *const *, std::uint32_t);
template std::size_t module_core::render<float>(std::int32_t, std::size_t, float *const *, std::uint32_t);
template std::size_t module_core::render_interleaved<std::int16_t>(std::int32_t, std::size_t, std::int32_t,
                                                                   std::int16_t *);
template std::size_t module_core::render_interleaved<float>(std::int32_t, std::size_t, std::int32_t, float *);

// ------------------------------------------------------------------------------------------
// State

std::int32_t module_core::current_speed() const { return static_cast<std::int32_t>(song->m_Playback.speed); }

std::int32_t module_core::current_tempo() const { return static_cast<std::int32_t>(song->m_Playback.tempo.GetInt()); }

std::int32_t module_core::current_order() const { return song->m_Playback.order; }

std::int32_t module_core::current_pattern() const {
  const ModSequence &order = song->Order();
  const ORDERINDEX o = song->m_Playback.order;
  // Past the last used entry the order list has nothing to say, so the pattern being played is
  // taken instead. Markers and other entries outside the pattern table then come out as -1.
  const PATTERNINDEX pattern = o >= order.GetLengthTailTrimmed() ? song->m_Playback.pattern : order[o];
  if (pattern >= song->m_Patterns.Size())
    return -1;
  return pattern;
}

std::int32_t module_core::current_row() const { return static_cast<std::int32_t>(song->m_Playback.row); }

std::int32_t module_core::active_voice_count() const { return song->mixedVoicePeak; }

float module_core::channel_level(std::int32_t channel, bool left) const {
  if (channel < 0 || channel >= channel_count())
    return 0.0f;
  const VoiceState &voice = song->m_Playback.voices[static_cast<std::size_t>(channel)];
  // A surround channel reports 0 on both sides, whatever its meters hold. For the others a meter
  // of 128 gives 1.0 and one of 64 gives 0.5.
  if (voice.flags[VoiceFlags::Surround])
    return 0.0f;
  return static_cast<float>(left ? voice.leftMeter : voice.rightMeter) / 128.0f;
}

float module_core::channel_level_left(std::int32_t channel) const { return channel_level(channel, true); }
float module_core::channel_level_right(std::int32_t channel) const { return channel_level(channel, false); }

std::int32_t module_core::channel_count() const { return song->GetNumChannels(); }

void module_core::set_channel_mute(std::int32_t channel, bool mute) {
  if (channel < 0 || channel >= channel_count())
    throw invalid_channel("invalid channel");
  song->m_OutputMuted.set(static_cast<std::size_t>(channel), mute);
}

bool module_core::get_channel_mute(std::int32_t channel) const {
  if (channel < 0 || channel >= channel_count())
    throw invalid_channel("invalid channel");
  return song->m_OutputMuted[static_cast<std::size_t>(channel)];
}

std::int32_t module_core::order_count() const { return song->Order().GetLengthTailTrimmed(); }

// Gives the highest used index plus one, so gaps are counted: patterns 0, 1 and 4 make 5. A gap
// then has 0 rows in pattern_rows.
std::int32_t module_core::pattern_count() const {
  for (std::int32_t p = static_cast<std::int32_t>(song->m_Patterns.Size()) - 1; p >= 0; p--)
    if (song->m_Patterns.IsValidPat(static_cast<PATTERNINDEX>(p)))
      return p + 1;
  return 0;
}

std::int32_t module_core::instrument_count() const { return song->GetNumInstruments(); }
std::int32_t module_core::sample_count() const { return song->GetNumSamples(); }

std::int32_t module_core::pattern_rows(std::int32_t pattern) const {
  // The bound is tested before the cast, because a number such as 65536 would become 0 in 16 bits
  // and pass for the first pattern.
  if (pattern < 0 || pattern > 0xFFFF || !song->m_Patterns.IsValidPat(static_cast<PATTERNINDEX>(pattern)))
    return 0;
  return static_cast<std::int32_t>(song->m_Patterns[static_cast<PATTERNINDEX>(pattern)].GetNumRows());
}

// Columns are added only when they fit whole. The note takes 3 characters, the instrument brings
// it to 6, the volume to 9 and the effect to 13, hence the tests for more than 5, 8 and 12. At
// full width a lone C-5 with instrument 1 reads "C-5 01 .. ...".
std::string module_core::format_cell(std::int32_t pattern, std::int32_t row, std::int32_t channel, std::size_t width,
                                     bool pad) const {
  if (pattern < 0 || pattern > 0xFFFF || !song->m_Patterns.IsValidPat(static_cast<PATTERNINDEX>(pattern)))
    return fit_to_width({}, width, pad);
  const Pattern &p = song->m_Patterns[static_cast<PATTERNINDEX>(pattern)];
  if (row < 0 || static_cast<ROWINDEX>(row) >= p.GetNumRows() || channel < 0 || channel >= p.GetNumChannels())
    return fit_to_width({}, width, pad);
  const PatternCell &cell = p.GetCell(static_cast<ROWINDEX>(row), static_cast<CHANNELINDEX>(channel));

  static const char *const note_names[12] = {"C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"};
  static const char *const special_names[5] = {"PCs", "PC ", "~~~", "^^^", "==="};
  std::string text;
  const unsigned note = cell.note;
  if (note == NOTE_NONE || (note > NOTE_MAX && note < NOTE_PCS)) {
    text = "...";
  } else if (note >= NOTE_PCS) {
    // The index counts from NOTE_PCS, so the order of special_names must follow the order of the
    // special note codes.
    text = special_names[note - NOTE_PCS];
  } else if (auto tuned = song->TuningNoteName(note, cell.instrument)) {
    // qvlm instruments with a tuning name their notes themselves.
    text = std::move(*tuned);
  } else {
    // Notes count from 1 with twelve to the octave: note 61 gives 60 % 12 = 0 and 60 / 12 = 5,
    // which makes "C-5".
    text = std::string(note_names[(note - 1) % 12]) + static_cast<char>('0' + (note - 1) / 12);
  }

  const bool pcNote = cell.IsPcNote();
  const FormatLimits &limits = song->GetFormatLimits();
  if (width > 5)
    text.append(" ").append(cell.instrument ? hex2(cell.instrument) : std::string(".."));
  if (width > 8) {
    if (pcNote) {
      text.append(" ").append(hex2(cell.volumeParam));
    } else if (cell.volumeCommand != VolumeCommand::None) {
      const auto v = static_cast<unsigned>(cell.volumeCommand);
      // The letter takes the place of the separating space, so this column is three characters
      // wide, like the " .." of an empty one. The letters come from the song's format.
      text += v < 16 ? limits.volumeLetters[v] : '?';
      text += hex2(cell.volumeParam);
    } else {
      text += " ..";
    }
  }
  if (width > 12) {
    text += " ";
    if (pcNote) {
      // For these notes the command and its parameter form one number: command 1 with parameter 44
      // is 300, shown as "12C".
      text += hex3(static_cast<unsigned>(cell.command) * 256u + cell.param);
    } else if (cell.command != EffectCommand::None) {
      const auto c = static_cast<unsigned>(cell.command);
      text += c < kNumEffectCommands ? limits.effectLetters[c] : '?';
      text += hex2(cell.param);
    } else {
      text += "...";
    }
  }
  return fit_to_width(std::move(text), width, pad);
}

// ------------------------------------------------------------------------------------------
// Render parameters and controls

void module_core::set_render_parameter(std::int32_t id, std::int32_t value) {
  switch (id) {
    case 1: {  // master_gain, millibel
      // 2000 millibel are 20 decibels, a factor of 10 in amplitude: 2000 * 0.001 * 0.5 = 1 and
      // 10^1 = 10. A value of 0 gives a gain of 1.
      const double linear = std::pow(10.0, static_cast<double>(static_cast<float>(value) * 0.001f * 0.5f));
      // A float sample is at most 16 in magnitude (2^31 / 2^27), so this limit keeps every gained
      // float value finite; 16-bit output saturates long before it.
      constexpr double limit = std::numeric_limits<float>::max() / 16.0;
      // A very large value makes pow return infinity, which the minimum also brings down to the
      // limit.
      gain = static_cast<float>(std::min(linear, limit));
      return;
    }
    case 2: {  // stereo_separation, percent
      // Scales percent so that 100 becomes 128 and 50 becomes 64. The product is formed in 64 bits
      // because a large value times 128 does not fit in 32.
      const std::int64_t wide = static_cast<std::int64_t>(value) * 128 / 100;
      const auto separation = static_cast<std::int32_t>(std::clamp<std::int64_t>(
          wide, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
      if (separation == song->m_MixerSettings.stereoSeparation)
        return;
      MixerSettings settings = song->m_MixerSettings;
      settings.stereoSeparation = separation;
      song->ApplyMixerSettings(settings);
      return;
    }
    case 3: {  // filter_length, taps
      if (value < 0)
        throw invalid_render_parameter("negative filter length");
      ResamplerSettings settings;
      // The length only selects a mode; cutoff and window stay fixed, so two lengths that map to
      // the same mode leave the resampler untouched.
      settings.mode = ResamplingModeForFilterLength(value);
      settings.cutoff = 0.97;
      settings.windowType = 7;
      if (!(settings == song->GetResamplerSettings()))
        song->ApplyResamplerSettings(settings);
      return;
    }
    case 4: {  // ramping_strength
      MixerSettings settings = song->m_MixerSettings;
      // The value -1 brings back the defaults, read from a fresh MixerSettings so that they are
      // not repeated here. Positive values are milliseconds, so 5 becomes 5000 microseconds,
      // capped at the 32-bit limit. Zero and the other negative values turn ramping off.
      if (value == -1) {
        const MixerSettings fresh;
        settings.rampUpMicroseconds = fresh.rampUpMicroseconds;
        settings.rampDownMicroseconds = fresh.rampDownMicroseconds;
      } else if (value > 0) {
        const std::int64_t us = std::min<std::int64_t>(static_cast<std::int64_t>(value) * 1000,
                                                       std::numeric_limits<std::int32_t>::max());
        settings.rampUpMicroseconds = static_cast<std::int32_t>(us);
        settings.rampDownMicroseconds = static_cast<std::int32_t>(us);
      } else {
        settings.rampUpMicroseconds = 0;
        settings.rampDownMicroseconds = 0;
      }
      if (settings.rampUpMicroseconds != song->m_MixerSettings.rampUpMicroseconds ||
          settings.rampDownMicroseconds != song->m_MixerSettings.rampDownMicroseconds)
        song->ApplyMixerSettings(settings);
      return;
    }
    default:
      throw invalid_render_parameter("unknown render param");
  }
}

// A key may end in "!" to have unknown names reported or in "?" to have them ignored, and this
// overrides what the caller passed. During construction "foo" is passed over while "foo!" throws.
// A bad value for a known key throws either way. The key is taken by value because the mark is cut
// off.
void module_core::apply_control(std::string key, const std::string &value, bool errors_enabled) {
  if (!key.empty() && key.back() == '!') {
    errors_enabled = true;
    key.pop_back();
  } else if (!key.empty() && key.back() == '?') {
    errors_enabled = false;
    key.pop_back();
  }
  if (key.empty())
    throw invalid_control("empty ctl: := " + value);

  // The load options are only stored here and take effect when load builds its flags. Setting them
  // on a loaded module changes what get_control returns, not the song.
  if (key == "load.skip_samples" || key == "load_skip_samples") {
    skip_samples = control_bool(key, value);
  } else if (key == "load.skip_patterns" || key == "load_skip_patterns") {
    skip_patterns = control_bool(key, value);
  } else if (key == "load.skip_subsongs_init") {
    skip_subsongs_init = control_bool(key, value);
  } else if (key == "seek.sync_samples") {
    sync_samples = control_bool(key, value);
  } else if (key == "play.tempo_factor" || key == "play.pitch_factor") {
    // Before loading the value is not even checked; finish_construction applies the same key again
    // once the song is there.
    if (!loaded)
      return;
    const bool tempo = key == "play.tempo_factor";
    double factor = 0.0;
    parse_number(value, factor);  // unreadable text reads as 0, which the range check rejects
    if (!(factor > 0.0 && factor <= 4.0))
      throw invalid_control(tempo ? "invalid tempo factor" : "invalid pitch factor");
    (tempo ? tempo_factor : pitch_factor) = factor;
    // Factors so small that the fixed-point value does not fit stay at the representable limit.
    const double fixed = std::round(tempo ? 65536.0 / factor : factor * 65536.0);
    // Both are fixed-point values with 65536 for 1.0, but tempo is stored as its inverse: a factor
    // of 2 gives 32768 for tempo and 131072 for pitch. A tempo factor of 0.000001 would need about
    // 65.5 billion and is held at the 32-bit maximum, while the same pitch factor rounds to 0 and
    // is raised to 1.
    const auto stored = static_cast<std::uint32_t>(std::clamp(fixed, 1.0, 4294967295.0));
    if (tempo)
      song->m_TempoFactor = stored;
    else
      song->m_PitchFactor = stored;
    song->RecalculateTickLength();
  } else if (key == "dither") {
    dither->SetMode(control_number<std::int32_t>(key, value));
  } else if (errors_enabled) {
    throw invalid_control("unknown ctl: " + key + " := " + value);
  }
}

// Lists one spelling for each control; the underscore forms that apply_control also accepts are
// left out.
std::vector<std::string> module_core::control_keys() {
  return {"load.skip_samples", "load.skip_patterns", "load.skip_subsongs_init", "seek.sync_samples",
          "play.tempo_factor", "play.pitch_factor", "dither"};
}

// The "!" and "?" marks are not understood here, so "dither!" is an unknown key, and unknown keys
// always throw.
std::string module_core::get_control(const std::string &key) const {
  if (key == "load.skip_samples" || key == "load_skip_samples")
    return skip_samples ? "1" : "0";
  if (key == "load.skip_patterns" || key == "load_skip_patterns")
    return skip_patterns ? "1" : "0";
  if (key == "load.skip_subsongs_init")
    return skip_subsongs_init ? "1" : "0";
  if (key == "seek.sync_samples")
    return sync_samples ? "1" : "0";
  // Comes from the stored double and not from the song's fixed-point value, so 0.3 reads back as
  // "0.3" without rounding.
  if (key == "play.tempo_factor")
    return real_text(tempo_factor);
  if (key == "play.pitch_factor")
    return real_text(pitch_factor);
  if (key == "dither")
    return std::to_string(dither->GetMode());
  if (key.empty())
    throw invalid_control("empty ctl: := ");
  throw invalid_control("unknown ctl: " + key + " := ");
}

// ------------------------------------------------------------------------------------------
// Metadata

std::vector<std::string> module_core::metadata_keys() {
  return {"type", "type_long", "container", "container_long", "tracker", "artist",
          "title", "date", "message", "message_raw", "warnings"};
}

// Title, message and sequence names are stored as bytes in an encoding that depends on the module
// type, so they must pass through this conversion before they leave the library.
std::string module_core::song_text(const std::string &bytes) const {
  return BytesToUTF8(ModuleTypeEncoding(song->GetType()), bytes);
}

std::string module_core::metadata_value(const std::string &key) const {
  if (key == "type")
    return ModuleTypeExtension(song->GetType());
  if (key == "type_long")
    return ModuleTypeLongName(song->GetType());
  if (key == "container")
    return ContainerTypeExtension(song->GetContainerType());
  if (key == "container_long")
    return ContainerTypeLongName(song->GetContainerType());
  if (key == "tracker")
    return song->m_MadeWithTracker;
  if (key == "artist")
    return song->m_SongArtist;
  if (key == "title")
    return song_text(song->m_SongName);
  if (key == "date")
    return song->GetHistoryDate();
  if (key == "message" || key == "message_raw") {
    std::string message = song->m_SongMessage;
    std::replace(message.begin(), message.end(), '\r', '\n');
    // The fallback applies to "message" only; "message_raw" gives an empty result when the field
    // is empty.
    if (message.empty() && key == "message") {
      // Many trackers had no message field; their authors wrote into the instrument or
      // sample names instead.
      bool any = false;
      for (INSTRUMENTINDEX i = 1; i <= song->GetNumInstruments(); i++) {
        const SongInstrument *instrument = song->GetInstrument(i);
        // A name may fill its field without a terminator, so the length is bounded by the field
        // size. An empty instrument slot counts as a blank name.
        const std::string name = instrument ? std::string(instrument->name, strnlen(instrument->name, sizeof instrument->name)) : std::string();
        any = any || !name.empty();
        // Blank names keep their line, so the line number in the text matches the instrument
        // number.
        message += name + "\n";
      }
      if (!any) {
        // At this point the text holds one newline for each instrument and nothing else, which
        // must go before the sample names are tried.
        message.clear();
        for (SAMPLEINDEX s = 1; s <= song->GetNumSamples(); s++) {
          const char *raw = song->GetSampleName(s);
          const std::string name(raw, strnlen(raw, MAX_SAMPLENAME));
          any = any || !name.empty();
          message += name + "\n";
        }
        if (!any)
          message.clear();
      }
    }
    return song_text(message);
  }
  // The messages are joined with newlines between them and none at the end; a load without
  // messages gives an empty string.
  if (key == "warnings") {
    std::string joined;
    for (std::size_t i = 0; i < loader_messages.size(); i++) {
      if (i > 0)
        joined += "\n";
      joined += loader_messages[i];
    }
    return joined;
  }
  // An unknown metadata key gives an empty string, unlike an unknown control, which throws.
  return {};
}

}  // namespace quarvel

// Song length and seeking without mixing: the order list is walked row by row on a private
// copy of the playback state, adding up the time each row takes. The same walk finds the
// subsongs and, when asked to, leaves the real playback state as if the song had been played
// up to the target.
#include "soundlib/engine/SongLength.h"

#include <algorithm>
#include <memory>
#include <numeric>

#include "soundlib/model/Sndfile.h"

namespace Quarvel {

ORDERINDEX RestartOrderAfter(const ModSequence& list, ORDERINDEX restartOrder, ORDERINDEX order) {
  if (restartOrder != 0 || order < 1 || order > list.GetLength()) return restartOrder;
  for (ORDERINDEX ord = order - 1; ord >= 1; ord--) {
    if (list.at(ord) == ORDER_STOP) return ord + 1;
  }
  return 0;
}

// ---------------------------------------------------------------- visited rows

VisitedRows::VisitedRows() {
  // A row list never holds more rows than one pattern has, so marking rows during playback
  // never allocates.
  rowList_.reserve(MAX_PATTERN_ROWS);
  offsets_.push_back(0);
}

void VisitedRows::Initialize(const CSoundFile& song, bool reset, SEQUENCEINDEX sequence) {
  const SEQUENCEINDEX seq =
      sequence < song.m_OrderLists.GetNumSequences() ? sequence : song.m_OrderLists.GetCurrentSequenceIndex();
  const ModSequence& list = song.m_OrderLists(seq);
  const ORDERINDEX numOrders = list.GetLengthTailTrimmed();
  auto rowsAt = [&](ORDERINDEX ord) -> uint32_t {
    const PATTERNINDEX pat = list.at(ord);
    return song.m_Patterns.IsValidPat(pat) ? std::max<uint32_t>(song.m_Patterns[pat].GetNumRows(), 1) : 1;
  };

  // Unchanged layout: keep the storage (and, without reset, the bits).
  bool sameLayout = seq == sequence_ && offsets_.size() == size_t(numOrders) + 1;
  for (ORDERINDEX ord = 0; sameLayout && ord < numOrders; ord++) {
    if (offsets_[ord + 1] - offsets_[ord] != rowsAt(ord)) sameLayout = false;
  }

  if (!sameLayout) {
    std::vector<uint32_t> offsets(size_t(numOrders) + 1, 0);
    for (ORDERINDEX ord = 0; ord < numOrders; ord++) offsets[ord + 1] = offsets[ord] + rowsAt(ord);
    std::vector<bool> bits(offsets.back(), false);
    if (!reset && seq == sequence_) {
      for (ORDERINDEX ord = 0; ord < numOrders && ord + 1u < offsets_.size(); ord++) {
        const uint32_t keep = std::min(offsets[ord + 1] - offsets[ord], offsets_[ord + 1] - offsets_[ord]);
        for (uint32_t r = 0; r < keep; r++) bits[offsets[ord] + r] = bits_[offsets_[ord] + r];
      }
    }
    bits_ = std::move(bits);
    offsets_ = std::move(offsets);
    if (seq != sequence_) {
      rowList_.clear();
      rowListOrder_ = ORDERINDEX_INVALID;
    }
  } else if (reset) {
    std::fill(bits_.begin(), bits_.end(), false);
  }
  if (reset || !sameLayout) ForgetScan();
  if (reset) {
    rowList_.clear();
    rowListOrder_ = ORDERINDEX_INVALID;
    loopResets_ = 0;
  }
  sequence_ = seq;
}

void VisitedRows::Ensure(const CSoundFile& song) {
  if (sequence_ != song.m_OrderLists.GetCurrentSequenceIndex() ||
      GetNumOrders() != song.Order().GetLengthTailTrimmed()) {
    Initialize(song, false);
  }
}

void VisitedRows::Mark(ORDERINDEX order, ROWINDEX row) {
  bits_[offsets_[order] + row] = true;
  if (order != rowListOrder_) {
    rowList_.clear();
    rowListOrder_ = order;
    loopResets_ = 0;
  }
  if (rowList_.size() < rowList_.capacity()) rowList_.push_back(row);
}

bool VisitedRows::IsVisited(const CSoundFile& song, ORDERINDEX order, ROWINDEX row, bool mark) {
  if (order >= GetNumOrders()) return false;
  if (row >= RowsAt(order)) {
    // The pattern has grown since the record was sized.
    Initialize(song, false, sequence_);
    if (order >= GetNumOrders() || row >= RowsAt(order)) return false;
  }
  if (bits_[offsets_[order] + row]) return true;
  if (mark) Mark(order, row);
  return false;
}

void VisitedRows::SetVisited(const CSoundFile& song, ORDERINDEX order, ROWINDEX row, bool visited) {
  if (order >= GetNumOrders() || row >= RowsAt(order)) {
    Initialize(song, false, sequence_);
    if (order >= GetNumOrders() || row >= RowsAt(order)) return;
  }
  const bool was = bits_[offsets_[order] + row];
  if (visited) {
    if (!was) Mark(order, row);
    return;
  }
  bits_[offsets_[order] + row] = false;
  if (was) ForgetScan();
  if (was && order == rowListOrder_) {
    auto it = std::find(rowList_.begin(), rowList_.end(), row);
    if (it != rowList_.end()) rowList_.erase(it);
  }
}

void VisitedRows::ResetLoop(ORDERINDEX order, ROWINDEX startRow) {
  if (order != rowListOrder_ || order >= GetNumOrders()) return;
  if (loopResets_ >= kMaxLoopResets) return;
  loopResets_++;
  ForgetScan();
  // Rows before the loop target are not played again (a loop may also jump forwards).
  while (!rowList_.empty() && rowList_.back() >= startRow) {
    const ROWINDEX r = rowList_.back();
    rowList_.pop_back();
    if (r < RowsAt(order)) bits_[offsets_[order] + r] = false;
    if (r == startRow) break;
  }
}

bool VisitedRows::FirstUnvisited(const CSoundFile& song, ORDERINDEX& order, ROWINDEX& row,
                                 bool onlyUnplayedOrders) const {
  const ModSequence& list = song.m_OrderLists(sequence_);
  // Every order passed over below does not count, so the next search may start at the one
  // that did (or at the end).
  ORDERINDEX& scanFrom = scanFrom_[onlyUnplayedOrders ? 1 : 0];
  for (ORDERINDEX ord = std::min(scanFrom, GetNumOrders()); ord < GetNumOrders(); ord++) {
    scanFrom = ord;
    if (!list.IsValidPat(ord)) continue;
    const ROWINDEX rows = std::min<ROWINDEX>(RowsAt(ord), song.m_Patterns[list.at(ord)].GetNumRows());
    if (onlyUnplayedOrders) {
      bool played = false;
      for (ROWINDEX r = 0; r < rows && !played; r++) played = bits_[offsets_[ord] + r];
      if (played) continue;
    }
    for (ROWINDEX r = 0; r < rows; r++) {
      if (!bits_[offsets_[ord] + r]) {
        order = ord;
        row = r;
        return true;
      }
    }
  }
  scanFrom = GetNumOrders();
  return false;
}

// ---------------------------------------------------------------- the walk

namespace {

// What the walk remembers per pattern channel besides the simulated voice.
struct ChannelMemory {
  double loopStartTime = 0.0;
  uint64_t loopStartFrames = 0;
  // Time and frames at the end of the loop's first row: a loop that ends on a delayed row
  // goes back to the row after its start.
  double afterStartTime = 0.0;
  uint64_t afterStartFrames = 0;
  bool afterStartPending = true;
  ROWINDEX loopStartRow = 0;
  int32_t ticksToRender = -1;  // sample-position sync: -1 = channel not synchronised
  bool noteStarted = false;
  uint8_t columnVolume = 0xFF;  // last volume-column volume, 255 = none
  bool syncExcluded = false;    // sample-position sync: the target row rebuilds this channel
  NoteValue lastNote = NOTE_NONE;
};

struct WalkMemory {
  double elapsed = 0.0;    // seconds
  uint64_t frames = 0;     // output frames
  std::array<ChannelMemory, MAX_BASECHANNELS> channels{};
};

constexpr double kMaxWalkSeconds = 1e10;
constexpr uint64_t kMaxWalkFrames = uint64_t(1) << 62;

// Time from the frame count in one division rather than summed row by row, so that a row
// starting at a whole number of frames has exactly the time a caller would write for it.
double ElapsedSeconds(uint64_t frames, double rate) { return std::min(double(frames) / rate, kMaxWalkSeconds); }

// What the walk learnt about each pattern row: whether any (playing) channel holds something.
// Orders that repeat patterns then pass over the empty rows at once; long songs of wide, sparse
// patterns consist mostly of such rows.
class RowContents {
 public:
  enum : uint8_t { Unknown, Empty, Filled };

  explicit RowContents(const CSoundFile& song) : offsets_(size_t(song.m_Patterns.Size()) + 1, 0) {
    for (PATTERNINDEX p = 0; p < song.m_Patterns.Size(); p++)
      offsets_[p + 1] = offsets_[p] + (song.m_Patterns.IsValidPat(p) ? song.m_Patterns[p].GetNumRows() : 0);
    known_.assign(offsets_.back(), Unknown);
  }
  // A row outside the record has a scratch entry that is never Empty when read.
  uint8_t& At(PATTERNINDEX pat, ROWINDEX row) {
    if (pat + size_t(1) < offsets_.size() && row < offsets_[pat + 1] - offsets_[pat]) return known_[offsets_[pat] + row];
    scratch_ = Unknown;
    return scratch_;
  }

 private:
  std::vector<uint32_t> offsets_;
  std::vector<uint8_t> known_;
  uint8_t scratch_ = Unknown;
};

constexpr bool IsLoopEnd(const PatternCell& cell) {
  return (cell.command == EffectCommand::ModExtended && (cell.param & 0xF0) == 0x60 && (cell.param & 0x0F) != 0) ||
         (cell.command == EffectCommand::S3mExtended && (cell.param & 0xF0) == 0xB0 && (cell.param & 0x0F) != 0);
}

// Pan of an 8-bit set-pan command; false when the value changes nothing.
bool PanFromCommand(const CSoundFile& song, uint8_t value, int32_t& pan, bool& surround) {
  if (song.IsType(ModuleType::S3M | ModuleType::MTM | ModuleType::DSM | ModuleType::AMF_DSMI)) {
    if (value <= 128) {
      pan = value * 2;
      return true;
    }
    if (value == 164) {
      pan = PAN_CENTRE;
      surround = true;
      return true;
    }
    return false;
  }
  pan = value;
  return true;
}

// Volume slide amount of a slide command (x0 up, 0y down, xF / Fy fine) over the row, by the
// rules the effect pass applies tick by tick: fine steps once, normal steps on every tick after
// the first.
int32_t SlideAmount(uint8_t param, uint32_t slideTicks, bool ignoreDownWithUp) {
  const int32_t x = param >> 4, y = param & 0x0F;
  if (x != 0 && y == 0x0F) return x;
  if (y != 0 && x == 0x0F) return -y;
  if (y == 0) return x * int32_t(slideTicks);
  if (x != 0 && ignoreDownWithUp) return 0;
  return -y * int32_t(slideTicks);
}

// The effect memories and settings that a seek must leave as playing would have: only the
// parameters, nothing that depends on sample positions.
void TrackEffectMemories(const CSoundFile& song, PlaybackState& state, VoiceState& v, const PatternCell& cell,
                         uint32_t slideTicks) {
  const uint8_t param = cell.param;
  const uint8_t x = param >> 4, y = param & 0x0F;
  const bool ptMode = song.HasFlag(SongFlags::ProTrackerMode);
  switch (cell.command) {
    case EffectCommand::PortamentoUp:
      if (param != 0) v.portaUpMemory = param;
      break;
    case EffectCommand::PortamentoDown:
      if (param != 0) v.portaDownMemory = param;
      break;
    case EffectCommand::TonePortamento:
      if (param != 0) {
        v.portamentoSpeed = param;
        v.portamentoSlide = int32_t(param) * 4;
      }
      break;
    case EffectCommand::Vibrato:
    case EffectCommand::FineVibrato:
      if (x != 0) v.vibratoSpeed = x;
      if (y != 0) v.vibratoDepth = cell.command == EffectCommand::Vibrato ? uint8_t(y * 4) : y;
      break;
    case EffectCommand::VolumeSlide:
    case EffectCommand::TonePortaVolSlide:
    case EffectCommand::VibratoVolSlide:
      if (param != 0) v.volSlideMemory = param;
      break;
    case EffectCommand::Offset:
      if (param != 0) {
        v.offsetMemory = param;
        v.oldOffset = uint32_t(param) * 256;
      }
      break;
    case EffectCommand::Panning: {
      if (ptMode) break;
      int32_t pan = v.pan;
      bool surround = false;
      if (PanFromCommand(song, param, pan, surround)) {
        v.pan = pan;
        if (surround) v.flags.set(VoiceFlags::Surround);
      }
      break;
    }
    case EffectCommand::ChannelVolume:
      if (param <= 64) v.channelVolume = param;
      break;
    case EffectCommand::ChannelVolumeSlide: {
      uint8_t p = param;
      if (p == 0) p = v.channelVolSlideMemory;
      else v.channelVolSlideMemory = p;
      const bool itLike = song.IsType(ModuleType::IT | ModuleType::DBM | ModuleType::J2B | ModuleType::QVLM);
      v.channelVolume = std::clamp(v.channelVolume + SlideAmount(p, slideTicks, itLike), 0, 64);
      break;
    }
    case EffectCommand::GlobalVolume: {
      uint32_t g = param;
      if (!song.IsType(FullRangeGlobalVolumeTypes)) g *= 2;
      if (g <= 128) state.globalVolume = int32_t(g) * 2;
      else if (!song.IsType(St3ItTypes)) state.globalVolume = int32_t(GLOBAL_VOLUME_MAX);
      break;
    }
    case EffectCommand::GlobalVolumeSlide: {
      uint8_t& memory = song.HasSwitch(PlaybackBehaviour::PerChannelGlobalVolSlide) ? v.globalVolSlideMemory
                                                                                   : state.voices[0].globalVolSlideMemory;
      uint8_t p = param;
      if (p == 0) p = memory;
      else memory = p;
      if (song.IsType(Ft2Types)) p = (p & 0xF0) ? (p & 0xF0) : (p & 0x0F);
      const ModuleType fullSteps = ModuleType::IT | ModuleType::AMS | ModuleType::DBM | ModuleType::J2B |
                                   ModuleType::QVLM | ModuleType::IMF | ModuleType::AMS_VELVET;
      // The slide goes up by x unless x is 0; a down step beside an up step is ignored in some
      // formats.
      const int32_t gx = p >> 4, gy = p & 0x0F;
      int32_t amount;
      if (gx != 0 && gy == 0x0F) amount = gx;
      else if (gy != 0 && gx == 0x0F) amount = -gy;
      else if (gx == 0) amount = -gy * int32_t(slideTicks);
      else if (gy != 0 && song.IsType(fullSteps)) amount = 0;
      else amount = gx * int32_t(slideTicks);
      amount *= song.IsType(fullSteps) ? 2 : 4;
      state.globalVolume = std::clamp(state.globalVolume + amount, 0, int32_t(GLOBAL_VOLUME_MAX));
      break;
    }
    default:
      break;
  }

  switch (cell.volumeCommand) {
    case VolumeCommand::Panning:
      if (!ptMode) v.pan = std::min<int32_t>(cell.volumeParam, 64) * 4;
      break;
    case VolumeCommand::VibratoSpeed:
      if (cell.volumeParam != 0) v.vibratoSpeed = cell.volumeParam;
      break;
    case VolumeCommand::VibratoDepth:
      if (cell.volumeParam != 0) v.vibratoDepth = uint8_t(cell.volumeParam * 4);
      break;
    default:
      break;
  }
}

// Cells whose effect the sample-position simulation cannot follow.
constexpr bool StopsSampleSync(const PatternCell& cell) {
  switch (cell.command) {
    case EffectCommand::Arpeggio:
    case EffectCommand::PortamentoUp:
    case EffectCommand::PortamentoDown:
    case EffectCommand::ExtraFinePortamento:
    case EffectCommand::NoteSlideUp:
    case EffectCommand::NoteSlideDown:
    case EffectCommand::NoteSlideUpRetrigger:
    case EffectCommand::NoteSlideDownRetrigger:
      return true;
    default:
      break;
  }
  switch (cell.volumeCommand) {
    case VolumeCommand::VolSlideUp:
    case VolumeCommand::VolSlideDown:
    case VolumeCommand::FineVolUp:
    case VolumeCommand::FineVolDown:
    case VolumeCommand::PortamentoUp:
    case VolumeCommand::PortamentoDown:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Moves a synchronised voice through `ticks` ticks of `frames` output frames each: the tone
// portamento from tick `portaFrom` on, the increment from the period, the position by
// increment x frames, wrapping inside a forward loop. False when the voice left what can be
// followed (sample end, ping-pong loop, backwards play).
bool CSoundFile::SimulateVoiceTicks(VoiceState& v, uint32_t ticks, uint32_t frames, int64_t portaFrom) {
  for (uint32_t t = 0; t < ticks; t++) {
    if (portaFrom >= 0 && int64_t(t) >= portaFrom) {
      v.isFirstTick = false;
      SlideToTarget(v, 0);
    }
    // A silent voice has nothing to move; it may still start a note later.
    if (v.sample == nullptr || v.sample->data == nullptr || v.length == 0 || v.period == 0) return true;
    if (v.flags[VoiceFlags::Backwards] || v.flags[VoiceFlags::PingPongLoop]) return false;
    const int64_t inc = (int64_t(VoiceIncrement(v, v.period, 0)) * m_PitchFactor + 0x8000) >> 16;
    if (inc <= 0) return false;
    v.increment = static_cast<int32_t>(std::min<int64_t>(inc, INT32_MAX));
    v.sampleData = v.sample->data;
    int64_t pos = (int64_t(v.position) << 16) + (v.positionFraction & 0xFFFF) + inc * int64_t(frames);
    const int64_t end = int64_t(v.length) << 16;
    if (pos >= end) {
      if (!v.flags[VoiceFlags::Loop] || v.loopEnd <= v.loopStart) return false;
      const int64_t start = int64_t(v.loopStart) << 16;
      pos = start + (pos - start) % (end - start);
    }
    v.position = static_cast<uint32_t>(pos >> 16);
    v.positionFraction = static_cast<uint32_t>(pos & 0xFFFF);
  }
  return true;
}

std::vector<LengthResult> CSoundFile::WalkSong(AdjustMode mode, const LengthTarget& target) {
  std::vector<LengthResult> results;

  const SEQUENCEINDEX seq =
      target.sequence < m_OrderLists.GetNumSequences() ? target.sequence : m_OrderLists.GetCurrentSequenceIndex();
  const ModSequence& orderList = m_OrderLists(seq);
  const bool hasTarget = target.kind != LengthTarget::None;
  // A time is measured within one stretch of the song: going on into a later subsong would
  // restart the clock there and land on an unrelated row.
  const bool throughSubsongs =
      target.throughSubsongs && (target.kind == LengthTarget::None || target.kind == LengthTarget::Position);
  const bool followSubsongs =
      target.kind == LengthTarget::AllSubsongs || target.kind == LengthTarget::Position || throughSubsongs;
  // A position may lie in rows that a break passed over; a subsong only starts in an order
  // that nothing played.
  const bool onlyWholeSubsongs = target.kind == LengthTarget::AllSubsongs || throughSubsongs;
  const bool adjust = HasAdjust(mode);
  const CHANNELINDEX numChannels = std::min<CHANNELINDEX>(m_NumChannels, MAX_BASECHANNELS);
  const FormatLimits& limits = GetFormatLimits();
  const bool vblank = m_PlaybackBehaviour[PlaybackBehaviour::ModVBlankTiming];
  const bool stMuted = m_PlaybackBehaviour[PlaybackBehaviour::St3NoMutedChannels];
  const double rate = std::max<uint32_t>(m_MixerSettings.sampleRate, 1);
  const TempoValue maxTempo =
      std::max(limits.MinTempo(), m_PlaybackBehaviour[PlaybackBehaviour::TempoClamp] ? TempoValue(255) : limits.MaxTempo());

  // The simulated state is large (all voices): keep it off the stack.
  auto statePtr = std::make_unique<PlaybackState>(m_Playback);
  auto memoryPtr = std::make_unique<WalkMemory>();
  PlaybackState& state = *statePtr;
  WalkMemory& memory = *memoryPtr;
  VisitedRows visited;
  visited.Initialize(*this, true, seq);

  bool afterStartPending = true;  // some channel waits for the end of its loop's first row
  RowContents rowContents(*this);
  bool rowCellsCleared = false;  // every voice's row cell is empty already
  auto resetMemory = [&]() {
    state.speed = m_DefaultSpeed;
    state.tempo = m_DefaultTempo;
    state.globalVolume = static_cast<int32_t>(m_DefaultGlobalVolume);
    state.tickRemainder = 0.0;
    state.patternDelay = state.tickDelay = 0;
    memory = WalkMemory{};
    afterStartPending = true;
  };
  resetMemory();

  state.row = state.nextRow = target.startRow;
  state.order = state.nextOrder = target.startOrder;

  // Sample positions: every channel that is not muted follows its notes, except those that
  // the target row itself restarts.
  const bool syncSamples = HasSamplePositions(mode);
  auto initSync = [&]() {
    if (!syncSamples) return;
    for (CHANNELINDEX c = 0; c < numChannels; c++) {
      memory.channels[c].ticksToRender = m_ChannelSettings[c].flags[VoiceFlags::Mute] ? -1 : 0;
    }
    if (target.kind != LengthTarget::Position || !orderList.IsValidPat(target.order)) return;
    const Pattern& pat = m_Patterns[orderList.at(target.order)];
    const PatternCell* cells = pat.GetRow(target.row);
    if (cells == nullptr) return;
    for (CHANNELINDEX c = 0; c < std::min<CHANNELINDEX>(numChannels, pat.GetNumChannels()); c++) {
      const PatternCell& cell = cells[c];
      if (cell.note == NOTE_NOTECUT || cell.note == NOTE_KEYOFF || (cell.note == NOTE_FADE && InInstrumentMode()) ||
          (cell.IsNote() && !cell.IsTonePortamento())) {
        memory.channels[c].ticksToRender = -1;
        memory.channels[c].syncExcluded = true;
      }
    }
  };
  initSync();
  uint32_t lastTickFrames = 0;
  auto stopSync = [&](CHANNELINDEX c) {
    memory.channels[c].ticksToRender = -1;
    state.voices[c].Stop();
  };
  auto renderPending = [&](CHANNELINDEX c, uint32_t frames) {
    ChannelMemory& mem = memory.channels[c];
    if (mem.ticksToRender > 0 && !SimulateVoiceTicks(state.voices[c], uint32_t(mem.ticksToRender), frames, -1)) {
      stopSync(c);
      return;
    }
    if (mem.ticksToRender > 0) mem.ticksToRender = 0;
  };

  LengthResult current;
  current.startOrder = target.startOrder;
  current.startRow = target.startRow;
  bool reached = false;
  bool skipNextRow = false;
  // A time target is the row that holds the time: the row just walked when the time lies inside
  // it, or the row about to be played when the time is its start. Half a frame either way counts
  // as the start, since rows begin on whole frames.
  const double targetFrames = target.kind == LengthTarget::Time ? target.time * rate : 0.0;
  bool timeAtRowStart = false;
  ORDERINDEX timeOrder = LengthResult::kNoOrder;
  ROWINDEX timeRow = LengthResult::kNoRow;

  // Closes the stretch played so far and starts the next subsong at (ord, row).
  auto startSubsong = [&](ORDERINDEX ord, ROWINDEX row) {
    current.duration = memory.elapsed;
    results.push_back(current);
    current = LengthResult{};
    current.startOrder = ord;
    current.startRow = row;
    resetMemory();
    initSync();
    skipNextRow = false;
    state.order = state.nextOrder = ord;
    state.row = state.nextRow = row;
  };

  // Every row of every order is played at most once per stretch and every stretch starts at an
  // unvisited row, so the walk ends; the guard only protects against a broken record.
  uint64_t guard = uint64_t(orderList.GetLength()) * (MAX_PATTERN_ROWS + 2) * 2 + 16;

  while (guard-- > 0) {
    if (target.kind == LengthTarget::Time) {
      const double frames = double(memory.frames);
      timeAtRowStart = frames + 0.5 >= targetFrames && frames <= targetFrames + 0.5;
      if (frames > targetFrames + 0.5) {
        reached = true;
        timeOrder = current.endOrder;
        timeRow = current.endRow;
        break;
      }
    }

    state.row = state.nextRow;
    state.order = state.nextOrder;
    // A walk that starts beyond the list has nothing to play; running off the end of the list
    // later is the end of the song like a stop marker (the search below restarts).
    if (state.order >= orderList.GetLength() && current.endOrder == LengthResult::kNoOrder) break;

    if (target.kind == LengthTarget::Position && state.order == target.order && orderList.at(state.order) == ORDER_SKIP) {
      reached = true;
      break;
    }

    // Find the pattern to play, passing over markers and restarting at the end of the list.
    bool stop = false, restarted = false;
    for (uint32_t searchGuard = 2u * orderList.GetLength() + 4; !m_Patterns.IsValidPat(orderList.at(state.order));) {
      bool deadEnd = searchGuard-- == 0;
      if (!deadEnd) {
        if (orderList.at(state.order) == ORDER_STOP) {
          // Like playback, the end of a subsong leads back to its own start.
          const ORDERINDEX restart = RestartOrderAfter(orderList, m_RestartOrder, state.order);
          if (state.order == restart) deadEnd = true;
          else state.order = restart;
        } else {
          state.order++;
        }
        state.nextOrder = state.order;
        if (m_Patterns.IsValidPat(orderList.at(state.order))) break;
      }
      if (deadEnd || visited.IsVisited(*this, state.order, 0, true)) {
        ORDERINDEX ord = 0;
        ROWINDEX row = 0;
        if (followSubsongs && visited.FirstUnvisited(*this, ord, row, onlyWholeSubsongs)) {
          startSubsong(ord, row);
          restarted = true;
        } else {
          stop = true;
        }
        break;
      }
    }
    if (stop) break;
    if (restarted) continue;

    state.pattern = orderList.at(state.order);
    const Pattern& pattern = m_Patterns[state.pattern];
    if (state.row >= pattern.GetNumRows()) state.row = 0;

    if (target.kind == LengthTarget::Position && state.order == target.order && state.row == target.row) {
      reached = true;
      break;
    }
    // The row a MOD break passes over after a pattern delay takes no time: the row after it
    // starts at the target time.
    if (timeAtRowStart && !skipNextRow) {
      // The time is reached; where the song would end instead, there is no row to go to.
      reached = true;
      if (!visited.IsVisited(*this, state.order, state.row, false)) {
        timeOrder = state.order;
        timeRow = state.row;
      }
      break;
    }

    if (visited.IsVisited(*this, state.order, state.row, true)) {
      ORDERINDEX ord = 0;
      ROWINDEX row = 0;
      if (!followSubsongs || !visited.FirstUnvisited(*this, ord, row, onlyWholeSubsongs)) break;
      startSubsong(ord, row);
      continue;
    }

    state.nextRow = state.row + 1;
    if (state.nextRow >= pattern.GetNumRows()) {
      state.nextOrder = state.order + 1;
      state.nextRow = 0;
    }
    if (state.row == 0) {
      for (CHANNELINDEX c = 0; c < numChannels; c++) {
        memory.channels[c].loopStartTime = memory.elapsed;
        memory.channels[c].loopStartFrames = memory.frames;
        memory.channels[c].afterStartPending = true;
      }
      afterStartPending = true;
    }
    // In MOD, the row a break or jump leads to right after a pattern delay is passed over
    // without being played, as in playback.
    if (skipNextRow) {
      skipNextRow = false;
      continue;
    }
    current.endOrder = state.order;
    current.endRow = state.row;

    const PatternCell* cells = pattern.GetRow(state.row);
    const CHANNELINDEX rowChannels = std::min<CHANNELINDEX>(numChannels, pattern.GetNumChannels());
    auto cellAt = [&](CHANNELINDEX c) -> PatternCell {
      if (cells == nullptr || c >= rowChannels) return PatternCell{};
      PatternCell cell = cells[c];
      if (cell.IsPcNote()) cell.Clear();  // parameter-control events carry nothing for playback
      return cell;
    };
    auto skipChannel = [&](CHANNELINDEX c) { return stMuted && m_ChannelSettings[c].flags[VoiceFlags::Mute]; };

    // First pass: what decides the row's length. A row known to be empty after another one
    // changes nothing (sample-position mode may stop voices in between, so it always passes).
    uint8_t& contents = rowContents.At(state.pattern, state.row);
    const bool firstPass = contents != RowContents::Empty || !rowCellsCleared || syncSamples;
    bool rowFilled = false;
    uint32_t rowDelay = 0, tickDelay = 0;
    for (CHANNELINDEX c = 0; firstPass && c < numChannels; c++) {
      if (skipChannel(c)) continue;
      const PatternCell cell = cellAt(c);
      rowFilled |= !cell.IsEmpty();
      state.voices[c].rowCell = cell;
      const uint8_t param = cell.param;
      switch (cell.command) {
        case EffectCommand::Speed:
          if (param != 0) state.speed = param;
          break;
        case EffectCommand::Tempo:
          if (vblank && param != 0) state.speed = param;
          break;
        case EffectCommand::ModExtended:
          if ((param >> 4) == ModCmdEx_PatternDelay) rowDelay = (param & 0x0F) + 1u;
          break;
        case EffectCommand::S3mExtended:
          if ((param >> 4) == S3mCmdEx_FinePatternDelay) {
            tickDelay += param & 0x0F;
          } else if ((param >> 4) == S3mCmdEx_PatternDelay && rowDelay == 0 &&
                     (!IsType(ModuleType::S3M) || (param & 0x0F) != 0)) {
            rowDelay = (param & 0x0F) + 1u;
          }
          break;
        default:
          break;
      }
    }
    if (rowDelay == 0) rowDelay = 1;
    if (state.speed == 0) state.speed = 1;
    const uint32_t ticksPerRepeat = state.speed + tickDelay;
    const uint32_t ticks = ticksPerRepeat * rowDelay;
    const uint32_t slideTicks = rowDelay * (ticksPerRepeat - 1);

    // Second pass: position changes, tempo, loops and (when adjusting) the effect memories.
    bool loopEnds = false, jumpOnRow = false, breakOnRow = false;
    if (firstPass) contents = rowFilled ? RowContents::Filled : RowContents::Empty;
    rowCellsCleared = !rowFilled;
    for (CHANNELINDEX c = 0; rowFilled && c < numChannels; c++) {
      if (skipChannel(c)) continue;
      const PatternCell cell = cellAt(c);
      if (cell.IsEmpty()) continue;
      VoiceState& v = state.voices[c];
      ChannelMemory& mem = memory.channels[c];
      const uint8_t param = cell.param;
      const uint8_t x = param >> 4, y = param & 0x0F;

      if (cell.instrument != 0) {
        v.newInstrument = cell.instrument;
        mem.lastNote = NOTE_NONE;
        mem.columnVolume = 0xFF;
      }
      if (cell.IsNote()) {
        mem.lastNote = cell.note;
        v.lastNote = cell.note;
      }
      if (cell.volumeCommand == VolumeCommand::Volume) mem.columnVolume = cell.volumeParam;

      switch (cell.command) {
        case EffectCommand::PositionJump:
          jumpOnRow = true;
          // As in playback, a jump beyond the order list goes to its start.
          state.nextOrder = param < orderList.GetLength() ? param : 0;
          state.nextPatternStartRow = 0;
          if (!breakOnRow || IsType(ModuleType::MOD | ModuleType::XM)) state.nextRow = 0;
          if (adjust) {
            v.patternLoopCount = 0;
            v.patternLoopRow = 0;
          }
          break;
        case EffectCommand::PatternBreak: {
          const uint32_t row = ExtendedParameter(state.pattern, state.row, c);
          if (IsType(ModuleType::S3M) && row >= 64) break;
          breakOnRow = true;
          state.nextRow = row;
          if (!jumpOnRow) state.nextOrder = state.order + 1;
          if (adjust) {
            v.patternLoopCount = 0;
            v.patternLoopRow = 0;
          }
          break;
        }
        case EffectCommand::Tempo: {
          if (vblank) break;
          uint32_t t = ExtendedParameter(state.pattern, state.row, c);
          // The tempo memory changes the song's timing, so it is followed even when measuring.
          if (IsType(St3ItTypes)) {
            if (t == 0) t = v.tempoMemory;
            else if (t < 256) v.tempoMemory = static_cast<uint8_t>(t);
          }
          if (t >= 32) {
            state.tempo = TempoValue(std::min<uint32_t>(t, 0xFFFFFFFFu / TempoValue::kFactor));
          } else if ((t >> 4) == 1) {
            state.tempo += TempoValue((t & 0x0F) * slideTicks);
          } else {
            state.tempo -= TempoValue((t & 0x0F) * slideTicks);
          }
          state.tempo = std::clamp(state.tempo, limits.MinTempo(), maxTempo);
          break;
        }
        case EffectCommand::ModExtended:
        case EffectCommand::S3mExtended: {
          const bool isMod = cell.command == EffectCommand::ModExtended;
          if ((isMod && x == ModCmdEx_PatternLoop) || (!isMod && x == S3mCmdEx_PatternLoop)) {
            if (y == 0) {
              auto setStart = [&](ChannelMemory& m) {
                m.loopStartTime = memory.elapsed;
                m.loopStartFrames = memory.frames;
                m.afterStartPending = true;
                m.loopStartRow = state.row;
                afterStartPending = true;
              };
              if (IsType(ModuleType::S3M)) {
                for (CHANNELINDEX other = 0; other < numChannels; other++) setStart(memory.channels[other]);
              } else {
                setStart(mem);
              }
            } else {
              loopEnds = true;
              if (isMod) state.nextPatternStartRow = mem.loopStartRow;
            }
          } else if (!isMod && x == S3mCmdEx_SoundControl && (y == 0 || y == 1)) {
            v.flags.set(VoiceFlags::Surround, y == 1);
            if (y == 1) v.pan = PAN_CENTRE;
          } else if (!isMod && x == S3mCmdEx_HighOffset) {
            v.highOffset = y;
          } else if (adjust && x == 0x8) {
            if (!m_SongFlagSet[SongFlags::ProTrackerMode]) v.pan = (int32_t(y) * 256 + 8) / 15;
          }
          break;
        }
        case EffectCommand::ExtraFinePortamento:
          if (x == 0xA && !m_PlaybackBehaviour[PlaybackBehaviour::Ft2RestrictXCommand]) v.highOffset = y;
          break;
        default:
          break;
      }

      if (adjust) TrackEffectMemories(*this, state, v, cell, slideTicks);
    }

    skipNextRow = IsType(ModuleType::MOD) && rowDelay > 1 && (jumpOnRow || breakOnRow);

    // Row time.
    ApplyTimeSignature(state, pattern);
    uint64_t rowFrames = 0;
    if (m_TempoMode == TempoMode_Modern) {
      // Ticks differ by the frame fractions carried from one to the next, as when playing.
      for (uint32_t t = 0; t < ticks; t++) rowFrames += TickLength(state);
    } else {
      rowFrames = uint64_t(ticks) * TickLength(state);
    }
    memory.frames = std::min(memory.frames + rowFrames, kMaxWalkFrames);
    memory.elapsed = ElapsedSeconds(memory.frames, rate);
    for (CHANNELINDEX c = 0; afterStartPending && c < numChannels; c++) {
      ChannelMemory& mem = memory.channels[c];
      if (!mem.afterStartPending) continue;
      mem.afterStartPending = false;
      mem.afterStartTime = memory.elapsed;
      mem.afterStartFrames = memory.frames;
    }
    afterStartPending = false;

    if (syncSamples) {
      const uint32_t tickFrames = ticks != 0 ? static_cast<uint32_t>(rowFrames / ticks) : 0;
      for (CHANNELINDEX c = 0; c < numChannels; c++) {
        ChannelMemory& mem = memory.channels[c];
        const PatternCell cell = cellAt(c);
        if (mem.ticksToRender < 0) {
          // A fresh note rebuilds everything that was lost track of.
          if (!cell.IsNote() || cell.IsTonePortamento() || mem.syncExcluded || m_ChannelSettings[c].flags[VoiceFlags::Mute])
            continue;
          mem.ticksToRender = 0;
        }
        // Ticks still owed at the old tick length are played at that length.
        if (lastTickFrames != 0 && tickFrames != lastTickFrames) {
          renderPending(c, lastTickFrames);
          if (mem.ticksToRender < 0) continue;
        }
        VoiceState& v = state.voices[c];
        const uint8_t x = cell.param >> 4, y = cell.param & 0x0F;
        bool porta = cell.IsTonePortamento();

        // Note delay and note cuts within the row.
        uint32_t startTick = 0;
        bool cut = StopsSampleSync(cell) || cell.note == NOTE_NOTECUT || cell.note == NOTE_KEYOFF ||
                   (cell.note == NOTE_FADE && InInstrumentMode());
        if (cell.command == EffectCommand::S3mExtended || cell.command == EffectCommand::ModExtended) {
          if (x == 0xD) startTick = y;
          if (x == 0xC && y < ticks) cut = true;
        } else if (cell.command == EffectCommand::DelayCut) {
          startTick = x;
          if (uint32_t(x) + y < ticks) cut = true;
        }
        if (startTick >= ticks) startTick = 0;
        else if (IsType(St3ItTypes)) startTick += (rowDelay - 1) * ticksPerRepeat;
        if (cut) {
          stopSync(c);
          continue;
        }

        if (cell.IsNote()) {
          renderPending(c, tickFrames);
          if (mem.ticksToRender < 0) continue;
          const int32_t pan = v.pan;
          v.newNote = cell.note;
          if (cell.instrument != 0) ApplyInstrument(v, cell.instrument, porta, true, true);
          TriggerNote(v, cell.note, porta, true, false);
          if (cell.command == EffectCommand::Panning || cell.volumeCommand == VolumeCommand::Panning ||
              ((cell.command == EffectCommand::ModExtended || cell.command == EffectCommand::S3mExtended) && x == 0x8)) {
            v.pan = pan;
          }
          if (cell.volumeCommand == VolumeCommand::Volume) v.volume = std::min<int32_t>(cell.volumeParam, 64) * 4;
          if (cell.command == EffectCommand::Volume) v.volume = std::min<int32_t>(cell.param, 64) * 4;
          if (cell.command == EffectCommand::Offset || cell.volumeCommand == VolumeCommand::Offset) {
            uint32_t offset = 0;
            if (cell.command == EffectCommand::Offset) {
              offset = cell.param != 0 ? uint32_t(cell.param) * 256 : v.oldOffset;
              offset += uint32_t(v.highOffset) * 65536;
            } else if (v.sample != nullptr && cell.volumeParam >= 1 && cell.volumeParam <= NUM_CUEPOINTS) {
              offset = v.sample->cuePoints[cell.volumeParam - 1];
            }
            if (offset >= v.length) offset = v.flags[VoiceFlags::Loop] ? v.loopStart : 0;
            v.position = offset;
            v.positionFraction = 0;
          }
          mem.noteStarted = true;
        }
        if (cell.command == EffectCommand::S3mExtended && x == 0x9 && (y == 0xE || y == 0xF)) {
          // Play backwards cannot be followed; forwards is the simulation's only direction.
          if (y == 0xF) {
            stopSync(c);
            continue;
          }
          v.flags.reset(VoiceFlags::Backwards);
        }
        if (cell.command == EffectCommand::VolumeSlide || cell.command == EffectCommand::TonePortaVolSlide) {
          uint8_t p = cell.param;
          if (p == 0 && !IsType(ModuleType::MOD)) p = v.volSlideMemory;
          if (p != 0) v.volume = std::clamp(v.volume + 4 * SlideAmount(p, slideTicks, IsType(ItLikeTypes)), 0, 256);
        }

        if (porta && v.period != 0) {
          // The slide acts from the tick after the note's start on, so the ticks are played now.
          renderPending(c, tickFrames);
          if (mem.ticksToRender < 0) continue;
          uint32_t speed = 0;
          if (cell.command == EffectCommand::TonePortamento) speed = cell.param;
          else if (cell.volumeCommand == VolumeCommand::TonePortamento)
            speed = IsType(ItVolumePortaTypes) ? kVolumeColumnPortamentoSpeeds[std::min<uint8_t>(cell.volumeParam, 9)]
                                               : uint32_t(cell.volumeParam) * 16;
          v.isFirstTick = true;
          SlideToTarget(v, speed);
          if (!SimulateVoiceTicks(v, ticks, tickFrames, int64_t(startTick) + 1)) stopSync(c);
        } else {
          mem.ticksToRender += static_cast<int32_t>(ticks - (cell.IsNote() ? startTick : 0));
        }
        mem.noteStarted = false;
      }
      lastTickFrames = tickFrames;
    }

    // Pattern loops: instead of walking the looped rows again, their time is multiplied.
    if (loopEnds) {
      const bool ignored = (m_PlaybackBehaviour[PlaybackBehaviour::Ft2PatternLoopWithJumps] && (jumpOnRow || breakOnRow)) ||
                           (m_PlaybackBehaviour[PlaybackBehaviour::ItPatternLoopWithJumps] && jumpOnRow);
      if (!ignored) {
        struct LoopGroup {
          double startTime;
          uint64_t startFrames;
          uint64_t repeats;
        };
        std::array<LoopGroup, MAX_BASECHANNELS> groups;
        size_t numGroups = 0;
        for (CHANNELINDEX c = 0; c < numChannels; c++) {
          if (skipChannel(c)) continue;
          const PatternCell cell = cellAt(c);
          if (!IsLoopEnd(cell)) continue;
          const ChannelMemory& mem = memory.channels[c];
          const uint64_t count = (cell.param & 0x0F) + 1u;
          size_t g = 0;
          // With a pattern delay on this row playback loops back to the row after the start.
          const double startTime = rowDelay > 1 ? mem.afterStartTime : mem.loopStartTime;
          const uint64_t startFrames = rowDelay > 1 ? mem.afterStartFrames : mem.loopStartFrames;
          while (g < numGroups && groups[g].startTime != startTime) g++;
          if (g == numGroups) groups[numGroups++] = {startTime, startFrames, count};
          else groups[g].repeats = std::lcm(groups[g].repeats, count);
        }
        for (size_t g = 0; g < numGroups; g++) {
          const uint64_t extra = groups[g].repeats - 1;
          const uint64_t body = memory.frames - std::min(memory.frames, groups[g].startFrames);
          // Hostile loop nests multiply without bound; keep the figures finite.
          memory.frames = body != 0 && extra > (kMaxWalkFrames - memory.frames) / body ? kMaxWalkFrames
                                                                                       : memory.frames + extra * body;
          memory.elapsed = ElapsedSeconds(memory.frames, rate);
        }
        // Where playback moves a finished loop's start to the row after it, the next loop of
        // the channel (S3M: of the song) is timed from there too.
        const bool targetReset = IsType(ModuleType::MOD | ModuleType::S3M) ||
                                 m_PlaybackBehaviour[PlaybackBehaviour::ItPatternLoopTargetReset];
        for (CHANNELINDEX c = 0; c < numChannels; c++) {
          const PatternCell cell = cellAt(c);
          if (!IsLoopEnd(cell) || skipChannel(c)) continue;
          if (!targetReset && !(IsType(ModuleType::IT) && cell.command == EffectCommand::S3mExtended)) continue;
          const CHANNELINDEX first = IsType(ModuleType::S3M) ? 0 : c;
          const CHANNELINDEX last = IsType(ModuleType::S3M) ? static_cast<CHANNELINDEX>(numChannels - 1) : c;
          for (CHANNELINDEX other = first; other <= last; other++) {
            memory.channels[other].loopStartTime = memory.elapsed;
            memory.channels[other].loopStartFrames = memory.frames;
            memory.channels[other].afterStartPending = true;
            memory.channels[other].loopStartRow = state.row + 1;
          }
          afterStartPending = true;
        }
      }
    }
  }

  if (syncSamples) {
    for (CHANNELINDEX c = 0; c < numChannels; c++) {
      if (memory.channels[c].ticksToRender >= 0) renderPending(c, lastTickFrames);
    }
  }

  // The song ended exactly at the target time: reached, though no row holds it.
  if (timeAtRowStart) reached = true;
  if (target.kind == LengthTarget::Time) {
    current.targetOrder = timeOrder;
    current.targetRow = timeRow;
  } else if (!hasTarget || reached) {
    current.targetOrder = state.order;
    current.targetRow = state.row;
  }
  current.targetReached = reached;
  current.duration = memory.elapsed;
  results.push_back(current);

  if (adjust) {
    if (reached || !hasTarget) {
      state.patternDelay = 0;
      state.tickDelay = 0;
      state.tick = 0xFFFFFFFE;  // the next tick starts a new row
      state.positionChanged = true;
      for (CHANNELINDEX c = 0; c < numChannels; c++) {
        VoiceState& v = state.voices[c];
        const ChannelMemory& mem = memory.channels[c];
        if (mem.lastNote != NOTE_NONE) v.newNote = mem.lastNote;
        if (!HasSamplePositions(mode) && mem.columnVolume != 0xFF)
          v.volume = std::min<int32_t>(mem.columnVolume, 64) * 4;
      }
      m_Playback = state;
      m_RowOverflow = false;
    } else if (mode != AdjustMode::AdjustOnSuccess) {
      m_Playback.speed = m_DefaultSpeed;
      m_Playback.tempo = m_DefaultTempo;
      m_Playback.globalVolume = static_cast<int32_t>(m_DefaultGlobalVolume);
    }
    if (m_OrderLists.GetCurrentSequenceIndex() != seq) m_OrderLists.SetSequence(seq);
    m_VisitedRows = visited;
  }
  return results;
}

}  // namespace Quarvel

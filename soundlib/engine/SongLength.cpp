// Song length and seeking without mixing: the order list is walked row by row on a private
// copy of the playback state, adding up the time each row takes. The same walk finds the
// subsongs and, when asked to, leaves the real playback state as if the song had been played
// up to the target.
#include "soundlib/engine/SongLength.h"

#include <algorithm>
#include <memory>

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

bool VisitedRows::ResetLoop(ORDERINDEX order, ROWINDEX startRow) {
  if (order != rowListOrder_ || order >= GetNumOrders()) return false;
  if (loopResets_ >= kMaxLoopResets) return false;
  loopResets_++;
  ForgetScan();
  // Rows before the loop target are not played again (a loop may also jump forwards).
  while (!rowList_.empty() && rowList_.back() >= startRow) {
    const ROWINDEX r = rowList_.back();
    rowList_.pop_back();
    if (r < RowsAt(order)) bits_[offsets_[order] + r] = false;
    if (r == startRow) break;
  }
  return true;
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

// The global volume slide over the row, by the rules the effect pass applies tick by tick.
void TrackGlobalVolumeSlide(const CSoundFile& song, PlaybackState& state, VoiceState& v, uint8_t param,
                            uint32_t slideTicks) {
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
}

// The volume column's pan and vibrato settings.
void TrackVolumeColumnMemories(const CSoundFile& song, VoiceState& v, const PatternCell& cell) {
  const bool ptMode = song.HasFlag(SongFlags::ProTrackerMode);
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
    case EffectCommand::GlobalVolumeSlide:
      TrackGlobalVolumeSlide(song, state, v, param, slideTicks);
      break;
    default:
      break;
  }
  TrackVolumeColumnMemories(song, v, cell);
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

namespace {

// One walk: the simulated state, what it remembers, and the results so far. Run() goes row by
// row; each step of a row is a function of its own.
class SongWalk {
 public:
  SongWalk(CSoundFile& song, AdjustMode mode, const LengthTarget& target);
  std::vector<LengthResult> Run();

 private:
  // What the next row step found.
  enum class RowStep : uint8_t {
    Play,    // the row is played
    Next,    // go on with the next row step (a new subsong, or a row passed over)
    Stop,    // the walk ends
  };
  // What the current row's cells decide.
  struct RowPlan {
    const Pattern* pattern = nullptr;
    const PatternCell* cells = nullptr;
    CHANNELINDEX rowChannels = 0;
    uint32_t rowDelay = 1;        // repetitions of the row (pattern delay)
    uint32_t ticksPerRepeat = 0;  // speed + fine pattern delay
    uint32_t ticks = 0;           // all ticks of the row
    uint32_t slideTicks = 0;      // ticks on which slides act
    bool filled = false;          // any played channel holds something
    bool patternDelay = false;    // a pattern delay command is on the row
    CSoundFile::RowFlow flow;     // jumps, breaks and loops of the row
    uint64_t frames = 0;          // the row's duration
  };

  // Set-up and the memory a new subsong starts with.
  void ResetMemory();
  void InitSampleSync();
  void StartSubsong(ORDERINDEX ord, ROWINDEX row);
  bool StartNextUnvisited();

  // The steps of one row, in the order they run.
  bool PassedTimeTarget();
  RowStep EnterRow();
  RowStep FindPattern();
  RowStep CheckTargetsAndVisits();
  void AdvanceNextPosition();
  void ReadRowTiming();
  void RunRowCommands();
  void RunChannelFlow(CHANNELINDEX c, const PatternCell& cell);
  void RecordChannelFlow(CHANNELINDEX c, const PatternCell& cell);
  void ResolveRowFlow();
  void SetTempo(VoiceState& v, CHANNELINDEX c);
  void AddRowTime();
  void SyncSamplePositions();
  void SyncChannel(CHANNELINDEX c, uint32_t tickFrames);
  bool CutsWithinRow(const PatternCell& cell, uint32_t& startTick) const;
  void StartSyncedNote(CHANNELINDEX c, const PatternCell& cell, bool porta);
  void RenderSyncedPortamento(CHANNELINDEX c, const PatternCell& cell, uint32_t tickFrames, uint32_t startTick);

  // The end of the walk.
  void CloseResults();
  void AdjustPlayback();

  PatternCell CellAt(CHANNELINDEX c) const;
  bool SkipChannel(CHANNELINDEX c) const { return song_.SkipsMutedChannel(c); }
  void StopSync(CHANNELINDEX c);
  void RenderPending(CHANNELINDEX c, uint32_t frames);

  CSoundFile& song_;
  const AdjustMode mode_;
  const LengthTarget& target_;
  const SEQUENCEINDEX seq_;
  const ModSequence& orderList_;
  const bool hasTarget_;
  bool followSubsongs_;
  bool onlyWholeSubsongs_;
  const bool adjust_;
  const bool syncSamples_;
  const CHANNELINDEX numChannels_;
  const bool vblank_;
  const double rate_;
  const TempoValue maxTempo_;
  const double targetFrames_;

  // The simulated state is large (all voices): keep it off the stack.
  std::unique_ptr<PlaybackState> statePtr_;
  std::unique_ptr<WalkMemory> memoryPtr_;
  PlaybackState& state_;
  WalkMemory& memory_;
  VisitedRows visited_;
  RowContents rowContents_;
  RowPlan row_;

  std::vector<LengthResult> results_;
  LengthResult current_;
  uint64_t rowBudget_ = 0;          // rows the walk may still go through (grows with every loop)
  bool rowCellsCleared_ = false;   // every voice's row cell is empty already
  uint32_t lastTickFrames_ = 0;
  bool reached_ = false;
  bool skipNextRow_ = false;
  bool timeAtRowStart_ = false;
  ORDERINDEX timeOrder_ = LengthResult::kNoOrder;
  ROWINDEX timeRow_ = LengthResult::kNoRow;
};

SongWalk::SongWalk(CSoundFile& song, AdjustMode mode, const LengthTarget& target)
    : song_(song),
      mode_(mode),
      target_(target),
      seq_(target.sequence < song.m_OrderLists.GetNumSequences() ? target.sequence
                                                                 : song.m_OrderLists.GetCurrentSequenceIndex()),
      orderList_(song.m_OrderLists(seq_)),
      hasTarget_(target.kind != LengthTarget::None),
      adjust_(HasAdjust(mode)),
      syncSamples_(HasSamplePositions(mode)),
      numChannels_(std::min<CHANNELINDEX>(song.m_NumChannels, MAX_BASECHANNELS)),
      vblank_(song.m_PlaybackBehaviour[PlaybackBehaviour::ModVBlankTiming]),
      rate_(std::max<uint32_t>(song.m_MixerSettings.sampleRate, 1)),
      maxTempo_(std::max(song.GetFormatLimits().MinTempo(), song.m_PlaybackBehaviour[PlaybackBehaviour::TempoClamp]
                                                                ? TempoValue(255)
                                                                : song.GetFormatLimits().MaxTempo())),
      // A time target is the row that holds the time: the row just walked when the time lies
      // inside it, or the row about to be played when the time is its start. Half a frame either
      // way counts as the start, since rows begin on whole frames.
      targetFrames_(target.kind == LengthTarget::Time ? target.time * rate_ : 0.0),
      statePtr_(std::make_unique<PlaybackState>(song.m_Playback)),
      memoryPtr_(std::make_unique<WalkMemory>()),
      state_(*statePtr_),
      memory_(*memoryPtr_),
      rowContents_(song) {
  // A time is measured within one stretch of the song: going on into a later subsong would
  // restart the clock there and land on an unrelated row.
  const bool throughSubsongs =
      target.throughSubsongs && (target.kind == LengthTarget::None || target.kind == LengthTarget::Position);
  followSubsongs_ = target.kind == LengthTarget::AllSubsongs || target.kind == LengthTarget::Position || throughSubsongs;
  // A position may lie in rows that a break passed over; a subsong only starts in an order
  // that nothing played.
  onlyWholeSubsongs_ = target.kind == LengthTarget::AllSubsongs || throughSubsongs;
  visited_.Initialize(song, true, seq_);
  ResetMemory();
  state_.row = state_.nextRow = target.startRow;
  state_.order = state_.nextOrder = target.startOrder;
  InitSampleSync();
  current_.startOrder = target.startOrder;
  current_.startRow = target.startRow;
}

std::vector<LengthResult> SongWalk::Run() {
  // Every row of every order is played at most once per stretch, except for the rows a loop
  // plays again (each loop adds its rows to the budget, and the visited-rows record allows a
  // bounded number of loops), and every stretch starts at an unvisited row, so the walk ends;
  // the budget only protects against a broken record.
  rowBudget_ = uint64_t(orderList_.GetLength()) * (MAX_PATTERN_ROWS + 2) * 2 + 16;
  while (rowBudget_-- > 0) {
    if (PassedTimeTarget()) break;
    const RowStep step = EnterRow();
    if (step == RowStep::Stop) break;
    if (step == RowStep::Next) continue;
    ReadRowTiming();
    RunRowCommands();
    AddRowTime();
    if (syncSamples_) SyncSamplePositions();
  }
  if (syncSamples_) {
    for (CHANNELINDEX c = 0; c < numChannels_; c++) {
      if (memory_.channels[c].ticksToRender >= 0) RenderPending(c, lastTickFrames_);
    }
  }
  CloseResults();
  if (adjust_) AdjustPlayback();
  return std::move(results_);
}

// ---------------------------------------------------------------- set-up and subsongs

void SongWalk::ResetMemory() {
  song_.ApplySongDefaults(state_);
  state_.tickRemainder = 0.0;
  state_.patternDelay = state_.tickDelay = 0;
  memory_ = WalkMemory{};
  // Loops start afresh, as after a playback reset.
  for (CHANNELINDEX c = 0; c < numChannels_; c++) {
    state_.voices[c].patternLoopCount = 0;
    state_.voices[c].patternLoopRow = 0;
  }
}

void SongWalk::InitSampleSync() {
  // Sample positions: every channel that is not muted follows its notes, except those that
  // the target row itself restarts.
  if (!syncSamples_) return;
  for (CHANNELINDEX c = 0; c < numChannels_; c++) {
    memory_.channels[c].ticksToRender = song_.m_ChannelSettings[c].flags[VoiceFlags::Mute] ? -1 : 0;
  }
  if (target_.kind != LengthTarget::Position || !orderList_.IsValidPat(target_.order)) return;
  const Pattern& pat = song_.m_Patterns[orderList_.at(target_.order)];
  const PatternCell* cells = pat.GetRow(target_.row);
  if (cells == nullptr) return;
  for (CHANNELINDEX c = 0; c < std::min<CHANNELINDEX>(numChannels_, pat.GetNumChannels()); c++) {
    const PatternCell& cell = cells[c];
    if (cell.note == NOTE_NOTECUT || cell.note == NOTE_KEYOFF || (cell.note == NOTE_FADE && song_.InInstrumentMode()) ||
        (cell.IsNote() && !cell.IsTonePortamento())) {
      memory_.channels[c].ticksToRender = -1;
      memory_.channels[c].syncExcluded = true;
    }
  }
}

void SongWalk::StartSubsong(ORDERINDEX ord, ROWINDEX row) {
  // Closes the stretch played so far and starts the next subsong at (ord, row).
  current_.duration = memory_.elapsed;
  results_.push_back(current_);
  current_ = LengthResult{};
  current_.startOrder = ord;
  current_.startRow = row;
  ResetMemory();
  InitSampleSync();
  skipNextRow_ = false;
  state_.order = state_.nextOrder = ord;
  state_.row = state_.nextRow = row;
}

bool SongWalk::StartNextUnvisited() {
  ORDERINDEX ord = 0;
  ROWINDEX row = 0;
  if (!followSubsongs_ || !visited_.FirstUnvisited(song_, ord, row, onlyWholeSubsongs_)) return false;
  StartSubsong(ord, row);
  return true;
}

// ---------------------------------------------------------------- entering a row

bool SongWalk::PassedTimeTarget() {
  if (target_.kind != LengthTarget::Time) return false;
  const double frames = double(memory_.frames);
  timeAtRowStart_ = frames + 0.5 >= targetFrames_ && frames <= targetFrames_ + 0.5;
  if (frames <= targetFrames_ + 0.5) return false;
  reached_ = true;
  timeOrder_ = current_.endOrder;
  timeRow_ = current_.endRow;
  return true;
}

SongWalk::RowStep SongWalk::EnterRow() {
  state_.row = state_.nextRow;
  state_.order = state_.nextOrder;
  // A walk that starts beyond the list has nothing to play; running off the end of the list
  // later is the end of the song like a stop marker (the search below restarts).
  if (state_.order >= orderList_.GetLength() && current_.endOrder == LengthResult::kNoOrder) return RowStep::Stop;
  if (target_.kind == LengthTarget::Position && state_.order == target_.order &&
      orderList_.at(state_.order) == ORDER_SKIP) {
    reached_ = true;
    return RowStep::Stop;
  }
  const RowStep found = FindPattern();
  if (found != RowStep::Play) return found;
  state_.pattern = orderList_.at(state_.order);
  row_ = RowPlan{};
  row_.pattern = &song_.m_Patterns[state_.pattern];
  if (state_.row >= row_.pattern->GetNumRows()) state_.row = 0;
  const RowStep checked = CheckTargetsAndVisits();
  if (checked != RowStep::Play) return checked;
  AdvanceNextPosition();
  // In MOD, the row a break or jump leads to right after a pattern delay is passed over
  // without being played, as in playback.
  if (skipNextRow_) {
    skipNextRow_ = false;
    return RowStep::Next;
  }
  current_.endOrder = state_.order;
  current_.endRow = state_.row;
  return RowStep::Play;
}

SongWalk::RowStep SongWalk::FindPattern() {
  // Passes over markers and restarts at the end of the list. Playback makes the same moves
  // (AdvancePosition) but also plays on into the next subsong or the next repeat, which the
  // walk measures as results of their own.
  const PatternContainer& patterns = song_.m_Patterns;
  for (uint32_t searchGuard = 2u * orderList_.GetLength() + 4; !patterns.IsValidPat(orderList_.at(state_.order));) {
    bool deadEnd = searchGuard-- == 0;
    if (!deadEnd) {
      if (orderList_.at(state_.order) == ORDER_STOP) {
        // Like playback, the end of a subsong leads back to its own start.
        const ORDERINDEX restart = RestartOrderAfter(orderList_, song_.m_RestartOrder, state_.order);
        if (state_.order == restart) deadEnd = true;
        else state_.order = restart;
      } else {
        state_.order++;
      }
      state_.nextOrder = state_.order;
      if (patterns.IsValidPat(orderList_.at(state_.order))) break;
    }
    if (deadEnd || visited_.IsVisited(song_, state_.order, 0, true)) {
      return StartNextUnvisited() ? RowStep::Next : RowStep::Stop;
    }
  }
  return RowStep::Play;
}

SongWalk::RowStep SongWalk::CheckTargetsAndVisits() {
  if (target_.kind == LengthTarget::Position && state_.order == target_.order && state_.row == target_.row) {
    reached_ = true;
    return RowStep::Stop;
  }
  // The row a MOD break passes over after a pattern delay takes no time: the row after it
  // starts at the target time.
  if (timeAtRowStart_ && !skipNextRow_) {
    // The time is reached; where the song would end instead, there is no row to go to.
    reached_ = true;
    if (!visited_.IsVisited(song_, state_.order, state_.row, false)) {
      timeOrder_ = state_.order;
      timeRow_ = state_.row;
    }
    return RowStep::Stop;
  }
  if (visited_.IsVisited(song_, state_.order, state_.row, true)) {
    return StartNextUnvisited() ? RowStep::Next : RowStep::Stop;
  }
  return RowStep::Play;
}

void SongWalk::AdvanceNextPosition() {
  // The walk measures the song as written: playing one pattern in a loop is a playback mode
  // only.
  song_.AdvanceRow(state_, row_.pattern->GetNumRows(), true);
}

PatternCell SongWalk::CellAt(CHANNELINDEX c) const {
  if (row_.cells == nullptr || c >= row_.rowChannels) return PatternCell{};
  PatternCell cell = row_.cells[c];
  if (cell.IsPcNote()) cell.Clear();  // parameter-control events carry nothing for playback
  return cell;
}

// ---------------------------------------------------------------- the row's commands

void SongWalk::ReadRowTiming() {
  // What decides the row's length. A row known to be empty after another one changes nothing
  // (sample-position mode may stop voices in between, so it always passes).
  row_.cells = row_.pattern->GetRow(state_.row);
  row_.rowChannels = std::min<CHANNELINDEX>(numChannels_, row_.pattern->GetNumChannels());
  uint8_t& contents = rowContents_.At(state_.pattern, state_.row);
  const bool firstPass = contents != RowContents::Empty || !rowCellsCleared_ || syncSamples_;
  uint32_t rowDelay = 0, tickDelay = 0;
  for (CHANNELINDEX c = 0; firstPass && c < numChannels_; c++) {
    if (SkipChannel(c)) continue;
    const PatternCell cell = CellAt(c);
    row_.filled |= !cell.IsEmpty();
    state_.voices[c].rowCell = cell;
    const uint8_t param = cell.param;
    switch (cell.command) {
      case EffectCommand::Speed:
        CSoundFile::ApplySpeed(state_, param);
        break;
      case EffectCommand::Tempo:
        if (vblank_) CSoundFile::ApplySpeed(state_, param);
        break;
      case EffectCommand::ModExtended:
        // Unlike playback (FlowPatternDelay), the last of these wins in every format: the walk
        // has always timed them so, and durations are kept as they were measured.
        if ((param >> 4) == ModCmdEx_PatternDelay) rowDelay = (param & 0x0F) + 1u;
        break;
      case EffectCommand::S3mExtended:
        if ((param >> 4) == S3mCmdEx_FinePatternDelay) {
          tickDelay += param & 0x0F;
        } else if ((param >> 4) == S3mCmdEx_PatternDelay && rowDelay == 0 &&
                   (!song_.IsType(ModuleType::S3M) || (param & 0x0F) != 0)) {
          // Unlike playback, the first of these wins in every format (see above).
          rowDelay = (param & 0x0F) + 1u;
        }
        break;
      default:
        break;
    }
  }
  row_.patternDelay = rowDelay != 0;
  if (rowDelay == 0) rowDelay = 1;
  if (state_.speed == 0) state_.speed = 1;
  row_.rowDelay = rowDelay;
  row_.ticksPerRepeat = state_.speed + tickDelay;
  row_.ticks = row_.ticksPerRepeat * rowDelay;
  row_.slideTicks = rowDelay * (row_.ticksPerRepeat - 1);
  if (firstPass) contents = row_.filled ? RowContents::Filled : RowContents::Empty;
  rowCellsCleared_ = !row_.filled;
}

void SongWalk::RunRowCommands() {
  // Position changes, tempo, loops and (when adjusting) the effect memories.
  for (CHANNELINDEX c = 0; row_.filled && c < numChannels_; c++) {
    if (SkipChannel(c)) continue;
    const PatternCell cell = CellAt(c);
    if (cell.IsEmpty()) continue;
    VoiceState& v = state_.voices[c];
    ChannelMemory& mem = memory_.channels[c];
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
    RunChannelFlow(c, cell);
    RecordChannelFlow(c, cell);
    if (adjust_) TrackEffectMemories(song_, state_, v, cell, row_.slideTicks);
  }
  ResolveRowFlow();
}

void SongWalk::ResolveRowFlow() {
  // As in playback, at the end of the row's first tick; where each repetition of a delayed
  // row has a first tick of its own, the row's jumps, breaks and loops act on each of them.
  const bool firstTickRepeats = row_.patternDelay && !song_.IsType(ModuleType::MOD | ModuleType::XM | ModuleType::MT2);
  const uint32_t repetitions = firstTickRepeats ? row_.rowDelay : 1;
  state_.patternDelay = row_.patternDelay ? row_.rowDelay : 0;
  bool jumped = false;
  for (uint32_t r = 0; r < repetitions; r++) {
    if (r > 0) {
      row_.flow = CSoundFile::RowFlow{};
      for (CHANNELINDEX c = 0; row_.filled && c < numChannels_; c++) {
        if (!SkipChannel(c)) RecordChannelFlow(c, CellAt(c));
      }
    }
    if (!row_.flow.Any()) continue;
    // The walk takes the entry after the last one as it stands: its order search then leads
    // to the restart order, where playback goes back to order 0.
    const CSoundFile::FlowOutcome outcome =
        song_.ApplyRowFlow(state_, visited_, row_.flow, orderList_.GetLength(), false);
    jumped |= outcome.jumped;
    // The rows a loop plays again are walked again.
    if (outcome.loopReset) rowBudget_ += row_.pattern->GetNumRows() + 1u;
  }
  state_.patternDelay = 0;
  // In MOD, the row a jump or break leads to right after a pattern delay is passed over.
  skipNextRow_ = song_.IsType(ModuleType::MOD) && row_.patternDelay && jumped;
}

void SongWalk::RecordChannelFlow(CHANNELINDEX c, const PatternCell& cell) {
  // Jumps, breaks and loops, recorded as the effect pass records them.
  switch (cell.command) {
    case EffectCommand::PositionJump:
      song_.RecordPositionJump(row_.flow, cell.param);
      state_.nextPatternStartRow = 0;
      break;
    case EffectCommand::PatternBreak:
      if (song_.RecordPatternBreak(row_.flow, song_.ExtendedParameter(state_.pattern, state_.row, c)))
        state_.nextPatternStartRow = 0;
      break;
    case EffectCommand::ModExtended:
      if ((cell.param >> 4) == ModCmdEx_PatternLoop) song_.RecordPatternLoop(state_, row_.flow, c, cell.param & 0x0F);
      break;
    case EffectCommand::S3mExtended:
      if ((cell.param >> 4) == S3mCmdEx_PatternLoop) song_.RecordPatternLoop(state_, row_.flow, c, cell.param & 0x0F);
      break;
    default:
      break;
  }
}

void SongWalk::RunChannelFlow(CHANNELINDEX c, const PatternCell& cell) {
  VoiceState& v = state_.voices[c];
  const uint8_t x = cell.param >> 4, y = cell.param & 0x0F;
  switch (cell.command) {
    case EffectCommand::Tempo:
      if (!vblank_) SetTempo(v, c);
      break;
    case EffectCommand::ModExtended:
    case EffectCommand::S3mExtended: {
      const bool isMod = cell.command == EffectCommand::ModExtended;
      if (!isMod && x == S3mCmdEx_SoundControl && (y == 0 || y == 1)) {
        v.flags.set(VoiceFlags::Surround, y == 1);
        if (y == 1) v.pan = PAN_CENTRE;
      } else if (!isMod && x == S3mCmdEx_HighOffset) {
        v.highOffset = y;
      } else if (adjust_ && x == 0x8) {
        if (!song_.m_SongFlagSet[SongFlags::ProTrackerMode]) v.pan = (int32_t(y) * 256 + 8) / 15;
      }
      break;
    }
    case EffectCommand::ExtraFinePortamento:
      if (x == 0xA && !song_.m_PlaybackBehaviour[PlaybackBehaviour::Ft2RestrictXCommand]) v.highOffset = y;
      break;
    default:
      break;
  }
}

void SongWalk::SetTempo(VoiceState& v, CHANNELINDEX c) {
  uint32_t t = song_.ExtendedParameter(state_.pattern, state_.row, c);
  // The tempo memory changes the song's timing, so it is followed even when measuring.
  if (song_.IsType(St3ItTypes)) t = CSoundFile::TempoWithMemory(v, t);
  if (t >= 32) {
    // Unlike playback, a set tempo is held to the range of the slides (255 with TempoClamp);
    // kept, like the pattern delay rule, so that measured durations stay as they were.
    state_.tempo = std::clamp(TempoValue(std::min<uint32_t>(t, 0xFFFFFFFFu / TempoValue::kFactor)),
                              song_.GetFormatLimits().MinTempo(), maxTempo_);
  } else {
    // All the row's slide ticks at once.
    state_.tempo = song_.SlideTempo(state_.tempo, t, row_.slideTicks);
  }
}

// ---------------------------------------------------------------- time

void SongWalk::AddRowTime() {
  song_.ApplyTimeSignature(state_, *row_.pattern);
  if (song_.m_TempoMode == TempoMode_Modern) {
    // Ticks differ by the frame fractions carried from one to the next, as when playing.
    for (uint32_t t = 0; t < row_.ticks; t++) row_.frames += song_.TickLength(state_);
  } else {
    row_.frames = uint64_t(row_.ticks) * song_.TickLength(state_);
  }
  memory_.frames = std::min(memory_.frames + row_.frames, kMaxWalkFrames);
  memory_.elapsed = ElapsedSeconds(memory_.frames, rate_);
}

// ---------------------------------------------------------------- sample positions

void SongWalk::StopSync(CHANNELINDEX c) {
  memory_.channels[c].ticksToRender = -1;
  state_.voices[c].Stop();
}

void SongWalk::RenderPending(CHANNELINDEX c, uint32_t frames) {
  ChannelMemory& mem = memory_.channels[c];
  if (mem.ticksToRender > 0 && !song_.SimulateVoiceTicks(state_.voices[c], uint32_t(mem.ticksToRender), frames, -1)) {
    StopSync(c);
    return;
  }
  if (mem.ticksToRender > 0) mem.ticksToRender = 0;
}

void SongWalk::SyncSamplePositions() {
  const uint32_t tickFrames = row_.ticks != 0 ? static_cast<uint32_t>(row_.frames / row_.ticks) : 0;
  for (CHANNELINDEX c = 0; c < numChannels_; c++) SyncChannel(c, tickFrames);
  lastTickFrames_ = tickFrames;
}

void SongWalk::SyncChannel(CHANNELINDEX c, uint32_t tickFrames) {
  ChannelMemory& mem = memory_.channels[c];
  const PatternCell cell = CellAt(c);
  if (mem.ticksToRender < 0) {
    // A fresh note rebuilds everything that was lost track of.
    if (!cell.IsNote() || cell.IsTonePortamento() || mem.syncExcluded || song_.m_ChannelSettings[c].flags[VoiceFlags::Mute])
      return;
    mem.ticksToRender = 0;
  }
  // Ticks still owed at the old tick length are played at that length.
  if (lastTickFrames_ != 0 && tickFrames != lastTickFrames_) {
    RenderPending(c, lastTickFrames_);
    if (mem.ticksToRender < 0) return;
  }
  VoiceState& v = state_.voices[c];
  const uint8_t x = cell.param >> 4, y = cell.param & 0x0F;
  const bool porta = cell.IsTonePortamento();
  uint32_t startTick = 0;
  if (CutsWithinRow(cell, startTick)) {
    StopSync(c);
    return;
  }

  if (cell.IsNote()) {
    RenderPending(c, tickFrames);
    if (mem.ticksToRender < 0) return;
    StartSyncedNote(c, cell, porta);
  }
  if (cell.command == EffectCommand::S3mExtended && x == 0x9 && (y == 0xE || y == 0xF)) {
    // Play backwards cannot be followed; forwards is the simulation's only direction.
    if (y == 0xF) {
      StopSync(c);
      return;
    }
    v.flags.reset(VoiceFlags::Backwards);
  }
  if (cell.command == EffectCommand::VolumeSlide || cell.command == EffectCommand::TonePortaVolSlide) {
    uint8_t p = cell.param;
    if (p == 0 && !song_.IsType(ModuleType::MOD)) p = v.volSlideMemory;
    if (p != 0) v.volume = std::clamp(v.volume + 4 * SlideAmount(p, row_.slideTicks, song_.IsType(ItLikeTypes)), 0, 256);
  }

  if (porta && v.period != 0) {
    // The slide acts from the tick after the note's start on, so the ticks are played now.
    RenderPending(c, tickFrames);
    if (mem.ticksToRender < 0) return;
    RenderSyncedPortamento(c, cell, tickFrames, startTick);
  } else {
    mem.ticksToRender += static_cast<int32_t>(row_.ticks - (cell.IsNote() ? startTick : 0));
  }
  mem.noteStarted = false;
}

bool SongWalk::CutsWithinRow(const PatternCell& cell, uint32_t& startTick) const {
  // Note delay (the note's start tick) and the cuts within the row, which end the channel's
  // synchronisation.
  const uint8_t x = cell.param >> 4, y = cell.param & 0x0F;
  const uint32_t ticks = row_.ticks;
  bool cut = StopsSampleSync(cell) || cell.note == NOTE_NOTECUT || cell.note == NOTE_KEYOFF ||
             (cell.note == NOTE_FADE && song_.InInstrumentMode());
  if (cell.command == EffectCommand::S3mExtended || cell.command == EffectCommand::ModExtended) {
    if (x == 0xD) startTick = y;
    if (x == 0xC && y < ticks) cut = true;
  } else if (cell.command == EffectCommand::DelayCut) {
    startTick = x;
    if (uint32_t(x) + y < ticks) cut = true;
  }
  if (startTick >= ticks) startTick = 0;
  else if (song_.IsType(St3ItTypes)) startTick += (row_.rowDelay - 1) * row_.ticksPerRepeat;
  return cut;
}

void SongWalk::RenderSyncedPortamento(CHANNELINDEX c, const PatternCell& cell, uint32_t tickFrames, uint32_t startTick) {
  VoiceState& v = state_.voices[c];
  uint32_t speed = 0;
  if (cell.command == EffectCommand::TonePortamento) speed = cell.param;
  else if (cell.volumeCommand == VolumeCommand::TonePortamento)
    speed = song_.IsType(ItVolumePortaTypes) ? kVolumeColumnPortamentoSpeeds[std::min<uint8_t>(cell.volumeParam, 9)]
                                              : uint32_t(cell.volumeParam) * 16;
  v.isFirstTick = true;
  song_.SlideToTarget(v, speed);
  if (!song_.SimulateVoiceTicks(v, row_.ticks, tickFrames, int64_t(startTick) + 1)) StopSync(c);
}

void SongWalk::StartSyncedNote(CHANNELINDEX c, const PatternCell& cell, bool porta) {
  VoiceState& v = state_.voices[c];
  const uint8_t x = cell.param >> 4;
  const int32_t pan = v.pan;
  v.newNote = cell.note;
  if (cell.instrument != 0) song_.ApplyInstrument(v, cell.instrument, porta, true, true);
  song_.TriggerNote(v, cell.note, porta, true, false);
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
  memory_.channels[c].noteStarted = true;
}

// ---------------------------------------------------------------- the end of the walk

void SongWalk::CloseResults() {
  // The song ended exactly at the target time: reached, though no row holds it.
  if (timeAtRowStart_) reached_ = true;
  if (target_.kind == LengthTarget::Time) {
    current_.targetOrder = timeOrder_;
    current_.targetRow = timeRow_;
  } else if (!hasTarget_ || reached_) {
    current_.targetOrder = state_.order;
    current_.targetRow = state_.row;
  }
  current_.targetReached = reached_;
  current_.duration = memory_.elapsed;
  results_.push_back(current_);
}

void SongWalk::AdjustPlayback() {
  if (reached_ || !hasTarget_) {
    state_.patternDelay = 0;
    state_.tickDelay = 0;
    state_.tick = 0xFFFFFFFE;  // the next tick starts a new row
    state_.positionChanged = true;
    for (CHANNELINDEX c = 0; c < numChannels_; c++) {
      VoiceState& v = state_.voices[c];
      const ChannelMemory& mem = memory_.channels[c];
      if (mem.lastNote != NOTE_NONE) v.newNote = mem.lastNote;
      if (!syncSamples_ && mem.columnVolume != 0xFF) v.volume = std::min<int32_t>(mem.columnVolume, 64) * 4;
    }
    song_.m_Playback = state_;
    song_.m_RowOverflow = false;
  } else if (mode_ != AdjustMode::AdjustOnSuccess) {
    song_.ApplySongDefaults(song_.m_Playback);
  }
  if (song_.m_OrderLists.GetCurrentSequenceIndex() != seq_) song_.m_OrderLists.SetSequence(seq_);
  song_.m_VisitedRows = visited_;
}

}  // namespace

std::vector<LengthResult> CSoundFile::WalkSong(AdjustMode mode, const LengthTarget& target) {
  return SongWalk(*this, mode, target).Run();
}

}  // namespace Quarvel

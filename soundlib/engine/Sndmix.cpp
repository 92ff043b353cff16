// The read loop and the sequencer: turns a request for output frames into ticks, moves the
// song position through rows and orders (speed, tempo, delays, loops, jumps, breaks, the end
// of the order list and the repeat count) and lets the mixer render each tick in chunks.
#include <algorithm>
#include <cstring>

#include "soundlib/model/Sndfile.h"
#include "support/Logging.h"

namespace Quarvel {

namespace {

// Longest song-end fade, in frames.
constexpr uint32_t kMaxFadeFrames = 1u << 20;

// The part of a tempo parameter that selects a slide: 0x0y slides down, 0x1y up.
constexpr bool IsTempoSlide(TempoValue t) { return t < TempoValue(32); }

}  // namespace

// ---------------------------------------------------------------- render loop

uint32_t CSoundFile::Read(uint32_t frames, IAudioReadTarget& target) {
  QUARVEL_ASSERT_AT(m_MixerSettings.IsValid(), "soundlib\\Sndmix", 193, "Quarvel::CSoundFile::Read");
  // Mixing with an invalid rate or channel count would write past the mix buffers' layout;
  // the report above is all this call does then.
  if (!m_MixerSettings.IsValid()) return 0;

  PlaybackState& ps = m_Playback;
  if (m_SongFlagSet[SongFlags::EndReached]) return 0;

  uint32_t count = 0;
  while (frames > 0 && !m_SongFlagSet[SongFlags::EndReached]) {
    if (ps.framesLeftInTick == 0) {
      if (m_SongFlagSet[SongFlags::FadingOut]) {
        m_SongFlagSet.set(SongFlags::EndReached);
      } else if (!ProcessTick()) {
        // The song is over: fade the voices out instead of stopping them with a click. A song
        // that a seek put at its end has played nothing since, so it ends at once.
        if (!ps.positionChanged && StartSongFade(100)) m_SongFlagSet.set(SongFlags::FadingOut);
        else m_SongFlagSet.set(SongFlags::EndReached);
      }
      if (ps.framesLeftInTick == 0) m_SongFlagSet.set(SongFlags::EndReached);
    }
    if (m_SongFlagSet[SongFlags::EndReached]) break;

    const uint32_t chunk = std::min({MIXBUFFERSIZE, ps.framesLeftInTick, frames});
    MixVoices(chunk);
    ProcessMixedChunk(chunk, target);

    ps.framesLeftInTick -= chunk;
    ps.framesRendered += chunk;
    frames -= chunk;
    count += chunk;
  }
  return count;
}

bool CSoundFile::StartSongFade(uint32_t milliseconds) {
  uint64_t n = uint64_t(milliseconds) * m_MixerSettings.sampleRate / 1000;
  if (n == 0) return false;
  n = std::min<uint64_t>(n, kMaxFadeFrames);
  m_Playback.framesLeftInTick = static_cast<uint32_t>(n);
  const uint32_t numVoices = std::min<uint32_t>(m_NumMixVoices, MAX_CHANNELS);
  for (uint32_t i = 0; i < numVoices; i++) {
    const CHANNELINDEX index = m_Playback.mixList[i];
    if (index >= MAX_CHANNELS) continue;
    VoiceState& v = m_Playback.voices[index];
    const int64_t left = int64_t(v.leftVolume) * 4096;
    const int64_t right = int64_t(v.rightVolume) * 4096;
    v.newLeftVolume = 0;
    v.newRightVolume = 0;
    v.rampLeftVolume = static_cast<int32_t>(std::clamp<int64_t>(left, INT32_MIN, INT32_MAX));
    v.rampRightVolume = static_cast<int32_t>(std::clamp<int64_t>(right, INT32_MIN, INT32_MAX));
    v.leftRamp = static_cast<int32_t>(-int64_t(v.rampLeftVolume) / int64_t(n));
    v.rightRamp = static_cast<int32_t>(-int64_t(v.rampRightVolume) / int64_t(n));
    v.rampLength = static_cast<int32_t>(n);
    v.flags.set(VoiceFlags::VolumeRamp);
  }
  return true;
}

// ---------------------------------------------------------------- ticks

bool CSoundFile::ProcessTick() {
  if (!AdvancePosition()) return false;
  if (m_Playback.tempo.GetRaw() == 0) return false;
  m_Playback.framesPerTick = TickLength(m_Playback);
  m_Playback.framesLeftInTick = m_Playback.framesPerTick;
  ProcessVoices();
  // Played from where the position was moved to.
  m_Playback.positionChanged = false;
  return true;
}

uint32_t CSoundFile::TickLength(PlaybackState& state) const {
  const uint64_t rate = m_MixerSettings.sampleRate;
  // A tempo of 0 never plays (the tick step ends the song first); the walk must not divide by it.
  const uint64_t tempo = std::max<uint32_t>(state.tempo.GetRaw(), 1);
  uint64_t frames = 0;
  switch (m_TempoMode) {
    case TempoMode_Alternative:
      frames = rate * 10000 / tempo;
      break;
    case TempoMode_Modern: {
      const double ticksPerBeat =
          double(std::max<uint32_t>(state.speed, 1)) * double(std::max<uint32_t>(state.rowsPerBeat, 1));
      double exact = double(rate) * (60.0 / (double(tempo) * 0.0001)) / ticksPerBeat;
      const TempoSwing* swing = &m_SongSwing;
      if (m_Patterns.IsValidPat(state.pattern) && m_Patterns[state.pattern].HasSwing())
        swing = &m_Patterns[state.pattern].tempoSwing;
      if (!swing->empty()) {
        exact *= double((*swing)[state.row % swing->size()]) / double(SWING_UNITY);
      }
      // Keep the fractions of a frame so that rows add up to the exact time.
      frames = exact > 0.0 ? static_cast<uint64_t>(exact) : 0;
      state.tickRemainder += exact - double(frames);
      if (state.tickRemainder >= 1.0) {
        frames += 1;
        state.tickRemainder -= 1.0;
      }
      break;
    }
    default:
      frames = rate * 50000 / (2 * tempo);
      break;
  }
  frames = (frames * m_TempoFactor + 0x8000) / 65536;
  frames = std::min<uint64_t>(frames, UINT32_MAX);
  return frames == 0 ? 1 : static_cast<uint32_t>(frames);
}

void CSoundFile::ApplyTimeSignature(PlaybackState& state, const Pattern& pattern) const {
  const bool own = pattern.HasTimeSignature();
  state.rowsPerBeat = own ? pattern.rowsPerBeat : m_DefaultRowsPerBeat;
  state.rowsPerMeasure = own ? pattern.rowsPerMeasure : m_DefaultRowsPerMeasure;
}

void CSoundFile::RecalculateTickLength() {
  // Measured on a copy: the fraction accumulator belongs to the ticks actually played.
  const double remainder = m_Playback.tickRemainder;
  m_Playback.framesPerTick = TickLength(m_Playback);
  m_Playback.tickRemainder = remainder;
}

// ---------------------------------------------------------------- position reset

void CSoundFile::ApplySongDefaults(PlaybackState& state) const {
  state.speed = m_DefaultSpeed;
  state.tempo = m_DefaultTempo;
  state.globalVolume = static_cast<int32_t>(m_DefaultGlobalVolume);
}

void CSoundFile::RestartSongState() {
  InitialiseAllVoices();
  ApplySongDefaults(m_Playback);
}

void CSoundFile::ResetPlayback(ORDERINDEX order, ROWINDEX row, PlaybackReset what) {
  PlaybackState& ps = m_Playback;
  if (what == PlaybackReset::SongStart) {
    RestartSongState();
    m_VisitedRows.Initialize(*this, true);
    // The global volume ramp starts settled at the default (its current value is volume x 4096).
    ps.globalVolumeTarget = ps.globalVolume;
    ps.globalVolumeCurrent = ps.globalVolume * 4096;
    ps.globalVolumeRampFrames = 0;
    ps.globalVolumeRampLength = 0;
    ps.framesRendered = 0;
    ps.rowsPerBeat = m_DefaultRowsPerBeat;
    ps.rowsPerMeasure = m_DefaultRowsPerMeasure;
  } else {
    const bool itRetrigger = m_PlaybackBehaviour[PlaybackBehaviour::ItRetrigger];
    for (VoiceState& voice : ps.voices) {
      voice.period = 0;
      voice.note = NOTE_NONE;
      voice.portamentoTarget = 0;
      voice.command = EffectCommand::None;
      voice.rowCell.command = EffectCommand::None;
      voice.patternLoopRow = 0;
      voice.patternLoopCount = 0;
      voice.vibratoPosition = 0;
      voice.tremoloPosition = 0;
      voice.panbrelloPosition = 0;
      voice.tremorCount = 0;
      if (itRetrigger) {
        voice.retrigCount = 0;
        voice.retriggerCount = 0;
        voice.retrigParam = 1;
      }
    }
  }
  ps.order = ps.nextOrder = order;
  ps.row = ps.nextRow = row;
  ps.pattern = 0;
  // With the tick counter at the speed, the first tick rendered begins the row (at 0 the row
  // would wait a whole row of ticks).
  ps.tick = ps.speed;
  ps.framesLeftInTick = 0;
  ps.patternDelay = ps.tickDelay = 0;
  ps.nextPatternStartRow = 0;
  m_SongFlagSet.reset(SongFlags::FadingOut | SongFlags::EndReached);
}

// ---------------------------------------------------------------- speed and tempo

void CSoundFile::ApplySpeed(uint32_t value) { ApplySpeed(m_Playback, value); }

void CSoundFile::ApplySpeed(PlaybackState& state, uint32_t value) {
  if (value != 0) state.speed = value;
}

TempoValue CSoundFile::SlideTempo(TempoValue tempo, uint32_t param, uint32_t ticks) const {
  const FormatLimits& limits = GetFormatLimits();
  const TempoValue step((param & 0x0F) * ticks);
  if ((param & 0xF0) == 0x10) tempo += step;
  else tempo -= step;
  const TempoValue upper = m_PlaybackBehaviour[PlaybackBehaviour::TempoClamp] ? TempoValue(255) : limits.MaxTempo();
  return std::clamp(tempo, limits.MinTempo(), std::max(limits.MinTempo(), upper));
}

void CSoundFile::ApplyTempo(TempoValue value, bool direct) {
  const FormatLimits& limits = GetFormatLimits();
  if (direct) {
    m_Playback.tempo = std::clamp(value, limits.MinTempo(), std::max(limits.MinTempo(), limits.MaxTempo()));
    return;
  }
  if (!IsTempoSlide(value)) {
    if (m_SongFlagSet[SongFlags::FirstTick]) m_Playback.tempo = value;
    return;
  }
  // One tick of the slide: the walk slides by all the row's slide ticks at once.
  if (!m_SongFlagSet[SongFlags::FirstTick]) m_Playback.tempo = SlideTempo(m_Playback.tempo, value.GetInt(), 1);
}

// ---------------------------------------------------------------- row and order advance

bool CSoundFile::AdvancePosition() {
  PlaybackState& ps = m_Playback;
  ps.tick++;
  while (ps.tick >= (ps.speed + ps.tickDelay) * std::max<uint32_t>(1, ps.patternDelay)) {
    // A MOD row reached by a break right after a pattern delay is passed over.
    const bool skipRow = ps.patternDelay > 0 && m_SongFlagSet[SongFlags::BreakToRow] && IsType(ModuleType::MOD);
    TakeQueuedOrder();
    ps.row = ps.nextRow;
    ps.patternDelay = ps.tickDelay = ps.tick = 0;
    ps.order = ps.nextOrder;
    const bool deadEnd = !m_SongFlagSet[SongFlags::LoopPattern] && !FindPlayableOrder();
    if (deadEnd && !m_SongFlagSet[SongFlags::PlayAllSubsongs]) {
      m_VisitedRows.Initialize(*this, true);
      return false;
    }
    if (!deadEnd) {
      if (!m_Patterns.IsValidPat(ps.pattern)) return false;
      if (ps.row >= m_Patterns[ps.pattern].GetNumRows()) ps.row = 0;
    }
    if (!CheckRowVisit(deadEnd)) return false;
    StartRow();
    if (!skipRow) break;
    ps.tick = ps.speed;  // the skipped row ends at once
  }
  if (ps.speed == 0) ps.speed = 1;
  UpdateFirstTick();
  return RunRowEffects();
}

void CSoundFile::TakeQueuedOrder() {
  // An order queued while one pattern keeps looping takes effect when the pattern ends.
  if (!m_RowOverflow) return;
  PlaybackState& ps = m_Playback;
  const ModSequence& orderList = Order();
  if (ps.queuedOrder != ORDERINDEX_INVALID && ps.queuedOrder < orderList.GetLength()) {
    ps.nextOrder = ps.queuedOrder;
    if (m_SongFlagSet[SongFlags::LoopPattern]) ps.pattern = orderList.at(ps.queuedOrder);
    ps.queuedOrder = ORDERINDEX_INVALID;
  }
  m_RowOverflow = false;
}

bool CSoundFile::FindPlayableOrder() {
  // Passes over markers from the current order on; at a stop marker (or the list's end) goes
  // on from the restart order. False when there is nowhere to go on from.
  PlaybackState& ps = m_Playback;
  const ModSequence& orderList = Order();
  auto patternAt = [&](ORDERINDEX ord) -> PATTERNINDEX {
    const PATTERNINDEX p = orderList.at(ord);
    if (p < m_Patterns.Size() && !m_Patterns.IsValidPat(p)) return ORDER_SKIP;
    return p;
  };
  ps.pattern = patternAt(ps.order);
  // Every entry is looked at most twice (once before and once after the restart), so a list
  // of markers only cannot keep this loop going.
  uint32_t guard = 2u * orderList.GetLength() + 2;
  bool found = true;
  while (!m_Patterns.IsValidPat(ps.pattern)) {
    if (guard-- == 0) {
      found = false;
      break;
    }
    if (ps.pattern == ORDER_STOP) {
      // End of the order list (or of the current subsong): go on from the restart order, or
      // from the entry after the stop marker that starts the current subsong. The repeat count
      // is spent by the visited-row check, which also sees this restart; counting it here too
      // would play the song one time short. Entries naming no pattern are passed over like
      // skip markers, as everywhere else.
      ps.order = RestartOrderAfter(orderList, m_RestartOrder, ps.order);
      while (ps.order < orderList.GetLength() && orderList.at(ps.order) != ORDER_STOP &&
             !m_Patterns.IsValidPat(orderList.at(ps.order))) {
        ps.order++;
      }
      if (ps.order >= orderList.GetLength() || !m_Patterns.IsValidPat(orderList.at(ps.order))) {
        found = false;  // nowhere to go on from
        break;
      }
    } else {
      ps.order++;
    }
    ps.pattern = patternAt(ps.order);
  }
  ps.nextOrder = ps.order;
  return found;
}

bool CSoundFile::CheckRowVisit(bool deadEnd) {
  // Revisiting a row means the song starts over; a subsong that ends where no restart is
  // possible leads on to the next one when all are played. False when the song ends.
  PlaybackState& ps = m_Playback;
  m_VisitedRows.Ensure(*this);
  const bool countsVisits = !(m_RepeatCount != -1 && m_SongFlagSet[SongFlags::LoopPattern]);
  if (!deadEnd && !(countsVisits && m_VisitedRows.IsVisited(*this, ps.order, ps.row, true))) return true;
  if (!deadEnd && m_RepeatCount != 0) {
    if (m_RepeatCount > 0) m_RepeatCount--;
    m_VisitedRows.Initialize(*this, true);
    m_VisitedRows.IsVisited(*this, ps.order, ps.row, true);
    return true;
  }
  if (m_SongFlagSet[SongFlags::PlayAllSubsongs]) return StartNextSubsong();
  m_VisitedRows.Initialize(*this, true);
  return false;
}

bool CSoundFile::StartNextSubsong() {
  // The first unplayed rows of the list, else the next order list; false after the last one.
  PlaybackState& ps = m_Playback;
  ORDERINDEX ord = 0;
  ROWINDEX row = 0;
  if (m_VisitedRows.FirstUnvisited(*this, ord, row, true)) {
    ps.order = ord;
    ps.row = row;
  } else {
    ps.nextOrder = ps.order = 0;
    ps.nextRow = ps.row = 0;
    const SEQUENCEINDEX seq = m_OrderLists.GetCurrentSequenceIndex();
    if (seq + 1 >= m_OrderLists.GetNumSequences()) {
      m_OrderLists.SetSequence(0);
      m_VisitedRows.Initialize(*this, true);
      return false;
    }
    m_OrderLists.SetSequence(static_cast<SEQUENCEINDEX>(seq + 1));
    m_VisitedRows.Initialize(*this, true);
  }
  // The next subsong starts like a new song.
  const ModSequence& list = Order();
  RestartSongState();
  // A new order list may start with markers: begin at its first playable entry.
  while (ps.order < list.GetLength() && !m_Patterns.IsValidPat(list.at(ps.order))) {
    if (list.at(ps.order) == ORDER_STOP) return false;
    ps.order++;
  }
  if (!m_Patterns.IsValidPat(list.at(ps.order))) return false;
  ps.pattern = list.at(ps.order);
  if (ps.row >= m_Patterns[ps.pattern].GetNumRows()) ps.row = 0;
  ps.nextOrder = ps.order;
  ps.nextRow = ps.row;
  m_VisitedRows.IsVisited(*this, ps.order, ps.row, true);
  return true;
}

void CSoundFile::StartRow() {
  PlaybackState& ps = m_Playback;
  const Pattern& pattern = m_Patterns[ps.pattern];
  if (AdvanceRow(ps, pattern.GetNumRows(), !m_SongFlagSet[SongFlags::LoopPattern])) m_RowOverflow = true;

  // Each channel starts the row from its cell; the ramps start from last tick's targets.
  const PatternCell* cells = pattern.GetRow(ps.row);
  const CHANNELINDEX channels = std::min<CHANNELINDEX>(m_NumChannels, MAX_BASECHANNELS);
  const bool keepPanbrello = m_PlaybackBehaviour[PlaybackBehaviour::ItVibratoTremoloPanbrello];
  for (CHANNELINDEX c = 0; c < channels; c++) {
    VoiceState& v = ps.voices[c];
    v.rowCell = (cells != nullptr && c < pattern.GetNumChannels()) ? cells[c] : PatternCell{};
    v.leftVolume = v.newLeftVolume;
    v.rightVolume = v.newRightVolume;
    v.flags.reset(VoiceFlags::Vibrato | VoiceFlags::Tremolo);
    if (!keepPanbrello) v.panbrelloOffset = 0;
    v.command = EffectCommand::None;
  }
  ApplyTimeSignature(ps, pattern);
}

void CSoundFile::UpdateFirstTick() {
  const PlaybackState& ps = m_Playback;
  if (ps.tick == 0) {
    m_SongFlagSet.set(SongFlags::FirstTick);
    m_SongFlagSet.reset(SongFlags::BreakToRow);
    return;
  }
  m_SongFlagSet.reset(SongFlags::FirstTick);
  // Each repetition of a delayed row starts with a first tick of its own, except in the
  // formats whose trackers only know one.
  const uint32_t ticksPerRow = ps.speed + ps.tickDelay;
  if (!IsType(ModuleType::MOD | ModuleType::XM | ModuleType::MT2) &&
      ps.tick < ticksPerRow * std::max<uint32_t>(1, ps.patternDelay) && ps.tick % ticksPerRow == 0) {
    m_SongFlagSet.set(SongFlags::FirstTick);
  }
}

// ---------------------------------------------------------------- flow decisions shared with the walk

bool CSoundFile::StepToNextRow(PlaybackState& state, ROWINDEX rows, bool advanceOrder) {
  state.nextRow = state.row + 1;
  if (state.nextRow < rows) return false;
  if (advanceOrder) state.nextOrder = state.order + 1;
  state.nextRow = 0;
  return true;
}

bool CSoundFile::AdvanceRow(PlaybackState& state, ROWINDEX rows, bool advanceOrder) const {
  if (!StepToNextRow(state, rows, advanceOrder)) return false;
  // The row a loop went back to is where the next pattern starts.
  if (m_PlaybackBehaviour[PlaybackBehaviour::Ft2LoopE60Restart]) {
    state.nextRow = state.nextPatternStartRow;
    state.nextPatternStartRow = 0;
  }
  return true;
}

void CSoundFile::RecordPositionJump(RowFlow& flow, ORDERINDEX order) const {
  flow.jumpOrder = order;
  // MOD and XM: a jump after a break on the same row goes to row 0.
  if (flow.HasBreak() && IsType(ModuleType::MOD | ModuleType::XM)) flow.breakRow = 0;
}

bool CSoundFile::RecordPatternBreak(RowFlow& flow, ROWINDEX row) const {
  if (IsType(ModuleType::S3M) && row >= 64) return false;
  flow.breakRow = row;
  return true;
}

bool CSoundFile::SkipsMutedChannel(CHANNELINDEX channel) const {
  return m_PlaybackBehaviour[PlaybackBehaviour::St3NoMutedChannels] && channel < MAX_BASECHANNELS &&
         m_ChannelSettings[channel].flags[VoiceFlags::Mute];
}

bool CSoundFile::JumpWinsOverLoop(const RowFlow& flow) const {
  return (m_PlaybackBehaviour[PlaybackBehaviour::Ft2PatternLoopWithJumps] && (flow.HasJump() || flow.HasBreak())) ||
         (m_PlaybackBehaviour[PlaybackBehaviour::ItPatternLoopWithJumps] && flow.HasJump());
}

void CSoundFile::FlowTarget(const RowFlow& flow, ORDERINDEX current, ORDERINDEX listLength, ORDERINDEX& order,
                            ROWINDEX& row) {
  // A jump beyond the order list goes to its start.
  if (flow.HasJump()) order = flow.jumpOrder < listLength ? flow.jumpOrder : 0;
  else order = static_cast<ORDERINDEX>(current + 1);
  row = flow.HasBreak() ? flow.breakRow : 0;
}

// ---------------------------------------------------------------- flow commands

void CSoundFile::FlowPatternDelay(uint8_t y) {
  // S3M, IT and qvlm take the first delay of a row; the others the last.
  if (IsType(St3ItTypes) && m_Playback.patternDelay != 0) return;
  if (IsType(ModuleType::S3M) && y == 0) return;
  m_Playback.patternDelay = uint32_t(y) + 1;
}

void CSoundFile::FlowFinePatternDelay(uint8_t y) {
  if (m_Playback.tick == 0) m_Playback.tickDelay += y;
}

void CSoundFile::FlowPatternLoop(RowFlow& flow, CHANNELINDEX channel, uint8_t y) {
  RecordPatternLoop(m_Playback, flow, channel, y);
}

void CSoundFile::RecordPatternLoop(PlaybackState& ps, RowFlow& flow, CHANNELINDEX channel, uint8_t y) const {
  if (channel >= std::min<CHANNELINDEX>(m_NumChannels, MAX_BASECHANNELS)) return;
  if (SkipsMutedChannel(channel)) return;
  VoiceState& v = ps.voices[channel];
  const bool modOrS3m = IsType(ModuleType::MOD | ModuleType::S3M);
  bool jump = false;

  if (y == 0) {
    v.patternLoopRow = ps.row;
  } else if (v.patternLoopCount != 0) {
    v.patternLoopCount--;
    if (v.patternLoopCount != 0) {
      jump = true;
    } else if (m_PlaybackBehaviour[PlaybackBehaviour::ItPatternLoopTargetReset] || modOrS3m) {
      v.patternLoopRow = ps.row + 1;
    }
  } else {
    bool otherLoopRunning = false;
    if (!m_PlaybackBehaviour[PlaybackBehaviour::ItFt2PatternLoop] && !modOrS3m) {
      const CHANNELINDEX channels = std::min<CHANNELINDEX>(m_NumChannels, MAX_BASECHANNELS);
      for (CHANNELINDEX c = 0; c < channels; c++) {
        if (c != channel && ps.voices[c].patternLoopCount != 0) otherLoopRunning = true;
      }
    }
    if (!otherLoopRunning) {
      v.patternLoopCount = y;
      jump = true;
    }
  }

  if (jump) {
    flow.loopRow = v.patternLoopRow;
    if (flow.HasBreak() && m_PlaybackBehaviour[PlaybackBehaviour::Ft2PatternLoopWithJumps]) flow.loopRow = flow.breakRow;
    ps.nextPatternStartRow = flow.loopRow;
  }

  // S3M has one loop for the whole song.
  if (IsType(ModuleType::S3M)) {
    const CHANNELINDEX channels = std::min<CHANNELINDEX>(m_NumChannels, MAX_BASECHANNELS);
    for (CHANNELINDEX c = 0; c < channels; c++) {
      ps.voices[c].patternLoopRow = v.patternLoopRow;
      ps.voices[c].patternLoopCount = v.patternLoopCount;
    }
  }
}

void CSoundFile::FlowPositionJump(RowFlow& flow, ORDERINDEX order) {
  m_Playback.nextPatternStartRow = 0;
  RecordPositionJump(flow, order);
  if (m_SongFlagSet[SongFlags::LoopPattern] && m_Playback.queuedOrder == ORDERINDEX_INVALID)
    m_Playback.queuedOrder = order;
}

void CSoundFile::FlowPatternBreak(RowFlow& flow, ROWINDEX row) {
  if (!RecordPatternBreak(flow, row)) return;
  m_Playback.nextPatternStartRow = 0;
  if (m_SongFlagSet[SongFlags::LoopPattern]) flow.jumpOrder = m_Playback.order;
}

void CSoundFile::ResolveRowFlow(const RowFlow& flow) {
  if (!ApplyRowFlow(m_Playback, m_VisitedRows, flow, Order().GetLength(), true).jumped) return;
  m_SongFlagSet.set(SongFlags::BreakToRow);
  m_RowOverflow = true;
}

CSoundFile::FlowOutcome CSoundFile::ApplyRowFlow(PlaybackState& ps, VisitedRows& visited, const RowFlow& flow,
                                                 ORDERINDEX listLength, bool wrapPastEnd) const {
  FlowOutcome outcome;
  const bool jumpWins = (flow.HasJump() || flow.HasBreak()) && (!flow.HasLoop() || JumpWinsOverLoop(flow));
  if (flow.HasLoop()) {
    ps.nextOrder = ps.order;
    ps.nextRow = flow.loopRow + (ps.patternDelay != 0 ? 1 : 0);
    // Only the rows that are played again become playable again: a loop start passed over
    // must stay visited, or the song would start over from it at its end. Where a jump or
    // break wins, no row is played again by the loop, and the rows stay visited: otherwise a
    // loop and break pair could send the song round its orders for ever.
    if (!jumpWins) outcome.loopReset = visited.ResetLoop(ps.order, ps.nextRow);
  }
  if (!jumpWins) return outcome;  // no jump or break, or the loop wins over it

  ORDERINDEX targetOrder = 0;
  ROWINDEX targetRow = 0;
  FlowTarget(flow, ps.order, listLength, targetOrder, targetRow);
  // A break past the list's last entry plays on at its start (the walk's order search leads
  // to the restart order instead; a song that ends there ends the same way).
  if (wrapPastEnd && targetOrder >= listLength) targetOrder = 0;
  if (targetOrder != ps.order && !m_PlaybackBehaviour[PlaybackBehaviour::ItPatternLoopBreak] &&
      !m_PlaybackBehaviour[PlaybackBehaviour::Ft2PatternLoopWithJumps] && !IsType(ModuleType::MOD)) {
    const CHANNELINDEX channels = std::min<CHANNELINDEX>(m_NumChannels, MAX_BASECHANNELS);
    for (CHANNELINDEX c = 0; c < channels; c++) ps.voices[c].patternLoopCount = 0;
  }
  ps.nextOrder = targetOrder;
  ps.nextRow = targetRow;
  outcome.jumped = true;
  return outcome;
}

uint32_t CSoundFile::ExtendedParameter(PATTERNINDEX pattern, ROWINDEX row, CHANNELINDEX channel) const {
  if (!m_Patterns.IsValidPat(pattern)) return 0;
  const Pattern& pat = m_Patterns[pattern];
  if (row >= pat.GetNumRows() || channel >= pat.GetNumChannels()) return 0;
  const PatternCell& cell = pat.GetCell(row, channel);
  uint32_t value = cell.param;
  const bool xmTempo = cell.command == EffectCommand::Tempo && IsType(ModuleType::XM);
  // At most three more bytes fit in the 32-bit value.
  for (ROWINDEX r = row + 1, n = 0; r < pat.GetNumRows() && n < 3; r++, n++) {
    const PatternCell& next = pat.GetCell(r, channel);
    if (next.command != EffectCommand::ParameterExtension) break;
    if (xmTempo && value < 256) value -= std::min<uint32_t>(value, 0x20);
    value = (value << 8) | next.param;
  }
  return value;
}

}  // namespace Quarvel

// Effect execution: once per tick, every pattern channel's cell is executed in the order the
// trackers do it (note delay and the extended pre-scan, instrument number, note, volume column,
// effect column), with the effect memories and the format rules selected by the playback
// switches and song flags. Flow requests (jump, break, loop, delays) are collected on the row's
// first tick and handed to the sequencer.
#include <algorithm>
#include <cstdint>

#include "soundlib/model/SampleIO.h"
#include "soundlib/model/Sndfile.h"
#include "soundlib/model/Tables.h"

namespace Quarvel {

namespace {

using PB = PlaybackBehaviour;
using Cmd = EffectCommand;
using VolCmd = VolumeCommand;

// Funk-repeat accumulator steps by invert-loop speed.
constexpr uint8_t kInvertLoopSteps[16] = {0, 5, 6, 7, 8, 10, 11, 13, 16, 19, 22, 26, 32, 43, 64, 128};

// Additive volume changes of the retrigger by x (in 0..64 units); 6, 7, E and F multiply.
constexpr int8_t kRetriggerVolumeAdd[16] = {0, -1, -2, -4, -8, -16, 0, 0, 0, 1, 2, 4, 8, 16, 0, 0};

// Fixing all three arguments to int32_t lets callers mix field types and constants, which
// std::clamp itself would reject when the types differ.
int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return std::clamp(v, lo, hi); }

// Takes the remembered value for a zero parameter, remembers a non-zero one.
uint32_t WithMemory(uint32_t param, uint8_t& memory) {
  if (param != 0) {
    // The memory is one byte wide while the return value keeps the full parameter, so callers that
    // may hold more bits mask with 0xFF before the call.
    memory = static_cast<uint8_t>(param);
    return param;
  }
  return memory;
}

// Formats whose slides honour only the high nibble when it is set.
uint32_t NibbleRule(uint32_t xy) { return (xy & 0xF0) ? (xy & 0xF0) : (xy & 0x0F); }

// A zero nibble keeps the speed or depth already in the voice, so a parameter of 0 just continues
// the running vibrato. Normal depth is stored at four times the fine depth: y = 5 gives 20, or 5
// when fine is set.
void SetVibrato(VoiceState& v, uint32_t param, bool fine) {
  const uint32_t x = (param >> 4) & 0x0F, y = param & 0x0F;
  if (x != 0) v.vibratoSpeed = static_cast<uint8_t>(x);
  if (y != 0) {
    v.vibratoDepth = static_cast<uint8_t>(fine ? y : y * 4);
    v.tuningVibratoDepth = static_cast<float>(y) / 15.0f;  // voices with a tuning: 0 ... 1
  }
  // Set even for a zero parameter; this is what turns the vibrato on for the tick.
  v.flags.set(VoiceFlags::Vibrato);
}

// Works like SetVibrato: zero nibbles keep the old values and depth is stored times four (y = 7
// gives 28). ShareSt3EffectMemory writes the same two fields and must keep this scaling.
void SetTremolo(VoiceState& v, uint32_t param) {
  const uint32_t x = (param >> 4) & 0x0F, y = param & 0x0F;
  if (x != 0) v.tremoloSpeed = static_cast<uint8_t>(x);
  if (y != 0) v.tremoloDepth = static_cast<uint8_t>(y * 4);
  v.flags.set(VoiceFlags::Tremolo);
}

}  // namespace

// ---------------------------------------------------------------- the pass

// What one pattern channel's cell does on the current tick, as the steps of the effect pass
// work it out. The steps may change the cell's values for the steps after them (a format rule
// drops a note, a memory fills in a parameter).
struct CSoundFile::ChannelTick {
  CHANNELINDEX channel;
  // A reference into the playback state: writes here outlive the tick, while the value members
  // below are dropped when the pass over the channel ends.
  VoiceState& chn;
  // Shared by all channels of the pass, which add their jump, break and loop requests to it.
  RowFlow& flow;
  // The steps leave this copy alone and change note, instr, volcmd and the rest instead. A step
  // that must know what was really written, such as EffectKeyOff, looks here.
  PatternCell cell;  // the row's cell as written (parameter-control events emptied)
  uint32_t note;
  uint32_t instr;
  VolCmd volcmd;
  uint32_t vol;
  Cmd cmd;
  uint32_t param;
  // The playback tick as it stands, which can run past ticksPerRow; tickInRow is the same count
  // wrapped to the row.
  uint32_t tick;
  // Speed plus the extra ticks of a fine delay, at least 1.
  uint32_t ticksPerRow;
  // With 6 ticks per row, tick 8 gives 2, which is how a delayed note can come again when the row
  // is repeated.
  uint32_t tickInRow;
  // The song's own first-tick flag. It can differ from chn.isFirstTick, which DecideNoteTiming may
  // move to the tick of a delayed note.
  bool songFirstTick;
  bool ptMode;
  uint32_t startTick = 0;    // the tick the cell's note waits for (note delay)
  bool triggerNote = false;  // the cell's note and instrument act on this tick
  bool isPorta = false;      // the note slides instead of starting
};

// Runs the channels in ascending order against one shared RowFlow and resolves it only after the
// last channel, so the outcome takes all requests of the row into account. The result is true in
// every case.
bool CSoundFile::RunRowEffects() {
  RowFlow flow;
  const CHANNELINDEX channels = std::min<CHANNELINDEX>(m_NumChannels, MAX_BASECHANNELS);
  for (CHANNELINDEX c = 0; c < channels; c++) RunChannelEffects(c, flow);
  // Requests count on the song's first tick only; one made on a later tick would be lost with the
  // local RowFlow, which is why the flow commands test songFirstTick.
  if (m_SongFlagSet[SongFlags::FirstTick] && flow.Any()) ResolveRowFlow(flow);
  return true;
}

// The order of the steps carries the logic: the note delay fixes startTick, the format rules may
// still change it, DecideNoteTiming turns it into triggerNote and isPorta, and the note steps then
// consume both. The volume column runs before the effect column because it can cancel the effect
// command.
void CSoundFile::RunChannelEffects(CHANNELINDEX nChn, RowFlow& flow) {
  ChannelTick t = ReadChannelTick(nChn, flow);
  StepFunkRepeat(t);
  // False drops the rest of the cell for this tick, including the update of previousInstrument at
  // the end.
  if (!RunNoteDelayAndRowFlow(t)) return;
  ApplyFormatCellRules(t);
  DecideNoteTiming(t);
  // Needs isPorta from DecideNoteTiming and has to come before RunCellNote, because it can take
  // the instrument number away from it.
  PreloadProTrackerInstrument(t);
  if (t.triggerNote) RunCellNote(t);
  // The note has been handled by now, so a skipped channel still starts notes and keeps its
  // pattern loops and delays. Position jumps and pattern breaks sit in the effect column and are
  // skipped with it.
  if (!SkipsMutedChannel(nChn)) {
    RunVolumeColumn(t);
    RunEffectColumn(t);
    ShareSt3EffectMemory(t);
  }
  // Taken from the written cell, since t.instr may have been zeroed on the way. DropUnplayableNote
  // therefore sees the number of an earlier pass, not the one stored here.
  if (t.cell.instrument != 0) t.chn.previousInstrument = t.cell.instrument;
}

// Besides gathering the working values, this resets the voice's per-tick state: isFirstTick and
// the fast ramp flag.
CSoundFile::ChannelTick CSoundFile::ReadChannelTick(CHANNELINDEX nChn, RowFlow& flow) {
  const PlaybackState& ps = m_Playback;
  VoiceState& chn = m_Playback.voices[nChn];
  PatternCell cell = chn.rowCell;
  if (cell.IsPcNote()) cell = PatternCell{};  // parameter-control events are not played here
  // The minimum of 1 keeps the modulo for tickInRow from dividing by zero.
  const uint32_t ticksPerRow = std::max<uint32_t>(ps.speed + ps.tickDelay, 1);
  ChannelTick t{.channel = nChn,
                .chn = chn,
                .flow = flow,
                .cell = cell,
                .note = cell.note,
                .instr = cell.instrument,
                .volcmd = cell.volumeCommand,
                .vol = cell.volumeParam,
                .cmd = cell.command,
                .param = cell.param,
                .tick = ps.tick,
                .ticksPerRow = ticksPerRow,
                .tickInRow = ps.tick % ticksPerRow,
                .songFirstTick = m_SongFlagSet[SongFlags::FirstTick],
                .ptMode = m_SongFlagSet[SongFlags::ProTrackerMode]};
  // The default; DecideNoteTiming replaces it under the IT first-tick rule.
  chn.isFirstTick = t.songFirstTick;
  // Cleared on each tick, so a step that changes the volume or pan abruptly has to set the flag
  // again on that same tick.
  chn.flags.reset(VoiceFlags::FastVolumeRamp);
  return t;
}

void CSoundFile::StepFunkRepeat(ChannelTick& t) {
  // Funk repeat runs on its own once started.
  if (!t.chn.isFirstTick) {
    // Covers the ticks after the first; on the first tick the MOD invert-loop command in
    // RunModExtended makes the step itself.
    StepInvertLoop(t.chn);
  } else if (t.instr != 0) {
    // An instrument number restarts the accumulator but leaves the position within the loop as it
    // is.
    t.chn.invertLoopCounter = 0;
  }
}

// Fills in startTick and collects the loop and delay requests. It returns false when the cell must
// do nothing more on this tick.
bool CSoundFile::RunNoteDelayAndRowFlow(ChannelTick& t) {
  // Note delay, pattern loop and pattern delay are decided before anything else.
  VoiceState& chn = t.chn;
  if (t.cmd == Cmd::DelayCut) {
    // The high nibble is the delay and the low nibble counts the cut from there: 0x23 starts the
    // note on tick 2 and cuts it on tick 5.
    t.startTick = t.param >> 4;
    CutNote(chn, t.startTick + (t.param & 0x0F), HasSwitch(PB::ItNoteCutStopsSample));
    return true;
  }
  if (t.cmd != Cmd::ModExtended && t.cmd != Cmd::S3mExtended) return true;
  // The memory is applied before the parameter is split, so a zero parameter repeats the whole
  // last command, its kind as well as its value. The result stays in t.param for RunEffectColumn.
  if (IsType(St3ItTypes)) t.param = WithMemory(t.param, chn.s3mExtendedMemory);
  const uint32_t x = t.param >> 4, y = t.param & 0x0F;
  if (x == 0x0D) {
    t.startTick = y;
    if (y == 0) {
      // In the IT family a delay of 0 behaves like a delay of 1.
      if (IsType(ItLikeTypes)) t.startTick = 1;
      else if (IsType(ModuleType::S3M)) return false;  // SD0 ignores the whole cell
    }
    // Ticks within a row run from 0 to ticksPerRow - 1, so at speed 6 without extra ticks a delay
    // of 6 is already out of reach.
    if (HasSwitch(PB::ItOutOfRangeDelay) && t.startTick >= t.ticksPerRow) {
      // The note never comes; the instrument number still selects what plays next.
      if (t.instr != 0) {
        if (InSampleMode()) {
          if (t.instr < MAX_SAMPLES) chn.sample = &m_Samples[t.instr];
        } else {
          chn.instrument = GetInstrument(static_cast<INSTRUMENTINDEX>(t.instr));
        }
      }
      // Leaving here on each tick of the row also suppresses the volume and effect columns.
      return false;
    }
  } else if (t.songFirstTick) {
    // The two command families may number the pattern loop differently, so each is compared with
    // its own constant. The nibble 0x0E of the next branch is the pattern delay in both.
    if ((t.cmd == Cmd::ModExtended && x == ModCmdEx_PatternLoop) || (t.cmd == Cmd::S3mExtended && x == S3mCmdEx_PatternLoop)) {
      FlowPatternLoop(t.flow, t.channel, static_cast<uint8_t>(y));
    } else if (x == 0x0E) {
      FlowPatternDelay(static_cast<uint8_t>(y));
    }
  }
  return true;
}

void CSoundFile::ApplyFormatCellRules(ChannelTick& t) {
  // MTM's note delay is a retrigger.
  if (IsType(ModuleType::MTM) && t.cmd == Cmd::ModExtended && (t.param >> 4) == ModCmdEx_NoteDelay) {
    t.startTick = 0;
    // Rewrites the parameter for RunModExtended: 0xD3 becomes 0x93. With startTick back at 0 the
    // note plays at once, and CountRetrigger repeats it on tick 3.
    t.param = 0x90 | (t.param & 0x0F);
  }
  if (HasSwitch(PB::Ft2PanWithDelayedNoteOff) && t.startTick != 0 && t.note == NOTE_KEYOFF && t.volcmd == VolCmd::Panning) {
    // Dropped before RunCellNote, where ApplyVolumeColumnSetting would otherwise set the pan.
    t.volcmd = VolCmd::None;
  }
}

// Compares startTick with the current tick and settles the three values the later steps rely on:
// triggerNote, isPorta and the voice's isFirstTick.
void CSoundFile::DecideNoteTiming(ChannelTick& t) {
  // Does the cell's note act on this tick?
  t.triggerNote = t.startTick == t.tick;
  // When the tick count runs on through a repeated row, the delayed note plays again: startTick 2
  // with 6 ticks per row acts on ticks 2 and 8. The test for a non-zero startTick keeps an
  // undelayed note from restarting on tick 6.
  if (IsType(St3ItTypes) && t.startTick != 0 && t.startTick == t.tickInRow) t.triggerNote = true;
  // Measured against the plain speed, not ticksPerRow: at speed 6 with two extra ticks, a delay of
  // 6 still never plays.
  if (HasSwitch(PB::Ft2OutOfRangeDelay) && t.startTick >= m_Playback.speed) t.triggerNote = false;
  // Moves the first tick to the delayed one. With a delay of 3, first-tick effects act on tick 3
  // and tick 0 counts as an ordinary slide tick.
  if (HasSwitch(PB::ItFirstTickHandling)) t.chn.isFirstTick = t.startTick == t.tickInRow;
  t.isPorta = t.cmd == Cmd::TonePortamento || t.cmd == Cmd::TonePortaVolSlide || t.volcmd == VolCmd::TonePortamento;
  // Under this rule a delayed note starts afresh even when a tone portamento stands beside it.
  if (HasSwitch(PB::Ft2PortaDelay) && t.startTick != 0) t.isPorta = false;
}

void CSoundFile::PreloadProTrackerInstrument(ChannelTick& t) {
  // ProTracker loads the instrument on the row's first tick even when the note comes later.
  if (!t.ptMode || t.instr == 0) return;
  if (t.startTick != 0) {
    if (t.tick == 0) {
      // A new instrument number ends the build-up of sample offsets that ApplySampleOffset keeps
      // for this voice.
      t.chn.proTrackerOffset = 0;
      // A voice whose sample has played to its end stays silent until the delayed note
      // starts it: the instrument brings its settings, not a sound of its own.
      const bool stopped = t.chn.length == 0;
      // Needs the real instrument number, so it comes before t.instr is cleared below.
      ApplyInstrument(t.chn, t.instr, t.isPorta, true, false);
      // Puts back the length of 0 that marks a stopped voice, in case applying the instrument gave
      // it a length again.
      if (stopped) t.chn.length = 0;
    }
    // Cleared on all ticks of the delayed row, so that RunCellNote does not apply the instrument a
    // second time when the note arrives.
    t.instr = 0;
  } else if (t.tick == 0) {
    // Without a delay only the offset build-up is reset here; the instrument itself goes the
    // normal way through RunCellNote.
    t.chn.proTrackerOffset = 0;
  }
}

// ---------------------------------------------------------------- instrument number and note

void CSoundFile::RunCellNote(ChannelTick& t) {
  // Remembered for a later note without a number: StartCellNote applies newInstrument then, unless
  // ApplyCellInstrument has used it up and cleared it.
  if (t.instr != 0) t.chn.newInstrument = static_cast<uint8_t>(t.instr);
  DropUnplayableNote(t);
  // The result tells RunLoneInstrument that the sample volume was already dealt with.
  const bool reloaded = ReloadSampleSettings(t);
  const bool retriggerAsLone = ResolveNoteOffOrRetrigger(t);
  // Has to run before StartCellNote, because it can supply a note for a cell without one or
  // withdraw the instrument number.
  if ((t.instr != 0 && t.note == NOTE_NONE) || retriggerAsLone) RunLoneInstrument(t, reloaded);
  // Looks at the written cell, since t.instr may be zero by now.
  if (HasSwitch(PB::Ft2Tremor) && t.cell.instrument != 0) MarkTremorRestart(t.chn);
  ApplyInstrumentWithNoteOff(t);
  StartCellNote(t);
  // Comes last so that the volume column wins over the sample volumes set by the steps above.
  ApplyVolumeColumnSetting(t);
}

// Applies three format rules in turn, each of which can blank the note: the transposed range, a
// note-off with a missing instrument, and a key-off on tick 0.
void CSoundFile::DropUnplayableNote(ChannelTick& t) {
  VoiceState& chn = t.chn;
  if (HasSwitch(PB::Ft2Transpose)) {
    // A note that the sample's transpose moves out of range is not played.
    if (IsValidNote(t.note)) {
      // The search starts from the playing sample, which stays the answer when the instrument is
      // missing or has no sample for this note.
      const SongSample* smp = chn.sample;
      if (InInstrumentMode()) {
        const SongInstrument* ins = t.instr != 0 ? GetInstrument(static_cast<INSTRUMENTINDEX>(t.instr)) : chn.instrument;
        if (ins != nullptr) {
          // Notes count from 1 and the map from 0; the IsValidNote test above keeps the index in
          // range. A map entry of 0 means no sample.
          const uint32_t s = ins->sampleMap[t.note - 1];
          if (s != 0 && s < MAX_SAMPLES) smp = &m_Samples[s];
        }
      } else if (t.instr != 0 && t.instr < MAX_SAMPLES) {
        smp = &m_Samples[t.instr];
      }
      const int32_t transposed = int32_t(t.note) + (smp != nullptr ? smp->transpose : 0);
      // Note 60 with a transpose of 80 gives 140 and is dropped. The instrument number stays, so
      // the cell then counts as a lone instrument.
      if (transposed < 12 || transposed > 131) t.note = NOTE_NONE;
    }
  } else if (IsType(ItLikeTypes) && InInstrumentMode() && !IsValidNote(t.note)) {
    // A note-off with a missing instrument does nothing at all.
    const uint32_t n = t.instr != 0 ? t.instr : chn.previousInstrument;
    // A number of 0 means that neither this cell nor an earlier one named an instrument, and the
    // note-off is kept.
    if (n != 0 && GetInstrument(static_cast<INSTRUMENTINDEX>(n)) == nullptr) {
      t.note = NOTE_NONE;
      t.instr = 0;
    }
  }
  // K00 keys off on this very tick: the cell's note and instrument do nothing.
  if (t.cmd == Cmd::KeyOff && t.param == 0 && HasSwitch(PB::Ft2KeyOff)) {
    // The written instrument survives in t.cell, where EffectKeyOff looks it up when the effect
    // column runs.
    t.note = NOTE_NONE;
    t.instr = 0;
  }
}

// Works before the note starts and returns true once the rule applies, even when no sample was
// found, so that RunLoneInstrument does not set the volume again.
bool CSoundFile::ReloadSampleSettings(ChannelTick& t) {
  // An instrument number restores the volume (and pan) of the sample it selects.
  if (!HasSwitch(PB::Ft2ReloadSampleSettings) || t.instr == 0) return false;
  VoiceState& chn = t.chn;
  const SongSample* smp = nullptr;
  if (InInstrumentMode()) {
    const SongInstrument* ins = GetInstrument(static_cast<INSTRUMENTINDEX>(t.instr));
    // Without a valid note there is no map entry to look up, so the playing sample supplies the
    // settings.
    smp = chn.sample;
    if (ins != nullptr && IsValidNote(t.note)) {
      const uint32_t s = ins->sampleMap[t.note - 1];
      if (s != 0 && s < MAX_SAMPLES) smp = &m_Samples[s];
    }
  } else if (t.instr < MAX_SAMPLES) {
    smp = &m_Samples[t.instr];
  }
  if (smp != nullptr) {
    chn.volume = std::min<int32_t>(smp->volume, 256);
    // A sample without its own pan leaves the channel's pan alone.
    if (smp->flags[SampleFlags::Panning]) chn.pan = std::min<int32_t>(smp->pan, PAN_MAX);
  }
  return true;
}

// Returns true when a delayed cell without a playable note must be treated like a lone instrument
// number. In the note-off case it finishes the cell itself and returns false.
bool CSoundFile::ResolveNoteOffOrRetrigger(ChannelTick& t) {
  VoiceState& chn = t.chn;
  // Three things prevent the immediate silence: an instrument number, a volume set in the same
  // cell, or an enabled volume envelope that can end the note.
  if (IsType(Ft2Types) && t.note == NOTE_KEYOFF && t.instr == 0 &&
      !(t.volcmd == VolCmd::Volume || (HasSwitch(PB::Ft2KeyOff) && t.cmd == Cmd::Volume)) &&
      !(chn.instrument != nullptr && chn.volumeEnvelope.flags[EnvelopeFlags::Enabled])) {
    // A note-off without a volume envelope silences the voice at once.
    chn.volume = 0;
    chn.flags.set(VoiceFlags::FastVolumeRamp);
    // With note and instrument gone, the remaining note steps find nothing to do.
    t.note = NOTE_NONE;
    t.instr = 0;
    return false;
  }
  // This runs on the tick the cell acts, so not being on the song's first tick means that the note
  // was delayed.
  if (HasSwitch(PB::Ft2RetriggerWithNoteDelay) && !t.songFirstTick && !IsValidNote(t.note)) {
    // A delayed cell without a note restarts the last note; a delayed note-off only restarts
    // the envelopes.
    if (t.note >= NOTE_PCS) {
      t.note = NOTE_NONE;
    } else if (chn.note != NOTE_NONE) {
      // Takes the transpose back off the voice's note and keeps the result a valid note: 65 with a
      // transpose of 5 restarts as 60.
      t.note = static_cast<uint32_t>(Clamp(int32_t(chn.note) - chn.transpose, NOTE_MIN, NOTE_MAX));
    }
    // The repeated note has to start, not slide.
    t.isPorta = false;
    return true;
  }
  return false;
}

void CSoundFile::RunLoneInstrument(ChannelTick& t, bool reloaded) {
  // An instrument number without a note (or a retrigger treated like one).
  VoiceState& chn = t.chn;
  if (t.instr != 0 && !reloaded) {
    // In instrument mode the playing sample gives the volume, since there is no note to look up in
    // the map.
    const SongSample* smp = InInstrumentMode() ? chn.sample : (t.instr < MAX_SAMPLES ? &m_Samples[t.instr] : nullptr);
    if (smp != nullptr) chn.volume = std::min<int32_t>(smp->volume, 256);
  }
  if (t.instr != 0 && t.note == NOTE_NONE && (HasSwitch(PB::ItInstrumentWithoutNote) || IsType(ModuleType::PLM)) &&
      IsValidNote(chn.lastNote) && LoneInstrumentChangesSound(t)) {
    // Turns the cell into one with a note, so the block at the end that withdraws the instrument
    // number is passed over and StartCellNote starts the new sound.
    t.note = chn.lastNote;
  }
  if (InInstrumentMode() && IsType(Ft2Types)) {
    RestartEnvelopes(chn, false);
    RestartAutoVibrato(chn);
    chn.flags.reset(VoiceFlags::NoteFade);
    // 65536 is the full level, which undoes any fade in progress.
    chn.fadeOutVolume = 65536;
    chn.flags.set(VoiceFlags::FastVolumeRamp);
  }
  if (t.instr != 0 && t.note == NOTE_NONE && !IsType(ItLikeTypes)) {
    // The range test stands first so that m_Samples is never indexed with a number beyond its
    // slots.
    const bool emptySample = t.instr >= MAX_SAMPLES || !m_Samples[t.instr].HasData();
    if (!(t.ptMode && emptySample)) {
      // ProTracker switches to the new sample once the playing one reaches its loop end.
      if (t.ptMode && t.instr <= m_NumSamples) chn.swapSample = static_cast<uint8_t>(t.instr);
      // Keeps StartCellNote from applying the instrument now; newInstrument still holds it for the
      // next note. An empty sample in ProTracker mode is the exception and is applied at once.
      t.instr = 0;
    }
  }
}

// Tells whether replaying the last note with this number would sound different. The caller must
// have checked that lastNote is valid, as it is used as a map index.
bool CSoundFile::LoneInstrumentChangesSound(const ChannelTick& t) const {
  const VoiceState& chn = t.chn;
  if (InInstrumentMode()) {
    const SongInstrument* ins = GetInstrument(static_cast<INSTRUMENTINDEX>(t.instr));
    const uint32_t s = ins != nullptr ? ins->sampleMap[chn.lastNote - 1] : 0;
    const SongSample* smp = (s != 0 && s < MAX_SAMPLES) ? &m_Samples[s] : nullptr;
    // A map entry without a sample does not count as a change by itself; a different instrument
    // does.
    return ins != chn.instrument || (smp != nullptr && smp != chn.sample);
  }
  return t.instr < MAX_SAMPLES && &m_Samples[t.instr] != chn.sample;
}

void CSoundFile::ApplyInstrumentWithNoteOff(ChannelTick& t) {
  // An instrument number beside a note-off only restores the sample's volume.
  if (t.note <= 250 || !HasSwitch(PB::ItInstrumentWithNoteOff) || t.instr == 0) return;
  VoiceState& chn = t.chn;
  const SongSample* smp = nullptr;
  if (InInstrumentMode()) {
    const SongInstrument* ins = GetInstrument(static_cast<INSTRUMENTINDEX>(t.instr));
    // The cell's own note is not a pitch here, so the last real note picks the sample from the
    // map.
    if (ins != nullptr && IsValidNote(chn.lastNote)) {
      const uint32_t s = ins->sampleMap[chn.lastNote - 1];
      if (s != 0 && s < MAX_SAMPLES) smp = &m_Samples[s];
    }
  } else if (t.instr < MAX_SAMPLES) {
    smp = &m_Samples[t.instr];
  }
  if (smp != nullptr) chn.volume = std::min<int32_t>(smp->volume, 256);
  // Withdrawn so that StartCellNote does not apply it; RunCellNote has already stored the number
  // in newInstrument for a later note.
  t.instr = 0;
}

void CSoundFile::StartCellNote(ChannelTick& t) {
  VoiceState& chn = t.chn;
  if (IsValidNote(t.note)) {
    // Stored for slides as well as starts. RetriggerNote replays newNote, and lone instrument
    // numbers look up lastNote.
    chn.newNote = chn.lastNote = static_cast<NoteValue>(t.note);
    // A real note cancels a sample change that was waiting for the loop end.
    chn.swapSample = 0;
    // Runs before the instrument and the note are applied, while the channel still holds the old
    // sound that the action is about. A slide continues that sound and needs no action.
    if (!t.isPorta) ApplyNewNoteAction(t.channel, t.instr, t.note, false);
  }
  if (t.note != NOTE_NONE) RestoreRandomVariation(chn);
  // Can clear t.isPorta when the sample changes, so it has to precede TriggerNote.
  if (t.instr != 0) ApplyCellInstrument(t);
  if (t.note == NOTE_NONE) return;
  const bool ft2 = IsType(Ft2Types);
  // A note without a number picks up one that was given earlier but not yet used.
  if (t.instr == 0 && chn.newInstrument != 0 && IsValidNote(t.note)) {
    ApplyInstrument(chn, chn.newInstrument, t.isPorta, false, !ft2);
  }
  TriggerNote(chn, t.note, t.isPorta, !ft2, false);
  // The note only slides, but in the FastTracker family an instrument number beside it still
  // restarts the envelopes.
  if (ft2 && t.isPorta && t.instr != 0) {
    RestartEnvelopes(chn, false);
    RestartAutoVibrato(chn);
    chn.flags.set(VoiceFlags::FastVolumeRamp);
  }
}

// Saved values are stored plus one, so 0 can mean that nothing was saved: a restorePan of 129
// brings back pan 128. Clearing each field makes the restore happen once.
void CSoundFile::RestoreRandomVariation(VoiceState& chn) {
  // Values saved by a random variation come back with the next note.
  if (chn.restorePan != 0) {
    chn.pan = Clamp(chn.restorePan - 1, 0, PAN_MAX);
    chn.restorePan = 0;
  }
  if (chn.restoreResonance != 0) {
    chn.resonance = static_cast<uint8_t>(chn.restoreResonance - 1);
    chn.restoreResonance = 0;
  }
  if (chn.restoreCutoff != 0) {
    chn.cutoff = static_cast<uint8_t>(chn.restoreCutoff - 1);
    chn.restoreCutoff = 0;
  }
}

// Applies the number and then compares the voice's sample with the one it had before, to decide
// whether a slide may go on over the change.
void CSoundFile::ApplyCellInstrument(ChannelTick& t) {
  VoiceState& chn = t.chn;
  const SongSample* oldSample = chn.sample;
  // Has to be read before ApplyInstrument, which can alter the voice.
  const bool wasPlaying = chn.IsSamplePlaying();
  ApplyInstrument(chn, t.instr, t.isPorta, true, true);
  // The number has been used up. Under the IT rule it is kept when the cell has no playable note,
  // so the next note applies it again.
  if (!HasSwitch(PB::ItInstrumentWithNoteOff) || IsValidNote(t.note)) chn.newInstrument = 0;
  if (!IsValidNote(t.note) || chn.sample == oldSample) return;
  // A tone portamento onto another sample.
  if (HasSwitch(PB::ItPortamentoSwapResetsPosition)) {
    chn.position = 0;
    chn.positionFraction = 0;
  } else if (IsType(St3ItTypes)) {
    // The note starts anew instead of sliding; StartCellNote reads this flag right after the call.
    t.isPorta = false;
  } else if (t.ptMode && !wasPlaying) {
    // A voice that had already stopped has no position worth keeping, so the new sample begins at
    // its start.
    chn.position = 0;
    chn.positionFraction = 0;
  }
}

void CSoundFile::ApplyVolumeColumnSetting(ChannelTick& t) {
  // The volume column's set-volume and set-pan act with the note.
  VoiceState& chn = t.chn;
  if (t.volcmd == VolCmd::Volume) {
    // Scales the column's 0..64 to the voice's 0..256: 40 becomes 160, and values above 64 count
    // as 64.
    chn.volume = int32_t(std::min<uint32_t>(t.vol, 64)) * 4;
    chn.flags.set(VoiceFlags::FastVolumeRamp);
  } else if (t.volcmd == VolCmd::Panning && !t.ptMode) {
    const bool overrides = HasSwitch(PB::PanOverridesSurround);
    // While the song is in surround panning mode, a pan command does not take the voice out of
    // surround.
    if (overrides && !m_SongFlagSet[SongFlags::SurroundPanning]) chn.flags.reset(VoiceFlags::Surround);
    chn.pan = int32_t(std::min<uint32_t>(t.vol, 64)) * 4;
    chn.flags.set(VoiceFlags::FastVolumeRamp);
    // An explicit pan drops the saved one; otherwise RestoreRandomVariation would undo this
    // setting at the next note.
    chn.restorePan = 0;
    if (overrides) {
      chn.panSwing = 0;
      chn.panbrelloOffset = 0;
    }
  }
}

// ---------------------------------------------------------------- volume column

void CSoundFile::RunVolumeColumn(ChannelTick& t) {
  // Depends on the order of the enumerators: everything before VolSlideUp is left out here, with
  // volume and pan already handled by ApplyVolumeColumnSetting. A new command placed before it
  // would not run.
  if (t.volcmd < VolCmd::VolSlideUp || t.volcmd == VolCmd::DelayCut) return;
  if (!VolumeColumnActsNow(t)) return;
  if (t.volcmd == VolCmd::TonePortamento) {
    VolumeColumnPortamento(t);
    return;
  }
  uint32_t x = t.vol;
  // May replace x with a remembered value, or end the command when a zero parameter means nothing.
  if (!VolumeColumnParameter(t, x)) return;
  VoiceState& chn = t.chn;
  const bool ft2Memory = HasSwitch(PB::Ft2VolumeColumnMemory);
  switch (t.volcmd) {
    case VolCmd::VolSlideUp:
    case VolCmd::VolSlideDown:
      VolumeColumnSlide(t, x);
      break;
    case VolCmd::FineVolUp:
    case VolCmd::FineVolDown:
      // Under the IT memory rule the step is called on the start tick alone. In the other case it
      // is called on each tick and its own isFirstTick test limits it to one change.
      if (t.tick == t.startTick || !HasSwitch(PB::ItVolumeColumnMemory)) {
        if (t.volcmd == VolCmd::FineVolUp) FineVolumeStepUp(chn, x, true);
        else FineVolumeStepDown(chn, x, true);
      }
      break;
    case VolCmd::VibratoSpeed:
      // Here the speed is set without switching the vibrato on; the other branch goes through
      // SetVibrato, which does.
      if (HasSwitch(PB::Ft2VolumeColumnVibrato)) {
        if (x != 0) chn.vibratoSpeed = static_cast<uint8_t>(x & 0x0F);
      } else {
        // Moves the value into the speed nibble, leaving the depth nibble 0 so that the depth is
        // kept.
        SetVibrato(chn, (x & 0x0F) << 4, false);
      }
      break;
    case VolCmd::VibratoDepth: SetVibrato(chn, x & 0x0F, false); break;
    case VolCmd::PanSlideLeft: SlidePan(chn, x & 0x0F, !ft2Memory); break;
    case VolCmd::PanSlideRight: SlidePan(chn, (x & 0x0F) << 4, !ft2Memory); break;
    case VolCmd::PortamentoUp: SlidePitchUp(chn, x * 4, HasSwitch(PB::ItVolumeColumnFinePorta)); break;
    case VolCmd::PortamentoDown: SlidePitchDown(chn, x * 4, HasSwitch(PB::ItVolumeColumnFinePorta)); break;
    case VolCmd::Offset:
      // Cue points count from 1 in the column, so 3 reads cuePoints[2], and 0 repeats the last
      // offset.
      if (t.triggerNote && chn.sample != nullptr && x <= NUM_CUEPOINTS) {
        if (x != 0) chn.oldOffset = chn.sample->cuePoints[x - 1];
        ApplySampleOffset(chn, chn.oldOffset);
      }
      break;
    default:
      break;
  }
}

// Normally the column acts from the start tick on. Under the FT2 delay rule it acts on the ticks
// after 0, even before the note, but leaves out the start tick when an instrument or tone
// portamento is present: a delay of 3 with an instrument acts on ticks 1, 2, 4 and 5 at speed 6.
bool CSoundFile::VolumeColumnActsNow(const ChannelTick& t) const {
  if (HasSwitch(PB::Ft2VolumeColumnDelay) && t.startTick != 0) {
    return t.tick != 0 && !(t.tick == t.startTick && (t.cell.instrument != 0 || t.volcmd == VolCmd::TonePortamento));
  }
  return t.tick >= t.startTick;
}

void CSoundFile::VolumeColumnPortamento(ChannelTick& t) {
  uint32_t x = t.vol;
  uint32_t speed;
  if (IsType(ItVolumePortaTypes)) {
    // Values of 10 and up have no table entry and use the top speed of 255.
    speed = x < 10 ? kVolumeColumnPortamentoSpeeds[x] : 255;
  } else {
    if (IsType(ModuleType::XM) && t.cmd == Cmd::TonePortamento) {
      // Clearing the command keeps RunEffectColumn from sliding a second time, and the effect's
      // own parameter is not used. A column value of 3 gives 3 * 2 * 16 = 96.
      t.cmd = Cmd::None;  // both columns slide: twice the speed, once
      x *= 2;
    }
    speed = x * 16;
    if (HasSwitch(PB::Ft2PortaDelay) && t.startTick != 0) speed = 0;
  }
  SlideToTarget(t.chn, speed);
}

bool CSoundFile::VolumeColumnParameter(ChannelTick& t, uint32_t& x) {
  // The parameter after the format's memory rules; false when the command does nothing.
  VoiceState& chn = t.chn;
  if (HasSwitch(PB::Ft2VolumeColumnMemory)) {
    // A vibrato depth of 0 still goes through because SetVibrato must turn the vibrato on with the
    // depth it already has.
    if (x != 0 || t.volcmd == VolCmd::VibratoDepth) return true;
    if (t.volcmd == VolCmd::PanSlideLeft && !chn.isFirstTick) {
      // In this rule set a left slide by 0 moves the pan all the way left instead of doing
      // nothing.
      chn.pan = 0;
      chn.restorePan = 0;
    }
    return false;
  }
  // The parameter passes unchanged; VolumeColumnSlide and the fine volume steps apply the memory
  // themselves.
  if (HasSwitch(PB::ItVolumeColumnMemory)) return true;
  switch (t.volcmd) {
    case VolCmd::VolSlideUp:
    case VolCmd::VolSlideDown:
    case VolCmd::FineVolUp:
    case VolCmd::FineVolDown:
    case VolCmd::PanSlideLeft:
    case VolCmd::PanSlideRight:
    case VolCmd::PortamentoUp:
    case VolCmd::PortamentoDown:
      // Eight commands share this one byte, so a volume slide of 0 after a portamento of 3 slides
      // by 3.
      x = WithMemory(x, chn.volColumnSlideMemory);
      break;
    default:
      break;
  }
  return true;
}

void CSoundFile::VolumeColumnSlide(ChannelTick& t, uint32_t x) {
  VoiceState& chn = t.chn;
  const bool up = t.volcmd == VolCmd::VolSlideUp;
  if (HasSwitch(PB::ItVolumeColumnMemory)) {
    // Shares the effect column's memory.
    if (x == 0) x = chn.volColumnSlideMemory;
    else chn.volColumnSlideMemory = static_cast<uint8_t>(x);
    // An up slide goes into the high nibble, a down slide into the low one: 3 becomes 0x30 or
    // 0x03. The zero test matters because SlideVolume would replace a 0 with the effect column's
    // own memory.
    if (x != 0) SlideVolume(chn, up ? (x & 0x0F) << 4 : (x & 0x0F));
  } else {
    // Calls the step directly so that volSlideMemory, the effect column's value, is neither read
    // nor changed.
    SlideVolumeStep(chn, up ? (x & 0x0F) << 4 : (x & 0x0F));
  }
}

// ---------------------------------------------------------------- effect column

void CSoundFile::RunEffectColumn(ChannelTick& t) {
  VoiceState& chn = t.chn;
  const PlaybackState& ps = m_Playback;
  // A copy from before the switch. Cases that write t.param do so for later readers, above all
  // ShareSt3EffectMemory.
  const uint32_t param = t.param;
  switch (t.cmd) {
    case Cmd::Arpeggio: EffectArpeggio(t); break;
    case Cmd::PortamentoUp:
      // In MOD a zero parameter does nothing. The other formats make the call with 0 and leave its
      // meaning to the slide.
      if (param != 0 || !IsType(ModuleType::MOD)) SlidePitchUp(chn, param);
      break;
    case Cmd::PortamentoDown:
      if (param != 0 || !IsType(ModuleType::MOD)) SlidePitchDown(chn, param);
      break;
    case Cmd::TonePortamento: SlideToTarget(chn, param); break;
    case Cmd::Vibrato: SetVibrato(chn, param, false); break;
    case Cmd::FineVibrato: SetVibrato(chn, param, true); break;
    case Cmd::TonePortaVolSlide:
      if (param != 0 || !IsType(ModuleType::MOD)) SlideVolume(chn, param);
      // The parameter belongs to the volume slide, so the portamento gets 0 and no speed of its
      // own.
      SlideToTarget(chn, 0);
      break;
    case Cmd::VibratoVolSlide:
      if (param != 0 || !IsType(ModuleType::MOD)) SlideVolume(chn, param);
      // Zero keeps the speed and depth, as the parameter was used up by the volume slide.
      SetVibrato(chn, 0, false);
      break;
    case Cmd::Tremolo: SetTremolo(chn, param); break;
    case Cmd::Panning:
      // Tied to the song's first tick, so a note delay in the same cell does not postpone the pan.
      if (t.songFirstTick) ApplyPanCommand(chn, param, 8);
      break;
    case Cmd::Offset: EffectOffset(t); break;
    case Cmd::VolumeSlide:
      if (param != 0 || !IsType(ModuleType::MOD)) SlideVolume(chn, param);
      break;
    case Cmd::PositionJump:
      if (t.songFirstTick) FlowPositionJump(t.flow, static_cast<ORDERINDEX>(param));
      break;
    case Cmd::PatternBreak:
      // Reads the value from the pattern instead of using param, so that extension rows below the
      // command can enlarge it.
      if (t.songFirstTick) FlowPatternBreak(t.flow, ExtendedParameter(ps.pattern, ps.row, t.channel));
      break;
    case Cmd::Volume:
      if (chn.isFirstTick) SetVoiceVolume(chn, param);
      break;
    case Cmd::Retrigger: EffectRetrigger(t); break;
    case Cmd::Speed:
      if (chn.isFirstTick) ApplySpeed(param);
      break;
    case Cmd::Tempo: EffectTempo(t); break;
    case Cmd::Tremor: EffectTremor(t); break;
    case Cmd::ModExtended: RunModExtended(t.channel, static_cast<uint8_t>(param)); break;
    case Cmd::S3mExtended:
      // ShareSt3EffectMemory copies each non-zero parameter into arpeggioMemory, which makes that
      // field a stand-by for the shared memory here.
      if (HasSwitch(PB::St3EffectMemory) && param == 0) t.param = chn.arpeggioMemory;
      RunS3mExtended(t.channel, static_cast<uint8_t>(t.param));
      break;
    case Cmd::ChannelVolume:
      // Values above 64 are ignored, whereas SetVoiceVolume limits them to 64.
      if (chn.isFirstTick && param <= 64) {
        chn.channelVolume = static_cast<int32_t>(param);
        chn.flags.set(VoiceFlags::FastVolumeRamp);
      }
      break;
    case Cmd::ChannelVolumeSlide: SlideChannelVolume(chn, param); break;
    case Cmd::GlobalVolume: EffectGlobalVolume(t); break;
    case Cmd::GlobalVolumeSlide: {
      // Without the per-channel rule all channels use the memory in voice 0, so a zero slide on
      // one channel repeats the value given on another.
      uint8_t& memory = HasSwitch(PB::PerChannelGlobalVolSlide) ? chn.globalVolSlideMemory : m_Playback.voices[0].globalVolSlideMemory;
      SlideGlobalVolume(param, memory, chn.isFirstTick);
      break;
    }
    case Cmd::KeyOff: EffectKeyOff(t); break;
    case Cmd::Panbrello: SetPanbrello(chn, param); break;
    case Cmd::ExtraFinePortamento: EffectExtraFinePortamento(t); break;
    case Cmd::PanningSlide: SlidePan(chn, param, true); break;
    case Cmd::SetEnvelopePosition:
      if (chn.isFirstTick) SetEnvelopePositions(chn, param);
      break;
    case Cmd::NoteSlideUp:
    case Cmd::NoteSlideDown:
    case Cmd::NoteSlideUpRetrigger:
    case Cmd::NoteSlideDownRetrigger:
      SlideNote(chn, param, t.cmd == Cmd::NoteSlideUp || t.cmd == Cmd::NoteSlideUpRetrigger,
                t.cmd == Cmd::NoteSlideUpRetrigger || t.cmd == Cmd::NoteSlideDownRetrigger);
      break;
    case Cmd::ReverseOffset:
      // Tied to the note's tick, so a delayed note is reversed when it starts.
      if (t.triggerNote) PlayReversedFrom(chn, param);
      break;
    default:
      // MidiMacro and SmoothMidiMacro run with the macros; ParameterExtension belongs to the
      // command above it; DelayCut was handled with the note delay.
      break;
  }
}

// Runs after the effect column, so the commands of this tick still saw the older memories. Zero
// parameters are left out because they would wipe the value they are meant to repeat.
void CSoundFile::ShareSt3EffectMemory(const ChannelTick& t) {
  // One memory for (nearly) every effect.
  if (!HasSwitch(PB::St3EffectMemory) || t.cmd == Cmd::None || t.param == 0) return;
  VoiceState& chn = t.chn;
  const uint8_t p = static_cast<uint8_t>(t.param);
  chn.volSlideMemory = chn.portaUpMemory = chn.portaDownMemory = p;
  chn.tremorParam = chn.arpeggioMemory = chn.retrigParam = p;
  // Split and scaled as in SetTremolo: 0x47 stores speed 4 and depth 28.
  chn.tremoloSpeed = static_cast<uint8_t>(p >> 4);
  chn.tremoloDepth = static_cast<uint8_t>((p & 0x0F) * 4);
}

// Marks the voice with the command on tick 0 and keeps the parameter; the pitch changes themselves
// are not made here.
void CSoundFile::EffectArpeggio(ChannelTick& t) {
  if (t.tick != 0) return;
  VoiceState& chn = t.chn;
  const bool midi = chn.instrument != nullptr && chn.instrument->IsRoutedToMidi();
  // In the IT family without the arpeggio rule, a silent voice takes no arpeggio unless its
  // instrument goes to MIDI.
  if (!((chn.period != 0 && chn.note != NOTE_NONE) || midi || HasSwitch(PB::ItArpeggio) || !IsType(ItLikeTypes))) return;
  if (t.param == 0 && IsType(ModuleType::MOD | ModuleType::XM)) return;
  chn.command = Cmd::Arpeggio;
  if (t.param != 0) chn.arpeggioMemory = static_cast<uint8_t>(t.param);
}

void CSoundFile::EffectOffset(ChannelTick& t) {
  if (!t.triggerNote) return;
  // A sliding note in XM keeps its place in the sample, so the offset is ignored.
  if (IsType(ModuleType::XM) && t.isPorta) return;
  const PlaybackState& ps = m_Playback;
  VoiceState& chn = t.chn;
  const CHANNELINDEX nChn = t.channel;
  uint32_t offset;
  // The order of these tests matters: pattern, row and channel must be known to exist before
  // GetCell may look at the row below.
  const bool extended = m_Patterns.IsValidPat(ps.pattern) && ps.row + 1 < m_Patterns[ps.pattern].GetNumRows() &&
                        nChn < m_Patterns[ps.pattern].GetNumChannels() &&
                        m_Patterns[ps.pattern].GetCell(ps.row + 1, nChn).command == Cmd::ParameterExtension;
  if (extended) {
    offset = ExtendedParameter(ps.pattern, ps.row, nChn);
  } else {
    if (t.param != 0) {
      // The parameter counts blocks of 256 frames: 0x12 gives 4608.
      offset = t.param << 8;
      chn.oldOffset = offset;
      chn.offsetMemory = static_cast<uint8_t>(t.param);
    } else {
      offset = chn.oldOffset;
    }
    // Added after oldOffset is stored, so repeating the offset does not pile up the high part. A
    // highOffset of 1 adds 65536 frames.
    offset += uint32_t(chn.highOffset) << 16;
  }
  ApplySampleOffset(chn, offset);
}

void CSoundFile::EffectRetrigger(ChannelTick& t) {
  VoiceState& chn = t.chn;
  uint32_t p = t.param;
  if (IsType(Ft2Types)) {
    // Each nibble has its own memory here: after 0x63, a parameter of 0x02 acts as 0x62.
    if ((p & 0xF0) == 0) p |= chn.retrigParam & 0xF0;
    if ((p & 0x0F) == 0) p |= chn.retrigParam & 0x0F;
  }
  if (HasSwitch(PB::ItRetrigger)) {
    if (t.param != 0) chn.retrigParam = static_cast<uint8_t>(t.param);
    p = chn.retrigParam;
  } else {
    p = WithMemory(p & 0xFF, chn.retrigParam);
  }
  // Bit 8 marks the effect-column retrigger for RetriggerVoice and its helpers, which read it as
  // ftStyle. The extended retrigger passes its nibble without it.
  if (IsType(Ft2Types)) p |= 0x100;
  // Encodes three cases in one number: 0 is no offset, 1 repeats the last offset, and n + 1 means
  // cue point n, so a column value of 3 is passed as 4.
  const uint32_t offsetIndex = t.volcmd == VolCmd::Offset ? t.vol + 1 : 0;
  RetriggerVoice(t.channel, p, offsetIndex);
}

void CSoundFile::EffectTempo(ChannelTick& t) {
  VoiceState& chn = t.chn;
  if (HasSwitch(PB::ModVBlankTiming)) {
    // With VBlank timing there is no tempo, and the parameter sets the ticks per row whatever its
    // size.
    if (chn.isFirstTick && t.param != 0) ApplySpeed(t.param);
    return;
  }
  const PlaybackState& ps = m_Playback;
  uint32_t tempo = ExtendedParameter(ps.pattern, ps.row, t.channel);
  if (!m_Patterns.IsValidPat(ps.pattern)) tempo = t.param;
  if (IsType(St3ItTypes)) tempo = TempoWithMemory(chn, tempo);
  // Extension rows can make the value large enough to overflow a tempo; limit it first.
  const TempoValue maxTempo = GetFormatLimits().MaxTempo();
  // The inner limit is one above the integer part of the maximum, so large values stay
  // representable and the outer limit then returns the exact maximum, fraction included. With a
  // maximum of 1000, 70000 becomes 1001 and then 1000.
  ApplyTempo(std::min(TempoValue(std::min(tempo, maxTempo.GetInt() + 1)), maxTempo), false);
}

void CSoundFile::EffectTremor(ChannelTick& t) {
  VoiceState& chn = t.chn;
  if (!chn.isFirstTick) return;
  uint32_t p = t.param;
  if (HasSwitch(PB::ItTremor) && p != 0 && !m_SongFlagSet[SongFlags::ItOldEffects]) {
    // Each nibble is lowered by one but never below 0: 0x32 becomes 0x21.
    uint32_t x = p >> 4, y = p & 0x0F;
    if (x > 0) x--;
    if (y > 0) y--;
    p = (x << 4) | y;
  }
  if (HasSwitch(PB::ItTremor) || HasSwitch(PB::Ft2Tremor)) MarkTremorRestart(chn);
  chn.command = Cmd::Tremor;
  // A value of 0 leaves the remembered on and off times in place.
  if (p != 0) chn.tremorParam = static_cast<uint8_t>(p);
}

void CSoundFile::EffectGlobalVolume(ChannelTick& t) {
  uint32_t g = t.param;
  if (!IsType(FullRangeGlobalVolumeTypes)) {
    // Brings the 0..64 formats to the 0..128 scale: 32 becomes 64, which is stored as 128 below.
    // The doubled value also goes back into t.param for the shared memory.
    g = t.param * 2;
    t.param = std::min<uint32_t>(g, 0xFF);
  }
  // Values above 128 are ignored by S3M and IT, while the other formats take them as full volume.
  if (g <= 128) m_Playback.globalVolume = static_cast<int32_t>(g * 2);
  else if (!IsType(St3ItTypes)) m_Playback.globalVolume = static_cast<int32_t>(GLOBAL_VOLUME_MAX);
}

void CSoundFile::EffectKeyOff(ChannelTick& t) {
  VoiceState& chn = t.chn;
  if (!HasSwitch(PB::Ft2KeyOff)) {
    if (chn.isFirstTick) ReleaseNote(chn);
    return;
  }
  // Under the FT2 rule the parameter is the tick on which the key is released, so this acts at
  // most once for each time the tick count reaches it.
  if (t.tick != t.param) return;
  if (chn.instrument != nullptr && chn.volumeEnvelope.flags[EnvelopeFlags::Enabled]) {
    ReleaseNote(chn);
  } else if (t.param != 0 || (t.cell.instrument == 0 && t.cell.volumeCommand != VolCmd::Volume)) {
    chn.volume = 0;
    chn.flags.set(VoiceFlags::FastVolumeRamp);
    ReleaseNote(chn);
  } else {
    // Reached for a parameter of 0 beside an instrument number or a set volume: the voice fades
    // instead of being cut to zero.
    chn.flags.set(VoiceFlags::NoteFade);
    ReleaseNote(chn);
  }
}

void CSoundFile::EffectExtraFinePortamento(ChannelTick& t) {
  // The high nibble selects the direction or shared command, and the low nibble is its amount.
  switch (t.param >> 4) {
    case 1: ExtraFineSlidePitchUp(t.chn, t.param & 0x0F); break;
    case 2: ExtraFineSlidePitchDown(t.chn, t.param & 0x0F); break;
    case 5:
    case 6:
    case 7:
    case 9:
    case 0x0A:
      // The extended commands that this command's high nibbles share.
      if (!HasSwitch(PB::Ft2RestrictXCommand)) RunS3mExtended(t.channel, static_cast<uint8_t>(t.param));
      break;
    default: break;
  }
}

void CSoundFile::SetVoiceVolume(VoiceState& chn, uint32_t volume) {
  chn.volume = int32_t(std::min<uint32_t>(volume, 64)) * 4;
  chn.flags.set(VoiceFlags::FastVolumeRamp);
}

void CSoundFile::SetPanbrello(VoiceState& chn, uint32_t param) {
  const uint32_t x = param >> 4, y = param & 0x0F;
  if (x != 0) chn.panbrelloSpeed = static_cast<uint8_t>(x);
  // Depth is stored as given, unlike vibrato and tremolo, which multiply theirs by four.
  if (y != 0) chn.panbrelloDepth = static_cast<uint8_t>(y);
}

void CSoundFile::SetEnvelopePositions(VoiceState& chn, uint32_t position) const {
  chn.volumeEnvelope.position = position;
  // Under the FT2 rule the pan and pitch envelopes follow only when the volume envelope has its
  // sustain flag set; otherwise all three move together.
  if (!HasSwitch(PB::Ft2SetPanEnvelopePosition) || chn.volumeEnvelope.flags[EnvelopeFlags::Sustain]) {
    chn.panEnvelope.position = position;
    chn.pitchEnvelope.position = position;
  }
}

// Counts the offset from the end of the sample and plays towards its start.
void CSoundFile::PlayReversedFrom(VoiceState& chn, uint32_t param) {
  // Besides the null check, a length of 0 has to be excluded because length - 1 below is unsigned.
  if (chn.sample == nullptr || chn.sample->length == 0) return;
  const SmpLength length = chn.sample->length;
  chn.flags.set(VoiceFlags::Backwards);
  // With the loop off and the full length restored, the whole sample is available to the backward
  // run.
  chn.flags.reset(VoiceFlags::Loop);
  chn.length = length;
  // For 1000 frames, a parameter of 2 gives 1000 - 512 - 1 = 487; a parameter of 4 is limited to
  // 999 and gives frame 0.
  chn.position = length - std::min<uint32_t>(param << 8, length - 1) - 1;
  chn.positionFraction = 0;
}

uint32_t CSoundFile::TempoWithMemory(VoiceState& chn, uint32_t tempo) {
  // S3M and IT: a tempo of 0 repeats the last one given.
  if (tempo == 0) return chn.tempoMemory;
  // The memory is one byte, so larger tempos from extension rows are used but not remembered.
  if (tempo < 256) chn.tempoMemory = static_cast<uint8_t>(tempo);
  return tempo;
}

// ---------------------------------------------------------------- extended commands

void CSoundFile::RunModExtended(CHANNELINDEX nChn, uint8_t param) {
  VoiceState& chn = m_Playback.voices[nChn];
  const uint32_t x = param >> 4, y = param & 0x0F;
  const bool ft2 = IsType(Ft2Types);
  switch (x) {
    case ModCmdEx_FinePortaUp:
      // The FastTracker family gets the call for 0 as well, so that the slide can use its memory;
      // elsewhere 0 does nothing.
      if (y != 0 || ft2) FineSlidePitchUp(chn, y);
      break;
    case ModCmdEx_FinePortaDown:
      if (y != 0 || ft2) FineSlidePitchDown(chn, y);
      break;
    case ModCmdEx_Glissando:
      chn.flags.set(VoiceFlags::Glissando, y != 0);
      break;
    case ModCmdEx_VibratoWaveform:
      chn.vibratoType = static_cast<uint8_t>(y & 7);
      break;
    case ModCmdEx_Finetune:
      if (!chn.isFirstTick) break;
      if (IsType(ModFinetuneTypes)) {
        // The nibble is signed: 7 gives 112, and 9 stands for -7 and gives -112.
        chn.finetune = (y >= 8 ? int32_t(y) - 16 : int32_t(y)) * 16;
        // The note started before the effect column with the old finetune, so its period has to be
        // worked out again.
        if (chn.period != 0 && chn.rowCell.IsNote()) {
          chn.period = static_cast<int32_t>(NoteToPeriod(chn.note, chn.finetune, chn.c5Speed));
        }
      } else if (chn.rowCell.IsNote()) {
        // Here the nibble is centred on 8: 0 gives -128, 8 gives 0 and 15 gives 112.
        chn.finetune = int32_t(y) * 16 - 128;
        if (chn.period != 0) chn.period = static_cast<int32_t>(NoteToPeriod(chn.note, chn.finetune, chn.c5Speed));
      }
      break;
    case ModCmdEx_TremoloWaveform:
      chn.tremoloType = static_cast<uint8_t>(y & 7);
      break;
    case ModCmdEx_Panning:
      if (chn.isFirstTick) ApplyPanCommand(chn, y, 4);
      break;
    case ModCmdEx_Retrigger:
      // Without bit 8 the helpers count in the plain style, and the high nibble of 0 leaves the
      // volume alone.
      RetriggerVoice(nChn, y, 0);
      break;
    case ModCmdEx_FineVolUp:
      if (y != 0 || ft2) FineVolumeStepUp(chn, y, false);
      break;
    case ModCmdEx_FineVolDown:
      if (y != 0 || ft2) FineVolumeStepDown(chn, y, false);
      break;
    case ModCmdEx_NoteCut:
      CutNote(chn, y, false);
      break;
    case ModCmdEx_InvertLoopOrMacro:
      // The same command means invert loop in MOD and macro selection in the other formats.
      if (IsType(ModuleType::MOD)) {
        chn.invertLoopSpeed = static_cast<uint8_t>(y);
        // StepFunkRepeat has already passed on this tick without stepping, so the first step is
        // made here; it handles the ticks that follow.
        if (chn.isFirstTick) StepInvertLoop(chn);
      } else {
        chn.selectedMacro = static_cast<uint8_t>(y);
      }
      break;
    default:
      // 0 (Amiga filter) does nothing; 6, D and E were handled before the note.
      break;
  }
}

void CSoundFile::RunS3mExtended(CHANNELINDEX nChn, uint8_t param) {
  VoiceState& chn = m_Playback.voices[nChn];
  const uint32_t x = param >> 4, y = param & 0x0F;
  const bool itWaves = HasSwitch(PB::ItVibratoTremoloPanbrello);
  // Picks the waveform by format. For y = 5, S3M keeps two bits and gives 1, the IT rule gives 0
  // for anything above 3, and the rest keep 5. Panbrello passes false to leave the S3M rule out.
  const auto waveform = [&](bool s3mRule) -> uint8_t {
    if (s3mRule && IsType(ModuleType::S3M)) return static_cast<uint8_t>(y & 3);
    if (itWaves) return static_cast<uint8_t>(y > 3 ? 0 : y);
    return static_cast<uint8_t>(y & 7);
  };
  switch (x) {
    case S3mCmdEx_Glissando:
      chn.flags.set(VoiceFlags::Glissando, y != 0);
      break;
    case S3mCmdEx_Finetune:
      if (!chn.isFirstTick) break;
      chn.c5Speed = S3mFinetune[y];
      // Shifting into the top of a signed byte makes the nibble signed: 9 becomes 0x90, which is
      // -112.
      chn.finetune = static_cast<int8_t>(static_cast<uint8_t>(y << 4));
      if (chn.period != 0) chn.period = static_cast<int32_t>(NoteToPeriod(chn.note, chn.finetune, chn.c5Speed));
      break;
    case S3mCmdEx_VibratoWaveform:
      chn.vibratoType = waveform(true);
      break;
    case S3mCmdEx_TremoloWaveform:
      chn.tremoloType = waveform(true);
      break;
    case S3mCmdEx_PanbrelloWaveform:
      chn.panbrelloType = waveform(false);
      // Under the IT rule, choosing a waveform also restarts the panbrello from its beginning.
      if (itWaves) chn.panbrelloPosition = 0;
      break;
    case S3mCmdEx_FinePatternDelay:
      if (chn.isFirstTick) FlowFinePatternDelay(static_cast<uint8_t>(y));
      break;
    case S3mCmdEx_InstrumentControl:
      if (chn.isFirstTick) S3mInstrumentControl(nChn, y);
      break;
    case S3mCmdEx_Panning:
      if (chn.isFirstTick) ApplyPanCommand(chn, y, 4);
      break;
    case S3mCmdEx_SoundControl:
      SoundControl(chn, y);
      break;
    case S3mCmdEx_HighOffset:
      if (!chn.isFirstTick) break;
      // Kept in the voice until changed; EffectOffset adds it to later offsets.
      chn.highOffset = static_cast<uint8_t>(y);
      if (!HasSwitch(PB::ItHighOffsetNoRetrigger) && chn.rowCell.IsNote()) {
        const uint32_t position = y << 16;
        // A target past the end is ignored and the note keeps the position it has.
        if (position < chn.length) {
          chn.position = position;
          chn.positionFraction = 0;
        }
      }
      break;
    case S3mCmdEx_NoteCut: {
      uint32_t when = y;
      if (when == 0) {
        // A cut on tick 0 becomes tick 1 in the IT family and does nothing in S3M.
        if (IsType(ItLikeTypes)) when = 1;
        else if (IsType(ModuleType::S3M)) break;
      }
      CutNote(chn, when, HasSwitch(PB::ItNoteCutStopsSample) || IsType(ModuleType::S3M));
      break;
    }
    case S3mCmdEx_MacroSelect:
      if (!IsType(ModuleType::S3M)) chn.selectedMacro = static_cast<uint8_t>(y);
      break;
    default:
      // 0 does nothing; B, D and E were handled before the note.
      break;
  }
}

void CSoundFile::S3mInstrumentControl(CHANNELINDEX nChn, uint32_t y) {
  VoiceState& chn = m_Playback.voices[nChn];
  switch (y) {
    case S3mInstr_PastNoteCut:
    case S3mInstr_PastNoteOff:
    case S3mInstr_PastNoteFade:
      // Voices after the pattern channels hold notes that were moved aside, so the search begins
      // there.
      for (CHANNELINDEX i = std::min<CHANNELINDEX>(m_NumChannels, MAX_CHANNELS); i < MAX_CHANNELS; i++) {
        VoiceState& bg = m_Playback.voices[i];
        // masterChannel counts from 1: voices that came from channel 0 carry 1.
        if (bg.masterChannel != nChn + 1) continue;
        if (y == S3mInstr_PastNoteOff) {
          ReleaseNote(bg);
        } else {
          // A cut is a fade whose level is already at 0, while a plain fade goes on from the level
          // the voice has.
          bg.flags.set(VoiceFlags::NoteFade);
          if (y == S3mInstr_PastNoteCut) bg.fadeOutVolume = 0;
        }
      }
      break;
    case S3mInstr_NnaCut: chn.newNoteAction = NNA_NoteCut; break;
    case S3mInstr_NnaContinue: chn.newNoteAction = NNA_Continue; break;
    case S3mInstr_NnaNoteOff: chn.newNoteAction = NNA_NoteOff; break;
    case S3mInstr_NnaNoteFade: chn.newNoteAction = NNA_NoteFade; break;
    case S3mInstr_VolEnvOff: chn.volumeEnvelope.flags.reset(EnvelopeFlags::Enabled); break;
    case S3mInstr_VolEnvOn: chn.volumeEnvelope.flags.set(EnvelopeFlags::Enabled); break;
    case S3mInstr_PanEnvOff: chn.panEnvelope.flags.reset(EnvelopeFlags::Enabled); break;
    case S3mInstr_PanEnvOn: chn.panEnvelope.flags.set(EnvelopeFlags::Enabled); break;
    case S3mInstr_PitchEnvOff: chn.pitchEnvelope.flags.reset(EnvelopeFlags::Enabled); break;
    case S3mInstr_PitchEnvOn: chn.pitchEnvelope.flags.set(EnvelopeFlags::Enabled); break;
    case S3mInstr_PitchEnvAsPitch:
    case S3mInstr_PitchEnvAsFilter:
      if (IsType(ModuleType::QVLM)) {
        chn.pitchEnvelope.flags.set(EnvelopeFlags::Enabled);
        chn.pitchEnvelope.flags.set(EnvelopeFlags::Filter, y == S3mInstr_PitchEnvAsFilter);
      }
      break;
    default: break;
  }
}

// ---------------------------------------------------------------- volume

void CSoundFile::SlideVolume(VoiceState& chn, uint32_t xy) {
  // Puts the effect column's memory in front of SlideVolumeStep; callers with another memory rule
  // call the step directly.
  SlideVolumeStep(chn, WithMemory(xy & 0xFF, chn.volSlideMemory));
}

// Decodes one slide byte: fine slides act on the first tick, ordinary ones on the other ticks
// unless a format or song flag says otherwise. It touches no memory.
void CSoundFile::SlideVolumeStep(VoiceState& chn, uint32_t xy) {
  xy &= 0xFF;
  // With both nibbles set the upper one wins, so 0x35 acts as 0x30, a slide up.
  if (IsType(AmigaNibbleTypes)) xy = NibbleRule(xy);
  const uint32_t x = xy >> 4, y = xy & 0x0F;
  const bool fastSlides = m_SongFlagSet[SongFlags::FastVolumeSlides];
  bool firstTickSlide = false;
  if (!IsType(AmigaSlideTypes)) {
    // Fine slides act once, on the first tick; no memory of their own here.
    if (y == 0x0F && x != 0) {
      // One unit of the parameter is 4 in the voice's 0..256 range: 0x3F adds 12 once.
      if (chn.isFirstTick) chn.volume = Clamp(chn.volume + int32_t(x) * 4, 0, 256);
      return;
    }
    if (x == 0x0F && y != 0) {
      if (chn.isFirstTick) chn.volume = Clamp(chn.volume - int32_t(y) * 4, 0, 256);
      return;
    }
    // 0x0F and 0xF0 have no second nibble that would make them fine slides; instead they slide on
    // the first tick too.
    firstTickSlide = (xy == 0x0F || xy == 0xF0) && !fastSlides;
  }
  // DBM at speed 1 has no tick besides the first, so without this exception its slides would never
  // act.
  const bool slides = !chn.isFirstTick || fastSlides || firstTickSlide ||
                      (IsType(ModuleType::DBM) && m_Playback.speed == 1);
  if (!slides) return;
  int32_t volume = chn.volume;
  if (y != 0) {
    // With both nibbles set the IT family does nothing; other formats slide down, so 0x35 takes
    // off 20.
    if (!(IsType(ItLikeTypes) && x != 0)) volume -= int32_t(y) * 4;
  } else {
    volume += int32_t(x) * 4;
  }
  chn.volume = Clamp(volume, 0, 256);
  if (IsType(ModuleType::MOD)) chn.flags.set(VoiceFlags::FastVolumeRamp);
}

namespace {

// The fine-volume memory: FastTracker keeps up and down in the two nibbles of one byte.
uint32_t FineVolumeMemory(const CSoundFile& song, VoiceState& chn, uint32_t x, bool volumeColumn, bool up) {
  x &= 0xFF;
  // The volume column has its own memory byte, whatever the format.
  if (volumeColumn) return WithMemory(x, chn.volColumnSlideMemory);
  if (song.IsType(ModuleType::XM)) {
    uint8_t& m = chn.fineVolumeMemory;
    if (x != 0) {
      x &= 0x0F;
      // Replaces one nibble and keeps the other: from 0x52, an up step of 3 stores 0x32 and a down
      // step of 3 stores 0x53.
      m = up ? static_cast<uint8_t>((m & 0x0F) | (x << 4)) : static_cast<uint8_t>((m & 0xF0) | x);
      return x;
    }
    return up ? (m >> 4) : (m & 0x0F);
  }
  return WithMemory(x, chn.fineVolumeMemory);
}

}  // namespace

void CSoundFile::FineVolumeStepUp(VoiceState& chn, uint32_t x, bool volumeColumn) {
  x = FineVolumeMemory(*this, chn, x, volumeColumn, true);
  // The memory is updated before this test, so a value is remembered even on ticks where the
  // volume does not change.
  if (!chn.isFirstTick) return;
  chn.volume = Clamp(chn.volume + int32_t(x) * 4, 0, 256);
  if (IsType(ModuleType::MOD)) chn.flags.set(VoiceFlags::FastVolumeRamp);
}

void CSoundFile::FineVolumeStepDown(VoiceState& chn, uint32_t x, bool volumeColumn) {
  x = FineVolumeMemory(*this, chn, x, volumeColumn, false);
  if (!chn.isFirstTick) return;
  chn.volume = Clamp(chn.volume - int32_t(x) * 4, 0, 256);
  if (IsType(ModuleType::MOD)) chn.flags.set(VoiceFlags::FastVolumeRamp);
}

// Channel volume runs from 0 to 64, so nibbles are added without the factor of 4 that the note
// volume uses.
void CSoundFile::SlideChannelVolume(VoiceState& chn, uint32_t xy) {
  xy = WithMemory(xy & 0xFF, chn.channelVolSlideMemory);
  const int32_t x = int32_t(xy >> 4), y = int32_t(xy & 0x0F);
  int32_t volume = chn.channelVolume;
  if (y == 0x0F && x != 0) {
    if (chn.isFirstTick) volume += x;
  } else if (x == 0x0F && y != 0) {
    if (chn.isFirstTick) volume -= y;
  } else if (!chn.isFirstTick) {
    if (y == 0) {
      volume += x;
    } else if (!(x != 0 && IsType(ModuleType::IT | ModuleType::DBM | ModuleType::J2B | ModuleType::QVLM))) {
      // With both nibbles set, the formats listed above do nothing and the rest slide down.
      volume -= y;
    }
  }
  chn.channelVolume = Clamp(volume, 0, 64);
}

// The caller chooses the memory byte, so the same code serves the song-wide and the per-channel
// rule.
void CSoundFile::SlideGlobalVolume(uint32_t xy, uint8_t& memory, bool firstTick) {
  xy = WithMemory(xy & 0xFF, memory);
  if (IsType(Ft2Types)) xy = NibbleRule(xy);
  const int32_t x = int32_t(xy >> 4), y = int32_t(xy & 0x0F);
  const bool fullScale = IsType(ModuleType::IT | ModuleType::AMS | ModuleType::DBM | ModuleType::J2B | ModuleType::QVLM |
                                ModuleType::IMF | ModuleType::AMS2);
  int32_t step = 0;
  if (y == 0x0F && x != 0) {
    if (firstTick) step = x;
  } else if (x == 0x0F && y != 0) {
    if (firstTick) step = -y;
  } else if (!firstTick) {
    // Down needs an empty high nibble. With both set, full-scale formats do nothing and the others
    // slide up, the reverse of the channel volume slide.
    if (x == 0) step = -y;
    else if (!(y != 0 && fullScale)) step = x;
  }
  // Brings both parameter scales to the stored range, matching EffectGlobalVolume: one unit is 2
  // where volumes run to 128 and 4 where they run to 64.
  step *= fullScale ? 2 : 4;
  m_Playback.globalVolume = Clamp(m_Playback.globalVolume + step, 0, int32_t(GLOBAL_VOLUME_MAX));
}

// ---------------------------------------------------------------- pan

void CSoundFile::SlidePan(VoiceState& chn, uint32_t xy, bool useMemory) {
  xy &= 0xFF;
  if (useMemory) xy = WithMemory(xy, chn.panSlideMemory);
  int32_t pan = chn.pan;
  bool changed = false;
  if (IsType(Ft2Types)) {
    xy = NibbleRule(xy);
    if (!chn.isFirstTick) {
      const int32_t x = int32_t(xy >> 4), y = int32_t(xy & 0x0F);
      // In the FastTracker family the high nibble moves right and the low one left. A high nibble
      // of 2 gives 8, or 2 under the FT2 pan slide rule.
      int32_t step = x != 0 ? x * 4 : -y * 4;
      if (HasSwitch(PB::Ft2PanSlide)) step /= 4;
      pan += step;
      changed = true;
    }
  } else {
    // Here the directions are the other way round: the high nibble moves left and the low one
    // right.
    const int32_t x = int32_t(xy >> 4), y = int32_t(xy & 0x0F);
    if (y == 0x0F && x != 0) {
      if (chn.isFirstTick) {
        pan -= x * 4;
        changed = true;
      }
    } else if (x == 0x0F && y != 0) {
      if (chn.isFirstTick) {
        pan += y * 4;
        changed = true;
      }
    } else if (!chn.isFirstTick) {
      if (y == 0) {
        pan -= x * 4;
        changed = true;
      } else if (!(IsType(ItLikeTypes) && x != 0)) {
        pan += y * 4;
        changed = true;
      }
    }
  }
  // A tick without movement must not drop the saved pan, which the next note may still restore.
  if (changed) {
    chn.pan = Clamp(pan, 0, PAN_MAX);
    chn.restorePan = 0;
  }
}

void CSoundFile::ApplyPanCommand(VoiceState& chn, uint32_t value, uint32_t bits) {
  // Pan commands have no effect in ProTracker mode.
  if (m_SongFlagSet[SongFlags::ProTrackerMode]) return;
  const bool overrides = HasSwitch(PB::PanOverridesSurround);
  int32_t pan = chn.pan;
  bool surround = false;
  switch (bits) {
    case 4:
      // Spreads 0..15 over the full range with rounding: 0 gives 0, 8 gives 137 and 15 gives 256.
      pan = static_cast<int32_t>(((value & 0x0F) * 256 + 8) / 15);
      break;
    case 6:
      pan = static_cast<int32_t>(std::min<uint32_t>(value, 64) * 4);
      break;
    default:
      value &= 0xFF;
      if (IsType(ModuleType::S3M | ModuleType::MTM | ModuleType::DSM | ModuleType::AMF_DSMI)) {
        // These formats use 0..0x80 for the whole range, so 0x40 becomes 128.
        if (value <= 0x80) {
          pan = static_cast<int32_t>(value * 2);
        } else if (value == 0xA4) {
          surround = true;
          pan = PAN_CENTRE;
        } else {
          // Leaves before the voice is touched, so its surround state and saved pan stay as they
          // were.
          return;  // other values are not pans in these formats
        }
      } else {
        pan = static_cast<int32_t>(value);
      }
      break;
  }
  // Cleared before the next line may set it, so a surround request in this same command survives.
  if (!m_SongFlagSet[SongFlags::SurroundPanning] && (bits == 8 || overrides)) chn.flags.reset(VoiceFlags::Surround);
  if (surround) chn.flags.set(VoiceFlags::Surround);
  chn.pan = Clamp(pan, 0, PAN_MAX);
  chn.flags.set(VoiceFlags::FastVolumeRamp);
  chn.restorePan = 0;
  if (overrides) {
    chn.panSwing = 0;
    chn.panbrelloOffset = 0;
  }
}

void CSoundFile::SoundControl(VoiceState& chn, uint32_t y) {
  if (!chn.isFirstTick) return;
  switch (y & 0x0F) {
    case 0x0: chn.flags.reset(VoiceFlags::Surround); break;
    case 0x1:
      chn.flags.set(VoiceFlags::Surround);
      chn.pan = PAN_CENTRE;
      break;
    case 0xA: m_SongFlagSet.reset(SongFlags::SurroundPanning); break;
    case 0xB: m_SongFlagSet.set(SongFlags::SurroundPanning); break;
    case 0xC: m_SongFlagSet.reset(SongFlags::LocalFilterMode); break;
    case 0xD: m_SongFlagSet.set(SongFlags::LocalFilterMode); break;
    case 0xE: chn.flags.reset(VoiceFlags::Backwards); break;
    case 0xF:
      // A voice at position 0 has nothing left to play backwards, so it is moved to the last
      // frame. A looping voice without a new note is not moved.
      if (chn.position == 0 && chn.length != 0 && (chn.rowCell.IsNote() || !chn.flags[VoiceFlags::Loop])) {
        chn.position = chn.length - 1;
        chn.positionFraction = 0xFFFF;
      }
      chn.flags.set(VoiceFlags::Backwards);
      break;
    default:
      // 8 and 9 (reverb) are carried by the file but this engine has no reverb.
      break;
  }
}

// ---------------------------------------------------------------- sample position

void CSoundFile::ApplySampleOffset(VoiceState& chn, uint32_t n) {
  // Summed up in all formats, though only ProTracker mode reads the sum.
  chn.proTrackerOffset += n;
  const bool looping = chn.flags[VoiceFlags::Loop] && chn.loopEnd > chn.loopStart;
  if (IsType(ModuleType::MTM) && looping && n >= chn.loopEnd) {
    // Wraps an offset beyond the loop back into it: with a loop from 100 to 300, an offset of 750
    // becomes 100 + 650 % 200 = 150.
    n = chn.loopStart + (n - chn.loopStart) % (chn.loopEnd - chn.loopStart);
  }
  // Looks at the voice's own row cell; RetriggerNote may write a note into it before calling this.
  if (chn.rowCell.IsNote()) {
    if (m_SongFlagSet[SongFlags::ProTrackerMode]) {
      // ProTracker adds the offset a second time once the note has started.
      chn.position = chn.proTrackerOffset;
      // From 0, an offset of 0x100 plays from 0x100 and leaves 0x200. The next note with the same
      // offset and no instrument number then plays from 0x300.
      chn.proTrackerOffset += n;
    } else {
      chn.position = n;
    }
    chn.positionFraction = 0;
    // For a looping sample the loop end is the limit, even when more data follows it.
    if (chn.position >= chn.length || (looping && chn.position >= chn.loopEnd)) {
      if (IsType(ModuleType::MOD | ModuleType::XM | ModuleType::MTM | ModuleType::MT2)) {
        if (HasSwitch(PB::Ft2OffsetOutOfRange) || IsType(ModuleType::MTM)) {
          // A period of 0 marks the voice as having no pitch, so together with the zero volume the
          // note is silenced.
          chn.period = 0;
          chn.volume = 0;
          chn.flags.set(VoiceFlags::FastVolumeRamp);
        }
        if (IsType(ModuleType::MOD) && looping) chn.position = chn.loopStart;
      } else if (HasSwitch(PB::ItOffset)) {
        // With old effects the position is put at the end, so the note has nothing left to play;
        // otherwise it starts from the beginning.
        chn.position = m_SongFlagSet[SongFlags::ItOldEffects] ? chn.length : 0;
      } else {
        chn.position = (m_SongFlagSet[SongFlags::ItOldEffects] && chn.length > 4) ? chn.length - 2 : chn.loopStart;
      }
    }
  } else if (IsType(ModuleType::MTM | ModuleType::MDL | ModuleType::DMF | ModuleType::PLM) && n < chn.length) {
    // These formats also move a sample that is already playing, provided the target lies inside
    // it.
    chn.position = n;
    chn.positionFraction = 0;
  }
}

// Adds up steps chosen by the speed and, each time the sum reaches 128, inverts the next byte of
// the sample's loop. It changes the song's sample data, so other voices using that sample hear it
// too.
void CSoundFile::StepInvertLoop(VoiceState& chn) {
  if (!IsType(ModuleType::MOD)) return;
  const uint32_t speed = chn.invertLoopSpeed & 0x0F;
  if (speed == 0 || chn.sample == nullptr) return;
  // The voice only points at the song's own sample slots; find the slot to change its data.
  const SongSample* first = m_Samples.data();
  // std::less orders unrelated pointers reliably, which the built-in comparison does not promise.
  // A sample outside the song's slots is left alone.
  if (std::less<const SongSample*>()(chn.sample, first) || !std::less<const SongSample*>()(chn.sample, first + MAX_SAMPLES)) return;
  SongSample& smp = m_Samples[static_cast<size_t>(chn.sample - first)];
  // The inversion works on bytes, hence 8-bit data only, and the check of loopEnd keeps the index
  // below within the sample.
  if (!smp.HasData() || smp.flags[SampleFlags::Is16Bit] || !smp.HasLoop() || smp.loopEnd > smp.length) return;

  // Speed 15 adds 128 and inverts on each call, speed 14 on every second one, and speed 1, adding
  // 5, on the 26th.
  const uint32_t accumulator = uint32_t(chn.invertLoopCounter) + kInvertLoopSteps[speed];
  if (accumulator < 128) {
    chn.invertLoopCounter = static_cast<uint8_t>(accumulator);
    return;
  }
  chn.invertLoopCounter = 0;
  const uint32_t loopLength = smp.loopEnd - smp.loopStart;
  // Advances before use and wraps at the loop length, so successive steps walk through the loop
  // again and again. A second pass restores the bytes of the first.
  chn.invertLoopPosition = (chn.invertLoopPosition + 1) % loopLength;
  int8_t* data = smp.Data8();
  const size_t index = size_t(smp.loopStart) + chn.invertLoopPosition;
  data[index] = static_cast<int8_t>(~data[index]);
  // Has to follow the change, so that whatever playback prepares from the data is brought up to
  // date.
  PrepareSampleForPlayback(smp, *this, false);
}

// ---------------------------------------------------------------- retrigger and note slide

void CSoundFile::RetriggerVoice(CHANNELINDEX nChn, uint32_t param, uint32_t offsetIndex) {
  // CountRetrigger decides whether this tick repeats the note, RetriggerNote does it, and the
  // counter is written back here. Under the IT rule CountRetrigger has already stored it.
  VoiceState& chn = m_Playback.voices[nChn];
  const bool ftStyle = (param & 0x100) != 0;
  const bool itRetrigger = HasSwitch(PB::ItRetrigger);
  int32_t count = chn.retrigCount;
  bool retrigger = false;
  if (!CountRetrigger(chn, param, count, retrigger)) return;
  // Under this rule a voice that has played to its end is not started again, except when its
  // instrument goes to MIDI.
  if (retrigger && chn.length == 0 && HasSwitch(PB::ItShortSampleRetrigger) &&
      !(chn.instrument != nullptr && chn.instrument->IsRoutedToMidi())) {
    retrigger = false;
  }
  if (retrigger) {
    RetriggerNote(nChn, param, offsetIndex);
    // S3M and IT keep counting and find the next repeat by a remainder, so their counter must not
    // be reset.
    if (!IsType(St3ItTypes)) count = 0;
  }
  if (!itRetrigger) chn.retrigCount = count + ((ftStyle && HasSwitch(PB::Ft2Retrigger)) ? 1 : 0);
}

bool CSoundFile::CountRetrigger(VoiceState& chn, uint32_t param, int32_t& c, bool& retrigger) {
  // Each tracker counts the ticks to the next retrigger its own way.
  const uint32_t y = param & 0x0F;
  const bool ftStyle = (param & 0x100) != 0;
  const bool ft2Retrigger = HasSwitch(PB::Ft2Retrigger);
  const PatternCell& cell = chn.rowCell;
  const bool hasNote = cell.IsNote();
  const uint32_t tick = m_Playback.tick;
  if (HasSwitch(PB::ItRetrigger)) {
    // With y = 3, a note on tick 0 loads 3; the count reaches 0 on tick 3, which repeats the note
    // and loads 3 again. A counter already at 0 repeats at once.
    if (tick == 0 && hasNote) {
      c = int32_t(y);
    } else if (c != 0) {
      c--;
      if (c == 0) {
        c = int32_t(y);
        retrigger = true;
      }
    } else {
      c = int32_t(y);
      retrigger = true;
    }
    chn.retrigCount = c;
  } else if (ft2Retrigger && ftStyle) {
    if (chn.isFirstTick) {
      // Starting at 1 makes the tick of the note count. With y = 3, RetriggerVoice adds one per
      // tick, so the note repeats on tick 2 and then every three ticks.
      if (cell.instrument != 0 && (cell.note == NOTE_NONE || hasNote)) c = 1;
      if (cell.volumeCommand == VolumeCommand::Volume && cell.volumeParam != 0) {
        // The counter is stored here because the false result makes RetriggerVoice return before
        // its own update.
        chn.retrigCount = c;
        return false;
      }
    }
    if (c >= int32_t(y) && !(chn.isFirstTick && hasNote)) {
      retrigger = true;
      c = 0;
    }
  } else if (IsType(St3ItTypes)) {
    // The counter runs on across rows; started from 0 with y = 3 it repeats when it stands at 3, 6
    // and so on. The minimum of 1 avoids a remainder by zero.
    if (c != 0 && c % int32_t(std::max<uint32_t>(y, 1)) == 0) retrigger = true;
    c++;
  } else if (IsType(ModuleType::MTM)) {
    // Repeats the note once, on the tick given by y.
    retrigger = y != 0 && tick == y;
  } else {
    uint32_t speed = y;
    // A set volume of 16 or more beside the command lengthens the interval by one tick.
    if (ftStyle && cell.volumeCommand == VolumeCommand::Volume && cell.volumeParam >= 16) speed++;
    speed = std::max<uint32_t>(speed, 1);
    if (chn.isFirstTick && !ftStyle) {
      if (IsType(Ft2Types)) c = 0;
    } else {
      if (!ftStyle && tick % speed == 0) retrigger = true;
      c++;
    }
    if (c >= int32_t(speed) && (tick != 0 || (ftStyle && !hasNote))) retrigger = true;
    // With an empty parameter the decision made above is replaced: the note repeats on tick 0 and
    // on no other tick.
    if (ft2Retrigger && (param & 0xFF) == 0) retrigger = tick == 0;
  }
  return true;
}

void CSoundFile::RetriggerNote(CHANNELINDEX nChn, uint32_t param, uint32_t offsetIndex) {
  VoiceState& chn = m_Playback.voices[nChn];
  const uint32_t x = (param >> 4) & 0x0F;
  const bool ftStyle = (param & 0x100) != 0;
  const bool itRetrigger = HasSwitch(PB::ItRetrigger);
  const PatternCell& cell = chn.rowCell;
  // Worked out on a local copy and written back after TriggerNote, so whatever starting the note
  // does to the volume is overruled.
  int32_t volume = chn.volume;
  if (x != 0 && !(HasSwitch(PB::Ft2Retrigger) && cell.volumeCommand == VolumeCommand::Volume)) {
    switch (x) {
      // From a volume of 160, 6 gives 100, 7 gives 80, E gives 240, and F gives 320, which is
      // limited to 256.
      case 0x6: volume = volume * 10 / 16; break;
      case 0x7: volume = volume * 8 / 16; break;
      case 0xE: volume = volume * 24 / 16; break;
      case 0xF: volume = volume * 32 / 16; break;
      // The table is in 0..64 units, so 3 takes off 4 * 4 = 16.
      default: volume += kRetriggerVolumeAdd[x] * 4; break;
    }
    volume = Clamp(volume, 0, 256);
    chn.flags.set(VoiceFlags::FastVolumeRamp);
  }

  const uint32_t note = chn.newNote;
  const bool cellHadNote = cell.note != NOTE_NONE;
  const int32_t oldPeriod = chn.period;
  // Done while the old sound is still in the channel; a voice that has ended has nothing to hand
  // over.
  if (IsValidNote(note) && chn.length != 0) ApplyNewNoteAction(nChn, 0, note, true);
  bool resetEnvelopes = false;
  if (IsType(Ft2Types) && !ftStyle) {
    if (cell.instrument != 0) ApplyInstrument(chn, cell.instrument, false, false, true);
    resetEnvelopes = true;
  }
  TriggerNote(chn, note, itRetrigger, resetEnvelopes, false);
  chn.volume = volume;
  // When the row had no note, the pitch reached by earlier slides is kept instead of jumping back
  // to the note's own.
  if (IsType(ItLikeTypes) && !cellHadNote) chn.period = oldPeriod;
  // CountRetrigger and ApplySampleOffset read this cell and treat the row as one with a note from
  // here on.
  if (InInstrumentMode() && IsValidNote(note)) chn.rowCell.note = static_cast<NoteValue>(note);
  if (itRetrigger) {
    chn.position = 0;
    chn.positionFraction = 0;
  }
  if (offsetIndex == 1) {
    // Comes after the note has started, since starting it may set the position.
    ApplySampleOffset(chn, chn.oldOffset);
  } else if (offsetIndex >= 2 && offsetIndex <= NUM_CUEPOINTS + 1 && chn.sample != nullptr) {
    // Undoes the encoding of EffectRetrigger: index 4 is column value 3 and reads cuePoints[2].
    chn.oldOffset = chn.sample->cuePoints[offsetIndex - 2];
    ApplySampleOffset(chn, chn.oldOffset);
  }
}

// The first tick only loads speed and step, with zero nibbles keeping the old ones; later ticks
// count down. A speed of 2 moves the pitch on ticks 2 and 4.
void CSoundFile::SlideNote(VoiceState& chn, uint32_t xy, bool up, bool retrigger) {
  if (chn.isFirstTick) {
    const uint32_t x = (xy >> 4) & 0x0F, y = xy & 0x0F;
    if (x != 0) chn.noteSlideSpeed = static_cast<uint8_t>(x);
    if (y != 0) chn.noteSlideStep = static_cast<uint8_t>(y);
    chn.noteSlideCounter = chn.noteSlideSpeed;
    return;
  }
  // The zero test comes first so that a counter of 0 is not decremented and a speed of 0 never
  // slides.
  if (chn.noteSlideCounter == 0 || --chn.noteSlideCounter != 0) return;
  chn.noteSlideCounter = chn.noteSlideSpeed;
  if (chn.period == 0) return;
  // Both conversions use the same neutral finetune and default rate, so they cancel out and the
  // period moves by whole notes.
  const int32_t from = static_cast<int32_t>(PeriodToNote(static_cast<uint32_t>(chn.period), 0, DEFAULT_C5_SPEED));
  // The slide stops at the lowest and highest valid note.
  const int32_t to = Clamp(from + (up ? 1 : -1) * int32_t(chn.noteSlideStep), NOTE_MIN, NOTE_MAX);
  chn.period = static_cast<int32_t>(NoteToPeriod(static_cast<uint32_t>(to), 0, DEFAULT_C5_SPEED));
  if (retrigger) {
    chn.position = 0;
    chn.positionFraction = 0;
  }
}

}  // namespace Quarvel

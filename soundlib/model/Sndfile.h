// The song object: everything of one loaded song (content, format switches, playback state,
// mixer settings and buffers) and the entry points of loading, playback and mixing.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "soundlib/model/FormatLimits.h"
#include "soundlib/model/MacroSet.h"
#include "soundlib/model/ModChannel.h"
#include "soundlib/model/ModInstrument.h"
#include "soundlib/model/ModSample.h"
#include "soundlib/model/ModSequence.h"
#include "soundlib/model/Pattern.h"
#include "soundlib/model/PlayBehaviour.h"
#include "soundlib/model/SongRandom.h"
#include "soundlib/model/Snd_defs.h"
#include "soundlib/model/modcommand.h"
#include "soundlib/model/tuningcollection.h"

// The song object also holds the engine's and the mixer's state, so the headers of the types it
// keeps as members come along: the visited-rows record of the sequencer and the song-length
// walk's target and result (SongLength.h), and the mixer settings and interpolation tables.
#include "soundlib/engine/SongLength.h"
#include "soundlib/mixer/MixerSettings.h"
#include "soundlib/mixer/Resampler.h"

namespace Quarvel {

class FileCursor;
class IAudioReadTarget;
class ILog;

// Stored description of a mix plug-in. Nothing is ever instantiated from it; the engine finds
// every slot without a plug-in.
struct PluginSlot {
  std::string name;
  std::string libraryName;
  uint32_t pluginId1 = 0;
  uint32_t pluginId2 = 0;
  uint32_t routingFlags = 0;
  std::vector<uint8_t> pluginData;
  float dryWetRatio = 0.5f;

  bool IsEmpty() const { return name.empty() && libraryName.empty() && pluginId1 == 0 && pluginId2 == 0; }
};

// One entry of the edit history some formats store.
struct FileHistoryEntry {
  std::tm loadDate{};     // calendar fields of one moment (tm_year = years since 1900)
  uint32_t openTime = 0;  // how long the file was open, in ticks of 1/18.2 second
};

// ISO 8601 text of a history entry ("2015-12-24T22:14:19Z", "2015-12-24", ...); empty when the
// year is 0.
std::string HistoryEntryDate(const FileHistoryEntry& entry);

// The moving part of the song.
struct PlaybackState {
  uint32_t framesLeftInTick = 0;
  double tickRemainder = 0.0;   // accumulated fraction of a frame (modern tempo mode)
  uint32_t framesRendered = 0;
  uint32_t tick = 0;            // within the current row, 0 = first
  uint32_t patternDelay = 0;    // row repetitions
  uint32_t tickDelay = 0;       // extra ticks per row
  uint32_t framesPerTick = 0;
  uint32_t rowsPerBeat = 0;
  uint32_t rowsPerMeasure = 0;
  uint32_t speed = 0;
  TempoValue tempo;
  ROWINDEX row = 0;
  ROWINDEX nextRow = 0;
  ROWINDEX nextPatternStartRow = 0;
  PATTERNINDEX pattern = 0;
  ORDERINDEX order = 0;
  ORDERINDEX nextOrder = 0;
  ORDERINDEX queuedOrder = ORDERINDEX_INVALID;  // 0xFFFF = none
  int32_t globalVolume = 0;     // 0..256
  int32_t globalVolumeRampFrames = 0;
  int32_t globalVolumeRampLength = 0;
  int32_t globalVolumeTarget = 0;
  int32_t globalVolumeCurrent = 0;
  bool positionChanged = false;
  std::array<CHANNELINDEX, MAX_CHANNELS> mixList{};
  std::array<VoiceState, MAX_CHANNELS> voices{};

  void Reset() { *this = PlaybackState{}; }
};

class CSoundFile {
 public:
  CSoundFile();
  ~CSoundFile();
  CSoundFile(const CSoundFile&) = delete;
  CSoundFile& operator=(const CSoundFile&) = delete;

  // ==================================================================== song model

  ModuleType GetType() const { return m_ModuleType; }
  // True when the song's type shares a bit with the given set (a type or a group).
  bool IsType(ModuleType types) const { return !!(m_ModuleType & types); }
  ContainerType GetContainerType() const { return m_Container; }

  // Resets the song for a format: records the type, takes the default switches and the format
  // limits of its best editing format, clears counts, flags, texts, versions and history, sets
  // the default speed, tempo, volumes and limits, empties the patterns and resets the orders.
  void ResetForFormat(ModuleType type);
  // Changes the type of a loaded song: switches on stay only where the new type supports them,
  // switches the old type did not support take the new type's defaults.
  void ChangeModuleType(ModuleType newType);
  // The editing format whose limits and defaults apply to this song.
  ModuleType BestEditingFormat() const;
  const FormatLimits& GetFormatLimits() const { return *m_FormatLimits; }

  CHANNELINDEX GetNumChannels() const { return m_NumChannels; }
  SAMPLEINDEX GetNumSamples() const { return m_NumSamples; }
  INSTRUMENTINDEX GetNumInstruments() const { return m_NumInstruments; }
  bool InSampleMode() const { return m_NumInstruments == 0; }
  bool InInstrumentMode() const { return m_NumInstruments != 0; }

  bool HasFlag(SongFlags f) const { return m_SongFlagSet[f]; }
  // Switch test; a number of 80 or more throws std::out_of_range.
  bool HasSwitch(size_t n) const { return m_PlaybackBehaviour[n]; }

  // Sample slot i; slot 0 for out-of-range indices (never used by songs).
  SongSample& GetSample(SAMPLEINDEX i) { return m_Samples[i < MAX_SAMPLES ? i : 0]; }
  const SongSample& GetSample(SAMPLEINDEX i) const { return m_Samples[i < MAX_SAMPLES ? i : 0]; }
  // Instrument in slot i, or null.
  SongInstrument* GetInstrument(INSTRUMENTINDEX i) { return i < MAX_INSTRUMENTS ? m_Instruments[i].get() : nullptr; }
  const SongInstrument* GetInstrument(INSTRUMENTINDEX i) const {
    return i < MAX_INSTRUMENTS ? m_Instruments[i].get() : nullptr;
  }
  // Creates an instrument with all defaults in slot i (1..255) mapped to sample; an existing
  // instrument there is reset in place. Null (nothing changes) for slot 0 or >= 256.
  SongInstrument* AllocateInstrument(INSTRUMENTINDEX i, SAMPLEINDEX sample = 0);
  void DestroyInstrument(INSTRUMENTINDEX i);

  const char* GetSampleName(SAMPLEINDEX i) const { return i < MAX_SAMPLES ? m_SampleNames[i] : ""; }
  void SetSampleName(SAMPLEINDEX i, const std::string& name);

  // Order list of the current sequence.
  ModSequence& Order() { return m_OrderLists(); }
  const ModSequence& Order() const { return m_OrderLists(); }

  // Non-fatal remarks (level 1 error ... 5 debug) to the installed sink or the default log.
  void AddToLog(LogLevel level, const std::wstring& text) const;
  void AddToLog(LogLevel level, const std::string& text) const;  // ASCII / UTF-8
  void SetCustomLog(const ILog* log) { m_pCustomLog = log; }
  const ILog* GetCustomLog() const { return m_pCustomLog; }

  // "date" metadata: the last history entry's date text.
  std::string GetHistoryDate() const;

  // Initial state of voice i from its channel settings (pattern channels) or a fresh background
  // voice; with resetAll also the channel's effect memories and instrument go (the selected
  // macro stays).
  void InitialiseVoice(CHANNELINDEX i, bool resetAll = true);
  void InitialiseAllVoices();

  // ==================================================================== loaders
  // LoadModule (Load.cpp) and one reader per format (Load_<fmt>.cpp). A reader returns whether it
  // took the file; with LoadFlags::HeaderOnly it returns after identification.

  bool LoadModule(FileCursor file, LoadFlags loadFlags = LoadFlags::LoadComplete);
  // Whether a reader would take the file, asking each only to identify it (nothing is loaded;
  // the song is left empty). With unpack, a packer layer is removed first (that needs the whole
  // file). type may be None for wrappers whose content shows only when loaded.
  struct ProbeResult {
    bool accepted = false;
    ModuleType type = ModuleType::None;
    ContainerType container = ContainerType::None;
  };
  ProbeResult ProbeModule(FileCursor file, bool unpack);
  // The clean-up that ends every load (also used for songs built in memory): channel, sample,
  // instrument, tempo and restart sanitising; for a song with a type also the format limits, the
  // minimum order-list length and the version upgrade.
  void FinishLoading();
  // Upgrade of files saved by older versions (m_LastSavedWithVersion != 0).
  void UpgradeModule();

  bool LoadXM(FileCursor& file, LoadFlags loadFlags);
  bool LoadIT(FileCursor& file, LoadFlags loadFlags);  // also qvlm
  bool LoadS3M(FileCursor& file, LoadFlags loadFlags);
  bool LoadSTM(FileCursor& file, LoadFlags loadFlags);
  bool LoadMED(FileCursor& file, LoadFlags loadFlags);
  bool LoadMTM(FileCursor& file, LoadFlags loadFlags);
  bool LoadMDL(FileCursor& file, LoadFlags loadFlags);
  bool LoadDBM(FileCursor& file, LoadFlags loadFlags);
  bool LoadFAR(FileCursor& file, LoadFlags loadFlags);
  bool LoadAMS(FileCursor& file, LoadFlags loadFlags);   // Extreme's Tracker
  bool LoadAMS2(FileCursor& file, LoadFlags loadFlags);  // Velvet Studio
  bool LoadOKT(FileCursor& file, LoadFlags loadFlags);
  bool LoadPTM(FileCursor& file, LoadFlags loadFlags);
  bool LoadULT(FileCursor& file, LoadFlags loadFlags);
  bool LoadDMF(FileCursor& file, LoadFlags loadFlags);
  bool LoadDSM(FileCursor& file, LoadFlags loadFlags);
  bool LoadUMX(FileCursor& file, LoadFlags loadFlags);
  bool LoadAMF_Asylum(FileCursor& file, LoadFlags loadFlags);
  bool LoadAMF_DSMI(FileCursor& file, LoadFlags loadFlags);
  bool LoadPSM(FileCursor& file, LoadFlags loadFlags);    // new format
  bool LoadPSM16(FileCursor& file, LoadFlags loadFlags);  // old format
  bool LoadMT2(FileCursor& file, LoadFlags loadFlags);
  bool LoadGDM(FileCursor& file, LoadFlags loadFlags);
  bool LoadIMF(FileCursor& file, LoadFlags loadFlags);
  bool LoadDIGI(FileCursor& file, LoadFlags loadFlags);
  bool LoadPLM(FileCursor& file, LoadFlags loadFlags);
  bool LoadAM(FileCursor& file, LoadFlags loadFlags);   // J2B, RIFF form
  bool LoadJ2B(FileCursor& file, LoadFlags loadFlags);  // J2B, compressed container
  bool LoadMO3(FileCursor& file, LoadFlags loadFlags);
  bool LoadMOD(FileCursor& file, LoadFlags loadFlags);  // tagged MOD
  bool Load669(FileCursor& file, LoadFlags loadFlags);
  bool LoadICE(FileCursor& file, LoadFlags loadFlags);  // Ice Tracker / SoundTracker 2.6
  bool LoadM15(FileCursor& file, LoadFlags loadFlags);  // 15-sample Soundtracker
  bool LoadWAV(FileCursor& file, LoadFlags loadFlags);  // only from inside an Unreal package

  // MOD family (Load_mod.cpp). The raw ProTracker/XM effect number (0 ... 38) in cell.command
  // becomes the internal command; the parameter changes only for the pattern break.
  static void ConvertProTrackerEffect(PatternCell& cell);
  // Channel volumes 64 and the Amiga's left-right-right-left pans; only MOD songs unless forced.
  void ApplyAmigaPanning(bool force);
  // S3M (Load_s3m.cpp), also used by the IT reader. The effect letter in cell.command (its
  // position 1 = A ... 29 = ']' or its character code) becomes the internal command.
  static void ConvertS3MEffect(PatternCell& cell, bool fromIT);
  // Shared by the XM and IT readers (XMTools.cpp). Plug-in chunks (channel assignments, stored
  // plug-in settings); true when anything was consumed.
  bool ReadPluginChunks(FileCursor& file);
  // The instrument ("XLVQ") and song ("SLVQ") extension blocks that may follow the XM or IT
  // data; each returns whether its block was there.
  bool ReadInstrumentExtensions(FileCursor& file);
  bool ReadSongExtensions(FileCursor& file);
  // Shared by the readers of the other formats (LoaderTools.cpp). A song message stored as
  // fixed-size lines of lineLength characters, each followed by lineEndingLength skipped bytes;
  // false only for a line length of 0.
  bool ReadFixedLineMessage(FileCursor& file, uint32_t length, uint32_t lineLength, uint32_t lineEndingLength);
  // c5Speed of a relative note in semitones plus a finetune in 1/128 semitone.
  static uint32_t TransposeToFrequency(int32_t transpose, int32_t finetune);

  // ==================================================================== sequencer
  // Read loop, tick and row advance (Sndmix.cpp).
  // Renders up to `frames` output frames into the target in chunks of at most 512 frames that
  // never cross a tick; fewer frames only when the song has ended (0 once it has).
  uint32_t Read(uint32_t frames, IAudioReadTarget& target);
  // Advances one tick and prepares the voices; false when the song is over.
  bool ProcessTick();
  // Advances tick, row and order and runs the tick's effects; false when the song is over.
  bool AdvancePosition();
  // The steps of AdvancePosition when a new row begins, in the order they run.
  void TakeQueuedOrder();
  bool FindPlayableOrder();                 // false: nowhere to go on from
  bool CheckRowVisit(bool deadEnd);         // repeat, next subsong or (false) the end
  bool StartNextSubsong();                  // false after the last one
  void StartRow();                          // next position, the voices' row cells, time signature
  void UpdateFirstTick();
  // Frames of the current tick of `state` (the real one or a walk's scratch copy); in the
  // modern tempo mode this moves the state's fraction accumulator.
  uint32_t TickLength(PlaybackState& state) const;
  // Rows per beat and measure of a row of `pattern`, for playback and the walk alike: the
  // pattern's own signature when it has one, else the song's.
  void ApplyTimeSignature(PlaybackState& state, const Pattern& pattern) const;
  // Recomputes the current tick length after a tempo or pitch factor change.
  void RecalculateTickLength();
  // Fades every mixed voice to silence over `milliseconds`; false when that is no frame at all.
  bool StartSongFade(uint32_t milliseconds);
  // How much of the playback state a reposition puts back.
  enum class PlaybackReset : uint8_t {
    Position,   // only where the song plays: what the voices play stops, their memories stay
    SongStart,  // as at load: fresh voices, the song's speed, tempo and global volume, no rows visited
  };
  // The one way to put playback at a position (loading, seeking, choosing a subsong): the next
  // tick rendered begins (order, row), with no delay or song-end fade pending.
  void ResetPlayback(ORDERINDEX order, ROWINDEX row, PlaybackReset what);
  // The state a song (or the next subsong) starts with: every voice as at load, and the song's
  // speed, tempo and global volume.
  void RestartSongState();
  // The song's speed, tempo and global volume, into the real state or a walk's copy.
  void ApplySongDefaults(PlaybackState& state) const;
  void ApplySpeed(uint32_t value);
  static void ApplySpeed(PlaybackState& state, uint32_t value);  // 0 changes nothing
  // The tempo after `ticks` ticks of a tempo slide (0x0y down, 0x1y up by y a tick), held to
  // the format's range (upper end 255 with TempoClamp).
  TempoValue SlideTempo(TempoValue tempo, uint32_t param, uint32_t ticks) const;
  // `direct` (position changes) sets the tempo clamped to the format's range; otherwise values
  // of 32.0 and more set it on the first tick and smaller values slide it on the later ticks.
  void ApplyTempo(TempoValue value, bool direct);

  // Flow requests of one row, collected channel by channel by the effect pass on the row's
  // first tick and resolved by ResolveRowFlow once every channel has run.
  struct RowFlow {
    static constexpr ROWINDEX kNone = 0xFFFFFFFF;
    ORDERINDEX jumpOrder = ORDERINDEX_INVALID;  // position jump target
    ROWINDEX breakRow = kNone;                  // pattern break target row
    ROWINDEX loopRow = kNone;                   // pattern loop jump target row
    bool HasJump() const { return jumpOrder != ORDERINDEX_INVALID; }
    bool HasBreak() const { return breakRow != kNone; }
    bool HasLoop() const { return loopRow != kNone; }
    bool Any() const { return HasJump() || HasBreak() || HasLoop(); }
  };
  // The decisions playback and the walk (on its own copy of the state) share, so that the two
  // cannot disagree. The row after the current one; true when the pattern ends there (then
  // nextRow is 0 and, with advanceOrder, nextOrder the next entry).
  static bool StepToNextRow(PlaybackState& state, ROWINDEX rows, bool advanceOrder);
  // StepToNextRow, and at the pattern's end the start row a loop left for the next pattern
  // (Ft2LoopE60Restart).
  bool AdvanceRow(PlaybackState& state, ROWINDEX rows, bool advanceOrder) const;
  // A row's position jump and pattern break requests; a break is false when it is ignored.
  void RecordPositionJump(RowFlow& flow, ORDERINDEX order) const;
  bool RecordPatternBreak(RowFlow& flow, ROWINDEX row) const;
  // With St3NoMutedChannels a muted channel's effects (and flow commands) do nothing.
  bool SkipsMutedChannel(CHANNELINDEX channel) const;
  // A jump or break on the same row as a loop's end is taken instead of the loop.
  bool JumpWinsOverLoop(const RowFlow& flow) const;
  // Where the row's jump or break leads: the jump's order (else the entry after `current`) at
  // the break's row (else row 0).
  static void FlowTarget(const RowFlow& flow, ORDERINDEX current, ORDERINDEX listLength, ORDERINDEX& order,
                         ROWINDEX& row);
  // Pattern delay (ModExtended Ey, S3mExtended Ey): repeat the row y more times.
  void FlowPatternDelay(uint8_t y);
  // Fine pattern delay (S3mExtended 6y): y more ticks in this row.
  void FlowFinePatternDelay(uint8_t y);
  // Pattern loop (ModExtended 6y, S3mExtended By) on pattern channel `channel`.
  void FlowPatternLoop(RowFlow& flow, CHANNELINDEX channel, uint8_t y);
  // The loop command on a state (playback's or a walk's copy): loop counts and rows of the
  // channels, the loop's target in `flow`.
  void RecordPatternLoop(PlaybackState& state, RowFlow& flow, CHANNELINDEX channel, uint8_t y) const;
  void FlowPositionJump(RowFlow& flow, ORDERINDEX order);
  void FlowPatternBreak(RowFlow& flow, ROWINDEX row);
  // Applies the row's requests to the next position (end of the row's first tick).
  void ResolveRowFlow(const RowFlow& flow);
  struct FlowOutcome {
    bool jumped = false;     // a jump or break decides the next position
    bool loopReset = false;  // a loop made rows playable again
  };
  // The row's requests applied to a state and its visited-rows record (playback's, or a walk's
  // copies) for an order list of listLength entries; with wrapPastEnd a target beyond the list
  // becomes its start.
  FlowOutcome ApplyRowFlow(PlaybackState& state, VisitedRows& visited, const RowFlow& flow, ORDERINDEX listLength,
                           bool wrapPastEnd) const;
  // Parameter of the cell at (row, channel) with the bytes of ParameterExtension cells in the
  // rows below appended (Offset, PatternBreak and Tempo).
  uint32_t ExtendedParameter(PATTERNINDEX pattern, ROWINDEX row, CHANNELINDEX channel) const;

  bool m_RowOverflow = false;  // the row counter ran past the end of a pattern
  VisitedRows m_VisitedRows;

  // ==================================================================== song length
  // WalkSong and seeking (SongLength.cpp).
  // Walks the order list row by row without mixing: durations, subsongs, and (with an adjusting
  // mode) the playback state as if the song had been played to the target. The first result
  // is the stretch that contains the start position; later ones (only with a target) are the
  // following subsongs.
  std::vector<LengthResult> WalkSong(AdjustMode mode, const LengthTarget& target);
  // Seeking with synchronised samples: plays `ticks` ticks of `frames` frames on a walk's voice
  // (tone portamento from tick portaFrom on, -1 = none); false when the voice cannot be followed.
  bool SimulateVoiceTicks(VoiceState& voice, uint32_t ticks, uint32_t frames, int64_t portaFrom);

  // ==================================================================== notes and pitch
  // Note triggering, instrument changes, periods and increments (Snd_notes.cpp).
  // Pitch model. Depending on the song, a voice's period is an Amiga period (quarter units), an
  // S3M-style or FastTracker linear period (smaller = higher) or a frequency in Hz.
  uint32_t NoteToPeriod(uint32_t note, int32_t finetune = 0, uint32_t c5Speed = 0) const;
  // Hz x 16 (28.4 fixed point); 0 for period 0.
  uint32_t PeriodToFrequency(uint32_t period, uint32_t c5Speed, int32_t periodFraction = 0) const;
  // Note 1..120 whose period is nearest from above; 0 for period 0.
  uint32_t PeriodToNote(uint32_t period, int32_t finetune = 0, uint32_t c5Speed = 0) const;
  // 16.16 sample frames per output frame (before the song's pitch factor).
  int32_t VoiceIncrement(const VoiceState& voice, int32_t period, int32_t periodFraction) const;
  // True when periods are frequencies (linear slides with the frequency switch).
  bool PeriodsAreFrequencies() const;
  // Voices whose instrument has a tuning take their pitch from it instead of periods.
  bool UsesTuning(const VoiceState& voice) const;

  // Instrument number and note of a cell.
  void ApplyInstrument(VoiceState& voice, uint32_t instr, bool porta, bool updateVolume = true,
                       bool resetEnvelopes = true);
  void TriggerNote(VoiceState& voice, uint32_t note, bool porta = false, bool resetEnvelopes = true,
                   bool manual = false);
  // The steps of TriggerNote.
  void StartInstrumentVariations(VoiceState& voice, const SongInstrument* ins);
  void StartNoteSample(VoiceState& voice, const SongSample& smp);
  void ResetNoteFadeAndKeyOff(VoiceState& voice, bool porta);
  void StartFreshNote(VoiceState& voice, const SongInstrument* ins, bool resetEnvelopes);
  void RunSpecialNote(VoiceState& voice, uint32_t note, uint32_t playedNote);  // key off, note cut, fade
  void ReleaseNote(VoiceState& voice);                                // key off
  void CutNote(VoiceState& voice, uint32_t tick, bool stopSample);  // acts on the given tick only
  // Restart helpers used by note handling and effects.
  void RestartEnvelopes(VoiceState& voice, bool keepCarried) const;
  static void RestartAutoVibrato(VoiceState& voice);
  // Applies the instrument's and sample's default pans, if they have one.
  void ApplyDefaultPans(VoiceState& voice, const SongInstrument* ins, const SongSample* smp) const;

  // Pitch slides; "up" raises the pitch. Amounts are in quarter-period units.
  void SlideFrequency(VoiceState& voice, int32_t amount);
  void FineSlidePitchUp(VoiceState& voice, uint32_t x);
  void FineSlidePitchDown(VoiceState& voice, uint32_t x);
  void ExtraFineSlidePitchUp(VoiceState& voice, uint32_t x);
  void ExtraFineSlidePitchDown(VoiceState& voice, uint32_t x);
  void SlidePitchUp(VoiceState& voice, uint32_t xx, bool volumeColumnNoFine = false);
  void SlidePitchDown(VoiceState& voice, uint32_t xx, bool volumeColumnNoFine = false);
  void SlideToTarget(VoiceState& voice, uint32_t speed);  // tone portamento
  // Filter set-up of a new note (resonant filter).
  void StartVoiceFilter(VoiceState& voice);

  // ==================================================================== modulation
  // Envelopes, vibrato family, new-note actions, per-voice volume and mix list (Snd_modulation.cpp).
  // The per-voice work of a tick: master volume, every voice's modulation, volume, pan and
  // increment, and the mix list (called by the tick step after the effect pass).
  void ProcessVoices();
  int32_t ComputeMasterVolume() const;
  void ProcessVoice(CHANNELINDEX index, int32_t masterVolume);
  // The steps of ProcessVoice. VoicePitch (Snd_modulation.cpp) is the voice's pitch while its
  // tick is worked out.
  struct VoicePitch;
  void ComputeVoiceVolume(VoiceState& voice);
  void ApplyRandomVariations(VoiceState& voice, int32_t& volume, int32_t& instrumentVolume) const;
  void ApplyInstrumentVolume(VoiceState& voice, int32_t& volume);  // envelopes, fade-out, pitch-pan
  void ComputeVoicePeriod(VoiceState& voice, VoicePitch& pitch, bool patternChannel);
  void ProcessVibrato(VoiceState& voice, VoicePitch& pitch);
  void ComputeVoiceIncrement(VoiceState& voice, VoicePitch& pitch);
  void SetupVoiceMix(CHANNELINDEX index, int32_t masterVolume);
  uint8_t ResamplingModeOf(const VoiceState& voice) const;

  // Envelope value at a tick position, scaled to 0..range (values are 0..maxValue).
  static int32_t EnvelopeValueAt(const InstrumentEnvelope& envelope, uint32_t position, int32_t range,
                                 int32_t maxValue);
  // which: 0 volume, 1 pan, 2 pitch/filter.
  void AdvanceEnvelope(VoiceState& voice, uint32_t which) const;
  // Vibrato / tremolo / panbrello waveform value.
  int32_t WaveformDelta(uint32_t type, uint32_t position) const;
  // The tremor effect asks for a fresh on/off cycle (first tick of a tremor row).
  static void MarkTremorRestart(VoiceState& voice) { voice.tremorCount = 0; }

  // New-note actions: push a still sounding note to a background voice.
  void ApplyNewNoteAction(CHANNELINDEX channel, uint32_t instr, uint32_t note, bool forceCut);
  // The channel's voice copied into a background voice (0 when none may be taken).
  CHANNELINDEX CopyToBackgroundVoice(CHANNELINDEX channel);
  void FadeOldNoteInBackground(CHANNELINDEX channel);
  void RunDuplicateChecks(CHANNELINDEX channel, uint32_t note, const SongInstrument* newIns, const SongSample* newSmp);
  void MoveOldNoteToBackground(CHANNELINDEX channel);
  // A free (or the quietest) background voice, or 0 when none may be taken.
  CHANNELINDEX GetBackgroundVoice(CHANNELINDEX channel) const;

  // Pieces of the voice update, in the order they run.
  void ProcessTremor(VoiceState& voice, int32_t& volume);
  void ProcessVolumeEnvelope(VoiceState& voice, int32_t& volume) const;
  void ProcessPanEnvelope(VoiceState& voice) const;
  void ProcessArpeggio(VoiceState& voice, int32_t& period) const;
  void ProcessPanbrello(VoiceState& voice, bool patternChannel) const;
  void ProcessPitchEnvelope(VoiceState& voice, int32_t& period);
  void ProcessAutoVibrato(VoiceState& voice, int32_t& period, int32_t& periodFraction) const;
  // The non-IT auto-vibrato step: advances the voice's position by its sample's rate and returns
  // the waveform there (-64..64); mt2Sine selects MT2's half-height sine shifted by a quarter.
  static int32_t NextFt2AutoVibratoValue(VoiceState& voice, bool mt2Sine);
  // The row's macro commands of a pattern channel, and the filter envelope's filter set-up.
  void RunVoiceMacros(CHANNELINDEX channel);
  void ApplyFilterEnvelope(VoiceState& voice, int32_t envelope);
  // Background voices that were playing on the last tick: the only free ones that a tick's
  // clean-up of free voices can still change.
  std::array<CHANNELINDEX, MAX_CHANNELS> m_BusyBackgroundVoices{};
  uint32_t m_NumBusyBackgroundVoices = 0;

  // ==================================================================== effects
  // Effect execution (Snd_fx.cpp).
  // The effect pass of the current tick (the sequencer calls it after advancing the position):
  // every pattern channel's note delay, instrument number, note, volume column and effect
  // column; the row's flow requests are resolved at the end of its first tick.
  bool RunRowEffects();
  // One pattern channel of the effect pass; flow requests go into `flow`.
  void RunChannelEffects(CHANNELINDEX channel, RowFlow& flow);

  // The steps of RunChannelEffects, in the order they run. ChannelTick (Snd_fx.cpp) is what
  // the channel's cell does on this tick; a step may change it for the steps after it.
  struct ChannelTick;
  ChannelTick ReadChannelTick(CHANNELINDEX channel, RowFlow& flow);
  void StepFunkRepeat(ChannelTick& t);
  // Note delay, pattern loop and pattern delay; false when the cell does nothing more.
  bool RunNoteDelayAndRowFlow(ChannelTick& t);
  void ApplyFormatCellRules(ChannelTick& t);
  // Whether the cell's note acts on this tick, and whether it slides.
  void DecideNoteTiming(ChannelTick& t);
  void PreloadProTrackerInstrument(ChannelTick& t);
  // Instrument number and note of the cell, on the tick the note acts.
  void RunCellNote(ChannelTick& t);
  void DropUnplayableNote(ChannelTick& t);
  bool ReloadSampleSettings(ChannelTick& t);  // true when the instrument number restored them
  // True when a delayed cell without a note restarts the last note.
  bool ResolveNoteOffOrRetrigger(ChannelTick& t);
  void RunLoneInstrument(ChannelTick& t, bool reloaded);
  bool LoneInstrumentChangesSound(const ChannelTick& t) const;
  void ApplyInstrumentWithNoteOff(ChannelTick& t);
  void StartCellNote(ChannelTick& t);
  static void RestoreRandomVariation(VoiceState& voice);
  void ApplyCellInstrument(ChannelTick& t);
  void ApplyVolumeColumnSetting(ChannelTick& t);
  // The volume column's commands that act over the row.
  void RunVolumeColumn(ChannelTick& t);
  bool VolumeColumnActsNow(const ChannelTick& t) const;
  void VolumeColumnPortamento(ChannelTick& t);
  bool VolumeColumnParameter(ChannelTick& t, uint32_t& x);  // false: the command does nothing
  void VolumeColumnSlide(ChannelTick& t, uint32_t x);
  // The effect column: one handler per command.
  void RunEffectColumn(ChannelTick& t);
  void ShareSt3EffectMemory(const ChannelTick& t);
  void EffectArpeggio(ChannelTick& t);
  void EffectOffset(ChannelTick& t);
  void EffectRetrigger(ChannelTick& t);
  void EffectTempo(ChannelTick& t);
  void EffectTremor(ChannelTick& t);
  void EffectGlobalVolume(ChannelTick& t);
  void EffectKeyOff(ChannelTick& t);
  void EffectExtraFinePortamento(ChannelTick& t);
  static void SetVoiceVolume(VoiceState& voice, uint32_t volume);
  static void SetPanbrello(VoiceState& voice, uint32_t param);
  void SetEnvelopePositions(VoiceState& voice, uint32_t position) const;
  static void PlayReversedFrom(VoiceState& voice, uint32_t param);
  // A tempo parameter after the S3M / IT memory rule (0 repeats the last one); playback and
  // the walk both follow it.
  static uint32_t TempoWithMemory(VoiceState& voice, uint32_t tempo);
  // Extended sub-commands (the parameter already taken from the memories).
  void RunModExtended(CHANNELINDEX channel, uint8_t param);
  void RunS3mExtended(CHANNELINDEX channel, uint8_t param);
  // S3mExtended 7y: past-note actions, new-note action and envelope switches.
  void S3mInstrumentControl(CHANNELINDEX channel, uint32_t y);

  // Effect operations; a zero parameter takes the command's memory where the format has one.
  void SlideVolume(VoiceState& voice, uint32_t xy);
  // The slide itself, without touching any memory (also used by the volume column).
  void SlideVolumeStep(VoiceState& voice, uint32_t xy);
  void FineVolumeStepUp(VoiceState& voice, uint32_t x, bool volumeColumn);
  void FineVolumeStepDown(VoiceState& voice, uint32_t x, bool volumeColumn);
  void SlideChannelVolume(VoiceState& voice, uint32_t xy);
  // `memory` is the slide memory of the channel that owns it; firstTick that channel's flag.
  void SlideGlobalVolume(uint32_t xy, uint8_t& memory, bool firstTick);
  void SlidePan(VoiceState& voice, uint32_t xy, bool useMemory);
  // bits: 4 (0..15), 6 (0..64) or 8 (0..255) bit pan values.
  void ApplyPanCommand(VoiceState& voice, uint32_t value, uint32_t bits);
  void ApplySampleOffset(VoiceState& voice, uint32_t frames);
  // param: y = ticks, x = volume change, bit 8 = FastTracker-style multi-retrigger.
  // offsetIndex: 0 none, 1 the last offset, 2..10 cue point offsetIndex - 2.
  void RetriggerVoice(CHANNELINDEX channel, uint32_t param, uint32_t offsetIndex);
  // The tick count of a retrigger (`count`, `retrigger` set when it is due); false when the
  // cell ends the command's work for this tick.
  bool CountRetrigger(VoiceState& voice, uint32_t param, int32_t& count, bool& retrigger);
  void RetriggerNote(CHANNELINDEX channel, uint32_t param, uint32_t offsetIndex);
  void SlideNote(VoiceState& voice, uint32_t xy, bool up, bool retrigger);
  // MOD funk repeat: inverts the looped sample data itself, one byte at a time.
  void StepInvertLoop(VoiceState& voice);
  void SoundControl(VoiceState& voice, uint32_t y);

  // ==================================================================== MIDI macros and filter
  // MIDI macros (Snd_macros.cpp). The row's MidiMacro command on the row's first tick, or its
  // SmoothMidiMacro command on every tick, expands the chosen macro for pattern channel `channel`.
  void RunRowMacro(CHANNELINDEX channel);
  // Expands one macro text (at most 31 characters, up to the first NUL) for the channel and
  // sends its messages. `value` is what letter z stands for.
  void ExpandMacro(CHANNELINDEX channel, bool smooth, std::string_view text, uint32_t value);
  // Only the expansion: the bytes of the text, their count as result.
  uint32_t EvaluateMacro(CHANNELINDEX channel, bool smooth, std::string_view text, uint32_t value,
                         MacroBytes& out);
  // One message; returns the bytes it consumed (internal messages set cutoff, resonance, filter
  // mode and dry/wet ratio; everything else would go to a plug-in and is dropped).
  uint32_t SendMacroMessage(CHANNELINDEX channel, bool smooth, const uint8_t* bytes, uint32_t length);
  // A step of the straight line that reaches `target` on the row's last tick.
  float SmoothedValue(float current, float target) const;
  // The MIDI channel 0 ... 15 that letter c stands for.
  uint8_t MacroMidiChannel(CHANNELINDEX channel) const;

  // ==================================================================== tunings
  // The song's own tunings (filled by the qvlm reader) and the built-in ones. Instruments point
  // into both, so they live as long as the song object.
  TuningCollection m_TuneSpecificTunings{"Tune specific tunings"};
  TuningCollection m_BuiltInTunings = MakeBuiltInTuningCollection();

  // Name of a cell's note (1..120) under the tuning of the cell's instrument in qvlm songs;
  // nothing when the standard note names apply, empty for a note outside the tuning's range.
  std::optional<std::string> TuningNoteName(uint32_t note, uint32_t instrument) const;

  // Playback of voices that UsesTuning (tuning_playback.cpp). Their pitch is c5Speed times the
  // tuning's ratio of note and fine-step offset, kept in voice.frequency.
  // After a note is stored: fine-step target of a tone portamento, recomputation request.
  void TuningNoteChange(VoiceState& voice, uint32_t previousNote, bool porta) const;
  // Portamento up (up = true) or down by the parameter after its memory rules.
  void TuningSlidePitch(VoiceState& voice, uint32_t x, bool up, bool effectColumn) const;
  // Tone portamento towards the fine-step target; `speed` after the shared-memory rules.
  void TuningSlideToTarget(VoiceState& voice, uint32_t speed) const;
  // Per-tick modulation; `factor` is the tick's frequency factor (1.0 at the start of the tick).
  int32_t TuningArpeggioSteps(VoiceState& voice) const;
  void TuningPitchEnvelope(VoiceState& voice, int32_t envelope) const;
  void TuningVibrato(VoiceState& voice, int32_t waveform, float& factor) const;
  void TuningAutoVibrato(VoiceState& voice, float& factor) const;
  // Recomputes voice.frequency when the voice asks for it.
  void UpdateTuningFrequency(VoiceState& voice, float factor, int32_t arpeggioSteps) const;

  // ==================================================================== mixer
  // Mixer core and output stage (Mixer*.cpp).
  // Copies the settings (pre-amp limited to 1 ... 512); a new rate, channel count or flag set
  // also clears the voice peak and the click offsets.
  void ApplyMixerSettings(const MixerSettings& settings);
  void ApplyResamplerSettings(const ResamplerSettings& settings);
  const ResamplerSettings& GetResamplerSettings() const { return m_Resampler->m_Settings; }
  int32_t RampUpSamples() const { return m_MixerSettings.RampUpSamples(); }
  int32_t RampDownSamples() const { return m_MixerSettings.RampDownSamples(); }
  // Mixes `count` (at most 512) frames of the voices in the mix list into MixBuffer (and
  // RearMixBuffer for four-channel output).
  void MixVoices(uint32_t count);
  // Per tick, once the voice's target volumes are known: starts the ramp towards them.
  void SetupVolumeRamp(VoiceState& voice) const;
  // The steps after MixVoices: mono fold-down, global volume of the whole mix where the mix
  // levels ask for it, stereo separation, four-channel interleave; then hands the chunk to
  // the target.
  void ProcessMixedChunk(uint32_t count, IAudioReadTarget& target);
  // Where a voice reads near its loop end while interpolating (null: the sample itself).
  const void* LoopLookaheadData(const VoiceState& voice) const;
  // Resonant filter coefficients from the voice's cutoff, resonance and mode; `envelope` is the
  // filter envelope's modifier (-256 ... 256, 256 = none); `reset` clears the filter history.
  void SetupVoiceFilter(VoiceState& voice, bool reset, int32_t envelope = 256) const;
  // Filter frequency in Hz of a cutoff (0 ... 127) under an envelope modifier.
  uint32_t CutoffToFrequency(uint32_t cutoff, int32_t envelope = 256) const;

  alignas(16) int32_t MixBuffer[MIXBUFFERSIZE * 4] = {};      // stereo frames; quad after interleaving
  alignas(16) int32_t RearMixBuffer[MIXBUFFERSIZE * 4] = {};  // surround voices of quad output
  int32_t mixLeftOffset = 0;   // click removal left behind by stopped voices, per mix channel
  int32_t mixRightOffset = 0;
  // Pattern channels left out of the output (their voices and background voices still play,
  // into a scratch buffer, so that nothing else of the playback changes).
  std::bitset<MAX_BASECHANNELS> m_OutputMuted;
  alignas(16) int32_t MutedMixScratch[MIXBUFFERSIZE * 2] = {};
  // Whether the voice at `index` belongs to a channel left out of the output.
  bool IsOutputMuted(const VoiceState& voice, uint32_t index) const {
    const uint32_t channel = index < m_NumChannels ? index : uint32_t(voice.masterChannel) - 1;
    return channel < MAX_BASECHANNELS && m_OutputMuted[channel];
  }
  uint16_t mixedVoicePeak = 0;  // most voices mixed in one chunk since the interface reset it
  std::unique_ptr<ResamplerTables> m_Resampler = std::make_unique<ResamplerTables>();

  // ==================================================================== song content (fields)

  ModuleType m_ModuleType = ModuleType::None;
  ContainerType m_Container = ContainerType::None;
  CHANNELINDEX m_NumChannels = 0;
  SAMPLEINDEX m_NumSamples = 0;
  INSTRUMENTINDEX m_NumInstruments = 0;  // 0 = sample mode
  uint32_t m_DefaultSpeed = 6;
  uint32_t m_DefaultGlobalVolume = GLOBAL_VOLUME_MAX;
  TempoValue m_DefaultTempo{125};
  FlagSet<SongFlags> m_SongFlagSet;
  CHANNELINDEX m_NumMixVoices = 0;
  uint32_t m_DefaultRowsPerBeat = 4;
  uint32_t m_DefaultRowsPerMeasure = 16;
  uint32_t m_TempoMode = TempoMode_Classic;
  ORDERINDEX m_RestartOrder = 0;
  uint32_t m_SamplePreAmp = 48;
  uint32_t m_SynthVolume = 48;
  uint32_t m_PitchFactor = FACTOR_UNITY;
  uint32_t m_TempoFactor = FACTOR_UNITY;
  TempoSwing m_SongSwing;
  uint32_t m_MinPeriod = 16;
  uint32_t m_MaxPeriod = 32767;
  uint32_t m_ResamplingMode = SRCMODE_DEFAULT;
  int32_t m_RepeatCount = 0;  // -1 = forever
  std::array<ChannelSettings, MAX_BASECHANNELS> m_ChannelSettings{};
  PatternContainer m_Patterns{*this};
  ModSequenceSet m_OrderLists{*this};
  SampleSlots m_Samples;
  std::array<std::unique_ptr<SongInstrument>, MAX_INSTRUMENTS> m_Instruments{};
  MacroSet m_Macros;
  std::array<PluginSlot, MAX_MIXPLUGINS> m_PluginSlots{};
  SampleNames m_SampleNames;
  uint32_t m_CreatedWithVersion = 0;    // one byte per version component, most significant first
  uint32_t m_LastSavedWithVersion = 0;
  PlaybackBehaviour m_PlaybackBehaviour;
  uint32_t m_MixLevels = MixLevels_Compatible;
  PlaybackState m_Playback;
  // Reseeded at every load; drawn from while playing, also by const queries of the tick step.
  mutable SongRandom m_Random;
  std::string m_SongName;
  std::string m_SongArtist;
  std::string m_SongMessage;
  std::string m_MadeWithTracker;
  std::vector<FileHistoryEntry> m_FileHistory;
  MixerSettings m_MixerSettings;

 private:
  const FormatLimits* m_FormatLimits = &FormatLimitsTable::mod;
  const ILog* m_pCustomLog = nullptr;
};

}  // namespace Quarvel

/*
 * Sets up, resets and retypes the song object, and provides its small services for instruments,
 * sample names, voices, logging and history dates. Format handling hangs on the stored type:
 * BestEditingFormat maps it, for some types after a look at the song's content, to the format
 * whose limits and default switches apply, so the type has to be stored before that call. Slots
 * own their instruments while voices hold plain pointers to them, which is why destroying an
 * instrument also visits the voices. Log text goes either to an installed sink or to the default
 * log.
 */
#include "soundlib/model/Sndfile.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "support/Logging.h"
#include "support/TextConversion.h"

namespace Quarvel {

CSoundFile::CSoundFile() {
  // A song of no type gets the switches and limits of the format such a type is edited as.
  m_PlaybackBehaviour = PlaybackBehaviour::GetDefaults(BestEditingFormat());
  m_FormatLimits = &Quarvel::GetFormatLimits(BestEditingFormat());
  InitialiseAllVoices();
}

CSoundFile::~CSoundFile() = default;

// ---------------------------------------------------------------- format reset

void CSoundFile::ResetForFormat(ModuleType type) {
  m_ModuleType = type;
  const ModuleType editingFormat = BestEditingFormat();
  m_PlaybackBehaviour = PlaybackBehaviour::GetDefaults(editingFormat);
  m_FormatLimits = &Quarvel::GetFormatLimits(editingFormat);

  // Only the counts drop to zero here; the sample, instrument and channel setting slots keep their
  // contents.
  m_NumChannels = 0;
  m_NumSamples = 0;
  m_NumInstruments = 0;
  m_SongFlagSet.reset();
  m_CreatedWithVersion = 0;
  m_LastSavedWithVersion = 0;
  m_SongName.clear();
  m_SongArtist.clear();
  m_SongMessage.clear();
  m_MadeWithTracker.clear();
  m_FileHistory.clear();

  m_DefaultSpeed = 6;
  m_DefaultTempo = TempoValue(125);
  m_DefaultGlobalVolume = GLOBAL_VOLUME_MAX;
  m_SamplePreAmp = 48;
  m_SynthVolume = 48;
  m_RestartOrder = 0;
  m_MinPeriod = 16;
  m_MaxPeriod = 32767;
  m_ResamplingMode = SRCMODE_DEFAULT;
  m_MixLevels = MixLevels_Compatible;

  m_Patterns.DestroyPatterns();
  // Readers fill the order list themselves; the common clean-up pads it afterwards.
  m_OrderLists.Initialize(0);
}

void CSoundFile::ChangeModuleType(ModuleType newType) {
  // Must be read before m_ModuleType is overwritten, because the old type's support decides below
  // which switches carry the user's choice.
  const PlaybackBehaviour oldSupported = PlaybackBehaviour::GetSupported(m_ModuleType);
  const PlaybackBehaviour newSupported = PlaybackBehaviour::GetSupported(newType);
  m_ModuleType = newType;
  const ModuleType editingFormat = BestEditingFormat();
  const PlaybackBehaviour newDefaults = PlaybackBehaviour::GetDefaults(editingFormat);
  m_FormatLimits = &Quarvel::GetFormatLimits(editingFormat);
  PlaybackBehaviour result = m_PlaybackBehaviour & newSupported;
  for (size_t n = 0; n < PlaybackBehaviour::kNumSwitches; n++) {
    // A switch the old type lacked held no meaningful choice, so it takes the new default whether
    // it was on or off. One that was on and known to both types stays on; one known only to the
    // old type was already cleared by the mask.
    if (!oldSupported[n]) result.set(n, newDefaults[n]);
  }
  m_PlaybackBehaviour = result;
}

ModuleType CSoundFile::BestEditingFormat() const {
  using enum ModuleType;
  switch (m_ModuleType) {
    case MOD: case S3M: case XM: case IT: case QVLM:
      return m_ModuleType;
    case AMF_ASYLUM: case DIGI:
      return MOD;
    case MTM: case Composer669: case STM: case FAR: case AMF_DSMI: case DSM:
      return S3M;
    case MED: {
      // Any departure from tempo 125, speed 6 and sample mode, or a valid pattern without exactly
      // 64 rows, rules out MOD.
      if (m_DefaultTempo != TempoValue(125) || m_DefaultSpeed != 6 || m_NumInstruments != 0) return XM;
      for (const Pattern& p : m_Patterns) {
        if (p.IsValid() && p.GetNumRows() != 64) return XM;
      }
      return MOD;
    }
    case PSM: {
      if (m_NumChannels > 16) return IT;
      // Looks at the whole settings array, not just the first m_NumChannels entries.
      for (const ChannelSettings& c : m_ChannelSettings) {
        if (c.flags[VoiceFlags::Surround] || c.volume != 64) return IT;
      }
      return S3M;
    }
    // Also catches ModuleType::None, so a newly constructed song starts with the IT limits and
    // defaults.
    default:
      return IT;
  }
}

// ---------------------------------------------------------------- samples and instruments

SongInstrument* CSoundFile::AllocateInstrument(INSTRUMENTINDEX i, SAMPLEINDEX sample) {
  if (i == 0 || i >= MAX_INSTRUMENTS) return nullptr;
  // Assigning in place keeps the object's address, so voices already pointing at this instrument
  // remain valid.
  if (m_Instruments[i]) *m_Instruments[i] = SongInstrument(sample);
  else m_Instruments[i] = std::make_unique<SongInstrument>(sample);
  return m_Instruments[i].get();
}

void CSoundFile::DestroyInstrument(INSTRUMENTINDEX i) {
  if (i == 0 || i >= MAX_INSTRUMENTS) return;
  // Voices must not keep pointing at the freed instrument.
  for (auto& v : m_Playback.voices) {
    // For an empty slot get() is null, so only voices without an instrument match and nothing
    // changes.
    if (v.instrument == m_Instruments[i].get()) v.instrument = nullptr;
  }
  m_Instruments[i].reset();
}

void CSoundFile::SetSampleName(SAMPLEINDEX i, const std::string& name) {
  if (i >= MAX_SAMPLES) return;
  // Clearing the whole field first leaves no tail of a longer old name and supplies the
  // terminator, as at most MAX_SAMPLENAME - 1 bytes are copied.
  std::memset(m_SampleNames[i], 0, MAX_SAMPLENAME);
  std::memcpy(m_SampleNames[i], name.data(), std::min(name.size(), MAX_SAMPLENAME - 1));
}

// ---------------------------------------------------------------- voices

void CSoundFile::InitialiseVoice(CHANNELINDEX i, bool resetAll) {
  if (i >= MAX_CHANNELS) return;
  VoiceState& v = m_Playback.voices[i];
  if (resetAll) {
    // The macro a channel has selected stays selected for the song object's whole life, also
    // across a restart from the top or the start of the next subsong.
    const uint8_t selectedMacro = v.selectedMacro;
    v.Reset();
    v.selectedMacro = selectedMacro;
  } else {
    // Keep the memories, forget what is playing.
    v.Stop();
    v.sample = nullptr;
    v.instrument = nullptr;
    v.period = 0;
    v.note = v.newNote = NOTE_NONE;
    v.newInstrument = 0;
    v.flags.reset();
  }
  // Comes after both kinds of reset so that they cannot wipe what the channel settings put in.
  // Higher voices are background voices and have no settings entry.
  if (i < MAX_BASECHANNELS) {
    v.ApplyChannelSettings(m_ChannelSettings[i]);
  }
}

void CSoundFile::InitialiseAllVoices() {
  for (CHANNELINDEX i = 0; i < MAX_CHANNELS; i++) InitialiseVoice(i, true);
}

// ---------------------------------------------------------------- log

void CSoundFile::AddToLog(LogLevel level, const std::wstring& text) const {
  // An installed sink gets messages of every level; the global level filters only the default log.
  if (m_pCustomLog != nullptr) {
    m_pCustomLog->AddToLog(level, text);
    return;
  }
  if (static_cast<int32_t>(level) > qvl::log::GlobalLogLevel) return;
  // The report location is fixed text, the same in every build (not this file's path or line).
  qvl::log::DefaultLog(SourceLocation{"soundlib\\Sndfile", 158, "Quarvel::CSoundFile::AddToLog"}, level, "soundlib",
                       text);
}

void CSoundFile::AddToLog(LogLevel level, const std::string& text) const { AddToLog(level, FromUTF8(text)); }

// ---------------------------------------------------------------- file history

std::string HistoryEntryDate(const FileHistoryEntry& entry) {
  std::tm date = entry.loadDate;
  if (entry.openTime != 0) {
    // timegm normalises the struct it is given, so it works on a copy and the stored fields
    // survive when the result is not used.
    std::tm utc = entry.loadDate;
    utc.tm_isdst = 0;
    const time_t start = timegm(&utc);
    // Calendar conversion works on moments from 1970 on; an entry without a date (only an
    // editing time) keeps its empty fields.
    if (start >= 0) {
      // The entry's date is the moment of opening, and the text shows the moment of closing: 1092
      // ticks / 18.2 = 60 seconds, so 22:13:19 becomes 22:14:19.
      const time_t moment = start + static_cast<time_t>(std::llround(entry.openTime / 18.2));
      std::tm result{};
      if (gmtime_r(&moment, &result) != nullptr) date = result;
    }
  }
  if (date.tm_year == 0) return {};
  char buf[64];
  std::string text;
  std::snprintf(buf, sizeof(buf), "%04d", date.tm_year + 1900);
  text = buf;
  // Each invalid field ends the text at the last good part: a bad month leaves "2015", a bad day
  // "2015-12".
  if (date.tm_mon < 0 || date.tm_mon > 11) return text;
  std::snprintf(buf, sizeof(buf), "-%02d", date.tm_mon + 1);
  text += buf;
  if (date.tm_mday < 1 || date.tm_mday > 31) return text;
  std::snprintf(buf, sizeof(buf), "-%02d", date.tm_mday);
  text += buf;
  const bool timeValid = date.tm_hour >= 0 && date.tm_hour <= 23 && date.tm_min >= 0 && date.tm_min <= 59;
  // Exactly 00:00:00 counts as no time stored, so a real midnight also yields only the date.
  if (!timeValid || (date.tm_hour == 0 && date.tm_min == 0 && date.tm_sec == 0)) return text;
  std::snprintf(buf, sizeof(buf), "T%02d:%02d", date.tm_hour, date.tm_min);
  text += buf;
  // Up to 61 leaves room for leap seconds; a value outside the range drops just the seconds.
  if (date.tm_sec >= 0 && date.tm_sec <= 61) {
    std::snprintf(buf, sizeof(buf), ":%02d", date.tm_sec);
    text += buf;
  }
  // A moment computed from openTime comes from gmtime_r, which clears tm_isdst, so it ends in "Z";
  // only unshifted fields can give "+01:00".
  text += date.tm_isdst > 0 ? "+01:00" : "Z";
  return text;
}

std::string CSoundFile::GetHistoryDate() const {
  return m_FileHistory.empty() ? std::string() : HistoryEntryDate(m_FileHistory.back());
}

}  // namespace Quarvel

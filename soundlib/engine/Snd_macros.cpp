// MIDI macros: the macro commands pick a text from the song's macro set, its letters become
// bytes in the form of MIDI messages, and the messages addressed to the engine itself (F0 F0 ..)
// drive the voice's resonant filter. Nothing leaves the system: every other message would be
// for a plug-in or an external device, and neither exists here.
#include <algorithm>
#include <cstdlib>

#include "soundlib/engine/MIDIMacros.h"
#include "soundlib/model/Sndfile.h"

namespace Quarvel {

namespace {

using PB = PlaybackBehaviour;

// Internal message codes after F0 F0.
constexpr uint8_t kCodeCutoff = 0x00;
constexpr uint8_t kCodeResonance = 0x01;
constexpr uint8_t kCodeFilterMode = 0x02;
constexpr uint8_t kCodeDryWet = 0x03;

// A smoothed value as a byte, truncated toward zero.
uint8_t TruncateToByte(float value) {
  if (!(value >= 0.0f)) return 0;
  if (value >= 255.0f) return 255;
  return static_cast<uint8_t>(value);
}

// Volume factors as stored in a voice are small; a damaged voice must not overflow the product.
int64_t Factor(int64_t value) { return std::clamp<int64_t>(value, -32768, 32768); }

uint8_t ScaledVelocity(int64_t product, unsigned shift) {
  const int64_t b = (product / (int64_t(1) << shift)) / 2;
  return static_cast<uint8_t>(std::clamp<int64_t>(b, 1, 127));
}

}  // namespace

void CSoundFile::RunRowMacro(CHANNELINDEX channel) {
  if (channel >= m_NumChannels || channel >= MAX_CHANNELS) return;
  const VoiceState& voice = m_Playback.voices[channel];
  const EffectCommand command = voice.rowCell.command;
  const uint8_t param = voice.rowCell.param;
  bool smooth;
  if (command == EffectCommand::MidiMacro) {
    if (!HasFlag(SongFlags::FirstTick)) return;
    smooth = false;
  } else if (command == EffectCommand::SmoothMidiMacro) {
    smooth = true;
  } else {
    return;
  }
  if (param < 0x80) {
    const char* text = m_Macros.Parametered(voice.selectedMacro % MacroSet::kNumParametered);
    ExpandMacro(channel, smooth, std::string_view(text, MacroSet::kMacroLength), param);
  } else {
    const char* text = m_Macros.Fixed(param - 0x80);
    ExpandMacro(channel, smooth, std::string_view(text, MacroSet::kMacroLength), 0);
  }
}

uint32_t CSoundFile::EvaluateMacro(CHANNELINDEX channel, bool smooth, std::string_view text, uint32_t value,
                                   MacroBytes& out) {
  out.fill(0);
  if (channel >= MAX_CHANNELS) return 0;
  VoiceState& voice = m_Playback.voices[channel];
  const SongInstrument* ins = m_NumInstruments != 0 ? voice.instrument : nullptr;

  uint32_t n = 0;
  bool firstNibble = true;
  const size_t limit = std::min<size_t>(text.size(), MacroSet::kMacroLength - 1);
  for (size_t i = 0; i < limit && text[i] != 0; i++) {
    const char c = text[i];
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else if (c == 'c') digit = MacroMidiChannel(channel) & 0x0F;
    if (digit >= 0) {
      if (firstNibble) {
        out[n] = static_cast<uint8_t>(digit);
        firstNibble = false;
      } else {
        out[n] = static_cast<uint8_t>(out[n] * 16 + digit);
        n++;
        firstNibble = true;
      }
      continue;
    }
    if (c != 'n' && c != 'v' && c != 'u' && c != 'x' && c != 'y' && c != 'a' && c != 'b' && c != 'p' && c != 'z')
      continue;  // blanks, d, e, f, punctuation
    // A lone pending nibble stays a byte of its own.
    if (!firstNibble) {
      n++;
      firstNibble = true;
    }
    uint8_t b = 0;
    switch (c) {
      case 'n':
        b = IsValidNote(voice.lastNote) ? static_cast<uint8_t>(voice.lastNote - 1) : 0;
        break;
      case 'v': {
        int64_t vol = voice.volume;
        if (HasSwitch(PB::ItSwing) || HasSwitch(PB::OldSwing)) vol += voice.volumeSwing;
        const int64_t product = Factor(vol) * Factor(m_Playback.globalVolume) * Factor(voice.instrumentVolume) *
                                Factor(voice.channelVolume);
        b = ScaledVelocity(product, 20);
        break;
      }
      case 'u': {
        const int64_t product = Factor(voice.tickVolume) * Factor(m_Playback.globalVolume) *
                                Factor(voice.instrumentVolume) * Factor(voice.channelVolume);
        b = ScaledVelocity(product, 26);
        break;
      }
      case 'x':
        b = static_cast<uint8_t>(std::clamp<int32_t>(voice.pan / 2, 0, 127));
        break;
      case 'y':
        b = static_cast<uint8_t>(std::clamp<int32_t>(voice.finalPan / 2, 0, 127));
        break;
      case 'a':
        if (ins != nullptr && ins->midiBank != 0) b = static_cast<uint8_t>(((ins->midiBank - 1) >> 7) & 0x7F);
        break;
      case 'b':
        if (ins != nullptr && ins->midiBank != 0) b = static_cast<uint8_t>((ins->midiBank - 1) & 0x7F);
        break;
      case 'p':
        if (ins != nullptr && ins->midiProgram != 0) b = static_cast<uint8_t>((ins->midiProgram - 1) & 0x7F);
        break;
      case 'z': {
        b = static_cast<uint8_t>(value & 0x7F);
        // Right after an internal prefix the receiving code smooths the value itself.
        const bool afterPrefix = n >= 3 && out[n - 3] == 0xF0 && out[n - 2] >= 0xF0;
        if (smooth && voice.lastMacroValue < 0x80 && !afterPrefix)
          b = TruncateToByte(SmoothedValue(voice.lastMacroValue, b));
        voice.lastMacroValue = b;
        break;
      }
      default:
        break;
    }
    out[n++] = b;
  }
  if (!firstNibble) n++;
  return n;
}

void CSoundFile::ExpandMacro(CHANNELINDEX channel, bool smooth, std::string_view text, uint32_t value) {
  MacroBytes out;
  uint32_t count = EvaluateMacro(channel, smooth, text, value, out);
  for (uint32_t start = 0; start < count;) {
    const uint32_t length = MacroMessageLength(out, count, start);
    if (length == 0) break;
    SendMacroMessage(channel, smooth, out.data() + start, length);
    start += length;
  }
}

uint32_t CSoundFile::SendMacroMessage(CHANNELINDEX channel, bool smooth, const uint8_t* bytes, uint32_t length) {
  if (length == 0 || bytes == nullptr || channel >= MAX_CHANNELS) return 0;
  const bool internal = bytes[0] == 0xF0 && length >= 2 && (bytes[1] == 0xF0 || bytes[1] == 0xF1);
  if (!internal) return length;  // for the plug-in serving the channel: there is none
  if (length < 4) return 0;

  const uint8_t code = bytes[2];
  const uint8_t w = bytes[3];
  if (bytes[1] == 0xF1) return 4;  // plug-in parameter code + 128
  VoiceState& voice = m_Playback.voices[channel];
  const auto setupFilter = [&] { SetupVoiceFilter(voice, !voice.flags[VoiceFlags::Filter], 256); };

  switch (code) {
    case kCodeCutoff: {
      const int32_t old = voice.cutoff;
      if (w < 0x80) {
        voice.cutoff = smooth ? TruncateToByte(SmoothedValue(float(old), float(w))) : w;
        voice.restoreCutoff = 0;
      }
      const int32_t change = std::abs(old - int32_t(voice.cutoff));
      // A silenced voice that is still ramping out keeps its coefficients through a big jump,
      // so that the jump does not click.
      const bool keep = voice.volume <= 0 && change >= 16 && voice.flags[VoiceFlags::Filter] &&
                        (voice.leftVolume != 0 || voice.rightVolume != 0);
      if (!keep) setupFilter();
      break;
    }
    case kCodeResonance:
      if (w < 0x80) {
        voice.restoreResonance = 0;
        voice.resonance = smooth ? TruncateToByte(SmoothedValue(float(voice.resonance), float(w))) : w;
      }
      setupFilter();
      break;
    case kCodeFilterMode:
      if (w < 0x20) {
        voice.filterMode = static_cast<uint8_t>(w >> 4);
        setupFilter();
      }
      break;
    case kCodeDryWet: {
      if (w >= 0x80) break;
      uint32_t slot = channel < m_NumChannels && channel < MAX_BASECHANNELS ? m_ChannelSettings[channel].mixPlugin : 0;
      if ((slot == 0 || slot > MAX_MIXPLUGINS) && voice.instrument != nullptr) slot = voice.instrument->mixPlugin;
      if (slot == 0 || slot > MAX_MIXPLUGINS) break;
      PluginSlot& plugin = m_PluginSlots[slot - 1];
      const float ratio = 1.0f - float(w) * 0.007874016f;
      plugin.dryWetRatio = smooth ? SmoothedValue(plugin.dryWetRatio, ratio) : ratio;
      break;
    }
    default:
      break;  // 0x04 ... 0x7F nothing; 0x80 and up are plug-in parameters
  }
  return 4;
}

float CSoundFile::SmoothedValue(float current, float target) const {
  const uint32_t ticksPerRow = (m_Playback.speed + m_Playback.tickDelay) * std::max<uint32_t>(1, m_Playback.patternDelay);
  const uint32_t remaining = ticksPerRow - m_Playback.tick;
  if (remaining <= 1) return target;
  return current + (target - current) / float(remaining);
}

uint8_t CSoundFile::MacroMidiChannel(CHANNELINDEX channel) const {
  if (channel >= MAX_CHANNELS) return 0;
  const VoiceState& voice = m_Playback.voices[channel];
  if (voice.instrument == nullptr) return 0;
  const uint8_t midiChannel = voice.instrument->midiChannel;
  if (midiChannel >= 1 && midiChannel <= 16) return static_cast<uint8_t>(midiChannel - 1);
  if (midiChannel == 17) {
    const uint32_t follow = voice.masterChannel != 0 ? voice.masterChannel - 1u : channel;
    return static_cast<uint8_t>(follow % 16);
  }
  return 0;
}

}  // namespace Quarvel

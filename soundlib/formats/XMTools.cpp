/*
 * Decodes song texts and version numbers, and reads the plug-in chunks and tagged extension blocks
 * that can follow a module's own data. The three block readers share one cursor and run in file
 * order: plug-in chunks, instrument extensions, song extensions. A reader that meets the start of
 * something else steps back over what it has read, so the next one finds the marker intact. The
 * instrument list, sample count and module type must be set beforehand, because they decide how
 * many values are read and which fields apply.
 */
#include "soundlib/formats/XMTools.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "soundlib/model/Sndfile.h"
#include "support/FileCursor.h"

namespace Quarvel {

// ---------------------------------------------------------------- texts

std::string ReadSongMessage(const uint8_t *bytes, size_t length, LineEndingMode mode) {
  while (length > 0 && bytes[length - 1] == 0) length--;
  // Counts the line endings to find the mode. CR LF pairs are counted in all three totals, so
  // "a\r\nb\r\n" gives 2, 2 and 2.
  if (mode == LineEndingMode::AutoDetect) {
    size_t cr = 0, lf = 0, crlf = 0;
    for (size_t i = 0; i < length; i++) {
      if (bytes[i] == '\r') {
        cr++;
        if (i + 1 < length && bytes[i + 1] == '\n') crlf++;
      } else if (bytes[i] == '\n') {
        lf++;
      }
    }
    // A text without line endings also lands here, where the choice makes no difference. Three CRs
    // with one LF that belongs to a pair match none of the pure cases and become Mixed.
    if ((cr == 0 && lf == 0) || (cr == lf && lf == crlf))
      mode = LineEndingMode::CRLF;
    else if (lf == 0)
      mode = LineEndingMode::CR;
    else if (cr == 0)
      mode = LineEndingMode::LF;
    else
      mode = LineEndingMode::Mixed;
  }
  std::string text;
  text.reserve(length);
  for (size_t i = 0; i < length; i++) {
    const char c = static_cast<char>(bytes[i]);
    if (c == 0) {
      // Trailing zeros are already gone, so this is a zero inside the text, which must not cut it
      // short.
      text.push_back(' ');
    } else if (c == '\r') {
      // Line breaks come out as a single '\r'. In LF mode a CR is not a line ending and turns into
      // a space; CR mode treats an LF the same way below.
      text.push_back(mode == LineEndingMode::LF ? ' ' : '\r');
    } else if (c == '\n') {
      // The CR of the pair has already produced the break. Mixed mode does not skip, so there a
      // pair gives two breaks.
      if (mode == LineEndingMode::CRLF && i > 0 && bytes[i - 1] == '\r') continue;
      text.push_back(mode == LineEndingMode::CR ? ' ' : '\r');
    } else {
      text.push_back(c);
    }
  }
  return text;
}

std::string QuarvelVersionText(uint32_t version) {
  char text[32];
  if ((version & 0xFFFF) == 0)
    std::snprintf(text, sizeof text, "%X.%02X", unsigned(version >> 24), unsigned((version >> 16) & 0xFF));
  else
    std::snprintf(text, sizeof text, "%X.%02X.%02X.%02X", unsigned(version >> 24), unsigned((version >> 16) & 0xFF),
                  unsigned((version >> 8) & 0xFF), unsigned(version & 0xFF));
  return text;
}

uint32_t ParseQuarvelVersion(const std::string &text) {
  uint32_t fields[4] = {0, 0, 0, 0};
  int field = 0;
  bool any = false;
  for (char c : text) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit >= 0) {
      // Digits are hexadecimal and only the last two of a field survive: "1.17" fills the fields
      // 0x01 and 0x17, while "123" leaves 0x23.
      fields[field] = ((fields[field] << 4) | uint32_t(digit)) & 0xFF;
      any = true;
    } else if (c == '.') {
      // Stops at a fourth dot before a fifth field could be written past the array.
      if (++field == 4) break;
    } else {
      break;
    }
  }
  // Without a single digit there is no version, and zero says so.
  if (!any) return 0;
  return MakeVersion(uint8_t(fields[0]), uint8_t(fields[1]), uint8_t(fields[2]), uint8_t(fields[3]));
}

// ---------------------------------------------------------------- plug-in chunks

namespace {

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

}  // namespace

bool CSoundFile::ReadPluginChunks(FileCursor &file) {
  const FileCursor::pos_type start = file.Position();
  // Eight bytes of identifier and length, plus at least one byte after them.
  while (file.HasBytes(9)) {
    uint8_t id[4];
    file.ReadInto(id, 4);
    const uint32_t length = file.ReadU32LE();
    // A length beyond the end means this is not a plug-in chunk; the header is given back for the
    // next reader.
    if (length > file.Remaining()) {
      file.StepBack(8);
      break;
    }
    if (std::memcmp(id, "XLVQ", 4) == 0) {  // an instrument extension block follows
      file.StepBack(8);
      break;
    }
    // Moves the main cursor past the whole chunk at once, so unknown or partly read chunks cannot
    // shift the position of the next.
    FileCursor chunk = file.TakeSubCursor(length);
    if (std::memcmp(id, "CHFX", 4) == 0) {
      for (CHANNELINDEX c = 0; c < MAX_BASECHANNELS && chunk.HasBytes(4); c++)
        m_ChannelSettings[c].mixPlugin = static_cast<uint8_t>(chunk.ReadU32LE());
    } else if ((id[0] == 'F' && id[1] == 'X' && IsDigit(id[2]) && IsDigit(id[3])) ||
               (id[0] == 'F' && IsDigit(id[1]) && IsDigit(id[2]) && IsDigit(id[3]))) {
      // Two digits after "FX", or three after "F": "FX07" is slot 7 and "F123" is slot 123.
      const uint32_t slot = id[1] == 'X' ? (id[2] - '0') * 10u + (id[3] - '0')
                                         : (id[1] - '0') * 100u + (id[2] - '0') * 10u + (id[3] - '0');
      if (slot < MAX_MIXPLUGINS) {
        // Kept as stored; no plug-in is ever run from it.
        PluginSlot &plugin = m_PluginSlots[slot];
        plugin.pluginData.resize(length);
        if (length) chunk.ReadInto(plugin.pluginData.data(), length);
      }
    } else if (std::memcmp(id, "MODU", 4) == 0) {
      m_MadeWithTracker = "BeRoTracker";
    }
  }
  // True once at least one chunk was consumed, as the headers given back leave the position
  // unchanged.
  return file.Position() != start;
}

// ---------------------------------------------------------------- extension blocks

namespace {

using Code = std::array<uint8_t, 4>;

constexpr Code MakeCode(const char (&s)[5]) {
  return {uint8_t(s[0]), uint8_t(s[1]), uint8_t(s[2]), uint8_t(s[3])};
}

// Codes are made of letters and punctuation; anything else is the data that follows the block.
bool IsTextCode(const Code &code) {
  // Requires at least one byte with bit 5 or 6 set, so four zero bytes or other pure control
  // values are not taken for a code.
  bool anyTextBits = false;
  for (uint8_t b : code) {
    if (b & 0x80) return false;
    if (b & 0x60) anyTextBits = true;
  }
  return anyTextBits;
}

// Tells when a tagged block is over: at the start of the song block, at the explicit end marker,
// or at bytes that cannot be a code. It reads nothing itself; the caller has to step back over the
// code.
bool EndsBlock(const Code &code) {
  static constexpr Code kEndMarker = {'2', '2', '8', 4};
  return code == MakeCode("SLVQ") || code == kEndMarker || !IsTextCode(code);
}

// size bytes (at most 4) as a little-endian number.
uint32_t ReadValue(FileCursor &file, uint16_t size) {
  // Callers keep size at 4 or less, since a larger one would shift past 32 bits. The bytes 34 12
  // give 0x1234.
  uint32_t value = 0;
  for (uint16_t i = 0; i < size; i++) value |= uint32_t(file.ReadU8()) << (8 * i);
  return value;
}

// One field of an instrument; false when the code names no field (its bytes are skipped).
bool ReadInstrumentField(SongInstrument &ins, const Code &code, uint16_t size, FileCursor &file) {
  auto is = [&code](const char (&s)[5]) { return code == MakeCode(s); };
  // A value may be narrower than its field and is then zero-extended; a wider one is refused and
  // the field keeps its old value.
  auto fits = [size](size_t width) { return size <= width; };
  // The order volume, pan, pitch must match the rows of the code tables below, which are indexed
  // with the same e.
  InstrumentEnvelope *envelopes[3] = {&ins.volumeEnvelope, &ins.panEnvelope, &ins.pitchEnvelope};

  auto readBytes = [&](void *dest, size_t capacity) {
    if (!fits(capacity)) return false;
    // An array stored shorter than ours gets zeros in its remaining entries.
    std::memset(dest, 0, capacity);
    file.ReadInto(dest, size);
    return true;
  };
  auto read8 = [&](auto &field) {
    if (!fits(1)) return false;
    field = static_cast<std::remove_reference_t<decltype(field)>>(ReadValue(file, size));
    return true;
  };
  auto read16 = [&](auto &field) {
    if (!fits(2)) return false;
    field = static_cast<std::remove_reference_t<decltype(field)>>(ReadValue(file, size));
    return true;
  };
  auto read32 = [&](auto &field) {
    if (!fits(4)) return false;
    field = static_cast<std::remove_reference_t<decltype(field)>>(ReadValue(file, size));
    return true;
  };

  // One word packs the switches of all three envelopes together with a few instrument flags.
  if (is("..Fd")) {
    if (!fits(4)) return false;
    const uint32_t f = ReadValue(file, size);
    auto set = [](InstrumentEnvelope &env, bool on, bool sustain, bool loop, bool carry) {
      env.flags.reset();
      env.flags.set(EnvelopeFlags::Enabled, on);
      env.flags.set(EnvelopeFlags::Sustain, sustain);
      env.flags.set(EnvelopeFlags::Loop, loop);
      env.flags.set(EnvelopeFlags::Carry, carry);
    };
    set(ins.volumeEnvelope, f & 0x0001, f & 0x0002, f & 0x0004, f & 0x0800);
    set(ins.panEnvelope, f & 0x0008, f & 0x0010, f & 0x0020, f & 0x1000);
    set(ins.pitchEnvelope, f & 0x0040, f & 0x0080, f & 0x0100, f & 0x2000);
    // Must follow the set() calls, because set() clears every flag of the envelope, this one
    // included.
    ins.pitchEnvelope.flags.set(EnvelopeFlags::Filter, (f & 0x0400) != 0);
    ins.flags.set(InstrumentFlags::UseDefaultPan, (f & 0x0200) != 0);
    ins.flags.set(InstrumentFlags::Muted, (f & 0x4000) != 0);
    return true;
  }
  if (is("..OF")) return read32(ins.fadeOut);
  if (is("..VG")) return read32(ins.globalVolume);
  if (is("...P")) return read32(ins.pan);
  static constexpr const char *kCounts[3] = {"..EV", "..EP", ".EiP"};
  static constexpr const char *kFlags[3] = {"GLFV", "GLFA", "GLFP"};
  static constexpr const char *kPoints[3][5] = {{".SLV", ".ELV", ".BSV", ".ESV", "NREV"},
                                                {".SLP", ".ELP", ".BSP", ".ESP", "AERN"},
                                                {"SLiP", "ELiP", "BSiP", "ESiP", "NREP"}};
  static constexpr const char *kTicks[3] = {".[PV", ".[PP", "[PiP"};
  static constexpr const char *kValues[3] = {".[EV", ".[EP", "[EiP"};
  auto codeIs = [&code](const char *s) { return std::memcmp(code.data(), s, 4) == 0; };
  for (int e = 0; e < 3; e++) {
    InstrumentEnvelope &env = *envelopes[e];
    if (codeIs(kCounts[e])) {
      if (!read32(env.pointCount)) return false;
      // Keeps the count within the ticks and values arrays, whatever the file says.
      env.pointCount = std::min<uint32_t>(env.pointCount, MAX_ENVPOINTS);
      return true;
    }
    if (codeIs(kFlags[e])) {
      if (!fits(4)) return false;
      // Replaces all flags of this envelope, including those set from the packed word if that came
      // earlier.
      env.flags = FlagSet<EnvelopeFlags>::FromRaw(ReadValue(file, size));
      return true;
    }
    uint8_t *points[5] = {&env.loopStart, &env.loopEnd, &env.sustainStart, &env.sustainEnd, &env.releasePoint};
    for (int k = 0; k < 5; k++)
      if (codeIs(kPoints[e][k])) return read8(*points[k]);
    if (codeIs(kTicks[e])) {
      // Ticks are stored as little-endian 16-bit words and are assembled byte by byte, so the
      // result does not depend on the machine's byte order.
      uint8_t raw[sizeof(env.ticks)];
      if (!readBytes(raw, sizeof(raw))) return false;
      for (uint32_t i = 0; i < MAX_ENVPOINTS; i++) env.ticks[i] = static_cast<uint16_t>(raw[2 * i] | (raw[2 * i + 1] << 8));
      return true;
    }
    if (codeIs(kValues[e])) return readBytes(env.values.data(), sizeof(env.values));
  }
  if (is(".[MN")) return readBytes(ins.noteMap.data(), ins.noteMap.size());
  if (is("..[n")) {
    if (!readBytes(ins.name, sizeof(ins.name))) return false;
    // The stored name may fill the whole array, so the last byte is forced to zero.
    ins.name[sizeof(ins.name) - 1] = 0;
    return true;
  }
  if (is(".[nf")) {
    if (!readBytes(ins.fileName, sizeof(ins.fileName))) return false;
    ins.fileName[sizeof(ins.fileName) - 1] = 0;
    return true;
  }
  if (is(".ANN")) return read8(ins.newNoteAction);
  if (is(".TCD")) return read8(ins.duplicateCheck);
  if (is(".AND")) return read8(ins.duplicateAction);
  if (is("..SP")) return read8(ins.panSwing);
  if (is("..SV")) return read8(ins.volumeSwing);
  if (is(".CFI")) return read8(ins.cutoff);
  if (is(".RFI")) return read8(ins.resonance);
  if (is("..MF")) return read8(ins.filterMode);
  if (is("..SC")) return read8(ins.cutoffSwing);
  if (is("..SR")) return read8(ins.resonanceSwing);
  if (is(".SPP")) return read8(ins.pitchPanSeparation);
  if (is(".CPP")) return read8(ins.pitchPanCentre);
  if (is("..PM")) return read8(ins.midiProgram);
  if (is("..CM")) return read8(ins.midiChannel);
  if (is("..BM")) return read16(ins.midiBank);
  if (is("DWPM")) return read8(ins.pitchWheelDepth);
  if (is(".PiM")) return read8(ins.mixPlugin);
  if (is("HEVP")) return read8(ins.pluginVelocityHandling);
  if (is("HOVP")) return read8(ins.pluginVolumeHandling);
  if (is("..RV")) return read16(ins.volumeRampUp);
  if (is("...R")) return read32(ins.resamplingMode);
  if (is("LTTP")) {
    if (!fits(2)) return false;
    // The whole part and the fraction arrive under separate codes. Each one keeps the other half,
    // so they may come in either order.
    ins.pitchToTempoLock = TempoValue(ReadValue(file, size), ins.pitchToTempoLock.GetFract());
    return true;
  }
  if (is("PTTF")) {
    if (!fits(2)) return false;
    // The remainder keeps the fraction below one whole unit.
    ins.pitchToTempoLock = TempoValue(ins.pitchToTempoLock.GetInt(), ReadValue(file, size) % TempoValue::kFactor);
    return true;
  }
  return false;
}

}  // namespace

bool CSoundFile::ReadInstrumentExtensions(FileCursor &file) {
  if (!file.MatchSignature("XLVQ")) return false;
  // Four bytes of code and two of size.
  while (file.HasBytes(6)) {
    Code code;
    file.ReadInto(code.data(), 4);
    if (EndsBlock(code)) {
      file.StepBack(4);
      break;
    }
    const uint16_t size = file.ReadU16LE();
    // The code and size appear once, followed by one value for each existing instrument: with
    // three instruments and size 2, six bytes of values follow.
    for (INSTRUMENTINDEX i = 1; i <= m_NumInstruments; i++) {
      SongInstrument *ins = m_Instruments[i].get();
      // An empty slot has no value in the file, so it must be passed over before any bytes are
      // taken.
      if (ins == nullptr) continue;
      // Takes exactly size bytes even if the field is unknown or refused, which keeps the
      // following values aligned.
      FileCursor value = file.TakeSubCursor(size);
      if (value.Size() < size) break;  // the data ends inside the value
      ReadInstrumentField(*ins, code, size, value);
    }
  }
  return true;
}

bool CSoundFile::ReadSongExtensions(FileCursor &file) {
  if (!file.MatchSignature("SLVQ")) return false;
  // Once the block is present, only the switches listed in it count, so earlier settings are
  // dropped.
  m_PlaybackBehaviour.reset();
  const bool isXM = m_ModuleType == ModuleType::XM;
  while (file.HasBytes(7)) {
    Code code;
    file.ReadInto(code.data(), 4);
    // The song marker ends an instrument block, but inside this block it is passed over like an
    // unknown code.
    if (EndsBlock(code) && code != MakeCode("SLVQ")) {
      file.StepBack(4);
      break;
    }
    const uint16_t size = file.ReadU16LE();
    if (!file.HasBytes(size)) break;
    FileCursor value = file.TakeSubCursor(size);
    auto is = [&code](const char (&s)[5]) { return code == MakeCode(s); };
    // Reads at most four bytes; the rest of a longer field is ignored and skipped along with its
    // sub-cursor.
    auto number = [&]() { return ReadValue(value, std::min<uint16_t>(size, 4)); };

    if (is("...C")) {
      // The stored count can raise the number of channels but not lower it.
      if (!isXM) m_NumChannels = static_cast<CHANNELINDEX>(std::max<uint32_t>(m_NumChannels, std::min<uint32_t>(number(), 0xFFFF)));
    } else if (is("SnhC")) {
      // Settings for the channels from 64 up, two bytes each; 126 bytes cover 63 channels, 64 to
      // 126.
      if (size % 2 == 0 && size <= 126) {
        for (uint16_t k = 0; k < size / 2; k++) {
          const uint8_t p = value.ReadU8(), v = value.ReadU8();
          // This value marks an entry without settings, and the channel is left as it was.
          if (p == 0xFF) continue;
          ChannelSettings &settings = m_ChannelSettings[64 + k];
          settings.pan = 128;
          settings.volume = std::min<uint16_t>(v, 64);
          settings.flags.reset();
          if (p & 0x80) settings.flags.set(VoiceFlags::Mute);
          // The low seven bits are the pan position, 0 to 64 scaled to 0 to 256: 0xA0 is a muted
          // channel at 32 * 4 = 128. The value 100 means surround and leaves the pan at the
          // centre.
          if ((p & 0x7F) <= 64) settings.pan = static_cast<uint16_t>((p & 0x7F) * 4);
          if ((p & 0x7F) == 100) settings.flags.set(VoiceFlags::Surround);
        }
      }
    } else if (is(".VGD")) {
      m_DefaultGlobalVolume = number();
    } else if (is("..TD")) {
      m_DefaultTempo = TempoValue(number(), m_DefaultTempo.GetFract());
    } else if (is("DTFR")) {
      m_DefaultTempo = TempoValue(m_DefaultTempo.GetInt(), number() % TempoValue::kFactor);
    } else if (is("..PR")) {
      if (!isXM) m_RestartOrder = static_cast<ORDERINDEX>(number());
    } else if (is(".BPR")) {
      m_DefaultRowsPerBeat = number();
    } else if (is(".MPR")) {
      m_DefaultRowsPerMeasure = number();
    } else if (is("..MT")) {
      m_TempoMode = number();
    } else if (is(".APS")) {
      m_SamplePreAmp = number();
    } else if (is("VTSV")) {
      m_SynthVolume = number();
    } else if (is(".MMP")) {
      m_MixLevels = number();
    } else if (is("RSMP")) {
      m_ResamplingMode = number();
      if (m_ResamplingMode > 4) m_ResamplingMode = SRCMODE_DEFAULT;
    } else if (is(".VWC")) {
      m_CreatedWithVersion = number();
    } else if (is("VWSL")) {
      m_LastSavedWithVersion = number();
    } else if (is("AUTH")) {
      value.ReadText(m_SongArtist, size, TextMode::ZeroOrFull);
    } else if (is("SWNG")) {
      if (size >= 3) ReadSwingTable(m_SongSwing, value);
    } else if (is("CUES")) {
      if (size >= 3) {
        const SAMPLEINDEX smp = value.ReadU16LE();
        // Sample numbers start at 1; an unknown sample is skipped.
        if (smp >= 1 && smp <= m_NumSamples) {
          for (SmpLength &cue : m_Samples[smp].cuePoints) cue = value.ReadU32LE();
        }
      }
    } else if (is(".FSM")) {
      for (uint32_t b = 0; b < size; b++) {
        const uint8_t bits = value.ReadU8();
        // Bit k of byte b is switch b * 8 + k, so bit 2 of byte 1 is switch 10. Bits beyond the
        // known switches are ignored.
        for (uint32_t k = 0; k < 8 && b * 8 + k < PlaybackBehaviour::kNumSwitches; k++)
          m_PlaybackBehaviour.set(b * 8 + k, (bits >> k) & 1);
      }
    }
  }

  const FormatLimits &limits = GetFormatLimits();
  // Limits are applied only after the loop, because the fields can come in any order and the tempo
  // is put together from two of them.
  m_DefaultTempo = TempoValue::FromRaw(std::clamp(m_DefaultTempo.GetRaw(), limits.minTempo, limits.maxTempo));
  if (m_DefaultRowsPerMeasure < m_DefaultRowsPerBeat) m_DefaultRowsPerMeasure = m_DefaultRowsPerBeat;
  if (m_NumChannels == 0) m_NumChannels = 1;
  if (m_NumChannels > MAX_BASECHANNELS) m_NumChannels = MAX_BASECHANNELS;
  if (m_TempoMode > TempoMode_Modern) m_TempoMode = TempoMode_Classic;
  if (m_MixLevels > MixLevels_CompatibleFt2) m_MixLevels = MixLevels_Legacy0;
  if (m_DefaultGlobalVolume > GLOBAL_VOLUME_MAX) m_DefaultGlobalVolume = GLOBAL_VOLUME_MAX;
  // Comes last, so the swing table is fitted to the final number of rows per beat even if it was
  // stored before that number.
  if (!m_SongSwing.empty()) ResizeSwing(m_SongSwing, m_DefaultRowsPerBeat);
  return true;
}

}  // namespace Quarvel

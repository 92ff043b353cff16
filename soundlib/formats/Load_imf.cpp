// Imago Orpheus modules: 32 channels, instruments with envelopes and their samples, two effect
// columns.
#include <algorithm>
#include <cstring>
#include <vector>

#include "soundlib/formats/LoaderTools.h"
#include "soundlib/formats/Loaders.h"
#include "soundlib/model/SampleIO.h"

namespace Quarvel {

namespace {

// Reads the file in one pass: the header with channel settings and orders, the patterns, then the
// instruments, each followed by its own samples. After the header nothing is reached by offset, so
// patterns and samples are stepped over by their stored length even if they are not kept. Samples
// are numbered through across all instruments: nextSample carries the count from one instrument to
// the next, and each note map is shifted by the number of the instrument's first sample.
// ConvertEffect and ReadEnvelope translate stored values for LoadIMF.
constexpr uint32_t kHeaderSize = 832;
constexpr uint32_t kInstrumentSize = 384;
constexpr uint32_t kSampleSize = 64;
constexpr CHANNELINDEX kMaxChannels = 32;

// Sample flags.
constexpr uint8_t kSmpLoop = 0x01;
constexpr uint8_t kSmpPingPong = 0x02;
constexpr uint8_t kSmp16Bit = 0x04;
constexpr uint8_t kSmpPan = 0x08;

// Stays at its defaults when a cell lacks that effect column or the effect has no counterpart, and
// PlaceTwoEffects then receives EffectCommand::None.
struct Effect {
  EffectCommand command = EffectCommand::None;
  uint8_t param = 0;
};

// Effects without a counterpart yield an empty result. Several stored effects share one command
// and differ only in how the parameter is built from its nibbles.
Effect ConvertEffect(uint8_t effect, uint8_t p) {
  const uint8_t hi = p >> 4, lo = p & 0x0F;
  switch (effect) {
    case 0x01: return {EffectCommand::Speed, p};
    case 0x02: return {EffectCommand::Tempo, p};
    case 0x03: return {EffectCommand::TonePortamento, p};
    case 0x04: return {EffectCommand::TonePortaVolSlide, p};
    case 0x05: return {EffectCommand::Vibrato, p};
    case 0x06: return {EffectCommand::VibratoVolSlide, p};
    case 0x07: return {EffectCommand::FineVibrato, p};
    case 0x08: return {EffectCommand::Tremolo, p};
    case 0x09: return {EffectCommand::Arpeggio, p};
    case 0x0A: return {EffectCommand::Panning, p};
    case 0x0B: return {EffectCommand::PanningSlide, p};
    case 0x0C: return {EffectCommand::Volume, p};
    case 0x0D: return {EffectCommand::VolumeSlide, p};
    case 0x0E:  // fine volume slide: up by x or down by y
      // Up wins if both nibbles are set: 0x35 gives 0x3F, 0x05 gives 0xF5, and 0x00 falls through
      // to the slide with parameter 0.
      if (hi) return {EffectCommand::VolumeSlide, static_cast<uint8_t>((hi << 4) | 0x0F)};
      if (lo) return {EffectCommand::VolumeSlide, static_cast<uint8_t>(0xF0 | lo)};
      return {EffectCommand::VolumeSlide, 0};
    case 0x0F: return {EffectCommand::S3mExtended, static_cast<uint8_t>(0x20 | (hi & 0x0F))};  // finetune
    case 0x10: return {EffectCommand::NoteSlideUp, p};
    case 0x11: return {EffectCommand::NoteSlideDown, p};
    case 0x12: return {EffectCommand::PortamentoUp, p};
    case 0x13: return {EffectCommand::PortamentoDown, p};
    // The fine form keeps its amount in the low nibble, so larger values are capped: 4 gives 0xF4
    // and 40 gives 0xFF.
    case 0x14: return {EffectCommand::PortamentoUp, static_cast<uint8_t>(0xF0 | std::min<uint8_t>(p, 15))};
    case 0x15: return {EffectCommand::PortamentoDown, static_cast<uint8_t>(0xF0 | std::min<uint8_t>(p, 15))};
    // Halved to fit the range 0 to 127: 255 gives 127.
    case 0x16: return {EffectCommand::MidiMacro, static_cast<uint8_t>(p >> 1)};  // filter cutoff
    case 0x18: return {EffectCommand::Offset, p};
    case 0x1A: return {EffectCommand::KeyOff, p};
    case 0x1B: return {EffectCommand::Retrigger, p};
    case 0x1C: return {EffectCommand::Tremor, p};
    case 0x1D: return {EffectCommand::PositionJump, p};
    case 0x1E: return {EffectCommand::PatternBreak, p};
    case 0x1F: return {EffectCommand::GlobalVolume, p};
    case 0x20: return {EffectCommand::GlobalVolumeSlide, p};
    case 0x21:
      // The high nibble picks the sub-effect. Those listed are passed on unchanged, and the others
      // are dropped.
      switch (hi) {
        case 0x1: case 0x3: case 0x4: case 0x5: case 0x8: case 0x9: case 0xA: case 0xB: case 0xC: case 0xD:
        case 0xE:
          return {EffectCommand::S3mExtended, p};
        default:
          return {};
      }
    default: return {};  // filter slides, chorus and reverb
  }
}

// The points are pairs of a 16-bit tick and a 16-bit value. The header holds the point count,
// sustain point, loop start, loop end and flags, one byte each. The envelope is rebuilt from
// scratch, so anything set on it before the call is lost. The count is capped at 16, the room in
// the record, and values at 64.
void ReadEnvelope(const uint8_t *points, const uint8_t *header, InstrumentEnvelope &env) {
  env = InstrumentEnvelope{};
  const uint32_t count = std::min<uint32_t>(header[0], 16);
  for (uint32_t i = 0; i < count; i++) {
    env.AddPoint(PeekU16LE(points + 4 * i), static_cast<uint8_t>(std::min<uint16_t>(PeekU16LE(points + 4 * i + 2), 64)));
  }
  const uint8_t flags = header[4];
  env.flags.set(EnvelopeFlags::Enabled, (flags & 0x01) != 0);
  if (flags & 0x02) {
    env.flags.set(EnvelopeFlags::Sustain);
    // One stored point serves as both ends of the sustain, which holds the envelope at that point.
    env.sustainStart = env.sustainEnd = header[1];
  }
  if (flags & 0x04) {
    env.flags.set(EnvelopeFlags::Loop);
    env.loopStart = header[2];
    env.loopEnd = header[3];
  }
}

}  // namespace

bool CSoundFile::LoadIMF(FileCursor &file, LoadFlags loadFlags) {
  file.Rewind();
  std::vector<uint8_t> h(kHeaderSize);
  if (file.ReadInto(h.data(), kHeaderSize) != kHeaderSize) return false;
  if (std::memcmp(&h[60], "IM10", 4) != 0) return false;
  const uint16_t numOrders = PeekU16LE(&h[32]), numPatterns = PeekU16LE(&h[34]), numInstruments = PeekU16LE(&h[36]);
  // The header has room for 256 order bytes, from 576 to its end at 832, so a larger count would
  // read past the buffer.
  if (numOrders > 256 || numPatterns >= 256) return false;
  for (uint32_t ch = 0; ch < kMaxChannels; ch++) {
    // Part of recognising the format: the status byte can only be 0, 1 for muted or 2 for switched
    // off.
    if (h[64 + 16 * ch + 15] > 2) return false;
  }
  if (loadFlags == LoadFlags::HeaderOnly) return true;

  ResetForFormat(ModuleType::IMF);
  m_SongName = FieldText(&h[0], 32);
  if (PeekU16LE(&h[38]) & 0x01) m_SongFlagSet.set(SongFlags::LinearSlides);
  m_DefaultSpeed = h[48];
  m_DefaultTempo = TempoValue(h[49]);
  m_DefaultGlobalVolume = 4u * std::min<uint32_t>(h[50], 64);
  m_SamplePreAmp = h[51];

  // Channels: up to the last one that is not switched off.
  m_NumChannels = 0;
  for (CHANNELINDEX ch = 0; ch < kMaxChannels; ch++) {
    const uint8_t *c = &h[64 + 16 * ch];
    ChannelSettings &settings = m_ChannelSettings[ch];
    settings.flags.reset();
    settings.volume = 64;
    CopyFieldText(settings.name, FieldText(c, 12));
    settings.pan = c[14];
    if (c[15] == 1) settings.flags.set(VoiceFlags::Mute);
    // A switched-off channel below an active one stays counted: with only channels 0 and 5 on, the
    // song has 6 channels.
    if (c[15] != 2) m_NumChannels = ch + 1;
  }
  if (m_NumChannels == 0) m_NumChannels = 1;

  SetOrderEntries(Order(), &h[576], numOrders, 0x100, 0xFF);

  // Patterns.
  PatternBudget budget(file);
  for (PATTERNINDEX pat = 0; pat < numPatterns && file.HasBytes(4); pat++) {
    const uint16_t length = file.ReadU16LE();
    const uint32_t rows = std::clamp<uint32_t>(file.ReadU16LE(), 1, MAX_PATTERN_ROWS);
    // The length includes the length word and the row count: 104 leaves 100 bytes of cells.
    FileCursor data = file.TakeSubCursor(length >= 4 ? length - 4u : 0u);
    if (!WantPatterns(loadFlags) || !budget.Insert(*this, pat, rows)) continue;
    ReadPackedRows(data, m_Patterns[pat], m_NumChannels, rows, [&](PatternCell &cell, uint8_t mask) {
      if (mask & 0x20) {
        const uint8_t note = data.ReadU8();
        cell.instrument = data.ReadU8();
        // 0xA0 is a key off and 0xFF is no note. Otherwise the nibbles are octave and semitone:
        // 0x50 gives 5 * 12 + 0 + 13 = 73.
        if (note == 0xA0) cell.note = NOTE_KEYOFF;
        else if (note != 0xFF) {
          const uint32_t n = (note >> 4) * 12u + (note & 0x0F) + 13u;
          if (IsValidNote(n)) cell.note = static_cast<NoteValue>(n);
        }
      }
      Effect e1, e2;
      if (mask & 0x40) {
        const uint8_t c = data.ReadU8(), p = data.ReadU8();
        e1 = ConvertEffect(c, p);
      }
      if (mask & 0x80) {
        const uint8_t c = data.ReadU8(), p = data.ReadU8();
        e2 = ConvertEffect(c, p);
      }
      PlaceTwoEffects(cell, e1.command, e1.param, e2.command, e2.param, true);
    });
  }

  // Instruments, each followed by its samples' headers and data.
  SAMPLEINDEX nextSample = 1;
  m_NumInstruments = std::min<INSTRUMENTINDEX>(numInstruments, MAX_INSTRUMENTS - 1);
  for (INSTRUMENTINDEX i = 1; i <= m_NumInstruments && file.HasBytes(kInstrumentSize); i++) {
    uint8_t r[kInstrumentSize];
    file.ReadInto(r, kInstrumentSize);
    SongInstrument *ins = AllocateInstrument(i);
    if (!ins) break;
    CopyFieldText(ins->name, FieldText(r, 32));
    ReadEnvelope(r + 160, r + 352, ins->volumeEnvelope);
    ReadEnvelope(r + 224, r + 360, ins->panEnvelope);
    // The third envelope drives the filter cutoff, not the pitch.
    ReadEnvelope(r + 288, r + 368, ins->pitchEnvelope);
    // Must come after the call, because ReadEnvelope clears the flags.
    ins->pitchEnvelope.flags.set(EnvelopeFlags::Filter);
    ins->fadeOut = PeekU16LE(r + 376);
    const uint16_t samples = PeekU16LE(r + 378);
    const SAMPLEINDEX first = nextSample;
    for (uint32_t note = 0; note < 120; note++) {
      const uint32_t s = r[32 + note];
      // Stored numbers count from 0 within the instrument: if its first sample is 5, a stored 2
      // maps to sample 7. Numbers beyond the instrument's samples or the song's limit become 0.
      ins->sampleMap[note] = (s < samples && first + s < MAX_SAMPLES) ? static_cast<uint16_t>(first + s) : 0;
    }
    for (uint32_t s = 0; s < samples && file.HasBytes(kSampleSize); s++) {
      uint8_t sh[kSampleSize];
      file.ReadInto(sh, kSampleSize);
      const bool used = nextSample < MAX_SAMPLES;
      SongSample scratchSample;
      // Once the sample slots are used up, headers go into a scratch sample. They still have to be
      // read, since their lengths lead to the next instrument.
      SongSample &sample = used ? m_Samples[nextSample] : scratchSample;
      if (used) {
        m_NumSamples = nextSample++;
        CopyFieldText(m_SampleNames[m_NumSamples], FieldText(sh, 13));
      }
      sample.Initialize(ModuleType::IMF);
      CopyFieldText(sample.fileName, FieldText(sh, 13));
      const uint8_t flags = sh[48];
      const bool is16Bit = (flags & kSmp16Bit) != 0;
      const uint32_t divisor = is16Bit ? 2 : 1;
      const uint32_t lengthBytes = PeekU32LE(sh + 16);
      sample.length = lengthBytes / divisor;
      const uint32_t loopStart = PeekU32LE(sh + 20) / divisor, loopEnd = PeekU32LE(sh + 24) / divisor;
      if ((flags & kSmpLoop) && loopStart < loopEnd) {
        sample.loopStart = loopStart;
        sample.loopEnd = std::min(loopEnd, sample.length);
        sample.flags.set(SampleFlags::Loop);
        if (flags & kSmpPingPong) sample.flags.set(SampleFlags::PingPongLoop);
      }
      const uint32_t rate = PeekU32LE(sh + 28);
      sample.c5Speed = rate ? rate : DEFAULT_C5_SPEED;
      sample.volume = static_cast<uint16_t>(4 * std::min<uint32_t>(sh[32], 64));
      if (flags & kSmpPan) {
        sample.pan = sh[33];
        sample.flags.set(SampleFlags::Panning);
      }
      // Without its signature the sample is emptied, but lengthBytes keeps the stored size, so the
      // seek below still lands on the next header.
      if (std::memcmp(sh + 60, "IS10", 4) != 0) sample.length = 0;
      const FileCursor::pos_type start = file.Position();
      if (WantSamples(loadFlags) && used) {
        ReadSampleLimited(is16Bit ? SampleFormats::Mono16LESigned : SampleFormats::Mono8Signed, sample, file);
      }
      file.SeekTo(static_cast<FileCursor::pos_type>(std::min<uint64_t>(uint64_t(start) + lengthBytes, file.Size())));
    }
  }
  return true;
}

}  // namespace Quarvel

// UltraTracker modules: two effects per cell, patterns stored channel by channel with run-length
// repeats.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "soundlib/formats/LoaderTools.h"
#include "soundlib/formats/Loaders.h"
#include "soundlib/model/SampleIO.h"

namespace Quarvel {

namespace {

// Reads the module strictly in file order: header, message, sample headers, orders, channel
// settings, patterns, sample data. No offsets are stored, so LoadULT has to consume what a part
// occupies even where the load flags or the channel limit mean that the result is dropped.
// ConvertEffect turns the tracker's effect numbers into engine commands, and LoadULT calls it
// twice for a stored cell before both results are placed together.
constexpr ROWINDEX kRows = 64;
// Stands where a cell's note byte would be; a repeat count and the full five-byte cell follow it.
constexpr uint8_t kRepeatMarker = 0xFC;

// Sample flags.
constexpr uint8_t kSmp16Bit = 0x04;
constexpr uint8_t kSmpLoop = 0x08;
constexpr uint8_t kSmpPingPong = 0x10;

struct Effect {
  EffectCommand command = EffectCommand::None;
  uint8_t param = 0;
};

// Volume slide amounts count on the tracker's 0 to 255 volume scale: a quarter of a step of
// ours, rounded, and never less than one step so that a slide still moves.
uint8_t SlideAmount(uint8_t amount) { return amount ? static_cast<uint8_t>(std::max(1, (amount + 2) / 4)) : 0; }

Effect ConvertEffect(uint8_t effect, uint8_t param) {
  const uint8_t hi = param >> 4, lo = param & 0x0F;
  switch (effect) {
    case 0x0: return param ? Effect{EffectCommand::Arpeggio, param} : Effect{};
    case 0x1: return {EffectCommand::PortamentoUp, param};
    case 0x2: return {EffectCommand::PortamentoDown, param};
    case 0x3: return {EffectCommand::TonePortamento, param};
    case 0x4: return {EffectCommand::Vibrato, param};
    case 0x5:  // sample play modes: 2 plays backwards
      return lo == 2 ? Effect{EffectCommand::S3mExtended, 0x9F} : Effect{};
    case 0x7: return {EffectCommand::Tremolo, param};
    case 0x9:  // offset in units of 1024 frames
      // A factor of 4 turns these units into 256-frame ones: 63 gives 252, and from 64 on the
      // result is held at 255.
      return {EffectCommand::Offset, static_cast<uint8_t>(std::min<uint32_t>(param * 4u, 0xFF))};
    case 0xA:
      if (param == 0) return {};
      // The halves are scaled on their own: 0xA0 becomes 0x30, as (10 + 2) / 4 is 3. The largest
      // amount, 15, gives 4, so a result fits its four bits.
      return {EffectCommand::VolumeSlide, static_cast<uint8_t>((SlideAmount(hi) << 4) | SlideAmount(lo))};
    case 0xB: return {EffectCommand::S3mExtended, static_cast<uint8_t>(0x80 | lo)};
    // Maps 0 to 255 onto 0 to 64: 255 gives 64 and 128 gives 32.
    case 0xC: return {EffectCommand::Volume, static_cast<uint8_t>((param + 1u) / 4u)};
    case 0xD: return {EffectCommand::PatternBreak, static_cast<uint8_t>(hi * 10 + lo)};
    case 0xE:
      switch (hi) {
        case 0x1: case 0x2: case 0x9: case 0xC: case 0xD:
          return {EffectCommand::ModExtended, param};
        case 0xA: case 0xB:  // fine volume slides, on the same scale as the plain ones
          return {EffectCommand::ModExtended, static_cast<uint8_t>((hi << 4) | SlideAmount(lo))};
        default:
          return {};
      }
    case 0xF:
      if (param == 0) return {};
      return {param < 0x30 ? EffectCommand::Speed : EffectCommand::Tempo, param};
    default:
      return {};
  }
}

}  // namespace

bool CSoundFile::LoadULT(FileCursor &file, LoadFlags loadFlags) {
  file.Rewind();
  uint8_t h[48];
  if (file.ReadInto(h, sizeof h) != sizeof h) return false;
  // The digit check keeps version within 1 to 4, which the lookup in kVersions relies on.
  if (std::memcmp(h, "MAS_UTrack_V00", 14) != 0 || h[14] < '1' || h[14] > '4') return false;
  if (loadFlags == LoadFlags::HeaderOnly) return true;
  const uint32_t version = h[14] - '0';

  ResetForFormat(ModuleType::ULT);
  static constexpr const char *kVersions[4] = {"<1.4", "1.4", "1.5", "1.6"};
  m_MadeWithTracker = std::string("UltraTracker ") + kVersions[version - 1];
  m_SongName = FieldText(h + 15, 32);
  ReadFixedLineMessage(file, h[47] * 32u, 32, 0);

  // Samples.
  const uint8_t numSamples = file.ReadU8();
  // Version 4 puts a sample rate word in front of the finetune, so its records are two bytes
  // longer and the finetune moves from byte 62 to 64.
  const uint32_t headerSize = version >= 4 ? 66 : 64;
  m_NumSamples = numSamples;
  for (SAMPLEINDEX smp = 1; smp <= numSamples; smp++) {
    uint8_t sh[66] = {};
    file.ReadInto(sh, headerSize);
    SongSample &sample = m_Samples[smp];
    sample.Initialize(ModuleType::ULT);
    CopyFieldText(m_SampleNames[smp], FieldText(sh, 32));
    CopyFieldText(sample.fileName, FieldText(sh + 32, 12));
    const uint32_t loopStart = PeekU32LE(sh + 44), loopEnd = PeekU32LE(sh + 48);
    const uint32_t sizeStart = PeekU32LE(sh + 52), sizeEnd = PeekU32LE(sh + 56);
    // An end at or before the start gives an empty sample instead of wrapping round to a huge
    // unsigned length.
    sample.length = sizeEnd > sizeStart ? sizeEnd - sizeStart : 0;
    sample.volume = sh[60];
    const uint8_t flags = sh[61];
    if (flags & kSmp16Bit) sample.flags.set(SampleFlags::Is16Bit);
    if ((flags & kSmpLoop) && loopStart < loopEnd) {
      sample.loopStart = loopStart;
      sample.loopEnd = std::min(loopEnd, sample.length);
      sample.flags.set(SampleFlags::Loop);
      if (flags & kSmpPingPong) sample.flags.set(SampleFlags::PingPongLoop);
    }
    uint32_t rate = DEFAULT_C5_SPEED;
    int16_t finetune;
    if (version >= 4) {
      rate = PeekU16LE(sh + 62);
      if (rate == 0) rate = DEFAULT_C5_SPEED;
      finetune = static_cast<int16_t>(PeekU16LE(sh + 64));
    } else {
      finetune = static_cast<int16_t>(PeekU16LE(sh + 62));
    }
    // Finetune in 1/32768 of a semitone.
    sample.c5Speed = static_cast<uint32_t>(std::lround(rate * std::pow(2.0, finetune / (12.0 * 32768.0))));
  }

  uint8_t orders[256];
  file.ReadFixedArray(orders);
  SetOrderEntries(Order(), orders, 256);
  // This count and the next are stored less one, so a zero byte means one channel or one pattern.
  const uint32_t storedChannels = file.ReadU8() + 1u;
  const uint32_t numPatterns = file.ReadU8() + 1u;
  m_NumChannels = static_cast<CHANNELINDEX>(std::min<uint32_t>(storedChannels, MAX_BASECHANNELS));
  for (CHANNELINDEX ch = 0; ch < m_NumChannels; ch++) {
    ChannelSettings &settings = m_ChannelSettings[ch];
    settings.volume = 64;
    settings.flags.reset();
    settings.pan = (ch & 1) ? 192 : 64;
  }
  if (version >= 3) {
    // The bytes of channels above the limit have to be read too, to reach the patterns. The low
    // four bits count: 0 becomes 8 and 15 becomes 248.
    for (uint32_t ch = 0; ch < storedChannels; ch++) {
      const uint8_t pan = file.ReadU8();
      if (ch < m_NumChannels) m_ChannelSettings[ch].pan = static_cast<uint16_t>((pan & 0x0F) * 16 + 8);
    }
  }

  // Patterns, channel by channel.
  const bool patterns = WantPatterns(loadFlags);
  if (patterns) {
    // The data runs through the patterns once for each channel, so they have to exist before the
    // first channel is read.
    for (uint32_t pat = 0; pat < numPatterns; pat++) m_Patterns.Insert(static_cast<PATTERNINDEX>(pat), kRows);
  }
  // Runs even when patterns are not wanted: the length of the packed data shows only by unpacking
  // it, and the samples start right after.
  for (uint32_t ch = 0; ch < storedChannels && !file.AtEnd(); ch++) {
    for (uint32_t pat = 0; pat < numPatterns && !file.AtEnd(); pat++) {
      Pattern &pattern = m_Patterns[static_cast<PATTERNINDEX>(pat)];
      ROWINDEX row = 0;
      while (row < kRows && !file.AtEnd()) {
        uint32_t repeat = 1;
        uint8_t b[5] = {};
        b[0] = file.ReadU8();
        if (b[0] == kRepeatMarker) {
          repeat = file.ReadU8();
          file.ReadInto(b, 5);
        } else {
          file.ReadInto(b + 1, 4);
        }
        // A count of zero is taken as one, so a stored cell fills at least one row.
        if (repeat == 0) repeat = 1;
        PatternCell cell;
        if (b[0] != 0) cell.note = static_cast<NoteValue>(std::min<uint32_t>(b[0] + 36u, NOTE_MAX));
        cell.instrument = b[1];
        // The effect byte holds two numbers: the low half goes with the fourth byte, the high half
        // with the fifth.
        const Effect e1 = ConvertEffect(b[2] & 0x0F, b[3]);
        const Effect e2 = ConvertEffect(b[2] >> 4, b[4]);
        PlaceTwoEffects(cell, e1.command, e1.param, e2.command, e2.param);
        // A run stops at the last row and what is left of it is dropped; the next pattern starts
        // with a newly read cell.
        for (; repeat > 0 && row < kRows; repeat--, row++) {
          if (patterns && ch < m_NumChannels) pattern.GetCell(row, static_cast<CHANNELINDEX>(ch)) = cell;
        }
      }
    }
  }

  if (WantSamples(loadFlags)) {
    // The data lies back to back in header order, so the samples have to be read from the first
    // one on.
    for (SAMPLEINDEX smp = 1; smp <= numSamples; smp++) {
      SongSample &sample = m_Samples[smp];
      const SampleFormat format = sample.flags[SampleFlags::Is16Bit] ? SampleFormats::Mono16LESigned
                                                                     : SampleFormats::Mono8Signed;
      ReadSampleLimited(format, sample, file);
    }
  }
  return true;
}

}  // namespace Quarvel

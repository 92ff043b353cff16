// General Digital Music files, written by a converter from eight other formats: the song is
// loaded as the format it came from, with GDM as its container.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "soundlib/formats/FormatTable.h"
#include "soundlib/formats/LoaderTools.h"
#include "soundlib/formats/Loaders.h"
#include "soundlib/model/SampleIO.h"

namespace Quarvel {

namespace {

// Turns the file into a song of its source format: a number in the header picks the module type,
// and the samples are set up for that type. The header holds offsets to the orders, message,
// sample headers, sample data and patterns, so these blocks are reached through separate cursors
// and may lie in any order. Within the sample data and the patterns, items are walked one after
// the other by their lengths. Pattern cells pass through ConvertEffect, which maps the stored
// effect numbers to the song's commands.
constexpr uint32_t kHeaderSize = 157;
constexpr uint32_t kSampleHeaderSize = 62;
constexpr uint32_t kMaxChannels = 32;

// Indexed by the source number in the header. LoadGDM accepts only 1 to 8, so entry 0 is never
// picked.
constexpr ModuleType kSourceTypes[9] = {
    ModuleType::None, ModuleType::MOD, ModuleType::MTM, ModuleType::S3M, ModuleType::Composer669,
    ModuleType::FAR,  ModuleType::ULT, ModuleType::STM, ModuleType::MED,
};

// Sample flags.
constexpr uint8_t kSmpLoop = 0x01;
constexpr uint8_t kSmp16Bit = 0x02;
constexpr uint8_t kSmpVolume = 0x04;
constexpr uint8_t kSmpPan = 0x08;
constexpr uint8_t kSmpCompressed = 0x10;

// A default value means no effect. The pattern reader tests for that before it gives up one of the
// cell's two places.
struct Effect {
  EffectCommand command = EffectCommand::None;
  uint8_t param = 0;
};

// The type is the low five bits of the stored effect byte. Types not listed yield an empty effect,
// which the caller drops after its bytes have been read.
Effect ConvertEffect(uint8_t type, uint8_t param) {
  switch (type) {
    case 0x01: return {EffectCommand::PortamentoUp, param};
    case 0x02: return {EffectCommand::PortamentoDown, param};
    case 0x03: return {EffectCommand::TonePortamento, param};
    case 0x04: return {EffectCommand::Vibrato, param};
    case 0x05: return {EffectCommand::TonePortaVolSlide, param};
    case 0x06: return {EffectCommand::VibratoVolSlide, param};
    case 0x07: return {EffectCommand::Tremolo, param};
    case 0x08: return {EffectCommand::Tremor, param};
    case 0x09: return {EffectCommand::Offset, param};
    case 0x0A: return {EffectCommand::VolumeSlide, param};
    case 0x0B: return {EffectCommand::PositionJump, param};
    case 0x0C: return {EffectCommand::Volume, std::min<uint8_t>(param, 64)};
    // The row is stored as two decimal digits, one in each nibble: 0x32 becomes 3 * 10 + 2 = 32.
    case 0x0D: return {EffectCommand::PatternBreak, static_cast<uint8_t>((param >> 4) * 10 + (param & 0x0F))};
    case 0x0E: return {EffectCommand::ModExtended, param};
    case 0x0F: return {EffectCommand::Speed, param};
    case 0x10: return param ? Effect{EffectCommand::Arpeggio, param} : Effect{};
    case 0x12: return {EffectCommand::Retrigger, param};
    case 0x13: return {EffectCommand::GlobalVolume, static_cast<uint8_t>(std::min<uint8_t>(param, 64))};
    case 0x14: return {EffectCommand::FineVibrato, param};
    case 0x1E: return {EffectCommand::S3mExtended, param};
    case 0x1F: return {EffectCommand::Tempo, param};
    default: return {};  // 0x11 sets an internal flag of the converter's player
  }
}

}  // namespace

bool CSoundFile::LoadGDM(FileCursor &file, LoadFlags loadFlags) {
  file.Rewind();
  uint8_t h[kHeaderSize];
  if (file.ReadInto(h, kHeaderSize) != kHeaderSize) return false;
  if (std::memcmp(h, "GDM\xFE", 4) != 0 || h[68] != 13 || h[69] != 10 || h[70] != 26 ||
      std::memcmp(h + 71, "GMFS", 4) != 0 || h[75] != 1 || h[76] != 0)
    return false;
  const uint16_t source = PeekU16LE(h + 116);
  if (source < 1 || source > 8) return false;
  if (loadFlags == LoadFlags::HeaderOnly) return true;

  const ModuleType type = kSourceTypes[source];
  ResetForFormat(type);
  m_Container = ContainerType::GDM;
  char madeWith[128];
  std::snprintf(madeWith, sizeof madeWith, "BWSB 2GDM %u.%u (converted from %s)", unsigned(h[79]), unsigned(h[80]),
                ModuleTypeLongName(type).c_str());
  m_MadeWithTracker = madeWith;
  m_SongName = FieldText(h + 4, 32);
  const std::string artist = FieldText(h + 36, 32);
  if (artist != "Unknown") m_SongArtist = artist;

  m_NumChannels = kMaxChannels;
  for (CHANNELINDEX ch = 0; ch < kMaxChannels; ch++) {
    ChannelSettings &settings = m_ChannelSettings[ch];
    settings.volume = 64;
    settings.flags.reset();
    settings.pan = 128;
    const uint8_t pan = h[81 + ch];
    // The first 255 ends the channel list: if entry 8 holds it, the song has channels 0 to 7.
    // Without one, all 32 stay.
    if (pan == 255) {
      m_NumChannels = ch;
      break;
    }
    // 0 to 15 spread over 8 to 248 and 16 is surround. Other values keep the centre of 128 set
    // above.
    if (pan <= 15) settings.pan = static_cast<uint16_t>(pan * 16 + 8);
    else if (pan == 16) settings.flags.set(VoiceFlags::Surround);
  }
  m_DefaultGlobalVolume = h[113] >= 64 ? GLOBAL_VOLUME_MAX : 4u * h[113];
  m_DefaultSpeed = h[114];
  m_DefaultTempo = TempoValue(h[115]);

  // Orders.
  const uint32_t orderOffset = PeekU32LE(h + 118), numOrders = h[122] + 1u;
  // The count is stored less one, so a byte of 0 means one order and 255 means 256. Samples and
  // patterns are counted the same way.
  FileCursor orders = file.SubCursorAt(orderOffset, numOrders);
  ReadOrderBytes(Order(), orders, numOrders);

  // Message.
  const uint32_t messageOffset = PeekU32LE(h + 137), messageLength = PeekU32LE(h + 141);
  if (messageLength) {
    FileCursor text = file.SubCursorAt(messageOffset, std::min<uint32_t>(messageLength, 0x10000));
    std::string message;
    text.ReadText(message, text.Size(), TextMode::ZeroOrFull);
    m_SongMessage = message;
  }

  // Samples.
  const uint32_t sampleHeaders = PeekU32LE(h + 128), sampleData = PeekU32LE(h + 132);
  const uint32_t numSamples = h[136] + 1u;
  m_NumSamples = static_cast<SAMPLEINDEX>(numSamples);
  FileCursor headers = file.SubCursorAt(sampleHeaders, numSamples * kSampleHeaderSize);
  // The headers form a table of their own, while the data of all samples lies back to back
  // elsewhere, so each needs its own cursor.
  FileCursor data = file;
  const bool haveData = data.SeekTo(sampleData);
  for (SAMPLEINDEX smp = 1; smp <= numSamples; smp++) {
    // Zeroed first, so a table that is cut short yields empty headers: no name, no flags and a
    // length of 0.
    uint8_t sh[kSampleHeaderSize] = {};
    headers.ReadInto(sh, kSampleHeaderSize);
    SongSample &sample = m_Samples[smp];
    sample.Initialize(type);
    CopyFieldText(m_SampleNames[smp], FieldText(sh, 32));
    CopyFieldText(sample.fileName, FieldText(sh + 32, 12));
    const uint8_t flags = sh[57];
    const bool is16Bit = (flags & kSmp16Bit) != 0;
    const uint32_t lengthBytes = PeekU32LE(sh + 45);
    const uint32_t divisor = is16Bit ? 2 : 1;
    sample.length = lengthBytes / divisor;
    // Lengths and loop points are stored in bytes but kept in frames: a 16-bit sample of 1000
    // bytes has 500.
    const uint32_t loopStart = PeekU32LE(sh + 49) / divisor, loopEnd = PeekU32LE(sh + 53) / divisor;
    if ((flags & kSmpLoop) && loopStart < loopEnd) {
      sample.loopStart = loopStart;
      sample.loopEnd = std::min(loopEnd, sample.length);
      sample.flags.set(SampleFlags::Loop);
    }
    const uint16_t rate = PeekU16LE(sh + 58);
    sample.c5Speed = rate ? rate : DEFAULT_C5_SPEED;
    if (flags & kSmpVolume) sample.volume = static_cast<uint16_t>(4 * std::min<uint32_t>(sh[60], 64));
    if (flags & kSmpPan) {
      const uint8_t pan = sh[61];
      if (pan <= 15) {
        sample.pan = static_cast<uint16_t>(pan * 16 + 8);
        sample.flags.set(SampleFlags::Panning);
      } else if (pan == 16) {
        sample.flags.set(SampleFlags::Surround);
      }
    }
    // Compressed data has no decoder here; the sample stays silent and its bytes are passed.
    const FileCursor::pos_type start = data.Position();
    if (haveData && WantSamples(loadFlags) && !(flags & kSmpCompressed)) {
      ReadSampleLimited(is16Bit ? SampleFormats::Mono16LEUnsigned : SampleFormats::Mono8Unsigned, sample, data);
    } else if (flags & kSmpCompressed) {
      sample.length = 0;
    }
    // Moves on by the stored length whether the data was read, unwanted or compressed, because the
    // next sample's start is known only from this one's end.
    data.SeekTo(static_cast<FileCursor::pos_type>(std::min<uint64_t>(uint64_t(start) + lengthBytes, data.Size())));
  }

  // Patterns: 64 rows each, packed by channel with up to four effects per cell.
  if (WantPatterns(loadFlags)) {
    const uint32_t patternOffset = PeekU32LE(h + 123), numPatterns = h[127] + 1u;
    FileCursor patterns = file;
    if (patterns.SeekTo(patternOffset)) {
      for (PATTERNINDEX pat = 0; pat < numPatterns && patterns.HasBytes(2); pat++) {
        const uint16_t length = patterns.ReadU16LE();
        // The length word counts itself: 100 means that 98 bytes follow. Taking the sub-cursor
        // first moves on to the next pattern even if Insert fails.
        FileCursor p = patterns.TakeSubCursor(length >= 2 ? length - 2u : 0u);
        if (!m_Patterns.Insert(pat, 64)) continue;
        // The callback reads from the same cursor that is handed to ReadPackedRows, so it must
        // consume exactly the bytes its mask announces, or the cells after it would be misread.
        ReadPackedRows(p, m_Patterns[pat], m_NumChannels, 64, [&](PatternCell &cell, uint8_t mask) {
          if (mask & 0x20) {
            const uint8_t note = p.ReadU8() & 0x7F;
            cell.instrument = p.ReadU8();
            if (note) {
              // Stored one above the octave and semitone, so that 0 means none.
              const uint32_t n = note - 1u;
              // The octave is in the high nibble and the semitone in the low one: a stored 0x51
              // makes n 0x50, and 5 * 12 + 0 + 13 = 73.
              const uint32_t value = (n >> 4) * 12u + (n & 0x0F) + 13u;
              if (IsValidNote(value)) cell.note = static_cast<NoteValue>(value);
            }
          }
          if (mask & 0x40) {
            Effect effects[2];
            uint32_t count = 0;
            for (uint32_t guard = 0; guard < 4; guard++) {
              const uint8_t e = p.ReadU8();
              const uint8_t param = p.ReadU8();
              const Effect effect = ConvertEffect(e & 0x1F, param);
              // The first two effects that convert are kept. Further ones, up to four in all, are
              // still read because their bytes stand in front of the next cell.
              if (effect.command != EffectCommand::None && count < 2) effects[count++] = effect;
              if (!(e & 0x20)) break;
            }
            PlaceTwoEffects(cell, effects[0].command, effects[0].param, effects[1].command, effects[1].param);
          }
        });
      }
    }
  }
  return true;
}

}  // namespace Quarvel

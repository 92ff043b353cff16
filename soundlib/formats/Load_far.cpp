// Farandole Composer modules: 16 channels, patterns of variable length, samples in a bitmap of
// 64 slots.
#include <algorithm>
#include <cstring>
#include <vector>

#include "soundlib/formats/LoaderTools.h"
#include "soundlib/formats/Loaders.h"
#include "soundlib/model/SampleIO.h"

namespace Quarvel {

namespace {

// Reads a module front to back with one cursor: header, message, order section, patterns, then the
// sample bitmap with the stored headers and data. Patterns and samples have no offsets of their
// own, so each step must leave the cursor where the next block begins, even when that block is not
// wanted. The load flags decide what is stored in the song, not what is stepped over. A
// header-only call returns before the song is touched.
constexpr uint32_t kHeaderSize = 98;
// 256 order bytes, 3 single values and 256 pattern lengths of 2 bytes each: 771 bytes in one read.
constexpr uint32_t kOrderSectionSize = 256 + 3 + 512;
constexpr CHANNELINDEX kChannels = 16;
constexpr uint32_t kSampleHeaderSize = 48;

}  // namespace

bool CSoundFile::LoadFAR(FileCursor &file, LoadFlags loadFlags) {
  file.Rewind();
  uint8_t h[kHeaderSize];
  if (file.ReadInto(h, kHeaderSize) != kHeaderSize) return false;
  if (std::memcmp(h, "FAR\xFE", 4) != 0 || h[44] != 13 || h[45] != 10 || h[46] != 26) return false;
  const uint16_t headerLength = PeekU16LE(h + 47);
  if (headerLength > file.Size()) return false;
  if (loadFlags == LoadFlags::HeaderOnly) return true;

  ResetForFormat(ModuleType::FAR);
  m_SongName = FieldText(h + 4, 40);
  m_NumChannels = kChannels;
  for (CHANNELINDEX ch = 0; ch < kChannels; ch++) {
    ChannelSettings &settings = m_ChannelSettings[ch];
    settings.volume = 64;
    settings.flags.reset();
    if (h[50 + ch] == 0) settings.flags.set(VoiceFlags::Mute);
    // Only the low nibble counts, and the 8 puts the result in the middle of its step: 0 gives 8,
    // 7 gives 120, 15 gives 248.
    settings.pan = static_cast<uint16_t>((h[76 + ch] & 0x0F) * 16 + 8);
  }
  m_DefaultSpeed = h[75];
  m_DefaultTempo = TempoValue(80);
  m_DefaultGlobalVolume = GLOBAL_VOLUME_MAX;
  m_SamplePreAmp = 32;

  const uint16_t messageLength = PeekU16LE(h + 96);
  ReadFixedLineMessage(file, messageLength, 132, 0);

  uint8_t orderSection[kOrderSectionSize] = {};
  file.ReadInto(orderSection, kOrderSectionSize);
  // Entries past the song length are not part of it, whatever they hold.
  const uint32_t songLength = orderSection[257];
  SetOrderEntries(Order(), orderSection, 256);
  // A song length of 0 leaves the list as read. Otherwise the tail is overwritten with stops: with
  // a length of 10, entries 10 to 255.
  if (songLength != 0) {
    for (uint32_t i = songLength; i < 256; i++) Order()[static_cast<ORDERINDEX>(i)] = ORDER_STOP;
  }
  m_RestartOrder = orderSection[258];

  // Patterns follow the whole header.
  file.SeekTo(std::max<uint32_t>(headerLength, file.Position()));
  for (uint32_t pat = 0; pat < 256; pat++) {
    const uint16_t length = PeekU16LE(orderSection + 259 + 2 * pat);
    if (length == 0) continue;
    FileCursor data = file.TakeSubCursor(length);
    // Two leading bytes, then 16 channels of 4 bytes for each row: a length of 4098 gives 64 rows.
    // A remainder short of a full row is dropped.
    const ROWINDEX rows = length >= 2 ? (length - 2u) / 64u : 0;
    // The sub-cursor is already taken, so a pattern skipped here still leaves the file at the next
    // one.
    if (rows == 0 || !WantPatterns(loadFlags) || !m_Patterns.Insert(static_cast<PATTERNINDEX>(pat), rows)) continue;
    Pattern &pattern = m_Patterns[static_cast<PATTERNINDEX>(pat)];
    const uint8_t breakRow = data.ReadU8();
    data.SkipBytes(1);
    for (ROWINDEX row = 0; row < rows; row++) {
      for (CHANNELINDEX ch = 0; ch < kChannels; ch++) {
        uint8_t b[4] = {};
        data.ReadInto(b, 4);
        PatternCell &cell = pattern.GetCell(row, ch);
        // Notes 1 to 84 become 37 to 120. The instrument is stored from 0 and taken over only
        // together with a note.
        if (b[0] >= 1 && b[0] <= 84) {
          cell.note = static_cast<NoteValue>(b[0] + 36);
          cell.instrument = static_cast<uint8_t>(b[1] + 1);
        }
        if (b[2] & 0x0F) {
          cell.volumeCommand = VolumeCommand::Volume;
          cell.volumeParam = static_cast<uint8_t>((b[2] & 0x0F) * 4);
        }
        const uint8_t u = b[3] & 0x0F;
        uint8_t param = u;
        EffectCommand command = EffectCommand::None;
        switch (b[3] >> 4) {
          case 0x1: command = EffectCommand::PortamentoUp; break;
          case 0x2: command = EffectCommand::PortamentoDown; break;
          case 0x3: command = EffectCommand::TonePortamento; param = static_cast<uint8_t>(u * 4); break;
          // The interval shrinks as the parameter grows: 0 gives 7, 1 gives 4, and 6 or more gives
          // 1.
          case 0x4: command = EffectCommand::Retrigger; param = static_cast<uint8_t>(6 / (u + 1) + 1); break;
          case 0x5: command = EffectCommand::Vibrato; break;
          case 0x6: command = EffectCommand::Vibrato; param = static_cast<uint8_t>(u * 8); break;
          case 0x7: command = EffectCommand::VolumeSlide; param = static_cast<uint8_t>(u * 8); break;
          case 0x8: command = EffectCommand::VolumeSlide; break;
          case 0x9: command = EffectCommand::Vibrato; break;
          case 0xA:  // slide to volume: the target volume is set
            cell.volumeCommand = VolumeCommand::Volume;
            cell.volumeParam = static_cast<uint8_t>((u + 1) * 4);
            break;
          case 0xB: command = EffectCommand::S3mExtended; param = static_cast<uint8_t>(0x80 | u); break;
          case 0xC:  // note offset: a short delay of the note
            command = EffectCommand::S3mExtended;
            param = static_cast<uint8_t>(0xD0 | ((6 / (u + 1) + 1) & 0x0F));
            break;
          case 0xF: command = EffectCommand::Speed; break;
          default: break;
        }
        if (command != EffectCommand::None) {
          cell.command = command;
          cell.param = param;
        }
      }
    }
    // The break goes on the row after the stored one, unless that is the last row or beyond, where
    // the pattern ends anyway: of 64 rows, a stored 61 puts it on row 62 and a stored 62 writes
    // none.
    if (breakRow != 0 && breakRow + 2u < rows) WriteRowEffect(pattern, breakRow + 1u, EffectCommand::PatternBreak, 0, true);
  }

  // Samples: a bitmap of the stored slots, then each stored one's header and data.
  uint8_t map[8] = {};
  file.ReadInto(map, 8);
  for (SAMPLEINDEX smp = 0; smp < 64; smp++) {
    // Slot 10 is bit 2 of byte 1. An empty slot has no header in the file but keeps its number, so
    // the instrument numbers in the cells still match.
    if (!(map[smp / 8] & (1u << (smp % 8)))) continue;
    uint8_t sh[kSampleHeaderSize];
    if (file.ReadInto(sh, kSampleHeaderSize) != kSampleHeaderSize) break;
    const SAMPLEINDEX index = smp + 1;
    m_NumSamples = index;
    SongSample &sample = m_Samples[index];
    sample.Initialize(ModuleType::FAR);
    // The notes count from an octave below the usual reference: 8363 Hz is the rate of C-4.
    sample.c5Speed = 2 * DEFAULT_C5_SPEED;
    CopyFieldText(m_SampleNames[index], FieldText(sh, 32));
    const uint32_t lengthBytes = PeekU32LE(sh + 32);
    const uint32_t loopStart = PeekU32LE(sh + 38), loopEnd = PeekU32LE(sh + 42);
    const bool is16Bit = (sh[46] & 0x01) != 0;
    const uint32_t divisor = is16Bit ? 2 : 1;
    sample.length = lengthBytes / divisor;
    if ((sh[47] & 0x08) && loopStart < loopEnd) {
      sample.loopStart = loopStart / divisor;
      sample.loopEnd = std::min(loopEnd / divisor, sample.length);
      sample.flags.set(SampleFlags::Loop);
    }
    const FileCursor::pos_type dataStart = file.Position();
    if (WantSamples(loadFlags)) {
      ReadSampleLimited(is16Bit ? SampleFormats::Mono16LESigned : SampleFormats::Mono8Signed, sample, file);
    } else {
      sample.flags.set(SampleFlags::Is16Bit, is16Bit);
    }
    // Goes by the stored length and not by what the sample reader consumed, which also steps over
    // unwanted data. The sum is made in 64 bits so that a huge length cannot wrap, then capped at
    // the file's end.
    file.SeekTo(static_cast<FileCursor::pos_type>(std::min<uint64_t>(uint64_t(dataStart) + lengthBytes, file.Size())));
  }
  return true;
}

}  // namespace Quarvel

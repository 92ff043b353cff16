// Scream Tracker 2 modules. Its ticks run 16 times as fast as those of the later trackers, which
// the engine takes into account where the timing matters.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "soundlib/formats/LoaderTools.h"
#include "soundlib/formats/Loaders.h"
#include "soundlib/model/SampleIO.h"

namespace Quarvel {

namespace {

// Reads a four-channel module from a fixed 1168-byte header, the patterns that follow it directly,
// and sample data found through stored offsets. LoadSTM checks the signature before it resets the
// song, then fills samples, orders and patterns from the one header buffer. MovePositionJumps goes
// over a pattern after its last row is filled, since it looks ahead of the jump. Patterns are read
// in sequence and have to come before the sample step, which moves the same cursor to absolute
// positions.
constexpr uint32_t kHeaderSize = 1168;
constexpr uint32_t kSampleHeaderOffset = 48;
constexpr uint32_t kSampleHeaderSize = 32;
// The 31 sample headers end here: 48 + 31 * 32 = 1040. The 128 order bytes that follow end at
// 1168, the header size.
constexpr uint32_t kOrderOffset = 1040;
constexpr ROWINDEX kRows = 64;
constexpr CHANNELINDEX kChannels = 4;

// The writer's name; trackers disagree on its letter case.
bool SameLetters(const uint8_t *field, const char *text) {
  // The length of text decides how much is compared, so field needs at least that many bytes.
  for (size_t i = 0; text[i]; i++) {
    if (std::toupper(field[i]) != std::toupper(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

// Indexed by the low four bits of a cell's third byte, so all 16 values need an entry.
constexpr EffectCommand kEffects[16] = {
    EffectCommand::None,           EffectCommand::Speed,          EffectCommand::PositionJump,
    EffectCommand::PatternBreak,   EffectCommand::VolumeSlide,    EffectCommand::PortamentoDown,
    EffectCommand::PortamentoUp,   EffectCommand::TonePortamento, EffectCommand::Vibrato,
    EffectCommand::Tremor,         EffectCommand::Arpeggio,       EffectCommand::None,
    EffectCommand::None,           EffectCommand::None,           EffectCommand::None,
    EffectCommand::None,
};

// A position jump only takes effect where the pattern is left: at its end, or at the first
// pattern break from the jump's row on. The jump is moved there.
void MovePositionJumps(Pattern &pattern) {
  struct Jump {
    ROWINDEX row;
    CHANNELINDEX channel;
  };
  // The jumps are collected first, because a jump moved to a later row would be met again by a
  // scan still under way.
  std::vector<Jump> jumps;
  for (ROWINDEX row = 0; row < pattern.GetNumRows(); row++) {
    for (CHANNELINDEX ch = 0; ch < pattern.GetNumChannels(); ch++) {
      if (pattern.GetCell(row, ch).command == EffectCommand::PositionJump) jumps.push_back({row, ch});
    }
  }
  // The last jump played is the one that counts, so it is placed first.
  for (auto it = jumps.rbegin(); it != jumps.rend(); ++it) {
    PatternCell &cell = pattern.GetCell(it->row, it->channel);
    const uint8_t param = cell.param;
    ROWINDEX target = pattern.GetNumRows() - 1;
    // The search starts at the jump's own row. With a jump in row 10 and a break in row 20 the
    // target is 20; without a break it stays at the last row.
    for (ROWINDEX row = it->row; row < pattern.GetNumRows(); row++) {
      bool hasBreak = false;
      for (CHANNELINDEX ch = 0; ch < pattern.GetNumChannels(); ch++)
        hasBreak |= pattern.GetCell(row, ch).command == EffectCommand::PatternBreak;
      if (hasBreak) {
        target = row;
        break;
      }
    }
    cell.command = EffectCommand::None;
    cell.param = 0;
    WriteRowEffect(pattern, target, EffectCommand::PositionJump, param, true, true);
  }
}

}  // namespace

bool CSoundFile::LoadSTM(FileCursor &file, LoadFlags loadFlags) {
  file.Rewind();
  std::vector<uint8_t> h(kHeaderSize);
  if (file.ReadInto(h.data(), kHeaderSize) != kHeaderSize) return false;
  if (!SameLetters(&h[20], "!SCREAM!") && !SameLetters(&h[20], "BMOD2STM")) return false;
  if (h[28] != 0x1A || h[29] != 2) return false;
  if (loadFlags == LoadFlags::HeaderOnly) return true;

  // Up to here the song is untouched, so a rejected file or a header check leaves it as it was.
  ResetForFormat(ModuleType::STM);
  m_SongName = FieldText(&h[0], 20);
  char madeWith[64];
  std::snprintf(madeWith, sizeof madeWith, "Scream Tracker %u.%u", unsigned(h[30]), unsigned(h[31]));
  m_MadeWithTracker = madeWith;
  m_NumChannels = kChannels;
  static constexpr uint16_t kPans[kChannels] = {192, 64, 192, 64};
  for (CHANNELINDEX ch = 0; ch < kChannels; ch++) {
    m_ChannelSettings[ch].pan = kPans[ch];
    m_ChannelSettings[ch].volume = 64;
    m_ChannelSettings[ch].flags.reset();
  }
  m_DefaultSpeed = h[32] ? h[32] : 1;
  // Sixteen times the usual default tempo of 125.
  m_DefaultTempo = TempoValue(2000);
  m_DefaultGlobalVolume = 4u * std::min<uint32_t>(h[34], 64);
  m_MinPeriod = 64;
  m_MaxPeriod = 0x7FFF;

  // Samples.
  m_NumSamples = 31;
  std::vector<uint32_t> dataOffsets(32, 0);
  for (SAMPLEINDEX smp = 1; smp <= 31; smp++) {
    const uint8_t *sh = &h[kSampleHeaderOffset + (smp - 1) * kSampleHeaderSize];
    SongSample &sample = m_Samples[smp];
    sample.Initialize(ModuleType::STM);
    const std::string name = FieldText(sh, 12);
    CopyFieldText(m_SampleNames[smp], name);
    CopyFieldText(sample.fileName, name);
    // Offsets are stored in units of 16 bytes: 73 stands for 1168, the first byte after the
    // header.
    dataOffsets[smp] = uint32_t(PeekU16LE(sh + 14)) * 16;
    sample.length = PeekU16LE(sh + 16);
    const uint16_t loopStart = PeekU16LE(sh + 18), loopEnd = PeekU16LE(sh + 20);
    sample.volume = static_cast<uint16_t>(4 * std::min<uint32_t>(sh[22], 64));
    const uint16_t rate = PeekU16LE(sh + 24);
    sample.c5Speed = rate ? rate : DEFAULT_C5_SPEED;
    // An end of 0xFFFF marks a sample without a loop. The end is clipped to the length: 200 to
    // 1200 in a sample of 1000 becomes 200 to 1000.
    if (loopEnd != 0xFFFF && loopStart < loopEnd && loopStart < sample.length) {
      sample.loopStart = loopStart;
      sample.loopEnd = std::min<uint32_t>(loopEnd, sample.length);
      sample.flags.set(SampleFlags::Loop);
    }
  }

  // Orders: 99 and above end the song, apart from the skip marker.
  for (ORDERINDEX i = 0; i < 128; i++) {
    const uint8_t b = h[kOrderOffset + i];
    Order()[i] = b == 0xFE ? ORDER_SKIP : ((b == 0xFF || b >= 99) ? ORDER_STOP : b);
  }

  // Patterns.
  const uint32_t numPatterns = h[33];
  if (WantPatterns(loadFlags)) {
    for (uint32_t pat = 0; pat < numPatterns; pat++) {
      FileCursor data = file.TakeSubCursor(kRows * kChannels * 4);
      if (!data.Valid() || !m_Patterns.Insert(static_cast<PATTERNINDEX>(pat), kRows)) break;
      Pattern &pattern = m_Patterns[static_cast<PATTERNINDEX>(pat)];
      for (ROWINDEX row = 0; row < kRows; row++) {
        for (CHANNELINDEX ch = 0; ch < kChannels; ch++) {
          uint8_t b[4] = {0xFF, 0x01, 0x80, 0x00};  // an empty cell, should the data end
          data.ReadInto(b, 4);
          PatternCell &cell = pattern.GetCell(row, ch);
          if (b[0] == 0xFE || b[0] == 0xFC) {
            cell.note = NOTE_NOTECUT;
          } else if (b[0] < 0xFC) {
            // Octave in the high four bits, semitone in the low ones: 0x21 gives 2 * 12 + 1 + 37 =
            // 62.
            const uint32_t note = (b[0] >> 4) * 12u + (b[0] & 0x0F) + 37u;
            if (note <= NOTE_MAX) cell.note = static_cast<NoteValue>(note);
          }
          const uint8_t instr = b[1] >> 3;
          cell.instrument = instr > 31 ? 0 : instr;
          // The volume is split over two bytes. A stored 8 and 0 give 64, the loudest; the 8 and 1
          // of an empty cell give 65, which sets no volume.
          const uint32_t volume = (b[2] >> 4) * 8u + (b[1] & 0x07);
          if (volume <= 64) {
            cell.volumeCommand = VolumeCommand::Volume;
            cell.volumeParam = static_cast<uint8_t>(volume);
          }
          const EffectCommand command = kEffects[b[2] & 0x0F];
          uint8_t param = b[3];
          switch (command) {
            case EffectCommand::VolumeSlide:
              // With both halves set the low one wins: 0x35 becomes 0x05, while 0x30 stays.
              param = (param & 0x0F) ? (param & 0x0F) : (param & 0xF0);
              break;
            case EffectCommand::PatternBreak:
              // The row is stored as two decimal digits: 0x12 is row 12, not 18.
              param = static_cast<uint8_t>((param >> 4) * 10 + (param & 0x0F));
              break;
            default:
              break;
          }
          // Scream Tracker 2 has no effect memory: a zero parameter does nothing.
          const bool keepsZero = command == EffectCommand::Tremor || command == EffectCommand::PatternBreak ||
                                 command == EffectCommand::PositionJump;
          // Zero is a real target for a jump (the first order) and for a break (the first row), so
          // it must not be dropped there.
          if (command != EffectCommand::None && (param != 0 || keepsZero)) {
            cell.command = command;
            cell.param = param;
          }
        }
      }
      // Has to wait for the whole pattern, as a break may stand in a later row than the jump.
      MovePositionJumps(pattern);
    }
  }

  if (WantSamples(loadFlags)) {
    for (SAMPLEINDEX smp = 1; smp <= 31; smp++) {
      SongSample &sample = m_Samples[smp];
      // Samples have their own offsets, so a failed seek skips one sample and the others are still
      // tried.
      if (sample.length == 0 || dataOffsets[smp] == 0 || !file.SeekTo(dataOffsets[smp])) continue;
      ReadSampleLimited(SampleFormats::Mono8Signed, sample, file);
    }
  }
  return true;
}

}  // namespace Quarvel

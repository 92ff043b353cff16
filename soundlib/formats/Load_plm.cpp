// Disorder Tracker 2 modules. Patterns are placed freely on one long timeline (at a row and a
// first channel each, and may overlap); the timeline is cut into 64-row patterns played in order.
#include <algorithm>
#include <cstring>
#include <vector>

#include "soundlib/formats/LoaderTools.h"
#include "soundlib/formats/Loaders.h"
#include "soundlib/model/SampleIO.h"

namespace Quarvel {

namespace {

// Turns freely placed patterns into a plain order list. The header and its three tables are read
// first, and the absolute offsets in them lead to samples and patterns anywhere in the file. The
// placements then fix the length of the timeline, which is cut into pieces numbered in playing
// order. Finally each stored pattern is decoded into a grid of cells, and the placements copy
// those grids onto the pieces in table order, so a later placement lies on top of an earlier one.
constexpr uint32_t kHeaderSize = 96;
constexpr uint32_t kPatternHeaderSize = 32;
constexpr uint32_t kSampleHeaderSize = 69;
constexpr ROWINDEX kChunkRows = 64;
// Keeps the number of pieces within MAX_PATTERNS.
constexpr uint32_t kMaxTimelineRows = MAX_PATTERNS * kChunkRows;

// Unknown effects return early and leave the cell's command as it was. Params are limited in two
// ways, and the difference matters: effect 0x14 caps, so 0x23 becomes 0xDF, while 0x16 keeps the
// low nibble, so 0x23 becomes 0x83.
void ConvertEffect(PatternCell &cell, uint8_t effect, uint8_t p) {
  EffectCommand command = EffectCommand::None;
  uint8_t param = p;
  switch (effect) {
    case 0x01: command = EffectCommand::PortamentoUp; break;
    case 0x02: command = EffectCommand::PortamentoDown; break;
    case 0x03: command = EffectCommand::PortamentoUp; param = static_cast<uint8_t>(0xF0 | std::min<uint8_t>(p, 15)); break;
    case 0x04: command = EffectCommand::PortamentoDown; param = static_cast<uint8_t>(0xF0 | std::min<uint8_t>(p, 15)); break;
    // The side of the param gives the direction: an amount of 3 is 0x30 for up here and 0x03 for
    // down in the next case.
    case 0x05: command = EffectCommand::VolumeSlide; param = static_cast<uint8_t>(std::min<uint8_t>(p, 15) << 4); break;
    case 0x06: command = EffectCommand::VolumeSlide; param = std::min<uint8_t>(p, 15); break;
    case 0x07: command = EffectCommand::VolumeSlide; param = static_cast<uint8_t>((std::min<uint8_t>(p, 15) << 4) | 0x0F); break;
    case 0x08: command = EffectCommand::VolumeSlide; param = static_cast<uint8_t>(0xF0 | std::min<uint8_t>(p, 15)); break;
    case 0x09: command = EffectCommand::Tremolo; break;
    // For S3mExtended the high nibble picks the sub-command: 4 and 3 set the tremolo and vibrato
    // waveforms, D delays a note and C cuts it.
    case 0x0A: command = EffectCommand::S3mExtended; param = static_cast<uint8_t>(0x40 | (p & 0x0F)); break;
    case 0x0B: command = EffectCommand::Tempo; break;
    case 0x0C: command = EffectCommand::Speed; break;
    case 0x0D: command = EffectCommand::TonePortamento; break;
    case 0x0E: command = EffectCommand::TonePortaVolSlide; break;
    case 0x0F: command = EffectCommand::Vibrato; break;
    case 0x10: command = EffectCommand::VibratoVolSlide; break;
    case 0x11: command = EffectCommand::Offset; break;
    case 0x12: command = EffectCommand::S3mExtended; param = static_cast<uint8_t>(0x30 | (p & 0x0F)); break;
    case 0x13: command = EffectCommand::Retrigger; break;
    case 0x14: command = EffectCommand::S3mExtended; param = static_cast<uint8_t>(0xD0 | std::min<uint8_t>(p, 15)); break;
    case 0x15: command = EffectCommand::S3mExtended; param = static_cast<uint8_t>(0xC0 | std::min<uint8_t>(p, 15)); break;
    case 0x16: command = EffectCommand::S3mExtended; param = static_cast<uint8_t>(0x80 | (p & 0x0F)); break;
    case 0x17: command = EffectCommand::Arpeggio; break;
    case 0x18: command = EffectCommand::GlobalVolume; break;
    default: return;
  }
  cell.command = command;
  cell.param = param;
}

}  // namespace

bool CSoundFile::LoadPLM(FileCursor &file, LoadFlags loadFlags) {
  file.Rewind();
  uint8_t h[kHeaderSize];
  if (file.ReadInto(h, kHeaderSize) != kHeaderSize) return false;
  if (std::memcmp(h, "PLM\x1A", 4) != 0 || h[5] != 0x10 || h[54] < 1 || h[54] > 32) return false;
  const uint8_t numSamples = h[92], numPatterns = h[93];
  const uint16_t numOrders = PeekU16LE(h + 94);
  // Each entry in the three tables takes 4 bytes: 10 placements, 5 patterns and 3 samples need 72.
  const uint32_t tables = 4u * numOrders + 4u * numPatterns + 4u * numSamples;
  // h[4] says where the tables start, and a value below 96 is raised so that they cannot overlap
  // the header. Both checks run before the song is reset.
  if (!file.SeekTo(std::max<uint32_t>(h[4], kHeaderSize)) || !file.HasBytes(tables)) return false;
  if (loadFlags == LoadFlags::HeaderOnly) return true;

  ResetForFormat(ModuleType::PLM);
  m_MadeWithTracker = "Disorder Tracker 2";
  m_SongName = FieldText(h + 6, 48);
  m_SongFlagSet = SongFlags::ItOldEffects;
  m_NumChannels = h[54];
  for (CHANNELINDEX ch = 0; ch < 32; ch++) {
    m_ChannelSettings[ch].volume = 64;
    m_ChannelSettings[ch].flags.reset();
    m_ChannelSettings[ch].pan = static_cast<uint16_t>((h[60 + ch] & 0x0F) * 16 + 8);
  }
  m_SamplePreAmp = h[57];
  m_DefaultTempo = TempoValue(h[58]);
  m_DefaultSpeed = h[59];

  // One entry of the timeline: the row and zero-based channel where the top left cell of a stored
  // pattern goes.
  struct Placement {
    uint32_t row;
    uint8_t channel, pattern;
  };
  std::vector<Placement> placements(numOrders);
  for (Placement &p : placements) {
    p.row = file.ReadU16LE();
    p.channel = file.ReadU8();
    p.pattern = file.ReadU8();
  }
  std::vector<uint32_t> patternOffsets(numPatterns), sampleOffsets(numSamples);
  for (uint32_t &o : patternOffsets) o = file.ReadU32LE();
  for (uint32_t &o : sampleOffsets) o = file.ReadU32LE();

  // Samples.
  m_NumSamples = numSamples;
  for (SAMPLEINDEX smp = 1; smp <= numSamples; smp++) {
    SongSample &sample = m_Samples[smp];
    sample.Initialize(ModuleType::PLM);
    // Each sample seeks from its own cursor, so bodies may lie in the file in whatever order.
    FileCursor data = file;
    uint8_t sh[kSampleHeaderSize] = {};
    // A missing or damaged header skips the sample but not its number, so the instrument numbers
    // in the cells still match.
    if (sampleOffsets[smp - 1] == 0 || !data.SeekTo(sampleOffsets[smp - 1]) ||
        data.ReadInto(sh, kSampleHeaderSize) != kSampleHeaderSize || std::memcmp(sh, "PLMS", 4) != 0)
      continue;
    CopyFieldText(m_SampleNames[smp], FieldText(sh + 4, 32));
    CopyFieldText(sample.fileName, FieldText(sh + 36, 12));
    // Values 0 to 15 spread to 8 to 248. Anything higher means the sample has no panning of its
    // own.
    if (sh[48] <= 15) {
      sample.pan = static_cast<uint16_t>(sh[48] * 16 + 8);
      sample.flags.set(SampleFlags::Panning);
    }
    sample.volume = static_cast<uint16_t>(4 * std::min<uint32_t>(sh[49], 64));
    const uint8_t flags = sh[50];
    const bool is16Bit = (flags & 0x01) != 0;
    // Length and loop points are stored in bytes, so 1000 becomes 500 for 16-bit data.
    const uint32_t divisor = is16Bit ? 2 : 1;
    const uint16_t rate = PeekU16LE(sh + 51);
    sample.c5Speed = rate ? rate : DEFAULT_C5_SPEED;
    const uint32_t loopStart = PeekU32LE(sh + 57) / divisor, loopEnd = PeekU32LE(sh + 61) / divisor;
    sample.length = PeekU32LE(sh + 65) / divisor;
    if (loopStart < loopEnd) {
      sample.loopStart = loopStart;
      // The end is cut to the sample's length, while an empty or reversed range gets no loop, and
      // then the ping-pong bit is ignored too.
      sample.loopEnd = std::min(loopEnd, sample.length);
      sample.flags.set(SampleFlags::Loop);
      if (flags & 0x02) sample.flags.set(SampleFlags::PingPongLoop);
    }
    if (WantSamples(loadFlags)) {
      const SampleFormat format(is16Bit ? 16 : 8, SampleLayout::Mono, ByteOrder::Big, SampleEncoding::Unsigned);
      // The cursor stands just past the 69-byte header, where the sample data begins.
      ReadSampleLimited(format, sample, data);
    }
  }

  // The timeline: as long as the furthest placed pattern reaches.
  struct StoredPattern {
    uint32_t rows = 0, channels = 0;
    FileCursor cells;
  };
  std::vector<StoredPattern> stored(numPatterns);
  for (uint32_t p = 0; p < numPatterns; p++) {
    FileCursor data = file;
    if (patternOffsets[p] == 0 || !data.SeekTo(patternOffsets[p]) || !data.HasBytes(kPatternHeaderSize)) continue;
    data.SkipBytes(4);  // size
    stored[p].rows = data.ReadU8();
    stored[p].channels = data.ReadU8();
    // Together with the 6 bytes already consumed this completes the 32-byte header and leaves the
    // cursor on the first cell.
    data.SkipBytes(kPatternHeaderSize - 6);
    stored[p].cells = data;
  }
  uint32_t timelineRows = 0;
  for (const Placement &p : placements) {
    // A 64-row pattern placed at row 100 reaches to 164, which makes three pieces of 64, 64 and 36
    // rows.
    if (p.pattern < numPatterns) timelineRows = std::max(timelineRows, p.row + stored[p.pattern].rows);
  }
  timelineRows = std::min(timelineRows, kMaxTimelineRows);
  const uint32_t chunks = (timelineRows + kChunkRows - 1) / kChunkRows;
  // Holds at least one entry, an end marker, even when nothing is placed.
  Order().resize(static_cast<ORDERINDEX>(std::min<uint32_t>(std::max<uint32_t>(chunks, 1), MAX_ORDERS)), ORDER_STOP);
  for (uint32_t c = 0; c < chunks && c < MAX_ORDERS; c++) Order()[static_cast<ORDERINDEX>(c)] = static_cast<PATTERNINDEX>(c);

  if (WantPatterns(loadFlags)) {
    for (uint32_t c = 0; c < chunks; c++) {
      const ROWINDEX rows = std::min<uint32_t>(kChunkRows, timelineRows - c * kChunkRows);
      m_Patterns.Insert(static_cast<PATTERNINDEX>(c), rows);
    }
    // Each stored pattern is decoded once; placements copy its visible part. Overlapping
    // placements write the same cells again, so the copying is bounded as a whole.
    std::vector<std::vector<PatternCell>> decoded(numPatterns);
    for (uint32_t p = 0; p < numPatterns; p++) {
      StoredPattern &sp = stored[p];
      sp.channels = std::min<uint32_t>(sp.channels, 255);
      // The grid is as wide as the song, not as the stored pattern, and the copying below relies
      // on that row width.
      decoded[p].resize(size_t(sp.rows) * m_NumChannels);
      for (uint32_t r = 0; r < sp.rows && sp.cells.HasBytes(1); r++) {
        for (uint32_t ch = 0; ch < sp.channels; ch++) {
          // The preset bytes mean an empty cell, with 0xFF for no volume, so data that breaks off
          // adds no stray volume commands.
          uint8_t b[5] = {0, 0, 0xFF, 0, 0};
          sp.cells.ReadInto(b, 5);
          // Surplus channels are dropped only after their 5 bytes are read, otherwise the next
          // cell would start in the wrong place.
          if (ch >= m_NumChannels) continue;
          PatternCell &cell = decoded[p][size_t(r) * m_NumChannels + ch];
          if (b[0]) {
            // The high nibble is the octave and the low one the semitone: 0x45 gives 48 + 5 + 13 =
            // 66.
            const uint32_t n = (b[0] >> 4) * 12u + (b[0] & 0x0F) + 13u;
            if (IsValidNote(n)) cell.note = static_cast<NoteValue>(n);
          }
          cell.instrument = b[1];
          if (b[2] != 0xFF) {
            cell.volumeCommand = VolumeCommand::Volume;
            cell.volumeParam = std::min<uint8_t>(b[2], 64);
          }
          if (b[3]) ConvertEffect(cell, b[3], b[4]);
        }
      }
    }
    // Allows 16,777,216 cell copies. Without it, 65535 placements of 255 rows on 32 channels could
    // ask for over 500 million. Once it is spent, the remaining placements are left out.
    uint64_t budget = 16u << 20;
    for (const Placement &p : placements) {
      if (p.pattern >= numPatterns) continue;
      const StoredPattern &sp = stored[p.pattern];
      for (uint32_t r = 0; r < sp.rows && budget > 0; r++) {
        const uint32_t row = p.row + r;
        if (row >= timelineRows) break;
        // A pattern can straddle pieces: placed at row 60, its row 10 is timeline row 70, which is
        // row 6 of piece 1.
        Pattern &target = m_Patterns[static_cast<PATTERNINDEX>(row / kChunkRows)];
        // Cuts off what sticks out past the last channel. Empty cells count towards the budget as
        // well, since it limits work rather than output.
        for (uint32_t ch = 0; ch < sp.channels && p.channel + ch < m_NumChannels && budget > 0; ch++, budget--) {
          const PatternCell &from = decoded[p.pattern][size_t(r) * m_NumChannels + ch];
          // Empty cells let an earlier placement show through. Others replace the target cell
          // whole, without merging note and effect.
          if (!from.IsEmpty()) target.GetCell(row % kChunkRows, static_cast<CHANNELINDEX>(p.channel + ch)) = from;
        }
      }
    }
  }
  return true;
}

}  // namespace Quarvel

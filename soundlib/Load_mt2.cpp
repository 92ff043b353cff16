// MadTracker 2 modules: the song header, its extra chunks (track settings and names, pattern
// names, message, summary), the order list and the patterns. Instruments and samples follow
// the patterns (after the automation data) and are not read: such a song loads silent.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "soundlib/LoaderTools.h"
#include "soundlib/Loaders.h"
#include "soundlib/SampleIO.h"
#include "soundlib/XMTools.h"

namespace Quarvel {

namespace {

// LoadMT2 reads the header as one block of this size. The order bytes start at offset 126, so the
// limit of 256 orders ends exactly here (126 + 256 = 382).
constexpr uint32_t kHeaderSize = 382;
constexpr uint32_t kCellSize = 7;

// Turns the seven bytes of one stored cell into a PatternCell. Bytes 3 and 5 are not read, and a
// note byte of 0 or above 97 leaves the note as it was.
void ConvertCell(PatternCell &cell, const uint8_t *b) {
  if (b[0] >= 1 && b[0] <= 96) cell.note = static_cast<NoteValue>(b[0] + 12);
  else if (b[0] == 97) cell.note = NOTE_KEYOFF;
  cell.instrument = b[1];
  const uint8_t v = b[2], x = v & 0x0F;
  VolumeCommand vc = VolumeCommand::None;
  uint8_t vp = x;
  // 0x10 to 0x50 set a volume of 0 to 64, so 0x30 gives 32. Values 0x51 to 0x5F fail this test and
  // match no case below, so they end as no command.
  if (v >= 0x10 && v <= 0x50) {
    vc = VolumeCommand::Volume;
    vp = static_cast<uint8_t>(v - 0x10);
  } else {
    switch (v >> 4) {
      case 0x6: vc = VolumeCommand::VolSlideDown; break;
      case 0x7: vc = VolumeCommand::VolSlideUp; break;
      case 0x8: vc = VolumeCommand::FineVolDown; break;
      case 0x9: vc = VolumeCommand::FineVolUp; break;
      case 0xA: vc = VolumeCommand::VibratoSpeed; break;
      case 0xB: vc = VolumeCommand::VibratoDepth; break;
      // Spreads the 16 steps over 2 to 62 in steps of four: 0xC8 gives 8 * 4 + 2 = 34.
      case 0xC: vc = VolumeCommand::Panning; vp = static_cast<uint8_t>(x * 4 + 2); break;
      case 0xD: vc = VolumeCommand::PanSlideLeft; break;
      case 0xE: vc = VolumeCommand::PanSlideRight; break;
      case 0xF: vc = VolumeCommand::TonePortamento; break;
      default: break;
    }
  }
  cell.volumeCommand = vc;
  // The low nibble was copied before the command was known, so it is dropped again when there is
  // none.
  cell.volumeParam = vc == VolumeCommand::None ? 0 : vp;
  // Effects are numbered as in FastTracker 2; the low parameter byte is the parameter.
  if (b[4] || b[6]) {
    cell.command = static_cast<EffectCommand>(b[4]);
    cell.param = b[6];
    CSoundFile::ConvertProTrackerEffect(cell);
    if (cell.command == EffectCommand::None) cell.param = 0;
  }
}

}  // namespace

// Returns false only for a header that is short or out of range. Song data that ends early still
// loads, with whatever was read up to that point.
bool CSoundFile::LoadMT2(FileCursor &file, LoadFlags loadFlags) {
  file.Rewind();
  std::vector<uint8_t> h(kHeaderSize);
  if (file.ReadInto(h.data(), kHeaderSize) != kHeaderSize) return false;
  const uint16_t version = PeekU16LE(&h[8]);
  const uint16_t numOrders = PeekU16LE(&h[106]), numPatterns = PeekU16LE(&h[110]), numChannels = PeekU16LE(&h[112]);
  const uint16_t numSamples = PeekU16LE(&h[124]);
  // These limits guard what follows: the order count keeps SetOrderEntries inside the header
  // block, and the channel count bounds the loops over m_ChannelSettings. The sample count serves
  // only this check.
  if (std::memcmp(h.data(), "MT20", 4) != 0 || version < 0x200 || version > 0x2FF || numChannels < 1 ||
      numChannels > 64 || numOrders > 256 || numPatterns >= 256 || numSamples > 3999)
    return false;
  // Leaves before ResetForFormat, so probing a file does not disturb the current song.
  if (loadFlags == LoadFlags::HeaderOnly) return true;

  ResetForFormat(ModuleType::MT2);
  m_MadeWithTracker = FieldText(&h[10], 32);
  m_SongName = FieldText(&h[42], 64);
  m_RestartOrder = PeekU16LE(&h[108]);
  m_NumChannels = numChannels;
  for (CHANNELINDEX ch = 0; ch < numChannels; ch++) {
    m_ChannelSettings[ch].pan = 128;
    m_ChannelSettings[ch].volume = 64;
    m_ChannelSettings[ch].flags.reset();
  }
  const uint16_t samplesPerTick = PeekU16LE(&h[114]);
  m_DefaultSpeed = h[116] ? h[116] : 6;
  m_DefaultTempo = TempoValue(125);
  // Converts samples per tick to beats per minute: 882 gives 110250 / 882 = 125. Values outside
  // the range, 0 among them, keep the 125 set above, which also avoids a division by zero.
  if (samplesPerTick > 100 && samplesPerTick < 5000) {
    m_DefaultTempo = TempoValue::FromRaw(static_cast<uint32_t>(std::lround(110250.0 / samplesPerTick * TempoValue::kFactor)));
  }
  m_DefaultRowsPerBeat = h[117] ? h[117] : 4;
  m_SongFlagSet = SongFlags::LinearSlides | SongFlags::ItCompatibleGxx | SongFlags::ExtendedFilterRange;
  const uint32_t flags = PeekU32LE(&h[118]);
  SetOrderEntries(Order(), &h[126], numOrders, 0x100, 0x100);

  // Drum settings, then the extra chunks (track settings, names, message, summary, plug-ins).
  file.SkipBytes(file.ReadU16LE());
  // The chunks are read through their own cursor, so a bad length inside them cannot shift where
  // the patterns start.
  FileCursor extra = file.TakeSubCursor(file.ReadU32LE());
  std::vector<std::string> patternNames;
  // Eight bytes are the chunk's id and its length; a shorter rest ends the loop. Chunks with an
  // unknown id are passed over.
  while (extra.HasBytes(8)) {
    uint8_t id[4];
    extra.ReadInto(id, 4);
    FileCursor chunk = extra.TakeSubCursor(extra.ReadU32LE());
    if (std::memcmp(id, "TRKL", 4) == 0) {
      for (CHANNELINDEX ch = 0; ch < numChannels && chunk.HasBytes(1); ch++) {
        std::string name;
        chunk.ReadZeroTerminatedString(name, 256);
        CopyFieldText(m_ChannelSettings[ch].name, name);
      }
    } else if (std::memcmp(id, "PATN", 4) == 0) {
      // Names come in pattern order and are kept until the patterns themselves are read below. The
      // count limit stops surplus names from piling up.
      while (chunk.HasBytes(1) && patternNames.size() < numPatterns) {
        std::string name;
        chunk.ReadZeroTerminatedString(name, 256);
        patternNames.push_back(name);
      }
    } else if (std::memcmp(id, "MSG\0", 4) == 0) {
      chunk.SkipBytes(1);
      std::vector<uint8_t> bytes(chunk.Remaining());
      chunk.ReadInto(bytes.data(), static_cast<uint32_t>(bytes.size()));
      m_SongMessage = ReadSongMessage(bytes.data(), bytes.size(), LineEndingMode::AutoDetect);
    } else if (std::memcmp(id, "SUM\0", 4) == 0) {
      // Summary: a mask byte, then artist and other texts.
      chunk.SkipBytes(6);
      std::string artist;
      chunk.ReadZeroTerminatedString(artist, 256);
      // This placeholder is not a name, so m_SongArtist is left alone.
      if (artist != "Unregistered") m_SongArtist = artist;
    }
  }

  // Patterns.
  PatternBudget budget(file);
  for (PATTERNINDEX pat = 0; pat < numPatterns && file.HasBytes(6); pat++) {
    // A row count of 0 becomes 1, as a pattern must have at least one row.
    const uint32_t rows = std::clamp<uint32_t>(file.ReadU16LE(), 1, MAX_PATTERN_ROWS);
    // The data is taken before the test below, so the cursor already stands at the next pattern
    // when this one is skipped.
    FileCursor data = file.TakeSubCursor(file.ReadU32LE());
    if (!WantPatterns(loadFlags) || !budget.Insert(*this, pat, rows)) continue;
    Pattern &pattern = m_Patterns[pat];
    if (pat < patternNames.size()) pattern.name = patternNames[pat];
    if (flags & 0x01) {
      // Packed: channel by channel, each entry for a run of rows.
      uint32_t row = 0, ch = 0;
      while (ch < numChannels && data.HasBytes(1)) {
        uint8_t info = data.ReadU8();
        uint32_t repeat = 1;
        // 0xFF announces a run: the next byte is the run length less one, then comes the real
        // mask. The bytes FF 03 01 3D give four rows with mask 1 and note byte 61, which becomes
        // note 73.
        if (info == 0xFF) {
          repeat = data.ReadU8() + 1u;
          info = data.ReadU8();
        }
        uint8_t b[kCellSize] = {};
        // Bits 0 to 6 tell which of the seven bytes are stored. The others stay 0 and are not
        // carried over from the previous entry.
        if (info & 0x7F) {
          for (uint32_t i = 0; i < kCellSize; i++) {
            if (info & (1u << i)) b[i] = data.ReadU8();
          }
        }
        PatternCell cell;
        ConvertCell(cell, b);
        // A run may cross into the next channel: with 64 rows, a run of four from row 62 fills
        // rows 62 and 63, then rows 0 and 1 of the next channel. It is cut off after the last
        // channel.
        for (; repeat > 0 && ch < numChannels; repeat--) {
          pattern.GetCell(row, static_cast<CHANNELINDEX>(ch)) = cell;
          if (++row >= rows) {
            row = 0;
            ch++;
          }
        }
      }
    } else {
      // Unpacked data goes row by row, with seven bytes for each channel. Since b starts as zeros,
      // bytes that are not read count as empty.
      for (ROWINDEX row = 0; row < rows && data.HasBytes(1); row++) {
        for (CHANNELINDEX ch = 0; ch < numChannels; ch++) {
          uint8_t b[kCellSize] = {};
          data.ReadInto(b, kCellSize);
          ConvertCell(pattern.GetCell(row, ch), b);
        }
      }
    }
  }
  return true;
}

}  // namespace Quarvel

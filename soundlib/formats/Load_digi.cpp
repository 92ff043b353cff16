// DigiBooster modules: ProTracker-style cells for up to eight channels, optionally packed.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "soundlib/formats/LoaderTools.h"
#include "soundlib/formats/Loaders.h"
#include "soundlib/model/SampleIO.h"

namespace Quarvel {

namespace {

// Loads the song from a 610-byte header with fixed offsets, then from data that follows it
// strictly in sequence: title, sample names, patterns, sample data. No stored positions are used,
// so the cursor has to pass over each pattern even when patterns aren't wanted, or the samples
// would be read from the wrong place. Packed and unpacked patterns both end in ReadCell, which
// turns four bytes into one cell.
constexpr uint32_t kHeaderSize = 610;
constexpr SAMPLEINDEX kSamples = 31;
constexpr ROWINDEX kRows = 64;

void ReadCell(PatternCell &cell, const uint8_t *b) {
  cell.note = ProTrackerPeriodToNote(((b[0] & 0x0F) << 8) | b[1]);
  // The instrument number is split: its fifth bit sits in b[0] above the period, the low four in
  // the top of b[2]. With b[0] = 0x10 and b[2] = 0x3C this gives instrument 19 and effect 0x0C.
  cell.instrument = static_cast<uint8_t>((b[2] >> 4) | (b[0] & 0x10));
  uint8_t effect = b[2] & 0x0F, param = b[3];
  if (effect == 0x08) effect = param = 0;  // sample "robot" effect: not reproduced
  // Handled before the general conversion, where E3x would have its ProTracker meaning. E30 leaves
  // the cell without an effect.
  if (effect == 0x0E && (param & 0xF0) == 0x30) {
    // E3x: play backwards.
    if (param & 0x0F) {
      cell.command = EffectCommand::S3mExtended;
      cell.param = 0x9F;
    }
    return;
  }
  if (effect == 0x0E && (param & 0xF0) == 0x80) return;  // stop the sample: no equivalent
  // Effect 0 with a parameter is an arpeggio, so only 0 with 0 counts as empty.
  if (effect || param) {
    cell.command = static_cast<EffectCommand>(effect);
    cell.param = param;
    CSoundFile::ConvertProTrackerEffect(cell);
    if (cell.command == EffectCommand::None) cell.param = 0;
  }
}

}  // namespace

bool CSoundFile::LoadDIGI(FileCursor &file, LoadFlags loadFlags) {
  file.Rewind();
  std::vector<uint8_t> h(kHeaderSize);
  if (file.ReadInto(h.data(), kHeaderSize) != kHeaderSize) return false;
  if (std::memcmp(h.data(), "DIGI Booster module\0", 20) != 0) return false;
  const uint8_t channels = h[25], lastPattern = h[46], lastOrder = h[47];
  // The order table runs from offset 48 to the sample lengths at 176, so 127 is the highest usable
  // index. Rejecting zero channels also protects the division for the pre-amp.
  if (channels < 1 || channels > 8 || lastOrder >= 128) return false;
  if (loadFlags == LoadFlags::HeaderOnly) return true;
  const bool packed = h[26] != 0;

  ResetForFormat(ModuleType::DIGI);
  char madeWith[64];
  std::snprintf(madeWith, sizeof madeWith, "Digi Booster %u.%u", unsigned(h[24] >> 4), unsigned(h[24] & 0x0F));
  m_MadeWithTracker = madeWith;
  m_NumChannels = channels;
  for (CHANNELINDEX ch = 0; ch < channels; ch++) {
    // Amiga panning, repeated for each four channels: 0 and 3 to the left, 1 and 2 to the right.
    m_ChannelSettings[ch].pan = (ch % 4 == 1 || ch % 4 == 2) ? 192 : 64;
    m_ChannelSettings[ch].volume = 64;
    m_ChannelSettings[ch].flags.reset();
  }
  m_SamplePreAmp = 256 / channels;
  Order().resize(lastOrder + 1u, ORDER_STOP);
  for (ORDERINDEX i = 0; i <= lastOrder; i++) Order()[i] = h[48 + i];

  m_NumSamples = kSamples;
  for (SAMPLEINDEX smp = 1; smp <= kSamples; smp++) {
    SongSample &sample = m_Samples[smp];
    sample.Initialize(ModuleType::DIGI);
    // The header keeps parallel arrays of 31 entries rather than one record per sample; the last,
    // the finetunes at 579, ends exactly at 610.
    const uint32_t i = smp - 1;
    sample.length = PeekU32BE(&h[176 + 4 * i]);
    const uint32_t loopStart = PeekU32BE(&h[300 + 4 * i]), loopLength = PeekU32BE(&h[424 + 4 * i]);
    sample.volume = static_cast<uint16_t>(4 * std::min<uint32_t>(h[548 + i], 64));
    // The low nibble is a signed value moved to the top of the byte: 0x0F becomes 0xF0, which is
    // -16.
    sample.finetune = static_cast<int8_t>(static_cast<uint8_t>(h[579 + i] << 4));
    if (loopLength > 2 && loopStart < sample.length) {
      sample.loopStart = loopStart;
      // Summed in 64 bits so that a huge start plus length can't wrap around and pass as a small
      // loop end.
      sample.loopEnd = static_cast<SmpLength>(std::min<uint64_t>(uint64_t(loopStart) + loopLength, sample.length));
      sample.flags.set(SampleFlags::Loop);
    }
  }
  file.ReadText(m_SongName, 32, TextMode::ZeroOrFull);
  for (SAMPLEINDEX smp = 1; smp <= kSamples; smp++) {
    uint8_t name[30] = {};
    file.ReadInto(name, 30);
    CopyFieldText(m_SampleNames[smp], FieldText(name, 30));
  }

  const uint32_t numPatterns = lastPattern + 1u;
  for (PATTERNINDEX pat = 0; pat < numPatterns; pat++) {
    FileCursor data;
    std::vector<uint8_t> mask(kRows, 0xFF);
    if (packed) {
      // The stored size covers the 64 mask bytes as well as the cells after them.
      const uint16_t size = file.ReadU16BE();
      data = file.TakeSubCursor(size);
      data.ReadInto(mask.data(), kRows);
    } else {
      data = file.TakeSubCursor(kRows * channels * 4u);
    }
    // Comes after the sub-cursor is taken, so a skipped pattern still moves the file on to the
    // next one.
    if (!WantPatterns(loadFlags) || !m_Patterns.Insert(pat, kRows)) continue;
    Pattern &pattern = m_Patterns[pat];
    if (packed) {
      // Each row's mask byte says which channels (from the top bit) have a cell.
      for (ROWINDEX row = 0; row < kRows; row++) {
        for (CHANNELINDEX ch = 0; ch < channels; ch++) {
          // A mask of 0xA0 means cells for channels 0 and 2, thus eight bytes for the row; absent
          // channels take up no data.
          if (!(mask[row] & (0x80 >> ch))) continue;
          uint8_t b[4] = {};
          data.ReadInto(b, 4);
          ReadCell(pattern.GetCell(row, ch), b);
        }
      }
    } else {
      for (ROWINDEX row = 0; row < kRows; row++) {
        for (CHANNELINDEX ch = 0; ch < channels; ch++) {
          uint8_t b[4] = {};
          data.ReadInto(b, 4);
          ReadCell(pattern.GetCell(row, ch), b);
        }
      }
    }
  }

  if (WantSamples(loadFlags)) {
    for (SAMPLEINDEX smp = 1; smp <= kSamples; smp++) {
      SongSample &sample = m_Samples[smp];
      // Kept before reading, as the next sample starts at this distance however much the reader
      // consumes or changes the length. The seek stops at the end of the file for truncated
      // modules.
      const SmpLength stored = sample.length;
      const FileCursor::pos_type start = file.Position();
      ReadSampleLimited(SampleFormats::Mono8Signed, sample, file);
      file.SeekTo(static_cast<FileCursor::pos_type>(std::min<uint64_t>(uint64_t(start) + stored, file.Size())));
    }
  }
  return true;
}

}  // namespace Quarvel

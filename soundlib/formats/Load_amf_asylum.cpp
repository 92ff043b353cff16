// ASYLUM Music Format: eight channels of ProTracker-style patterns and 64 sample slots.
#include <algorithm>
#include <cstring>
#include <vector>

#include "soundlib/formats/LoaderTools.h"
#include "soundlib/formats/Loaders.h"
#include "soundlib/model/SampleIO.h"

namespace Quarvel {

namespace {

// Loads a module made of fixed-size sections: header, 256 order bytes, 64 sample headers, patterns
// and then sample data. The size of all but the sample data is checked before the song is reset.
// After that a single cursor runs through the file once, so entries that are unused or unwanted
// still have to be read past.
constexpr uint32_t kHeaderSize = 38;
constexpr uint32_t kSampleHeaderSize = 37;
constexpr CHANNELINDEX kChannels = 8;
constexpr ROWINDEX kRows = 64;

}  // namespace

bool CSoundFile::LoadAMF_Asylum(FileCursor &file, LoadFlags loadFlags) {
  file.Rewind();
  uint8_t h[kHeaderSize];
  if (file.ReadInto(h, kHeaderSize) != kHeaderSize) return false;
  // The 25 bytes are the 24 visible characters and the zero behind them.
  if (std::memcmp(h, "ASYLUM Music Format V1.0\0", 25) != 0) return false;
  const uint8_t numSamples = h[34], numPatterns = h[35], numOrders = h[36], restart = h[37];
  if (numSamples > 64) return false;
  // A pattern takes 64 * 8 * 4 = 2048 bytes; 2624 is the 256 order bytes plus 64 sample headers of
  // 37.
  if (!file.HasBytes(2048u * numPatterns + 2624u)) return false;
  if (loadFlags == LoadFlags::HeaderOnly) return true;

  ResetForFormat(ModuleType::AMF_ASYLUM);
  m_NumChannels = kChannels;
  for (CHANNELINDEX ch = 0; ch < kChannels; ch++) {
    // Channels 0, 3, 4 and 7 go to the left, 1, 2, 5 and 6 to the right.
    m_ChannelSettings[ch].pan = (ch % 4 == 1 || ch % 4 == 2) ? 192 : 64;
    m_ChannelSettings[ch].volume = 64;
    m_ChannelSettings[ch].flags.reset();
  }
  m_DefaultSpeed = h[32];
  m_DefaultTempo = TempoValue(h[33]);
  if (restart < numOrders) m_RestartOrder = restart;

  uint8_t orders[256];
  // The whole table is read whatever the order count, which puts the cursor on the first sample
  // header.
  file.ReadFixedArray(orders);
  Order().resize(numOrders, ORDER_STOP);
  for (ORDERINDEX i = 0; i < numOrders; i++) Order()[i] = orders[i];

  // All 64 headers are stored; the count says how many are in use.
  m_NumSamples = numSamples;
  for (SAMPLEINDEX smp = 1; smp <= 64; smp++) {
    uint8_t sh[kSampleHeaderSize];
    file.ReadInto(sh, kSampleHeaderSize);
    if (smp > numSamples) continue;
    SongSample &sample = m_Samples[smp];
    sample.Initialize(ModuleType::AMF_ASYLUM);
    CopyFieldText(m_SampleNames[smp], FieldText(sh, 22));
    // Moves the signed low nibble to the top of the byte: 7 becomes 112 and 15, meaning -1,
    // becomes -16.
    sample.finetune = static_cast<int8_t>(static_cast<uint8_t>(sh[22] << 4));
    sample.volume = static_cast<uint16_t>(4 * std::min<uint32_t>(sh[23], 64));
    sample.transpose = static_cast<int8_t>(sh[24]);
    sample.length = PeekU32LE(sh + 25);
    const uint32_t loopStart = PeekU32LE(sh + 29), loopLength = PeekU32LE(sh + 33);
    // Lengths up to 2 mean no loop. With 4000 sample bytes, start 100 and length 5000, the end is
    // cut to 4000; the 64-bit sum cannot wrap.
    if (loopLength > 2 && loopStart < sample.length) {
      sample.loopStart = loopStart;
      sample.loopEnd = static_cast<SmpLength>(std::min<uint64_t>(uint64_t(loopStart) + loopLength, sample.length));
      sample.flags.set(SampleFlags::Loop);
    }
  }

  for (PATTERNINDEX pat = 0; pat < numPatterns; pat++) {
    FileCursor data = file.TakeSubCursor(kRows * kChannels * 4);
    if (!WantPatterns(loadFlags) || !m_Patterns.Insert(pat, kRows)) continue;
    Pattern &pattern = m_Patterns[pat];
    for (ROWINDEX row = 0; row < kRows; row++) {
      for (CHANNELINDEX ch = 0; ch < kChannels; ch++) {
        uint8_t b[4] = {};
        data.ReadInto(b, 4);
        PatternCell &cell = pattern.GetCell(row, ch);
        // Maps 1..107 to notes 14..120; 0 and higher values leave the note empty.
        if (b[0] >= 1 && b[0] <= 107) cell.note = static_cast<NoteValue>(b[0] + 13);
        cell.instrument = b[1];
        // Command 0 with parameter 0 is an empty effect, but command 0 with a parameter is kept
        // for the conversion.
        if ((b[2] || b[3]) && b[2] <= 0x0F) {
          cell.command = static_cast<EffectCommand>(b[2]);
          cell.param = b[3];
          ConvertProTrackerEffect(cell);
          if (cell.command == EffectCommand::None) cell.param = 0;
        }
      }
    }
  }

  if (WantSamples(loadFlags)) {
    // Sample data lies in slot order with no stored offsets, so each read relies on where the one
    // before it ended.
    for (SAMPLEINDEX smp = 1; smp <= numSamples; smp++) ReadSampleLimited(SampleFormats::Mono8Signed, m_Samples[smp], file);
  }
  return true;
}

}  // namespace Quarvel

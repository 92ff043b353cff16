// Extreme's Tracker modules (the 1.x format): length-prefixed texts, 64-row patterns of packed
// rows with any number of effects per cell, and optionally packed samples.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "soundlib/formats/AMSTools.h"
#include "soundlib/formats/LoaderTools.h"
#include "soundlib/formats/Loaders.h"
#include "soundlib/model/SampleIO.h"

namespace Quarvel {

namespace {

// Loads a module as one forward pass: sample headers, texts, orders, patterns and finally sample
// data. There are no offsets to jump by, so every section must be consumed in full, including
// entries beyond the limits and patterns that are not wanted. The sample flags are kept aside from
// the headers until the data at the end needs them. Texts, packed patterns and packed samples are
// decoded by helpers shared with the 2.x loader.
constexpr uint32_t kSampleHeaderSize = 17;
constexpr ROWINDEX kPatternRows = 64;

// Sample flags.
constexpr uint8_t kSmp16Bit = 0x04;
constexpr uint8_t kSmpPacked = 0x80;

}  // namespace

bool CSoundFile::LoadAMS(FileCursor &file, LoadFlags loadFlags) {
  file.Rewind();
  uint8_t h[18];
  if (file.ReadInto(h, 18) != 18 || std::memcmp(h, "Extreme", 7) != 0) return false;
  // What follows the seven signature letters: minor version, major version, channel bits, sample
  // count, pattern count and order count, with the length of an extra block at offset 9.
  const uint8_t *hdr = h + 7;
  if (hdr[1] != 1) return false;
  const uint8_t numSamples = hdr[3];
  const uint16_t numPatterns = PeekU16LE(hdr + 4), numOrders = PeekU16LE(hdr + 6);
  const uint16_t extraLength = PeekU16LE(hdr + 9);
  // Checked before the song is reset; it also ensures that the sample headers below can be read
  // whole.
  if (!file.HasBytes(extraLength + kSampleHeaderSize * numSamples)) return false;
  if (loadFlags == LoadFlags::HeaderOnly) return true;

  ResetForFormat(ModuleType::AMS);
  char madeWith[64];
  std::snprintf(madeWith, sizeof madeWith, "Extreme's Tracker %u.%u", unsigned(hdr[1]), unsigned(hdr[0]));
  m_MadeWithTracker = madeWith;
  m_SongFlagSet = SongFlags::ItOldEffects | SongFlags::ItCompatibleGxx;
  // The low five bits hold the count less one, giving 1 to 32 channels.
  m_NumChannels = static_cast<CHANNELINDEX>((hdr[2] & 0x1F) + 1);
  for (CHANNELINDEX ch = 0; ch < m_NumChannels; ch++) {
    m_ChannelSettings[ch].pan = 128;
    m_ChannelSettings[ch].volume = 64;
    m_ChannelSettings[ch].flags.reset();
  }
  file.SkipBytes(extraLength);

  m_NumSamples = numSamples;
  std::vector<uint8_t> sampleFlags(numSamples + 1u, 0);
  for (SAMPLEINDEX smp = 1; smp <= numSamples; smp++) {
    uint8_t sh[kSampleHeaderSize];
    file.ReadInto(sh, kSampleHeaderSize);
    SongSample &sample = m_Samples[smp];
    sample.Initialize(ModuleType::AMS);
    // Lengths and loop points are stored in bytes but used in sample frames: 1000 bytes of 16-bit
    // data are 500 frames.
    const uint32_t divisor = (sh[16] & kSmp16Bit) ? 2 : 1;
    sample.length = PeekU32LE(sh) / divisor;
    const uint32_t loopStart = PeekU32LE(sh + 4) / divisor, loopEnd = PeekU32LE(sh + 8) / divisor;
    if (loopStart < loopEnd && loopStart < sample.length) {
      sample.loopStart = loopStart;
      sample.loopEnd = std::min(loopEnd, sample.length);
      sample.flags.set(SampleFlags::Loop);
    }
    // The high nibble is the pan position, 8 giving 128. Zero means that the sample sets no
    // panning.
    if (sh[12] >> 4) {
      sample.pan = static_cast<uint16_t>((sh[12] >> 4) * 16);
      sample.flags.set(SampleFlags::Panning);
    }
    // The low nibble is a signed finetune, moved to the top of the byte so that its sign bit lands
    // in place: 1 gives 16, 15 gives -16.
    sample.finetune = static_cast<int8_t>(static_cast<uint8_t>(sh[12] << 4));
    const uint16_t rate = PeekU16LE(sh + 13);
    sample.c5Speed = rate ? rate : DEFAULT_C5_SPEED;
    // Doubles the stored volume: 64 becomes 128, and anything from 128 up is held at 256.
    sample.volume = static_cast<uint16_t>(std::min<uint32_t>(sh[15] * 2u, 256));
    sampleFlags[smp] = sh[16];
  }

  m_SongName = ReadAmsText(file);
  for (SAMPLEINDEX smp = 1; smp <= numSamples; smp++) CopyFieldText(m_SampleNames[smp], ReadAmsText(file));
  for (CHANNELINDEX ch = 0; ch < m_NumChannels; ch++) CopyFieldText(m_ChannelSettings[ch].name, ReadAmsText(file));
  // Each name takes at least its length byte, so a damaged count stops at the end of the file.
  std::vector<std::string> patternNames;
  for (uint32_t pat = 0; pat < numPatterns && file.HasBytes(1); pat++) patternNames.push_back(ReadAmsText(file));
  // The description is stored packed; its text is not kept.
  file.SkipBytes(file.ReadU16LE());

  Order().resize(static_cast<ORDERINDEX>(std::min<uint32_t>(numOrders, MAX_ORDERS)), ORDER_STOP);
  // Entries past MAX_ORDERS are still read, so that the cursor ends up at the first pattern.
  for (uint32_t i = 0; i < numOrders && file.HasBytes(2); i++) {
    const uint16_t pat = file.ReadU16LE();
    if (i < MAX_ORDERS) Order()[static_cast<ORDERINDEX>(i)] = pat;
  }

  // Every pattern has 64 rows; its packed data follows its stored length.
  PatternBudget budget(file);
  for (PATTERNINDEX pat = 0; pat < numPatterns && file.HasBytes(4); pat++) {
    // Taken before any test can skip the pattern, which moves the file on to the next one.
    FileCursor data = file.TakeSubCursor(file.ReadU32LE());
    if (pat >= MAX_PATTERNS || !WantPatterns(loadFlags) || !budget.Insert(*this, pat, kPatternRows)) continue;
    if (pat < patternNames.size()) m_Patterns[pat].name = patternNames[pat];
    ReadAmsPattern(m_Patterns[pat], m_NumChannels, data);
  }

  if (WantSamples(loadFlags)) {
    for (SAMPLEINDEX smp = 1; smp <= numSamples; smp++) {
      SongSample &sample = m_Samples[smp];
      const bool is16Bit = (sampleFlags[smp] & kSmp16Bit) != 0;
      if (sampleFlags[smp] & kSmpPacked) {
        // Too little data for a packed sample ends sample reading, but the song loaded so far is
        // kept.
        if (!file.HasBytes(10)) break;
        ReadAmsPackedSample(sample, file, is16Bit);
      } else {
        ReadSampleLimited(is16Bit ? SampleFormats::Mono16LESigned : SampleFormats::Mono8Signed, sample, file);
      }
    }
  }
  return true;
}

}  // namespace Quarvel

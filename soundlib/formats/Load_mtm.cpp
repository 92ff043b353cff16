// MultiTracker modules: patterns built from shared 64-row tracks.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "soundlib/formats/LoaderTools.h"
#include "soundlib/formats/Loaders.h"
#include "soundlib/model/SampleIO.h"

namespace Quarvel {

namespace {

// Loads a song whose patterns hold no cells of their own, just track numbers that point into a
// shared pool of tracks. The header and the summed size of the tables are checked before the song
// is reset, so a rejected file leaves it untouched. From there one cursor walks the stored order:
// sample headers, orders, tracks, track numbers, message, sample data. Every part ahead of the
// sample data must be consumed even when its content is not wanted, or the next part would be read
// from the wrong place.
constexpr uint32_t kHeaderSize = 66;
constexpr uint32_t kSampleHeaderSize = 37;
constexpr uint32_t kTrackSize = 192;  // 64 rows of 3 bytes
constexpr uint32_t kTrackRows = 64;

}  // namespace

bool CSoundFile::LoadMTM(FileCursor &file, LoadFlags loadFlags) {
  file.Rewind();
  uint8_t h[kHeaderSize];
  if (file.ReadInto(h, kHeaderSize) != kHeaderSize) return false;
  const uint16_t numTracks = PeekU16LE(h + 24);
  const uint8_t lastPattern = h[26], lastOrder = h[27];
  const uint16_t messageLength = PeekU16LE(h + 28);
  const uint8_t numSamples = h[30], rowsByte = h[32], numChannels = h[33];
  if (std::memcmp(h, "MTM", 3) != 0 || (lastOrder & 0x80) || numChannels < 1 || numChannels > 32 || lastPattern >= 240)
    return false;
  const uint32_t numPatterns = lastPattern + 1u;
  // Sample data is not counted, so a file cut off there still passes. One sample, 10 tracks, 2
  // patterns and no message need 37 + 128 + 1920 + 128 = 2213 bytes.
  const uint64_t needed = uint64_t(kSampleHeaderSize) * numSamples + 128 + uint64_t(kTrackSize) * numTracks +
                          64ull * numPatterns + messageLength;
  if (needed > file.Remaining()) return false;
  if (loadFlags == LoadFlags::HeaderOnly) return true;

  ResetForFormat(ModuleType::MTM);
  m_SongName = FieldText(h + 4, 20);
  m_NumChannels = numChannels;
  m_NumSamples = numSamples;
  char madeWith[64];
  std::snprintf(madeWith, sizeof madeWith, "MultiTracker %u.%u", unsigned(h[3] >> 4), unsigned(h[3] & 0x0F));
  m_MadeWithTracker = madeWith;

  for (SAMPLEINDEX smp = 1; smp <= numSamples; smp++) {
    uint8_t sh[kSampleHeaderSize];
    file.ReadInto(sh, kSampleHeaderSize);
    SongSample &sample = m_Samples[smp];
    sample.Initialize(ModuleType::MTM);
    CopyFieldText(m_SampleNames[smp], FieldText(sh, 22));
    const uint8_t volume = sh[35];
    sample.volume = volume > 64 ? 256 : static_cast<uint16_t>(volume * 4);
    const uint32_t length = PeekU32LE(sh + 22);
    if (length < 3) continue;
    sample.length = length;
    sample.loopStart = PeekU32LE(sh + 26);
    sample.loopEnd = std::min(PeekU32LE(sh + 30), length);
    // A loop must span more than 4 bytes: 10 to 14 is dropped, 10 to 15 stays. The 64-bit sum
    // cannot wrap on a huge start.
    if (uint64_t(sample.loopStart) + 4 >= sample.loopEnd) sample.loopStart = sample.loopEnd = 0;
    if (sample.loopEnd != 0) sample.flags.set(SampleFlags::Loop);
    // The low nibble is a signed finetune moved to the top of the byte: 0x07 gives 112, 0x0F gives
    // -16. The high nibble is shifted out.
    sample.finetune = static_cast<int8_t>(static_cast<uint8_t>(static_cast<int8_t>(sh[34]) * 16));
    sample.c5Speed = TransposeToFrequency(0, sample.finetune);
    if (sh[36] & 0x01) {
      // Stored in bytes.
      sample.flags.set(SampleFlags::Is16Bit);
      // Halved only now, because the clamp and the loop test above work in bytes.
      sample.length /= 2;
      sample.loopStart /= 2;
      sample.loopEnd /= 2;
    }
  }

  for (CHANNELINDEX ch = 0; ch < 32; ch++) {
    ChannelSettings &settings = m_ChannelSettings[ch];
    settings.flags.reset();
    settings.volume = 64;
    settings.pan = static_cast<uint16_t>((h[34 + ch] & 0x0F) * 16 + 8);
  }

  uint8_t orders[128];
  file.ReadFixedArray(orders);
  SetOrderEntries(Order(), orders, lastOrder + 1u);

  const ROWINDEX rows = rowsByte ? rowsByte : 64;
  // Tracks are stored ahead of the track numbers that refer to them, so they get their own cursor
  // for jumping about while the main one reads on.
  FileCursor tracks = file.TakeSubCursor(kTrackSize * numTracks);
  std::vector<uint16_t> trackNumbers;
  for (uint32_t pat = 0; pat < numPatterns; pat++) {
    file.ReadElements(trackNumbers, 32);
    if (!WantPatterns(loadFlags)) continue;
    if (!m_Patterns.Insert(static_cast<PATTERNINDEX>(pat), rows)) {
      // Moves past the remaining number tables so that the message is still found: a failure at
      // pattern 3 of 10 skips 6 * 64 = 384 bytes.
      file.SkipBytes(64 * (numPatterns - pat - 1));
      break;
    }
    Pattern &pattern = m_Patterns[static_cast<PATTERNINDEX>(pat)];
    for (CHANNELINDEX ch = 0; ch < 32; ch++) {
      const uint16_t t = trackNumbers[ch];
      // Track numbers count from 1, and 0 leaves the channel empty.
      if (t == 0 || t > numTracks || ch >= numChannels) continue;
      FileCursor track = tracks.SubCursorAt((t - 1u) * kTrackSize, kTrackSize);
      for (ROWINDEX row = 0; row < std::min(rows, kTrackRows); row++) {
        uint8_t b[3] = {};
        track.ReadInto(b, 3);
        PatternCell &cell = pattern.GetCell(row, ch);
        const uint8_t note = b[0] >> 2;
        if (note) cell.note = static_cast<NoteValue>(note + 37);
        // Six bits split over two bytes: 0x61 0x2C holds note 24 (stored as 61), instrument 18 and
        // effect 0x0C.
        cell.instrument = static_cast<uint8_t>(((b[0] & 0x03) << 4) | (b[1] >> 4));
        uint8_t effect = b[1] & 0x0F, param = b[2];
        // With both nibbles set the high one wins: 0x35 becomes 0x30.
        if (effect == 0x0A) param = param < 16 ? (param & 0x0F) : (param & 0xF0);
        if (effect == 0x08) effect = param = 0;  // no panning in this format's replay
        if (effect || param) {
          cell.command = static_cast<EffectCommand>(effect);
          cell.param = param;
          ConvertProTrackerEffect(cell);
        }
      }
    }
  }

  if (messageLength) ReadFixedLineMessage(file, messageLength, 39, 1);

  if (WantSamples(loadFlags)) {
    // Bodies follow one another without offsets, so they must be read in header order.
    for (SAMPLEINDEX smp = 1; smp <= numSamples; smp++) {
      SongSample &sample = m_Samples[smp];
      if (sample.length == 0) continue;
      const SampleFormat format = sample.flags[SampleFlags::Is16Bit] ? SampleFormats::Mono16LEUnsigned
                                                                     : SampleFormats::Mono8Unsigned;
      ReadSampleLimited(format, sample, file);
    }
  }

  m_MinPeriod = 64;
  m_MaxPeriod = 0x7FFF;
  return true;
}

}  // namespace Quarvel

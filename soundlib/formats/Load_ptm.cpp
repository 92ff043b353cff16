// PolyTracker modules: S3M-like packed patterns with a few effects of their own.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "soundlib/formats/LoaderTools.h"
#include "soundlib/formats/Loaders.h"
#include "soundlib/model/SampleIO.h"

namespace Quarvel {

namespace {

// Reads a PTM module: the fixed header, the sample headers right behind it, and then the patterns
// at offsets the header lists. The song stays untouched until the header's counts and magic have
// been checked. Sample data is fetched through copies of the cursor while the main cursor walks
// the headers, and pattern cells are decoded by a callback that shares the main cursor with
// ReadPackedRows. Effects go through ConvertEffect, which leaves the first sixteen numbers to the
// ProTracker conversion.
constexpr uint32_t kHeaderSize = 608;
constexpr uint32_t kSampleHeaderSize = 80;
constexpr ROWINDEX kRows = 64;

// Sample flags.
constexpr uint8_t kSmpTypeMask = 0x03;
constexpr uint8_t kSmpTypePcm = 0x01;
constexpr uint8_t kSmpLoop = 0x04;
constexpr uint8_t kSmpPingPong = 0x08;
constexpr uint8_t kSmp16Bit = 0x10;

// Effects 0 to 15 take the ProTracker path, 16 to 23 index kExtra, so 17 gives Retrigger, and
// higher ones become None. The parameter is adjusted after this mapping because the tests look at
// the resulting command.
void ConvertEffect(PatternCell &cell, uint8_t effect, uint8_t param) {
  cell.param = param;
  if (effect <= 15) {
    cell.command = static_cast<EffectCommand>(effect);
    CSoundFile::ConvertProTrackerEffect(cell);
  } else {
    static constexpr EffectCommand kExtra[8] = {
        EffectCommand::GlobalVolume,         EffectCommand::Retrigger,          EffectCommand::FineVibrato,
        EffectCommand::NoteSlideUp,          EffectCommand::NoteSlideDown,      EffectCommand::NoteSlideUpRetrigger,
        EffectCommand::NoteSlideDownRetrigger, EffectCommand::ReverseOffset,
    };
    cell.command = effect <= 23 ? kExtra[effect - 16] : EffectCommand::None;
  }
  if (cell.command == EffectCommand::Panning) {
    uint8_t p = cell.param;
    if (p > 135) p &= 0x7F;
    else if (p >= 129) p = 128;
    cell.param = static_cast<uint8_t>((p & 0x7F) * 255 / 127);
  } else if (cell.command == EffectCommand::GlobalVolume) {
    // A stored 0 to 64 becomes 0 to 128; larger values are held at 64 before the doubling, so the
    // result fits the byte.
    cell.param = static_cast<uint8_t>(2 * std::min<uint8_t>(cell.param, 64));
  }
  if (cell.command == EffectCommand::None) cell.param = 0;
}

}  // namespace

bool CSoundFile::LoadPTM(FileCursor &file, LoadFlags loadFlags) {
  file.Rewind();
  std::vector<uint8_t> h(kHeaderSize);
  if (file.ReadInto(h.data(), kHeaderSize) != kHeaderSize) return false;
  const uint16_t numOrders = PeekU16LE(&h[32]), numSamples = PeekU16LE(&h[34]);
  const uint16_t numPatterns = PeekU16LE(&h[36]), numChannels = PeekU16LE(&h[38]);
  if (h[28] != 26 || h[30] > 2 || PeekU16LE(&h[40]) != 0 || std::memcmp(&h[44], "PTMF", 4) != 0) return false;
  // These limits keep the list reads inside the 608-byte header: 256 orders fill bytes 96 to 351,
  // and 128 pattern offsets of two bytes fill the rest.
  if (numOrders < 1 || numOrders > 256 || numSamples < 1 || numSamples > 255 || numPatterns < 1 ||
      numPatterns > 128 || numChannels < 1 || numChannels > 32)
    return false;
  if (!file.HasBytes(kSampleHeaderSize * numSamples)) return false;
  if (loadFlags == LoadFlags::HeaderOnly) return true;

  ResetForFormat(ModuleType::PTM);
  m_SongName = FieldText(&h[0], 28);
  char madeWith[64];
  std::snprintf(madeWith, sizeof madeWith, "PolyTracker %u.%02x", unsigned(h[30]), unsigned(h[29]));
  m_MadeWithTracker = madeWith;
  m_SongFlagSet = SongFlags::ItOldEffects | SongFlags::ItCompatibleGxx;
  m_NumChannels = numChannels;
  for (CHANNELINDEX ch = 0; ch < 32; ch++) {
    ChannelSettings &settings = m_ChannelSettings[ch];
    settings.volume = 64;
    settings.flags.reset();
    // Spreads 16 positions over the pan range: 0 gives 4, 8 gives 132 and 15 gives 244.
    settings.pan = static_cast<uint16_t>((h[64 + ch] & 0x0F) * 16 + 4);
  }
  SetOrderEntries(Order(), &h[96], numOrders);

  // Samples.
  m_NumSamples = std::min<SAMPLEINDEX>(numSamples, MAX_SAMPLES - 1);
  for (SAMPLEINDEX smp = 1; smp <= m_NumSamples; smp++) {
    uint8_t sh[kSampleHeaderSize];
    file.ReadInto(sh, kSampleHeaderSize);
    SongSample &sample = m_Samples[smp];
    sample.Initialize(ModuleType::PTM);
    CopyFieldText(m_SampleNames[smp], FieldText(sh + 48, 28));
    CopyFieldText(sample.fileName, FieldText(sh + 1, 12));
    const uint8_t flags = sh[0];
    sample.volume = static_cast<uint16_t>(4 * std::min<uint32_t>(sh[13], 64));
    // The stored rate is that of the octave below middle C.
    const uint16_t rate = PeekU16LE(sh + 14);
    sample.c5Speed = 2u * (rate ? rate : DEFAULT_C5_SPEED);
    // An entry of another type keeps its names, volume and rate but gets no length or data.
    if ((flags & kSmpTypeMask) != kSmpTypePcm) continue;
    const bool is16Bit = (flags & kSmp16Bit) != 0;
    const uint32_t divisor = is16Bit ? 2 : 1;
    const uint32_t offset = PeekU32LE(sh + 18);
    sample.length = PeekU32LE(sh + 22) / divisor;
    const uint32_t loopStart = PeekU32LE(sh + 26) / divisor, loopEnd = PeekU32LE(sh + 30) / divisor;
    if ((flags & kSmpLoop) && loopStart < loopEnd) {
      sample.loopStart = loopStart;
      sample.loopEnd = std::min(loopEnd, sample.length);
      sample.flags.set(SampleFlags::Loop);
      if (flags & kSmpPingPong) sample.flags.set(SampleFlags::PingPongLoop);
    }
    if (!WantSamples(loadFlags) || sample.length == 0) {
      // The data read below is not reached for this sample, so its width has to be noted here.
      sample.flags.set(SampleFlags::Is16Bit, is16Bit);
      continue;
    }
    // The copy does the seeking because file must stay among the sample headers for the next pass.
    FileCursor data = file;
    if (!data.SeekTo(offset)) {
      sample.length = 0;
      continue;
    }
    const SampleFormat format = is16Bit ? SampleFormat(16, SampleLayout::Mono, ByteOrder::Little, SampleEncoding::DeltaBytePairs)
                                        : SampleFormats::Mono8Delta;
    ReadSampleLimited(format, sample, data);
  }

  if (!WantPatterns(loadFlags)) return true;
  for (PATTERNINDEX pat = 0; pat < numPatterns; pat++) {
    // Offsets count units of 16 bytes, so 0x30 means byte 768. The pattern is inserted before the
    // offset is tested, so one with offset 0 still exists with 64 empty rows.
    const uint32_t offset = uint32_t(PeekU16LE(&h[352 + 2 * pat])) * 16;
    if (!m_Patterns.Insert(pat, kRows) || offset == 0 || !file.SeekTo(offset)) continue;
    ReadPackedRows(file, m_Patterns[pat], m_NumChannels, kRows, [&](PatternCell &cell, uint8_t mask) {
      // The fields follow in a fixed order, note with instrument, effect, then volume, so these
      // tests must not be rearranged: each read moves the cursor that ReadPackedRows goes on with.
      if (mask & 0x20) {
        const uint8_t note = file.ReadU8();
        cell.instrument = file.ReadU8();
        if (note == 254) cell.note = NOTE_NOTECUT;
        else if (note >= 1 && note <= 120) cell.note = note;
      }
      if (mask & 0x40) {
        const uint8_t effect = file.ReadU8();
        const uint8_t param = file.ReadU8();
        ConvertEffect(cell, effect, param);
      }
      if (mask & 0x80) {
        cell.volumeCommand = VolumeCommand::Volume;
        cell.volumeParam = std::min<uint8_t>(file.ReadU8(), 64);
      }
    });
  }
  return true;
}

}  // namespace Quarvel

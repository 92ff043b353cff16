// Velvet Studio modules (the 2.x format of the AMS family): instruments that each bring their
// own samples, sample map and three envelopes, packed rows in which a cell may carry several
// effects, and samples stored raw or packed.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "soundlib/formats/AMSTools.h"
#include "soundlib/formats/LoaderTools.h"
#include "soundlib/formats/Loaders.h"
#include "soundlib/model/SampleIO.h"
#include "soundlib/formats/XMTools.h"

namespace Quarvel {

namespace {

constexpr CHANNELINDEX kChannels = 32;
constexpr uint32_t kSampleMapSize = 120;
constexpr uint32_t kSampleHeaderSize = 20;

// Header flags.
constexpr uint16_t kLinearSlides = 0x40;

// Sample flags.
constexpr uint8_t kSmpPacked = 0x03;
constexpr uint8_t kSmp16BitOld = 0x04;  // 2.0 and 2.1
constexpr uint8_t kSmpLoop = 0x08;
constexpr uint8_t kSmpPingPong = 0x10;
constexpr uint8_t kSmpReverse = 0x40;
constexpr uint8_t kSmp16Bit = 0x80;

// Envelope flags, three per envelope (volume, pan, vibrato from the lowest bits up).
constexpr uint16_t kEnvLoop = 0x01;
constexpr uint16_t kEnvSustain = 0x02;
constexpr uint16_t kEnvEnabled = 0x04;

constexpr uint16_t kFadeOutMask = 0x0FFF;

// The description is packed with runs; a run gives at most 255 bytes from 3.
constexpr size_t kMaxDescription = 0x10000;

// Stored values: volume 0 ... 127, pan 0 ... 255 around 128, vibrato 0 ... 255 around 128 (kept
// as they are: the pitch envelope of these songs has the wider range).
enum class EnvelopeKind { Volume, Pan, Pitch };

uint8_t ConvertEnvelopeValue(uint8_t v, EnvelopeKind kind) {
  switch (kind) {
    case EnvelopeKind::Volume: return static_cast<uint8_t>(std::min((v + 1) / 2, 64));
    case EnvelopeKind::Pan: return static_cast<uint8_t>(std::min((v + 2) / 4, 64));
    default: return v;
  }
}

void ReadEnvelope(FileCursor &file, InstrumentEnvelope &env, EnvelopeKind kind) {
  env = InstrumentEnvelope{};
  uint8_t h[5];
  file.ReadInto(h, 5);  // speed, sustain point, loop start, loop end, point count
  env.sustainStart = env.sustainEnd = h[1];
  env.loopStart = h[2];
  env.loopEnd = h[3];
  uint32_t tick = 0;
  for (uint32_t i = 0; i < h[4]; i++) {
    uint8_t p[3];
    if (file.ReadInto(p, 3) != 3) break;
    // Each point stores its distance from the previous one in 9 bits.
    if (i != 0) tick += std::max(1, p[0] | ((p[1] & 0x01) << 8));
    env.AddPoint(static_cast<uint16_t>(std::min<uint32_t>(tick, 0xFFFF)), ConvertEnvelopeValue(p[2], kind));
  }
}

void ApplyEnvelopeFlags(InstrumentEnvelope &env, uint16_t flags) {
  env.flags.set(EnvelopeFlags::Enabled, (flags & kEnvEnabled) != 0 && env.pointCount != 0);
  env.flags.set(EnvelopeFlags::Loop, (flags & kEnvLoop) != 0);
  env.flags.set(EnvelopeFlags::Sustain, (flags & kEnvSustain) != 0);
}

struct StoredSample {
  SAMPLEINDEX index;
  uint8_t flags;
  bool is16Bit;
};

void ReadSampleHeader(FileCursor &file, SongSample &sample, uint8_t &flags, bool &is16Bit, bool oldVersion) {
  uint8_t h[kSampleHeaderSize];
  file.ReadInto(h, kSampleHeaderSize);
  sample.Initialize(ModuleType::AMS_VELVET);
  flags = h[19];
  is16Bit = (flags & (oldVersion ? kSmp16BitOld : kSmp16Bit)) != 0;
  sample.length = std::min(PeekU32LE(h), MAX_SAMPLE_LENGTH);
  const uint32_t loopStart = PeekU32LE(h + 4), loopEnd = std::min(PeekU32LE(h + 8), sample.length);
  if ((flags & kSmpLoop) && loopStart < loopEnd) {
    sample.loopStart = loopStart;
    sample.loopEnd = loopEnd;
    sample.flags.set(SampleFlags::Loop);
    if (flags & kSmpPingPong) sample.flags.set(SampleFlags::PingPongLoop);
  }
  // h[12..13] is the rate the sound was recorded at, which playback does not use.
  const uint8_t panFinetune = h[14];
  if (panFinetune >> 4) {
    sample.pan = static_cast<uint16_t>((panFinetune >> 4) * 16);
    sample.flags.set(SampleFlags::Panning);
  }
  sample.finetune = static_cast<int8_t>(static_cast<uint8_t>(panFinetune << 4));
  // The middle-C rate already includes the relative tone and finetune, which are kept for
  // reference; only a song without the rate needs them.
  const uint16_t c4Speed = PeekU16LE(h + 15);
  sample.transpose = static_cast<int8_t>(h[17]);
  sample.c5Speed = c4Speed ? c4Speed : CSoundFile::TransposeToFrequency(sample.transpose, sample.finetune);
  sample.volume = static_cast<uint16_t>(std::min<uint32_t>(h[18] * 2u, 256));
}

// The song description: packed length (this 11-byte header included), unpacked length, three
// method bytes, then the text in which 0xFF starts a run of (value, count).
std::string ReadDescription(FileCursor &file) {
  const uint32_t packedLength = file.ReadU32LE(), unpackedLength = file.ReadU32LE();
  file.SkipBytes(3);
  FileCursor packed = file.TakeSubCursor(packedLength > 11 ? packedLength - 11 : 0);
  const size_t limit = std::min<size_t>(unpackedLength, kMaxDescription);
  std::string text;
  while (packed.HasBytes(1) && text.size() < limit) {
    const uint8_t c = packed.ReadU8();
    if (c == 0xFF) {
      if (!packed.HasBytes(2)) break;  // a run cut off by the end of the text
      const uint8_t value = packed.ReadU8(), count = packed.ReadU8();
      text.append(std::min<size_t>(count, limit - text.size()), static_cast<char>(value));
    } else {
      text.push_back(static_cast<char>(c));
    }
  }
  return ReadSongMessage(reinterpret_cast<const uint8_t *>(text.data()), text.size(), LineEndingMode::AutoDetect);
}

void ReverseSample(SongSample &sample) {
  if (!sample.HasData() || sample.length < 2) return;
  if (sample.flags[SampleFlags::Is16Bit]) std::reverse(sample.Data16(), sample.Data16() + sample.length);
  else std::reverse(sample.Data8(), sample.Data8() + sample.length);
  if (sample.flags[SampleFlags::Loop]) {
    const SmpLength start = sample.length - sample.loopEnd, end = sample.length - sample.loopStart;
    sample.loopStart = start;
    sample.loopEnd = end;
  }
}

}  // namespace

bool CSoundFile::LoadAMS2(FileCursor &file, LoadFlags loadFlags) {
  file.Rewind();
  if (!file.MatchSignature("AMShdr\x1A")) return false;
  std::string name = ReadAmsText(file);
  if (!file.HasBytes(2)) return false;
  const uint8_t minor = file.ReadU8(), major = file.ReadU8();
  if (major != 2 || minor > 2) return false;
  if (loadFlags == LoadFlags::HeaderOnly) return true;

  ResetForFormat(ModuleType::AMS_VELVET);
  char madeWith[64];
  std::snprintf(madeWith, sizeof madeWith, "Velvet Studio %u.%u", unsigned(major), unsigned(minor));
  m_MadeWithTracker = madeWith;
  m_SongName = name;
  m_NumChannels = kChannels;
  for (CHANNELINDEX ch = 0; ch < kChannels; ch++) {
    m_ChannelSettings[ch].pan = 128;
    m_ChannelSettings[ch].volume = 64;
    m_ChannelSettings[ch].flags.reset();
  }
  const uint8_t numInstruments = file.ReadU8();
  const uint16_t numPatterns = file.ReadU16LE(), numOrders = file.ReadU16LE();
  if (minor < 2) {
    // Whole BPM in a byte.
    m_DefaultTempo = TempoValue(std::max<uint32_t>(file.ReadU8(), 32));
  } else {
    // 1/256 BPM.
    const uint32_t raw = file.ReadU16LE();
    m_DefaultTempo = TempoValue::FromRaw(std::max<uint32_t>(static_cast<uint32_t>(uint64_t(raw) * TempoValue::kFactor / 256u), 320000u));
  }
  const uint8_t speed = file.ReadU8();
  m_DefaultSpeed = speed ? speed : 6;
  file.SkipBytes(3);  // the pattern editor's defaults: channels, commands, rows
  const uint16_t headerFlags = file.ReadU16LE();
  if (headerFlags & kLinearSlides) m_SongFlagSet.set(SongFlags::LinearSlides);

  // Instruments, each followed by the headers of its samples.
  std::vector<StoredSample> stored;
  m_NumInstruments = std::min<INSTRUMENTINDEX>(numInstruments, MAX_INSTRUMENTS - 1);
  for (INSTRUMENTINDEX i = 1; i <= m_NumInstruments && file.HasBytes(2); i++) {
    SongInstrument *ins = AllocateInstrument(i);
    if (ins == nullptr) break;
    CopyFieldText(ins->name, ReadAmsText(file));
    const uint8_t numSamples = file.ReadU8();
    if (numSamples == 0) continue;
    uint8_t sampleMap[kSampleMapSize];
    if (file.ReadInto(sampleMap, kSampleMapSize) != kSampleMapSize) break;
    ReadEnvelope(file, ins->volumeEnvelope, EnvelopeKind::Volume);
    ReadEnvelope(file, ins->panEnvelope, EnvelopeKind::Pan);
    ReadEnvelope(file, ins->pitchEnvelope, EnvelopeKind::Pitch);
    file.SkipBytes(1);  // shadow instrument, an editing aid
    const uint16_t fadeOutVibrato = file.ReadU16LE(), envelopeFlags = file.ReadU16LE();
    ins->fadeOut = fadeOutVibrato & kFadeOutMask;
    ApplyEnvelopeFlags(ins->volumeEnvelope, envelopeFlags);
    ApplyEnvelopeFlags(ins->panEnvelope, envelopeFlags >> 3);
    ApplyEnvelopeFlags(ins->pitchEnvelope, envelopeFlags >> 6);

    const SAMPLEINDEX first = static_cast<SAMPLEINDEX>(m_NumSamples + 1);
    for (uint32_t s = 0; s < numSamples && file.HasBytes(1); s++) {
      const bool used = m_NumSamples + 1u < MAX_SAMPLES;
      SongSample scratch;
      const SAMPLEINDEX index = used ? static_cast<SAMPLEINDEX>(m_NumSamples + 1) : 0;
      SongSample &sample = used ? m_Samples[index] : scratch;
      const std::string sampleName = ReadAmsText(file);
      uint8_t flags = 0;
      bool is16Bit = false;
      ReadSampleHeader(file, sample, flags, is16Bit, minor < 2);
      if (!used) continue;
      m_NumSamples = index;
      CopyFieldText(m_SampleNames[index], sampleName);
      stored.push_back({index, flags, is16Bit});
    }
    // The map may only name samples that were actually there.
    const uint32_t present = m_NumSamples + 1u - first;
    for (uint32_t note = 0; note < kSampleMapSize; note++) {
      const uint32_t s = sampleMap[note];
      ins->sampleMap[note] = s < present ? static_cast<uint16_t>(first + s) : 0;
    }
  }

  m_SongArtist = ReadAmsText(file);
  for (CHANNELINDEX ch = 0; ch < kChannels; ch++) CopyFieldText(m_ChannelSettings[ch].name, ReadAmsText(file));
  m_SongMessage = ReadDescription(file);

  Order().resize(static_cast<ORDERINDEX>(std::min<uint32_t>(numOrders, MAX_ORDERS)), ORDER_STOP);
  for (uint32_t i = 0; i < numOrders && file.HasBytes(2); i++) {
    const uint16_t pat = file.ReadU16LE();
    if (i < MAX_ORDERS) Order()[static_cast<ORDERINDEX>(i)] = pat;
  }

  PatternBudget budget(file);
  for (PATTERNINDEX pat = 0; pat < numPatterns && file.HasBytes(4); pat++) {
    FileCursor data = file.TakeSubCursor(file.ReadU32LE());
    const uint32_t rows = data.ReadU8() + 1u;
    data.SkipBytes(1);  // channels and commands in use
    const std::string patternName = ReadAmsText(data);
    if (pat >= MAX_PATTERNS || !WantPatterns(loadFlags) || !budget.Insert(*this, pat, rows)) continue;
    m_Patterns[pat].name = patternName;
    ReadAmsPattern(m_Patterns[pat], kChannels, data);
  }

  if (WantSamples(loadFlags)) {
    for (const StoredSample &s : stored) {
      if (!file.HasBytes(1)) break;
      SongSample &sample = m_Samples[s.index];
      if (s.flags & kSmpPacked) {
        if (!file.HasBytes(10)) break;
        ReadAmsPackedSample(sample, file, s.is16Bit);
      } else {
        ReadSampleLimited(s.is16Bit ? SampleFormats::Mono16LESigned : SampleFormats::Mono8Signed, sample, file);
      }
      if (s.flags & kSmpReverse) ReverseSample(sample);
    }
  }
  return true;
}

}  // namespace Quarvel

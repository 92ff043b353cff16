// MadTracker 2 modules: the song header, its extra chunks (track settings and names, pattern
// names, message, summary), the order list, the patterns, and behind them the drum patterns,
// the automation envelopes (skipped), the 255 instrument slots, the 256 sample headers, the
// instruments' sample groups and the sample data.
#include <algorithm>
#include <bit>
#include <cmath>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "soundlib/formats/LoaderTools.h"
#include "soundlib/formats/Loaders.h"
#include "soundlib/model/SampleIO.h"
#include "soundlib/formats/XMTools.h"
#include "support/MessageTemplate.h"

namespace Quarvel {

namespace {

constexpr uint32_t kHeaderSize = 382;
constexpr uint32_t kCellSize = 7;

// Header flags.
constexpr uint32_t kPackedPatterns = 0x01;
constexpr uint32_t kAutomation = 0x02;
constexpr uint32_t kDrumsAutomation = 0x08;
constexpr uint32_t kMasterAutomation = 0x10;

constexpr uint32_t kDrumDataSize = 274;       // pattern count, 8 sample numbers, 256 orders
constexpr uint32_t kDrumRowSize = 32;         // 8 drums of 4 bytes
constexpr uint32_t kAutomationEnvelope = 260; // point count and 64 points of 4 bytes
constexpr uint32_t kInstrumentSlots = 255;
constexpr uint32_t kSampleSlots = 256;
constexpr uint32_t kInstrumentHeader = 108;
constexpr uint32_t kEnvelopeSize = 72;        // flags, count, sustain, loop, 16 points of 4 bytes
constexpr uint32_t kEnvelopePoints = 16;
constexpr uint32_t kSampleHeader = 26;
constexpr uint32_t kGroupSize = 8;
constexpr uint32_t kGroupNotes = 96;

// Sample flag: the data lives in another file whose name is stored where the data would be.
constexpr uint8_t kSmpExternal = 0x02;

void ReadEnvelope(const uint8_t *e, InstrumentEnvelope &env) {
  env = InstrumentEnvelope{};
  const uint32_t count = std::min<uint32_t>(e[1], kEnvelopePoints);
  for (uint32_t i = 0; i < count; i++) {
    env.AddPoint(PeekU16LE(e + 8 + 4 * i),
                 static_cast<uint8_t>(std::min<uint16_t>(PeekU16LE(e + 10 + 4 * i), InstrumentEnvelope::kMaxValue)));
  }
  env.flags.set(EnvelopeFlags::Enabled, (e[0] & 0x01) && count > 0);
  if ((e[0] & 0x02) && e[2] < count) {
    env.flags.set(EnvelopeFlags::Sustain);
    env.sustainStart = env.sustainEnd = e[2];
  }
  if ((e[0] & 0x04) && e[3] <= e[4] && e[4] < count) {
    env.flags.set(EnvelopeFlags::Loop);
    env.loopStart = e[3];
    env.loopEnd = e[4];
  }
}

// What an instrument slot holds until its sample groups are read.
struct InstrumentInfo {
  uint32_t numGroups = 0;
  std::array<uint8_t, kGroupNotes> groupMap{};
  uint8_t vibrato[4] = {};
};

void ConvertCell(PatternCell &cell, const uint8_t *b) {
  if (b[0] >= 1 && b[0] <= 96) cell.note = static_cast<NoteValue>(b[0] + 12);
  else if (b[0] == 97) cell.note = NOTE_KEYOFF;
  cell.instrument = b[1];
  const uint8_t v = b[2], x = v & 0x0F;
  VolumeCommand vc = VolumeCommand::None;
  uint8_t vp = x;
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
      case 0xC: vc = VolumeCommand::Panning; vp = static_cast<uint8_t>(x * 4 + 2); break;
      case 0xD: vc = VolumeCommand::PanSlideLeft; break;
      case 0xE: vc = VolumeCommand::PanSlideRight; break;
      case 0xF: vc = VolumeCommand::TonePortamento; break;
      default: break;
    }
  }
  cell.volumeCommand = vc;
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

bool CSoundFile::LoadMT2(FileCursor &file, LoadFlags loadFlags) {
  file.Rewind();
  std::vector<uint8_t> h(kHeaderSize);
  if (file.ReadInto(h.data(), kHeaderSize) != kHeaderSize) return false;
  const uint16_t version = PeekU16LE(&h[8]);
  const uint16_t numOrders = PeekU16LE(&h[106]), numPatterns = PeekU16LE(&h[110]), numChannels = PeekU16LE(&h[112]);
  const uint16_t numSamples = PeekU16LE(&h[124]);
  if (std::memcmp(h.data(), "MT20", 4) != 0 || version < 0x200 || version > 0x2FF || numChannels < 1 ||
      numChannels > 64 || numOrders > 256 || numPatterns >= 256 || numSamples > 3999)
    return false;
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
  if (samplesPerTick > 100 && samplesPerTick < 5000) {
    m_DefaultTempo = TempoValue::FromRaw(static_cast<uint32_t>(std::lround(110250.0 / samplesPerTick * TempoValue::kFactor)));
  }
  m_DefaultRowsPerBeat = h[117] ? h[117] : 4;
  m_SongFlagSet = SongFlags::LinearSlides | SongFlags::ItCompatibleGxx | SongFlags::ExtendedFilterRange;
  const uint32_t flags = PeekU32LE(&h[118]);
  SetOrderEntries(Order(), &h[126], numOrders, 0x100, 0x100);

  // Drum settings, then the extra chunks (track settings, names, message, summary, plug-ins).
  FileCursor drums = file.TakeSubCursor(file.ReadU16LE());
  uint16_t numDrumPatterns = 0;
  std::array<uint16_t, 8> drumSamples{};
  if (drums.Size() >= kDrumDataSize) {
    numDrumPatterns = drums.ReadU16LE();
    for (uint16_t &s : drumSamples) s = drums.ReadU16LE();
  }
  FileCursor extra = file.TakeSubCursor(file.ReadU32LE());
  std::vector<std::string> patternNames;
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
      if (artist != "Unregistered") m_SongArtist = artist;
    }
  }

  // Patterns.
  PatternBudget budget(file);
  for (PATTERNINDEX pat = 0; pat < numPatterns && file.HasBytes(6); pat++) {
    const uint32_t rows = std::clamp<uint32_t>(file.ReadU16LE(), 1, MAX_PATTERN_ROWS);
    FileCursor data = file.TakeSubCursor(file.ReadU32LE());
    if (!WantPatterns(loadFlags) || !budget.Insert(*this, pat, rows)) continue;
    Pattern &pattern = m_Patterns[pat];
    if (pat < patternNames.size()) pattern.name = patternNames[pat];
    if (flags & kPackedPatterns) {
      // Packed: channel by channel, each entry for a run of rows.
      uint32_t row = 0, ch = 0;
      while (ch < numChannels && data.HasBytes(1)) {
        uint8_t info = data.ReadU8();
        uint32_t repeat = 1;
        if (info == 0xFF) {
          repeat = data.ReadU8() + 1u;
          info = data.ReadU8();
        }
        uint8_t b[kCellSize] = {};
        if (info & 0x7F) {
          for (uint32_t i = 0; i < kCellSize; i++) {
            if (info & (1u << i)) b[i] = data.ReadU8();
          }
        }
        PatternCell cell;
        ConvertCell(cell, b);
        for (; repeat > 0 && ch < numChannels; repeat--) {
          pattern.GetCell(row, static_cast<CHANNELINDEX>(ch)) = cell;
          if (++row >= rows) {
            row = 0;
            ch++;
          }
        }
      }
    } else {
      for (ROWINDEX row = 0; row < rows && data.HasBytes(1); row++) {
        for (CHANNELINDEX ch = 0; ch < numChannels; ch++) {
          uint8_t b[kCellSize] = {};
          data.ReadInto(b, kCellSize);
          ConvertCell(pattern.GetCell(row, ch), b);
        }
      }
    }
  }

  // Drum patterns: 8 drums per row; not played.
  for (uint32_t d = 0; d < numDrumPatterns && file.HasBytes(2); d++) file.SkipBytes(file.ReadU16LE() * kDrumRowSize);

  // Automation: per pattern and track, a mask of the automated parameters and one envelope for
  // each. The song model has no place for it.
  if (flags & kAutomation) {
    const uint32_t tracks =
        numChannels + ((flags & kDrumsAutomation) ? 1u : 0u) + ((flags & kMasterAutomation) ? 1u : 0u);
    for (uint32_t pat = 0; pat < numPatterns && file.HasBytes(4); pat++) {
      for (uint32_t t = 0; t < tracks && file.HasBytes(4); t++) {
        const uint32_t mask = file.ReadU32LE();
        if (version >= 0x203) file.SkipBytes(4);  // the track effect the envelopes belong to
        file.SkipBytes(static_cast<uint32_t>(std::popcount(mask)) * kAutomationEnvelope);
      }
    }
  }

  // Instruments: every slot is stored, an empty one with its name and a zero length.
  const uint32_t numInstruments = std::min<uint32_t>(PeekU16LE(&h[122]), kInstrumentSlots);
  std::vector<InstrumentInfo> instruments(kInstrumentSlots);
  for (uint32_t i = 0; i < kInstrumentSlots && file.HasBytes(36); i++) {
    uint8_t name[32];
    file.ReadInto(name, 32);
    uint32_t length = file.ReadU32LE();
    // Early versions store 32 for a record that holds the header and all four envelopes too;
    // later ones leave four bytes out of the stored length.
    if (version <= 0x201 && length == 32) length += kInstrumentHeader + 4 * kEnvelopeSize;
    if (version > 0x201 && length != 0) length = length > UINT32_MAX - 4 ? UINT32_MAX : length + 4;
    FileCursor record = file.TakeSubCursor(length);
    if (i >= numInstruments || length == 0) continue;
    SongInstrument *ins = AllocateInstrument(static_cast<INSTRUMENTINDEX>(i + 1));
    if (!ins) continue;
    m_NumInstruments = static_cast<INSTRUMENTINDEX>(i + 1);
    CopyFieldText(ins->name, FieldText(name, 32));
    ins->AssignSample(0);
    uint8_t r[kInstrumentHeader] = {};
    record.ReadInto(r, kInstrumentHeader);
    InstrumentInfo &info = instruments[i];
    info.numGroups = PeekU16LE(r);
    std::copy(r + 2, r + 2 + kGroupNotes, info.groupMap.begin());
    std::copy(r + 98, r + 102, info.vibrato);
    ins->fadeOut = PeekU16LE(r + 102);
    const uint16_t nna = PeekU16LE(r + 104);
    if (nna <= NNA_NoteFade) ins->newNoteAction = static_cast<uint8_t>(nna);
    // Early versions store all four envelopes, later ones only those in the mask.
    const uint32_t stored = version <= 0x201 ? 0x0F : record.ReadU32LE();
    InstrumentEnvelope envelopes[4];
    for (uint32_t e = 0; e < 4; e++) {
      if (!(stored & (1u << e))) continue;
      uint8_t env[kEnvelopeSize] = {};
      record.ReadInto(env, kEnvelopeSize);
      ReadEnvelope(env, envelopes[e]);
    }
    ins->volumeEnvelope = envelopes[0];
    ins->panEnvelope = envelopes[1];
    // One envelope drives pitch or filter; a pitch envelope in use wins.
    if (envelopes[2].IsEnabled() || !envelopes[3].IsEnabled()) {
      ins->pitchEnvelope = envelopes[2];
    } else {
      ins->pitchEnvelope = envelopes[3];
      ins->pitchEnvelope.flags.set(EnvelopeFlags::Filter);
    }
  }

  // Sample headers: every slot is stored.
  struct SampleInfo {
    uint32_t storedBytes = 0;
    bool external = false;
  };
  std::vector<SampleInfo> samples(kSampleSlots);
  m_NumSamples = static_cast<SAMPLEINDEX>(std::min<uint32_t>(numSamples, kSampleSlots));
  for (uint32_t i = 0; i < kSampleSlots && file.HasBytes(36); i++) {
    uint8_t name[32];
    file.ReadInto(name, 32);
    FileCursor record = file.TakeSubCursor(file.ReadU32LE());
    const SAMPLEINDEX index = static_cast<SAMPLEINDEX>(i + 1);
    if (index > m_NumSamples) continue;
    SongSample &sample = m_Samples[index];
    sample.Initialize(ModuleType::MT2);
    CopyFieldText(m_SampleNames[index], FieldText(name, 32));
    uint8_t r[kSampleHeader];
    if (record.ReadInto(r, kSampleHeader) != kSampleHeader) continue;
    // Lengths in bytes; one value takes `depth` bytes (the field may also give the bits).
    const uint32_t bytes = PeekU32LE(r);
    const bool is16Bit = r[8] == 2 || r[8] == 16;
    const bool stereo = r[9] == 2;
    if (is16Bit) sample.flags.set(SampleFlags::Is16Bit);
    if (stereo) sample.flags.set(SampleFlags::Stereo);
    sample.length = bytes / sample.GetBytesPerFrame();
    samples[i].storedBytes = bytes;
    samples[i].external = (r[10] & kSmpExternal) != 0;
    const uint32_t frequency = PeekU32LE(r + 4);
    // The root note transposes the sample; c5Speed carries it.
    const int8_t note = static_cast<int8_t>(r[23]);
    sample.c5Speed = TransposeToFrequency(0, 0);
    if (frequency != 0) {
      sample.c5Speed = static_cast<uint32_t>(
          std::clamp<double>(std::lround(frequency * std::pow(2.0, -note / 12.0)), 1.0, 10000000.0));
    }
    const uint32_t loopStart = PeekU32LE(r + 12), loopEnd = PeekU32LE(r + 16);
    if ((r[11] & 0x03) && loopStart < loopEnd) {
      sample.loopStart = loopStart;
      sample.loopEnd = std::min(loopEnd, sample.length);
      sample.flags.set(SampleFlags::Loop);
      if (r[11] & 0x02) sample.flags.set(SampleFlags::PingPongLoop);
    }
    sample.volume = static_cast<uint16_t>(std::min<uint32_t>(PeekU16LE(r + 20), 0x8000) >> 7);
    sample.pan = static_cast<uint16_t>(static_cast<int8_t>(r[22]) + 128);
    sample.flags.set(SampleFlags::Panning);
  }

  // Sample groups of each instrument: which sample, its volume and its transposition, chosen
  // per note by the instrument's group map.
  for (uint32_t i = 0; i < numInstruments && file.HasBytes(1); i++) {
    SongInstrument *ins = GetInstrument(static_cast<INSTRUMENTINDEX>(i + 1));
    const InstrumentInfo &info = instruments[i];
    if (!ins || info.numGroups == 0) continue;
    FileCursor groups = file.TakeSubCursor(info.numGroups * kGroupSize);
    std::vector<uint8_t> g(std::min<size_t>(info.numGroups, 256) * kGroupSize);
    groups.ReadInto(g.data(), static_cast<uint32_t>(g.size()));
    const uint32_t usable = static_cast<uint32_t>(g.size() / kGroupSize);
    for (uint32_t n = 0; n < kGroupNotes; n++) {
      const uint32_t group = info.groupMap[n];
      if (group >= usable) continue;
      const uint8_t *entry = &g[group * kGroupSize];
      const uint32_t sample = entry[0] + 1u;
      if (sample > m_NumSamples) continue;
      // Group note n is the pattern note n + 1, kept 12 notes up in the song's note range.
      const uint32_t played = n + 12;
      ins->sampleMap[played] = static_cast<uint16_t>(sample);
      ins->noteMap[played] =
          static_cast<uint8_t>(std::clamp<int32_t>(int32_t(played + 1) + static_cast<int8_t>(entry[2]), NOTE_MIN, NOTE_MAX));
      SongSample &smp = m_Samples[sample];
      if (!smp.vibratoType && !smp.vibratoSweep && !smp.vibratoDepth && !smp.vibratoRate) {
        smp.vibratoType = std::min<uint8_t>(info.vibrato[0], 4);
        smp.vibratoSweep = info.vibrato[1];
        smp.vibratoDepth = info.vibrato[2];
        smp.vibratoRate = info.vibrato[3];
      }
    }
  }

  // The drums play through one instrument per drum, each with its own sample.
  if (numDrumPatterns != 0 || drums.Size() >= kDrumDataSize) {
    std::string name = "Drum #x";
    for (uint32_t d = 0; d < drumSamples.size() && m_NumInstruments + 1u < MAX_INSTRUMENTS; d++) {
      const uint32_t sample = drumSamples[d] + 1u;
      if (sample > m_NumSamples) continue;
      SongInstrument *ins = AllocateInstrument(static_cast<INSTRUMENTINDEX>(m_NumInstruments + 1), static_cast<SAMPLEINDEX>(sample));
      if (!ins) break;
      m_NumInstruments++;
      name.back() = static_cast<char>('1' + d);
      CopyFieldText(ins->name, name);
    }
  }

  // Sample data, in sample order: delta values, the channels of a stereo sample one after the
  // other. A sample kept in another file stores its file name instead.
  for (uint32_t i = 0; i < m_NumSamples && file.HasBytes(1); i++) {
    SongSample &sample = m_Samples[i + 1];
    if (samples[i].storedBytes == 0) continue;
    if (samples[i].external) {
      const uint32_t nameLength = file.ReadU32LE();
      file.SkipBytes(12);
      std::string path;
      file.ReadText(path, nameLength, TextMode::ZeroOrFull);
      if (WantSamples(loadFlags)) {
        AddToLog(LogWarning, qvl::FormatTemplate("Loading external sample %1 ('%2') failed: External samples are not supported.",
                                                 i + 1, path));
      }
      sample.length = 0;
      continue;
    }
    FileCursor data = file.TakeSubCursor(samples[i].storedBytes);
    if (!WantSamples(loadFlags)) continue;
    const SampleFormat format(sample.flags[SampleFlags::Is16Bit] ? 16 : 8,
                              sample.flags[SampleFlags::Stereo] ? SampleLayout::StereoSplit : SampleLayout::Mono,
                              ByteOrder::Little, SampleEncoding::Delta);
    ReadSampleLimited(format, sample, data);
  }
  return true;
}

}  // namespace Quarvel

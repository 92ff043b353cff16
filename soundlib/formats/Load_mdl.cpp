// DigiTrakker modules: two-letter chunks; patterns are made of shared, compressed tracks and
// instruments map note ranges to samples.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "soundlib/formats/LoaderTools.h"
#include "soundlib/formats/Loaders.h"
#include "soundlib/model/SampleIO.h"
#include "soundlib/formats/XMTools.h"

namespace Quarvel {

namespace {

constexpr uint32_t kInfoSize = 91;
constexpr uint32_t kMaxPatterns = 240;
// Stored notes count from C-1 (1) and the sample rates are those of C-4, so the eight octaves
// of the format sit two octaves up in ours; the ranges of the instruments count the same way.
// Files older than version 1.0 count their notes from C-0.
uint32_t NoteOffset(uint8_t version) { return version >= 0x10 ? 24 : 12; }

uint16_t ChunkId2(const char *id) { return static_cast<uint16_t>(uint8_t(id[0]) | (uint8_t(id[1]) << 8)); }

struct Chunk {
  uint16_t id;
  FileCursor data;
};

struct Effect {
  EffectCommand command = EffectCommand::None;
  uint8_t param = 0;
};

// Effects that both columns share (7 to F); the extended group Ex is one of them.
Effect ConvertSharedEffect(uint8_t e, uint8_t p) {
  const uint8_t hi = p >> 4, lo = p & 0x0F;
  switch (e) {
    case 0x7: return {EffectCommand::Tempo, std::max<uint8_t>(p, 0x20)};  // below 0x20 would be a slide
    case 0x8: return {EffectCommand::Panning, static_cast<uint8_t>(std::min<uint32_t>(p * 2u, 255))};
    case 0xB: return {EffectCommand::PositionJump, p};
    case 0xC: return {EffectCommand::GlobalVolume, static_cast<uint8_t>((p + 1u) / 2u)};  // 0..255 to 0..128
    case 0xD: return {EffectCommand::PatternBreak, static_cast<uint8_t>(hi * 10 + lo)};
    case 0xE:
      switch (hi) {
        case 0x1: return {EffectCommand::PanningSlide, static_cast<uint8_t>((std::min<uint8_t>(lo, 0x0E) << 4) | 0x0F)};
        case 0x2: return {EffectCommand::PanningSlide, static_cast<uint8_t>(0xF0 | std::min<uint8_t>(lo, 0x0E))};
        case 0x4: return {EffectCommand::S3mExtended, static_cast<uint8_t>(0x30 | (lo & 3))};  // vibrato waveform
        case 0x5: return {EffectCommand::S3mExtended, static_cast<uint8_t>(0x20 | lo)};        // finetune
        case 0x6: return {EffectCommand::S3mExtended, static_cast<uint8_t>(0xB0 | lo)};        // pattern loop
        case 0x7: return {EffectCommand::S3mExtended, static_cast<uint8_t>(0x40 | (lo & 3))};  // tremolo waveform
        case 0x9: return {EffectCommand::Retrigger, lo};
        case 0xA: return {EffectCommand::GlobalVolumeSlide, static_cast<uint8_t>((lo << 4) | 0x0F)};
        case 0xB: return {EffectCommand::GlobalVolumeSlide, static_cast<uint8_t>(0xF0 | lo)};
        case 0xC: return {EffectCommand::S3mExtended, static_cast<uint8_t>(0xC0 | lo)};
        case 0xD: return {EffectCommand::S3mExtended, static_cast<uint8_t>(0xD0 | lo)};
        case 0xE: return {EffectCommand::S3mExtended, static_cast<uint8_t>(0xE0 | lo)};
        default: return {};
      }
    case 0xF: return {EffectCommand::Speed, p};
    default: return {};
  }
}

// Volume slides count in the 0..255 volume of the format: a normal slide is brought to the
// 0..64 scale (never to nothing); from F0 up the slide is fine, once per row.
bool IsFineVolumeSlide(uint8_t p) { return p >= 0xF0; }
uint8_t VolumeSlideAmount(uint8_t p) {
  if (IsFineVolumeSlide(p)) return static_cast<uint8_t>(std::max<uint32_t>((p & 0x0Fu) / 4u, 1));
  return static_cast<uint8_t>(std::clamp<uint32_t>((p + 3u) / 4u, 1, 15));
}

// Effects of the first column: pitch effects (1 to 6) and the shared ones. Slides keep their
// fine (Fx) and extra fine (Ex) forms, which the engine reads the same way.
Effect ConvertEffect1(uint8_t e, uint8_t p) {
  switch (e) {
    case 0x1: return {EffectCommand::PortamentoUp, p};
    case 0x2: return {EffectCommand::PortamentoDown, p};
    case 0x3: return {EffectCommand::TonePortamento, p};
    case 0x4: return {EffectCommand::Vibrato, p};
    case 0x5: return {EffectCommand::Arpeggio, p};
    default: return ConvertSharedEffect(e, p);
  }
}

// Effects of the second column: 1 to 6 are its own (volume slides, retrigger, tremolo,
// tremor), the rest are shared with the first column.
Effect ConvertEffect2(uint8_t e, uint8_t p) {
  switch (e) {
    case 0x1:
      if (p == 0) return {EffectCommand::VolumeSlide, 0};  // continue the last slide
      if (IsFineVolumeSlide(p)) return {EffectCommand::VolumeSlide, static_cast<uint8_t>((VolumeSlideAmount(p) << 4) | 0x0F)};
      return {EffectCommand::VolumeSlide, static_cast<uint8_t>(VolumeSlideAmount(p) << 4)};
    case 0x2:
      if (p == 0) return {EffectCommand::VolumeSlide, 0};
      if (IsFineVolumeSlide(p)) return {EffectCommand::VolumeSlide, static_cast<uint8_t>(0xF0 | VolumeSlideAmount(p))};
      return {EffectCommand::VolumeSlide, VolumeSlideAmount(p)};
    case 0x3: return {EffectCommand::Retrigger, p};
    case 0x4: return {EffectCommand::Tremolo, p};
    case 0x5: return {EffectCommand::Tremor, p};
    case 0x6: return {};
    default: return ConvertSharedEffect(e, p);
  }
}

// One track: compressed rows into a column of cells.
void ReadTrack(FileCursor data, std::vector<PatternCell> &column, uint32_t noteOffset) {
  const size_t rows = column.size();
  size_t row = 0;
  PatternCell previous;
  while (row < rows && data.HasBytes(1)) {
    const uint8_t b = data.ReadU8();
    const uint32_t x = (b >> 2) + 1u;
    switch (b & 3) {
      case 0:  // empty rows
        row += x;
        break;
      case 1:  // the previous row again
        for (uint32_t i = 0; i < x && row < rows; i++) column[row++] = previous;
        break;
      case 2:  // a copy of an earlier row
        if (x - 1 < row) previous = column[row++] = column[x - 1];
        else row++;
        break;
      case 3: {
        PatternCell cell;
        const uint32_t flags = b >> 2;
        if (flags & 0x01) {
          const uint8_t note = data.ReadU8();
          if (note == 255) cell.note = NOTE_KEYOFF;
          else if (note >= 1 && note + noteOffset <= NOTE_MAX) cell.note = static_cast<NoteValue>(note + noteOffset);
        }
        if (flags & 0x02) cell.instrument = data.ReadU8();
        if (flags & 0x04) {
          const uint8_t volume = data.ReadU8();
          if (volume) {
            cell.volumeCommand = VolumeCommand::Volume;
            cell.volumeParam = static_cast<uint8_t>((volume + 2u) / 4u);
          }
        }
        uint8_t effects = 0, p1 = 0, p2 = 0;
        if (flags & 0x08) effects = data.ReadU8();
        if (flags & 0x10) p1 = data.ReadU8();
        if (flags & 0x20) p2 = data.ReadU8();
        const Effect e1 = ConvertEffect1(effects & 0x0F, p1), e2 = ConvertEffect2(effects >> 4, p2);
        PlaceTwoEffects(cell, e1.command, e1.param, e2.command, e2.param);
        previous = column[row++] = cell;
        break;
      }
    }
  }
}

// Envelopes are stored apart from the instruments, which refer to them by number: 15 points
// of (ticks since the previous point, value), ended by a point with no distance; a flags
// byte (sustain point in the low nibble, bit 4 sustain on, bit 5 loop on) and the loop's
// first and last points as two nibbles.
constexpr uint32_t kEnvelopeRecordSize = 33;
constexpr uint32_t kEnvelopePoints = 15;
constexpr uint32_t kMaxEnvelopes = 64;

struct StoredEnvelope {
  bool present = false;
  uint8_t record[kEnvelopeRecordSize - 1] = {};
};
using EnvelopeTable = std::array<StoredEnvelope, kMaxEnvelopes>;

void ReadEnvelopes(FileCursor chunk, EnvelopeTable &table) {
  const uint32_t count = chunk.ReadU8();
  for (uint32_t i = 0; i < count && chunk.HasBytes(kEnvelopeRecordSize); i++) {
    const uint8_t number = chunk.ReadU8();
    StoredEnvelope stored;
    stored.present = true;
    chunk.ReadInto(stored.record, sizeof(stored.record));
    if (number < kMaxEnvelopes) table[number] = stored;
  }
}

// The envelope an instrument range selects: low 6 bits the number, bit 7 switches it on.
void ApplyEnvelope(InstrumentEnvelope &envelope, const EnvelopeTable &table, uint8_t selection, uint8_t maxValue) {
  const StoredEnvelope &stored = table[selection & 0x3F];
  if (!stored.present) return;
  const uint8_t *r = stored.record;
  envelope = InstrumentEnvelope();
  // The first point's distance counts from one tick before the note starts.
  uint32_t tick = 0;
  for (uint32_t i = 0; i < kEnvelopePoints; i++) {
    const uint8_t distance = r[i * 2], value = r[i * 2 + 1];
    if (distance == 0) break;
    tick += distance;
    envelope.AddPoint(static_cast<uint16_t>(tick - 1), std::min(value, maxValue));
  }
  if (envelope.empty()) return;
  // Sustain and loop points that lie beyond the points stored fall back to the last one.
  const auto last = static_cast<uint8_t>(envelope.size() - 1);
  const uint8_t flags = r[kEnvelopePoints * 2], loop = r[kEnvelopePoints * 2 + 1];
  envelope.sustainStart = envelope.sustainEnd = std::min<uint8_t>(flags & 0x0F, last);
  envelope.loopEnd = std::min<uint8_t>(loop >> 4, last);
  envelope.loopStart = std::min<uint8_t>(loop & 0x0F, envelope.loopEnd);
  if (flags & 0x10) envelope.flags.set(EnvelopeFlags::Sustain);
  if (flags & 0x20) envelope.flags.set(EnvelopeFlags::Loop);
  if (selection & 0x80) envelope.flags.set(EnvelopeFlags::Enabled);
  envelope.Sanitize(maxValue);
}

// Auto-vibrato waveforms: sine, ramp down, square, random.
constexpr uint8_t kVibratoTypes[4] = {0, 3, 1, 4};

}  // namespace

bool CSoundFile::LoadMDL(FileCursor &file, LoadFlags loadFlags) {
  file.Rewind();
  uint8_t h[5];
  if (file.ReadInto(h, 5) != 5 || std::memcmp(h, "DMDL", 4) != 0 || h[4] >= 0x20) return false;
  if (!file.HasBytes(1024)) return false;
  // The chunks; the first one must fit in the file.
  std::vector<Chunk> chunks;
  while (file.HasBytes(6)) {
    const uint16_t id = file.ReadU16LE();
    const uint32_t length = file.ReadU32LE();
    if (chunks.empty() && !file.HasBytes(length)) return false;
    chunks.push_back({id, file.TakeSubCursor(length)});
  }
  if (chunks.empty()) return false;
  if (loadFlags == LoadFlags::HeaderOnly) return true;
  const uint8_t version = h[4];
  auto find = [&](const char *id) {
    for (const Chunk &c : chunks) {
      if (c.id == ChunkId2(id)) return c.data;
    }
    return FileCursor();
  };

  ResetForFormat(ModuleType::MDL);
  m_SongFlagSet = SongFlags::LinearSlides;

  // Song information.
  FileCursor info = find("IN");
  uint8_t in[kInfoSize] = {};
  info.ReadInto(in, kInfoSize);
  m_SongName = FieldText(in, 32);
  m_SongArtist = PaddedFieldText(in + 32, 20);
  const uint16_t numOrders = PeekU16LE(in + 52);
  m_RestartOrder = PeekU16LE(in + 54);
  m_DefaultGlobalVolume = in[56];
  m_DefaultSpeed = in[57];
  m_DefaultTempo = TempoValue(std::max<uint8_t>(in[58], 4));
  m_NumChannels = 0;
  for (CHANNELINDEX ch = 0; ch < 32; ch++) {
    ChannelSettings &settings = m_ChannelSettings[ch];
    settings.volume = 64;
    settings.flags.reset();
    settings.pan = static_cast<uint16_t>((in[59 + ch] & 0x7F) * 2);
    if (in[59 + ch] & 0x80) settings.flags.set(VoiceFlags::Mute);
    else m_NumChannels = ch + 1;
  }
  if (m_NumChannels == 0) m_NumChannels = 1;
  if (numOrders > 0) ReadOrderBytes(Order(), info, numOrders, 0x100, 0x100);

  if (FileCursor message = find("ME"); message.Valid()) {
    std::vector<uint8_t> bytes(message.Size());
    message.ReadInto(bytes.data(), message.Size());
    m_SongMessage = ReadSongMessage(bytes.data(), bytes.size(), LineEndingMode::AutoDetect);
  }

  // Samples: headers, then the data of each in the same order.
  std::vector<std::pair<SAMPLEINDEX, uint8_t>> sampleOrder;  // index, stored flags
  if (FileCursor is = find("IS"); is.Valid()) {
    const uint8_t count = is.ReadU8();
    for (uint32_t i = 0; i < count && is.HasBytes(1); i++) {
      const uint8_t index = is.ReadU8();
      std::string name, fileName;
      is.ReadText(name, 32, TextMode::ZeroOrFull);
      is.ReadText(fileName, 8, TextMode::ZeroOrFull);
      const uint32_t rate = version >= 0x10 ? is.ReadU32LE() : is.ReadU16LE();
      const uint32_t length = is.ReadU32LE(), loopStart = is.ReadU32LE(), loopLength = is.ReadU32LE();
      if (version < 0x10) is.SkipBytes(1);  // volume
      const uint8_t flags = is.ReadU8();
      if (index == 0) continue;
      SongSample &sample = m_Samples[index];
      sample.Initialize(ModuleType::MDL);
      m_NumSamples = std::max<SAMPLEINDEX>(m_NumSamples, index);
      CopyFieldText(m_SampleNames[index], name);
      CopyFieldText(sample.fileName, fileName);
      sample.c5Speed = rate ? rate : DEFAULT_C5_SPEED;
      const uint32_t divisor = (flags & 0x01) ? 2 : 1;
      sample.length = length / divisor;
      const SmpLength loopEnd = static_cast<SmpLength>(std::min<uint64_t>((uint64_t(loopStart) + loopLength) / divisor, sample.length));
      if (loopLength && loopStart / divisor < loopEnd) {  // a loop that starts past the end is none
        sample.loopStart = loopStart / divisor;
        sample.loopEnd = loopEnd;
        sample.flags.set(SampleFlags::Loop);
        if (flags & 0x02) sample.flags.set(SampleFlags::PingPongLoop);
      }
      sampleOrder.push_back({index, flags});
    }
  }
  if (FileCursor sa = find("SA"); sa.Valid() && WantSamples(loadFlags)) {
    for (const auto &[index, flags] : sampleOrder) {
      SongSample &sample = m_Samples[index];
      const bool is16Bit = (flags & 0x01) != 0;
      const uint32_t pack = (flags >> 2) & 3;
      if (pack == 0) {
        FileCursor data = sa.TakeSubCursor(sample.length * (is16Bit ? 2u : 1u));
        ReadSampleLimited(is16Bit ? SampleFormats::Mono16LESigned : SampleFormats::Mono8Signed, sample, data);
      } else {
        FileCursor data = sa.TakeSubCursor(sa.ReadU32LE());
        const SampleFormat format(is16Bit ? 16 : 8, SampleLayout::Mono, ByteOrder::Little, SampleEncoding::MdlHuffman);
        // Every frame costs at least five bits.
        if (data.Size() >= 5) ReadSampleLimited(format, sample, data, 2);
        else sample.length = 0;
      }
    }
  }

  // Envelopes, then the instruments that refer to them.
  EnvelopeTable volumeEnvelopes, panEnvelopes, pitchEnvelopes;
  ReadEnvelopes(find("VE"), volumeEnvelopes);
  ReadEnvelopes(find("PE"), panEnvelopes);
  ReadEnvelopes(find("FE"), pitchEnvelopes);

  // Instruments: note ranges mapped to samples. Each range carries its sample's volume, pan,
  // auto-vibrato, fade-out and envelope choices. The song model has one fade-out and one set of
  // envelopes per instrument, so the ranges whose choices differ from the first range's become
  // instruments of their own (numbered after the stored ones), and the pattern cells are pointed
  // at them by note below.
  struct RangeSettings {
    uint16_t fadeOut = 0;
    uint8_t volume = 0, pan = 0, pitch = 0;  // envelope selections, 0 when off or missing
    bool operator==(const RangeSettings &) const = default;
  };
  struct StoredInstrument {
    INSTRUMENTINDEX index = 0;
    std::vector<std::pair<uint32_t, RangeSettings>> ranges;  // last map entry of the range, settings
  };
  std::vector<StoredInstrument> storedInstruments;
  auto selection = [](const EnvelopeTable &table, uint8_t e) -> uint8_t {
    return ((e & 0x80) && table[e & 0x3F].present) ? e : 0;
  };
  if (FileCursor ii = find("II"); ii.Valid()) {
    const uint8_t count = ii.ReadU8();
    for (uint32_t i = 0; i < count && ii.HasBytes(34); i++) {
      const uint8_t index = ii.ReadU8();
      const uint8_t ranges = ii.ReadU8();
      std::string name;
      ii.ReadText(name, 32, TextMode::ZeroOrFull);
      SongInstrument *ins = index ? AllocateInstrument(index) : nullptr;
      StoredInstrument stored;
      stored.index = index;
      if (ins) {
        CopyFieldText(ins->name, name);
        m_NumInstruments = std::max<INSTRUMENTINDEX>(m_NumInstruments, index);
        ins->sampleMap.fill(0);
      }
      uint32_t firstNote = 0;
      for (uint32_t r = 0; r < ranges && ii.HasBytes(14); r++) {
        uint8_t e[14];
        ii.ReadInto(e, 14);
        if (!ins) continue;
        const uint32_t lastNote = std::min<uint32_t>(e[1] + NoteOffset(version), NOTE_MAX - 1);
        for (uint32_t n = firstNote; n <= lastNote; n++) ins->sampleMap[n] = e[0];
        if (lastNote >= firstNote)
          stored.ranges.push_back({lastNote, RangeSettings{PeekU16LE(e + 6), selection(volumeEnvelopes, e[3]),
                                                           selection(panEnvelopes, e[5]), selection(pitchEnvelopes, e[13])}});
        firstNote = std::max(firstNote, lastNote + 1);
        static_assert(MAX_SAMPLES > 0xFF, "a sample byte always names a valid slot");
        if (e[0] != 0) {
          SongSample &sample = m_Samples[e[0]];
          sample.volume = e[2];
          sample.pan = static_cast<uint16_t>(std::min<uint32_t>(e[4] * 2u, 256));
          // The pan byte's top bit sets the range's own pan as well as switching its
          // envelope on, which then moves around that pan.
          if (e[5] & 0x80) sample.flags.set(SampleFlags::Panning);
          sample.vibratoRate = e[8];
          sample.vibratoDepth = e[9];
          sample.vibratoSweep = e[10];
          sample.vibratoType = kVibratoTypes[e[11] & 3];
        }
      }
      if (ins) storedInstruments.push_back(std::move(stored));
    }
  }
  auto applySettings = [&](SongInstrument &ins, const RangeSettings &settings) {
    ins.fadeOut = settings.fadeOut;
    ins.volumeEnvelope = InstrumentEnvelope();
    ins.panEnvelope = InstrumentEnvelope();
    ins.pitchEnvelope = InstrumentEnvelope();
    if (settings.volume) ApplyEnvelope(ins.volumeEnvelope, volumeEnvelopes, settings.volume, InstrumentEnvelope::kMaxValue);
    if (settings.pan) ApplyEnvelope(ins.panEnvelope, panEnvelopes, settings.pan, InstrumentEnvelope::kMaxValue);
    if (settings.pitch) ApplyEnvelope(ins.pitchEnvelope, pitchEnvelopes, settings.pitch, InstrumentEnvelope::kMaxValue);
  };
  // Per stored instrument number, the instrument each map entry plays through (empty: itself).
  std::vector<std::array<uint8_t, 128>> rangeInstrument(MAX_INSTRUMENTS);
  std::vector<bool> split(MAX_INSTRUMENTS, false);
  INSTRUMENTINDEX nextInstrument = static_cast<INSTRUMENTINDEX>(m_NumInstruments + 1);
  for (const StoredInstrument &stored : storedInstruments) {
    SongInstrument *ins = GetInstrument(stored.index);
    if (!ins || stored.ranges.empty()) continue;
    const SongInstrument original = *ins;
    applySettings(*ins, stored.ranges[0].second);
    std::vector<std::pair<RangeSettings, INSTRUMENTINDEX>> made = {{stored.ranges[0].second, stored.index}};
    std::array<uint8_t, 128> &map = rangeInstrument[stored.index];
    map.fill(static_cast<uint8_t>(stored.index));
    uint32_t firstNote = 0;
    for (const auto &[lastNote, settings] : stored.ranges) {
      INSTRUMENTINDEX target = 0;
      for (const auto &[s, number] : made) {
        if (s == settings) target = number;
      }
      if (target == 0 && nextInstrument < MAX_INSTRUMENTS) {
        SongInstrument *extra = AllocateInstrument(nextInstrument);
        if (extra) {
          *extra = original;
          applySettings(*extra, settings);
          target = nextInstrument++;
          m_NumInstruments = std::max<INSTRUMENTINDEX>(m_NumInstruments, target);
          made.push_back({settings, target});
        }
      }
      if (target == 0) target = stored.index;  // no slot left: the first range's settings
      for (uint32_t n = firstNote; n <= lastNote && n < map.size(); n++) map[n] = static_cast<uint8_t>(target);
      firstNote = lastNote + 1;
    }
    split[stored.index] = made.size() > 1;
  }

  // Patterns from tracks.
  if (WantPatterns(loadFlags)) {
    std::vector<FileCursor> tracks(1);
    if (FileCursor tr = find("TR"); tr.Valid()) {
      const uint16_t count = tr.ReadU16LE();
      for (uint32_t t = 0; t < count && tr.HasBytes(2); t++) tracks.push_back(tr.TakeSubCursor(tr.ReadU16LE()));
    }
    if (FileCursor pa = find("PA"); pa.Valid()) {
      const uint32_t count = std::min<uint32_t>(pa.ReadU8(), kMaxPatterns);
      std::vector<PatternCell> column;
      for (PATTERNINDEX pat = 0; pat < count && pa.HasBytes(1); pat++) {
        uint32_t channels = 32, rows = 64;
        if (version >= 0x10) {
          channels = pa.ReadU8();
          rows = pa.ReadU8() + 1u;
          std::string name;
          pa.ReadText(name, 16, TextMode::ZeroOrFull);
          if (m_Patterns.Insert(pat, rows)) m_Patterns[pat].name = name;
        } else {
          m_Patterns.Insert(pat, rows);
        }
        for (uint32_t ch = 0; ch < channels; ch++) {
          const uint16_t t = pa.ReadU16LE();
          if (t == 0 || t >= tracks.size() || ch >= m_NumChannels || !m_Patterns.IsValidPat(pat)) continue;
          column.assign(rows, PatternCell{});
          ReadTrack(tracks[t], column, NoteOffset(version));
          // Cells of split instruments play through the instrument of their note's range; an
          // instrument without a note goes with the channel's last note above it.
          NoteValue lastNote = NOTE_NONE;
          for (PatternCell &cell : column) {
            if (cell.IsNote()) lastNote = cell.note;
            if (cell.instrument == 0 || !split[cell.instrument]) continue;
            const NoteValue note = cell.IsNote() ? cell.note : lastNote;
            if (IsValidNote(note)) cell.instrument = rangeInstrument[cell.instrument][note - 1];
          }
          for (ROWINDEX row = 0; row < rows; row++) m_Patterns[pat].GetCell(row, static_cast<CHANNELINDEX>(ch)) = column[row];
        }
      }
    }
  }
  return true;
}

}  // namespace Quarvel

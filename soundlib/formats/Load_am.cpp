// Galaxy Sound System modules in their RIFF form (the compressed container unpacks to this):
// the song header, order list, patterns and the instruments with their samples. The old version
// keeps each instrument in an "INST" chunk with "SAMP" sub-chunks, the new one in "AI  " chunks
// with "AS  " sub-chunks; both number their samples per instrument.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "soundlib/formats/LoaderTools.h"
#include "soundlib/formats/Loaders.h"

namespace Quarvel {

namespace {

// Reads the chunk list, takes the song settings from its first chunk and picks the others by ID.
// The form type decides the version once, and that choice selects the chunk names, record layouts
// and value scales used afterwards. For each instrument, ReadSample appends its samples to the
// song's single sample list and returns their song-wide numbers. SetSampleMap then uses those
// numbers to translate the instrument's local note map, so the samples have to be read before the
// map. The envelope readers add their points first and leave the flags to SetEnvelopeFlags, which
// checks indices against the finished envelope.
constexpr uint32_t kMainSize = 73;
// The envelope block at 158 takes 5 bytes plus two sets of ten 3-byte points, up to 223; the
// two-byte fade-out completes the 225.
constexpr uint32_t kOldInstrumentSize = 225;
constexpr uint32_t kOldSampleSize = 56;
constexpr uint32_t kNewInstrumentSize = 326;
constexpr uint32_t kNewSampleSize = 60;
// Six header bytes, ten 4-byte points and a two-byte fade-out. Three such blocks from offset 180
// end at 324, where the instrument's sample count sits.
constexpr uint32_t kNewEnvelopeSize = 48;
constexpr uint32_t kEnvelopePoints = 10;

// Sample flags, the same in both versions.
constexpr uint16_t kSmp16Bit = 0x04;
constexpr uint16_t kSmpLoop = 0x08;
constexpr uint16_t kSmpPingPong = 0x10;
constexpr uint16_t kSmpPanning = 0x20;

// Envelope flags, the same in both versions.
constexpr uint16_t kEnvEnabled = 0x01;
constexpr uint16_t kEnvSustain = 0x02;
constexpr uint16_t kEnvLoop = 0x04;

// Call this after the points are added, because the indices are tested against the envelope's
// size. With four points a loop 1..3 is kept while 1..4 is dropped, and an empty envelope is not
// enabled. Sustain holds a single point, so both its ends are equal.
void SetEnvelopeFlags(InstrumentEnvelope &env, uint32_t flags, uint8_t sustain, uint8_t loopStart, uint8_t loopEnd) {
  env.flags.set(EnvelopeFlags::Enabled, (flags & kEnvEnabled) != 0 && !env.empty());
  if ((flags & kEnvSustain) && sustain < env.size()) {
    env.flags.set(EnvelopeFlags::Sustain);
    env.sustainStart = env.sustainEnd = sustain;
  }
  if ((flags & kEnvLoop) && loopStart <= loopEnd && loopEnd < env.size()) {
    env.flags.set(EnvelopeFlags::Loop);
    env.loopStart = loopStart;
    env.loopEnd = loopEnd;
  }
}

// Old version: volume and pan envelope share one block whose low nibbles describe the volume
// envelope and high nibbles the pan envelope; ten points of (tick u16, value u8) each.
void ReadOldEnvelope(const uint8_t *block, bool pan, InstrumentEnvelope &env) {
  env = InstrumentEnvelope{};
  // One header byte serves both envelopes: a count byte of 0x53 means three volume points and five
  // pan points.
  const auto nibble = [pan](uint8_t b) { return static_cast<uint8_t>(pan ? b >> 4 : b & 0x0F); };
  // The ten volume points come first whatever their count, so the pan points start 30 bytes later.
  const uint8_t *points = block + 5 + (pan ? 3 * kEnvelopePoints : 0);
  // A nibble can say 15, but there is room for ten points; more would run into the data behind
  // them.
  const uint32_t count = std::min<uint32_t>(nibble(block[1]), kEnvelopePoints);
  for (uint32_t i = 0; i < count; i++) {
    env.AddPoint(PeekU16LE(points + 3 * i), std::min<uint8_t>(points[3 * i + 2], InstrumentEnvelope::kMaxValue));
  }
  SetEnvelopeFlags(env, nibble(block[0]), nibble(block[2]), nibble(block[3]), nibble(block[4]));
}

// Selects the formula that scales a stored value to 0..64.
enum class NewEnvelopeKind { Volume, Pitch, Pan };

// New version: the last point's index, ticks in 1/16 ticks and 16-bit values (volume 0..32767,
// pitch -4096..4096, pan -32768..32767) brought to the 0..64 range.
void ReadNewEnvelope(const uint8_t *e, NewEnvelopeKind kind, InstrumentEnvelope &env) {
  env = InstrumentEnvelope{};
  // 0xFF marks an envelope without points; taken as an index it would give 256 and be cut to ten
  // points.
  if (e[2] == 0xFF) return;
  const uint32_t count = std::min<uint32_t>(e[2] + 1u, kEnvelopePoints);
  for (uint32_t i = 0; i < count; i++) {
    // Drops the fractional four bits: 0x58 is tick 5.
    const uint16_t tick = static_cast<uint16_t>(PeekU16LE(e + 6 + 4 * i) >> 4);
    const int32_t raw = static_cast<int16_t>(PeekU16LE(e + 8 + 4 * i));
    int32_t value = 0;
    switch (kind) {
      // The added 1 lets the top value reach the end of the range: 32767 gives 32768 >> 9 = 64,
      // and 16383 gives 32.
      case NewEnvelopeKind::Volume: value = (static_cast<uint16_t>(raw) + 1) >> 9; break;
      // The offset moves the range above zero before the shift: -4096 gives 0, 0 gives 4097 >> 7 =
      // 32, and 4096 gives 64.
      case NewEnvelopeKind::Pitch: value = (raw + 0x1001) >> 7; break;
      // Same idea over the full 16-bit range: -32768 gives 0, 0 gives 32 and 32767 gives 64.
      case NewEnvelopeKind::Pan: value = (raw + 0x8001) >> 10; break;
    }
    const uint16_t previous = env.empty() ? 0 : env.LastTick();
    // Forces the first point to tick 0 and keeps ticks from running backwards: 0, 8, 5 becomes 0,
    // 8, 8.
    env.AddPoint(i == 0 ? 0 : std::max(tick, previous), static_cast<uint8_t>(std::clamp(value, 0, 64)));
  }
  SetEnvelopeFlags(env, PeekU16LE(e), e[3], e[4], e[5]);
}

// Common form of both versions' headers, so that ReadSample needs the version just to choose a
// reader.
struct SampleHeader {
  std::string name;
  uint16_t flags = 0;
  uint32_t length = 0, loopStart = 0, loopEnd = 0, rate = 0;
  uint16_t volume = 256, pan = 128;  // already in song units
};

SampleHeader ReadOldSampleHeader(const uint8_t *h) {
  SampleHeader s;
  s.name = FieldText(h, 28);
  // Pan and volume are stored as 0..64 and multiplied to 0..256, so a centred pan of 32 becomes
  // 128; larger bytes are clipped first.
  s.pan = static_cast<uint16_t>(std::min<uint32_t>(h[28], 64) * 4);
  s.volume = static_cast<uint16_t>(std::min<uint32_t>(h[29], 64) * 4);
  s.flags = PeekU16LE(h + 30);
  s.length = PeekU32LE(h + 32);
  s.loopStart = PeekU32LE(h + 36);
  s.loopEnd = PeekU32LE(h + 40);
  s.rate = PeekU32LE(h + 44);
  return s;
}

SampleHeader ReadNewSampleHeader(const uint8_t *h) {
  SampleHeader s;
  // The first four bytes hold the header size, which LoadAM uses to find the sample data.
  s.name = FieldText(h + 4, 32);
  // Scales 0..32767 to 0..256, so 16384 becomes 128. Values with the top bit set are clipped to
  // 32767 beforehand.
  s.pan = static_cast<uint16_t>(std::min<uint32_t>(PeekU16LE(h + 36), 32767) * 256 / 32767);
  s.volume = static_cast<uint16_t>(std::min<uint32_t>(PeekU16LE(h + 38), 32767) * 256 / 32767);
  s.flags = PeekU16LE(h + 40);
  s.length = PeekU32LE(h + 44);
  s.loopStart = PeekU32LE(h + 48);
  s.loopEnd = PeekU32LE(h + 52);
  s.rate = PeekU32LE(h + 56);
  return s;
}

// Instrument-wide settings copied into each of its samples.
struct AutoVibrato {
  uint8_t type = 0, sweep = 0, depth = 0, rate = 0;
};

// A type byte followed by three 16-bit values at odd offsets; these are clipped rather than
// truncated, so 300 becomes 255 and not 44.
AutoVibrato ReadAutoVibrato(const uint8_t *v) {
  AutoVibrato a;
  a.type = std::min<uint8_t>(v[0], 4);
  a.sweep = static_cast<uint8_t>(std::min<uint16_t>(PeekU16LE(v + 1), 255));
  a.depth = static_cast<uint8_t>(std::min<uint16_t>(PeekU16LE(v + 3), 255));
  a.rate = static_cast<uint8_t>(std::min<uint16_t>(PeekU16LE(v + 5), 255));
  return a;
}

// Fills the song's next sample slot from a stored header and the data behind it; 0 when the song
// has no free slot left.
SAMPLEINDEX ReadSample(CSoundFile &song, const uint8_t *h, bool newVersion, const uint8_t *vibratoBytes, FileCursor data,
                       LoadFlags loadFlags) {
  // Tested before the count goes up, so a full song is left unchanged and the returned 0 tells the
  // caller to stop.
  if (song.m_NumSamples + 1u >= MAX_SAMPLES) return 0;
  // Slots are handed out in reading order across instruments, which is why a file's local sample
  // numbers need translating.
  const SAMPLEINDEX index = ++song.m_NumSamples;
  const SampleHeader header = newVersion ? ReadNewSampleHeader(h) : ReadOldSampleHeader(h);
  const AutoVibrato vibrato = ReadAutoVibrato(vibratoBytes);
  SongSample &sample = song.m_Samples[index];
  sample.Initialize(ModuleType::J2B);
  CopyFieldText(song.m_SampleNames[index], header.name);
  sample.length = header.length;
  // A stored rate of 0 falls back to the default instead of leaving the sample without a pitch.
  sample.c5Speed = header.rate ? header.rate : DEFAULT_C5_SPEED;
  sample.volume = header.volume;
  sample.pan = header.pan;
  if (header.flags & kSmpPanning) sample.flags.set(SampleFlags::Panning);
  if ((header.flags & kSmpLoop) && header.loopStart < header.loopEnd) {
    sample.loopStart = header.loopStart;
    // With a length of 4000, a stored end of 5000 becomes 4000.
    sample.loopEnd = std::min(header.loopEnd, sample.length);
    sample.flags.set(SampleFlags::Loop);
    // Ping-pong matters just for a loop that was accepted, hence the nesting.
    if (header.flags & kSmpPingPong) sample.flags.set(SampleFlags::PingPongLoop);
  }
  sample.vibratoType = vibrato.type;
  sample.vibratoSweep = vibrato.sweep;
  sample.vibratoDepth = vibrato.depth;
  sample.vibratoRate = vibrato.rate;
  // Without sample loading the slot still keeps its name, length and settings. The data cursor
  // already stands behind the stored header.
  if (WantSamples(loadFlags)) {
    const bool is16Bit = (header.flags & kSmp16Bit) != 0;
    ReadSampleLimited(is16Bit ? SampleFormats::Mono16LESigned : SampleFormats::Mono8Signed, sample, data);
  }
  return index;
}

// The sample numbers of one instrument's stored note map (entries index the instrument's own
// samples; entries without a sample map to nothing).
void SetSampleMap(SongInstrument &ins, const uint8_t *map, uint32_t entries, const std::vector<SAMPLEINDEX> &samples) {
  for (uint32_t n = 0; n < SongInstrument::kUsedMapEntries; n++) {
    // Notes past the stored map use local index 0, the instrument's first sample if it has one.
    // With samples {7, 8}, an entry of 1 gives 8 and an entry of 2 gives 0.
    const uint8_t s = n < entries ? map[n] : 0;
    ins.sampleMap[n] = s < samples.size() ? samples[s] : 0;
  }
}

}  // namespace

bool CSoundFile::LoadAM(FileCursor &file, LoadFlags loadFlags) {
  file.Rewind();
  uint8_t h[12];
  if (file.ReadInto(h, 12) != 12 || std::memcmp(h, "RIFF", 4) != 0) return false;
  const bool newVersion = std::memcmp(h + 8, "AM  ", 4) == 0;
  if (!newVersion && std::memcmp(h + 8, "AMFF", 4) != 0) return false;
  // The new version pads its chunks to even lengths as RIFF files do; the old one does not.
  const uint32_t alignment = newVersion ? 2 : 0;
  const ChunkList chunks = file.ReadChunkList(ChunkKind::Riff, alignment);
  // The main chunk has to come first; its name must also agree with the version from the form
  // type.
  if (chunks.empty() || chunks.front().header.GetID() != (newVersion ? ChunkId("INIT") : ChunkId("MAIN"))) return false;
  FileCursor main = chunks.front().data;
  uint8_t m[kMainSize];
  // A song with zero channels is refused here, before anything is reset.
  if (main.ReadInto(m, kMainSize) != kMainSize || m[65] == 0) return false;
  if (loadFlags == LoadFlags::HeaderOnly) return true;

  ResetForFormat(ModuleType::J2B);
  m_MadeWithTracker = newVersion ? "Galaxy Sound System (new version)" : "Galaxy Sound System (old version)";
  m_SongName = FieldText(m, 64);
  m_SongFlagSet = SongFlags::ItOldEffects | SongFlags::ItCompatibleGxx;
  // The bit is inverted: linear slides apply when it is clear.
  if (!(m[64] & 0x01)) m_SongFlagSet.set(SongFlags::LinearSlides);
  m_NumChannels = std::min<CHANNELINDEX>(m[65], MAX_BASECHANNELS);
  m_DefaultSpeed = m[66];
  m_DefaultTempo = TempoValue(m[67]);
  m_DefaultGlobalVolume = std::min<uint32_t>(m[72] * 2u, GLOBAL_VOLUME_MAX);
  for (CHANNELINDEX ch = 0; ch < m_NumChannels; ch++) {
    ChannelSettings &settings = m_ChannelSettings[ch];
    settings.volume = 64;
    settings.flags.reset();
    settings.pan = 128;
    // One byte per channel follows the main header. If the chunk ends early, the remaining
    // channels stay centred and audible.
    if (!main.HasBytes(1)) continue;
    const uint8_t b = main.ReadU8();
    if (newVersion) {
      // Here 0..128 is a pan position, so 64 becomes 128, and anything higher mutes the channel.
      if (b <= 128) settings.pan = static_cast<uint16_t>(b * 2);
      else settings.flags.set(VoiceFlags::Mute);
    } else {
      // Here the top bit mutes and the rest is a pan of 0..64, so 32 becomes 128 and larger values
      // stop at 256.
      if (b & 0x80) settings.flags.set(VoiceFlags::Mute);
      else settings.pan = static_cast<uint16_t>(std::min<uint32_t>(b * 4u, 256));
    }
  }

  if (FileCursor ordr = chunks.Find(ChunkId("ORDR")); ordr.Valid()) {
    // The count is stored less one, so 0 means one order and 255 means 256. Pattern row counts
    // below work the same way.
    const uint32_t count = ordr.ReadU8() + 1u;
    ReadOrderBytes(Order(), ordr, count);
  }

  if (WantPatterns(loadFlags)) {
    for (FileCursor patt : chunks.FindAll(ChunkId("PATT"))) {
      // The chunk names its own pattern number, so the order of the chunks does not matter.
      const PATTERNINDEX pat = patt.ReadU8();
      FileCursor data = patt.TakeSubCursor(patt.ReadU32LE());
      const uint32_t rows = data.ReadU8() + 1u;
      if (!m_Patterns.Insert(pat, rows)) continue;
      // The callback reads from the same cursor that ReadPackedRows walks. It therefore has to
      // consume exactly the bytes the flags announce, in the order effect, note, volume.
      ReadPackedRows(data, m_Patterns[pat], m_NumChannels, rows, [&](PatternCell &cell, uint8_t flags) {
        if (flags & 0x80) {
          // The parameter comes before the command. Both are read before the range test, because a
          // dropped command still occupies its two bytes.
          const uint8_t param = data.ReadU8(), command = data.ReadU8();
          if ((command || param) && command <= 0x23) {
            cell.command = static_cast<EffectCommand>(command);
            cell.param = param;
            ConvertProTrackerEffect(cell);
            // Tested after the conversion, when the command is in the song's own terms. The new
            // version's pan runs to 128, so 64 becomes 128 and 128 is held at 255.
            if (cell.command == EffectCommand::Panning && newVersion)
              cell.param = static_cast<uint8_t>(std::min(param * 2, 255));
            if (cell.command == EffectCommand::None) cell.param = 0;
          }
        }
        if (flags & 0x40) {
          cell.instrument = data.ReadU8();
          // Byte 48 becomes note 49 and 0x80 is a key-off; other values from NOTE_MAX up leave the
          // note empty.
          const uint8_t note = data.ReadU8();
          if (note == 0x80) cell.note = NOTE_KEYOFF;
          else if (note < NOTE_MAX) cell.note = static_cast<NoteValue>(note + 1);
        }
        if (flags & 0x20) {
          const uint8_t volume = data.ReadU8();
          cell.volumeCommand = VolumeCommand::Volume;
          // The new version halves with rounding up, so 127 becomes 64 and 1 stays audible as 1;
          // the old one is already on the 0..64 scale.
          cell.volumeParam = static_cast<uint8_t>(std::min<uint32_t>(newVersion ? (volume + 1u) / 2u : volume, 64));
        }
      });
    }
  }
  if (newVersion) {
    for (FileCursor chunk : chunks.FindAll(ChunkId("AI  "))) {
      uint8_t h[kNewInstrumentSize];
      if (chunk.ReadInto(h, kNewInstrumentSize) != kNewInstrumentSize) continue;
      const INSTRUMENTINDEX index = h[5] + 1u;
      if (index >= MAX_INSTRUMENTS) continue;
      // The stored header size leaves out its own field; the sub-chunks follow the header.
      chunk.SeekTo(std::max<uint32_t>(kNewInstrumentSize, PeekU32LE(h) + 4u));
      const uint32_t numSamples = PeekU16LE(h + 324);
      std::vector<SAMPLEINDEX> samples;
      const ChunkList sub = chunk.ReadChunkList(ChunkKind::Riff, alignment);
      for (const FileCursor &as : sub.FindAll(ChunkId("AS  "))) {
        if (samples.size() >= numSamples) break;
        FileCursor smp = as;
        uint8_t sh[kNewSampleSize];
        // Stops instead of skipping: the note map counts samples by position, so leaving one out
        // would shift the numbers of those behind it.
        if (smp.ReadInto(sh, kNewSampleSize) != kNewSampleSize) break;
        // A stored size of 56 leads to byte 60. The lower bound keeps a smaller stored size from
        // pointing back into the header.
        smp.SeekTo(std::max<uint32_t>(kNewSampleSize, PeekU32LE(sh) + 4u));
        const SAMPLEINDEX s = ReadSample(*this, sh, true, h + 166, smp, loadFlags);
        if (s == 0) break;
        samples.push_back(s);
      }
      SongInstrument *ins = AllocateInstrument(index);
      if (!ins) continue;
      // Instruments carry their own numbers and may leave gaps or come out of order, so the count
      // is the highest number seen.
      m_NumInstruments = std::max(m_NumInstruments, index);
      CopyFieldText(ins->name, FieldText(h + 6, 32));
      // The 128 entries fill bytes 38 to 165, right up to the vibrato settings at 166.
      SetSampleMap(*ins, h + 38, 128, samples);
      ReadNewEnvelope(h + 180, NewEnvelopeKind::Volume, ins->volumeEnvelope);
      ReadNewEnvelope(h + 180 + kNewEnvelopeSize, NewEnvelopeKind::Pitch, ins->pitchEnvelope);
      ReadNewEnvelope(h + 180 + 2 * kNewEnvelopeSize, NewEnvelopeKind::Pan, ins->panEnvelope);
      // Only the volume envelope's fade-out is used.
      ins->fadeOut = PeekU16LE(h + 180 + kNewEnvelopeSize - 2);
    }
  } else {
    for (FileCursor chunk : chunks.FindAll(ChunkId("INST"))) {
      uint8_t h[kOldInstrumentSize];
      if (chunk.ReadInto(h, kOldInstrumentSize) != kOldInstrumentSize) continue;
      const INSTRUMENTINDEX index = h[1] + 1u;
      if (index >= MAX_INSTRUMENTS) continue;
      std::vector<SAMPLEINDEX> samples;
      const ChunkList sub = chunk.ReadChunkList(ChunkKind::Riff, 0);
      for (const FileCursor &samp : sub.FindAll(ChunkId("SAMP"))) {
        if (samples.size() >= h[30]) break;
        FileCursor smp = samp;
        uint8_t sh[kOldSampleSize];
        // Old sample headers have no size field, so the data starts directly behind these 56
        // bytes.
        if (smp.ReadInto(sh, kOldSampleSize) != kOldSampleSize) break;
        const SAMPLEINDEX s = ReadSample(*this, sh, false, h + 151, smp, loadFlags);
        if (s == 0) break;
        samples.push_back(s);
      }
      SongInstrument *ins = AllocateInstrument(index);
      if (!ins) continue;
      m_NumInstruments = std::max(m_NumInstruments, index);
      CopyFieldText(ins->name, FieldText(h + 2, 28));
      SetSampleMap(*ins, h + 31, 120, samples);
      // Both calls get the same block; the flag chooses the nibbles and the set of points.
      ReadOldEnvelope(h + 158, false, ins->volumeEnvelope);
      ReadOldEnvelope(h + 158, true, ins->panEnvelope);
      ins->fadeOut = PeekU16LE(h + 223);
    }
  }
  return true;
}

}  // namespace Quarvel

// DigiBooster Pro modules: big-endian IFF chunks, instruments over shared samples, two effect
// columns, several songs per file.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "soundlib/formats/LoaderTools.h"
#include "soundlib/formats/Loaders.h"
#include "soundlib/model/SampleIO.h"

namespace Quarvel {

namespace {

// Builds a song from chunks that are looked up by id, so their order in the file does not matter
// while the order of processing does. INFO supplies the counts that bound the rest. Samples are
// first decoded into a temporary list, then each instrument copies the one it names into the
// sample slot with its own number and adds its loop, rate and volume. Envelopes follow, since they
// are attached to existing instruments. Patterns come last, with both effect columns converted
// before they are merged into a cell.
constexpr uint32_t kInstrumentSize = 50;
// Two bytes of instrument number, six of flags and positions, and 32 points of four bytes: 2 + 6 +
// 128 = 136.
constexpr uint32_t kEnvelopeSize = 136;
constexpr uint32_t kMaxEnvelopePoints = 32;

// One converted effect column; the default value means no effect.
struct Effect {
  EffectCommand command = EffectCommand::None;
  uint8_t param = 0;
};

// The raw effect number is placed in the cell's command field, where ConvertProTrackerEffect
// replaces it with a real command. Effects that differ from ProTracker are handled before that
// call, and an effect that comes out as None loses its parameter too.
Effect ConvertEffect(uint8_t effect, uint8_t param) {
  // Effect 0 is a real effect only with a parameter; 0 with 0 is an empty column.
  if (effect == 0 && param == 0) return {};
  PatternCell cell;
  cell.command = static_cast<EffectCommand>(effect);
  cell.param = param;
  switch (effect) {
    case 0x0E:
      // E3x plays the sample backwards (no glissando in this format).
      if ((param & 0xF0) == 0x30) return (param & 0x0F) ? Effect{EffectCommand::S3mExtended, 0x9F} : Effect{};
      break;
    case 0x10:  // global volume 0 ... 64
      // Doubles the range: 32 becomes 64, and 64 or more becomes 128.
      return {EffectCommand::GlobalVolume, static_cast<uint8_t>(std::min<uint32_t>(param, 64) * 2)};
    case 0x1C: case 0x1F: case 0x23:  // echo and other DSP settings
      return {};
    default:
      break;
  }
  if (effect > 0x23) return {};
  CSoundFile::ConvertProTrackerEffect(cell);
  return {cell.command, cell.command == EffectCommand::None ? uint8_t(0) : cell.param};
}

// Expects the cursor just behind the instrument number. The record has room for 32 points whatever
// the count, and unused slots are read but not added.
void ReadEnvelope(FileCursor &data, InstrumentEnvelope &env) {
  const uint8_t flags = data.ReadU8();
  // Stored as the index of the last point, so an envelope has at least one point.
  const uint32_t count = std::min<uint32_t>(data.ReadU8() + 1u, kMaxEnvelopePoints);
  const uint8_t sustain = data.ReadU8(), loopStart = data.ReadU8(), loopEnd = data.ReadU8();
  data.SkipBytes(1);  // second sustain point
  env = InstrumentEnvelope{};
  for (uint32_t i = 0; i < kMaxEnvelopePoints; i++) {
    const uint16_t tick = data.ReadU16BE();
    const uint16_t value = data.ReadU16BE();
    if (i < count) env.AddPoint(tick, static_cast<uint8_t>(std::min<uint16_t>(value, 64)));
  }
  env.flags.set(EnvelopeFlags::Enabled, (flags & 0x01) != 0);
  if (flags & 0x02) {
    env.flags.set(EnvelopeFlags::Sustain);
    // Start and end are the same point, so the envelope holds there instead of looping over a
    // range.
    env.sustainStart = env.sustainEnd = sustain;
  }
  if (flags & 0x04) {
    env.flags.set(EnvelopeFlags::Loop);
    env.loopStart = loopStart;
    env.loopEnd = loopEnd;
  }
}

}  // namespace

bool CSoundFile::LoadDBM(FileCursor &file, LoadFlags loadFlags) {
  file.Rewind();
  uint8_t h[8];
  if (file.ReadInto(h, 8) != 8 || std::memcmp(h, "DBM0", 4) != 0 || h[4] > 3) return false;
  const ChunkList chunks = file.ReadChunkList(ChunkKind::Iff, 0);
  FileCursor info = chunks.Find(ChunkId("INFO"));
  // The five counts below need these 10 bytes. Until this check has passed, the song is left
  // untouched.
  if (!info.HasBytes(10)) return false;
  if (loadFlags == LoadFlags::HeaderOnly) return true;
  const uint16_t numInstruments = std::min<uint16_t>(info.ReadU16BE(), 255);
  // Samples are numbered from 1, which leaves one fewer than MAX_SAMPLES usable.
  const uint16_t numSamples = std::min<uint16_t>(info.ReadU16BE(), MAX_SAMPLES - 1);
  const uint16_t numSongs = info.ReadU16BE();
  const uint16_t numPatterns = std::min<uint16_t>(info.ReadU16BE(), MAX_PATTERNS);
  const uint16_t numChannels = std::clamp<uint16_t>(info.ReadU16BE(), 1, MAX_BASECHANNELS);

  ResetForFormat(ModuleType::DBM);
  char madeWith[64];
  // The minor version is printed as hexadecimal digits, so the byte 0x21 appears as 21.
  std::snprintf(madeWith, sizeof madeWith, "DigiBooster Pro %u.%02x", unsigned(h[4]), unsigned(h[5]));
  m_MadeWithTracker = madeWith;
  m_SongFlagSet = SongFlags::ItOldEffects | SongFlags::ItCompatibleGxx;
  m_NumChannels = numChannels;
  for (CHANNELINDEX ch = 0; ch < numChannels; ch++) {
    m_ChannelSettings[ch].pan = 128;
    m_ChannelSettings[ch].volume = 64;
    m_ChannelSettings[ch].flags.reset();
  }

  if (FileCursor name = chunks.Find(ChunkId("NAME")); name.Valid()) name.ReadText(m_SongName, name.Size(), TextMode::ZeroOrFull);

  // Songs: one order list each.
  if (FileCursor songs = chunks.Find(ChunkId("SONG")); songs.Valid()) {
    // 46 bytes are the 44-byte name and the 16-bit order count.
    for (uint32_t s = 0; s < numSongs && songs.HasBytes(46); s++) {
      // The first song uses the sequence already present; later ones need a new sequence, and
      // failing to get one ends the list.
      if (s > 0 && !m_OrderLists.AddSequence()) break;
      ModSequence &order = m_OrderLists(static_cast<SEQUENCEINDEX>(s));
      std::string songName;
      songs.ReadText(songName, 44, TextMode::ZeroOrFull);
      order.SetName(songName);
      if (s == 0 && m_SongName.empty()) m_SongName = songName;
      const uint16_t count = songs.ReadU16BE();
      order.resize(static_cast<ORDERINDEX>(std::min<uint32_t>(count, MAX_ORDERS)), ORDER_STOP);
      // Runs over the full stored count even past MAX_ORDERS, because the next song's name follows
      // the last entry.
      for (uint32_t i = 0; i < count; i++) {
        const uint16_t pat = songs.ReadU16BE();
        if (i < MAX_ORDERS) order[static_cast<ORDERINDEX>(i)] = pat;
      }
    }
    m_OrderLists.SetSequence(0);
  }

  // Sample data, by sample number.
  std::vector<SongSample> stored(numSamples + 1u);
  if (FileCursor smpl = chunks.Find(ChunkId("SMPL")); smpl.Valid()) {
    for (uint32_t s = 1; s <= numSamples && smpl.HasBytes(8); s++) {
      const uint32_t flags = smpl.ReadU32BE();
      SongSample &sample = stored[s];
      sample.Initialize(ModuleType::DBM);
      sample.length = smpl.ReadU32BE();
      // The 32-bit flag takes precedence when both size flags are set.
      const uint8_t bits = (flags & 0x04) ? 32 : ((flags & 0x02) ? 16 : 8);
      const SampleFormat format(bits, SampleLayout::Mono, ByteOrder::Big, SampleEncoding::Signed);
      // Computed in 64 bits: a length of 0x40000000 at four bytes each would wrap to 0 in 32 bits.
      const uint64_t bytes = uint64_t(sample.length) * (bits / 8);
      // Taken even when samples are not wanted, so that the next sample header is read from the
      // right place.
      FileCursor data = smpl.TakeSubCursor(static_cast<FileCursor::pos_type>(std::min<uint64_t>(bytes, smpl.Remaining())));
      if (WantSamples(loadFlags)) ReadSampleLimited(format, sample, data);
      else sample.length = 0;
    }
  }

  // Instruments: each gets its own copy of the sample it plays, with the instrument's loop,
  // rate and volume.
  if (FileCursor inst = chunks.Find(ChunkId("INST")); inst.Valid()) {
    // The copies together stay within what the file can justify: many instruments naming one
    // large sample must not multiply it without end. Past that, an instrument stays silent.
    uint64_t copyBudget = uint64_t(file.Size()) * 4 + (16u << 20);
    m_NumInstruments = numInstruments;
    // Sample slots now follow the instruments, one each, and no longer the numbering of the SMPL
    // chunk.
    m_NumSamples = numInstruments;
    for (INSTRUMENTINDEX i = 1; i <= numInstruments; i++) {
      // Zeroed first, so the parts of a record cut off by the end of the chunk read as 0.
      uint8_t r[kInstrumentSize] = {};
      inst.ReadInto(r, kInstrumentSize);
      SongInstrument *ins = AllocateInstrument(i, i);
      if (!ins) continue;
      const std::string name = FieldText(r, 30);
      CopyFieldText(ins->name, name);
      CopyFieldText(m_SampleNames[i], name);
      const uint16_t sampleNumber = PeekU16BE(r + 30);
      SongSample &sample = m_Samples[i];
      const bool known = sampleNumber >= 1 && sampleNumber <= numSamples;
      const uint64_t bytes = known ? stored[sampleNumber].GetSampleSizeInBytes() : 0;
      // For a file of 1 MiB the budget is 4 + 16 = 20 MiB: an 8 MiB sample can be copied twice,
      // and a third instrument naming it stays silent because 4 MiB are left. A smaller sample may
      // still fit after that.
      if (known && bytes <= copyBudget) {
        sample = stored[sampleNumber];
        copyBudget -= bytes;
      } else {
        sample.Initialize(ModuleType::DBM);
      }
      sample.volume = static_cast<uint16_t>(4 * std::min<uint32_t>(PeekU16BE(r + 32), 64));
      const uint32_t rate = PeekU32BE(r + 34);
      sample.c5Speed = rate ? rate : DEFAULT_C5_SPEED;
      const uint32_t loopStart = PeekU32BE(r + 38), loopLength = PeekU32BE(r + 42);
      const int16_t pan = static_cast<int16_t>(PeekU16BE(r + 46));
      const uint16_t flags = PeekU16BE(r + 48);
      sample.flags.reset(SampleFlags::Loop | SampleFlags::PingPongLoop);
      // Either of the two low bits enables the loop, and bit 0x02 makes it ping-pong. The length
      // test also covers instruments left without a sample.
      if ((flags & 0x03) && loopLength > 0 && loopStart < sample.length) {
        sample.loopStart = loopStart;
        // The file gives start and length, not an end. In a sample of 400, start 100 with length
        // 500 ends at 400; the 64-bit sum cannot wrap.
        sample.loopEnd = static_cast<SmpLength>(std::min<uint64_t>(uint64_t(loopStart) + loopLength, sample.length));
        sample.flags.set(SampleFlags::Loop);
        if (flags & 0x02) sample.flags.set(SampleFlags::PingPongLoop);
      } else {
        sample.loopStart = sample.loopEnd = 0;
      }
      // Zero leaves the instrument without a default pan. Otherwise -128 to 128 maps to 0 to 256,
      // so 64 gives 192.
      if (pan != 0) {
        ins->pan = static_cast<uint32_t>(std::clamp(128 + pan, 0, 256));
        ins->flags.set(InstrumentFlags::UseDefaultPan);
      }
    }
  } else {
    // Without instruments the samples play directly.
    m_NumSamples = numSamples;
    for (SAMPLEINDEX s = 1; s <= numSamples; s++) m_Samples[s] = std::move(stored[s]);
  }

  // Both chunks share one record layout; the bool selects the pan envelope instead of the volume
  // envelope.
  for (const auto &[id, pan] : {std::pair{ChunkId("VENV"), false}, std::pair{ChunkId("PENV"), true}}) {
    FileCursor env = chunks.Find(id);
    if (!env.Valid()) continue;
    const uint16_t count = env.ReadU16BE();
    for (uint32_t e = 0; e < count && env.HasBytes(kEnvelopeSize); e++) {
      // The whole record is taken first, so skipping an unknown instrument does not shift the
      // following records.
      FileCursor record = env.TakeSubCursor(kEnvelopeSize);
      const uint16_t instrument = record.ReadU16BE();
      SongInstrument *ins = GetInstrument(instrument);
      if (!ins || instrument > m_NumInstruments) continue;
      ReadEnvelope(record, pan ? ins->panEnvelope : ins->volumeEnvelope);
    }
  }

  if (WantPatterns(loadFlags)) {
    if (FileCursor patt = chunks.Find(ChunkId("PATT")); patt.Valid()) {
      PatternBudget budget(file);
      for (PATTERNINDEX pat = 0; pat < numPatterns && patt.HasBytes(6); pat++) {
        const uint32_t rows = std::clamp<uint32_t>(patt.ReadU16BE(), 1, MAX_PATTERN_ROWS);
        FileCursor data = patt.TakeSubCursor(patt.ReadU32BE());
        if (!budget.Insert(*this, pat, rows)) continue;
        Pattern &pattern = m_Patterns[pat];
        ROWINDEX row = 0;
        // Ends at the row count or at the end of the data, whichever comes first; rows not reached
        // stay empty.
        while (row < rows && data.HasBytes(1)) {
          const uint8_t ch = data.ReadU8();
          // Channels are numbered from 1, which leaves 0 free to mark the end of a row.
          if (ch == 0) {
            row++;
            continue;
          }
          const uint8_t mask = data.ReadU8();
          uint8_t note = 0, instr = 0, c1 = 0, p1 = 0, c2 = 0, p2 = 0;
          if (mask & 0x01) note = data.ReadU8();
          if (mask & 0x02) instr = data.ReadU8();
          // The second effect column is stored before the first, and a field whose mask bit is
          // clear takes no byte.
          if (mask & 0x04) c2 = data.ReadU8();
          if (mask & 0x08) p2 = data.ReadU8();
          if (mask & 0x10) c1 = data.ReadU8();
          if (mask & 0x20) p1 = data.ReadU8();
          // Tested after the fields have been read, so an event for a channel out of range is
          // still consumed completely.
          if (ch > numChannels) continue;
          PatternCell &cell = pattern.GetCell(row, static_cast<CHANNELINDEX>(ch - 1));
          if (note == 0x1F) {
            cell.note = NOTE_KEYOFF;
          } else if (note) {
            // The high nibble is the octave and the low one the semitone: 0x40 gives 4 * 12 + 0 +
            // 13 = 61. The key-off code 0x1F has semitone 15, which no real note uses.
            const uint32_t n = (note >> 4) * 12u + (note & 0x0F) + 13u;
            if (IsValidNote(n)) cell.note = static_cast<NoteValue>(n);
          }
          cell.instrument = instr;
          const Effect e1 = ConvertEffect(c1, p1), e2 = ConvertEffect(c2, p2);
          PlaceTwoEffects(cell, e1.command, e1.param, e2.command, e2.param);
        }
      }
    }
  }
  return true;
}

}  // namespace Quarvel

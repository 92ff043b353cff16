// Epic MegaGames MASI modules, in the newer chunked form (several songs per file) and the older
// form with a fixed header and tagged sections. Both share one effect numbering.
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "soundlib/formats/LoaderTools.h"
#include "soundlib/formats/Loaders.h"
#include "soundlib/model/SampleIO.h"

namespace Quarvel {

namespace {

// Turns the two PSM layouts into the song's patterns, samples, order lists and channel settings.
// LoadPSM first scans the SONG chunks to learn how wide identifiers are, then reads the patterns
// while filling a map from identifier to pattern number, then the samples, and last the songs,
// whose order lists look patterns up in that map. LoadPSM16 instead follows offsets in a fixed
// header to tagged sections. Both check the header before they reset the song, stop there when
// only a header check is asked for, and pass pattern effects through ConvertPsmEffect.
struct Effect {
  EffectCommand command = EffectCommand::None;
  uint8_t param = 0;
};

// Parameters that must fit one nibble are clamped to 15, not masked, so 0x12 becomes 15 and not 2;
// the others use p whole. The four volume slides show the packing: with a parameter of 3, effects
// 0x01 to 0x04 give 0x3F, 0x30, 0xF3 and 0x03. Effects turned into S3mExtended carry their
// sub-command in the high nibble, so 0x2B with 5 gives 0xD5. An effect number without a case
// returns no command and a zero parameter.
Effect ConvertPsmEffect(uint8_t effect, uint8_t p) {
  const uint8_t n = std::min<uint8_t>(p, 15);
  switch (effect) {
    case 0x01: return {EffectCommand::VolumeSlide, static_cast<uint8_t>((n << 4) | 0x0F)};
    case 0x02: return {EffectCommand::VolumeSlide, static_cast<uint8_t>(n << 4)};
    case 0x03: return {EffectCommand::VolumeSlide, static_cast<uint8_t>(0xF0 | n)};
    case 0x04: return {EffectCommand::VolumeSlide, n};
    case 0x0A: return {EffectCommand::PortamentoUp, static_cast<uint8_t>(0xF0 | n)};
    case 0x0B: return {EffectCommand::PortamentoUp, p};
    case 0x0C: return {EffectCommand::PortamentoDown, static_cast<uint8_t>(0xF0 | n)};
    case 0x0D: return {EffectCommand::PortamentoDown, p};
    case 0x0E: return {EffectCommand::TonePortamento, p};
    case 0x0F: return {EffectCommand::S3mExtended, static_cast<uint8_t>(0x10 | n)};
    case 0x10: return {EffectCommand::TonePortaVolSlide, static_cast<uint8_t>(n << 4)};
    case 0x11: return {EffectCommand::TonePortaVolSlide, n};
    case 0x14: return {EffectCommand::Vibrato, p};
    case 0x15: return {EffectCommand::S3mExtended, static_cast<uint8_t>(0x30 | n)};
    case 0x16: return {EffectCommand::VibratoVolSlide, static_cast<uint8_t>(n << 4)};
    case 0x17: return {EffectCommand::VibratoVolSlide, n};
    case 0x1E: return {EffectCommand::Tremolo, p};
    case 0x1F: return {EffectCommand::S3mExtended, static_cast<uint8_t>(0x40 | n)};
    case 0x28: return {EffectCommand::Offset, p};
    case 0x29: return {EffectCommand::Retrigger, n};
    case 0x2A: return {EffectCommand::S3mExtended, static_cast<uint8_t>(0xC0 | n)};
    case 0x2B: return {EffectCommand::S3mExtended, static_cast<uint8_t>(0xD0 | n)};
    case 0x32: return {EffectCommand::PositionJump, p};
    case 0x33: return {EffectCommand::PatternBreak, p};
    case 0x34: return {EffectCommand::S3mExtended, static_cast<uint8_t>(0xB0 | n)};
    case 0x35: return {EffectCommand::S3mExtended, static_cast<uint8_t>(0xE0 | n)};
    case 0x3C: return {EffectCommand::Speed, p};
    case 0x3D: return {EffectCommand::Tempo, p};
    case 0x46: return {EffectCommand::Arpeggio, p};
    case 0x47: return {EffectCommand::S3mExtended, static_cast<uint8_t>(0x20 | n)};
    case 0x48: return {EffectCommand::S3mExtended, static_cast<uint8_t>(0x80 | n)};
    default: return {};
  }
}

// Songs written for one game carry these dates; they use the longer identifiers.
bool IsSinariaDate(const std::string &date) {
  for (const char *d : {"800211", "940902", "940903", "940906", "940914", "941213"}) {
    if (date == d) return true;
  }
  return false;
}

// Identifiers are stored space-padded; compared without the padding.
std::string TrimmedId(const uint8_t *bytes, size_t size) { return PaddedFieldText(bytes, size); }

// Size with a 4-byte identifier; LoadPSM adds 4 when identifiers take 8 bytes.
constexpr uint32_t kSampleHeaderSize = 96;

}  // namespace

// ---------------------------------------------------------------- newer form

bool CSoundFile::LoadPSM(FileCursor &file, LoadFlags loadFlags) {
  file.Rewind();
  uint8_t h[12];
  if (file.ReadInto(h, 12) != 12) return false;
  if (std::memcmp(h, "PSM ", 4) != 0 || std::memcmp(h + 8, "FILE", 4) != 0) return false;
  // The stored size counts what follows the first 8 bytes, so it must equal the file size less 8.
  // A file that was cut short or has extra bytes at its end is refused here.
  if (PeekU32LE(h + 4) != file.Size() - 8u) return false;
  if (loadFlags == LoadFlags::HeaderOnly) return true;

  ResetForFormat(ModuleType::PSM);
  m_SongFlagSet = SongFlags::ItOldEffects | SongFlags::ItCompatibleGxx;
  const ChunkList chunks = file.ReadChunkList(ChunkKind::Riff, 0);

  // Is this the variant with 8-character identifiers? Its songs carry one of a few dates.
  bool sinaria = false;
  // The width of identifiers has to be known before a pattern, sample or order entry can be
  // parsed, so the songs are visited once here only for their dates. One matching song switches
  // the whole file.
  for (FileCursor song : chunks.FindAll(ChunkId("SONG"))) {
    // The sub-chunks start after an 11-byte song head, which the later pass over the songs reads
    // instead of skipping.
    song.SkipBytes(11);
    const ChunkList sub = song.ReadChunkList(ChunkKind::Riff, 0);
    if (FileCursor date = sub.Find(ChunkId("DATE")); date.HasBytes(6)) {
      std::string text;
      date.ReadText(text, 6, TextMode::ZeroOrFull);
      sinaria |= IsSinariaDate(text);
    }
  }
  const uint32_t idSize = sinaria ? 8 : 4;
  m_MadeWithTracker = sinaria ? "Epic MegaGames MASI (New Version / Sinaria)" : "Epic MegaGames MASI (New Version)";

  if (FileCursor title = chunks.Find(ChunkId("TITL")); title.Valid()) title.ReadText(m_SongName, title.Size(), TextMode::ZeroOrFull);

  // Patterns, named by their identifiers.
  std::map<std::string, PATTERNINDEX> patternIds;
  PatternBudget budget(file);
  PATTERNINDEX numPatterns = 0;
  for (FileCursor body : chunks.FindAll(ChunkId("PBOD"))) {
    if (numPatterns >= MAX_PATTERNS) break;
    body.SkipBytes(4);  // the length once more
    uint8_t id[8] = {};
    body.ReadInto(id, idSize);
    const PATTERNINDEX pat = numPatterns++;
    // Entered before the checks below, so an order list finds the pattern's number even when its
    // cells are not loaded. When an identifier occurs twice, the later pattern takes it over.
    patternIds[TrimmedId(id, idSize)] = pat;
    const uint32_t rows = std::clamp<uint32_t>(body.ReadU16LE(), 1, MAX_PATTERN_ROWS);
    if (!WantPatterns(loadFlags)) continue;
    // The channel count is only known from the songs; patterns are laid out for the most.
    if (m_NumChannels == 0) m_NumChannels = 32;
    if (!budget.Insert(*this, pat, rows)) continue;
    Pattern &pattern = m_Patterns[pat];
    for (ROWINDEX row = 0; row < rows && body.HasBytes(2); row++) {
      const uint16_t rowSize = body.ReadU16LE();
      // The stored row size includes its own two bytes, so 10 leaves 8 bytes of cells and a size
      // of 0, 1 or 2 leaves none. Cells are read from a cursor cut to the row, while body already
      // stands at the next one.
      FileCursor data = body.TakeSubCursor(rowSize >= 2 ? rowSize - 2u : 0u);
      while (data.HasBytes(2)) {
        const uint8_t flags = data.ReadU8(), ch = data.ReadU8();
        PatternCell scratch;
        // Cells of a channel the pattern lacks are decoded into scratch: their bytes have to be
        // consumed, or the next cell would start at the wrong place.
        PatternCell &cell = ch < pattern.GetNumChannels() ? pattern.GetCell(row, ch) : scratch;
        if (flags & 0x80) {
          const uint8_t note = data.ReadU8();
          if (note == 0xFF) {
            cell.note = NOTE_NOTECUT;
          } else if (note) {
            // With long identifiers notes simply count up, so 30 gives 66; otherwise octave and
            // semitone sit in the two nibbles, and 0x45 gives 4 * 12 + 5 + 13 = 66. A result that
            // is no valid note leaves the cell's note alone.
            const uint32_t n = sinaria ? note + 36u : (note >> 4) * 12u + (note & 0x0F) + 13u;
            if (IsValidNote(n)) cell.note = static_cast<NoteValue>(n);
          }
        }
        if (flags & 0x40) cell.instrument = static_cast<uint8_t>(data.ReadU8() + 1);
        if (flags & 0x20) {
          cell.volumeCommand = VolumeCommand::Volume;
          // Halves a volume of 0 to 127 onto 0 to 64, rounding up: 1 gives 1, 127 gives 64, and
          // larger bytes stop at 64.
          cell.volumeParam = static_cast<uint8_t>(std::min<uint32_t>((data.ReadU8() + 1u) / 2u, 64));
        }
        if (flags & 0x10) {
          const uint8_t effect = data.ReadU8();
          uint8_t param = data.ReadU8();
          // At this point param holds the first byte after the effect number. The longer effects
          // must take exactly their extra bytes here, since the next cell follows at once.
          if (effect == 0x28) {
            // Offsets carry three bytes; the middle one counts in units of 256 frames.
            param = data.ReadU8();
            data.SkipBytes(1);
          } else if (effect == 0x29) {
            // Retriggers carry three bytes, the interval in the middle one.
            param = data.ReadU8();
            data.SkipBytes(1);
          } else if (effect == 0x33) {
            data.SkipBytes(1);  // pattern breaks carry two bytes
          }
          const Effect e = ConvertPsmEffect(effect, param);
          cell.command = e.command;
          cell.param = e.param;
        }
      }
    }
  }

  // Samples.
  for (FileCursor smp : chunks.FindAll(ChunkId("DSMP"))) {
    uint8_t sh[kSampleHeaderSize + 4] = {};
    const uint32_t headerSize = kSampleHeaderSize + (sinaria ? 4 : 0);
    if (smp.ReadInto(sh, headerSize) != headerSize) continue;
    // The fields behind the identifier move with its width, so they are addressed from p. This
    // step lands at byte 13 with short identifiers and at byte 17 with long ones.
    const uint8_t *p = sh + 1 + 8 + idSize;  // after flags, file name and identifier
    const std::string name = FieldText(p, 33);
    p += 33 + 6;
    // Stored from 0, kept from 1, like the instrument numbers in the cells above. The header names
    // its own slot, so samples may arrive in any order and leave gaps; m_NumSamples follows the
    // highest slot used.
    const uint32_t index = PeekU16LE(p) + 1u;
    if (index >= MAX_SAMPLES) continue;
    SongSample &sample = m_Samples[index];
    sample.Initialize(ModuleType::PSM);
    m_NumSamples = std::max<SAMPLEINDEX>(m_NumSamples, static_cast<SAMPLEINDEX>(index));
    CopyFieldText(m_SampleNames[index], name);
    CopyFieldText(sample.fileName, FieldText(sh + 1, 8));
    sample.length = PeekU32LE(p + 2);
    const uint32_t loopStart = PeekU32LE(p + 6), loopEnd = PeekU32LE(p + 10);
    if ((sh[0] & 0x80) && loopStart < loopEnd) {
      sample.loopStart = loopStart;
      sample.loopEnd = std::min(loopEnd, sample.length);
      sample.flags.set(SampleFlags::Loop);
    }
    // Maps 0 to 127 onto 2 to 256, so 63 gives 128 and 127 gives 256; the cap holds larger bytes
    // at 256.
    sample.volume = static_cast<uint16_t>(std::min<uint32_t>((p[16] + 1u) * 2u, 256));
    const uint32_t rate = PeekU32LE(p + 21);
    sample.c5Speed = rate ? rate : DEFAULT_C5_SPEED;
    if (WantSamples(loadFlags)) ReadSampleLimited(SampleFormats::Mono8Delta, sample, smp);
  }

  // Songs: each one an order list, with its own speed, tempo and channel settings (the first
  // song's settings become the song's).
  uint32_t channels = 0;
  // Marks the song whose speed, tempo and channel settings are taken over. That song also fills
  // the order list that is already there, while each later one adds its own.
  bool first = true;
  for (FileCursor song : chunks.FindAll(ChunkId("SONG"))) {
    if (!first && !m_OrderLists.AddSequence()) break;
    ModSequence &order = m_OrderLists(static_cast<SEQUENCEINDEX>(m_OrderLists.GetNumSequences() - 1));
    uint8_t head[11] = {};
    song.ReadInto(head, 11);
    order.SetName(TrimmedId(head, 9));
    // The widest song decides the channel count, since all songs share the same patterns.
    channels = std::max<uint32_t>(channels, head[10]);
    const ChunkList sub = song.ReadChunkList(ChunkKind::Riff, 0);
    std::vector<PATTERNINDEX> entries;
    if (FileCursor oplh = sub.Find(ChunkId("OPLH")); oplh.Valid()) {
      oplh.SkipBytes(2);  // number of entries
      bool done = false;
      // The list is a run of opcodes without stored sizes, so each case has to consume exactly its
      // operands; a byte too many or too few would turn operands into opcodes.
      while (!done && oplh.HasBytes(1)) {
        const uint8_t op = oplh.ReadU8();
        switch (op) {
          case 0x00: done = true; break;
          case 0x01: {  // play a pattern
            uint8_t id[8] = {};
            oplh.ReadInto(id, idSize);
            const auto it = patternIds.find(TrimmedId(id, idSize));
            // An identifier that no pattern carries becomes a skip entry, which keeps the later
            // orders at their positions.
            entries.push_back(it == patternIds.end() ? ORDER_SKIP : it->second);
            break;
          }
          case 0x02: oplh.SkipBytes(4); break;
          case 0x03: {  // loop back to an order
            const uint16_t target = oplh.ReadU16LE();
            oplh.SkipBytes(1);
            if (first) m_RestartOrder = target;
            break;
          }
          case 0x04: case 0x05: oplh.SkipBytes(2); break;
          case 0x06: oplh.SkipBytes(1); break;
          case 0x07: {
            const uint8_t speed = oplh.ReadU8();
            if (first) m_DefaultSpeed = speed;
            break;
          }
          case 0x08: {
            const uint8_t tempo = oplh.ReadU8();
            if (first) m_DefaultTempo = TempoValue(tempo);
            break;
          }
          case 0x0C: oplh.SkipBytes(6); break;
          case 0x0D: {  // channel pan: channel, pan, kind
            const uint8_t ch = oplh.ReadU8(), pan = oplh.ReadU8(), kind = oplh.ReadU8();
            if (first && ch < MAX_BASECHANNELS) {
              m_ChannelSettings[ch].pan = pan;
              m_ChannelSettings[ch].flags.set(VoiceFlags::Surround, kind == 1);
              if (kind == 2) m_ChannelSettings[ch].pan = 128;
            }
            break;
          }
          case 0x0E: {
            const uint8_t ch = oplh.ReadU8(), volume = oplh.ReadU8();
            // Brings 0 to 255 down to 0 to 64 with rounding: 255 gives 257 / 4 = 64 and 128 gives
            // 130 / 4 = 32.
            if (first && ch < MAX_BASECHANNELS) m_ChannelSettings[ch].volume = static_cast<uint16_t>((volume + 2u) / 4u);
            break;
          }
          default: done = true; break;  // an opcode of unknown size ends the list
        }
      }
    }
    order.resize(static_cast<ORDERINDEX>(std::min<size_t>(entries.size(), MAX_ORDERS)), ORDER_STOP);
    for (size_t i = 0; i < entries.size() && i < MAX_ORDERS; i++) order[static_cast<ORDERINDEX>(i)] = entries[i];
    if (first) {
      // Read after the opcodes, so for the channels it covers this table replaces the pan set by
      // opcode 0x0D.
      if (FileCursor ppan = sub.Find(ChunkId("PPAN")); ppan.Valid()) {
        for (CHANNELINDEX ch = 0; ch < head[10] && ch < MAX_BASECHANNELS && ppan.HasBytes(2); ch++) {
          const uint8_t kind = ppan.ReadU8(), pan = ppan.ReadU8();
          m_ChannelSettings[ch].pan = kind == 0 ? pan : 128;
          m_ChannelSettings[ch].flags.set(VoiceFlags::Surround, kind == 2);
        }
      }
    }
    first = false;
  }
  // Leaves the first song's order list selected, the one whose settings were taken over above.
  m_OrderLists.SetSequence(0);
  // Replaces the count assumed while the patterns were laid out; a file without songs ends up with
  // 1 channel.
  m_NumChannels = static_cast<CHANNELINDEX>(std::clamp<uint32_t>(channels, 1, 32));
  return true;
}

// ---------------------------------------------------------------- older form

bool CSoundFile::LoadPSM16(FileCursor &file, LoadFlags loadFlags) {
  file.Rewind();
  uint8_t h[146];
  if (file.ReadInto(h, sizeof h) != sizeof h) return false;
  if (std::memcmp(h, "PSM\xFE", 4) != 0 || h[63] != 26 || (h[64] & 0x03) || (h[65] != 0x10 && h[65] != 0x01) ||
      h[66] != 0)
    return false;
  const uint16_t playChannels = PeekU16LE(h + 78), processChannels = PeekU16LE(h + 80);
  const uint16_t channels = std::max(playChannels, processChannels);
  if (playChannels > 127 || processChannels > 127 || channels == 0) return false;
  if (loadFlags == LoadFlags::HeaderOnly) return true;

  ResetForFormat(ModuleType::PSM);
  m_MadeWithTracker = "Epic MegaGames MASI (Old Version)";
  m_SongName = FieldText(h + 4, 59);
  m_DefaultSpeed = h[67];
  m_DefaultTempo = TempoValue(h[68]);
  m_SamplePreAmp = h[69] == 255 ? 48 : h[69];
  m_NumChannels = static_cast<CHANNELINDEX>(std::min<uint32_t>(channels, MAX_BASECHANNELS));
  for (CHANNELINDEX ch = 0; ch < m_NumChannels; ch++) {
    m_ChannelSettings[ch].volume = 64;
    m_ChannelSettings[ch].flags.reset();
    m_ChannelSettings[ch].pan = 128;
  }
  const uint16_t songLength = PeekU16LE(h + 70), numPatterns = PeekU16LE(h + 74), numSamples = PeekU16LE(h + 76);
  // Each offset points at a section's data; its four-letter tag stands just before it.
  auto section = [&](uint32_t at, const char *tag) {
    // An offset below 4 would wrap round when the tag's 4 bytes are subtracted, so it is refused
    // first. A bad offset or a wrong tag gives an invalid cursor, and the callers then leave that
    // section out while loading goes on. Seeking in a copy leaves the position of file alone.
    const uint32_t offset = PeekU32LE(h + at);
    FileCursor c = file;
    if (offset < 4 || !c.SeekTo(offset - 4) || !c.MatchSignature(tag, 4)) return FileCursor();
    return c.SubCursorAt(c.Position(), c.Remaining());
  };

  // Both 0x100 arguments lie above the largest byte, so no stored order value can equal them.
  if (FileCursor orders = section(82, "PORD"); orders.Valid()) ReadOrderBytes(Order(), orders, songLength, 0x100, 0x100);
  if (FileCursor pans = section(86, "PPAN"); pans.Valid()) {
    for (CHANNELINDEX ch = 0; ch < m_NumChannels && pans.HasBytes(1); ch++) {
      const uint32_t nibble = pans.ReadU8() & 0x0F;
      // The nibble runs against the pan scale: 0 gives 3848 / 15 = 256, 8 gives 120 and 15 gives
      // 0. Because it is at most 15, the unsigned subtraction cannot go below 8.
      m_ChannelSettings[ch].pan = static_cast<uint16_t>((3848 - 256 * nibble) / 15);
    }
  }

  // Samples: a header each, with the data at its own offset.
  if (FileCursor headers = section(94, "PSAH"); headers.Valid()) {
    for (uint32_t s = 0; s < numSamples && headers.HasBytes(64); s++) {
      uint8_t sh[64];
      headers.ReadInto(sh, 64);
      // Sample numbers are stored from 1 here, unlike in the newer form, so 0 names no slot and is
      // passed over.
      const uint32_t index = PeekU16LE(sh + 45);
      if (index == 0 || index >= MAX_SAMPLES) continue;
      SongSample &sample = m_Samples[index];
      sample.Initialize(ModuleType::PSM);
      m_NumSamples = std::max<SAMPLEINDEX>(m_NumSamples, static_cast<SAMPLEINDEX>(index));
      CopyFieldText(sample.fileName, FieldText(sh, 13));
      CopyFieldText(m_SampleNames[index], FieldText(sh + 13, 24));
      const uint8_t flags = sh[47];
      const bool is16Bit = (flags & 0x04) != 0;
      // Length and loop points are stored in bytes; for 16-bit data 1000 bytes make 500 frames.
      const uint32_t divisor = is16Bit ? 2 : 1;
      sample.length = PeekU32LE(sh + 48) / divisor;
      const uint32_t loopStart = PeekU32LE(sh + 52) / divisor, loopEnd = PeekU32LE(sh + 56) / divisor;
      if ((flags & 0x80) && loopStart < loopEnd) {
        sample.loopStart = loopStart;
        sample.loopEnd = std::min(loopEnd, sample.length);
        sample.flags.set(SampleFlags::Loop);
      }
      // Moves the low nibble to the top and reads the result as signed: 1 gives 16, 7 gives 112, 8
      // gives -128 and 15 gives -16.
      sample.finetune = static_cast<int8_t>(static_cast<uint8_t>(sh[60] << 4));
      sample.volume = static_cast<uint16_t>(4 * std::min<uint32_t>(sh[61], 64));
      const uint16_t rate = PeekU16LE(sh + 62);
      sample.c5Speed = rate ? rate : DEFAULT_C5_SPEED;
      FileCursor data = file;
      if (!WantSamples(loadFlags) || !data.SeekTo(PeekU32LE(sh + 37))) continue;
      const SampleEncoding encoding = (flags & 0x08) ? SampleEncoding::Unsigned
                                      : (flags & 0x10) ? SampleEncoding::Signed : SampleEncoding::Delta;
      ReadSampleLimited(SampleFormat(is16Bit ? 16 : 8, SampleLayout::Mono, ByteOrder::Little, encoding), sample, data);
    }
  }

  // Patterns: each with its own row count, aligned to 16 bytes.
  if (FileCursor patterns = section(90, "PPAT"); patterns.Valid() && WantPatterns(loadFlags)) {
    PatternBudget budget(file);
    for (PATTERNINDEX pat = 0; pat < numPatterns && patterns.HasBytes(4); pat++) {
      const uint16_t size = patterns.ReadU16LE();
      const uint32_t rows = std::max<uint32_t>(patterns.ReadU8(), 1);
      patterns.SkipBytes(1);  // channels
      // The stored size includes the 4 header bytes just read. With a size of 50, data gets 46
      // bytes and 50 % 16 = 2 makes the next line skip 14, which brings the cursor to 64. Both
      // steps come before the Insert check, so a refused pattern does not shift the ones after it.
      FileCursor data = patterns.TakeSubCursor(size >= 4 ? size - 4u : 0u);
      patterns.SkipBytes((16 - (size % 16)) % 16);
      if (!budget.Insert(*this, pat, rows)) continue;
      Pattern &pattern = m_Patterns[pat];
      for (ROWINDEX row = 0; row < rows && data.HasBytes(1); row++) {
        for (;;) {
          // The low five bits name the channel and the high three say which fields follow; a zero
          // byte ends the row.
          const uint8_t b = data.ReadU8();
          if (b == 0) break;
          PatternCell scratch;
          const CHANNELINDEX ch = b & 0x1F;
          PatternCell &cell = ch < m_NumChannels ? pattern.GetCell(row, ch) : scratch;
          if (b & 0x80) {
            const uint8_t note = data.ReadU8();
            cell.instrument = data.ReadU8();
            // Note 0 means none, and a note that would pass NOTE_MAX after the shift is dropped;
            // the instrument is set in either case.
            if (note && note + 36u <= NOTE_MAX) cell.note = static_cast<NoteValue>(note + 36);
          }
          if (b & 0x40) {
            cell.volumeCommand = VolumeCommand::Volume;
            cell.volumeParam = std::min<uint8_t>(data.ReadU8(), 64);
          }
          if (b & 0x20) {
            const uint8_t effect = data.ReadU8(), param = data.ReadU8();
            const Effect e = ConvertPsmEffect(effect, param);
            cell.command = e.command;
            cell.param = e.param;
          }
        }
      }
    }
  }
  return true;
}

}  // namespace Quarvel

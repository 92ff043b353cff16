// X-Tracker modules: chunks for the message, order sequence, patterns and samples. Every track
// of a pattern (and the global track) stores a row only where something changes, with a count
// of rows to wait until its next entry.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "soundlib/LoaderTools.h"
#include "soundlib/Loaders.h"
#include "soundlib/SampleIO.h"

namespace Quarvel {

namespace {

// Checks the fixed header, then fills the song chunk by chunk, looking each chunk up by its
// identifier, so their order in the file does not matter. The order of the steps here does: sample
// headers come before sample data, because the data can only be decoded with the flags and lengths
// the headers gave. Patterns are unpacked row by row with one wait counter per track, and the two
// helpers below translate a track's effect numbers into the cell's effect and volume columns.
constexpr uint32_t kHeaderSize = 66;

// Sample flags.
constexpr uint8_t kSmpLoop = 0x01;
constexpr uint8_t kSmp16Bit = 0x02;
// Either of these two bits being set sends the sample through the Huffman decoder.
constexpr uint8_t kSmpPackMask = 0x0C;
constexpr uint8_t kSmpLibrary = 0x80;

// Overwrites whatever effect the cell already has, but only for the numbers listed; any other
// number returns early and leaves the cell as it was. Delay-like parameters keep just their upper
// four bits, so effect 2 with 0x35 becomes 0xD3. Portamento is capped at 0xDF, because in Scream
// Tracker 3 style effects the values from 0xE0 up select fine slides.
void ApplyNoteEffect(PatternCell &cell, uint8_t effect, uint8_t p) {
  EffectCommand command = EffectCommand::None;
  uint8_t param = p;
  switch (effect) {
    case 2: command = EffectCommand::S3mExtended; param = static_cast<uint8_t>(0xD0 | std::min<uint8_t>(p >> 4, 15)); break;
    case 3: command = EffectCommand::Arpeggio; break;
    case 4: command = EffectCommand::PortamentoUp; param = std::min<uint8_t>(p, 0xDF); break;
    case 5: command = EffectCommand::PortamentoDown; param = std::min<uint8_t>(p, 0xDF); break;
    case 6: command = EffectCommand::TonePortamento; break;
    case 8: case 9: case 10: command = EffectCommand::Vibrato; break;
    case 12: command = EffectCommand::S3mExtended; param = static_cast<uint8_t>(0xC0 | std::min<uint8_t>(p >> 4, 15)); break;
    default: return;
  }
  cell.command = command;
  cell.param = param;
}

// Fills the volume column only while it is empty, so a volume set on the same row wins over a
// slide or panning. Slides are reduced to the range 1 to 9: 0x35 gives 3, 0x05 is raised to 1 and
// 0xF0 is cut to 9. Panning is divided by four with rounding, so 128 gives 32 and 255 gives 64.
void ApplyVolumeEffect(PatternCell &cell, uint8_t effect, uint8_t p) {
  VolumeCommand command = VolumeCommand::None;
  uint8_t param = 0;
  switch (effect) {
    case 1: command = VolumeCommand::VolSlideUp; param = static_cast<uint8_t>(std::max<uint32_t>(p / 16u, 1)); break;
    case 2: command = VolumeCommand::VolSlideDown; param = static_cast<uint8_t>(std::max<uint32_t>(p / 16u, 1)); break;
    case 7: command = VolumeCommand::Panning; param = static_cast<uint8_t>((p + 2u) / 4u); break;
    case 8: command = VolumeCommand::PanSlideLeft; param = static_cast<uint8_t>(std::max<uint32_t>(p / 16u, 1)); break;
    case 9: command = VolumeCommand::PanSlideRight; param = static_cast<uint8_t>(std::max<uint32_t>(p / 16u, 1)); break;
    default: return;
  }
  if (cell.volumeCommand == VolumeCommand::None) {
    cell.volumeCommand = command;
    cell.volumeParam = std::min<uint8_t>(param, command == VolumeCommand::Panning ? 64 : 9);
  }
}

}  // namespace

// Only a bad header makes this return false. A chunk that is absent leaves its part of the song at
// the defaults.
bool CSoundFile::LoadDMF(FileCursor &file, LoadFlags loadFlags) {
  file.Rewind();
  uint8_t h[kHeaderSize];
  if (file.ReadInto(h, kHeaderSize) != kHeaderSize) return false;
  const uint8_t version = h[4];
  if (std::memcmp(h, "DDMF", 4) != 0 || version < 1 || version > 10) return false;
  if (loadFlags == LoadFlags::HeaderOnly) return true;

  ResetForFormat(ModuleType::DMF);
  m_SongName = FieldText(h + 13, 30);
  m_SongArtist = FieldText(h + 43, 20);
  {
    FileHistoryEntry entry;
    entry.loadDate.tm_mday = std::clamp<int>(h[63], 0, 31);
    // tm_mon counts from 0 and tm_year from 1900, so a month byte of 5 is stored as 4 while the
    // year byte is taken as it stands.
    entry.loadDate.tm_mon = std::clamp<int>(h[64], 1, 12) - 1;
    entry.loadDate.tm_year = h[65];
    m_FileHistory.push_back(entry);
  }
  m_SongFlagSet = SongFlags::ItCompatibleGxx | SongFlags::LinearSlides;
  m_DefaultSpeed = 6;
  m_DefaultTempo = TempoValue(120);
  m_DefaultGlobalVolume = GLOBAL_VOLUME_MAX;
  m_SamplePreAmp = 48;
  m_SynthVolume = 48;

  const ChunkList chunks = file.ReadChunkList(ChunkKind::Riff, 0);

  if (FileCursor msg = chunks.Find(ChunkId("CMSG")); msg.Size() > 1) {
    msg.SkipBytes(1);
    ReadFixedLineMessage(msg, msg.Remaining(), 40, 0);
  }

  if (FileCursor sequ = chunks.Find(ChunkId("SEQU")); sequ.Valid()) {
    if (version >= 3) sequ.SkipBytes(2);  // loop start
    if (version >= 4) sequ.SkipBytes(2);  // loop end
    // Each entry is a 16-bit pattern number, so a chunk with 9 bytes left yields 4 orders and the
    // odd byte is ignored.
    const uint32_t count = std::min<uint32_t>(sequ.Remaining() / 2, MAX_ORDERS);
    Order().resize(static_cast<ORDERINDEX>(count), ORDER_STOP);
    for (ORDERINDEX i = 0; i < count; i++) Order()[i] = sequ.ReadU16LE();
  }

  // Samples: headers, then the data of each in the same order.
  std::vector<uint8_t> sampleFlags;
  if (FileCursor smpi = chunks.Find(ChunkId("SMPI")); smpi.Valid()) {
    // Sample numbers start at 1, which is why the cap is one below MAX_SAMPLES and the flag list
    // gets one extra element.
    const uint32_t count = std::min<uint32_t>(smpi.ReadU8(), MAX_SAMPLES - 1);
    m_NumSamples = static_cast<SAMPLEINDEX>(count);
    sampleFlags.assign(count + 1, 0);
    for (SAMPLEINDEX smp = 1; smp <= count && smpi.HasBytes(1); smp++) {
      SongSample &sample = m_Samples[smp];
      sample.Initialize(ModuleType::DMF);
      // Version 1 has no length byte and uses a fixed 30-byte name field.
      const uint8_t nameLength = version >= 2 ? smpi.ReadU8() : 30;
      std::string name;
      smpi.ReadText(name, nameLength, TextMode::ZeroOrFull);
      CopyFieldText(m_SampleNames[smp], name);
      sample.length = smpi.ReadU32LE();
      const uint32_t loopStart = smpi.ReadU32LE(), loopEnd = smpi.ReadU32LE();
      const uint16_t rate = smpi.ReadU16LE();
      const uint8_t volume = smpi.ReadU8();
      const uint8_t flags = smpi.ReadU8();
      if (version >= 8) smpi.SkipBytes(8);  // library name
      smpi.SkipBytes(version >= 5 ? 6 : 2);  // library id and checksum
      sampleFlags[smp] = flags;
      sample.c5Speed = rate ? rate : DEFAULT_C5_SPEED;
      // A stored volume of 0 is taken as full volume, 256.
      sample.volume = volume ? volume : 256;
      // Lengths and loop points are stored in bytes but kept in sample frames: 1000 bytes of
      // 16-bit data make 500 frames.
      const uint32_t divisor = (flags & kSmp16Bit) ? 2 : 1;
      sample.length /= divisor;
      if ((flags & kSmpLoop) && loopStart < loopEnd) {
        sample.loopStart = loopStart / divisor;
        sample.loopEnd = std::min(loopEnd / divisor, sample.length);
        sample.flags.set(SampleFlags::Loop);
      }
    }
  }
  if (FileCursor smpd = chunks.Find(ChunkId("SMPD")); smpd.Valid() && WantSamples(loadFlags)) {
    for (SAMPLEINDEX smp = 1; smp <= m_NumSamples && smpd.HasBytes(4); smp++) {
      const uint8_t flags = sampleFlags[smp];
      if (flags & kSmpLibrary) continue;  // stored in a sample library, not here
      FileCursor data = smpd.TakeSubCursor(smpd.ReadU32LE());
      SongSample &sample = m_Samples[smp];
      const bool is16Bit = (flags & kSmp16Bit) != 0;
      if (flags & kSmpPackMask) {
        const SampleFormat format(is16Bit ? 16 : 8, SampleLayout::Mono, ByteOrder::Little, SampleEncoding::DmfHuffman);
        // Packed data shorter than 5 bytes is not decoded; the length is zeroed so that the sample
        // counts as empty.
        if (data.Size() >= 5) ReadSampleLimited(format, sample, data, 8);
        else sample.length = 0;
      } else {
        ReadSampleLimited(is16Bit ? SampleFormats::Mono16LESigned : SampleFormats::Mono8Signed, sample, data);
      }
    }
  }

  // Patterns.
  if (FileCursor patt = chunks.Find(ChunkId("PATT")); patt.Valid()) {
    const uint16_t numPatterns = std::min<uint16_t>(patt.ReadU16LE(), MAX_PATTERNS);
    // The clamp gives the song at least one channel. It applies to the whole song, while each
    // pattern states its own track count below.
    const uint8_t maxTracks = std::clamp<uint8_t>(patt.ReadU8(), 1, 32);
    m_NumChannels = maxTracks;
    for (CHANNELINDEX ch = 0; ch < maxTracks; ch++) {
      m_ChannelSettings[ch].pan = 128;
      m_ChannelSettings[ch].volume = 64;
      m_ChannelSettings[ch].flags.reset();
    }
    PatternBudget budget(file);
    for (PATTERNINDEX pat = 0; pat < numPatterns && patt.HasBytes(8); pat++) {
      const uint8_t tracks = patt.ReadU8();
      patt.SkipBytes(1);  // beat
      const uint32_t rows = std::clamp<uint32_t>(patt.ReadU16LE(), 1, MAX_PATTERN_ROWS);
      // Taken before the pattern can be skipped, so that the cursor already stands on the next
      // pattern's header when the line below continues.
      FileCursor data = patt.TakeSubCursor(patt.ReadU32LE());
      if (!WantPatterns(loadFlags) || !budget.Insert(*this, pat, rows)) continue;
      Pattern &pattern = m_Patterns[pat];
      uint32_t globalWait = 0;
      // Sized by the pattern's own track count, not the channel count, since surplus tracks are
      // decoded too. The counters start at zero in each pattern, so no wait carries over from the
      // one before.
      std::vector<uint32_t> wait(tracks, 0);
      for (ROWINDEX row = 0; row < rows && data.HasBytes(1); row++) {
        // The global track: speed and tempo changes, placed once the row's cells are known.
        uint8_t globalEffect = 0, globalParam = 0;
        if (globalWait == 0) {
          const uint8_t info = data.ReadU8();
          // With a count of 3 read on row 0, rows 1 to 3 only count down and the next entry is
          // read on row 4.
          if (info & 0x80) globalWait = data.ReadU8();
          globalEffect = info & 0x3F;
          if (globalEffect) globalParam = data.ReadU8();
        } else {
          globalWait--;
        }
        for (uint32_t t = 0; t < tracks; t++) {
          if (wait[t] > 0) {
            wait[t]--;
            continue;
          }
          // The flag bits say which fields follow, and those come in the order of the tests below,
          // from 0x80 down to 0x02. Each present field must be read even when its value is not
          // used, or the tracks after it would be misread.
          const uint8_t info = data.ReadU8();
          if (info & 0x80) wait[t] = data.ReadU8();
          PatternCell scratch;
          PatternCell &cell = t < m_NumChannels ? pattern.GetCell(row, static_cast<CHANNELINDEX>(t)) : scratch;
          if (info & 0x40) cell.instrument = data.ReadU8();
          if (info & 0x20) {
            const uint8_t note = data.ReadU8();
            if (note == 255) cell.note = NOTE_NOTECUT;
            else if ((note & 0x7F) >= 1 && (note & 0x7F) <= 108) cell.note = static_cast<NoteValue>((note & 0x7F) + 12);
            if ((note & 0x80) && note != 255 && cell.command == EffectCommand::None) {
              cell.command = EffectCommand::TonePortamento;  // slide to the note
              cell.param = 0;
            }
          }
          if (info & 0x10) {
            cell.volumeCommand = VolumeCommand::Volume;
            // Rounds up, so that 1 does not become silent: 0 gives 0, 1 gives 1 and 255 gives 64.
            cell.volumeParam = static_cast<uint8_t>((data.ReadU8() + 3u) / 4u);
          }
          if (info & 0x08) {  // instrument effects: an offset is what they can express here
            const uint8_t effect = data.ReadU8(), param = data.ReadU8();
            if (effect == 6 && cell.command == EffectCommand::None) {
              cell.command = EffectCommand::Offset;
              cell.param = param;
            }
          }
          if (info & 0x04) {
            const uint8_t effect = data.ReadU8(), param = data.ReadU8();
            // Runs after the note slide and the offset, so an effect it knows replaces either of
            // them.
            ApplyNoteEffect(cell, effect, param);
          }
          if (info & 0x02) {
            const uint8_t effect = data.ReadU8(), param = data.ReadU8();
            ApplyVolumeEffect(cell, effect, param);
          }
        }
        if (globalEffect == 1 && globalParam) WriteRowEffect(pattern, row, EffectCommand::Speed, globalParam, true);
        // Tempo values below 0x20 are dropped; 0x7D sets 125.
        if (globalEffect == 2 && globalParam >= 0x20) WriteRowEffect(pattern, row, EffectCommand::Tempo, globalParam, true);
      }
    }
  }
  // Covers songs without a pattern chunk, where no channel count was read.
  if (m_NumChannels == 0) m_NumChannels = 1;
  return true;
}

}  // namespace Quarvel

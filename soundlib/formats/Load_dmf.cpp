// X-Tracker modules: chunks for the message, order sequence, patterns and samples. Every track
// of a pattern (and the global track) stores a row only where something changes, with a count
// of rows to wait until its next entry.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "soundlib/formats/LoaderTools.h"
#include "soundlib/formats/Loaders.h"
#include "soundlib/model/SampleIO.h"

namespace Quarvel {

namespace {

constexpr uint32_t kHeaderSize = 66;

// Sample flags.
constexpr uint8_t kSmpLoop = 0x01;
constexpr uint8_t kSmp16Bit = 0x02;
constexpr uint8_t kSmpPackMask = 0x0C;
constexpr uint8_t kSmpLibrary = 0x80;

// What a track's row asks for, collected before it is placed in the cell: the effect column
// holds one command, the volume column one more.
struct CellEffects {
  EffectCommand command = EffectCommand::None;
  uint8_t param = 0;
  VolumeCommand volumeCommand = VolumeCommand::None;
  uint8_t volumeParam = 0;
  bool noteCut = false, keyOff = false;
};

// Several effects give their time as a fraction of the row (0..255); in ticks of the speed
// that is playing, limited to what one nibble holds.
uint8_t RowFractionToTicks(uint8_t fraction, uint32_t speed) {
  return static_cast<uint8_t>(std::min<uint32_t>(fraction * speed / 256u, 15));
}

// Volume and balance slides go to the volume column, whose slides count 0..9.
uint8_t VolumeColumnSlide(uint8_t p) { return static_cast<uint8_t>(std::clamp<uint32_t>(p / 16u, 1, 9)); }

// Instrument effects: what happens to the sample that plays.
void InstrumentEffect(CellEffects &out, uint8_t effect, uint8_t p, uint32_t speed) {
  switch (effect) {
    case 1: out.noteCut = true; break;  // stop the sample
    case 2: out.keyOff = true; break;   // leave the sample loop
    case 4: out.command = EffectCommand::S3mExtended; out.param = static_cast<uint8_t>(0xD0 | RowFractionToTicks(p, speed)); break;
    case 5:  // retrigger, as often as the fraction of the row says
      out.command = EffectCommand::Retrigger;
      out.param = std::max<uint8_t>(RowFractionToTicks(p, speed), 1);
      break;
    case 6: out.command = EffectCommand::Offset; out.param = p; break;
    case 7: out.command = EffectCommand::S3mExtended; out.param = 0x9F; break;  // play backwards
    default: break;                                                            // 3, 8: nothing to do here
  }
}

// Note effects: pitch and timing of the note.
void NoteEffect(CellEffects &out, uint8_t effect, uint8_t p, uint32_t speed) {
  switch (effect) {
    case 1:  // finetune, signed; the nibble form has 8 as no change
      out.command = EffectCommand::S3mExtended;
      out.param = static_cast<uint8_t>(0x20 | ((static_cast<int8_t>(p) + 128) >> 4));
      break;
    case 2: out.command = EffectCommand::S3mExtended; out.param = static_cast<uint8_t>(0xD0 | RowFractionToTicks(p, speed)); break;
    case 3: out.command = EffectCommand::Arpeggio; out.param = p; break;
    case 4: out.command = EffectCommand::PortamentoUp; out.param = std::min<uint8_t>(p, 0xDF); break;
    case 5: out.command = EffectCommand::PortamentoDown; out.param = std::min<uint8_t>(p, 0xDF); break;
    case 6: case 7: out.command = EffectCommand::TonePortamento; out.param = p; break;  // 7 scratches there
    case 8: case 9: case 10: out.command = EffectCommand::Vibrato; out.param = p; break;  // sine, triangle, square
    case 11: out.command = EffectCommand::Tremor; out.param = p; break;  // the note switched on and off
    case 12: out.command = EffectCommand::S3mExtended; out.param = static_cast<uint8_t>(0xC0 | RowFractionToTicks(p, speed)); break;
    default: break;
  }
}

// Volume effects: loudness and balance. Slides and the balance go to the volume column; the
// vibratos need the effect column and only get it when no other effect took it.
void VolumeEffect(CellEffects &out, uint8_t effect, uint8_t p) {
  VolumeCommand volume = VolumeCommand::None;
  uint8_t volumeParam = 0;
  EffectCommand command = EffectCommand::None;
  switch (effect) {
    case 1: volume = VolumeCommand::VolSlideUp; volumeParam = VolumeColumnSlide(p); break;
    case 2: volume = VolumeCommand::VolSlideDown; volumeParam = VolumeColumnSlide(p); break;
    case 3: command = EffectCommand::Tremor; break;
    case 4: case 5: case 6: command = EffectCommand::Tremolo; break;
    case 7: volume = VolumeCommand::Panning; volumeParam = static_cast<uint8_t>(std::min<uint32_t>((p + 2u) / 4u, 64)); break;
    case 8: volume = VolumeCommand::PanSlideLeft; volumeParam = VolumeColumnSlide(p); break;
    case 9: volume = VolumeCommand::PanSlideRight; volumeParam = VolumeColumnSlide(p); break;
    case 10: case 11: case 12: command = EffectCommand::Panbrello; break;
    default: return;
  }
  if (volume != VolumeCommand::None) {
    if (out.volumeCommand == VolumeCommand::None) {
      out.volumeCommand = volume;
      out.volumeParam = volumeParam;
    }
  } else if (out.command == EffectCommand::None) {
    out.command = command;
    out.param = p;
  }
}

// The global track: speed and tempo, for the whole row.
struct GlobalEffect {
  EffectCommand command = EffectCommand::None;
  uint8_t param = 0;
};

GlobalEffect ConvertGlobalEffect(uint8_t effect, uint8_t p) {
  switch (effect) {
    case 1: if (p) return {EffectCommand::Speed, p}; break;                   // ticks per row
    case 2: if (p >= 0x20) return {EffectCommand::Tempo, p}; break;           // beats per minute
    case 4: if (p) return {EffectCommand::S3mExtended, static_cast<uint8_t>(0x60 | std::min<uint8_t>(p, 15))}; break;  // extra ticks
    case 6: if (p) return {EffectCommand::Tempo, static_cast<uint8_t>(0x10 | std::min<uint8_t>(p, 15))}; break;  // faster
    case 7: if (p) return {EffectCommand::Tempo, std::min<uint8_t>(p, 15)}; break;                               // slower
    default: break;  // 3 (rows per beat) and 5 (external sync flag) do not change the playback
  }
  return {};
}

}  // namespace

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

  // The sequence plays up to its loop end (inclusive) and then goes back to its loop start.
  if (FileCursor sequ = chunks.Find(ChunkId("SEQU")); sequ.Valid()) {
    const uint32_t loopStart = version >= 3 ? sequ.ReadU16LE() : 0;
    const uint32_t loopEnd = version >= 4 ? sequ.ReadU16LE() : 0xFFFF;
    uint32_t count = std::min<uint32_t>(sequ.Remaining() / 2, MAX_ORDERS);
    Order().resize(static_cast<ORDERINDEX>(count), ORDER_STOP);
    for (ORDERINDEX i = 0; i < count; i++) Order()[i] = sequ.ReadU16LE();
    if (loopEnd + 1 < count) {
      count = loopEnd + 1;
      Order().resize(static_cast<ORDERINDEX>(count), ORDER_STOP);
    }
    if (loopStart < count) m_RestartOrder = static_cast<ORDERINDEX>(loopStart);
  }

  // Samples: headers, then the data of each in the same order.
  std::vector<uint8_t> sampleFlags;
  if (FileCursor smpi = chunks.Find(ChunkId("SMPI")); smpi.Valid()) {
    const uint32_t count = std::min<uint32_t>(smpi.ReadU8(), MAX_SAMPLES - 1);
    m_NumSamples = static_cast<SAMPLEINDEX>(count);
    sampleFlags.assign(count + 1, 0);
    for (SAMPLEINDEX smp = 1; smp <= count && smpi.HasBytes(1); smp++) {
      SongSample &sample = m_Samples[smp];
      sample.Initialize(ModuleType::DMF);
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
      sample.volume = volume ? volume : 256;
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
    const uint8_t maxTracks = std::clamp<uint8_t>(patt.ReadU8(), 1, 32);
    m_NumChannels = maxTracks;
    for (CHANNELINDEX ch = 0; ch < maxTracks; ch++) {
      m_ChannelSettings[ch].pan = 128;
      m_ChannelSettings[ch].volume = 64;
      m_ChannelSettings[ch].flags.reset();
    }
    PatternBudget budget(file);
    // The speed that plays, as far as the patterns in file order tell, for the effects that
    // count in fractions of a row.
    uint32_t speed = m_DefaultSpeed;
    for (PATTERNINDEX pat = 0; pat < numPatterns && patt.HasBytes(8); pat++) {
      const uint8_t tracks = patt.ReadU8();
      patt.SkipBytes(1);  // beat
      const uint32_t rows = std::clamp<uint32_t>(patt.ReadU16LE(), 1, MAX_PATTERN_ROWS);
      FileCursor data = patt.TakeSubCursor(patt.ReadU32LE());
      if (!WantPatterns(loadFlags) || !budget.Insert(*this, pat, rows)) continue;
      Pattern &pattern = m_Patterns[pat];
      uint32_t globalWait = 0;
      std::vector<uint32_t> wait(tracks, 0);
      std::vector<std::pair<ROWINDEX, GlobalEffect>> globals;
      for (ROWINDEX row = 0; row < rows && data.HasBytes(1); row++) {
        // The global track comes first in each row; its effects are placed once the whole
        // pattern is known, so that they find a free effect column without displacing any.
        GlobalEffect global;
        if (globalWait == 0) {
          const uint8_t info = data.ReadU8();
          if (info & 0x80) globalWait = data.ReadU8();
          const uint8_t effect = info & 0x3F;
          if (effect) global = ConvertGlobalEffect(effect, data.ReadU8());
        } else {
          globalWait--;
        }
        if (global.command == EffectCommand::Speed) speed = global.param;
        for (uint32_t t = 0; t < tracks; t++) {
          if (wait[t] > 0) {
            wait[t]--;
            continue;
          }
          const uint8_t info = data.ReadU8();
          if (info & 0x80) wait[t] = data.ReadU8();
          PatternCell scratch;
          PatternCell &cell = t < m_NumChannels ? pattern.GetCell(row, static_cast<CHANNELINDEX>(t)) : scratch;
          CellEffects effects;
          bool slideToNote = false;
          if (info & 0x40) cell.instrument = data.ReadU8();
          if (info & 0x20) {
            const uint8_t note = data.ReadU8();
            if (note == 255) cell.note = NOTE_NOTECUT;
            else if ((note & 0x7F) >= 1 && (note & 0x7F) <= 108) cell.note = static_cast<NoteValue>((note & 0x7F) + 12);
            slideToNote = (note & 0x80) && note != 255;  // a note to slide to, not to play
          }
          if (info & 0x10) {
            effects.volumeCommand = VolumeCommand::Volume;
            effects.volumeParam = static_cast<uint8_t>((data.ReadU8() + 3u) / 4u);
          }
          // The note effects have the first claim on the effect column, then the
          // instrument effects, then the volume effects.
          uint8_t instrumentEffect = 0, instrumentParam = 0;
          if (info & 0x08) {
            instrumentEffect = data.ReadU8();
            instrumentParam = data.ReadU8();
          }
          if (info & 0x04) {
            const uint8_t effect = data.ReadU8(), param = data.ReadU8();
            NoteEffect(effects, effect, param, speed);
          }
          if (instrumentEffect) {
            CellEffects fromInstrument;
            InstrumentEffect(fromInstrument, instrumentEffect, instrumentParam, speed);
            effects.noteCut = fromInstrument.noteCut;
            effects.keyOff = fromInstrument.keyOff;
            if (effects.command == EffectCommand::None) {
              effects.command = fromInstrument.command;
              effects.param = fromInstrument.param;
            }
          }
          if (info & 0x02) {
            const uint8_t effect = data.ReadU8(), param = data.ReadU8();
            VolumeEffect(effects, effect, param);
          }
          if (slideToNote && effects.command == EffectCommand::None) {
            effects.command = EffectCommand::TonePortamento;
            effects.param = 0;  // at the speed of the last slide
          }
          // Stopping the sample (or its loop) needs the note column; a new note there wins.
          if (cell.note == NOTE_NONE) {
            if (effects.noteCut) cell.note = NOTE_NOTECUT;
            else if (effects.keyOff) cell.note = NOTE_KEYOFF;
          }
          cell.command = effects.command;
          cell.param = effects.param;
          cell.volumeCommand = effects.volumeCommand;
          cell.volumeParam = effects.volumeParam;
        }
        if (global.command != EffectCommand::None) globals.push_back({row, global});
      }
      for (const auto &[row, global] : globals) WriteRowEffect(pattern, row, global.command, global.param, true);
    }
  }
  if (m_NumChannels == 0) m_NumChannels = 1;
  return true;
}

}  // namespace Quarvel

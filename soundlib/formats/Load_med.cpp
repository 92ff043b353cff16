// OctaMED modules (MMD0 to MMD3): blocks of any length with further command pages, play
// sequences, a command set of its own whose timing depends on the song's tempo mode flags, and
// instruments of several kinds (plain, multi-octave, synthetic, hybrid) with hold and decay.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "soundlib/formats/LoaderTools.h"
#include "soundlib/formats/Loaders.h"
#include "soundlib/model/SampleIO.h"

namespace Quarvel {

namespace {

constexpr uint32_t kSongSize = 788;
constexpr uint32_t kMaxSamples = 63;
constexpr uint32_t kMaxAnnotation = 5120;

// Song flags.
constexpr uint8_t kFlagVolHex = 0x10;
constexpr uint8_t kFlagStSlide = 0x20;
constexpr uint8_t kFlag8Channel = 0x40;
// Second flags byte.
constexpr uint8_t kFlag2BeatMask = 0x1F;
constexpr uint8_t kFlag2Bpm = 0x20;

// Sample types.
constexpr int16_t kType16Bit = 0x10;
constexpr int16_t kTypeStereo = 0x20;

// Tempos of the eight-channel mode, selected by the values 1 to 10.
constexpr uint8_t kEightChannelTempos[10] = {179, 164, 152, 141, 131, 123, 116, 110, 104, 99};

struct MedContext {
  uint8_t flags = 0, flags2 = 0;
};

uint32_t ConvertSpdTempo(uint32_t tempo) { return static_cast<uint32_t>(uint64_t(tempo) * 3579545u / 948652u); }

void ConvertCommand(PatternCell &cell, uint8_t command, uint8_t p, const MedContext &ctx) {
  EffectCommand c = EffectCommand::None;
  uint8_t param = p;
  switch (command) {
    case 0x00: if (p) c = EffectCommand::Arpeggio; break;
    case 0x01: c = EffectCommand::PortamentoUp; break;
    case 0x02: c = EffectCommand::PortamentoDown; break;
    case 0x03: c = EffectCommand::TonePortamento; break;
    case 0x04: case 0x14: c = EffectCommand::Vibrato; break;
    case 0x05: c = EffectCommand::TonePortaVolSlide; break;
    case 0x06: c = EffectCommand::VibratoVolSlide; break;
    case 0x07: c = EffectCommand::Tremolo; break;
    case 0x09: c = p <= 32 ? EffectCommand::Speed : EffectCommand::Tempo; break;
    case 0x0A: case 0x0D:
      if (p) {
        c = EffectCommand::VolumeSlide;
        if (p >= 16) param = p & 0xF0;
      }
      break;
    case 0x0B: c = EffectCommand::PositionJump; break;
    case 0x0C:
      if (ctx.flags & kFlagVolHex) {
        if (p < 128) {
          c = EffectCommand::Volume;
          param = static_cast<uint8_t>((p + 1) / 2);
        }
      } else if (p <= 0x99) {
        c = EffectCommand::Volume;
        param = static_cast<uint8_t>(std::min((p >> 4) * 10 + (p & 0x0F), 64));
      }
      break;
    case 0x0F:
      if (p == 0) {
        c = EffectCommand::PatternBreak;
      } else if (p <= 240) {
        uint32_t tempo;
        if (ctx.flags & kFlag8Channel) {
          tempo = p <= 10 ? kEightChannelTempos[p - 1] : 99;
        } else if (p <= 10) {
          c = EffectCommand::Speed;
          break;
        } else {
          tempo = (ctx.flags2 & kFlag2Bpm) ? p : ConvertSpdTempo(p);
        }
        if (tempo > 10) {
          c = EffectCommand::Tempo;
          param = static_cast<uint8_t>(std::clamp<uint32_t>(tempo, 33, 240));
        } else {
          c = EffectCommand::Speed;
          param = static_cast<uint8_t>(tempo);
        }
      } else {
        switch (p) {
          case 0xF1: c = EffectCommand::ModExtended; param = 0x93; break;  // play the note twice
          case 0xF2: c = EffectCommand::ModExtended; param = 0xD3; break;  // delay by half a line
          case 0xF3: c = EffectCommand::ModExtended; param = 0x92; break;  // three times
          case 0xF4: c = EffectCommand::ModExtended; param = 0xD2; break;
          case 0xF5: c = EffectCommand::ModExtended; param = 0xD4; break;
          case 0xF8: c = EffectCommand::ModExtended; param = 0x00; break;  // filter off
          case 0xF9: c = EffectCommand::ModExtended; param = 0x01; break;  // filter on
          case 0xFD: c = EffectCommand::TonePortamento; param = 0xFF; break;
          case 0xFE: c = EffectCommand::Speed; param = 0; break;  // stop playing
          case 0xFF: c = EffectCommand::ModExtended; param = 0xC0; break;  // note off
          default: break;
        }
      }
      break;
    case 0x11: c = EffectCommand::ModExtended; param = static_cast<uint8_t>(0x10 | std::min<uint8_t>(p, 15)); break;
    case 0x12: c = EffectCommand::ModExtended; param = static_cast<uint8_t>(0x20 | std::min<uint8_t>(p, 15)); break;
    case 0x15: c = EffectCommand::ModExtended; param = static_cast<uint8_t>(0x50 | (p & 0x0F)); break;
    case 0x16: c = EffectCommand::ModExtended; param = static_cast<uint8_t>(0x60 | std::min<uint8_t>(p, 15)); break;
    case 0x18: c = EffectCommand::ModExtended; param = static_cast<uint8_t>(0xC0 | std::min<uint8_t>(p, 15)); break;
    case 0x19: c = EffectCommand::Offset; break;
    case 0x1A: c = EffectCommand::ModExtended; param = static_cast<uint8_t>(0xA0 | std::min<uint8_t>(p, 15)); break;
    case 0x1B: c = EffectCommand::ModExtended; param = static_cast<uint8_t>(0xB0 | std::min<uint8_t>(p, 15)); break;
    case 0x1D: c = EffectCommand::PatternBreak; break;
    case 0x1E: c = EffectCommand::ModExtended; param = static_cast<uint8_t>(0xE0 | std::min<uint8_t>(p, 15)); break;
    case 0x1F: c = EffectCommand::Retrigger; param = p & 0x0F; break;
    case 0x2E:
      c = EffectCommand::ModExtended;
      param = static_cast<uint8_t>(0x80 | std::min(((p + 16) / 2) & 0x7F, 15));
      break;
    default: break;
  }
  cell.command = c;
  cell.param = c == EffectCommand::None ? 0 : param;
}


// Instrument kinds of the sample array's headers.
constexpr int16_t kTypeHybrid = -2;
constexpr int16_t kTypeSynth = -1;
constexpr uint32_t kSynthHeaderSize = 278 + 64 * 4;
constexpr uint32_t kMaxWaveforms = 64;
constexpr uint32_t kMaxCommandPages = 16;

// Multi-octave instruments (types 1 to 6) hold the same sound several times, the shortest copy
// first and each further one twice as long. Per type: the number of copies, the copy played for
// each octave of notes (from the lowest), and where the pitch lies: the longest copy at the note's
// own rate, except for the five-octave kind, which sounds an octave higher.
struct OctaveLayout {
  uint8_t copies;
  uint8_t copyForOctave[6];
  int8_t pitchShift;  // semitones added to the longest copy's note
};
constexpr OctaveLayout kOctaveLayouts[6] = {
    {5, {4, 4, 3, 2, 2, 2}, 12},  // type 1: five octaves
    {3, {2, 2, 2, 2, 2, 2}, 0},   // type 2: three octaves
    {2, {1, 1, 0, 0, 0, 0}, 0},   // type 3: two octaves
    {4, {3, 3, 2, 2, 2, 2}, 0},   // type 4: four octaves
    {6, {5, 5, 5, 4, 3, 2}, 0},   // type 5: six octaves
    {7, {6, 6, 6, 5, 4, 3}, 0},   // type 6: seven octaves
};

const OctaveLayout *MultiOctaveLayout(int16_t type) {
  const int16_t kind = type & 0x0F;
  return (type >= 0 && kind >= 1 && kind <= 6) ? &kOctaveLayouts[kind - 1] : nullptr;
}

// What the sample array says about one instrument. A synthetic instrument is read as the first
// waveform its wave program selects, looped; a hybrid as the sample its first waveform holds.
struct MedInstrumentData {
  bool present = false;
  int16_t type = 0;        // the instrument's kind
  int16_t dataType = 0;    // the layout of its sample data (16-bit, stereo, octave copies); -1 none
  uint32_t length = 0;     // bytes of sample data (all copies)
  uint32_t dataOffset = 0;
  // Synthetic and hybrid instruments: the volume program and the sound they start with.
  std::vector<uint8_t> volumeTable;
  uint8_t volumeSpeed = 0;
  bool synthetic() const { return type == kTypeSynth || type == kTypeHybrid; }
};

// Reads the header at `offset` (length, type) and, for synthetic and hybrid instruments, their
// programs and the sound they start with. Offsets inside a synthetic instrument count from its start.
MedInstrumentData ReadInstrumentData(const FileCursor &file, uint32_t offset) {
  MedInstrumentData d;
  FileCursor h = file.SubCursorAt(offset, 6);
  if (offset == 0 || !h.HasBytes(6)) return d;
  d.present = true;
  d.length = h.ReadU32BE();
  d.type = h.ReadI16BE();
  d.dataType = d.type;
  d.dataOffset = offset + 6;
  if (!d.synthetic()) return d;
  d.dataType = -1;
  d.length = 0;

  uint8_t s[kSynthHeaderSize] = {};
  if (file.SubCursorAt(offset, kSynthHeaderSize).ReadInto(s, kSynthHeaderSize) < kSynthHeaderSize) {
    d.present = false;
    return d;
  }
  const uint32_t volLength = std::min<uint32_t>(PeekU16BE(s + 14), 128);
  const uint32_t waveLength = std::min<uint32_t>(PeekU16BE(s + 16), 128);
  d.volumeSpeed = s[18];
  const uint32_t numWaves = std::min<uint32_t>(PeekU16BE(s + 20), kMaxWaveforms);
  d.volumeTable.assign(s + 22, s + 22 + volLength);
  auto waveAt = [&](uint32_t index) -> uint32_t {
    if (index >= numWaves) return 0;
    const uint32_t rel = PeekU32BE(s + 278 + 4 * index);
    return (rel == 0 || uint64_t(offset) + rel > 0xFFFFFFFFu) ? 0 : offset + rel;
  };
  if (d.type == kTypeHybrid) {
    // The first waveform of a hybrid is an ordinary sample with its own header.
    FileCursor sample = file.SubCursorAt(waveAt(0), 6);
    if (!waveAt(0) || !sample.HasBytes(6)) return d;
    d.length = sample.ReadU32BE();
    d.dataType = sample.ReadI16BE();
    d.dataOffset = waveAt(0) + 6;
    if (d.dataType < 0) d.length = 0;
    return d;
  }
  // Synthetic: the wave program's first waveform number (commands 0xF0 and above take their
  // argument bytes along; a jump is not followed).
  uint32_t wave = 0;
  for (uint32_t i = 0; i < waveLength; i++) {
    const uint8_t b = s[150 + i];
    if (b < 0x80) {
      wave = b;
      break;
    }
    if (b == 0xFF || b == 0xFB || b == 0xFE) break;
    if (b == 0xF0 || b == 0xF1 || b == 0xF2 || b == 0xF3 || b == 0xF4 || b == 0xF5 || b == 0xFA) i++;
  }
  FileCursor w = file.SubCursorAt(waveAt(wave), 2);
  if (waveAt(wave) && w.HasBytes(2)) {
    d.length = w.ReadU16BE() * 2u;  // stored in words
    d.dataOffset = waveAt(wave) + 2;
    d.dataType = 0;
  }
  return d;
}

// The volume program of a synthetic instrument turned into a volume envelope, one point per tick
// while the level changes. The program takes one step every `speed` ticks: values 0 to 64 set the
// level and end the step, 0xF0 sets the ticks per step, 0xF1 n pauses for n steps (this one
// included), 0xF2 and 0xF3 slide the level down and up by their argument on every tick, 0xFE
// jumps, 0xFF and 0xFB stop the program (a slide goes on to its end).
void VolumeProgramToEnvelope(const MedInstrumentData &d, InstrumentEnvelope &env) {
  const std::vector<uint8_t> &t = d.volumeTable;
  if (t.empty()) return;
  uint32_t pos = 0, speed = std::max<uint32_t>(d.volumeSpeed, 1), pause = 0, sinceStep = 0;
  int level = 64, slide = 0, written = -1;
  bool running = true;
  for (uint32_t tick = 0; tick < 1000 && env.pointCount < MAX_ENVPOINTS; tick++) {
    bool levelSet = false;
    if (running && sinceStep == 0) {
      if (pause > 0) {
        pause--;
      } else {
        for (uint32_t guard = 0; guard < 128 && running; guard++) {
          if (pos >= t.size()) {
            running = false;
            break;
          }
          const uint8_t c = t[pos];
          const uint8_t arg = pos + 1 < t.size() ? t[pos + 1] : 0;
          if (c <= 64) {
            level = c;
            slide = 0;
            levelSet = true;
            pos++;
            break;
          }
          if (c == 0xF1 && arg > 0) {
            pause = arg - 1u;
            pos += 2;
            break;
          }
          switch (c) {
            case 0xFF: case 0xFB: running = false; break;
            case 0xFE: pos = arg; break;
            case 0xF0: speed = std::max<uint32_t>(arg, 1); pos += 2; break;
            case 0xF2: slide = -int(arg); pos += 2; break;
            case 0xF3: slide = arg; pos += 2; break;
            case 0xF1: case 0xF4: case 0xF5: case 0xFA: pos += 2; break;
            default: pos++; break;
          }
        }
      }
    }
    sinceStep = (sinceStep + 1) % speed;
    if (!levelSet) level = std::clamp(level + slide, 0, 64);
    if (written != level) {
      env.AddPoint(static_cast<uint16_t>(tick), static_cast<uint8_t>(level));
      written = level;
    }
    const bool sliding = (slide < 0 && level > 0) || (slide > 0 && level < 64);
    if (!running && !sliding) break;
  }
  if (env.pointCount == 1) env.AddPoint(1, env.values[0]);
  env.flags.set(EnvelopeFlags::Enabled);
}

// Hold and decay: the note sounds at full level for `hold` ticks, then fades by `decay` levels per
// tick (a decay of 0 ends it at once).
void HoldDecayToEnvelope(uint8_t hold, uint8_t decay, InstrumentEnvelope &env) {
  const uint16_t last = static_cast<uint16_t>(hold - 1);  // hold is at least 1 here
  env.AddPoint(0, 64);
  env.AddPoint(last, 64);
  // Whole steps down, then the remainder to 0 on the next tick.
  const uint32_t steps = decay ? 64u / decay : 0;
  if (steps) env.AddPoint(static_cast<uint16_t>(last + steps), static_cast<uint8_t>(64 - steps * decay));
  if (!steps || 64 % decay) env.AddPoint(static_cast<uint16_t>(last + steps + 1), 0);
  env.flags.set(EnvelopeFlags::Enabled);
}

// Commands of the further command pages of an MMD1 to MMD3 block, converted like those of the
// first page. A set volume goes into the volume column; anything else into the effect column when
// it is free (moving a set volume found there to the volume column), else into the volume column
// when it has that form. A volume-column slide does not act on the first tick, so an effect-column
// slide keeps its place. What fits nowhere is dropped.
void AddPageCommand(PatternCell &cell, uint8_t command, uint8_t param, const MedContext &ctx) {
  PatternCell extra;
  ConvertCommand(extra, command, param, ctx);
  if (extra.command == EffectCommand::None) return;
  const bool volumeFree = cell.volumeCommand == VolumeCommand::None;
  VolumeCommand vc;
  uint8_t vp;
  if (volumeFree && extra.command == EffectCommand::Volume && EffectToVolumeCommand(extra.command, extra.param, vc, vp)) {
    cell.volumeCommand = vc;
    cell.volumeParam = vp;
  } else if (cell.command == EffectCommand::None) {
    cell.command = extra.command;
    cell.param = extra.param;
  } else if (volumeFree && cell.command == EffectCommand::Volume && EffectToVolumeCommand(cell.command, cell.param, vc, vp)) {
    cell.volumeCommand = vc;
    cell.volumeParam = vp;
    cell.command = extra.command;
    cell.param = extra.param;
  } else if (volumeFree && EffectToVolumeCommand(extra.command, extra.param, vc, vp)) {
    cell.volumeCommand = vc;
    cell.volumeParam = vp;
  }
}

// The further command pages of a block: the block info's page table holds a count, a reserved
// word and that many page pointers; each page has a command and a parameter byte per track and row.
void ReadCommandPages(const FileCursor &file, uint32_t blockInfo, Pattern &pattern, ROWINDEX rows, uint32_t tracks,
                      const MedContext &ctx) {
  FileCursor info = file.SubCursorAt(blockInfo, 16);
  if (!info.HasBytes(16)) return;
  info.SkipBytes(12);
  const uint32_t pageTable = info.ReadU32BE();
  FileCursor table = file.SubCursorAt(pageTable, 4);
  if (!pageTable || !table.HasBytes(4)) return;
  // The work per page is bounded by the pattern's cells (tracks beyond its channels are stepped
  // over), and the number of pages by what any song could use.
  const uint32_t numPages = std::min<uint32_t>(table.ReadU16BE(), kMaxCommandPages);
  FileCursor pointers = file.SubCursorAt(pageTable + 4, numPages * 4u);
  const uint32_t used = std::min<uint32_t>(tracks, pattern.GetNumChannels());
  for (uint32_t page = 0; page < numPages && pointers.HasBytes(4); page++) {
    const uint32_t at = pointers.ReadU32BE();
    FileCursor data = file.SubCursorAt(at, static_cast<FileCursor::pos_type>(std::min<uint64_t>(uint64_t(rows) * tracks * 2, 0xFFFFFFFFu)));
    if (!at || !data.Valid()) continue;
    for (ROWINDEX row = 0; row < rows && data.HasBytes(2); row++) {
      for (uint32_t t = 0; t < used && data.HasBytes(2); t++) {
        const uint8_t command = data.ReadU8(), param = data.ReadU8();
        if (command || param) AddPageCommand(pattern.GetCell(row, static_cast<CHANNELINDEX>(t)), command, param, ctx);
      }
      if (!data.SkipBytes((tracks - used) * 2u)) break;
    }
  }
}

}  // namespace

bool CSoundFile::LoadMED(FileCursor &file, LoadFlags loadFlags) {
  file.Rewind();
  uint8_t h[52];
  if (file.ReadInto(h, sizeof h) != sizeof h) return false;
  if (std::memcmp(h, "MMD", 3) != 0 || h[3] < '0' || h[3] > '3') return false;
  if (file.Size() < 512) return false;
  const uint32_t songOffset = PeekU32BE(h + 8);
  if (songOffset == 0 || uint64_t(songOffset) + kSongSize > file.Size()) return false;
  if (loadFlags == LoadFlags::HeaderOnly) return true;
  const uint32_t version = h[3] - '0';
  const uint32_t blockArray = PeekU32BE(h + 16), sampleArray = PeekU32BE(h + 24), expansion = PeekU32BE(h + 32);

  std::vector<uint8_t> song(kSongSize);
  file.SubCursorAt(songOffset, kSongSize).ReadInto(song.data(), kSongSize);
  MedContext ctx;
  ctx.flags = song[767];
  ctx.flags2 = song[768];
  const uint16_t numBlocks = std::min<uint16_t>(PeekU16BE(&song[504]), MAX_PATTERNS);
  const uint16_t songLength = PeekU16BE(&song[506]);
  const int8_t playTranspose = static_cast<int8_t>(song[766]);

  ResetForFormat(ModuleType::MED);
  m_MadeWithTracker = std::string("OctaMED (MMD") + static_cast<char>(h[3]) + ")";
  m_DefaultSpeed = song[769] ? song[769] : 6;
  uint32_t tempo = PeekU16BE(&song[764]);
  if (tempo == 0) tempo = 125;
  if (ctx.flags2 & kFlag2Bpm)
    tempo = tempo * ((ctx.flags2 & kFlag2BeatMask) + 1u) / 4u;
  else
    tempo = ConvertSpdTempo(tempo);
  m_DefaultTempo = TempoValue(std::max<uint32_t>(tempo, 33));
  if (!(ctx.flags & kFlagStSlide)) m_SongFlagSet.set(SongFlags::FastVolumeSlides);

  // Samples: loop and volume from the song structure, data through the sample array.
  m_NumSamples = static_cast<SAMPLEINDEX>(std::min<uint32_t>(song[787], kMaxSamples));
  for (SAMPLEINDEX smp = 1; smp <= m_NumSamples; smp++) {
    const uint8_t *s = &song[(smp - 1) * 8];
    SongSample &sample = m_Samples[smp];
    sample.Initialize(ModuleType::MED);
    sample.volume = s[6] > 64 ? 256 : static_cast<uint16_t>(s[6] * 4);
    sample.transpose = static_cast<int8_t>(s[7]);
  }

  // Expansion data: sample finetunes and loop modes, names, the annotation.
  std::vector<uint8_t> pingPong(MAX_SAMPLES, 0);
  // Loops of long samples, in bytes: the 16-bit word fields of the song cannot reach past 128 KB.
  struct LongLoop {
    uint32_t start = 0, length = 0;
  };
  std::vector<LongLoop> longLoops(MAX_SAMPLES);
  std::vector<uint8_t> hold(MAX_SAMPLES, 0), decay(MAX_SAMPLES, 0);
  if (expansion != 0) {
    FileCursor exp = file.SubCursorAt(expansion, 84);
    uint8_t e[84] = {};
    exp.ReadInto(e, sizeof e);
    const uint32_t instrExt = PeekU32BE(e + 4), instrExtCount = PeekU16BE(e + 8), instrExtSize = PeekU16BE(e + 10);
    const uint32_t annoText = PeekU32BE(e + 12), annoLength = PeekU32BE(e + 16);
    const uint32_t instrInfo = PeekU32BE(e + 20), instrInfoCount = PeekU16BE(e + 24), instrInfoSize = PeekU16BE(e + 26);
    const uint32_t songName = PeekU32BE(e + 44), songNameLength = PeekU32BE(e + 48);
    if (instrExt && instrExtSize >= 4) {
      for (uint32_t i = 0; i < std::min<uint32_t>(instrExtCount, m_NumSamples); i++) {
        FileCursor entry = file.SubCursorAt(static_cast<FileCursor::pos_type>(instrExt + uint64_t(i) * instrExtSize),
                                            instrExtSize);
        uint8_t x[18] = {};
        entry.ReadInto(x, std::min<uint32_t>(instrExtSize, 18));
        SongSample &sample = m_Samples[i + 1];
        hold[i + 1] = x[0];
        decay[i + 1] = x[1];
        sample.finetune = static_cast<int8_t>(static_cast<uint8_t>(static_cast<int8_t>(x[3]) * 16));
        if (instrExtSize >= 6 && (x[5] & 0x08)) pingPong[i + 1] = 1;
        if (instrExtSize >= 18) longLoops[i + 1] = {PeekU32BE(x + 10), PeekU32BE(x + 14)};
      }
    }
    if (annoText && annoLength) {
      FileCursor text = file.SubCursorAt(annoText, std::min<uint32_t>(annoLength, kMaxAnnotation));
      if (text.Valid()) {
        std::vector<uint8_t> bytes(text.Size());
        text.ReadInto(bytes.data(), text.Size());
        std::string message = FieldText(bytes.data(), bytes.size());
        std::replace(message.begin(), message.end(), '\n', '\r');
        m_SongMessage = message;
      }
    }
    if (instrInfo && instrInfoSize >= 1) {
      for (uint32_t i = 0; i < std::min<uint32_t>(instrInfoCount, m_NumSamples); i++) {
        FileCursor entry = file.SubCursorAt(static_cast<FileCursor::pos_type>(instrInfo + uint64_t(i) * instrInfoSize),
                                            std::min<uint32_t>(instrInfoSize, 40));
        uint8_t name[40] = {};
        entry.ReadInto(name, std::min<uint32_t>(instrInfoSize, 40));
        CopyFieldText(m_SampleNames[i + 1], FieldText(name, 40));
      }
    }
    if (songName && songNameLength) {
      FileCursor text = file.SubCursorAt(songName, std::min<uint32_t>(songNameLength, 256));
      std::vector<uint8_t> bytes(text.Size());
      text.ReadInto(bytes.data(), text.Size());
      m_SongName = FieldText(bytes.data(), bytes.size());
    }
  }

  // Orders: one play sequence before MMD2; later versions play the sequences their section list
  // names, one after the other.
  std::vector<PATTERNINDEX> orders;
  std::vector<uint8_t> trackVolumes(64, 64);
  std::vector<int8_t> trackPans;
  uint32_t storedChannels = 0;
  if (version < 2) {
    for (uint32_t i = 0; i < std::min<uint32_t>(songLength, 256); i++) orders.push_back(song[508 + i]);
    for (uint32_t i = 0; i < 16; i++) trackVolumes[i] = song[770 + i];
  } else {
    const uint32_t playSeqTable = PeekU32BE(&song[508]), sectionTable = PeekU32BE(&song[512]);
    const uint32_t trackVolTable = PeekU32BE(&song[516]), numTracks = PeekU16BE(&song[520]);
    const uint32_t numPlaySeqs = PeekU16BE(&song[522]), trackPanTable = PeekU32BE(&song[524]);
    storedChannels = PeekU16BE(&song[534]);
    FileCursor sections = file.SubCursorAt(sectionTable, songLength * 2u);
    for (uint32_t s = 0; s < songLength && orders.size() < MAX_ORDERS; s++) {
      const uint16_t seq = sections.ReadU16BE();
      if (seq >= numPlaySeqs) continue;
      const uint32_t seqOffset = file.SubCursorAt(playSeqTable + seq * 4u, 4).ReadU32BE();
      FileCursor playSeq = file.SubCursorAt(seqOffset, 42);
      if (!playSeq.HasBytes(42)) continue;
      playSeq.SkipBytes(40);
      const uint16_t length = playSeq.ReadU16BE();
      FileCursor entries = file.SubCursorAt(seqOffset + 42, length * 2u);
      for (uint32_t i = 0; i < length && entries.HasBytes(2) && orders.size() < MAX_ORDERS; i++) {
        const uint16_t block = entries.ReadU16BE();
        orders.push_back(block >= 0x8000 ? ORDER_SKIP : block);  // high values are sequence commands
      }
    }
    FileCursor vols = file.SubCursorAt(trackVolTable, std::min<uint32_t>(numTracks, 64));
    for (uint32_t i = 0; trackVolTable && i < std::min<uint32_t>(numTracks, 64) && vols.HasBytes(1); i++)
      trackVolumes[i] = vols.ReadU8();
    if (trackPanTable) {
      FileCursor pans = file.SubCursorAt(trackPanTable, std::min<uint32_t>(numTracks, 64));
      while (pans.HasBytes(1)) trackPans.push_back(pans.ReadI8());
    }
  }
  Order().resize(static_cast<ORDERINDEX>(std::max<size_t>(orders.size(), 1)), ORDER_STOP);
  for (size_t i = 0; i < orders.size(); i++) Order()[static_cast<ORDERINDEX>(i)] = orders[i];

  // Blocks: the widest one gives the channel count.
  FileCursor blockPointers = file.SubCursorAt(blockArray, numBlocks * 4u);
  std::vector<uint32_t> blocks(numBlocks, 0);
  for (uint32_t b = 0; b < numBlocks && blockPointers.HasBytes(4); b++) blocks[b] = blockPointers.ReadU32BE();
  uint32_t channels = 4;
  for (uint32_t b = 0; b < numBlocks; b++) {
    FileCursor block = file.SubCursorAt(blocks[b], 4);
    if (!blocks[b] || !block.HasBytes(version == 0 ? 2 : 4)) continue;
    channels = std::max<uint32_t>(channels, version == 0 ? block.ReadU8() : block.ReadU16BE());
  }
  if (version >= 2 && storedChannels >= 4 && storedChannels <= 32) channels = std::max(channels, storedChannels);
  m_NumChannels = static_cast<CHANNELINDEX>(std::min<uint32_t>(channels, MAX_BASECHANNELS));
  for (CHANNELINDEX ch = 0; ch < m_NumChannels; ch++) {
    ChannelSettings &settings = m_ChannelSettings[ch];
    settings.flags.reset();
    const uint8_t vol = ch < trackVolumes.size() ? trackVolumes[ch] : 64;
    settings.volume = (vol >= 1 && vol <= 64) ? vol : 64;
    settings.pan = (ch % 4 == 1 || ch % 4 == 2) ? 192 : 64;
    if (ch < trackPans.size()) settings.pan = static_cast<uint16_t>(std::clamp(128 + trackPans[ch] * 8, 0, 256));
  }

  if (WantPatterns(loadFlags)) {
    PatternBudget budget(file);
    for (uint32_t b = 0; b < numBlocks; b++) {
      if (!blocks[b]) continue;
      FileCursor block = file;
      if (!block.SeekTo(blocks[b])) continue;
      uint32_t tracks, rows, blockInfo = 0;
      if (version == 0) {
        tracks = block.ReadU8();
        rows = block.ReadU8() + 1u;
      } else {
        tracks = block.ReadU16BE();
        rows = block.ReadU16BE() + 1u;
        blockInfo = block.ReadU32BE();
      }
      if (!block.HasBytes(1)) continue;
      rows = std::min<uint32_t>(rows, MAX_PATTERN_ROWS);
      if (!budget.Insert(*this, static_cast<PATTERNINDEX>(b), rows)) continue;
      Pattern &pattern = m_Patterns[static_cast<PATTERNINDEX>(b)];
      const uint32_t cellSize = version == 0 ? 3 : 4;
      bool dataLeft = true;
      for (ROWINDEX row = 0; row < rows && dataLeft; row++) {
        for (uint32_t ch = 0; ch < tracks; ch++) {
          uint8_t e[4] = {};
          if (block.ReadInto(e, cellSize) < cellSize) {
            dataLeft = false;
            break;
          }
          if (ch >= m_NumChannels) continue;
          uint32_t note, instr;
          uint8_t command, param;
          if (version == 0) {
            note = e[0] & 0x3F;
            instr = ((e[0] >> 3) & 0x10) | ((e[0] >> 1) & 0x20) | (e[1] >> 4);
            command = e[1] & 0x0F;
            param = e[2];
          } else {
            note = e[0] & 0x7F;
            instr = e[1] & 0x3F;
            command = e[2];
            param = e[3];
          }
          PatternCell &cell = pattern.GetCell(row, static_cast<CHANNELINDEX>(ch));
          if (note) {
            const int32_t n = int32_t(note) + 48 + playTranspose;
            if (n >= NOTE_MIN && n <= NOTE_MAX) cell.note = static_cast<NoteValue>(n);
          }
          cell.instrument = static_cast<uint8_t>(instr);
          if (command || param) ConvertCommand(cell, command, param, ctx);
        }
      }
      if (blockInfo) ReadCommandPages(file, blockInfo, pattern, std::min<uint32_t>(rows, pattern.GetNumRows()), tracks, ctx);
    }
  }

  // Instruments of the sample array. Multi-octave, synthetic and hybrid instruments and hold and
  // decay need more than one sample per instrument number: songs with any of them get instruments.
  std::vector<MedInstrumentData> instruments(m_NumSamples + 1u);
  if (sampleArray) {
    FileCursor pointers = file.SubCursorAt(sampleArray, m_NumSamples * 4u);
    for (SAMPLEINDEX smp = 1; smp <= m_NumSamples && pointers.HasBytes(4); smp++)
      instruments[smp] = ReadInstrumentData(file, pointers.ReadU32BE());
  }
  bool needInstruments = false;
  for (SAMPLEINDEX smp = 1; smp <= m_NumSamples; smp++) {
    const MedInstrumentData &d = instruments[smp];
    if (d.present && (d.synthetic() || MultiOctaveLayout(d.dataType) || hold[smp])) needInstruments = true;
  }

  // The samples of each instrument: one, or one per octave copy (the further copies after the
  // song's instrument numbers).
  std::vector<std::vector<SAMPLEINDEX>> copies(m_NumSamples + 1u);
  SAMPLEINDEX nextSlot = static_cast<SAMPLEINDEX>(m_NumSamples + 1);
  for (SAMPLEINDEX smp = 1; smp <= m_NumSamples; smp++) {
    const MedInstrumentData &d = instruments[smp];
    if (!d.present || d.dataType < 0) continue;
    const OctaveLayout *octaves = MultiOctaveLayout(d.dataType);
    const bool is16Bit = (d.dataType & kType16Bit) != 0, stereo = (d.dataType & kTypeStereo) != 0;
    const uint32_t valueBytes = is16Bit ? 2 : 1;
    const uint32_t numCopies = octaves ? octaves->copies : 1;
    // The shortest copy takes 1 / (2^copies - 1) of the data.
    const uint32_t firstBytes = d.length / ((1u << numCopies) - 1u);
    const uint8_t *s = &song[(smp - 1) * 8];
    uint32_t loopStart = PeekU16BE(s) * 2u, loopLength = PeekU16BE(s + 2) * 2u;
    bool looped = PeekU16BE(s + 2) > 1;
    if (longLoops[smp].length > 2) {
      loopStart = longLoops[smp].start;
      loopLength = longLoops[smp].length;
      looped = true;
    }
    if (d.type == kTypeSynth) {
      // A waveform is one cycle, looped; synthetic sounds play two octaves below the rate of a
      // sample at the same note.
      loopStart = 0;
      loopLength = d.length;
      looped = d.length > 1;
      m_Samples[smp].transpose = static_cast<int8_t>(std::clamp(m_Samples[smp].transpose - 24, -128, 127));
    }
    const SongSample settings = m_Samples[smp];  // no data yet
    uint64_t copyOffset = d.dataOffset;
    for (uint32_t c = 0; c < numCopies; c++) {
      SAMPLEINDEX slot = smp;
      if (c > 0) {
        if (nextSlot >= MAX_SAMPLES) break;
        slot = nextSlot++;
        m_Samples[slot] = settings;
        CopyFieldText(m_SampleNames[slot], std::string(m_SampleNames[smp]));
      }
      copies[smp].push_back(slot);
      const uint32_t copyBytes = octaves ? firstBytes << c : d.length;
      SongSample &sample = m_Samples[slot];
      sample.length = copyBytes / valueBytes;
      const uint64_t copyLoopStart = (uint64_t(loopStart) << c) / valueBytes, copyLoopLength = (uint64_t(loopLength) << c) / valueBytes;
      if (looped && copyLoopStart < sample.length) {
        sample.loopStart = static_cast<SmpLength>(copyLoopStart);
        sample.loopEnd = static_cast<SmpLength>(std::min<uint64_t>(copyLoopStart + copyLoopLength, sample.length));
        sample.flags.set(SampleFlags::Loop);
        if (pingPong[smp]) sample.flags.set(SampleFlags::PingPongLoop);
      }
      if (WantSamples(loadFlags) && copyOffset <= 0xFFFFFFFFu) {
        FileCursor data = file.SubCursorAt(static_cast<FileCursor::pos_type>(copyOffset), copyBytes);
        const SampleFormat format(is16Bit ? 16 : 8, stereo ? SampleLayout::StereoSplit : SampleLayout::Mono,
                                  ByteOrder::Big, SampleEncoding::Signed);
        ReadSampleLimited(format, sample, data);
      }
      copyOffset += copyBytes;
    }
  }
  m_NumSamples = std::max<SAMPLEINDEX>(m_NumSamples, static_cast<SAMPLEINDEX>(nextSlot - 1));

  if (needInstruments) {
    const SAMPLEINDEX numInstruments = static_cast<SAMPLEINDEX>(std::min<uint32_t>(instruments.size() - 1, MAX_INSTRUMENTS - 1));
    for (SAMPLEINDEX smp = 1; smp <= numInstruments; smp++) {
      SongInstrument *ins = AllocateInstrument(static_cast<INSTRUMENTINDEX>(smp), smp);
      if (ins == nullptr) break;
      m_NumInstruments = static_cast<INSTRUMENTINDEX>(smp);
      CopyFieldText(ins->name, std::string(m_SampleNames[smp]));
      const MedInstrumentData &d = instruments[smp];
      const OctaveLayout *octaves = d.present ? MultiOctaveLayout(d.dataType) : nullptr;
      if (octaves && copies[smp].size() == octaves->copies) {
        // Note n of octave k plays copy b at note n - 12 * (copies - 1 - b), so that every copy
        // gives the longest copy's pitch; notes count from C-1 (internal note 49).
        for (uint32_t n = NOTE_MIN; n <= NOTE_MAX; n++) {
          const int octave = std::clamp((int(n) - 49) / 12, 0, 5);
          const int copy = octaves->copyForOctave[octave];
          const int played = int(n) - 12 * (octaves->copies - 1 - copy) + octaves->pitchShift;
          ins->sampleMap[n - 1] = copies[smp][copy];
          ins->noteMap[n - 1] = static_cast<uint8_t>(std::clamp<int>(played, NOTE_MIN, NOTE_MAX));
        }
      }
      if (d.present && d.synthetic())
        VolumeProgramToEnvelope(d, ins->volumeEnvelope);
      else if (hold[smp])
        HoldDecayToEnvelope(hold[smp], decay[smp], ins->volumeEnvelope);
    }
  }
  return true;
}

}  // namespace Quarvel

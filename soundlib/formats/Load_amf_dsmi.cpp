// DSMI Advanced Module Format: patterns assembled from shared tracks of sparse events.
#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "soundlib/formats/LoaderTools.h"
#include "soundlib/formats/Loaders.h"
#include "soundlib/model/SampleIO.h"

namespace Quarvel {

namespace {

// Turns a module whose orders name one track per channel into one pattern per order. The loader
// reads the sections in file order from a single cursor, so the header, order table, sample
// headers, track map and tracks are consumed even when patterns or samples are not wanted. A cell
// is reached through three steps: the order gives a track number, the track map turns it into a
// stored track, and that track's events are decoded into rows. ApplyEffect translates effect
// events and may use both the effect and the volume column. Sample data comes last.
constexpr uint32_t kHeaderSize = 41;

// An effect parameter whose sign gives the direction of a slide.
uint8_t SignedSlide(uint8_t value) {
  // Positive values move to the high nibble and negative ones to the low nibble, each limited to
  // 15: 3 gives 0x30, 0xFD (-3) gives 0x03 and -20 gives 0x0F.
  const int8_t v = static_cast<int8_t>(value);
  if (v > 0) return static_cast<uint8_t>(std::min<int>(v, 15) << 4);
  return static_cast<uint8_t>(std::min<int>(-v, 15));
}

// Adds one effect event to a cell that earlier events may have filled. The first command takes the
// effect column; a later one goes to the volume column if that is still free and the command has
// an equivalent there, and is dropped otherwise. Volume and panning are written straight to the
// volume column and return early, leaving the effect column free.
void ApplyEffect(PatternCell &cell, uint8_t effect, uint8_t value) {
  const int8_t v = static_cast<int8_t>(value);
  EffectCommand command = EffectCommand::None;
  uint8_t param = value;
  switch (effect) {
    case 0x01: command = EffectCommand::Speed; break;
    case 0x02: command = EffectCommand::VolumeSlide; param = SignedSlide(value); break;
    case 0x03:
      cell.volumeCommand = VolumeCommand::Volume;
      cell.volumeParam = std::min<uint8_t>(value, 64);
      return;
    case 0x04:
      // Negative means pitch up: 0xF0 is -16 and becomes PortamentoUp 0x10. Parameters must stay
      // below 0xE0, because the fine and extra fine slides further down use 0xE0 to 0xFF.
      if (v < 0) {
        command = EffectCommand::PortamentoUp;
        param = static_cast<uint8_t>(std::min(-int(v), 0xDF));
      } else {
        command = EffectCommand::PortamentoDown;
        param = static_cast<uint8_t>(std::min(int(v), 0xDF));
      }
      break;
    case 0x06: command = EffectCommand::TonePortamento; break;
    case 0x07: command = EffectCommand::Tremor; break;
    case 0x08: command = EffectCommand::Arpeggio; break;
    case 0x09: command = EffectCommand::Vibrato; break;
    case 0x0A: command = EffectCommand::TonePortaVolSlide; param = SignedSlide(value); break;
    case 0x0B: command = EffectCommand::VibratoVolSlide; param = SignedSlide(value); break;
    case 0x0C: command = EffectCommand::PatternBreak; break;
    case 0x0D: command = EffectCommand::PositionJump; break;
    case 0x0F: command = EffectCommand::Retrigger; break;
    case 0x10: command = EffectCommand::Offset; break;
    case 0x11:  // fine volume slide
      command = EffectCommand::VolumeSlide;
      // The amount sits in one nibble and 0xF in the other marks the slide as fine: 3 gives 0x3F
      // (up), -3 gives 0xF3 (down).
      param = v > 0 ? static_cast<uint8_t>((std::min<int>(v, 15) << 4) | 0x0F) : static_cast<uint8_t>(0xF0 | std::min<int>(-v, 15));
      break;
    case 0x12:  // fine portamento
    case 0x16:  // extra fine portamento
    {
      // The high nibble separates the two kinds, so the amount is held to 15: 5 with effect 0x12
      // gives down 0xF5, -5 with effect 0x16 gives up 0xE5.
      const uint8_t fine = effect == 0x12 ? 0xF0 : 0xE0;
      command = v < 0 ? EffectCommand::PortamentoUp : EffectCommand::PortamentoDown;
      param = static_cast<uint8_t>(fine | std::min<int>(v < 0 ? -v : v, 15));
      break;
    }
    // Note delay, and note cut in the next case. The limit of 15 keeps the tick count out of the
    // high nibble, which selects the subcommand.
    case 0x13: command = EffectCommand::S3mExtended; param = static_cast<uint8_t>(0xD0 | std::min<uint8_t>(value, 15)); break;
    case 0x14: command = EffectCommand::S3mExtended; param = static_cast<uint8_t>(0xC0 | std::min<uint8_t>(value, 15)); break;
    case 0x15: command = EffectCommand::Tempo; break;
    case 0x17:
      // The value 100 lies outside the pan range of -64 to 64 and selects surround. Other values
      // are mapped to 0 to 64, so 0 becomes 32, the centre.
      if (value == 100) {
        command = EffectCommand::S3mExtended;
        param = 0x91;
      } else {
        cell.volumeCommand = VolumeCommand::Panning;
        cell.volumeParam = static_cast<uint8_t>((std::clamp<int>(v, -64, 64) + 64) / 2);
        return;
      }
      break;
    default: return;  // 0x0E synchronisation marks and unknown effects
  }
  if (cell.command == EffectCommand::None) {
    cell.command = command;
    cell.param = param;
  } else {
    VolumeCommand vc;
    uint8_t vp;
    if (cell.volumeCommand == VolumeCommand::None && EffectToVolumeCommand(command, param, vc, vp)) {
      cell.volumeCommand = vc;
      cell.volumeParam = vp;
    }
  }
}

}  // namespace

bool CSoundFile::LoadAMF_DSMI(FileCursor &file, LoadFlags loadFlags) {
  file.Rewind();
  uint8_t h[kHeaderSize];
  if (file.ReadInto(h, kHeaderSize) != kHeaderSize) return false;
  const uint8_t version = h[3];
  // Rejection happens before ResetForFormat, so a file of another format leaves the song as it
  // was.
  if (std::memcmp(h, "AMF", 3) != 0 || version < 8 || version > 14) return false;
  if (version >= 10 && (h[40] < 1 || h[40] > 32)) return false;
  if (loadFlags == LoadFlags::HeaderOnly) return true;

  ResetForFormat(ModuleType::AMF_DSMI);
  m_SongName = FieldText(h + 4, 32);
  const uint32_t numSamples = h[36], numOrders = h[37], numTracks = PeekU16LE(h + 38);
  m_NumChannels = version < 10 ? 4 : h[40];
  // The 41 bytes read at the start include one that belongs to the next section in these versions,
  // so the cursor steps back to it.
  if (version < 9) file.SeekTo(40);  // no channel byte yet
  for (CHANNELINDEX ch = 0; ch < 32; ch++) {
    m_ChannelSettings[ch].volume = 64;
    m_ChannelSettings[ch].flags.reset();
    // Default panning repeats left, right, right, left over every four channels.
    m_ChannelSettings[ch].pan = (ch % 4 == 1 || ch % 4 == 2) ? 192 : 64;
  }
  if (version == 10) {
    // All 16 bytes are read whatever the channel count, since the next section starts after them.
    for (CHANNELINDEX ch = 0; ch < 16; ch++) m_ChannelSettings[ch].pan = (file.ReadU8() & 1) ? 64 : 192;
  } else if (version >= 11) {
    const CHANNELINDEX count = version == 11 ? 16 : 32;
    for (CHANNELINDEX ch = 0; ch < count; ch++) {
      const int8_t pan = file.ReadI8();
      if (pan < -64) {
        m_ChannelSettings[ch].pan = 0;
      } else if (pan <= 64) {
        // Maps -64 to 0, 0 to 128 and 64 to 256. Lower values were set to 0 above; higher ones
        // mean surround.
        m_ChannelSettings[ch].pan = static_cast<uint16_t>(pan * 2 + 128);
      } else {
        m_ChannelSettings[ch].pan = 128;
        m_ChannelSettings[ch].flags.set(VoiceFlags::Surround);
      }
    }
  }
  if (version >= 13) {
    const uint8_t tempo = file.ReadU8();
    m_DefaultTempo = TempoValue(tempo < 32 ? 125 : tempo);
    m_DefaultSpeed = file.ReadU8();
  } else {
    m_DefaultTempo = TempoValue(125);
    m_DefaultSpeed = 6;
  }

  // Each order is a pattern of its own: a row count and one track per channel.
  struct OrderEntry {
    uint32_t rows = 64;
    std::vector<uint16_t> tracks;
  };
  std::vector<OrderEntry> orders(numOrders);
  for (OrderEntry &o : orders) {
    if (version >= 14) o.rows = std::clamp<uint32_t>(file.ReadU16LE(), 1, MAX_PATTERN_ROWS);
    o.tracks.resize(m_NumChannels);
    for (uint16_t &t : o.tracks) t = file.ReadU16LE();
  }
  Order().resize(static_cast<ORDERINDEX>(numOrders), ORDER_STOP);
  // Pattern numbers equal order numbers, because no two orders share a pattern here.
  for (ORDERINDEX i = 0; i < numOrders; i++) Order()[i] = i;

  // Samples.
  m_NumSamples = static_cast<SAMPLEINDEX>(numSamples);
  // Indexed by sample number from 1; the values decide the order in which the data is read at the
  // end.
  std::vector<uint32_t> dataIndex(numSamples + 1u, 0);
  for (SAMPLEINDEX smp = 1; smp <= numSamples; smp++) {
    SongSample &sample = m_Samples[smp];
    sample.Initialize(ModuleType::AMF_DSMI);
    const uint8_t type = file.ReadU8();
    std::string name, fileName;
    file.ReadText(name, 32, TextMode::ZeroOrFull);
    file.ReadText(fileName, 13, TextMode::ZeroOrFull);
    CopyFieldText(m_SampleNames[smp], name);
    CopyFieldText(sample.fileName, fileName);
    dataIndex[smp] = file.ReadU32LE();
    uint32_t loopStart, loopEnd;
    if (version >= 10) {
      sample.length = file.ReadU32LE();
      sample.c5Speed = file.ReadU16LE();
      sample.volume = static_cast<uint16_t>(4 * std::min<uint32_t>(file.ReadU8(), 64));
      loopStart = file.ReadU32LE();
      loopEnd = file.ReadU32LE();
    } else {
      sample.length = file.ReadU16LE();
      sample.c5Speed = file.ReadU16LE();
      sample.volume = static_cast<uint16_t>(4 * std::min<uint32_t>(file.ReadU8(), 64));
      loopStart = file.ReadU16LE();
      loopEnd = file.ReadU16LE();
    }
    if (sample.c5Speed == 0) sample.c5Speed = DEFAULT_C5_SPEED;
    // Without a length the entry also fails the loop test below and is left out when sample data
    // is read.
    if (type != 1) sample.length = 0;
    if (loopEnd > loopStart + 2 && loopStart < sample.length) {
      sample.loopStart = loopStart;
      sample.loopEnd = std::min(loopEnd, sample.length);
      sample.flags.set(SampleFlags::Loop);
    }
  }

  // Track map: track numbers to stored tracks.
  std::vector<uint16_t> trackMap(numTracks + 1u, 0);
  uint32_t storedTracks = 0;
  // The number of stored tracks is not given directly, so the highest number in the map stands for
  // it.
  for (uint32_t t = 1; t <= numTracks; t++) {
    trackMap[t] = file.ReadU16LE();
    storedTracks = std::max<uint32_t>(storedTracks, trackMap[t]);
  }
  // Each stored track takes at least its 3-byte header: no more can be in the file.
  storedTracks = std::min<uint32_t>(storedTracks, static_cast<uint32_t>(file.Remaining() / 3));
  std::vector<FileCursor> tracks(storedTracks + 1u);
  for (uint32_t t = 1; t <= storedTracks && file.HasBytes(3); t++) {
    const uint32_t events = file.ReadU16LE() | (uint32_t(file.ReadU8()) << 16);
    tracks[t] = file.TakeSubCursor(static_cast<FileCursor::pos_type>(std::min<uint64_t>(uint64_t(events) * 3, file.Remaining())));
  }

  if (WantPatterns(loadFlags)) {
    // Each track used is decoded once into its (at most 255) rows; orders copy from there.
    std::map<uint32_t, std::vector<PatternCell>> decoded;
    // Decodes on first use and then returns the kept rows. The references stay valid while further
    // tracks are added, because std::map does not move its elements.
    auto track = [&](uint32_t stored) -> const std::vector<PatternCell> & {
      auto it = decoded.find(stored);
      if (it != decoded.end()) return it->second;
      std::vector<PatternCell> &rows = decoded[stored];
      // Row 0xFF ends a track, so the highest usable row is 254 and 255 entries cover every index.
      rows.resize(255);
      FileCursor events = tracks[stored];
      while (events.HasBytes(3)) {
        const uint8_t row = events.ReadU8(), command = events.ReadU8(), value = events.ReadU8();
        if (row == 0xFF) break;  // end of the track
        PatternCell &cell = rows[row];
        if (command < 0x7F) {
          // Command 60 becomes note 61. A note that is too high is left out, but its volume still
          // applies; the volume 0xFF means none was given.
          if (command + 1u <= NOTE_MAX) cell.note = static_cast<NoteValue>(command + 1);
          if (value != 0xFF) {
            cell.volumeCommand = VolumeCommand::Volume;
            cell.volumeParam = std::min<uint8_t>(value, 64);
          }
        } else if (command == 0x80) {
          cell.instrument = static_cast<uint8_t>(value + 1);
        } else if (command > 0x80) {
          // The low seven bits are the effect number: 0x84 is effect 0x04. Command 0x7F matches no
          // branch and is ignored.
          ApplyEffect(cell, command & 0x7F, value);
        }
      }
      return rows;
    };
    PatternBudget budget(file);
    for (PATTERNINDEX pat = 0; pat < numOrders; pat++) {
      const OrderEntry &o = orders[pat];
      if (!budget.Insert(*this, pat, o.rows)) continue;
      Pattern &pattern = m_Patterns[pat];
      for (CHANNELINDEX ch = 0; ch < m_NumChannels; ch++) {
        const uint16_t t = o.tracks[ch];
        // Track 0, or a number that leads to no stored track, leaves the channel empty. The order
        // of the tests matters: trackMap is indexed after its range check.
        if (t == 0 || t > numTracks || trackMap[t] == 0 || trackMap[t] > storedTracks) continue;
        const std::vector<PatternCell> &rows = track(trackMap[t]);
        // A decoded track has 255 rows, so later rows of a longer pattern stay empty.
        for (ROWINDEX row = 0; row < std::min<ROWINDEX>(o.rows, 255); row++) {
          if (!rows[row].IsEmpty()) pattern.GetCell(row, ch) = rows[row];
        }
      }
    }
  }

  // Sample data, in the order of the samples' data indices.
  if (WantSamples(loadFlags)) {
    std::vector<SAMPLEINDEX> byIndex;
    for (SAMPLEINDEX smp = 1; smp <= numSamples; smp++) {
      if (m_Samples[smp].length && dataIndex[smp]) byIndex.push_back(smp);
    }
    // With data indices 3, 1, 2 for samples 1 to 3, the data is read for sample 2, then 3, then 1.
    // Reading by sample number would give samples each other's data.
    std::stable_sort(byIndex.begin(), byIndex.end(), [&](SAMPLEINDEX a, SAMPLEINDEX b) { return dataIndex[a] < dataIndex[b]; });
    uint32_t lastIndex = 0;
    for (SAMPLEINDEX smp : byIndex) {
      if (dataIndex[smp] == lastIndex) continue;  // shares data already read
      lastIndex = dataIndex[smp];
      ReadSampleLimited(SampleFormats::Mono8Unsigned, m_Samples[smp], file);
    }
  }
  return true;
}

}  // namespace Quarvel

// The MOD family: the 31-sample tagged ProTracker format and its multi-channel relatives,
// SoundTracker 2.6 / Ice Tracker (patterns built from shared tracks) and the untagged 15-sample
// Soundtracker format, whose writer is worked out from the effects it uses.
#include <algorithm>
#include <array>
#include <cstring>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "soundlib/formats/LoaderTools.h"
#include "soundlib/formats/Loaders.h"
#include "soundlib/model/SampleIO.h"

#include "soundlib/engine/SongLength.h"

namespace Quarvel {

namespace {

// Raw effect numbers of the format (the XM reader uses the same numbers up to 38).
enum ModEffect : uint8_t {
  ModFx_Arpeggio = 0,
  ModFx_PortaUp = 1,
  ModFx_PortaDown = 2,
  ModFx_TonePorta = 3,
  ModFx_Vibrato = 4,
  ModFx_TonePortaVolSlide = 5,
  ModFx_VibratoVolSlide = 6,
  ModFx_Tremolo = 7,
  ModFx_Panning = 8,
  ModFx_Offset = 9,
  ModFx_VolumeSlide = 10,
  ModFx_PositionJump = 11,
  ModFx_Volume = 12,
  ModFx_PatternBreak = 13,
  ModFx_Extended = 14,
  ModFx_Speed = 15,
};

// Channel pattern of the period table that ProTracker knows: every note of a song that stays
// inside these three octaves.
constexpr NoteValue kProTrackerLowestNote = 49;
// From 49 to 84 inclusive are 36 semitones. LoadMOD drops its ProTracker guess for the whole song
// as soon as one note falls outside.
constexpr NoteValue kProTrackerHighestNote = 84;

// The loaders here put this pair into m_MinPeriod and m_MaxPeriod. It is far wider than the three
// ProTracker octaves, so notes outside them still play in the tagged and untagged formats alike.
constexpr uint32_t kModPeriodMin = 56;
constexpr uint32_t kModPeriodMax = 13696;
// At 4 bytes a cell, 64 rows make 256 bytes per channel, which is the 256 in the size and skip
// calculations below. A four-channel pattern is therefore 1024 bytes.
constexpr uint32_t kRowsPerModPattern = 64;

// 0xFFF is an empty cell here too.
NoteValue PeriodToNote(uint16_t period) { return period == 0xFFF ? NOTE_NONE : ProTrackerPeriodToNote(period); }

// One stored cell with its fields unpacked but not yet interpreted: the effect is still a number
// from 0 to 15. LoadM15 needs IsZero to count runs of wholly empty cells.
struct RawCell {
  uint16_t period = 0;
  uint8_t instrument = 0;
  uint8_t effect = 0;
  uint8_t param = 0;
  bool IsZero() const { return period == 0 && instrument == 0 && effect == 0 && param == 0; }
};

// Unpacks four bytes in which the instrument number is split: its low four bits sit above the
// effect, and its fifth bit is bit 4 of the first byte. Bytes 11 AC 2C 40 (hex) give period 0x1AC
// = 428, instrument 0x10 + 2 = 18, effect 12 and parameter 0x40. The top three bits of the first
// byte are ignored, so instruments end at 31.
RawCell DecodeRawCell(const uint8_t *b) {
  RawCell c;
  c.period = static_cast<uint16_t>(((b[0] & 0x0F) << 8) | b[1]);
  c.instrument = static_cast<uint8_t>((b[2] >> 4) | (b[0] & 0x10));
  c.effect = b[2] & 0x0F;
  c.param = b[3];
  return c;
}

// Note and instrument of a cell, with the raw effect number left in `command` for the converter.
PatternCell ToPatternCell(const RawCell &raw) {
  PatternCell cell;
  cell.note = PeriodToNote(raw.period);
  cell.instrument = raw.instrument;
  // This is a raw number in an enum field, not a real command yet. A caller has to pass the cell
  // through ConvertProTrackerEffect or overwrite the command before anything treats it as an
  // EffectCommand.
  cell.command = static_cast<EffectCommand>(raw.effect);
  cell.param = raw.param;
  return cell;
}

// Reads one row of `channels` cells; missing bytes read as empty cells.
void ReadRow(FileCursor &file, uint32_t channels, std::array<uint8_t, 4 * 128> &buffer) {
  // The buffer holds 128 channels of 4 bytes, so the channel count must not go above 128.
  const uint32_t bytes = channels * 4;
  const uint32_t got = file.ReadInto(buffer.data(), bytes);
  // The buffer is reused from row to row. Without the fill, a file that ends early would repeat
  // cells of an earlier row.
  std::fill(buffer.begin() + got, buffer.begin() + bytes, uint8_t(0));
}

// ---------------------------------------------------------------- sample headers

struct ModSampleHeader {
  // The fields take 30 bytes in the file: 22 for the name and 8 for the rest. Offsets such as 950
  // and 1080 in the loaders follow from that size.
  char name[22];
  uint16_t lengthWords;
  uint8_t finetune;
  uint8_t volume;
  uint16_t loopStartWords;
  uint16_t loopLengthWords;
};

// Reads field by field, so neither struct padding nor the byte order of the machine matters. The
// order of the reads is the file layout, and the cursor ends on the next header.
ModSampleHeader ReadSampleHeader(FileCursor &file) {
  ModSampleHeader h{};
  file.ReadInto(h.name, sizeof(h.name));
  h.lengthWords = file.ReadU16BE();
  h.finetune = file.ReadU8();
  h.volume = file.ReadU8();
  h.loopStartWords = file.ReadU16BE();
  h.loopLengthWords = file.ReadU16BE();
  return h;
}

// Converts a stored header into the sample slot (MOD defaults first); returns the length in bytes.
SmpLength ConvertSampleHeader(const ModSampleHeader &h, SongSample &sample) {
  // Initialize has to come first, because the lines below overwrite some of the defaults it sets.
  sample.Initialize(ModuleType::MOD);
  SmpLength length = SmpLength(h.lengthWords) * 2;
  // Finetune is a signed four-bit number. Shifting it to the top of the byte lets the cast supply
  // the sign: 7 becomes 112, 8 becomes -128 and 15 becomes -16. The upper four stored bits fall
  // away.
  sample.finetune = static_cast<int8_t>(static_cast<uint8_t>(h.finetune << 4));
  // The stored range 0 to 64 maps to 0 to 256, and larger stored values count as 64.
  sample.volume = static_cast<uint16_t>(4 * std::min<uint32_t>(h.volume, 64));
  // Words are assumed first. Take a length of 2000 bytes, a stored start of 1200 and a loop of 800
  // bytes: as words the loop would end at 3200, past the sample, but as bytes it ends at exactly
  // 2000, so 1200 is kept as a byte offset.
  SmpLength loopStart = SmpLength(h.loopStartWords) * 2;
  const SmpLength loopLength = SmpLength(h.loopLengthWords) * 2;

  // Some writers stored the loop start in bytes.
  if (loopLength > 2 && loopStart + loopLength > length && h.loopStartWords + loopLength <= length)
    loopStart = h.loopStartWords;

  // A sample of a single word counts as empty. It then adds nothing to the caller's size total,
  // and the loaders read no data for it.
  if (length == 2) length = 0;
  sample.length = length;
  if (length == 0) return 0;

  // The end is computed before the start is clamped, so a loop that lies wholly past the sample
  // shrinks to one byte here and is removed by the length test below.
  SmpLength loopEnd = loopStart + loopLength;
  if (loopStart >= length) loopStart = length - 1;
  if (loopEnd > length) loopEnd = length;
  // A loop needs at least 4 bytes. The usual header of an unlooped sample, start 0 and length one
  // word, gives an end of 2 and is cleared here.
  if (loopStart > loopEnd || loopEnd < 4 || loopEnd - loopStart < 4) loopStart = loopEnd = 0;
  // A loop over just the first 8 bytes or fewer of a longer sample is dropped as well. If the
  // sample itself is that short, the loop covers all of it and stays.
  if (loopEnd <= 8 && loopStart == 0 && loopEnd < length) loopEnd = 0;
  sample.loopStart = loopStart;
  sample.loopEnd = loopEnd;
  if (loopEnd > loopStart) sample.flags.set(SampleFlags::Loop);
  return length;
}

// Sample names: zero bytes and control characters become blanks, trailing blanks go.
void ReadSampleName(const ModSampleHeader &h, char (&dest)[MAX_SAMPLENAME]) {
  FileCursor nameCursor = FileCursor::FromMemory(h.name, sizeof(h.name));
  nameCursor.ReadText(dest, sizeof(h.name), TextMode::SpacePadded);
  for (char &c : dest) {
    // Zero is left alone because it ends the string. Bytes above 127 miss this range whether char
    // is signed or not.
    if (c >= 1 && c <= 31) c = ' ';
  }
}

// ---------------------------------------------------------------- pattern count

// The number of stored patterns: the highest pattern the order list names, unless the file size
// says that the patterns beyond the song's own orders (or all stored order bytes) are there too.
// `orders` holds the 128 stored entries; the ones from numOrders on become stop markers.
PATTERNINDEX CountModPatterns(ORDERINDEX numOrders, const FileCursor &file, std::array<PATTERNINDEX, 128> &orders,
                              uint64_t totalSampleBytes, CHANNELINDEX &channels, bool isMK) {
  PATTERNINDEX maxPattern = 0, songMaxPattern = 0;
  uint16_t allMaxPattern = 0;
  for (ORDERINDEX i = 0; i < 128; i++) {
    const PATTERNINDEX p = orders[i];
    // Entries of 128 and up, which include the stop and skip markers, must not raise the count.
    // The entries of the song come first in the walk, so songMaxPattern ends as the highest
    // pattern among them plus one.
    if (p < 128 && p >= maxPattern) {
      maxPattern = p + 1;
      if (i < numOrders) songMaxPattern = p + 1;
    }
    if (p >= allMaxPattern) allMaxPattern = static_cast<uint16_t>(p + 1);
  }
  // The scan above needs the stored entries past the song end, so they can be turned into stop
  // markers only now.
  for (ORDERINDEX i = numOrders; i < 128; i++) orders[i] = ORDER_STOP;

  // The cursor must stand on the first pattern byte when this is called. Position plus sample
  // bytes is then the file size without any patterns.
  const uint64_t base = uint64_t(file.Position()) + totalSampleBytes;
  const uint64_t fileSize = file.Size();
  // 2048 bytes are 64 rows of 8 channels. A file with the four-channel tag whose size fits eight
  // channels exactly is switched to eight, and the caller gets the new count through the
  // reference. The size tests below already use it.
  if (isMK && base + uint64_t(maxPattern) * 2048 == fileSize) channels = 8;

  auto sizeFor = [&](uint64_t patterns) { return base + uint64_t(channels) * patterns * 256; };
  // Suppose the song plays patterns up to 9 but leftover entries name pattern 14, so the counts
  // are 10 and 15. With four channels, a file ending 10240 bytes after the base gives 10. One
  // ending at 15360 gives 15, and so does a size that fits neither.
  if (maxPattern != songMaxPattern && sizeFor(maxPattern) != fileSize)
    return sizeFor(songMaxPattern) == fileSize ? songMaxPattern : maxPattern;
  // This count also takes in entries of 128 and up, so it is believed only when the file size
  // matches it to the byte.
  if (allMaxPattern > maxPattern && sizeFor(allMaxPattern) == fileSize) return allMaxPattern;
  return maxPattern;
}

// ---------------------------------------------------------------- tags

struct ModTag {
  CHANNELINDEX channels = 0;  // 0 = not a tag of the format
  const char *madeWith = "";
  bool flt8 = false;  // 8-channel patterns stored as two 4-channel halves
};

// The tag has no terminating zero, so it is compared with memcmp over a fixed length. The channel
// count is either fixed by the tag or read from its digits: "6CHN" gives 6 and "16CH" gives 16.
ModTag IdentifyTag(const char (&tag)[4]) {
  auto is = [&](const char *text) { return std::memcmp(tag, text, 4) == 0; };
  auto digit = [](char c, char lo, char hi) { return c >= lo && c <= hi; };
  auto startsWith = [&](const char *text) { return std::memcmp(tag, text, 3) == 0; };
  ModTag t;
  if (is("M.K.") || is("M!K!") || is("M&K!") || is("N.T.") || is("FEST") || is("NSMS") || is("LARD")) {
    t.channels = 4;
  } else if (is("OKTA") || is("OCTA")) {
    t.channels = 8;
    t.madeWith = "Oktalyzer";
  } else if (is("CD81") || is("CD61")) {
    t.channels = static_cast<CHANNELINDEX>(tag[2] - '0');
    t.madeWith = "Octalyser (Atari)";
  } else if (startsWith("FA0") && digit(tag[3], '4', '8')) {
    t.channels = static_cast<CHANNELINDEX>(tag[3] - '0');
    t.madeWith = "Digital Tracker";
  } else if ((startsWith("FLT") || startsWith("EXO")) && digit(tag[3], '4', '9')) {
    t.channels = static_cast<CHANNELINDEX>(tag[3] - '0');
    t.madeWith = "Startrekker";
    t.flt8 = tag[3] == '8';
  } else if (digit(tag[0], '1', '9') && std::memcmp(tag + 1, "CHN", 3) == 0) {
    t.channels = static_cast<CHANNELINDEX>(tag[0] - '0');
  } else if (digit(tag[0], '1', '9') && digit(tag[1], '0', '9') && tag[2] == 'C' && (tag[3] == 'H' || tag[3] == 'N')) {
    t.channels = static_cast<CHANNELINDEX>((tag[0] - '0') * 10 + (tag[1] - '0'));
  } else if (startsWith("TDZ") && digit(tag[3], '4', '9')) {
    t.channels = static_cast<CHANNELINDEX>(tag[3] - '0');
    t.madeWith = "TakeTracker";
  }
  // A two-digit tag can name up to 99 channels. LoadMOD indexes arrays of MAX_BASECHANNELS entries
  // by channel, so the count must stay within that.
  t.channels = std::min<CHANNELINDEX>(t.channels, MAX_BASECHANNELS);
  return t;
}

// Writes a Speed command into a row: into the first free effect column, skipped when the row
// has one already, on the following rows when the row is full. False when nothing was written.
bool WriteSpeedIntoRow(Pattern &pattern, ROWINDEX row, uint8_t speed, std::array<int, 2> &written) {
  for (ROWINDEX r = row; r < pattern.GetNumRows(); r++) {
    PatternCell *cells = pattern.GetRow(r);
    bool hasSpeed = false;
    int freeChannel = -1;
    for (CHANNELINDEX c = 0; c < pattern.GetNumChannels(); c++) {
      if (cells[c].command == EffectCommand::Speed) hasSpeed = true;
      if (cells[c].command == EffectCommand::None && freeChannel < 0) freeChannel = c;
    }
    // This also holds for the rows after the first one tried: a speed command found there ends the
    // search, so that row does not get a second one.
    if (hasSpeed) return false;
    if (freeChannel >= 0) {
      cells[freeChannel].command = EffectCommand::Speed;
      cells[freeChannel].param = speed;
      // The cell may lie on a later row than the one asked for, so the caller has to use this
      // position and not its own. On false it is left unchanged.
      written = {static_cast<int>(r), freeChannel};
      return true;
    }
  }
  return false;
}

// Duration of the song by the song-length walk (the whole song, or up to a time target), and
// whether the target was reached.
double SongDuration(CSoundFile &song, const LengthTarget &target, bool &reached) {
  const std::vector<LengthResult> results = song.WalkSong(AdjustMode::NoAdjust, target);
  // An empty result counts as not reached and as zero seconds, which keeps LoadMOD from taking the
  // song for a long one.
  reached = !results.empty() && results.back().targetReached;
  return results.empty() ? 0.0 : results.front().duration;
}

}  // namespace

// ---------------------------------------------------------------- shared helpers

void CSoundFile::ConvertProTrackerEffect(PatternCell &cell) {
  // The raw number is read from the same field that receives the result, so each cell may be
  // converted only once. A second pass would take the finished command for a raw effect number.
  const uint8_t raw = static_cast<uint8_t>(cell.command);
  EffectCommand command = EffectCommand::None;
  switch (raw) {
    case 0: command = cell.param ? EffectCommand::Arpeggio : EffectCommand::None; break;
    case 1: command = EffectCommand::PortamentoUp; break;
    case 2: command = EffectCommand::PortamentoDown; break;
    case 3: command = EffectCommand::TonePortamento; break;
    case 4: command = EffectCommand::Vibrato; break;
    case 5: command = EffectCommand::TonePortaVolSlide; break;
    case 6: command = EffectCommand::VibratoVolSlide; break;
    case 7: command = EffectCommand::Tremolo; break;
    case 8: command = EffectCommand::Panning; break;
    case 9: command = EffectCommand::Offset; break;
    case 10: command = EffectCommand::VolumeSlide; break;
    case 11: command = EffectCommand::PositionJump; break;
    case 12: command = EffectCommand::Volume; break;
    case 13:
      command = EffectCommand::PatternBreak;
      // Parameter 0x32 becomes row 32. Digits above 9 are not refused: 0x1F gives 10 + 15 = 25.
      cell.param = static_cast<uint8_t>((cell.param >> 4) * 10 + (cell.param & 0x0F));  // stored as two decimal digits
      break;
    case 14: command = EffectCommand::ModExtended; break;
    // Effect 15 has two meanings, split by the parameter: 31 is still a speed, 32 is the first
    // tempo.
    case 15: command = cell.param < 32 ? EffectCommand::Speed : EffectCommand::Tempo; break;
    case 16: command = EffectCommand::GlobalVolume; break;
    case 17: command = EffectCommand::GlobalVolumeSlide; break;
    case 20: command = EffectCommand::KeyOff; break;
    case 21: command = EffectCommand::SetEnvelopePosition; break;
    case 22: command = EffectCommand::ChannelVolume; break;
    case 23: command = EffectCommand::ChannelVolumeSlide; break;
    case 25: command = EffectCommand::PanningSlide; break;
    case 27: command = EffectCommand::Retrigger; break;
    case 29: command = EffectCommand::Tremor; break;
    case 33: command = EffectCommand::ExtraFinePortamento; break;
    case 34: command = EffectCommand::Panbrello; break;
    case 35: command = EffectCommand::MidiMacro; break;
    case 36: command = EffectCommand::SmoothMidiMacro; break;
    case 38: command = EffectCommand::ParameterExtension; break;
    // Numbers without a case keep EffectCommand::None, while their parameter stays in the cell.
    default: break;
  }
  cell.command = command;
}

void CSoundFile::ApplyAmigaPanning(bool force) {
  // The test reads the module type, so a loader that passes false has to call ResetForFormat
  // first.
  if (!force && m_ModuleType != ModuleType::MOD) return;
  // The mixer has no hard-panning option, so the softer Amiga-like spread always applies.
  constexpr uint16_t kLeft = 64, kRight = 192;
  for (CHANNELINDEX c = 0; c < MAX_BASECHANNELS; c++) {
    ChannelSettings &settings = m_ChannelSettings[c];
    settings.volume = 64;
    settings.flags.reset(VoiceFlags::Surround);
    // The sides repeat as left, right, right, left: channels 0 and 3 get 64, channels 1 and 2 get
    // 192, and channel 4 is left again. Channels the song does not use are set too.
    settings.pan = (c % 4 == 1 || c % 4 == 2) ? kRight : kLeft;
  }
}

// ---------------------------------------------------------------- 31-sample tagged files

bool CSoundFile::LoadMOD(FileCursor &file, LoadFlags loadFlags) {
  char tag[4];
  // The tag follows the 20-byte name, 31 headers of 30 bytes and the 130-byte order block: 20 +
  // 930 + 130 = 1080. It is checked before the song is touched, so a rejected file leaves it as it
  // was.
  if (!file.SeekTo(1080) || file.ReadInto(tag, 4) != 4) return false;
  const ModTag modTag = IdentifyTag(tag);
  if (modTag.channels == 0) return false;

  ResetForFormat(ModuleType::MOD);
  m_NumChannels = modTag.channels;
  if (loadFlags == LoadFlags::HeaderOnly) return true;
  m_MadeWithTracker = modTag.madeWith;
  const bool isMK = std::memcmp(tag, "M.K.", 4) == 0;
  const bool isProTrackerTag = isMK || std::memcmp(tag, "M!K!", 4) == 0;
  const bool flt8 = modTag.flt8;

  // Header: name, 31 samples, order block.
  file.Rewind();
  file.ReadText(m_SongName, 20, TextMode::SpacePadded);
  m_NumSamples = 31;
  uint64_t totalSampleBytes = 0;
  for (SAMPLEINDEX smp = 1; smp <= 31; smp++) {
    const ModSampleHeader h = ReadSampleHeader(file);
    // The converted length is added, not the stored one, so the sum matches the bytes that the
    // sample loop further down will ask for.
    totalSampleBytes += ConvertSampleHeader(h, m_Samples[smp]);
    ReadSampleName(h, m_SampleNames[smp]);
  }
  uint8_t orderBlock[130];
  file.ReadFixedArray(orderBlock);
  // The cursor now stands at 1084, the first pattern byte, as CountModPatterns requires.
  file.SkipBytes(4);  // the tag

  std::array<PATTERNINDEX, 128> orders{};
  ORDERINDEX lastUsed = 0;
  for (ORDERINDEX i = 0; i < 128; i++) {
    const uint8_t b = orderBlock[2 + i];
    orders[i] = b == 0xFF ? ORDER_STOP : (b == 0xFE ? ORDER_SKIP : b);
    // Remembers one past the last entry that is not zero. It stands in for the song length when
    // the header gives zero, with at least one order.
    if (b != 0) lastUsed = i + 1;
  }
  ORDERINDEX numOrders = std::min<ORDERINDEX>(orderBlock[0], 128);
  if (numOrders == 0) numOrders = std::max<ORDERINDEX>(lastUsed, 1);

  CHANNELINDEX channels = m_NumChannels;
  // Needs the finished sample total and the cursor behind the tag. It may also raise the channel
  // count to eight, so everything that depends on m_NumChannels comes later.
  uint32_t numPatterns = CountModPatterns(numOrders, file, orders, totalSampleBytes, channels, isMK);
  m_NumChannels = channels;
  if (isMK && m_NumChannels == 8) m_MadeWithTracker = "Mod's Grave";
  // The halving comes after the count because numPatterns has to stay in stored halves. Entry 6
  // names halves 6 and 7, which together become pattern 3.
  if (flt8) {
    // Order entries count 4-channel halves; the markers stay markers.
    for (PATTERNINDEX &p : orders)
      if (p < ORDER_SKIP) p /= 2;
  }
  Order().resize(128, ORDER_STOP);
  for (ORDERINDEX i = 0; i < 128; i++) Order()[i] = orders[i];

  const int restart = orderBlock[1];
  // A restart point near or past the song end is dropped. With 10 orders, 7 is the last one
  // accepted, since 8 + 1 reaches 10 - 1. The value 0x78 also means no restart.
  m_RestartOrder = (restart >= 128 || restart == 0x78 || restart + 1 >= int(numOrders) - 1) ? 0 : ORDERINDEX(restart);

  m_NumInstruments = 0;
  m_DefaultSpeed = 6;
  m_DefaultTempo = TempoValue(125);
  m_MinPeriod = kModPeriodMin;
  m_MaxPeriod = kModPeriodMax;
  // Four channels give 64, eight give 32, and more channels stay at 32. The tag check above
  // guarantees that the divisor is not zero.
  m_SamplePreAmp = std::max<uint32_t>(256 / m_NumChannels, 32);
  // Has to precede the pattern loop, which can already set ProTrackerMode.
  m_SongFlagSet.reset();
  ApplyAmigaPanning(false);

  // Patterns, with what the effects tell about the tracker that wrote the file.
  const uint32_t storedChannels = flt8 ? 4 : m_NumChannels;
  // If the highest entry is 6, the count is 7 and covers halves 0 to 6. One more takes in half 7,
  // the right side of pattern 3.
  if (flt8) numPatterns++;  // so that the last right half is read
  uint8_t maxPanning = 0;
  bool panningBelow80 = false, panningAbove8F = false;
  bool tempoBelow100 = false, speedAndTempoInRow = false;
  bool onlyProTrackerNotes = true;
  std::array<uint8_t, MAX_BASECHANNELS> lastInstrument{};
  std::array<uint8_t, MAX_BASECHANNELS> instrumentChanges{};
  std::array<uint8_t, 4 * 128> rowBuffer{};

  for (uint32_t p = 0; p < std::min<uint32_t>(numPatterns, 240); p++) {  // higher numbers: data left alone
    PATTERNINDEX target = static_cast<PATTERNINDEX>(p);
    CHANNELINDEX firstChannel = 0;
    bool fill = false;
    // Even halves create the pattern and fill channels 0 to 3. Odd halves go to channels 4 to 7 of
    // that same pattern, and only if it could be created.
    if (flt8) {
      target = static_cast<PATTERNINDEX>(p / 2);
      firstChannel = (p & 1) ? 4 : 0;
      if ((p & 1) == 0)
        fill = WantPatterns(loadFlags) && m_Patterns.Insert(target, kRowsPerModPattern);
      else
        fill = m_Patterns.IsValidPat(target);
    } else {
      fill = WantPatterns(loadFlags) && m_Patterns.Insert(target, kRowsPerModPattern);
    }
    if (!fill) {
      // The cursor has to move on even when the pattern is not kept, since the later patterns and
      // the sample data are found only by reading on from here.
      file.SkipBytes(storedChannels * 256);
      continue;
    }
    Pattern &pattern = m_Patterns[target];
    for (ROWINDEX row = 0; row < kRowsPerModPattern; row++) {
      ReadRow(file, storedChannels, rowBuffer);
      PatternCell *cells = pattern.GetRow(row) + firstChannel;
      bool rowHasSpeed = false, rowHasTempo = false;
      for (CHANNELINDEX ch = 0; ch < storedChannels; ch++) {
        const RawCell raw = DecodeRawCell(rowBuffer.data() + 4 * ch);
        PatternCell cell = ToPatternCell(raw);
        if (raw.effect != 0 || raw.param != 0) ConvertProTrackerEffect(cell);
        cells[ch] = cell;

        // The panning values are only gathered here. Whether they are 7-bit or 8-bit can be
        // decided only once the whole song has been seen. 0xA4 is left out of the upper test
        // because it is a special value and not a position.
        if (cell.command == EffectCommand::Panning) {
          maxPanning = std::max(maxPanning, cell.param);
          if (cell.param < 0x80) panningBelow80 = true;
          if (cell.param > 0x8F && cell.param != 0xA4) panningAbove8F = true;
        } else if (cell.command == EffectCommand::Tempo) {
          rowHasTempo = true;
          if (cell.param < 100) tempoBelow100 = true;
        } else if (cell.command == EffectCommand::Speed) {
          rowHasSpeed = true;
        }
        if (!flt8) {
          if (cell.note != NOTE_NONE) {
            // Counts changes of instrument without a note, per channel and across patterns. After
            // a note with instrument 1, lone instruments 2, 3, 4 and 5 bring the count to 4 and
            // switch on ProTrackerMode. A new note starts the count again, and a repeat of the
            // same instrument changes nothing.
            instrumentChanges[ch] = 0;
          } else if (cell.instrument != 0 && cell.instrument != lastInstrument[ch]) {
            if (++instrumentChanges[ch] >= 4) m_SongFlagSet.set(SongFlags::ProTrackerMode);
          }
        }
        // Must follow the comparison above, which needs the previous instrument of the channel.
        if (cell.instrument != 0) lastInstrument[firstChannel + ch] = cell.instrument;
        if (cell.note != NOTE_NONE && (cell.note < kProTrackerLowestNote || cell.note > kProTrackerHighestNote))
          onlyProTrackerNotes = false;
      }
      if (rowHasSpeed && rowHasTempo) speedAndTempoInRow = true;
    }
  }

  if (onlyProTrackerNotes && isProTrackerTag) {
    m_SongFlagSet.set(SongFlags::AmigaLimits);
    // maxPanning stays 0 in a song without panning commands, so such a song passes this test too.
    if (maxPanning < 0x20) m_SongFlagSet.set(SongFlags::ProTrackerMode);
  }

  if (WantSamples(loadFlags)) {
    for (SAMPLEINDEX smp = 1; smp <= 31; smp++) {
      SongSample &sample = m_Samples[smp];
      // Empty samples take no bytes and are not probed for the ADPCM mark, so the cursor stays at
      // the data of the next sample that has any.
      if (sample.length == 0) continue;
      const SampleFormat format = file.MatchSignature("ADPCM") ? SampleFormats::Mono8Adpcm : SampleFormats::Mono8Signed;
      ReadSampleData(format, sample, file);
    }
  }

  // Songs that only sound right when every F command sets the speed: long under normal timing,
  // no speed and tempo side by side, and tempo values that make little sense as BPM.
  if (isMK && tempoBelow100 && !speedAndTempoInRow) {
    bool reached = false;
    // The walk needs the orders and patterns in place. If patterns were not loaded, tempoBelow100
    // is still false and this block is not entered.
    const double duration = SongDuration(*this, LengthTarget::Whole(), reached);
    if (duration >= 600.0) {
      m_PlaybackBehaviour.set(PlaybackBehaviour::ModVBlankTiming);
      // The second walk asks whether the song still lasts as long once VBlank timing is on. If it
      // reaches the old duration, the flag gained nothing and is taken back. If it ends sooner,
      // the flag stays.
      SongDuration(*this, LengthTarget::AtTime(duration), reached);
      if (reached)
        m_PlaybackBehaviour.reset(PlaybackBehaviour::ModVBlankTiming);
      else
        m_MadeWithTracker = "ProTracker (VBlank)";
    }
  }

  // 7-bit panning: parameters up to 0x80 are the whole range.
  if (panningBelow80 && !panningAbove8F) {
    for (Pattern &pattern : m_Patterns) {
      if (!pattern.IsValid()) continue;
      for (ROWINDEX row = 0; row < pattern.GetNumRows(); row++) {
        PatternCell *cells = pattern.GetRow(row);
        for (CHANNELINDEX ch = 0; ch < pattern.GetNumChannels(); ch++) {
          PatternCell &cell = cells[ch];
          if (cell.command != EffectCommand::Panning) continue;
          if (cell.param == 0xA4) {
            cell.command = EffectCommand::S3mExtended;
            cell.param = 0x91;  // surround
          } else {
            // 0x40 becomes 128. 0x80 would become 256, which does not fit the byte, so the result
            // is capped at 255.
            cell.param = static_cast<uint8_t>(std::min(cell.param * 2, 255));
          }
        }
      }
    }
  }
  return true;
}

// ---------------------------------------------------------------- SoundTracker 2.6 / Ice Tracker

bool CSoundFile::LoadICE(FileCursor &file, LoadFlags loadFlags) {
  char tag[4];
  // Name and headers take 950 bytes, two counts and the 512-byte track table follow, and so the
  // tag sits at 950 + 2 + 512 = 1464.
  if (!file.SeekTo(1464) || file.ReadInto(tag, 4) != 4) return false;
  const char *madeWith = nullptr;
  if (std::memcmp(tag, "MTN\0", 4) == 0)
    madeWith = "SoundTracker 2.6";
  else if (std::memcmp(tag, "IT10", 4) == 0)
    madeWith = "Ice Tracker 1.0 / 1.1";
  else
    return false;

  file.SeekTo(950);
  const uint8_t numOrders = file.ReadU8();
  const uint8_t numTracks = file.ReadU8();
  uint8_t trackTable[128][4];
  // The table has 128 rows, one per order, so a larger order count would index past its end in the
  // loops below.
  if (numOrders > 128 || file.ReadInto(trackTable, sizeof(trackTable)) != sizeof(trackTable)) return false;
  for (const auto &entry : trackTable)
    for (uint8_t t : entry)
      if (t > numTracks) return false;

  // The tests that can reject the file are finished here. Until this point the song has not been
  // changed.
  ResetForFormat(ModuleType::MOD);
  m_PlaybackBehaviour.reset(PlaybackBehaviour::ModOneShotLoops);
  if (loadFlags == LoadFlags::HeaderOnly) return true;

  m_MadeWithTracker = madeWith;
  m_NumChannels = 4;
  m_NumInstruments = 0;
  m_DefaultSpeed = 6;
  m_DefaultTempo = TempoValue(125);
  m_MinPeriod = kModPeriodMin;
  m_MaxPeriod = kModPeriodMax;
  m_SamplePreAmp = 64;
  m_SongFlagSet = SongFlags::ProTrackerMode;
  ApplyAmigaPanning(false);

  file.Rewind();
  file.ReadText(m_SongName, 20, TextMode::SpacePadded);
  m_NumSamples = 31;
  for (SAMPLEINDEX smp = 1; smp <= 31; smp++) {
    const ModSampleHeader h = ReadSampleHeader(file);
    // The returned length is not needed: the sample data is located from the number of tracks, not
    // from the file size.
    ConvertSampleHeader(h, m_Samples[smp]);
    ReadSampleName(h, m_SampleNames[smp]);
  }

  Order().resize(std::max<ORDERINDEX>(numOrders, 1), ORDER_STOP);
  // Each order names its own four tracks, so each gets a pattern with the same number as its
  // position.
  for (ORDERINDEX ord = 0; ord < numOrders; ord++) Order()[ord] = ord;

  // Alternating speed: a speed command xy with two different nibbles plays rows at speed x and y
  // in turn, until the next speed command (also across patterns).
  bool alternating = false;
  uint8_t phaseSpeeds[2] = {0, 0};
  uint32_t phase = 0;
  for (PATTERNINDEX pat = 0; pat < numOrders; pat++) {
    if (!m_Patterns.Insert(pat, kRowsPerModPattern)) continue;
    Pattern &pattern = m_Patterns[pat];
    for (CHANNELINDEX ch = 0; ch < 4; ch++) {
      // Tracks start right after the tag at 1468, and each holds 64 cells of 4 bytes. Track 3
      // begins at 1468 + 768 = 2236. A track named more than once is decoded again for each use,
      // so later edits to one pattern do not reach the others.
      FileCursor track = file.SubCursorAt(1468 + 256u * trackTable[pat][ch], 256);
      for (ROWINDEX row = 0; row < kRowsPerModPattern; row++) {
        // Cleared for each cell, so a track cut off by the end of the file continues with empty
        // cells.
        uint8_t bytes[4] = {0, 0, 0, 0};
        track.ReadInto(bytes, 4);
        const RawCell raw = DecodeRawCell(bytes);
        PatternCell cell = ToPatternCell(raw);
        // Effects 5 to 9 are dropped, and of effect 14 only parameters up to 15 are kept. The note
        // and instrument of the cell stay.
        const bool drop = (raw.effect == 0 && raw.param == 0) || (raw.effect == ModFx_Extended && raw.param > 15) ||
                          (raw.effect >= ModFx_TonePortaVolSlide && raw.effect <= ModFx_Offset);
        if (drop) {
          cell.command = EffectCommand::None;
          cell.param = 0;
        } else {
          ConvertProTrackerEffect(cell);
        }
        pattern.GetCell(row, ch) = cell;
      }
    }

    std::set<std::tuple<int, int>> helperCells;  // speeds written by the alternation, not by the file
    // A separate pass by rows, because the pass above fills one channel after another while the
    // alternation has to follow time across all four.
    for (ROWINDEX row = 0; row < kRowsPerModPattern; row++) {
      PatternCell *cells = pattern.GetRow(row);
      for (CHANNELINDEX ch = 0; ch < 4; ch++) {
        PatternCell &cell = cells[ch];
        // The conversion split effect 15 into speed and tempo at 32. This format has speeds only,
        // so both kinds are taken back together.
        if (cell.command != EffectCommand::Speed && cell.command != EffectCommand::Tempo) continue;
        // WriteSpeedIntoRow may have placed a speed on a row still to come. Read as a command of
        // the song, it would end the alternation.
        if (helperCells.count({int(row), int(ch)})) continue;
        cell.command = EffectCommand::Speed;
        alternating = false;
        if (cell.param >= 16) {
          // Parameter 0x64 sets speed 6 here and then plays the rows at 6, 4, 6, 4. With 0x66 or
          // 0x60 the speed is a steady 6, and a value below 16 is taken as it is.
          const uint8_t hi = cell.param >> 4, lo = cell.param & 0x0F;
          cell.param = hi;
          if (hi != lo && lo != 0) {
            alternating = true;
            phaseSpeeds[0] = hi;
            phaseSpeeds[1] = lo;
            phase = 0;
          }
        }
      }
      if (alternating) {
        std::array<int, 2> written{};
        // On the row of the command itself nothing is written, because a speed is already there.
        // The phase flips all the same, so the next row gets the second speed.
        if (WriteSpeedIntoRow(pattern, row, phaseSpeeds[phase], written)) helperCells.insert({written[0], written[1]});
        phase ^= 1;
      }
    }
  }

  // Samples follow the last track; a file that ends before them has no sample data.
  if (WantSamples(loadFlags) && file.SeekTo(1468 + 256u * numTracks)) {
    for (SAMPLEINDEX smp = 1; smp <= 31; smp++) {
      if (m_Samples[smp].length != 0) ReadSampleData(SampleFormats::Mono8Signed, m_Samples[smp], file);
    }
  }
  return true;
}

// ---------------------------------------------------------------- 15-sample Soundtracker files

namespace {

// Ultimate Soundtracker sample names often name the sample disk: "st-01:bassdrum".
bool IsDiskName(const char (&name)[22]) {
  // Only the first four characters are tested, the letters in either case, so the rest of the name
  // may be anything.
  return (name[0] == 's' || name[0] == 'S') && (name[1] == 't' || name[1] == 'T') && name[2] == '-' &&
         name[3] >= '0' && name[3] <= '9';
}

bool IsEmptyName(const char (&name)[22]) {
  // All 22 bytes must be zero. A name made of blanks does not count as empty.
  return std::all_of(std::begin(name), std::end(name), [](char c) { return c == 0; });
}

}  // namespace

bool CSoundFile::LoadM15(FileCursor &file, LoadFlags loadFlags) {
  // The name must be plain text; 15 headers and the order block must follow.
  uint8_t name[20];
  file.Rewind();
  if (file.ReadInto(name, 20) != 20) return false;
  for (uint8_t c : name)
    if (c != 0 && (c < 32 || c > 127)) return false;
  // 15 headers of 30 bytes and the 130-byte order block make 450 + 130 = 580.
  if (!file.HasBytes(580)) return false;

  // A variant score (which Soundtracker wrote the file) starts at 0 and only rises.
  uint32_t score = 0;
  // Stays true if every name is either empty or a disk name, so a file without any names counts as
  // well.
  bool diskNames = true;
  uint32_t invalidChars = 0;
  // Slot 0 is unused, so the index matches the sample number.
  std::array<ModSampleHeader, 16> headers{};
  for (SAMPLEINDEX smp = 1; smp <= 15; smp++) {
    const ModSampleHeader h = ReadSampleHeader(file);
    for (char c : h.name) {
      const auto u = static_cast<uint8_t>(c);
      if (u != 0 && (u < 32 || u > 127)) invalidChars++;
    }
    // With no tag to go by, values out of range are what rejects a foreign file. Odd characters
    // are added up over all the headers so far, so a few damaged names do not rule the file out.
    if (invalidChars > 32 || h.volume > 64 || (h.finetune & 0xF0) != 0 || h.lengthWords > 0x8000) return false;
    if (!IsEmptyName(h.name) && !IsDiskName(h.name)) diskNames = false;
    if (h.lengthWords > 4999 || h.loopStartWords > 9999) score = std::max<uint32_t>(score, 5);
    headers[smp] = h;
  }

  uint8_t orderBlock[130];
  file.ReadFixedArray(orderBlock);
  const uint8_t numOrders = orderBlock[0];
  uint8_t tempoByte = orderBlock[1];
  // The limit of 220 also keeps the divisor 240 - tempoByte in the timer calculation below at 20
  // or more.
  if (numOrders > 128 || tempoByte > 220) return false;
  std::array<PATTERNINDEX, 128> orders{};
  for (ORDERINDEX i = 0; i < 128; i++) {
    if (orderBlock[2 + i] > 63) return false;
    orders[i] = orderBlock[2 + i];
  }

  // Converted sample headers (only now that the file looks right).
  std::array<SongSample, 16> samples{};
  uint64_t totalSampleBytes = 0;
  for (SAMPLEINDEX smp = 1; smp <= 15; smp++) {
    const ModSampleHeader &h = headers[smp];
    SongSample &sample = samples[smp];
    // The slots are local until the size test below has passed, so a rejected file does not touch
    // the samples of the song.
    totalSampleBytes += ConvertSampleHeader(h, sample);
    if (h.loopLengthWords > 1) {
      // Loop starts are stored in bytes here.
      sample.loopStart = h.loopStartWords;
      sample.loopEnd = sample.loopStart + 2u * h.loopLengthWords;
      sample.flags.set(SampleFlags::Loop);
      SanitizeLoops(sample);
    }
  }

  CHANNELINDEX channels = 4;
  const PATTERNINDEX numPatterns = CountModPatterns(numOrders, file, orders, totalSampleBytes, channels, false);
  // The file may fall short of this sum by up to 65536 bytes, so songs with a cut-off end still
  // load.
  if (uint64_t(file.Size()) - file.Position() + 65536 < uint64_t(numPatterns) * 256 + totalSampleBytes) return false;

  ResetForFormat(ModuleType::MOD);
  m_PlaybackBehaviour.reset(PlaybackBehaviour::ModOneShotLoops);
  m_NumChannels = 4;
  if (loadFlags == LoadFlags::HeaderOnly) return true;

  m_NumSamples = 15;
  for (SAMPLEINDEX smp = 1; smp <= 15; smp++) {
    m_Samples[smp] = std::move(samples[smp]);
    ReadSampleName(headers[smp], m_SampleNames[smp]);
  }
  Order().resize(128, ORDER_STOP);
  for (ORDERINDEX i = 0; i < 128; i++) Order()[i] = orders[i];

  // Zero stands for the default of 120, which the next line turns into 120 * 25 / 24 = 125.
  if (tempoByte == 0) tempoByte = 120;
  m_DefaultTempo = TempoValue(tempoByte * 25u / 24u);
  if (tempoByte != 120) {
    // The tempo byte sets the timer of the replay routine, not a BPM value.
    const uint32_t ticks = 709379u / ((240u - tempoByte) * 122u);
    m_DefaultTempo = TempoValue(ticks * 125u / 50u);
    if (score <= 1)
      score = std::max<uint32_t>(score, diskNames ? 1 : 2);
    else
      score = std::max<uint32_t>(score, diskNames ? 4 : 5);
  }
  m_MinPeriod = kModPeriodMin;
  m_MaxPeriod = kModPeriodMax;
  m_SamplePreAmp = 64;
  m_SongFlagSet = SongFlags::ProTrackerMode;
  {
    FileCursor nameCursor = FileCursor::FromMemory(name, sizeof(name));
    nameCursor.ReadText(m_SongName, 20, TextMode::SpacePadded);
  }
  ApplyAmigaPanning(false);

  // Which Soundtracker: the effects it uses tell.
  const FileCursor::pos_type patternStart = file.Position();
  {
    // Zero means that no run is being watched. Effect 12, 13 or 14 starts one at 1, each wholly
    // empty cell after it adds one, and any other cell stops it. After 32 empty cells, which is
    // eight rows, the count is 33 and the score goes to 7.
    uint32_t emptyRun = 0;
    const uint32_t cells = uint32_t(numPatterns) * 256;
    for (uint32_t i = 0; i < cells; i++) {
      uint8_t bytes[4];
      if (file.ReadInto(bytes, 4) != 4) break;
      const RawCell raw = DecodeRawCell(bytes);
      if (emptyRun != 0) {
        if (raw.IsZero()) {
          if (++emptyRun > 32) score = 7;
        } else {
          emptyRun = 0;
        }
      }
      const uint8_t e = raw.effect, p = raw.param;
      if ((e == ModFx_PortaUp || e == ModFx_PortaDown) && p > 0x1F && score == 1) score = diskNames ? 1 : 0;
      if (e == ModFx_PortaUp && p < 3) score = std::max<uint32_t>(score, 2);
      if (e == ModFx_PositionJump) score = 7;
      if (e == ModFx_Volume || e == ModFx_PatternBreak || e == ModFx_Extended) {
        score = std::max<uint32_t>(score, 2);
        if (e == ModFx_PatternBreak && p == 0) score = std::max<uint32_t>(score, 6);
        emptyRun = 1;
      }
      if (e == ModFx_Speed) score = std::max<uint32_t>(score, 3);
    }
    // The patterns are read twice because the meaning of several effects depends on the final
    // score, which may be settled only by the last cell.
    file.SeekTo(patternStart);
  }

  // Volume slides that go on by themselves, one per channel, kept across rows and patterns.
  std::array<uint8_t, 4> autoSlide{};
  std::array<uint8_t, 4 * 128> rowBuffer{};
  for (PATTERNINDEX pat = 0; pat < numPatterns; pat++) {
    if (!WantPatterns(loadFlags) || !m_Patterns.Insert(pat, kRowsPerModPattern)) {
      file.SkipBytes(1024);
      continue;
    }
    Pattern &pattern = m_Patterns[pat];
    for (ROWINDEX row = 0; row < kRowsPerModPattern; row++) {
      ReadRow(file, 4, rowBuffer);
      PatternCell *cells = pattern.GetRow(row);
      for (CHANNELINDEX ch = 0; ch < 4; ch++) {
        const RawCell raw = DecodeRawCell(rowBuffer.data() + 4 * ch);
        PatternCell cell = ToPatternCell(raw);
        uint8_t e = raw.effect, p = raw.param;
        // Clearing comes before the slide is applied, and the switch below sets a new one after
        // that. A slide therefore first shows in the next cell of the channel and ends at the
        // first cell with parameter 0.
        if (p == 0 || e == ModFx_Extended) autoSlide[ch] = 0;
        if (e == 0 && p == 0) {
          cell.command = EffectCommand::None;
          cells[ch] = cell;
          continue;
        }
        if (autoSlide[ch] != 0) {
          // The upper four bits win: 0x20 slides up by 2 and 0x03 slides down by 3.
          if (autoSlide[ch] & 0xF0) {
            cell.volumeCommand = VolumeCommand::VolSlideUp;
            cell.volumeParam = autoSlide[ch] >> 4;
          } else {
            cell.volumeCommand = VolumeCommand::VolSlideDown;
            cell.volumeParam = autoSlide[ch] & 0x0F;
          }
        }
        switch (e) {
          case ModFx_PatternBreak:
            // Below score 4, effect 13 is a volume slide. From 4 to 6 it is a slide if it has a
            // parameter and otherwise a break, which is removed on row 0. At 7 it is a break
            // whatever the parameter, and the parameter is cleared.
            if ((p != 0 && score != 7) || score < 4) {
              e = ModFx_VolumeSlide;
            } else if (p == 0 && row == 0 && score != 7) {
              e = 0xFF;  // removed
            } else {
              p = 0;
            }
            break;
          case ModFx_Volume: p &= 0x7F; break;
          case ModFx_Extended:
            // Below score 4, effect 14 always starts a lasting slide. From 4 on, parameters 0 and
            // 1 keep their normal meaning as an extended command.
            if (p > 1 || score < 4) {
              e = ModFx_VolumeSlide;
              autoSlide[ch] = p;
            }
            break;
          case ModFx_Speed: p &= 0x0F; break;
          default: break;
        }
        cell.param = p;
        if (e == 0xFF) {
          cell.command = EffectCommand::None;
          cell.param = 0;
        } else if (score > 1) {
          // The switch may have changed the effect number, so it is stored again before the
          // conversion, which reads both command and parameter from the cell.
          cell.command = static_cast<EffectCommand>(e);
          ConvertProTrackerEffect(cell);
        } else {
          // Ultimate Soundtracker: 1 is arpeggio and 2 a pitch bend; nothing else exists.
          if ((e == ModFx_Arpeggio && p >= 3) || e == ModFx_PortaUp) {
            cell.command = EffectCommand::Arpeggio;
          } else if (e == ModFx_PortaDown) {
            // The lower four bits bend up and are looked at first, the upper ones bend down: 0x03
            // becomes a portamento up by 3, and 0x20 one down by 2.
            if (p & 0x0F) {
              cell.command = EffectCommand::PortamentoUp;
              cell.param = p & 0x0F;
            } else if (p >> 4) {
              cell.command = EffectCommand::PortamentoDown;
              cell.param = p >> 4;
            } else {
              cell.command = EffectCommand::PortamentoUp;
            }
          } else {
            cell.command = EffectCommand::None;
            cell.param = 0;
          }
        }
        cells[ch] = cell;
      }
    }
  }

  static constexpr const char *kVariants[8] = {
      "Ultimate Soundtracker 1.0-1.21",
      "Ultimate Soundtracker 1.8-2.0",
      "SoundTracker 2.0 / D.O.C. Sountracker II",
      "Defjam Soundtracker III / Alpha Flight SoundTracker IV / D.O.C. SoundTracker IV / VI",
      "D.O.C. SoundTracker IX",
      "Master Soundtracker 1.0",
      "SoundTracker 2.0 / 2.1 / 2.2",
      "SoundTracker 2.0 / 2.1 / 2.2",
  };
  m_MadeWithTracker = kVariants[std::min<uint32_t>(score, 7)];

  if (WantSamples(loadFlags)) {
    for (SAMPLEINDEX smp = 1; smp <= 15; smp++) {
      SongSample &sample = m_Samples[smp];
      // The replay routine starts looped samples at their loop start.
      const SmpLength skip = sample.loopStart;
      // The skipped start is not loaded at all. A sample of 4000 bytes with its loop from 1000 to
      // 3000 becomes 3000 bytes with a loop from 0 to 2000. Samples without a loop start at 0 and
      // lose nothing.
      file.SkipBytes(skip);
      // The minimum keeps the unsigned subtraction from wrapping around when the loop start lies
      // beyond the length.
      sample.length -= std::min(skip, sample.length);
      sample.loopEnd -= std::min(skip, sample.loopEnd);
      sample.loopStart = 0;
      if (sample.length != 0) ReadSampleData(SampleFormats::Mono8Signed, sample, file);
    }
  }
  return true;
}

}  // namespace Quarvel

// Impulse Tracker modules and the qvlm format, which is an IT file with another magic, larger
// limits and an extension area. Files written by Quarvel and its predecessor Sendrix carry
// extension blocks after the IT data in both formats; which program wrote a file is worked out
// from the version words and a few habits of the writers, because several of them play
// differently.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "soundlib/formats/ITTools.h"
#include "soundlib/formats/LoaderTools.h"
#include "soundlib/formats/Loaders.h"
#include "soundlib/formats/S3MTools.h"
#include "soundlib/model/SampleIO.h"
#include "soundlib/formats/XMTools.h"
#include "support/MessageTemplate.h"

namespace Quarvel {

namespace {

// Loads both formats through one path, LoadIT, with isQvlm switching the differences. It checks
// the header, works out a writer version, takes the song settings, then follows the offset tables
// to instruments, samples and patterns. Along the way dataEnd grows to the furthest byte they use,
// because the extension blocks are looked for from there. Patterns are scanned for the channels
// they use before they are created, and unpacked only after the extensions have been read. The
// helpers in front of the reader turn raw records into song objects.
constexpr uint32_t kHeaderSize = 192;
// Both instrument layouts fit this size: the old one ends with 25 envelope points of 2 bytes from
// 504 on, the new one has three envelopes of 82 bytes from 304 up to 550.
constexpr uint32_t kInstrumentSize = 554;
constexpr uint32_t kSampleHeaderSize = 80;
constexpr uint32_t kPatternHeaderSize = 8;
constexpr uint32_t kMacroSetSize = 4896;
constexpr INSTRUMENTINDEX kMaxItInstruments = 255;
constexpr SAMPLEINDEX kMaxItSamples = MAX_SAMPLES - 1;

// Header flags.
constexpr uint16_t kFlagInstruments = 0x0004;
constexpr uint16_t kFlagLinearSlides = 0x0008;
constexpr uint16_t kFlagOldEffects = 0x0010;
constexpr uint16_t kFlagCompatibleGxx = 0x0020;
constexpr uint16_t kFlagEmbedMidi = 0x0080;
constexpr uint16_t kFlagExtendedFilterRange = 0x1000;
// Header special bits.
constexpr uint16_t kSpecialMessage = 0x0001;
constexpr uint16_t kSpecialHistory = 0x0002;
constexpr uint16_t kSpecialHighlights = 0x0004;
constexpr uint16_t kSpecialEmbedMidi = 0x0008;

// Sample header flags and conversion flags.
constexpr uint8_t kSmp16Bit = 0x02;
constexpr uint8_t kSmpStereo = 0x04;
constexpr uint8_t kSmpCompressed = 0x08;
constexpr uint8_t kSmpLoop = 0x10;
constexpr uint8_t kSmpSustain = 0x20;
constexpr uint8_t kSmpPingPong = 0x40;
constexpr uint8_t kSmpPingPongSustain = 0x80;
constexpr uint8_t kCvtSigned = 0x01;
constexpr uint8_t kCvtBigEndian = 0x02;
constexpr uint8_t kCvtDelta = 0x04;
constexpr uint8_t kCvtByteDelta = 0x08;
constexpr uint8_t kCvtExternal = 0x80;
// Has all bits set, so it also matches the other conversion flags and must be tested before the
// plain delta flag.
constexpr uint8_t kCvtAdpcm = 0xFF;

// Every cell of every pattern is allocated up front; a file can ask for far more than any song
// needs (thousands of patterns of 1024 rows by 127 channels from a few kilobytes), so creation
// stops at this many cells, as if memory had run out.
constexpr uint64_t kMaxPatternCells = uint64_t(1) << 25;

// Keeps the header as raw bytes and decodes on access. Each getter picks its field from a fixed
// position in little-endian order, so neither struct padding nor the machine's byte order matters.
struct ItFileHeader {
  std::array<uint8_t, kHeaderSize> raw{};
  bool isIt() const { return std::memcmp(raw.data(), "IMPM", 4) == 0; }
  bool isQvlm() const { return std::memcmp(raw.data(), "lvq.", 4) == 0; }
  const uint8_t *songName() const { return &raw[4]; }
  uint8_t highlightMinor() const { return raw[30]; }
  uint8_t highlightMajor() const { return raw[31]; }
  uint16_t numOrders() const { return PeekU16LE(&raw[32]); }
  uint16_t numInstruments() const { return PeekU16LE(&raw[34]); }
  uint16_t numSamples() const { return PeekU16LE(&raw[36]); }
  uint16_t numPatterns() const { return PeekU16LE(&raw[38]); }
  uint16_t cwtv() const { return PeekU16LE(&raw[40]); }
  uint16_t cmwt() const { return PeekU16LE(&raw[42]); }
  uint16_t flags() const { return PeekU16LE(&raw[44]); }
  uint16_t special() const { return PeekU16LE(&raw[46]); }
  uint8_t globalVolume() const { return raw[48]; }
  uint8_t mixVolume() const { return raw[49]; }
  uint8_t speed() const { return raw[50]; }
  uint8_t tempo() const { return raw[51]; }
  uint8_t separation() const { return raw[52]; }
  uint8_t pitchWheelDepth() const { return raw[53]; }
  uint16_t messageLength() const { return PeekU16LE(&raw[54]); }
  uint32_t messageOffset() const { return PeekU32LE(&raw[56]); }
  uint32_t reserved() const { return PeekU32LE(&raw[60]); }
  // Takes a four-letter literal. The array size of 5 counts its closing zero, which is not
  // compared.
  bool reservedIs(const char (&text)[5]) const { return std::memcmp(&raw[60], text, 4) == 0; }
  uint8_t channelPan(int c) const { return raw[64 + c]; }
  uint8_t channelVolume(int c) const { return raw[128 + c]; }
};

// Codes of the extension blocks are made of letters and punctuation.
bool IsTextCode(const uint8_t *code) {
  // At least one byte must have a bit of 0x60 set, so four zero bytes or small binary numbers do
  // not pass as a code.
  bool anyTextBits = false;
  for (int i = 0; i < 4; i++) {
    if (code[i] & 0x80) return false;
    if (code[i] & 0x60) anyTextBits = true;
  }
  return anyTextBits;
}

// ---------------------------------------------------------------- edit history

FileHistoryEntry HistoryEntryFromFat(uint16_t date, uint16_t time, uint32_t runTime) {
  // The words are packed as FAT file systems pack date and time. Fields out of range are pulled to
  // a legal value, so an entry is never refused: a date of 0 becomes 1 January 1980.
  FileHistoryEntry entry;
  std::tm &tm = entry.loadDate;
  tm.tm_year = (date >> 9) + 1980 - 1900;
  int month = (date >> 5) & 0x0F;
  if (month == 0) month = 1;
  tm.tm_mon = std::clamp(month, 1, 12) - 1;
  tm.tm_mday = (date & 0x1F) == 0 ? 1 : (date & 0x1F);
  // 0xC000 is hour 24 shifted into place, so this catches the impossible hours 24 to 31.
  tm.tm_hour = time >= 0xC000 ? 23 : (time >> 11);
  tm.tm_min = std::min((time >> 5) & 0x3F, 59);
  const int seconds = time & 0x1F;
  // Seconds are stored halved: 29 means 58, and the impossible 30 and 31 become 59.
  tm.tm_sec = seconds >= 30 ? 59 : seconds * 2;
  entry.openTime = runTime;
  return entry;
}

// ---------------------------------------------------------------- instruments

// 120 (note, sample) pairs.
void ReadNoteMap(SongInstrument &ins, const uint8_t *pairs) {
  for (uint32_t i = 0; i < 120; i++) {
    const uint8_t note = pairs[2 * i];
    // Notes are kept from 1 up: a stored 60 becomes 61. An entry out of range maps the key to
    // itself.
    ins.noteMap[i] = static_cast<uint8_t>(note < 120 ? note + 1 : i + 1);
    // One byte reaches no further than sample 255. ReadInstrumentAdditions may put a high byte on
    // top later.
    ins.sampleMap[i] = pairs[2 * i + 1];
  }
}

// The 554-byte layout of files made for Impulse Tracker versions before 2.00.
void ConvertOldInstrument(SongInstrument &ins, const uint8_t *raw) {
  CopyFieldText(ins.fileName, FieldText(raw + 4, 12));
  CopyFieldText(ins.name, PaddedFieldText(raw + 32, 26));
  // One stored step is worth twice as much as in ConvertNewInstrument, which multiplies by 32.
  ins.fadeOut = uint32_t(PeekU16LE(raw + 24)) * 64;
  ins.globalVolume = 64;
  ins.pan = 128;
  ins.newNoteAction = raw[26];
  ins.duplicateCheck = raw[27];
  ReadNoteMap(ins, raw + 64);

  InstrumentEnvelope &env = ins.volumeEnvelope;
  const uint8_t flags = raw[17];
  uint32_t count = 0;
  for (; count < 25; count++) {
    const uint8_t tick = raw[504 + 2 * count];
    // 0xFF closes the list. Without it, all 25 points count.
    if (tick == 0xFF) break;
    env.ticks[count] = tick;
    env.values[count] = raw[505 + 2 * count];
  }
  env.pointCount = count;
  env.flags.reset();
  env.flags.set(EnvelopeFlags::Enabled, (flags & 0x01) != 0);
  env.loopStart = raw[18];
  env.loopEnd = raw[19];
  env.sustainStart = raw[20];
  env.sustainEnd = raw[21];
  // A loop or sustain is switched on only if both of its points exist. With no points at all,
  // count is 0 and neither can be set.
  if ((flags & 0x02) && std::max(env.loopStart, env.loopEnd) < count) env.flags.set(EnvelopeFlags::Loop);
  if ((flags & 0x04) && std::max(env.sustainStart, env.sustainEnd) < count) env.flags.set(EnvelopeFlags::Sustain);
}

// One 82-byte envelope of the new layout. Pan and pitch values are stored around 0.
void ConvertEnvelope(InstrumentEnvelope &env, const uint8_t *raw, bool centred, bool isPitch, uint32_t limit) {
  const uint8_t flags = raw[0];
  env.flags.reset();
  env.flags.set(EnvelopeFlags::Enabled, (flags & 0x01) != 0);
  env.flags.set(EnvelopeFlags::Loop, (flags & 0x02) != 0);
  env.flags.set(EnvelopeFlags::Sustain, (flags & 0x04) != 0);
  env.flags.set(EnvelopeFlags::Carry, (flags & 0x08) != 0);
  if (isPitch) env.flags.set(EnvelopeFlags::Filter, (flags & 0x80) != 0);
  // The limit caps the point count and the loop points, while the loop below copies the 25 points
  // of the record in any case. Each end is raised to at least its start, so a loop never runs
  // backwards.
  env.pointCount = std::min<uint32_t>(raw[1], limit);
  env.loopStart = static_cast<uint8_t>(std::min<uint32_t>(raw[2], limit));
  env.loopEnd = static_cast<uint8_t>(std::max<uint32_t>(std::min<uint32_t>(raw[3], limit), env.loopStart));
  env.sustainStart = static_cast<uint8_t>(std::min<uint32_t>(raw[4], limit));
  env.sustainEnd = static_cast<uint8_t>(std::max<uint32_t>(std::min<uint32_t>(raw[5], limit), env.sustainStart));
  for (uint32_t p = 0; p < 25; p++) {
    const uint8_t *point = raw + 6 + 3 * p;
    // Centred envelopes store -32 to 32, which becomes 0 to 64. Anything still negative is cut to
    // 0.
    const int value = static_cast<int8_t>(point[0]) + (centred ? 32 : 0);
    env.values[p] = static_cast<uint8_t>(std::max(value, 0));
    uint32_t tick = PeekU16LE(point + 1);
    // Some writers kept only the low byte of growing ticks.
    if (p > 0 && p < env.pointCount && tick < env.ticks[p - 1]) {
      // After a point at tick 250, a stored 4 lies below its predecessor. With 256 added it
      // becomes 260.
      tick &= 0xFF;
      if (tick < env.ticks[p - 1]) tick += 256;
    }
    env.ticks[p] = static_cast<uint16_t>(tick);
  }
  // The first point is pinned to tick 0, whatever was stored.
  env.ticks[0] = 0;
}

// Converts the record alone. The sample map gets only its low bytes here, so
// ReadInstrumentAdditions has to run afterwards: called first, its high bytes would be
// overwritten.
void ConvertNewInstrument(SongInstrument &ins, const uint8_t *raw, uint32_t envelopeLimit) {
  CopyFieldText(ins.fileName, FieldText(raw + 4, 12));
  CopyFieldText(ins.name, PaddedFieldText(raw + 32, 26));
  ins.newNoteAction = raw[17];
  ins.duplicateCheck = raw[18];
  ins.duplicateAction = raw[19];
  ins.fadeOut = uint32_t(PeekU16LE(raw + 20)) * 32;
  ins.pitchPanSeparation = static_cast<int8_t>(raw[22]);
  ins.pitchPanCentre = raw[23];
  // Stored on a scale of 128: 100 becomes 50, 129 still gives 64, and 130 or more counts as 64 as
  // well.
  ins.globalVolume = raw[24] >= 130 ? 64 : raw[24] / 2u;
  const uint8_t pan = raw[25];
  ins.pan = (pan & 0x7Fu) * 4u;
  // The seven bits can run past the scale: 64 gives 256, the far end, while 65 would give 260 and
  // falls back to the centre.
  if (ins.pan > 256) ins.pan = 128;
  // The top bit switches the default pan off, hence the reversed test.
  ins.flags.set(InstrumentFlags::UseDefaultPan, (pan & 0x80) == 0);
  ins.volumeSwing = std::min<uint8_t>(raw[26], 100);
  ins.panSwing = std::min<uint8_t>(raw[27], 64);
  ins.cutoff = raw[58];
  ins.resonance = raw[59];
  const uint8_t midiChannel = raw[60];
  // Values from 128 up select a mix plug-in instead of a MIDI channel: 130 means plug-in 2.
  if (midiChannel >= 128) {
    ins.mixPlugin = static_cast<uint8_t>(midiChannel - 128);
    ins.midiChannel = 0;
  } else {
    ins.midiChannel = midiChannel;
  }
  if (raw[61] <= 128) ins.midiProgram = raw[61];
  if (PeekU16LE(raw + 62) <= 128) ins.midiBank = PeekU16LE(raw + 62);
  ReadNoteMap(ins, raw + 64);
  ConvertEnvelope(ins.volumeEnvelope, raw + 304, false, false, envelopeLimit);
  ConvertEnvelope(ins.panEnvelope, raw + 386, true, false, envelopeLimit);
  ConvertEnvelope(ins.pitchEnvelope, raw + 468, true, true, envelopeLimit);
}

// What follows a new-layout instrument in files of Quarvel and Sendrix: the high bytes of the
// sample map, and a chunk naming the instrument's mix plug-in. Returns where the additions end.
FileCursor::pos_type ReadInstrumentAdditions(SongInstrument &ins, FileCursor after) {
  // The cursor is a copy, so the caller's stays put. Either signature is followed by 120 high
  // bytes, one for each key: a low byte of 0x2C with a high byte of 1 makes sample 300.
  if (after.HasBytes(4 + 120) && (after.MatchSignature("XLVQ") || after.MatchSignature("QVLX"))) {
    for (uint32_t i = 0; i < 120; i++)
      ins.sampleMap[i] = static_cast<uint16_t>((ins.sampleMap[i] & 0xFF) | (after.ReadU8() << 8));
  }
  if (after.HasBytes(8) && after.MatchSignature("MSNI")) {
    FileCursor chunk = after.TakeSubCursor(after.ReadU32LE());
    if (chunk.HasBytes(5) && chunk.MatchSignature("GULP")) {
      const uint8_t plugin = chunk.ReadU8();
      // A number above the last plug-in slot is replaced by 0.
      ins.mixPlugin = plugin > MAX_MIXPLUGINS ? 0 : plugin;
    }
  }
  return after.Position();
}

// ---------------------------------------------------------------- samples

constexpr uint8_t kVibratoTypes[8] = {0, 3, 1, 4, 2, 0, 0, 0};

// Describes how a sample lies in the file. SampleStorage fills it from the header flags, and
// FramesInData uses it to limit the length.
struct StoredSample {
  SampleFormat format;
  bool compressed = false;  // the stored size is only known by decoding
  bool external = false;
};

StoredSample SampleStorage(uint8_t flags, uint8_t cvt, uint16_t cwtv) {
  StoredSample s;
  const bool is16 = (flags & kSmp16Bit) != 0;
  // The stereo bit counts only in files with a version word of 0x214 or more. Below that the data
  // is read as mono.
  const bool stereo = (flags & kSmpStereo) != 0 && cwtv > 0x213;
  // 0xFF (every bit) marks ADPCM data in 8-bit samples, not an external file.
  s.external = (cvt & kCvtExternal) != 0 && !(cvt == kCvtAdpcm && !is16);
  SampleEncoding encoding;
  // The order of the tests matters: for compressed data the delta flag only picks the variant, and
  // 0xFF, which contains the delta bit, must be caught before the plain delta test.
  if (flags & kSmpCompressed) {
    encoding = (cvt & kCvtDelta) ? SampleEncoding::It215 : SampleEncoding::It214;
    s.compressed = true;
  } else if (!is16 && cvt == kCvtAdpcm) {
    encoding = SampleEncoding::Adpcm4;
  } else if (cvt & kCvtDelta) {
    encoding = SampleEncoding::Delta;
  } else if (is16 && (cvt & kCvtByteDelta)) {
    encoding = SampleEncoding::DeltaBytePairs;
  } else {
    encoding = (cvt & kCvtSigned) ? SampleEncoding::Signed : SampleEncoding::Unsigned;
  }
  const bool bigEndian = (cvt & kCvtBigEndian) != 0 && encoding != SampleEncoding::Adpcm4;
  s.format = SampleFormat(is16 ? 16 : 8, stereo ? SampleLayout::StereoSplit : SampleLayout::Mono,
                          bigEndian ? ByteOrder::Big : ByteOrder::Little, encoding);
  return s;
}

// Stored bytes of a sample whose size follows from its length (not for compressed data).
uint64_t StoredBytes(const SampleFormat &format, SmpLength length) {
  // ADPCM data has 16 bytes in front and then packs two frames into a byte: 101 frames take 16 +
  // 51 = 67 bytes.
  if (format.encoding == SampleEncoding::Adpcm4) return 16 + (uint64_t(length) + 1) / 2;
  return uint64_t(length) * format.NumChannels() * (format.bits / 8);
}

// The most frames that `available` stored bytes can describe: a longer length would only
// allocate silence.
SmpLength FramesInData(const StoredSample &s, uint32_t available) {
  uint64_t frames;
  if (s.compressed)
    frames = uint64_t(available) * 8;  // a value takes at least one bit
  else if (s.format.encoding == SampleEncoding::Adpcm4)
    frames = available > 16 ? (uint64_t(available) - 16) * 2 : 0;
  else
    frames = available / (s.format.NumChannels() * (s.format.bits / 8));
  // 1000 bytes of 16-bit stereo describe 250 frames. The cap is applied to the 64-bit count before
  // the cast, so a large result cannot wrap.
  return static_cast<SmpLength>(std::min<uint64_t>(frames, MAX_SAMPLE_LENGTH));
}

// ---------------------------------------------------------------- patterns

// Channel entry index (stored channel + 1, 0 ... 127) with the mask remembered for it.
struct PackedPatternReader {
  // Lives as long as one pattern: masks carry over from row to row, but each pattern starts with
  // none.
  std::array<uint8_t, 128> masks{};

  // Next entry of the current row; false at the row's end (or the data's end).
  bool NextEntry(FileCursor &data, uint8_t &index, uint8_t &mask) {
    if (data.AtEnd()) return false;
    const uint8_t b = data.ReadU8();
    if (b == 0) return false;
    index = b & 0x7F;
    // 0x83 is entry 3 with a new mask behind it. A later 0x03 uses that mask again without storing
    // it.
    if (b & 0x80) masks[index] = data.ReadU8();
    mask = masks[index];
    return true;
  }
};

uint8_t ConvertNote(uint8_t n, bool isQvlm) {
  // Stored 0 to 119 become 1 to 120. In IT files the codes from there to 252 are a fade, 253 is no
  // note, and 254 and 255 pass unchanged. In qvlm files nothing but the shift by one below 0x80 is
  // applied.
  const uint32_t note = n < 0x80 ? n + 1u : n;
  if (isQvlm) return static_cast<uint8_t>(note);
  if (note >= 121 && note <= 252) return NOTE_FADE;
  if (note == 253) return NOTE_NONE;
  return static_cast<uint8_t>(note);
}

// The byte is split into ranges: 0 to 64 is volume, 128 to 192 is panning, and the other commands
// have blocks of ten with parameters 0 to 9, so 70 is a fine volume up by 5. Values in the gaps,
// such as 125 to 127 or 213 to 222, leave the cell without a volume command.
void ConvertVolume(uint8_t v, PatternCell &cell, uint32_t lastSavedVersion) {
  VolumeCommand command = VolumeCommand::None;
  uint8_t param = 0;
  if (v <= 64) {
    command = VolumeCommand::Volume;
    param = v;
  } else if (v >= 128 && v <= 192) {
    command = VolumeCommand::Panning;
    param = v - 128;
  } else if (v >= 65 && v <= 74) {
    command = VolumeCommand::FineVolUp;
    param = v - 65;
  } else if (v >= 75 && v <= 84) {
    command = VolumeCommand::FineVolDown;
    param = v - 75;
  } else if (v >= 85 && v <= 94) {
    command = VolumeCommand::VolSlideUp;
    param = v - 85;
  } else if (v >= 95 && v <= 104) {
    command = VolumeCommand::VolSlideDown;
    param = v - 95;
  } else if (v >= 105 && v <= 114) {
    command = VolumeCommand::PortamentoDown;
    param = v - 105;
  } else if (v >= 115 && v <= 124) {
    command = VolumeCommand::PortamentoUp;
    param = v - 115;
  } else if (v >= 193 && v <= 202) {
    command = VolumeCommand::TonePortamento;
    param = v - 193;
  } else if (v >= 203 && v <= 212) {
    param = v - 203;
    // Early Quarvel versions wrote the vibrato speed here.
    const bool speed = param != 0 && lastSavedVersion != 0 && lastSavedVersion <= MakeVersion(0x01, 0x17, 0x02, 0x54);
    // A parameter of 0, or a version of 0 for an unknown writer, counts as depth.
    command = speed ? VolumeCommand::VibratoSpeed : VolumeCommand::VibratoDepth;
  } else if (v >= 223 && v <= 232) {
    command = VolumeCommand::Offset;
    param = v - 223;
  }
  cell.volumeCommand = command;
  cell.volumeParam = param;
}

// Unpacks the rows of one pattern; entries of channels beyond the song's go to a scratch cell.
void UnpackPattern(Pattern &pattern, FileCursor data, ROWINDEX rows, CHANNELINDEX numChannels, bool isQvlm,
                   uint32_t lastSavedVersion) {
  // The array named last keeps the newest values stored for each entry index. The low four mask
  // bits announce fresh values in the data, and the high four ask for the remembered ones. Rows
  // after the end of the data are left as they were created.
  PackedPatternReader reader;
  std::array<PatternCell, 128> last{};
  PatternCell scratch;
  for (ROWINDEX row = 0; row < rows && !data.AtEnd(); row++) {
    uint8_t index = 0, mask = 0;
    while (reader.NextEntry(data, index, mask)) {
      const int channel = int(index) - 1;
      scratch.Clear();
      PatternCell &cell = (channel >= 0 && channel < numChannels) ? pattern.GetCell(row, static_cast<CHANNELINDEX>(channel))
                                                                   : scratch;
      PatternCell &remembered = last[index];
      if ((mask & 0x01) && data.HasBytes(1)) remembered.note = cell.note = ConvertNote(data.ReadU8(), isQvlm);
      if ((mask & 0x02) && data.HasBytes(1)) remembered.instrument = cell.instrument = data.ReadU8();
      if (mask & 0x04) {
        if (data.HasBytes(1)) {
          ConvertVolume(data.ReadU8(), cell, lastSavedVersion);
        } else {
          // A volume byte missing at the end of the data counts as volume 0, while other missing
          // fields leave the cell alone.
          cell.volumeCommand = VolumeCommand::Volume;
          cell.volumeParam = 0;
        }
        remembered.volumeCommand = cell.volumeCommand;
        remembered.volumeParam = cell.volumeParam;
      }
      if ((mask & 0x08) && data.HasBytes(2)) {
        cell.command = static_cast<EffectCommand>(data.ReadU8());
        cell.param = data.ReadU8();
        // Converted before it is remembered, so a repeated effect is copied ready for use and not
        // converted twice.
        CSoundFile::ConvertS3MEffect(cell, true);
        remembered.command = cell.command;
        remembered.param = cell.param;
      }
      if (mask & 0x10) cell.note = remembered.note;
      if (mask & 0x20) cell.instrument = remembered.instrument;
      if (mask & 0x40) {
        cell.volumeCommand = remembered.volumeCommand;
        cell.volumeParam = remembered.volumeParam;
      }
      if (mask & 0x80) {
        cell.command = remembered.command;
        cell.param = remembered.param;
      }
    }
  }
}

// Bytes of an entry's fields after its mask.
uint32_t EntryFieldBytes(uint8_t mask) {
  // Must agree with what UnpackPattern reads: one byte each for note, instrument and volume, two
  // for the effect. A mask of 0x0B gives 1 + 1 + 2 = 4.
  return ((mask & 0x01) ? 1u : 0u) + ((mask & 0x02) ? 1u : 0u) + ((mask & 0x04) ? 1u : 0u) + ((mask & 0x08) ? 2u : 0u);
}

// The highest channel that carries data in the pattern's rows, plus one (0 when none does).
CHANNELINDEX ChannelsUsed(FileCursor data, ROWINDEX rows) {
  PackedPatternReader reader;
  CHANNELINDEX used = 0;
  for (ROWINDEX row = 0; row < rows && !data.AtEnd(); row++) {
    uint8_t index = 0, mask = 0;
    while (reader.NextEntry(data, index, mask)) {
      // The high mask bits do not count, as they can only repeat what an earlier entry of the
      // channel brought. The index is the channel plus one, which is already the count wanted.
      if ((mask & 0x0F) && index >= 1 && index <= MAX_BASECHANNELS) used = std::max<CHANNELINDEX>(used, index);
      data.SkipBytes(EntryFieldBytes(mask));
    }
  }
  return used;
}

// ---------------------------------------------------------------- made-with detection

bool IsTestBuild(uint32_t v) {
  return (v >= MakeVersion(0x01, 0x17, 0x02, 0x55) && v <= MakeVersion(0x01, 0x17, 0xFF, 0xFF)) ||
         (v > MakeVersion(0x01, 0x18, 0x00, 0x00) && (v & 0xFF) != 0);
}

// Recognises the converter by its header values alone, such as one more order than patterns, a
// speed of 1 and a separation of 128. All of them must match, because the version words are shared
// with other writers.
bool LooksLikeOpenSpc(const ItFileHeader &h) {
  return h.flags() == 9 && h.special() == 0 && h.highlightMinor() == 0 && h.highlightMajor() == 0 &&
         h.numInstruments() == 0 && h.numPatterns() + 1 == h.numOrders() && h.globalVolume() == 128 &&
         h.mixVolume() == 100 && h.speed() == 1 && h.separation() == 128 && h.pitchWheelDepth() == 0 &&
         h.messageLength() == 0 && h.messageOffset() == 0 && h.reserved() == 0;
}

}  // namespace

// ---------------------------------------------------------------- reader

bool CSoundFile::LoadIT(FileCursor &file, LoadFlags loadFlags) {
  file.Rewind();
  ItFileHeader h;
  if (file.ReadInto(h.raw.data(), kHeaderSize) != kHeaderSize) return false;
  if (!h.isIt() && !h.isQvlm()) return false;
  if (h.numInstruments() > kMaxItInstruments || h.numSamples() >= MAX_SAMPLES) return false;
  // Orders take one byte and offsets four: 10 orders with 2 instruments, 5 samples and 3 patterns
  // need 10 + 4 * 10 = 50 bytes. Checked up front, so a file without room for its own tables is
  // refused.
  const uint32_t tableBytes =
      uint32_t(h.numOrders()) + 4u * (uint32_t(h.numInstruments()) + h.numSamples() + h.numPatterns());
  if (!file.HasBytes(tableBytes)) return false;
  // Up to here the song has not been changed, so a file refused above leaves it as it was.
  if (loadFlags == LoadFlags::HeaderOnly) return true;

  // ------------------------------------------------ type and version
  ResetForFormat(ModuleType::IT);
  m_Macros.ResetToDefaults();
  const uint32_t fileSize = file.Size();
  const uint16_t cwtv = h.cwtv(), cmwt = h.cmwt();

  uint32_t extensionOffset = fileSize;
  {
    // The last four bytes may hold the offset of the extension area, and fileSize stands for
    // having none. A complete header has been read, so the subtraction cannot wrap.
    FileCursor tail = file.SubCursorAt(fileSize - 4, 4);
    const uint32_t stored = tail.ReadU32LE();
    if (stored >= 256 && stored < fileSize) extensionOffset = stored;
  }

  bool isQvlm = h.isQvlm();
  // A file with the IT magic and a version word in this range may still be qvlm: the signature at
  // the extension offset decides.
  if (!isQvlm && cwtv >= 0x889 && cwtv <= 0xFFF && extensionOffset <= fileSize - 3) {
    FileCursor probe = file.SubCursorAt(extensionOffset, 3);
    isQvlm = probe.MatchSignature("228");
  }
  if (isQvlm) ChangeModuleType(ModuleType::QVLM);

  bool quarvelMade = false;
  if (!isQvlm) {
    if ((cwtv & 0xF000) == 0x5000) {
      // A word of 0x5117 leaves 0x117, and the shift by 16 makes that 0x01170000, with the two
      // lowest version parts at 0.
      m_LastSavedWithVersion = uint32_t(cwtv & 0x0FFF) << 16;
      quarvelMade = h.reservedIs("OQVL");
    } else if (cwtv == 0x888 || cmwt == 0x888) {
      m_LastSavedWithVersion = MakeVersion(1, 0x17, 0, 0);
      quarvelMade = true;
    } else if (cwtv == 0x217 && cmwt == 0x200 && h.reserved() == 0) {
      bool unusedChannels = false;
      // A single channel with the pan byte 0xFF is enough to tell the two writers of this version
      // pair apart.
      for (int c = 0; c < 64; c++) unusedChannels |= h.channelPan(c) == 0xFF;
      if (unusedChannels) {
        m_LastSavedWithVersion = MakeVersion(1, 0x16, 0, 0);
        m_MadeWithTracker = "Sendrix Tracker 1.09 - 1.16";
      } else {
        m_LastSavedWithVersion = MakeVersion(1, 0x17, 0, 0);
        m_MadeWithTracker = "Quarvel 1.17 (compatibility export)";
      }
      quarvelMade = true;
    } else if (cwtv == 0x214 && cmwt == 0x202 && h.reserved() == 0) {
      m_LastSavedWithVersion = MakeVersion(1, 0x09, 0, 0);
      m_MadeWithTracker = "Sendrix Tracker b3.3 - 1.09";
      quarvelMade = true;
    }
    // The extension area is read for qvlm files only, so whatever the last four bytes held is
    // forgotten.
    extensionOffset = fileSize;
  } else {
    // Version words above 0x0FFF are refused, those above 0x891 only reported. The song has
    // already been reset by now, so a refusal here does not bring back what it held before.
    if (cwtv > 0x0FFF) {
      AddToLog(LogInformation, std::string("The file informed that it is incompatible with this version of Quarvel. "
                                           "Loading was terminated."));
      return false;
    }
    if (cwtv > 0x891)
      AddToLog(LogInformation, std::string("The loaded file was made with a more recent Quarvel version and this "
                                           "version may not be able to load all the features or play the file "
                                           "correctly."));
  }

  // ------------------------------------------------ song settings
  const uint16_t flags = h.flags(), special = h.special();
  if (flags & kFlagLinearSlides) m_SongFlagSet.set(SongFlags::LinearSlides);
  if (flags & kFlagOldEffects) m_SongFlagSet.set(SongFlags::ItOldEffects);
  if (flags & kFlagCompatibleGxx) m_SongFlagSet.set(SongFlags::ItCompatibleGxx);
  if ((flags & kFlagEmbedMidi) || (special & kSpecialEmbedMidi)) m_SongFlagSet.set(SongFlags::EmbedMidiConfig);
  if (flags & kFlagExtendedFilterRange) m_SongFlagSet.set(SongFlags::ExtendedFilterRange);
  m_SongName = PaddedFieldText(h.songName(), 26);

  // The highlight bytes are ignored if the writer is known to be older than 1.17.03.02. A version
  // of 0 means that none was worked out, and then they are taken.
  if ((special & kSpecialHighlights) &&
      (m_LastSavedWithVersion == 0 || m_LastSavedWithVersion >= MakeVersion(0x01, 0x17, 0x03, 0x02))) {
    m_DefaultRowsPerBeat = h.highlightMinor();
    m_DefaultRowsPerMeasure = h.highlightMajor();
  }
  m_DefaultGlobalVolume = std::min<uint32_t>(2u * h.globalVolume(), GLOBAL_VOLUME_MAX);
  // A speed of 0 keeps the default, and a tempo below 31 is raised to 31.
  if (h.speed() != 0) m_DefaultSpeed = h.speed();
  m_DefaultTempo = TempoValue(std::max<uint32_t>(h.tempo(), 31));
  m_SamplePreAmp = std::min<uint32_t>(h.mixVolume(), 128);

  for (int c = 0; c < 64; c++) {
    const uint8_t pan = h.channelPan(c);
    // Tested first, because 0xFF has the mute bit set as well. Such a channel keeps the settings
    // it already has.
    if (pan == 0xFF) continue;
    ChannelSettings &settings = m_ChannelSettings[c];
    settings.pan = 128;
    settings.volume = std::min<uint16_t>(h.channelVolume(c), 64);
    settings.flags.reset();
    if (pan & 0x80) settings.flags.set(VoiceFlags::Mute);
    // 32 gives the centre at 128 and 64 gives 256. Values from 65 up stay centred, and of these
    // 100 marks surround.
    if ((pan & 0x7F) <= 64) settings.pan = static_cast<uint16_t>((pan & 0x7F) * 4);
    if ((pan & 0x7F) == 100) settings.flags.set(VoiceFlags::Surround);
  }

  // Orders.
  file.SeekTo(kHeaderSize);
  // These versions store the order list in a form of its own and not as one byte for each order.
  if (isQvlm && cwtv >= 0x88B && cwtv <= 0x88D) {
    Order().ReadOrderList(file);
  } else {
    ModSequence &order = Order();
    const uint32_t count = std::min<uint32_t>(h.numOrders(), MAX_ORDERS);
    order.resize(static_cast<ORDERINDEX>(count), ORDER_STOP);
    // Runs over all stored orders, even those beyond MAX_ORDERS, so that the cursor ends up at the
    // offset tables.
    for (uint32_t i = 0; i < h.numOrders(); i++) {
      const uint8_t b = file.ReadU8();
      if (i < count) order[static_cast<ORDERINDEX>(i)] = b == 0xFF ? ORDER_STOP : (b == 0xFE ? ORDER_SKIP : b);
    }
  }

  // Offset tables; the first structure they point at ends the header area.
  std::vector<uint32_t> instrumentOffsets, sampleOffsets, patternOffsets;
  file.ReadElements(instrumentOffsets, h.numInstruments());
  file.ReadElements(sampleOffsets, h.numSamples());
  file.ReadElements(patternOffsets, h.numPatterns());
  // Offsets of 0 mean a missing item and are left out. The result serves to check that the edit
  // history ends before the first real data.
  uint32_t headerAreaEnd = fileSize;
  for (const auto *table : {&instrumentOffsets, &sampleOffsets, &patternOffsets})
    for (uint32_t offset : *table)
      if (offset != 0) headerAreaEnd = std::min(headerAreaEnd, offset);
  if ((special & kSpecialMessage) && h.messageOffset() != 0) headerAreaEnd = std::min(headerAreaEnd, h.messageOffset());

  // Edit history.
  if (special & kSpecialHistory) {
    if (file.HasBytes(2)) {
      const uint32_t count = file.ReadU16LE();
      if (file.HasBytes(count * 8) && uint64_t(file.Position()) + count * 8 <= headerAreaEnd) {
        for (uint32_t i = 0; i < count; i++) {
          const uint16_t date = file.ReadU16LE();
          const uint16_t time = file.ReadU16LE();
          const uint32_t runTime = file.ReadU32LE();
          m_FileHistory.push_back(HistoryEntryFromFat(date, time, runTime));
        }
      } else {
        // The two bytes were no usable history count, so the blocks below must see them again.
        file.StepBack(2);
      }
    }
  } else if (h.highlightMinor() == 0 && h.highlightMajor() == 0 && cwtv == 0x214 && cmwt == 0x214 &&
             h.reserved() == 0 && (special & (kSpecialHistory | kSpecialHighlights)) == 0) {
    // The MO3 decoder writes a history count where Impulse Tracker writes nothing.
    FileCursor peek = file;
    if (peek.HasBytes(2) && peek.ReadU16LE() != 0) m_MadeWithTracker = "UNMO3";
  }

  // MIDI configuration.
  if (m_SongFlagSet[SongFlags::EmbedMidiConfig]) {
    if (file.HasBytes(kMacroSetSize)) {
      file.ReadRecord(m_Macros);
    } else {
      // A configuration that is cut short is replaced by empty macros, and the cursor goes to the
      // end so that no names or plug-in chunks are read from its remains.
      std::memset(static_cast<void *>(&m_Macros), 0, sizeof(m_Macros));
      file.SeekTo(fileSize);
    }
    m_Macros.NormaliseTexts();
  }
  if (cwtv < 0x214) {
    // Impulse Tracker learnt macros in 2.14.
    m_Macros.ClearZxxMacros();
    // Set only after the read above. Set earlier, it would make the loader expect a stored
    // configuration in files that have none.
    m_SongFlagSet.set(SongFlags::EmbedMidiConfig);
  }

  // Pattern and channel names.
  std::vector<std::string> patternNames;
  if (file.HasBytes(8) && file.MatchSignature("PNAM")) {
    FileCursor names = file.TakeSubCursor(file.ReadU32LE());
    while (names.HasBytes(32)) {
      std::string name;
      names.ReadText(name, 32, TextMode::ZeroOrFull);
      patternNames.push_back(std::move(name));
    }
  }
  // A lower bound for now: the channel names may raise it, and so may the pattern scan further
  // down.
  m_NumChannels = GetFormatLimits().minChannels;
  if (file.HasBytes(8) && file.MatchSignature("CNAM")) {
    // Only the names that are really there count: a length beyond the file would claim channels.
    FileCursor names = file.TakeSubCursor(file.ReadU32LE());
    const uint32_t count = std::min<uint32_t>(names.Size() / 20, MAX_BASECHANNELS);
    m_NumChannels = static_cast<CHANNELINDEX>(std::max<uint32_t>(count, GetFormatLimits().minChannels));
    for (uint32_t c = 0; c < count; c++) names.ReadText(m_ChannelSettings[c].name, 20, TextMode::ZeroOrFull);
  }
  if (file.HasBytes(9)) ReadPluginChunks(file);

  // Where the IT data ends: the extension blocks follow it.
  uint32_t dataEnd = file.Position();

  if ((special & kSpecialMessage) && h.messageLength() != 0) {
    FileCursor text = file.SubCursorAt(h.messageOffset(), h.messageLength());
    std::vector<uint8_t> copy;  // only for a stream: the message's bytes, not the whole file
    const uint8_t *bytes = nullptr;
    if (text.Valid() && text.View(text.Size(), bytes, copy) > 0) {
      m_SongMessage = ReadSongMessage(bytes, text.Size(), LineEndingMode::AutoDetect);
      dataEnd = std::max(dataEnd, h.messageOffset() + text.Size());
    }
  }

  // ------------------------------------------------ instruments
  if (flags & kFlagInstruments) {
    m_NumInstruments = std::min<INSTRUMENTINDEX>(h.numInstruments(), kMaxItInstruments);
    // The record holds 25 points in both formats, but the point count and loop points of a qvlm
    // file may go up to MAX_ENVPOINTS and are kept.
    const uint32_t envelopeLimit = isQvlm ? MAX_ENVPOINTS : 25;
    for (INSTRUMENTINDEX i = 1; i <= m_NumInstruments; i++) {
      const uint32_t offset = instrumentOffsets[i - 1];
      // A bad entry is skipped but keeps its number, so the instruments after it still match the
      // cells.
      if (offset == 0 || offset >= fileSize) continue;
      FileCursor record = file.SubCursorAt(offset, kInstrumentSize);
      uint8_t raw[kInstrumentSize];
      if (record.ReadInto(raw, kInstrumentSize) != kInstrumentSize) continue;
      SongInstrument *ins = AllocateInstrument(i);
      if (ins == nullptr) continue;
      uint32_t end = offset + kInstrumentSize;
      // The layout follows from cmwt, not from cwtv.
      if (cmwt < 0x200) {
        ConvertOldInstrument(*ins, raw);
      } else {
        ConvertNewInstrument(*ins, raw, envelopeLimit);
        // The additions lie straight behind the record. The end moves past them, so that the
        // search for extension blocks does not start inside them.
        FileCursor after = file;
        after.SeekTo(end);
        end = ReadInstrumentAdditions(*ins, after);
      }
      ins->pitchWheelDepth = static_cast<int8_t>(h.pitchWheelDepth());
      dataEnd = std::max(dataEnd, end);
    }
  }

  // ------------------------------------------------ samples
  const bool wantSamples = !!(loadFlags & LoadFlags::SampleData);
  // Set when compressed data was not decoded and its end is therefore unknown. The blocks are then
  // walked before the extensions are read.
  bool mustSearchExtensions = false;
  m_NumSamples = std::min<SAMPLEINDEX>(h.numSamples(), kMaxItSamples);
  for (SAMPLEINDEX smp = 1; smp <= m_NumSamples; smp++) {
    const uint32_t offset = sampleOffsets[smp - 1];
    if (offset == 0 || offset >= fileSize) continue;
    FileCursor record = file.SubCursorAt(offset, kSampleHeaderSize);
    uint8_t raw[kSampleHeaderSize];
    if (record.ReadInto(raw, kSampleHeaderSize) != kSampleHeaderSize || std::memcmp(raw, "IMPS", 4) != 0) continue;
    dataEnd = std::max(dataEnd, offset + kSampleHeaderSize);

    SongSample &sample = m_Samples[smp];
    sample.Initialize(ModuleType::IT);
    CopyFieldText(sample.fileName, FieldText(raw + 4, 12));
    CopyFieldText(m_SampleNames[smp], PaddedFieldText(raw + 20, 26));
    sample.globalVolume = std::min<uint16_t>(raw[17], 64);
    const uint8_t sampleFlags = raw[18];
    sample.volume = raw[19] > 64 ? 256 : static_cast<uint16_t>(raw[19] * 4);
    const uint8_t cvt = raw[46];
    const uint8_t pan = raw[47] & 0x7F;
    sample.pan = pan > 64 ? 256 : static_cast<uint16_t>(pan * 4);
    if (raw[47] & 0x80) sample.flags.set(SampleFlags::Panning);
    sample.flags.set(SampleFlags::Loop, (sampleFlags & kSmpLoop) != 0);
    sample.flags.set(SampleFlags::SustainLoop, (sampleFlags & kSmpSustain) != 0);
    sample.flags.set(SampleFlags::PingPongLoop, (sampleFlags & kSmpPingPong) != 0);
    sample.flags.set(SampleFlags::PingPongSustain, (sampleFlags & kSmpPingPongSustain) != 0);
    sample.length = PeekU32LE(raw + 48);
    sample.loopStart = PeekU32LE(raw + 52);
    sample.loopEnd = PeekU32LE(raw + 56);
    sample.c5Speed = PeekU32LE(raw + 60);
    // No rate at all gets the default, while a stored rate of 1 to 255 is raised to 256.
    if (sample.c5Speed == 0) sample.c5Speed = DEFAULT_C5_SPEED;
    if (sample.c5Speed < 256) sample.c5Speed = 256;
    sample.sustainStart = PeekU32LE(raw + 64);
    sample.sustainEnd = PeekU32LE(raw + 68);
    SanitizeLoops(sample);
    sample.vibratoRate = raw[76];
    sample.vibratoDepth = raw[77] & 0x7F;
    sample.vibratoSweep = raw[78];
    // Masked to three bits, so any stored byte stays inside the table of eight.
    sample.vibratoType = kVibratoTypes[raw[79] & 7];

    const uint32_t dataOffset = PeekU32LE(raw + 72);
    const StoredSample storage = SampleStorage(sampleFlags, cvt, cwtv);
    if (storage.external) {
      // An external sample has a four-byte length and a path where its data would be. The sample
      // is not loaded, but the path still counts towards dataEnd.
      sample.flags.set(SampleFlags::KeepOnDisk);
      FileCursor path = file.SubCursorAt(dataOffset, 4);
      const uint32_t pathLength = path.ReadU32LE();
      if (!path.Valid()) continue;
      if (wantSamples) {
        std::string name;
        FileCursor pathText = file.SubCursorAt(dataOffset + 4, pathLength);
        pathText.ReadText(name, pathLength, TextMode::ZeroOrFull);
        AddToLog(LogWarning, qvl::FormatTemplate("Loading external sample %1 ('%2') failed: External samples are not supported.",
                                                 smp, name));
      }
      dataEnd = std::max<uint64_t>(dataEnd, std::min<uint64_t>(uint64_t(dataOffset) + 4 + pathLength, fileSize));
      continue;
    }
    if (sample.length == 0) continue;
    if (dataOffset >= fileSize) {
      sample.length = 0;
      continue;
    }
    // The header may claim more frames than the rest of the file can hold. The loops were checked
    // against the old length, so they have to be checked again after the cut.
    sample.length = std::min(sample.length, FramesInData(storage, fileSize - dataOffset));
    SanitizeLoops(sample);
    // Where the data ends: compressed data says so only by being decoded.
    uint64_t end = uint64_t(dataOffset) + (storage.compressed ? 0 : StoredBytes(storage.format, sample.length));
    if (wantSamples) {
      FileCursor data = file;
      data.SeekTo(dataOffset);
      const size_t consumed = ReadSampleData(storage.format, sample, data);
      if (storage.compressed) end += consumed;
    } else if (storage.compressed) {
      mustSearchExtensions = true;
    }
    dataEnd = static_cast<uint32_t>(std::max<uint64_t>(dataEnd, std::min<uint64_t>(end, fileSize)));
  }
  m_NumSamples = std::max<SAMPLEINDEX>(m_NumSamples, 1);
  m_MinPeriod = 0;
  m_MaxPeriod = 0x7FFFFFFF;

  // ------------------------------------------------ patterns
  const PATTERNINDEX maxPatterns = GetFormatLimits().maxPatterns;
  const PATTERNINDEX numPatterns = std::min<PATTERNINDEX>(h.numPatterns(), maxPatterns);
  if (numPatterns < h.numPatterns())
    AddToLog(LogInformation,
             qvl::FormatTemplate("The module contains %1 patterns but only %2 patterns can be loaded in this Quarvel version.",
                                 h.numPatterns(), maxPatterns));

  // Which channels the patterns use; their data also ends the IT data.
  struct PatternSource {
    ROWINDEX rows = 0;
    FileCursor data;
  };
  std::vector<PatternSource> sources(numPatterns);
  // Runs before any pattern is created, because the channel count decides how many cells a row
  // gets and must be final by then.
  for (PATTERNINDEX pat = 0; pat < numPatterns; pat++) {
    const uint32_t offset = patternOffsets[pat];
    if (offset == 0 || offset >= fileSize) continue;
    FileCursor header = file.SubCursorAt(offset, kPatternHeaderSize);
    const uint16_t packedLength = header.ReadU16LE();
    sources[pat].rows = header.ReadU16LE();
    sources[pat].data = file.SubCursorAt(offset + kPatternHeaderSize, packedLength);
    dataEnd = std::max<uint64_t>(dataEnd, std::min<uint64_t>(uint64_t(offset) + kPatternHeaderSize + packedLength, fileSize));
    const ROWINDEX rows = sources[pat].rows;
    if (rows >= 1 && rows <= MAX_PATTERN_ROWS) m_NumChannels = std::max(m_NumChannels, ChannelsUsed(sources[pat].data, rows));
  }

  // Extension blocks after the IT data.
  FileCursor extensions = file;
  extensions.SeekTo(std::min(dataEnd, fileSize));
  if (mustSearchExtensions) {
    // Compressed sample data of unknown size lies in between: step over its blocks.
    while (extensions.HasBytes(8)) {
      uint8_t probe[8];
      FileCursor peek = extensions;
      peek.ReadInto(probe, 8);
      // Each compressed block has a two-byte length in front, so the walk goes from block to block
      // until an extension signature shows up. The text code behind it keeps sample data that
      // happens to spell the signature from ending the walk too early.
      if ((std::memcmp(probe, "XLVQ", 4) == 0 || std::memcmp(probe, "SLVQ", 4) == 0) && IsTextCode(probe + 4)) break;
      const uint16_t blockLength = extensions.ReadU16LE();
      if (!extensions.SkipBytes(blockLength)) break;
    }
  }
  if (ReadInstrumentExtensions(extensions)) quarvelMade = true;
  // Done before ReadSongExtensions, so that this reset cannot wipe anything the song extensions
  // set.
  if (quarvelMade) {
    // Sendrix and Quarvel played by their own rules, not Impulse Tracker's.
    m_PlaybackBehaviour.reset();
    m_MixLevels = MixLevels_Legacy0;
  }
  ReadSongExtensions(extensions);

  // Pattern data.
  if (!!(loadFlags & LoadFlags::Patterns)) {
    m_Patterns.ResizeArray(std::max<PATTERNINDEX>(numPatterns, 240));
    uint64_t cells = 0;
    for (PATTERNINDEX pat = 0; pat < numPatterns; pat++) {
      const PatternSource &source = sources[pat];
      const bool stored = patternOffsets[pat] != 0 && patternOffsets[pat] < fileSize;
      // A pattern without a usable offset is created with 64 empty rows.
      const ROWINDEX rows = stored ? source.rows : 64;
      cells += uint64_t(rows) * m_NumChannels;
      bool created = false;
      // With 127 channels and 1024 rows a pattern takes 130048 cells, so 258 of them stay within
      // the limit and the next one ends the loading.
      if (cells <= kMaxPatternCells) {
        try {
          created = m_Patterns.Insert(pat, rows);
        } catch (const std::bad_alloc &) {
          created = false;
        }
      }
      if (!created) {
        AddToLog(LogInformation, qvl::FormatTemplate("Allocating patterns failed starting from pattern %1", pat));
        break;
      }
      if (pat < patternNames.size()) m_Patterns[pat].name = patternNames[pat];
      if (stored)
        UnpackPattern(m_Patterns[pat], source.data, rows, m_NumChannels, isQvlm, m_LastSavedWithVersion);
    }
  }

  // ------------------------------------------------ made-with detection
  if (cwtv == 0x888 && m_LastSavedWithVersion == 0) m_LastSavedWithVersion = MakeVersion(1, 0x17, 0, 0);
  bool impulseTracker = false;
  // A known version gives the name, unless one was set earlier. In the other cases the top four
  // bits of cwtv tell the program, and the lower ones its version.
  if (m_LastSavedWithVersion != 0 && m_MadeWithTracker.empty()) {
    m_MadeWithTracker = "Quarvel " + QuarvelVersionText(m_LastSavedWithVersion);
    if (!h.reservedIs("OQVL") && (cwtv & 0xF000) == 0x5000)
      m_MadeWithTracker += " (compatibility export)";
    else if (IsTestBuild(m_LastSavedWithVersion))
      m_MadeWithTracker += " (test build)";
  } else {
    switch (cwtv >> 12) {
      case 0x0:
        // Keeps a name found earlier, such as UNMO3 or one of the Sendrix releases.
        if (!m_MadeWithTracker.empty()) break;
        if (cwtv == 0x214 && cmwt == 0x200) {
          if (LooksLikeOpenSpc(h)) {
            m_MadeWithTracker = "OpenSPC conversion";
          } else if (h.reserved() == 0) {
            m_MadeWithTracker = "Sendrix Tracker 1.00a5";
            m_LastSavedWithVersion = MakeVersion(0x01, 0x00, 0x00, 0xA5);
          } else {
            m_MadeWithTracker = TrackerVersionText("Impulse Tracker", cwtv);
            impulseTracker = true;
          }
        } else if (cwtv == 0x214 && cmwt == 0x214) {
          if (h.reservedIs("CHBI")) {
            m_MadeWithTracker = "ChibiTracker";
          } else if ((special & (kSpecialMessage | kSpecialHistory)) == 0 && h.reserved() == 0 &&
                     std::strcmp(m_Samples[1].fileName, "XXXXXXXX.YYY") == 0) {
            m_MadeWithTracker = "CheeseTracker";
          } else {
            m_MadeWithTracker = TrackerVersionText("Impulse Tracker", cwtv);
            impulseTracker = true;
          }
        } else if (cmwt >= 0x888) {
          // Written by a Quarvel version that left no other trace: the default name applies.
        } else if (cmwt > 0x214) {
          m_MadeWithTracker = "Impulse Tracker 2.15";
          impulseTracker = true;
        } else if (cwtv > 0x214) {
          // The part above 0x214 is the patch number: 0x215 gives 2.14p1.
          m_MadeWithTracker = "Impulse Tracker 2.14p" + std::to_string(cwtv - 0x214);
          impulseTracker = true;
        } else {
          m_MadeWithTracker = TrackerVersionText("Impulse Tracker", cwtv);
          impulseTracker = true;
        }
        break;
      case 0x1:
        m_MadeWithTracker = SchismVersionText(cwtv);
        // Two playback rules are cleared for this writer, the second only for version words below
        // 0x17CC.
        m_PlaybackBehaviour.reset(PlaybackBehaviour::ItShortSampleRetrigger);
        if (cwtv < 0x17CC) m_PlaybackBehaviour.reset(PlaybackBehaviour::FrequencyInLinearMode);
        break;
      case 0x4: m_MadeWithTracker = TrackerVersionText("pyIT", cwtv); break;
      case 0x6: m_MadeWithTracker = "BeRoTracker"; break;
      case 0x7: {
        // One digit for each nibble after the first: 0x7123 gives ITMCK 1.2.3.
        m_MadeWithTracker = "ITMCK " + std::to_string((cwtv >> 8) & 0xF) + "." + std::to_string((cwtv >> 4) & 0xF) +
                            "." + std::to_string(cwtv & 0xF);
        break;
      }
      case 0xD: m_MadeWithTracker = "spc2it"; break;
      default: break;
    }
  }
  if (impulseTracker && m_FileHistory.empty() && h.reserved() != 0) {
    // Impulse Tracker keeps the total editing time there. From 2.08 on it is stored in a
    // scrambled form that is not undone here: only the plain value of older files is taken.
    if (cwtv < 0x208) {
      FileHistoryEntry entry;
      // The whole time goes into a single history entry in which only openTime is filled. A stored
      // edit history takes precedence, as the list must be empty to get here.
      entry.openTime = h.reserved();
      m_FileHistory.push_back(entry);
    }
  }

  // ------------------------------------------------ qvlm extension area
  if (isQvlm && cwtv > 0x889 && extensionOffset < fileSize)
    ReadQvlmExtensionArea(*this, file, extensionOffset, cwtv);

  return true;
}

}  // namespace Quarvel

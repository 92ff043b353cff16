// Scream Tracker 3 modules, and the many files other trackers wrote in that format. Which
// program wrote the file is read from the tracker version word, because several of them play
// differently from Scream Tracker.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "soundlib/formats/LoaderTools.h"
#include "soundlib/formats/Loaders.h"
#include "soundlib/formats/S3MTools.h"
#include "soundlib/model/SampleIO.h"

namespace Quarvel {

namespace {

// Reads an S3M module into the song. LoadS3M checks the header, lets IdentifyTracker judge who
// wrote the file, and uses that answer for playback switches, macros and the default speed and
// tempo. It then reads the orders, the sample and pattern pointer lists and the optional pan table
// in file order, and follows the pointers to the samples and then the patterns. Pattern effects
// pass through ConvertS3MEffect as they are read, while Zxx commands are counted over all patterns
// so that a last pass can turn them into panning.
constexpr uint32_t kHeaderSize = 96;
constexpr uint32_t kSampleHeaderSize = 80;
constexpr SAMPLEINDEX kMaxS3mSamples = MAX_SAMPLES - 1;
constexpr PATTERNINDEX kMaxS3mPatterns = 240;
constexpr ROWINDEX kRowsPerPattern = 64;

// Header flags.
constexpr uint16_t kFlagSt2Vibrato = 0x01;
constexpr uint16_t kFlagAmigaLimits = 0x10;
constexpr uint16_t kFlagFastSlides = 0x40;

// Sample header flags and packing.
constexpr uint8_t kSmpLoop = 0x01;
constexpr uint8_t kSmpStereo = 0x02;
constexpr uint8_t kSmp16Bit = 0x04;
constexpr uint8_t kPackAdpcm = 4;

constexpr uint16_t kSt3_00 = 0x1300;
constexpr uint16_t kSt3_20 = 0x1320;
constexpr uint16_t kIt2_14 = 0x3214;

// The header stays as raw bytes and each accessor decodes its field on demand, so struct padding
// plays no part. The values mean something only after all 96 bytes have been read; channel takes 0
// to 31, which covers bytes 64 to 95.
struct S3mHeader {
  std::array<uint8_t, kHeaderSize> raw{};
  const uint8_t *name() const { return raw.data(); }
  uint8_t fileType() const { return raw[29]; }
  uint16_t numOrders() const { return PeekU16LE(&raw[32]); }
  uint16_t numSamples() const { return PeekU16LE(&raw[34]); }
  uint16_t numPatterns() const { return PeekU16LE(&raw[36]); }
  uint16_t flags() const { return PeekU16LE(&raw[38]); }
  uint16_t version() const { return PeekU16LE(&raw[40]); }
  uint16_t formatVersion() const { return PeekU16LE(&raw[42]); }
  bool magicOk() const { return std::memcmp(&raw[44], "SCRM", 4) == 0; }
  uint8_t globalVolume() const { return raw[48]; }
  uint8_t speed() const { return raw[49]; }
  uint8_t tempo() const { return raw[50]; }
  uint8_t masterVolume() const { return raw[51]; }
  uint8_t ultraClick() const { return raw[52]; }
  uint8_t panTable() const { return raw[53]; }
  uint16_t special() const { return PeekU16LE(&raw[62]); }
  uint8_t channel(int i) const { return raw[64 + i]; }
};

// Text of a fixed field up to its first zero byte, at most maxChars characters.
std::string FieldText(const uint8_t *field, size_t size, size_t maxChars) {
  std::string s;
  for (size_t i = 0; i < size && s.size() < maxChars && field[i] != 0; i++) s.push_back(static_cast<char>(field[i]));
  return s;
}

void CopyText(char *dest, size_t capacity, const std::string &text) {
  // Zeroing the whole field and copying at most capacity - 1 bytes keeps the text terminated;
  // capacity must be at least 1.
  std::memset(dest, 0, capacity);
  std::memcpy(dest, text.data(), std::min(text.size(), capacity - 1));
}

// Order bytes with 255 as the end and 254 as the skip marker; the list stays as it is when the
// bytes are not all there.
void ReadS3mOrders(ModSequence &order, FileCursor &file, uint32_t count) {
  if (!file.HasBytes(count)) return;
  order.resize(static_cast<ORDERINDEX>(std::min<uint32_t>(count, MAX_ORDERS)), ORDER_STOP);
  // Runs over all count bytes even past MAX_ORDERS, so the cursor ends behind the list.
  for (uint32_t i = 0; i < count; i++) {
    const uint8_t b = file.ReadU8();
    if (i >= MAX_ORDERS) continue;
    order[static_cast<ORDERINDEX>(i)] = b == 0xFF ? ORDER_STOP : (b == 0xFE ? ORDER_SKIP : b);
  }
}

// Who wrote the file, from the tracker version word and a few header habits.
struct S3mOrigin {
  std::string madeWith;
  uint32_t lastSavedVersion = 0;
  bool sendrix = false;
  bool st3 = false;     // plays by Scream Tracker 3's own rules
  bool nonSt3 = false;  // the Scream Tracker quirk switches do not apply
};

// The top digit of the version word picks the family. The flags st3 and nonSt3 are not opposites:
// Velvet Studio sets neither, so its files keep the Scream Tracker playback switches but get the
// fallback tempo of other programs in LoadS3M. A family without a case leaves the name empty.
S3mOrigin IdentifyTracker(const S3mHeader &h) {
  S3mOrigin o;
  const uint16_t v = h.version();
  switch (v & 0xF000) {
    case 0x1000:
      // More than one program writes 0x1320, so header habits decide. Here the order count must be
      // a multiple of 16 and only flag bits 0x10 and 0x40 may be set; the next test takes counts
      // that are no multiple of 16.
      if (v == kSt3_20 && h.special() == 0 && h.numOrders() % 16 == 0 && h.ultraClick() == 0 &&
          (h.flags() & ~0x50) == 0) {
        o.madeWith = "Sendrix Tracker / Quarvel";
        o.lastSavedVersion = MakeVersion(1, 0x16, 0, 0);
        o.sendrix = true;
        o.nonSt3 = true;
      } else if (v == kSt3_20 && h.special() == 0 && h.numOrders() % 16 != 0 && h.ultraClick() == 0 &&
                 h.flags() == 0 && h.panTable() == 0) {
        o.madeWith = "Velvet Studio";
      } else {
        o.madeWith = TrackerVersionText("Scream Tracker", v);
        o.st3 = true;
      }
      break;
    case 0x2000:
      o.madeWith = TrackerVersionText("Imago Orpheus", v);
      o.nonSt3 = true;
      break;
    case 0x3000:
      // Version words past 2.14 count its patches: 0x3216 gives 2.14p2.
      if (v > kIt2_14)
        o.madeWith = "Impulse Tracker 2.14p" + std::to_string(v - kIt2_14);
      else
        o.madeWith = TrackerVersionText("Impulse Tracker", v);
      o.nonSt3 = true;
      break;
    case 0x4000:
      o.madeWith = v == 0x4100 ? std::string("BeRoTracker") : SchismVersionText(v);
      o.nonSt3 = true;
      break;
    case 0x5000:
      o.madeWith = TrackerVersionText("Quarvel", v);
      // Moves the three lower digits into the upper half, so 0x5130 gives 0x01300000.
      o.lastSavedVersion = static_cast<uint32_t>(v & 0x0FFF) << 16;
      break;
    case 0x6000: o.madeWith = "BeRoTracker"; break;
    case 0x7000: o.madeWith = "CreamTracker"; break;
    default: break;
  }
  return o;
}

}  // namespace

// ---------------------------------------------------------------- effect letters

void CSoundFile::ConvertS3MEffect(PatternCell &cell, bool fromIT) {
  // The letter's position (1 = A) and its character code map to the same value this way.
  const uint8_t letter = static_cast<uint8_t>(static_cast<uint8_t>(cell.command) | 0x40);
  // On entry cell.command holds the raw letter, not a real command, so a cell must be converted
  // only once. The cases cover A to Z and the three characters behind Z; anything else, 0
  // included, ends as None with its parameter untouched.
  EffectCommand command = EffectCommand::None;
  switch (letter) {
    case 'A': command = EffectCommand::Speed; break;
    case 'B': command = EffectCommand::PositionJump; break;
    case 'C':
      command = EffectCommand::PatternBreak;
      // S3M stores the target row with decimal digits in the nibbles: 0x32 becomes 3 * 10 + 2 =
      // 32. With fromIT set the parameter is taken as a plain number.
      if (!fromIT) cell.param = static_cast<uint8_t>((cell.param >> 4) * 10 + (cell.param & 0x0F));
      break;
    case 'D': command = EffectCommand::VolumeSlide; break;
    case 'E': command = EffectCommand::PortamentoDown; break;
    case 'F': command = EffectCommand::PortamentoUp; break;
    case 'G': command = EffectCommand::TonePortamento; break;
    case 'H': command = EffectCommand::Vibrato; break;
    case 'I': command = EffectCommand::Tremor; break;
    case 'J': command = EffectCommand::Arpeggio; break;
    case 'K': command = EffectCommand::VibratoVolSlide; break;
    case 'L': command = EffectCommand::TonePortaVolSlide; break;
    case 'M': command = EffectCommand::ChannelVolume; break;
    case 'N': command = EffectCommand::ChannelVolumeSlide; break;
    case 'O': command = EffectCommand::Offset; break;
    case 'P': command = EffectCommand::PanningSlide; break;
    case 'Q': command = EffectCommand::Retrigger; break;
    case 'R': command = EffectCommand::Tremolo; break;
    case 'S': command = EffectCommand::S3mExtended; break;
    case 'T': command = EffectCommand::Tempo; break;
    case 'U': command = EffectCommand::FineVibrato; break;
    case 'V': command = EffectCommand::GlobalVolume; break;
    case 'W': command = EffectCommand::GlobalVolumeSlide; break;
    case 'X': command = EffectCommand::Panning; break;
    case 'Y': command = EffectCommand::Panbrello; break;
    case 'Z': command = EffectCommand::MidiMacro; break;
    case '[': command = EffectCommand::ParameterExtension; break;
    case '\\': command = fromIT ? EffectCommand::SmoothMidiMacro : EffectCommand::MidiMacro; break;
    case ']': command = EffectCommand::DelayCut; break;
    default: break;
  }
  cell.command = command;
}

// ---------------------------------------------------------------- reader

bool CSoundFile::LoadS3M(FileCursor &file, LoadFlags loadFlags) {
  file.Rewind();
  S3mHeader h;
  if (file.ReadInto(h.raw.data(), kHeaderSize) != kHeaderSize) return false;
  if (!h.magicOk() || h.fileType() != 16 || (h.formatVersion() != 1 && h.formatVersion() != 2)) return false;
  // The three lists follow the header directly. They are checked here, before the song is reset,
  // so the pointer vectors below can be filled and indexed by the header's counts.
  const uint32_t listBytes = uint32_t(h.numOrders()) + 2u * h.numSamples() + 2u * h.numPatterns();
  if (!file.HasBytes(listBytes)) return false;
  if (loadFlags == LoadFlags::HeaderOnly) return true;

  ResetForFormat(ModuleType::S3M);
  const uint16_t version = h.version();
  const S3mOrigin origin = IdentifyTracker(h);
  m_MadeWithTracker = origin.madeWith;
  m_LastSavedWithVersion = origin.lastSavedVersion;
  if (origin.nonSt3) {
    m_PlaybackBehaviour.reset(PlaybackBehaviour::St3NoMutedChannels);
    m_PlaybackBehaviour.reset(PlaybackBehaviour::St3EffectMemory);
    m_PlaybackBehaviour.reset(PlaybackBehaviour::St3PortaSampleChange);
  }

  // Scream Tracker and old Impulse Tracker files have no Zxx macros.
  m_Macros.ResetToDefaults();
  // Impulse Tracker before 2.14 loses its Zxx macros as Scream Tracker does. Other version words
  // from 0x2000 up keep them, and so does the sendrix case in spite of its 0x1320.
  const bool oldImpulse = (version & 0xF000) == 0x3000 && version < kIt2_14;
  const bool keepMacros = origin.sendrix || ((version & 0xF000) > 0x1000 && !oldImpulse);
  if (!keepMacros) m_Macros.ClearZxxMacros();

  // Song settings.
  m_SongName = FieldText(h.name(), 28, 27);
  m_MinPeriod = 64;
  m_MaxPeriod = 0x7FFF;
  if (h.flags() & kFlagAmigaLimits) m_SongFlagSet.set(SongFlags::AmigaLimits);
  if (h.flags() & kFlagSt2Vibrato) m_SongFlagSet.set(SongFlags::St2Vibrato);
  // Only Scream Tracker 3.00 slid on the first tick by itself; 3.01 and later need the header flag.
  if (version == kSt3_00 || (h.flags() & kFlagFastSlides)) m_SongFlagSet.set(SongFlags::FastVolumeSlides);

  m_DefaultSpeed = h.speed();
  // A speed of 255 falls back to 6 only for files judged to be Scream Tracker's own; others keep
  // it.
  if (m_DefaultSpeed == 0 || (m_DefaultSpeed == 255 && origin.st3)) m_DefaultSpeed = 6;
  uint32_t tempo = h.tempo();
  // The same split applies to tempo: a stored 20 becomes 125 for Scream Tracker and 32 for the
  // rest.
  if (tempo < 33) tempo = origin.st3 ? 125 : 32;
  m_DefaultTempo = TempoValue(tempo);

  // Scales 0 to 64 onto 0 to 256. The next line takes a stored zero as full volume, but only for
  // version words below 0x1320; later ones keep the zero.
  m_DefaultGlobalVolume = 4u * std::min<uint32_t>(h.globalVolume(), 64);
  if (m_DefaultGlobalVolume == 0 && version < kSt3_20) m_DefaultGlobalVolume = GLOBAL_VOLUME_MAX;
  m_SamplePreAmp = std::max<uint32_t>(h.masterVolume() & 0x7F, 16);

  m_NumChannels = 4;
  for (int c = 0; c < 32; c++) {
    ChannelSettings &settings = m_ChannelSettings[c];
    settings.pan = 128;
    settings.volume = 64;
    settings.flags.reset();
    const uint8_t b = h.channel(c);
    // 0xFF marks an unused channel. The count follows the last used one, so unused channels in
    // between still take a place: with only channels 0 and 5 in use it is 6. The 4 set before the
    // loop stays only when no channel is used.
    if (b == 0xFF) continue;
    m_NumChannels = static_cast<CHANNELINDEX>(c + 1);
    settings.pan = (b & 8) ? 204 : 51;
    if (b & 0x80) settings.flags.set(VoiceFlags::Mute);
  }

  ReadS3mOrders(Order(), file, h.numOrders());
  if (!file.SeekTo(kHeaderSize + h.numOrders())) file.SeekTo(file.Size());
  std::vector<uint16_t> samplePointers, patternPointers;
  file.ReadElements(samplePointers, h.numSamples());
  file.ReadElements(patternPointers, h.numPatterns());

  // The table is read from right behind the pattern pointers, so this has to happen before the
  // sample loop seeks elsewhere.
  if (h.panTable() == 0xFC) {
    uint8_t pans[32];
    if (file.ReadFixedArray(pans)) {
      for (int c = 0; c < 32; c++) {
        // Only entries with bit 0x20 set replace the default. The nibble spreads over the full
        // range: 0 gives 0, 8 gives 137 and 15 gives 3848 / 15 = 256.
        if (pans[c] & 0x20) m_ChannelSettings[c].pan = static_cast<uint16_t>(((pans[c] & 0x0F) * 256 + 8) / 15);
      }
    }
  }

  // Samples.
  const bool signedData = h.formatVersion() == 1;
  bool adlib = false;
  m_NumSamples = static_cast<SAMPLEINDEX>(std::min<uint32_t>(h.numSamples(), kMaxS3mSamples));
  for (SAMPLEINDEX smp = 1; smp <= m_NumSamples; smp++) {
    const uint32_t offset = uint32_t(samplePointers[smp - 1]) * 16;
    uint8_t sh[kSampleHeaderSize];
    if (!file.SeekTo(offset) || file.ReadInto(sh, kSampleHeaderSize) != kSampleHeaderSize) continue;

    SongSample &sample = m_Samples[smp];
    sample.Initialize(ModuleType::S3M);
    CopyText(sample.fileName, sizeof(sample.fileName), FieldText(sh + 1, 12, 12));
    CopyText(m_SampleNames[smp], MAX_SAMPLENAME, FieldText(sh + 48, 28, 27));

    const uint8_t type = sh[0];
    // Adlib entries are noted before the next line leaves them with just their names.
    if (type >= 2) adlib = true;
    if (type > 1 || std::memcmp(sh + 76, "SCRS", 4) != 0) continue;

    const uint8_t flags = sh[31];
    if (type == 1) {
      sample.length = PeekU32LE(sh + 16);
      // With a length of 0, length - 1 wraps to the largest value and the start passes unchanged,
      // but the end becomes 0 and the check below clears the loop.
      sample.loopStart = std::min(PeekU32LE(sh + 20), sample.length - 1);
      sample.loopEnd = std::min(PeekU32LE(sh + 24), sample.length);
      sample.flags.set(SampleFlags::Loop, (flags & kSmpLoop) != 0);
    }
    if (sample.loopEnd < 2 || sample.loopStart >= sample.loopEnd) {
      sample.loopStart = sample.loopEnd = 0;
      sample.flags.reset();
    }
    sample.volume = static_cast<uint16_t>(4 * std::min<uint32_t>(sh[28], 64));
    sample.c5Speed = PeekU32LE(sh + 32);
    if (sample.c5Speed == 0) sample.c5Speed = DEFAULT_C5_SPEED;
    if (sample.c5Speed < 1024) sample.c5Speed = 1024;

    // The data pointer has 24 bits, its high byte stored in front of the low word, and counts
    // units of 16 bytes: 0x01 and 0x0002 give 0x10002 * 16 = 0x100020.
    const uint32_t dataOffset = ((uint32_t(sh[13]) << 16) | PeekU16LE(sh + 14)) * 16;
    if (!(loadFlags & LoadFlags::SampleData) || sample.length == 0 || dataOffset >= file.Size()) continue;
    const bool stereo = (flags & kSmpStereo) != 0;
    const bool is16Bit = (flags & kSmp16Bit) != 0;
    SampleFormat format;
    if (sh[30] == kPackAdpcm && !stereo && !is16Bit) {
      format = SampleFormats::Mono8Adpcm;
    } else {
      format = SampleFormat(is16Bit ? 16 : 8, stereo ? SampleLayout::StereoSplit : SampleLayout::Mono,
                            ByteOrder::Little, signedData ? SampleEncoding::Signed : SampleEncoding::Unsigned);
    }
    // A length the file cannot hold would only allocate silence: keep what the data can fill.
    const uint32_t available = file.Size() - dataOffset;
    const uint32_t frameBytes = format.NumChannels() * (is16Bit ? 2u : 1u);
    // ADPCM data starts with a 16-byte table and then packs two frames into a byte, so 116 bytes
    // hold 200 frames. For 16-bit stereo a frame takes 4 bytes, and 1000 bytes hold 250.
    const uint32_t maxFrames = format == SampleFormats::Mono8Adpcm ? (available > 16 ? (available - 16) * 2 : 0)
                                                                   : available / frameBytes;
    if (sample.length > maxFrames) sample.length = maxFrames;
    file.SeekTo(dataOffset);
    ReadSampleData(format, sample, file);
  }
  if (adlib)
    AddToLog(LogInformation, std::string("This track uses Adlib instruments, which are not supported by Quarvel."));

  // Patterns.
  if (!(loadFlags & LoadFlags::Patterns)) return true;
  const bool oldVersion = version < kSt3_20;
  const PATTERNINDEX numPatterns = static_cast<PATTERNINDEX>(std::min<uint32_t>(h.numPatterns(), kMaxS3mPatterns));
  uint32_t zxxLow = 0, zxxHigh = 0;
  bool zxxAbove15 = false;
  for (PATTERNINDEX pat = 0; pat < numPatterns; pat++) {
    const uint32_t offset = uint32_t(patternPointers[pat]) * 16;
    // Insert comes first so that a pattern without data still exists as 64 empty rows for the
    // orders that name it.
    if (!m_Patterns.Insert(pat, kRowsPerPattern) || offset == 0 || !file.SeekTo(offset) || file.AtEnd()) continue;
    file.SkipBytes(2);  // packed length
    ReadPackedRows(file, m_Patterns[pat], m_NumChannels, kRowsPerPattern, [&](PatternCell &cell, uint8_t mask) {
      // The callback must read the fields in this order, note with instrument, volume, then effect
      // with parameter, because it shares its cursor with ReadPackedRows.
      if (mask & 0x20) {
        const uint8_t note = file.ReadU8();
        // Octave and semitone sit in the two nibbles: 0x40 gives 4 * 12 + 0 + 13 = 61.
        if (note < 0xF0)
          cell.note = static_cast<NoteValue>((note >> 4) * 12 + (note & 0x0F) + 13);
        else
          cell.note = note == 0xFF ? NOTE_NONE : note;  // 0xFE is the note cut
        cell.instrument = file.ReadU8();
      }
      if (mask & 0x40) {
        const uint8_t v = file.ReadU8();
        // One byte serves two settings: 128 to 192 is panning from 0 to 64, so 160 gives 32, while
        // 65 to 127 counts as volume and is held at 64.
        if (v >= 128 && v <= 192) {
          cell.volumeCommand = VolumeCommand::Panning;
          cell.volumeParam = v - 128;
        } else {
          cell.volumeCommand = VolumeCommand::Volume;
          cell.volumeParam = std::min<uint8_t>(v, 64);
        }
      }
      if (mask & 0x80) {
        const uint8_t effect = file.ReadU8();
        const uint8_t param = file.ReadU8();
        // An effect byte of 0 leaves the cell's command as it was. The two tests after this block
        // look at the converted command, so they have to follow it; in an old file SA3 becomes S8B
        // there, since 3 ^ 8 is 0x0B.
        if (effect != 0) {
          cell.command = static_cast<EffectCommand>(effect);
          cell.param = param;
          ConvertS3MEffect(cell, false);
        }
        // Old files controlled stereo with SAx; that is panning.
        if (oldVersion && cell.command == EffectCommand::S3mExtended && (cell.param & 0xF0) == 0xA0)
          cell.param = static_cast<uint8_t>(0x80 | ((cell.param & 0x0F) ^ 8));
        // Counts the Zxx parameters below and above 8; 8 itself counts for neither. A single one
        // above 15 rules out the panning reading for the whole file.
        if (cell.command == EffectCommand::MidiMacro) {
          if (cell.param < 8)
            zxxLow++;
          else if (cell.param >= 9 && cell.param <= 15)
            zxxHigh++;
          else if (cell.param >= 16)
            zxxAbove15 = true;
        }
      }
    });
  }

  // Before Scream Tracker 3.20 some players took Z00 ... Z0F as panning; a file whose Zxx
  // commands look like that across its channels means it.
  const int64_t channels = m_NumChannels;
  // With 4 channels, two parameters below 8 and two above it pass: 4 in all, difference 0. Five
  // above and none below do not, as a difference of 5 is not under 4. The signed casts matter
  // because more low than high ones make the difference negative.
  if (oldVersion && !zxxAbove15 && int64_t(zxxLow + zxxHigh) >= channels &&
      int64_t(zxxHigh) - int64_t(zxxLow) < channels) {
    for (Pattern &pattern : m_Patterns) {
      if (!pattern.IsValid()) continue;
      for (ROWINDEX row = 0; row < pattern.GetNumRows(); row++) {
        PatternCell *cells = pattern.GetRow(row);
        for (CHANNELINDEX ch = 0; ch < pattern.GetNumChannels(); ch++) {
          if (cells[ch].command != EffectCommand::MidiMacro) continue;
          cells[ch].command = EffectCommand::S3mExtended;
          // No Zxx parameter is above 15 here, so setting the top bit gives S80 to S8F: Z05
          // becomes S85.
          cells[ch].param |= 0x80;
        }
      }
    }
  }
  return true;
}

}  // namespace Quarvel

// FastTracker 2 Extended Modules, and the files other trackers wrote in that format. Which
// program wrote the file is worked out from hints gathered while reading (tracker name, header
// sizes, empty-instrument layout, instrument types, loop types, extra chunks): files of the
// predecessor tracker Sendrix and of Quarvel itself need their own mix levels and switches.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "soundlib/formats/LoaderTools.h"
#include "soundlib/formats/Loaders.h"
#include "soundlib/model/SampleIO.h"
#include "soundlib/formats/XMTools.h"

namespace Quarvel {

namespace {

// Loads the file front to back while a set of origin hints is narrowed down, from which the mix
// levels and playback switches are chosen. From version 0x0104 on, patterns come first and sample
// data follows the headers of its instrument; older files put patterns and then the sample data
// after the instruments, so formats and sizes wait in a table indexed by song slot. The cursor
// position is shared by these steps: data that is not wanted, or that finds no slot, is still
// stepped over to reach the next record. Corrections to the order list need the final version and
// come last.
constexpr uint32_t kFileHeaderSize = 80;
constexpr uint32_t kInstrumentHeaderSize = 263;
constexpr uint32_t kSampleHeaderSize = 40;
// Samples beyond this get no song slot, but their headers and data are still stepped over.
constexpr uint32_t kMaxSamplesPerInstrument = 32;
constexpr uint16_t kVersionSamplesAfterHeaders = 0x0104;  // earlier files store all data at the end
constexpr uint8_t kAdpcmPacking = 0xAD;

// Origin hints gathered while reading.
enum XmHint : uint32_t {
  // LoadXM compares the whole hint set with this value, so it counts just until the first
  // instrument header has been looked at.
  Ft2Signature = 0x01,
  SendrixCandidate = 0x02,
  Sendrix109 = 0x04,
  QuarvelWritten = 0x08,
  SendrixExtensions = 0x10,
  // Starts as a guess from the file header and is dropped when an instrument contradicts it.
  Ft2Genuine = 0x20,
  Ft2Clone = 0x80,
};

struct XmFileHeader {
  std::array<uint8_t, kFileHeaderSize> raw{};
  const uint8_t *songName() const { return &raw[17]; }
  const uint8_t *trackerName() const { return &raw[38]; }
  uint16_t version() const { return PeekU16LE(&raw[58]); }
  // Counted from byte 60, where this field itself starts. The orders begin at byte 80, so a size
  // of 276 leaves room for 256 of them and puts the next part at 336.
  uint32_t headerSize() const { return PeekU32LE(&raw[60]); }
  uint16_t numOrders() const { return PeekU16LE(&raw[64]); }
  uint16_t restartPos() const { return PeekU16LE(&raw[66]); }
  uint16_t numChannels() const { return PeekU16LE(&raw[68]); }
  uint16_t numPatterns() const { return PeekU16LE(&raw[70]); }
  uint16_t numInstruments() const { return PeekU16LE(&raw[72]); }
  uint16_t flags() const { return PeekU16LE(&raw[74]); }
  uint16_t speed() const { return PeekU16LE(&raw[76]); }
  uint16_t tempo() const { return PeekU16LE(&raw[78]); }
  bool songNameHasZero() const { return std::memchr(songName(), 0, 20) != nullptr; }
};

// The 263-byte instrument header record.
struct XmInstrumentHeader {
  uint8_t raw[kInstrumentHeaderSize];
  uint32_t size() const { return PeekU32LE(raw); }
  const uint8_t *name() const { return raw + 4; }
  uint8_t type() const { return raw[26]; }
  uint16_t numSamples() const { return PeekU16LE(raw + 27); }
  uint32_t sampleHeaderSize() const { return PeekU32LE(raw + 29); }
  uint8_t sampleMap(int i) const { return raw[33 + i]; }
  // An envelope takes 48 bytes, 12 points of a tick word and a value word: point 2 of the second
  // envelope has its tick at 129 + 48 + 8 = 185.
  uint16_t envTick(int env, int point) const { return PeekU16LE(raw + 129 + env * 48 + point * 4); }
  uint16_t envValue(int env, int point) const { return PeekU16LE(raw + 131 + env * 48 + point * 4); }
  uint8_t envPoints(int env) const { return raw[225 + env]; }
  uint8_t envSustain(int env) const { return raw[227 + env * 3]; }
  uint8_t envLoopStart(int env) const { return raw[228 + env * 3]; }
  uint8_t envLoopEnd(int env) const { return raw[229 + env * 3]; }
  uint8_t envFlags(int env) const { return raw[233 + env]; }
  uint8_t vibType() const { return raw[235]; }
  uint8_t vibSweep() const { return raw[236]; }
  uint8_t vibDepth() const { return raw[237]; }
  uint8_t vibRate() const { return raw[238]; }
  uint16_t fadeOut() const { return PeekU16LE(raw + 239); }
  uint8_t midiEnabled() const { return raw[241]; }
  uint8_t midiChannel() const { return raw[242]; }
  uint16_t midiProgram() const { return PeekU16LE(raw + 243); }
  uint8_t pitchWheelRange() const { return raw[245]; }
  uint8_t firstReserved() const { return raw[247]; }
};

struct XmSampleHeader {
  uint8_t raw[kSampleHeaderSize];
  // In bytes, as are the loop fields; for ADPCM data it counts sample points instead.
  uint32_t length() const { return PeekU32LE(raw); }
  uint32_t loopStart() const { return PeekU32LE(raw + 4); }
  uint32_t loopLength() const { return PeekU32LE(raw + 8); }
  uint8_t volume() const { return raw[12]; }
  int8_t finetune() const { return static_cast<int8_t>(raw[13]); }
  uint8_t type() const { return raw[14]; }
  uint8_t pan() const { return raw[15]; }
  int8_t relativeNote() const { return static_cast<int8_t>(raw[16]); }
  uint8_t packing() const { return raw[17]; }
  const uint8_t *name() const { return raw + 18; }
  bool is16Bit() const { return (type() & 0x10) != 0; }
  bool isStereo() const { return (type() & 0x20) != 0; }
  // The marker counts just for 8-bit mono samples; with either other bit set the data is read as
  // plain delta values.
  bool isAdpcm() const { return packing() == kAdpcmPacking && !is16Bit() && !isStereo(); }

  SampleFormat format() const {
    if (isAdpcm()) return SampleFormats::Mono8Adpcm;
    return SampleFormat(is16Bit() ? 16 : 8, isStereo() ? SampleLayout::StereoSplit : SampleLayout::Mono,
                        ByteOrder::Little, SampleEncoding::Delta);
  }
  // Bytes of stored data that follow the headers.
  uint32_t dataBytes() const {
    // A 16-byte table and then two points to a byte: 1001 points take 1002 / 2 + 16 = 517 bytes.
    // The sum is done in 64 bits, as adding one could overflow.
    if (isAdpcm()) return static_cast<uint32_t>((uint64_t(length()) + 1) / 2 + 16);
    return length();
  }
};

// Frames the stored data of a sample can fill.
SmpLength FramesInData(const SampleFormat &format, uint32_t bytes) {
  // The reverse of dataBytes: 517 bytes give 1002 frames, one too many for an odd length, which is
  // why the caller takes the smaller value. Data no longer than the table gives none.
  if (format == SampleFormats::Mono8Adpcm) return bytes > 16 ? (bytes - 16) * 2 : 0;
  return bytes / format.DecodedFrameBytes();
}

// What a sample slot needs until its data is read (format versions before 0x0104).
struct PendingSample {
  SampleFormat format;
  // Stays zero for a slot that no stored header fills, so the later data pass takes nothing from
  // the file for it.
  uint32_t dataBytes = 0;
};

VolumeCommand ConvertVolumeByte(uint8_t v, uint8_t &param) {
  // 0x10 to 0x50 is a plain volume of 0 to 64. 0x51 to 0x5F and values below 0x10 end in the
  // default case and set nothing.
  if (v >= 0x10 && v <= 0x50) {
    param = v - 0x10;
    return VolumeCommand::Volume;
  }
  param = v & 0x0F;
  switch (v >> 4) {
    case 0x6: return VolumeCommand::VolSlideDown;
    case 0x7: return VolumeCommand::VolSlideUp;
    case 0x8: return VolumeCommand::FineVolDown;
    case 0x9: return VolumeCommand::FineVolUp;
    case 0xA: return VolumeCommand::VibratoSpeed;
    case 0xB: return VolumeCommand::VibratoDepth;
    // Sixteen positions in steps of 4: 0xC8 gives 32, 0xCF gives 60.
    case 0xC: param = static_cast<uint8_t>((v & 0x0F) * 4); return VolumeCommand::Panning;
    case 0xD: return VolumeCommand::PanSlideLeft;
    case 0xE: return VolumeCommand::PanSlideRight;
    case 0xF: return VolumeCommand::TonePortamento;
    default: param = 0; return VolumeCommand::None;
  }
}

void UnpackPattern(Pattern &pattern, FileCursor data, ROWINDEX rows, CHANNELINDEX channels) {
  for (ROWINDEX row = 0; row < rows; row++) {
    PatternCell *cells = pattern.GetRow(row);
    for (CHANNELINDEX ch = 0; ch < channels; ch++) {
      // Data that ends early leaves the remaining cells empty.
      if (data.AtEnd()) return;
      uint8_t note = 0, instr = 0, vol = 0, effect = 0, param = 0;
      const uint8_t b = data.ReadU8();
      // With the top bit clear the byte is the note of a full five-byte cell. Otherwise its low
      // five bits tell which fields follow: 0x83 brings a note and an instrument, 0x80 alone is an
      // empty cell.
      if (!(b & 0x80)) {
        note = b;
        instr = data.ReadU8();
        vol = data.ReadU8();
        effect = data.ReadU8();
        param = data.ReadU8();
      } else {
        if (b & 0x01) note = data.ReadU8();
        if (b & 0x02) instr = data.ReadU8();
        if (b & 0x04) vol = data.ReadU8();
        if (b & 0x08) effect = data.ReadU8();
        if (b & 0x10) param = data.ReadU8();
      }
      PatternCell &cell = cells[ch];
      // 97 is key off; 1 to 96 move up an octave to 13 to 108, matched by the offset of 12 in the
      // sample map that LoadXM fills. Higher values leave the note empty.
      if (note == 97)
        cell.note = NOTE_KEYOFF;
      else if (note >= 1 && note <= 96)
        cell.note = static_cast<NoteValue>(note + 12);
      cell.instrument = instr == 0xFF ? 0 : instr;
      if (effect != 0 || param != 0) {
        // The file's effect number stands in the command field just until the conversion below
        // replaces it in place.
        cell.command = static_cast<EffectCommand>(effect);
        cell.param = param;
        CSoundFile::ConvertProTrackerEffect(cell);
      }
      cell.volumeCommand = ConvertVolumeByte(vol, cell.volumeParam);
    }
  }
}

// Reads (and with Patterns in the load flags, creates) every stored pattern.
void ReadPatterns(CSoundFile &song, FileCursor &file, uint16_t version, uint16_t numPatterns, LoadFlags loadFlags) {
  song.m_Patterns.ResizeArray(std::min<PATTERNINDEX>(numPatterns, MAX_PATTERNS));
  for (uint32_t pat = 0; pat < numPatterns; pat++) {
    if (file.AtEnd()) break;
    const FileCursor::pos_type start = file.Position();
    const uint32_t headerLength = file.ReadU32LE();
    file.SkipBytes(1);  // packing type
    // Version 0x0102 stores the row count less one in a single byte, so 63 means 64 rows.
    ROWINDEX rows = version == 0x0102 ? file.ReadU8() + 1u : file.ReadU16LE();
    const uint16_t packedSize = file.ReadU16LE();
    if (rows == 0 || rows > MAX_PATTERN_ROWS) rows = 64;
    // Goes by the stated header length, not by the fields read, so longer headers are stepped
    // over. The sum is made in 64 bits and capped; a position that cannot be reached sends the
    // cursor to the end, which ends the loop.
    if (!file.SeekTo(uint32_t(std::min<uint64_t>(uint64_t(start) + headerLength, 0xFFFFFFFFu)))) file.SeekTo(file.Size());
    // Taken before the checks that follow, so that a pattern left out still moves the cursor to
    // the next one.
    FileCursor data = file.TakeSubCursor(packedSize);
    if (!(loadFlags & LoadFlags::Patterns) || pat >= MAX_PATTERNS) continue;
    if (!song.m_Patterns.Insert(static_cast<PATTERNINDEX>(pat), rows)) continue;
    // No packed data means a pattern of empty rows, which Insert has already made.
    if (packedSize != 0) UnpackPattern(song.m_Patterns[static_cast<PATTERNINDEX>(pat)], data, rows, song.GetNumChannels());
  }
}

// Envelope of an instrument header: 0 volume, 1 panning.
void ConvertEnvelope(const XmInstrumentHeader &h, int which, InstrumentEnvelope &env) {
  env.pointCount = std::min<uint32_t>(h.envPoints(which), 12);
  for (uint32_t p = 0; p < env.pointCount; p++) {
    uint16_t tick = h.envTick(which, p);
    // Some writers stored only the low byte of growing ticks.
    if (p > 0 && tick < env.ticks[p - 1]) {
      // The high byte of the previous tick is put back, and 256 is added if that still falls
      // behind: 10 after 250 becomes 266, while 80 after 300 becomes 336 at once.
      tick = static_cast<uint16_t>((env.ticks[p - 1] & 0xFF00) | (tick & 0xFF));
      if (tick < env.ticks[p - 1]) tick = static_cast<uint16_t>(tick + 256);
    }
    env.ticks[p] = tick;
    env.values[p] = static_cast<uint8_t>(h.envValue(which, p) & 0xFF);
  }
  // Done after the loop, so that the second point is compared with the first tick as stored.
  if (env.pointCount) env.ticks[0] = 0;
  const uint8_t flags = h.envFlags(which);
  env.flags.reset();
  env.flags.set(EnvelopeFlags::Enabled, (flags & 1) && env.pointCount > 0);
  if ((flags & 2) && h.envSustain(which) < 12) {
    env.flags.set(EnvelopeFlags::Sustain);
    env.sustainStart = env.sustainEnd = h.envSustain(which);
  }
  if ((flags & 4) && h.envLoopEnd(which) < 12 && h.envLoopEnd(which) >= h.envLoopStart(which)) {
    env.flags.set(EnvelopeFlags::Loop);
    env.loopStart = h.envLoopStart(which);
    env.loopEnd = h.envLoopEnd(which);
  }
}

// Decodes a sample from its stored data range; a length the range cannot fill is cut to what
// the data holds, so that a hostile header cannot make us allocate silence.
void ReadXmSampleData(SongSample &sample, const SampleFormat &format, FileCursor data) {
  if (sample.length == 0 || !data.Valid()) return;
  // A header that claims 100000 frames over 2000 bytes of 16-bit mono data gets 1000.
  sample.length = std::min(sample.length, FramesInData(format, data.Size()));
  if (sample.length == 0) return;
  ReadSampleData(format, sample, data);
}

// The song sample slot for the next sample of an instrument (`taken` holds the slots it has
// so far); 0 when the song has no slot left.
SAMPLEINDEX AllocateXmSampleSlot(CSoundFile &song, const std::vector<SAMPLEINDEX> &taken) {
  // Three attempts follow one another: a new slot at the end, then a slot without data, then a
  // sample that no instrument plays.
  const uint32_t candidate = uint32_t(song.m_NumSamples) + 1;
  if (candidate < MAX_SAMPLES) return static_cast<SAMPLEINDEX>(candidate);
  // Slots handed to the current instrument are not in its sample map yet, so the searches below
  // would take them for free ones.
  auto isTaken = [&taken](SAMPLEINDEX s) { return std::find(taken.begin(), taken.end(), s) != taken.end(); };
  auto forEachInstrument = [&song](auto &&fn) {
    for (INSTRUMENTINDEX i = 1; i < MAX_INSTRUMENTS; i++)
      if (SongInstrument *ins = song.GetInstrument(i)) fn(*ins);
  };
  // A slot whose sample has no data is free to take, once no instrument plays it any more.
  for (SAMPLEINDEX s = 1; s <= song.m_NumSamples; s++) {
    if (song.GetSample(s).HasData() || isTaken(s)) continue;
    // Earlier instruments that point here would otherwise play the sample that is about to move
    // in.
    forEachInstrument([s](SongInstrument &ins) {
      for (uint16_t &entry : ins.sampleMap)
        if (entry == s) entry = 0;
    });
    return s;
  }
  // Else a sample that no instrument plays.
  std::vector<bool> used(MAX_SAMPLES, false);
  forEachInstrument([&used](SongInstrument &ins) {
    for (uint16_t entry : ins.sampleMap)
      if (entry < MAX_SAMPLES) used[entry] = true;
  });
  for (SAMPLEINDEX s = 1; s <= song.m_NumSamples; s++)
    if (!used[s] && !isTaken(s)) return s;
  return 0;
}

}  // namespace

bool CSoundFile::LoadXM(FileCursor &file, LoadFlags loadFlags) {
  file.Rewind();
  XmFileHeader h;
  if (file.ReadInto(h.raw.data(), kFileHeaderSize) != kFileHeaderSize) return false;
  if (h.numChannels() < 1 || h.numChannels() > MAX_BASECHANNELS) return false;
  if (std::memcmp(h.raw.data(), "Extended Module: ", 17) != 0) return false;
  if (!file.HasBytes(h.numOrders())) return false;
  if (loadFlags == LoadFlags::HeaderOnly) return true;

  // The checks that can refuse the file are finished by now, so a false return leaves the song
  // untouched.
  ResetForFormat(ModuleType::XM);
  for (ChannelSettings &settings : m_ChannelSettings) settings.Reset();
  m_MixLevels = MixLevels_Compatible;

  // Tracker name.
  const uint8_t *tracker = h.trackerName();
  const uint16_t version = h.version();
  uint32_t hints = 0;
  if (std::memcmp(tracker, "FastTracker ", 12) != 0) {
    hints = SendrixExtensions;
    m_MadeWithTracker = PaddedFieldText(tracker, 20);
    // The bare name padded with spaces keeps the mix levels set above; further text after it
    // selects the FastTracker 2 ones.
    if (std::memcmp(tracker, "MilkyTracker", 12) == 0 &&
        !std::all_of(tracker + 12, tracker + 20, [](uint8_t c) { return c == ' '; }))
      m_MixLevels = MixLevels_CompatibleFt2;
    if (std::memcmp(tracker, "MadTracker 2.0\0", 15) == 0) {
      m_PlaybackBehaviour.reset(PlaybackBehaviour::Ft2Arpeggio);
      m_PlaybackBehaviour.reset(PlaybackBehaviour::Ft2PortaNoNote);
    }
  } else if (h.headerSize() == 276 && std::memcmp(tracker + 12, "v2.00   ", 8) == 0) {
    // Two origins share this name and header size, so both stay possible until the instruments
    // have been read. A zero in the song name speaks for a clone.
    if (version >= 0x0104)
      hints = SendrixCandidate | (h.songNameHasZero() ? Ft2Clone : Ft2Genuine);
    else
      hints = Ft2Genuine | SendrixExtensions;
  } else if (std::memcmp(tracker + 12, "v 2.00  ", 8) == 0) {
    // Spelled with a space after the v; the size of the first instrument header decides what this
    // means.
    hints = Ft2Signature;
  } else {
    hints = SendrixExtensions;
    m_MadeWithTracker = "FastTracker Clone";
  }

  // Song settings.
  m_SongName = PaddedFieldText(h.songName(), 20);
  // Needed before the patterns are read, as UnpackPattern gets its channel count from the song.
  m_NumChannels = h.numChannels();
  m_MinPeriod = 1;
  m_MaxPeriod = 31999;
  m_RestartOrder = h.restartPos();
  m_NumInstruments = std::min<INSTRUMENTINDEX>(h.numInstruments(), MAX_INSTRUMENTS - 1);
  if (h.speed()) m_DefaultSpeed = h.speed();
  if (h.tempo()) m_DefaultTempo = TempoValue(std::clamp<uint32_t>(h.tempo(), 32, 512));
  if (h.flags() & 0x0001) m_SongFlagSet.set(SongFlags::LinearSlides);
  if (h.flags() & 0x1000) m_SongFlagSet.set(SongFlags::ExtendedFilterRange);

  const uint32_t numOrders = std::min<uint32_t>(h.numOrders(), MAX_ORDERS);
  Order().resize(static_cast<ORDERINDEX>(numOrders), ORDER_STOP);
  for (uint32_t i = 0; i < numOrders; i++) Order()[static_cast<ORDERINDEX>(i)] = file.ReadU8();
  if (numOrders == 0 && (hints & Ft2Genuine)) Order().resize(1, 0);
  // Order bytes beyond MAX_ORDERS have not been read, so the next position is worked out from the
  // header size: 60 + 276 = 336.
  if (!file.SeekTo(uint32_t(std::min<uint64_t>(60ull + h.headerSize(), 0xFFFFFFFFu)))) file.SeekTo(file.Size());

  const bool samplesAfterHeaders = version >= kVersionSamplesAfterHeaders;
  const bool wantSamples = !!(loadFlags & LoadFlags::SampleData);
  if (samplesAfterHeaders) ReadPatterns(*this, file, version, h.numPatterns(), loadFlags);

  // Instruments.
  std::vector<PendingSample> pending(MAX_SAMPLES);
  // Collects the packing bytes over the whole file, so it stays zero when no sample header had a
  // bit set there.
  uint8_t packingOr = 0;
  int firstInstrumentType = -1;
  for (INSTRUMENTINDEX insIndex = 1; insIndex <= m_NumInstruments; insIndex++) {
    // A copy of the cursor reads the size, which is the first field of the record, so that the
    // record itself is then read from its start.
    FileCursor peek = file;
    uint32_t headerSize = peek.ReadU32LE();
    if (headerSize == 0) headerSize = kInstrumentHeaderSize;
    XmInstrumentHeader ih;
    file.ReadRecordPrefix(ih.raw, headerSize);
    const uint32_t numSamples = ih.numSamples();
    const uint32_t storedSampleHeaderSize = ih.sampleHeaderSize();
    const uint32_t sampleHeaderSize = storedSampleHeaderSize ? storedSampleHeaderSize : kSampleHeaderSize;

    // True for the first instrument at most, since each outcome changes the value.
    if (hints == Ft2Signature) {
      hints |= SendrixExtensions;
      if (headerSize == 245) {
        m_LastSavedWithVersion = MakeVersion(0x01, 0x00, 0x00, 0xA5);
        m_MadeWithTracker = "Sendrix Tracker 1.0 alpha";
      } else if (headerSize == 263) {
        m_LastSavedWithVersion = MakeVersion(0x01, 0x00, 0x00, 0xB3);
        m_MadeWithTracker = "Sendrix Tracker 1.0 beta";
      } else {
        hints = SendrixExtensions;
      }
    } else if (numSamples == 0) {
      // An empty instrument gives its writer away: a full 263-byte header without a sample header
      // size speaks for Sendrix, while otherwise a size other than 33 rules out FastTracker 2.
      if (headerSize == 263 && storedSampleHeaderSize == 0 && (hints & SendrixCandidate))
        hints |= SendrixExtensions;
      else if ((hints & (Ft2Genuine | Ft2Clone)) && headerSize != 33)
        hints = 0;
    }

    SongInstrument *ins = AllocateInstrument(insIndex);
    if (ins == nullptr) break;
    ins->fadeOut = ih.fadeOut();
    ConvertEnvelope(ih, 0, ins->volumeEnvelope);
    ConvertEnvelope(ih, 1, ins->panEnvelope);
    std::array<uint8_t, 96> localMap{};
    // Entries that name a sample the instrument does not have go to its first one.
    for (int n = 0; n < 96; n++) localMap[n] = ih.sampleMap(n) < numSamples ? ih.sampleMap(n) : 0;
    CopyFieldText(ins->name, sizeof(ins->name), PaddedFieldText(ih.name(), 22));
    if (ih.midiEnabled()) {
      // Channel and program are stored from zero and kept from one: channel 0 becomes 1 and
      // program 127 becomes 128. Higher values are held at those upper limits, 16 and 128.
      ins->midiChannel = static_cast<uint8_t>(std::clamp<uint32_t>(ih.midiChannel() + 1u, 1, 16));
      ins->midiProgram = static_cast<uint8_t>(std::min<uint32_t>(ih.midiProgram(), 127) + 1);
    } else {
      ins->midiProgram = ih.type();
    }
    ins->pitchWheelDepth = static_cast<int8_t>(ih.pitchWheelRange());

    if (firstInstrumentType < 0)
      firstInstrumentType = ih.type();
    else if (ih.type() != firstInstrumentType && (hints & Ft2Genuine))
      hints = (hints & ~uint32_t(Ft2Genuine)) | Ft2Clone;

    // Song sample slots for at most 32 of the instrument's samples.
    std::vector<SAMPLEINDEX> slots;
    if (numSamples > 0) {
      if (ih.midiEnabled() || ih.midiChannel() || ih.midiProgram() || ih.firstReserved())
        hints &= ~uint32_t(Ft2Signature | SendrixCandidate);
      const uint32_t wanted = std::min(numSamples, kMaxSamplesPerInstrument);
      for (uint32_t k = 0; k < wanted; k++) {
        const SAMPLEINDEX slot = AllocateXmSampleSlot(*this, slots);
        if (slot == 0) break;
        slots.push_back(slot);
        // Raised at once, because the next call offers the slot after m_NumSamples and would hand
        // out the same one again. The larger value is kept, as a reused slot may lie lower.
        m_NumSamples = std::max(m_NumSamples, slot);
      }
      for (int n = 0; n < 96; n++) {
        // Entries beyond the slots handed out are kept as stored, as song sample numbers.
        ins->sampleMap[n + 12] = localMap[n] < slots.size() ? slots[localMap[n]] : localMap[n];
      }
    }

    // Sample headers.
    std::vector<XmSampleHeader> headers;
    for (uint32_t k = 0; k < numSamples; k++) {
      if (k >= slots.size() && file.AtEnd()) break;  // nothing more to skip
      XmSampleHeader sh;
      file.ReadRecordPrefix(sh.raw, sampleHeaderSize);
      // Kept for samples without a slot as well, since their sizes are needed to step over the
      // data.
      headers.push_back(sh);
      packingOr |= sh.packing();
      if ((sh.type() & 3) == 3 && (hints & SendrixCandidate)) hints |= Sendrix109;
      if (k >= slots.size()) continue;

      SongSample &sample = m_Samples[slots[k]];
      sample.Initialize(ModuleType::XM);
      sample.volume = sh.volume() > 64 ? 256 : static_cast<uint16_t>(sh.volume() * 4);
      sample.pan = sh.pan();
      sample.flags.set(SampleFlags::Panning);
      sample.finetune = sh.finetune();
      sample.transpose = sh.relativeNote();
      // Turns bytes into frames: 4000 bytes of 16-bit stereo are shifted by 2 to 1000 frames.
      uint32_t shift = (sh.is16Bit() ? 1 : 0) + (sh.isStereo() ? 1 : 0);
      sample.length = sh.length() >> shift;
      sample.loopStart = sh.loopStart() >> shift;
      // Start and length are added in bytes and in 64 bits before the shift; a sum too large is
      // held at the highest 32-bit value.
      sample.loopEnd = static_cast<SmpLength>(std::min<uint64_t>(uint64_t(sh.loopStart()) + sh.loopLength(), 0xFFFFFFFFu) >> shift);
      sample.flags.set(SampleFlags::Is16Bit, sh.is16Bit());
      sample.flags.set(SampleFlags::Stereo, sh.isStereo());
      if ((sh.type() & 3) != 0 && sample.loopStart < sample.length && sample.loopStart < sample.loopEnd) {
        sample.flags.set(SampleFlags::Loop);
        sample.flags.set(SampleFlags::PingPongLoop, (sh.type() & 2) != 0);
      }
      SanitizeLoops(sample);
      // The file holds vibrato for the instrument, the song for the sample, so an instrument's
      // samples get the same copy.
      sample.vibratoType = ih.vibType();
      sample.vibratoSweep = ih.vibSweep();
      sample.vibratoDepth = ih.vibDepth();
      sample.vibratoRate = ih.vibRate();
      CopyFieldText(m_SampleNames[slots[k]], MAX_SAMPLENAME, PaddedFieldText(sh.name(), 22));
      pending[slots[k]] = {sh.format(), sh.dataBytes()};
    }

    // The data of an instrument's samples comes after the last of its sample headers, so it takes
    // a second loop.
    if (samplesAfterHeaders) {
      for (uint32_t k = 0; k < headers.size(); k++) {
        FileCursor data = file.TakeSubCursor(headers[k].dataBytes());
        if (k < slots.size() && wantSamples) ReadXmSampleData(m_Samples[slots[k]], headers[k].format(), data);
      }
    }
  }

  if (packingOr == 0 && (hints & SendrixCandidate) && h.songNameHasZero()) hints |= SendrixExtensions;

  // Samples alone still need the pattern pass: it moves the cursor to the sample data, and inserts
  // no pattern without the Patterns flag.
  if (!samplesAfterHeaders && (!!(loadFlags & LoadFlags::Patterns) || wantSamples)) {
    ReadPatterns(*this, file, version, h.numPatterns(), loadFlags);
    for (SAMPLEINDEX smp = 1; smp <= m_NumSamples; smp++) {
      FileCursor data = file.TakeSubCursor(pending[smp].dataBytes);
      if (wantSamples) ReadXmSampleData(m_Samples[smp], pending[smp].format, data);
    }
  }

  // Extra chunks.
  if (file.MatchSignature("text")) {
    const uint32_t length = file.ReadU32LE();
    FileCursor text = file.TakeSubCursor(length);
    std::vector<uint8_t> copy;  // only for a stream: the text's bytes, not the whole file
    const uint8_t *bytes = nullptr;
    const uint32_t size = text.View(text.Size(), bytes, copy);
    m_SongMessage = size ? ReadSongMessage(bytes, size, LineEndingMode::CR) : std::string();
    hints |= SendrixExtensions;
  }
  if (file.MatchSignature("MIDI")) {
    const uint32_t length = file.ReadU32LE();
    file.ReadRecordPrefix(m_Macros, length);
    m_Macros.NormaliseTexts();
    m_SongFlagSet.set(SongFlags::EmbedMidiConfig);
    hints |= SendrixExtensions;
  }
  if (file.MatchSignature("PNAM")) {
    FileCursor names = file.TakeSubCursor(file.ReadU32LE());
    // Names are 32 bytes long; a chunk cut short names just the patterns it has full records for.
    const uint32_t count = std::min<uint32_t>(m_Patterns.Size(), names.Size() / 32);
    for (PATTERNINDEX pat = 0; pat < count; pat++) {
      char name[33] = {};
      names.ReadText(name, 32, TextMode::ZeroOrFull);
      m_Patterns[pat].name = name;
    }
    hints |= SendrixExtensions;
  }
  if (file.MatchSignature("CNAM")) {
    FileCursor names = file.TakeSubCursor(file.ReadU32LE());
    const uint32_t count = std::min<uint32_t>(m_NumChannels, names.Size() / 20);
    for (CHANNELINDEX ch = 0; ch < count; ch++) names.ReadText(m_ChannelSettings[ch].name, 20, TextMode::ZeroOrFull);
    hints |= SendrixExtensions;
  }
  if (file.HasBytes(8) && ReadPluginChunks(file)) hints |= SendrixExtensions;

  // Made-with text and version.
  if (hints & SendrixExtensions) {
    // Tested first, because Sendrix109 is set on top of SendrixCandidate, which would otherwise
    // choose 1.16.
    if (hints & Sendrix109) {
      m_LastSavedWithVersion = MakeVersion(1, 0x09, 0, 0);
      m_MadeWithTracker = "Sendrix Tracker 1.09";
    } else if (hints & SendrixCandidate) {
      m_LastSavedWithVersion = MakeVersion(1, 0x16, 0, 0);
      m_MadeWithTracker = "Sendrix Tracker 1.16";
    }
  }
  if (std::memcmp(tracker, "Quarvel ", 8) == 0) {
    // The name field has 20 bytes, 8 for the name and 12 for the version. This match replaces
    // whatever hints were gathered before.
    m_LastSavedWithVersion = ParseQuarvelVersion(std::string(reinterpret_cast<const char *>(tracker) + 8, 12));
    m_MixLevels =
        m_LastSavedWithVersion < MakeVersion(0x01, 0x22, 0x07, 0x19) ? MixLevels_Compatible : MixLevels_CompatibleFt2;
    hints = SendrixExtensions | QuarvelWritten;
  }
  if (m_LastSavedWithVersion != 0 && !(hints & QuarvelWritten)) {
    // Plays as Sendrix played it.
    m_MixLevels = MixLevels_Legacy0;
    m_PlaybackBehaviour.reset();
  }
  if (hints & Ft2Genuine) {
    // Comes after the Sendrix block, so its mix levels win when both apply.
    m_MixLevels = MixLevels_CompatibleFt2;
    if (!m_SongFlagSet[SongFlags::EmbedMidiConfig]) m_Macros.ClearZxxMacros();
    if (version >= 0x0104) m_PlaybackBehaviour.set(PlaybackBehaviour::Ft2VolumeRamping);
  }
  if (m_MadeWithTracker.empty())
    m_MadeWithTracker = (hints & Ft2Genuine) ? "FastTracker 2 or compatible" : "Unknown";

  if (!file.AtEnd()) {
    bool found = false;
    if (m_NumInstruments != 0 && ReadInstrumentExtensions(file)) found = true;
    if (ReadSongExtensions(file)) found = true;
    // Extensions in a file of unknown version count as 1.17, and from that version on the program
    // is named Quarvel.
    if (found && m_LastSavedWithVersion == 0) m_LastSavedWithVersion = MakeVersion(1, 0x17, 0, 0);
    if (m_LastSavedWithVersion >= MakeVersion(1, 0x17, 0, 0))
      m_MadeWithTracker = "Quarvel " + QuarvelVersionText(m_LastSavedWithVersion);
  }

  // Older versions wrote 254 and 255 into the order list as markers.
  if (m_LastSavedWithVersion != 0 && m_LastSavedWithVersion < MakeVersion(0x01, 0x22, 0x02, 0x02)) {
    // Has to run before the last step, which creates patterns for entries up to 255 and would make
    // the markers look like real ones.
    ModSequence &order = Order();
    if (!m_Patterns.IsValidPat(254)) {
      std::vector<PATTERNINDEX> kept;
      for (PATTERNINDEX p : order) if (p != 254) kept.push_back(p);
      const ORDERINDEX length = order.GetLength();
      // The remaining entries close up and the freed end is filled with stops, so the length is
      // kept: 0, 254, 1 becomes 0, 1, stop.
      for (ORDERINDEX i = 0; i < length; i++) order[i] = i < kept.size() ? kept[i] : ORDER_STOP;
    }
    if (!m_Patterns.IsValidPat(255)) {
      for (ORDERINDEX i = 0; i < order.GetLength(); i++)
        if (order[i] == 255) order[i] = ORDER_STOP;
    }
  }

  // FastTracker 2 holds every pattern an order entry can name, an unsaved one being 64 empty
  // rows: an entry above the stored patterns plays as such a pattern, in playback and the walk.
  if (!!(loadFlags & LoadFlags::Patterns)) {
    for (PATTERNINDEX p : Order()) {
      // With 10 stored patterns and the entries 3 and 12, pattern 12 is made but 10 and 11 are
      // not. A number below the stored count is left alone even if that pattern could not be
      // loaded.
      if (p >= h.numPatterns() && p <= 0xFF && !m_Patterns.IsValidPat(p)) m_Patterns.Insert(p, 64);
    }
  }
  return true;
}

}  // namespace Quarvel

// Tiny writers of the less common module formats, so that a test builds a file in a few lines:
//
//   quarvel_test::MtmWriter w;
//   w.channels = 4;
//   w.samples.push_back({.name = "bass", .data = quarvel_test::Ramp(100)});
//   w.track(1, 0, {.note = 25, .instrument = 1, .effect = 0xC, .param = 0x20});  // track 1, row 0
//   w.pattern(0, {1, 0, 0, 0});                                                      // pattern 0 uses track 1
//   auto bytes = w.build();
//
// Every writer fills in plausible defaults and writes exactly the fields a test sets; raw bytes
// can be patched afterwards (ByteWriter::Patch*) to build damaged files. Nothing here depends on
// the library.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quarvel_test {

using Bytes = std::vector<uint8_t>;

// Little- and big-endian byte output.
class ByteWriter {
 public:
  ByteWriter &u8(uint32_t v) { bytes.push_back(static_cast<uint8_t>(v)); return *this; }
  ByteWriter &u16le(uint32_t v) { return u8(v).u8(v >> 8); }
  ByteWriter &u32le(uint32_t v) { return u16le(v).u16le(v >> 16); }
  ByteWriter &u16be(uint32_t v) { return u8(v >> 8).u8(v); }
  ByteWriter &u32be(uint32_t v) { return u16be(v >> 16).u16be(v); }
  // Text in a field of `size` bytes (cut or zero-padded); size 0 writes the text as it is.
  ByteWriter &text(const std::string &s, size_t size = 0, char pad = 0);
  ByteWriter &zeros(size_t n) { bytes.insert(bytes.end(), n, 0); return *this; }
  ByteWriter &raw(const Bytes &b) { bytes.insert(bytes.end(), b.begin(), b.end()); return *this; }
  ByteWriter &raw(std::initializer_list<uint8_t> b) { bytes.insert(bytes.end(), b); return *this; }
  // Pads with zeros up to the given size.
  ByteWriter &padTo(size_t size) { if (bytes.size() < size) bytes.resize(size, 0); return *this; }
  size_t size() const { return bytes.size(); }
  void patchU16le(size_t at, uint32_t v) { bytes.at(at) = uint8_t(v); bytes.at(at + 1) = uint8_t(v >> 8); }
  void patchU32le(size_t at, uint32_t v) { patchU16le(at, v); patchU16le(at + 2, v >> 16); }
  void patchU16be(size_t at, uint32_t v) { bytes.at(at) = uint8_t(v >> 8); bytes.at(at + 1) = uint8_t(v); }
  void patchU32be(size_t at, uint32_t v) { patchU16be(at, v >> 16); patchU16be(at + 2, v); }

  Bytes bytes;
};

// A chunk: 4-byte id (or 2 bytes for two-letter ids), 32-bit length and body.
Bytes IffChunk(const std::string &id, const Bytes &body, bool bigEndian, bool padEven = false);

// A ramp 0, 1, 2 ... of n signed 8-bit values (wrapping at 127) as stored bytes.
Bytes Ramp(size_t n);

// ---------------------------------------------------------------- MultiTracker

struct MtmCell {
  uint8_t note = 0;        // 6-bit stored note (0 = none)
  uint8_t instrument = 0;  // 6 bits
  uint8_t effect = 0;
  uint8_t param = 0;
};

struct MtmSample {
  std::string name;
  Bytes data;  // stored bytes (unsigned PCM)
  uint32_t loopStart = 0, loopEnd = 0;  // bytes
  int8_t finetune = 0;
  uint8_t volume = 64;
  bool is16Bit = false;
  uint32_t storedLength = UINT32_MAX;  // UINT32_MAX = the data's size
};

struct MtmWriter {
  std::string title = "mtm song";
  uint8_t version = 0x10;
  uint8_t channels = 4;
  uint8_t rowsPerPattern = 64;
  std::array<uint8_t, 32> pan{};  // low nibble used
  std::vector<uint8_t> orders{0};
  std::vector<MtmSample> samples;
  std::string message;           // stored as given (length = size)
  std::map<int, std::array<MtmCell, 64>> tracks;       // 1-based track number
  std::map<int, std::array<uint16_t, 32>> patterns;    // pattern -> track numbers
  int numTracks = -1;     // -1 = highest track written
  int lastPattern = -1;   // -1 = highest pattern written

  MtmWriter &track(int number, int row, MtmCell cell) { tracks[number][row] = cell; return *this; }
  MtmWriter &pattern(int index, std::initializer_list<uint16_t> trackNumbers);
  Bytes build() const;
};

// ---------------------------------------------------------------- Scream Tracker 2

struct StmCell {
  uint8_t note = 0xFF;     // stored byte: octave << 4 | semitone, 0xFE / 0xFC note cut, 0xFF none
  uint8_t instrument = 0;  // 0 ... 31
  uint8_t volume = 65;     // 0 ... 64, 65 = none
  uint8_t effect = 0;      // 0 ... 15 (1 = A ... 10 = J)
  uint8_t param = 0;
};

struct StmSample {
  std::string name;
  Bytes data;  // signed 8-bit
  uint16_t loopStart = 0, loopEnd = 0xFFFF;
  uint8_t volume = 64;
  uint16_t c5Speed = 8363;
};

struct StmWriter {
  std::string title = "stm song";
  std::string tracker = "!Scream!";
  uint8_t fileType = 2;
  uint8_t versionMajor = 2, versionMinor = 21;
  uint8_t tempo = 0x60;
  uint8_t globalVolume = 64;
  std::vector<uint8_t> orders{0};  // the rest of the 128 bytes is 0xFF
  std::vector<StmSample> samples;  // at most 31
  std::map<std::array<int, 3>, StmCell> cells;  // (pattern, row, channel)
  int numPatterns = -1;            // -1 = highest pattern written + 1

  StmWriter &cell(int pattern, int row, int channel, StmCell c) { cells[{pattern, row, channel}] = c; return *this; }
  Bytes build() const;
};

// ---------------------------------------------------------------- Composer 669

struct C669Sample {
  std::string name;
  Bytes data;  // unsigned 8-bit
  uint32_t loopStart = 0, loopEnd = 0xFFFFF;
  uint32_t storedLength = UINT32_MAX;  // UINT32_MAX = the data's size
};

struct C669Writer {
  std::string signature = "if";
  std::string message;  // 108 bytes: the first 36 are also the song name
  uint8_t restart = 0;
  std::vector<uint8_t> orders{0};        // rest of the 128 bytes: 0xFF
  std::map<int, uint8_t> tempo, breaks;  // per pattern; defaults 4 and 63
  std::vector<C669Sample> samples;
  std::map<std::array<int, 3>, std::array<uint8_t, 3>> cells;  // (pattern, row, channel) -> raw bytes
  int numPatterns = -1;

  // Note (0 ... 63 stored), sample (0-based), volume nibble, effect byte (0xFF none).
  C669Writer &note(int pattern, int row, int channel, int note, int sample, int volume, uint8_t effect = 0xFF) {
    cells[{pattern, row, channel}] = {static_cast<uint8_t>((note << 2) | ((sample >> 4) & 3)),
                                      static_cast<uint8_t>(((sample & 15) << 4) | (volume & 15)), effect};
    return *this;
  }
  C669Writer &effect(int pattern, int row, int channel, uint8_t effect) {
    cells[{pattern, row, channel}] = {0xFF, 0x00, effect};
    return *this;
  }
  Bytes build() const;
};

// ---------------------------------------------------------------- UltraTracker

struct UltEvent {
  uint8_t note = 0, sample = 0;
  uint8_t effects = 0;          // low nibble: first effect, high nibble: second
  uint8_t param1 = 0, param2 = 0;
  uint8_t repeat = 1;           // above 1: stored with the repeat marker
};

struct UltSample {
  std::string name, fileName;
  Bytes data;  // signed, 8- or 16-bit little-endian
  uint32_t loopStart = 0, loopEnd = 0;
  uint8_t volume = 255, flags = 0;  // 4 16-bit, 8 loop, 16 ping-pong
  uint16_t c2Speed = 8363;          // version 4 only
  int16_t finetune = 0;
};

struct UltWriter {
  char version = '4';
  std::string title = "ult song";
  std::vector<std::string> messageLines;  // 32 characters each
  std::vector<UltSample> samples;
  std::vector<uint8_t> orders{0};         // rest of the 256 bytes: 0xFF
  int channels = 4, patterns = 1;
  std::vector<uint8_t> pans;              // version 3 and later
  // (channel, pattern) -> events in order; rows not covered are written empty.
  std::map<std::array<int, 2>, std::vector<UltEvent>> tracks;

  Bytes build() const;
};

// ---------------------------------------------------------------- Farandole Composer

struct FarSample {
  int slot = 0;  // 0 ... 63
  std::string name;
  Bytes data;    // signed, 8- or 16-bit
  uint32_t loopStart = 0, loopEnd = 0;  // bytes
  bool is16Bit = false, loop = false;
};

struct FarPattern {
  int rows = 64;
  int breakRow = -1;  // -1 = rows - 2, the pattern's own end (as the tracker stores it)
  std::map<std::array<int, 2>, std::array<uint8_t, 4>> cells;  // (row, channel) -> note, instrument, volume, effect
};

struct FarWriter {
  std::string title = "far song";
  std::string message;
  uint8_t speed = 4;
  std::array<uint8_t, 16> on{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  std::array<uint8_t, 16> pan{};
  std::vector<uint8_t> orders{0};  // rest of the 256 bytes: 0xFF
  uint8_t restart = 0;
  int songLength = -1;             // -1 = size of orders
  std::map<int, FarPattern> patterns;
  std::vector<FarSample> samples;
  int headerLengthDelta = 0;       // added to the stored header length

  Bytes build() const;
};

// ---------------------------------------------------------------- PolyTracker

struct PtmCell {
  int note = -1, instrument = 0;     // note -1: no note/instrument bytes
  int effect = -1, param = 0;        // effect -1: no effect bytes
  int volume = -1;                   // -1: no volume byte
};

struct PtmSample {
  std::string name, fileName;
  uint8_t flags = 1;  // type 1 (PCM); 4 loop, 8 ping-pong, 16 16-bit
  uint8_t volume = 64;
  uint16_t c4Speed = 8363;
  Bytes data;         // stored (delta) bytes
  uint32_t loopStart = 0, loopEnd = 0;  // bytes
};

struct PtmWriter {
  std::string title = "ptm song";
  uint8_t versionMajor = 2, versionMinor = 3;
  int channels = 4;
  std::array<uint8_t, 32> pan{};
  std::vector<uint8_t> orders{0};
  std::vector<PtmSample> samples{PtmSample{}};
  std::map<std::array<int, 3>, PtmCell> cells;  // (pattern, row, channel)
  int numPatterns = -1;
  uint16_t flags = 0;

  Bytes build() const;
};

// ---------------------------------------------------------------- Oktalyzer

struct OktSample {
  std::string name;
  Bytes data;
  uint16_t loopStartWords = 0, loopLengthWords = 0;
  uint16_t volume = 64, mode = 1;  // mode 1: 8-bit, 0 or 2: 7-bit
  uint32_t storedLength = UINT32_MAX;
};

struct OktPattern {
  int rows = 64;
  std::map<std::array<int, 2>, std::array<uint8_t, 4>> cells;  // (row, channel) -> note, instrument, effect, param
};

struct OktWriter {
  std::array<uint16_t, 4> cmod{0, 0, 1, 1};  // 6 channels
  std::vector<OktSample> samples;
  int sampleSlots = 36;  // records in SAMP (the tracker always stores 36); at least samples.size()
  uint16_t speed = 6;
  std::vector<uint8_t> orders{0};
  int plen = -1;                // -1 = orders.size()
  std::vector<OktPattern> patterns{OktPattern{}};
  bool writeCmod = true;

  int channels() const;
  Bytes build() const;
};

// ---------------------------------------------------------------- OctaMED

// A synthetic (type -1) or hybrid (type -2) instrument: its volume and wave programs and its
// waveforms (signed bytes, an even count each). A hybrid's first waveform is an ordinary sample
// with a header of its own: `hybridData` with `hybridType`.
struct MedSynth {
  std::vector<uint8_t> volumeTable{64, 0xFF}, waveTable{0, 0xFF};
  uint8_t volumeSpeed = 1, waveSpeed = 1;
  std::vector<Bytes> waves;
  Bytes hybridData;
  int16_t hybridType = 0;
};

struct MedSample {
  Bytes data;  // stored bytes (big-endian for 16-bit); multi-octave types: all copies, shortest first
  uint16_t repWords = 0, repLenWords = 0;
  uint8_t volume = 64;
  int8_t transpose = 0;
  int16_t type = 0;  // 0x10 16-bit, 0x20 stereo, 1 to 6 multi-octave, negative synthetic
  int8_t finetune = 0;
  uint8_t hold = 0, decay = 0;  // expansion entry
  std::string name;  // expansion block instrument name
  // Loop in bytes in the long form of the expansion entry (written when any sample sets it).
  uint32_t longRepeat = 0, longReplen = 0;
  std::optional<MedSynth> synth;  // written instead of `data` (with the sample's type)
};

struct MedBlock {
  int tracks = 4, rows = 64;
  // (row, track) -> note, instrument, command, param (in the version's own cell layout on writing)
  std::map<std::array<int, 2>, std::array<uint8_t, 4>> cells;
  // Further command pages (MMD1 and later): per page, (row, track) -> command, param.
  std::vector<std::map<std::array<int, 2>, std::array<uint8_t, 2>>> pages;
};

struct MedWriter {
  char version = '0';
  uint16_t tempo = 33;
  uint8_t speed = 6;
  uint8_t flags = 0x20, flags2 = 0;
  int8_t playTranspose = 0;
  std::vector<MedSample> samples;
  std::vector<MedBlock> blocks{MedBlock{}};
  std::vector<uint8_t> orders{0};                   // MMD0/1 play sequence
  std::vector<std::vector<uint16_t>> playSeqs{{0}};  // MMD2/3
  std::vector<uint16_t> sections{0};                 // MMD2/3
  std::string songName, annotation;
  bool expansion = true;

  Bytes build() const;
};

// ---------------------------------------------------------------- DigiBooster Pro

struct DbmInstrument {
  std::string name;
  uint16_t sample = 1, volume = 64;
  uint32_t rate = 8363, loopStart = 0, loopLength = 0;
  int16_t pan = 0;
  uint16_t flags = 0;  // 1 loop, 2 ping-pong
};

struct DbmSample {
  uint32_t flags = 1;  // 1 8-bit, 2 16-bit, 4 32-bit
  Bytes data;          // big-endian signed
  uint32_t frames() const { return data.size() / (flags & 4 ? 4 : flags & 2 ? 2 : 1); }
};

struct DbmEnvelope {
  uint16_t instrument = 1;
  uint8_t flags = 1, sustain = 0, loopStart = 0, loopEnd = 0;
  std::vector<std::array<uint16_t, 2>> points;
};

struct DbmWriter {
  uint8_t major = 2, minor = 0x21;
  std::string name = "dbm song";
  int channels = 4;
  std::vector<std::pair<std::string, std::vector<uint16_t>>> songs{{"main", {0}}};
  std::vector<DbmInstrument> instruments;
  std::vector<DbmSample> samples;
  std::vector<DbmEnvelope> volumeEnvelopes;
  // Per pattern: rows and packed entries (channel 1-based, mask, bytes).
  struct Entry { int row; uint8_t channel, mask; Bytes bytes; };
  std::vector<std::pair<int, std::vector<Entry>>> patterns{{64, {}}};
  bool writeInfo = true, writeInst = true;

  Bytes build() const;
};

// ---------------------------------------------------------------- ASYLUM

struct AsylumSample {
  std::string name;
  Bytes data;
  uint8_t finetune = 0, volume = 64;
  int8_t transpose = 0;
  uint32_t loopStart = 0, loopLength = 0;
};

struct AsylumWriter {
  uint8_t speed = 6, tempo = 125, restart = 0;
  int numSamples = -1;  // -1 = samples.size()
  std::vector<uint8_t> orders{0};
  std::vector<AsylumSample> samples;
  std::map<std::array<int, 3>, std::array<uint8_t, 4>> cells;  // (pattern, row, channel) -> note, instrument, effect, param
  int numPatterns = 1;

  Bytes build() const;
};

// ---------------------------------------------------------------- DigiBooster

struct DigiSample {
  std::string name;
  Bytes data;
  uint32_t loopStart = 0, loopLength = 0;
  uint8_t volume = 64, finetune = 0;
};

struct DigiWriter {
  uint8_t version = 0x17, channels = 4;
  bool packed = false;
  std::string title = "digi song";
  std::vector<uint8_t> orders{0};
  std::vector<DigiSample> samples;  // up to 31
  // (pattern, row, channel) -> period, instrument, effect, param
  std::map<std::array<int, 3>, std::array<uint16_t, 4>> cells;
  int numPatterns = 1;

  Bytes build() const;
};

// ---------------------------------------------------------------- General Digital Music

struct GdmSample {
  std::string name, fileName;
  Bytes data;  // unsigned
  uint32_t loopStart = 0, loopEnd = 0;  // bytes
  uint8_t flags = 0;                    // 1 loop, 2 16-bit, 4 volume, 8 pan, 16 compressed
  uint16_t rate = 8363;
  uint8_t volume = 64, pan = 8;
};

struct GdmWriter {
  std::string title = "gdm song", artist = "Unknown";
  uint16_t source = 3;                     // 3 = S3M
  uint8_t converterMajor = 1, converterMinor = 15;
  std::vector<uint8_t> pans{0, 15, 16, 7};  // the rest 255
  uint8_t globalVolume = 64, speed = 6, tempo = 125;
  std::vector<uint8_t> orders{0};
  std::vector<GdmSample> samples{GdmSample{}};
  std::vector<Bytes> patterns{Bytes(64, 0)};  // packed rows as stored
  std::string message;
  std::array<uint8_t, 2> formatVersion{1, 0};

  Bytes build() const;
};

// ---------------------------------------------------------------- Imago Orpheus

struct ImfSample {
  std::string fileName;
  Bytes data;
  uint32_t loopStart = 0, loopEnd = 0;  // bytes
  uint32_t rate = 8363;
  uint8_t volume = 64, pan = 128, flags = 0;  // 1 loop, 2 ping-pong, 4 16-bit, 8 pan
};

struct ImfInstrument {
  std::string name;
  std::array<uint8_t, 120> map{};  // sample index within the instrument per note
  std::vector<std::array<uint16_t, 2>> volumePoints;
  uint8_t volumeFlags = 0, volumeSustain = 0;
  // The second (pan) and third envelope, written the same way; flags 1 on, 2 sustain, 4 loop.
  std::vector<std::array<uint16_t, 2>> panPoints, thirdPoints;
  uint8_t panFlags = 0, thirdFlags = 0;
  uint16_t fadeOut = 0;
  std::vector<ImfSample> samples;
};

struct ImfWriter {
  std::string title = "imf song";
  uint16_t flags = 1;
  uint8_t speed = 6, tempo = 125, globalVolume = 64, amplification = 48;
  std::array<uint8_t, 32> status{};  // 0 on, 1 muted, 2 off; default all off but the first four
  std::array<uint8_t, 32> pan{};
  std::vector<uint8_t> orders{0};
  std::vector<std::pair<int, Bytes>> patterns{{64, Bytes(64, 0)}};  // rows, packed data
  std::vector<ImfInstrument> instruments;

  ImfWriter();
  Bytes build() const;
};

// ---------------------------------------------------------------- MASI (newer form)

struct PsmEntry {
  uint8_t flags, channel;  // 0x80 note, 0x40 instrument, 0x20 volume, 0x10 effect
  Bytes bytes;
};

struct PsmPattern {
  std::string id = "P0";
  int rows = 64;
  std::map<int, std::vector<PsmEntry>> rowEntries;
};

struct PsmSong {
  std::string id = "SONG1";
  uint8_t channels = 4;
  std::string date = "950101";
  Bytes opcodes;  // the OPLH list after its count
  int opcodeCount = -1;  // stored count; -1 = the number of opcodes before the end code
  Bytes ppan;     // kind, pan per channel
};

struct PsmSampleNew {
  uint8_t flags = 0;  // 0x80 loop
  std::string fileName = "SMP", id = "I0", description;
  uint16_t number = 0;
  uint32_t loopStart = 0, loopEnd = 0;
  uint8_t volume = 127;
  uint32_t rate = 8363;
  Bytes data;  // delta 8-bit
};

struct PsmWriter {
  bool sinaria = false;
  std::string title = "psm song";
  std::vector<PsmSong> songs{PsmSong{}};
  std::vector<PsmPattern> patterns{PsmPattern{}};
  std::vector<PsmSampleNew> samples;
  int sizeDelta = 0;

  Bytes build() const;
};

// ---------------------------------------------------------------- MASI (older form)

struct Psm16Sample {
  std::string fileName, name;
  uint16_t number = 1;
  uint8_t flags = 0;  // 0x80 loop, 0x04 16-bit, 0x08 unsigned, 0x10 signed (else delta)
  Bytes data;
  uint32_t loopStart = 0, loopEnd = 0;  // bytes
  uint8_t finetune = 0, volume = 64;
  uint16_t rate = 8363;
};

struct Psm16Writer {
  std::string title = "old psm";
  uint8_t speed = 6, tempo = 125, masterVolume = 48;
  uint16_t playChannels = 4, processChannels = 4;
  std::vector<uint8_t> orders{0};
  std::vector<uint8_t> pans{15, 0, 0, 15};
  std::vector<Psm16Sample> samples;
  std::vector<std::pair<int, Bytes>> patterns{{64, Bytes(64, 0)}};  // rows, packed data
  uint8_t formatVersion = 0x10;
  std::string orderTag = "PORD";

  Bytes build() const;
};

// ---------------------------------------------------------------- DSMI

struct DsmiSample {
  uint8_t type = 1;
  std::string name, fileName;
  uint32_t index = 1;
  Bytes data;  // unsigned
  uint16_t rate = 8363;
  uint8_t volume = 64;
  uint32_t loopStart = 0, loopEnd = 0;
};

struct DsmiWriter {
  uint8_t version = 14;
  std::string title = "dsmi song";
  uint8_t channels = 4;
  std::vector<int8_t> pans;       // version 11 and later (16 or 32 values)
  Bytes channelBytes;             // version 10
  uint8_t tempo = 125, speed = 6; // version 13 and later
  // Orders: rows (version 14) and a track number per channel.
  std::vector<std::pair<uint16_t, std::vector<uint16_t>>> orders{{64, {1, 0, 0, 0}}};
  std::vector<DsmiSample> samples;
  std::vector<uint16_t> trackMap{1};
  std::vector<Bytes> tracks{Bytes{}};  // events (row, command, value) per stored track

  Bytes build() const;
};

// ---------------------------------------------------------------- DSIK

struct DsmSample {
  std::string fileName, name;
  uint16_t flags = 0;  // 1 loop, 2 signed, 4 delta
  uint8_t volume = 64;
  Bytes data;
  uint32_t loopStart = 0, loopEnd = 0;
  uint16_t rate = 8363;
};

struct DsmWriter {
  bool riff = true;
  std::string title = "dsm song";
  uint16_t channels = 4;
  uint8_t globalVolume = 64, masterVolume = 128, speed = 6, tempo = 125;
  std::array<uint8_t, 16> pans{};
  std::vector<uint8_t> orders{0};
  std::vector<DsmSample> samples;
  std::vector<Bytes> patterns{Bytes(64, 0)};  // packed rows
  bool songFirst = true;

  Bytes build() const;
};

// ---------------------------------------------------------------- Disorder Tracker 2

struct PlmSample {
  std::string name, fileName;
  uint8_t pan = 255, volume = 64, flags = 0;  // 1 16-bit, 2 ping-pong
  uint16_t rate = 8363;
  uint32_t loopStart = 0, loopEnd = 0;  // bytes
  Bytes data;                           // unsigned, 16-bit big-endian
};

struct PlmPattern {
  int rows = 64, channels = 4;
  std::map<std::array<int, 2>, std::array<uint8_t, 5>> cells;  // (row, channel) -> note, instr, volume, effect, param
};

struct PlmWriter {
  std::string title = "plm song";
  uint8_t channels = 4, amplification = 64, tempo = 125, speed = 6;
  std::array<uint8_t, 32> pans{};
  std::vector<std::array<int, 3>> placements{{0, 0, 0}};  // row, first channel, pattern
  std::vector<PlmPattern> patterns{PlmPattern{}};
  std::vector<PlmSample> samples;

  Bytes build() const;
};

// ---------------------------------------------------------------- DigiTrakker

struct MdlSample {
  uint8_t index = 1;
  std::string name, fileName;
  uint32_t rate = 8363;
  Bytes data;            // raw, or the packed stream
  uint32_t frames = 0;   // stored length in frames (0 = from the data)
  uint32_t loopStart = 0, loopLength = 0;
  uint8_t flags = 0;     // 1 16-bit, 2 ping-pong, 4/8 packed
};

struct MdlWriter {
  uint8_t version = 0x11;
  std::string title = "mdl song", composer = "composer";
  uint8_t globalVolume = 255, speed = 6, tempo = 125;
  std::array<uint8_t, 32> channelSetup{};  // bit 7 off, low bits pan (0..127)
  std::vector<uint8_t> orders{0};
  std::string message;
  // Patterns: channels, rows and a track number per channel.
  struct Pat { int channels = 4, rows = 64; std::vector<uint16_t> tracks; };
  std::vector<Pat> patterns{Pat{}};
  std::vector<Bytes> tracks;  // track 1 upward, compressed bytes
  std::vector<MdlSample> samples;
  // Instruments: index, name, and ranges of (sample, highest note, volume, pan, pan flags,
  // ...). The envelope selections hold the envelope number in bits 0-5 and bit 6 to switch
  // it on; bit 7 of the pan selection says the range sets the pan.
  struct Range {
    uint8_t sample, lastNote, volume = 255, pan = 64, panFlags = 0;
    uint8_t volumeEnvelope = 0, pitchEnvelope = 0;
    uint16_t fadeOut = 0;
    uint8_t vibratoSpeed = 0, vibratoDepth = 0, vibratoSweep = 0, vibratoType = 0;
  };
  struct Ins { uint8_t index; std::string name; std::vector<Range> ranges; };
  std::vector<Ins> instruments;
  // Envelopes ("VE" volume, "PE" pan, "FE" frequency): number, up to 15 points of (ticks
  // since the previous point, value), sustain point and loop points with their switches.
  struct Envelope {
    uint8_t number = 0;
    std::vector<std::pair<uint8_t, uint8_t>> points;
    uint8_t sustain = 0, loopStart = 0, loopEnd = 0;
    bool sustainOn = false, loopOn = false;
  };
  std::vector<Envelope> volumeEnvelopes, panEnvelopes, pitchEnvelopes;
  uint32_t firstChunkDelta = 0;  // added to the first chunk's stored length

  // Track bytes: one row with the fields that are not 0 (effects: column 1 in the low
  // nibble, column 2 in the high nibble), and a run of empty rows.
  static Bytes Row(uint8_t note, uint8_t instrument = 0, uint8_t volume = 0, uint8_t effects = 0, uint8_t param1 = 0,
                   uint8_t param2 = 0);
  static Bytes EmptyRows(int rows);

  Bytes build() const;
};

// ---------------------------------------------------------------- X-Tracker

struct DmfSample {
  std::string name;
  Bytes data;  // stored data (signed, or the packed stream)
  uint32_t frames = 0;  // 0 = from the data
  uint32_t loopStart = 0, loopEnd = 0;
  uint16_t rate = 8363;
  uint8_t volume = 0, flags = 0;  // 1 loop, 2 16-bit, 4 packed, 0x80 library
};

// One entry of a channel track; fields below 0 (and effects of kind 0) are not stored. `wait`
// is the number of rows the track then skips.
struct DmfEntry {
  int instrument = -1, note = -1, volume = -1;
  uint8_t instrumentEffect = 0, instrumentParam = 0;
  uint8_t noteEffect = 0, noteParam = 0;
  uint8_t volumeEffect = 0, volumeParam = 0;
  int wait = 0;
};

struct DmfWriter {
  uint8_t version = 10;
  std::string title = "dmf song", composer = "composer";
  std::array<uint8_t, 3> date{24, 12, 95};
  std::string message;
  std::vector<uint16_t> orders{0};
  int loopStart = 0, loopEnd = -1;  // the sequence loop (stored from version 3 and 4); -1 = order count
  uint8_t tracks = 4;
  uint8_t beat = 0x44;
  // Patterns: rows, then the packed data (global track and tracks) as stored.
  std::vector<std::pair<int, Bytes>> patterns{{64, Bytes{}}};
  std::vector<DmfSample> samples;

  // Stored entries: of the global track (effect kind 0 = none) and of a channel track.
  static Bytes Global(uint8_t effect, uint8_t param = 0, int wait = 0);
  static Bytes Entry(const DmfEntry &entry);

  Bytes build() const;
};

// ---------------------------------------------------------------- Extreme's Tracker

struct AmsSample {
  std::string name;
  Bytes data;                          // stored bytes (raw or packed)
  uint32_t length = 0;                 // stored length in bytes (0 = the data's size)
  uint32_t loopStart = 0, loopEnd = 0;  // bytes
  uint8_t panFinetune = 0, volume = 127, flags = 0;  // flags: 4 16-bit, 0x80 packed
  uint16_t rate = 8363;
};

struct AmsWriter {
  uint8_t major = 1, minor = 30;
  uint8_t channelConfig = 3;  // channels - 1 in the low 5 bits
  std::string title = "ams song";
  Bytes extra;
  std::vector<AmsSample> samples;
  std::vector<uint16_t> orders{0};
  std::vector<Bytes> patterns{Bytes{}};  // packed rows of each 64-row pattern
  std::vector<std::string> channelNames, patternNames;
  int numPatterns = -1;  // -1 = as many as given

  Bytes build() const;
};

// One packed entry of an AMS row (both formats): channel, then note and instrument unless note is
// negative, then the effects in order. An effect whose command has bit 0x40 set is a volume (its
// low 6 bits) and takes no parameter byte. `lastInRow` ends the row after this entry.
struct AmsFx {
  uint8_t command = 0, param = 0;
};
Bytes AmsEntry(uint8_t channel, int note, uint8_t instrument, std::initializer_list<AmsFx> effects = {},
               bool lastInRow = true);
constexpr uint8_t kAmsEmptyRow = 0xFF;

// The AMS sample packing: delta, bit-plane and run-length stages, the inverse of the reader's
// decoder (with the 9-byte header before the packed bytes).
Bytes AmsPack(const Bytes &raw, uint8_t packByte = 0xE0);

// ---------------------------------------------------------------- Velvet Studio

struct Ams2Envelope {
  uint8_t speed = 1, sustain = 0, loopStart = 0, loopEnd = 0;
  std::vector<std::pair<uint16_t, uint8_t>> points;  // tick distance from the previous point (9 bits), value
};

struct Ams2Sample {
  std::string name;
  Bytes data;                           // stored bytes (raw or packed)
  uint32_t length = UINT32_MAX;         // stored length; UINT32_MAX = the data's size (in frames)
  uint32_t loopStart = 0, loopEnd = 0;  // frames
  uint16_t sampledRate = 8363;
  uint8_t panFinetune = 0;              // high nibble pan, low nibble finetune
  uint16_t c4Speed = 8363;
  int8_t relativeTone = 0;
  uint8_t volume = 127;                 // 0..127
  uint8_t flags = 0;                    // 0x03 packed, 0x04 16-bit (2.0, 2.1), 0x08 loop, 0x10 ping-pong, 0x40 reverse, 0x80 16-bit
};

struct Ams2Instrument {
  std::string name;
  std::array<uint8_t, 120> sampleMap{};  // played note -> sample of this instrument (0-based)
  Ams2Envelope volume, pan, vibrato;
  uint8_t shadow = 0;
  uint16_t vibratoFadeOut = 0;  // fade-out in the low 12 bits, vibrato amplitude above
  uint16_t envelopeFlags = 0;   // 3 bits per envelope (loop, sustain, on): volume, pan, vibrato
  std::vector<Ams2Sample> samples;
};

struct Ams2Pattern {
  int rows = 64;
  Bytes data;  // packed rows
  std::string name;
  uint8_t config = 0x1F;  // channels - 1 in the low 5 bits, commands above
};

struct Ams2Writer {
  uint8_t major = 2, minor = 2;
  std::string title = "ams2 song", composer;
  uint16_t tempo = 125 * 256;  // 1/256 BPM from 2.2 on, whole BPM before
  uint8_t speed = 6;
  uint16_t flags = 0;
  std::vector<Ams2Instrument> instruments;
  std::vector<std::string> channelNames;  // up to 32
  std::string description;                // stored with the run-length packing
  std::vector<uint16_t> orders{0};
  std::vector<Ams2Pattern> patterns{{}};
  int numInstruments = -1, numPatterns = -1, numOrders = -1;  // -1 = as many as given

  Bytes build() const;
};

// Velvet Studio: only the header (no instruments, patterns or orders).
Bytes Ams2Header(const std::string &title, uint8_t major, uint8_t minor, uint16_t tempo, uint8_t speed);

// ---------------------------------------------------------------- MadTracker 2

struct Mt2Envelope {
  uint8_t flags = 0;  // 1 on, 2 sustain, 4 loop
  uint8_t sustain = 0, loopStart = 0, loopEnd = 0;
  std::vector<std::pair<uint16_t, uint16_t>> points;  // tick, value 0..64; at most 16 stored
};

struct Mt2Group {
  uint8_t sample = 0;  // sample slot (0 = sample 1)
  uint8_t volume = 128;
  int8_t pitch = 0;    // semitones
};

struct Mt2Instrument {
  uint8_t slot = 0;  // instrument number - 1
  std::string name;
  std::vector<uint8_t> groupMap;  // per pattern note from 1, group index (rest 0)
  uint8_t vibratoType = 0, vibratoSweep = 0, vibratoDepth = 0, vibratoRate = 0;
  uint16_t fadeout = 0, nna = 0;
  std::array<Mt2Envelope, 4> envelopes;  // volume, pan, pitch, filter
  uint32_t storedEnvelopes = 0x0F;       // after version 2.01: which envelopes are stored
  std::vector<Mt2Group> groups;
};

struct Mt2Sample {
  std::string name;
  Bytes data;  // stored bytes: delta values, stereo as all left then all right
  uint32_t frequency = 8363;
  uint8_t depth = 1, channels = 1;  // bytes per value, 1 or 2 channels
  uint8_t flags = 0;                // 2 stored in another file
  uint8_t loopType = 0;             // 1 forward, 2 ping-pong
  uint32_t loopStart = 0, loopEnd = 0;  // frames
  uint16_t volume = 0x8000;
  int8_t pan = 0, note = 0;
  std::string externalName;
  uint32_t storedLength = UINT32_MAX;  // bytes; UINT32_MAX = the data's size

  // Delta-encodes PCM values as the format stores them.
  static Bytes Delta8(const std::vector<int8_t> &values);
  static Bytes Delta16(const std::vector<int16_t> &values);
};

struct Mt2Writer {
  uint16_t version = 0x203;
  std::string tracker = "MadTracker 2.0", title = "mt2 song";
  uint16_t channels = 4, samplesPerTick = 0, numSamples = 0;
  uint8_t speed = 6, linesPerBeat = 4;
  uint32_t flags = 0;  // 1 packed patterns
  std::vector<uint8_t> orders{0};
  Bytes extraChunks;
  std::vector<std::pair<int, Bytes>> patterns{{64, Bytes{}}};  // rows, stored data
  // What follows the patterns. With flags bit 2 (automation) each pattern stores, per track,
  // this mask and one envelope per set bit (bits 8 and 16 of flags add the drum and master
  // tracks).
  bool drums = false;
  std::array<uint16_t, 8> drumSamples{};
  std::vector<int> drumPatterns;  // rows of each drum pattern
  uint32_t automationMask = 0;
  std::vector<Mt2Instrument> instruments;
  std::vector<Mt2Sample> samples;  // slots from 1; numSamples is raised to their count
  int storedInstruments = 255, storedSamples = 256;

  Bytes build() const;
};

// ---------------------------------------------------------------- Galaxy Sound System (RIFF)

// One envelope as stored. The old version keeps ticks and values 0..64 as they are and only
// volume and pan envelopes; the new one stores ticks in 1/16 ticks and 16-bit values (volume
// 0..32767, pitch -4096..4096, pan -32768..32767).
struct AmEnvelope {
  uint8_t flags = 0;  // 1 on, 2 sustain, 4 loop
  uint8_t sustain = 0, loopStart = 0, loopEnd = 0;
  std::vector<std::pair<uint16_t, int16_t>> points;  // at most 10 are stored
  int storedCount = -1;                              // -1 = from points (new version: last index)
};

struct AmSample {
  std::string name;
  Bytes data;  // stored bytes, signed PCM (16-bit little-endian with is16Bit)
  bool is16Bit = false, loop = false, pingPong = false, panning = false;
  uint32_t loopStart = 0, loopEnd = 0;  // frames
  uint32_t rate = 8363;
  uint16_t volume = 0xFFFF, pan = 0xFFFF;  // stored scale; 0xFFFF = full volume, centre
  uint32_t storedLength = UINT32_MAX;      // frames; UINT32_MAX = from the data
};

struct AmInstrument {
  uint8_t index = 0;  // instrument number - 1
  std::string name;
  std::vector<uint8_t> sampleMap;  // per note from note 1, indices into samples (rest 0)
  uint8_t vibratoType = 0;
  uint16_t vibratoSweep = 0, vibratoDepth = 0, vibratoRate = 0;
  AmEnvelope volume, pitch, pan;  // pitch: new version only
  uint16_t fadeout = 0;
  std::vector<AmSample> samples;
  int storedSampleCount = -1;  // -1 = samples.size()
};

struct AmWriter {
  bool newVersion = true;
  std::string title = "am song";
  uint8_t flags = 0, channels = 4, speed = 6, tempo = 125, globalVolume = 64;
  Bytes channelBytes{64, 64, 64, 64};
  std::vector<uint8_t> orders{0};
  std::vector<std::pair<uint8_t, std::pair<int, Bytes>>> patterns{{0, {64, Bytes{}}}};  // index, rows, data
  int headerSize = 73;
  std::vector<AmInstrument> instruments;

  Bytes build() const;
};

}  // namespace quarvel_test

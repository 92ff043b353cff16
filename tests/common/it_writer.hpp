// A tiny writer of IT and qvlm files, so that tests can build one in a few lines:
//
//   auto bytes = quarvel_test::ItWriter()
//                    .orders({0})
//                    .sample(1, quarvel_test::ItSampleSpec::pcm8({0, 64, 127, 64}))
//                    .cell(0, 0, 0, {.note = 60, .instr = 1, .vol = 32})
//                    .build();
//
// The file is laid out as Impulse Tracker lays it out: header, order list, offset tables, edit
// history, MIDI configuration, extra chunks, message, instruments, sample headers, patterns,
// sample data; then an optional trailer (the extension blocks) and, for qvlm files, the
// extension area whose offset the last four bytes give. Patterns are packed with remembered
// masks and values as trackers write them. Every stored field can be set, so unusual and
// damaged files are a line away. Nothing here depends on the library.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quarvel_test {

// ---------------------------------------------------------------- byte helpers

void put_le(std::vector<uint8_t> &out, uint64_t value, unsigned bytes);
std::vector<uint8_t> le16(uint16_t v);
std::vector<uint8_t> le32(uint32_t v);
std::vector<uint8_t> bytes_of(const std::string &text);
std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts);

// ---------------------------------------------------------------- sample data encoders

// Impulse Tracker compression of one channel's values with the widest code width throughout
// (valid data that every decoder must read); `it215` stores second-order deltas.
std::vector<uint8_t> it_compress8(const std::vector<int8_t> &values, bool it215);
std::vector<uint8_t> it_compress16(const std::vector<int16_t> &values, bool it215);

// ---------------------------------------------------------------- samples

struct ItSampleSpec {
  std::string name;
  std::string fileName;
  std::string magic = "IMPS";
  uint8_t globalVolume = 64;
  uint8_t flags = 0x01;    // 0x01 data, 0x02 16-bit, 0x04 stereo, 0x08 compressed, 0x10 loop, 0x20 sustain loop,
                           // 0x40 ping-pong loop, 0x80 ping-pong sustain loop
  uint8_t volume = 64;
  uint8_t convert = 0x01;  // 0x01 signed, 0x02 big-endian, 0x04 delta / later compression, 0x08 byte delta,
                           // 0x80 external, 0xFF ADPCM
  uint8_t pan = 0x20;      // bit 7 = use it
  uint32_t length = 0;     // frames
  uint32_t loopStart = 0, loopEnd = 0, sustainStart = 0, sustainEnd = 0;
  uint32_t c5Speed = 8363;
  uint8_t vibSpeed = 0, vibDepth = 0, vibRate = 0, vibType = 0;
  std::vector<uint8_t> data;           // stored bytes, written at the data offset
  std::optional<uint32_t> dataOffset;  // default: where the writer puts the data

  // Signed PCM, stored as given (length from the values).
  static ItSampleSpec pcm8(const std::vector<int8_t> &values);
  static ItSampleSpec pcm16(const std::vector<int16_t> &values);
  // Compressed with it_compress8 / it_compress16 (stereo: left channel, then right).
  static ItSampleSpec compressed8(const std::vector<int8_t> &left, bool it215, const std::vector<int8_t> &right = {});
  static ItSampleSpec compressed16(const std::vector<int16_t> &left, bool it215,
                                   const std::vector<int16_t> &right = {});
};

// ---------------------------------------------------------------- instruments

struct ItEnvelopeSpec {
  uint8_t flags = 0;                                   // 1 on, 2 loop, 4 sustain, 8 carry, 0x80 filter
  std::vector<std::pair<int8_t, uint16_t>> points;     // (value, tick), at most 25 stored
  std::optional<uint8_t> storedCount;                  // default: the number of points
  uint8_t loopStart = 0, loopEnd = 0, sustainStart = 0, sustainEnd = 0;
};

// The 554-byte layout of Impulse Tracker 2.00 and later.
struct ItInstrumentSpec {
  std::string name, fileName;
  uint8_t newNoteAction = 0, duplicateCheck = 0, duplicateAction = 0;
  uint16_t fadeOut = 0;
  int8_t pitchPanSeparation = 0;
  uint8_t pitchPanCentre = 60;
  uint8_t globalVolume = 128;
  uint8_t pan = 0xA0;  // bit 7 = not used
  uint8_t randomVolume = 0, randomPan = 0;
  uint8_t cutoff = 0, resonance = 0;
  uint8_t midiChannel = 0, midiProgram = 0xFF;
  uint16_t midiBank = 0xFFFF;
  uint8_t sample = 1;  // every note plays this sample unless noteMap says otherwise
  std::vector<std::pair<uint8_t, uint8_t>> noteMap;  // 120 (note, sample) pairs; default (i, sample)
  ItEnvelopeSpec volumeEnvelope, panEnvelope, pitchEnvelope;
  std::vector<uint8_t> after;  // bytes right after the record (sample-map high bytes, "MSNI" chunk)

  std::vector<uint8_t> bytes() const;
};

// The layout of files made for versions before 2.00 (compatible-with version below 0x200).
struct ItOldInstrumentSpec {
  std::string name, fileName;
  uint8_t flags = 0;  // 1 envelope on, 2 loop, 4 sustain loop
  uint8_t loopStart = 0, loopEnd = 0, sustainStart = 0, sustainEnd = 0;
  uint16_t fadeOut = 0;
  uint8_t newNoteAction = 0, duplicateCheck = 0;
  uint8_t sample = 1;
  std::vector<std::pair<uint8_t, uint8_t>> noteMap;  // default (i, sample)
  std::vector<std::pair<uint8_t, uint8_t>> points;   // (tick, value); a tick of 0xFF ends them

  std::vector<uint8_t> bytes() const;
};

// ---------------------------------------------------------------- patterns

// A cell in stored terms: note 0 ... 119 (C-0 ... B-9), 254 cut, 255 off, others fade; volume
// byte as stored; effect letter number (1 = A) and parameter. Unset fields are not written.
struct ItCell {
  std::optional<uint8_t> note;
  std::optional<uint8_t> instr;
  std::optional<uint8_t> vol;
  std::optional<uint8_t> effect;
  uint8_t param = 0;
};

// ---------------------------------------------------------------- extension blocks

// One field of the "XLVQ" block: its code, stored size and one value per instrument.
struct ItExtensionField {
  std::string code;
  uint16_t size;
  std::vector<std::vector<uint8_t>> values;
};
std::vector<uint8_t> instrument_extension_block(const std::vector<ItExtensionField> &fields);
// "SLVQ" and its (code, value) fields.
std::vector<uint8_t> song_extension_block(const std::vector<std::pair<std::string, std::vector<uint8_t>>> &fields);

// A serialisation container with ids of individual length and an entry map after the data.
std::vector<uint8_t> serial_container(const std::string &id,
                                      const std::vector<std::pair<std::string, std::vector<uint8_t>>> &entries,
                                      uint64_t version = 0x01260002);

// ---------------------------------------------------------------- the file

struct ItHistoryEntry {
  uint16_t fatDate = 0, fatTime = 0;
  uint32_t runTime = 0;
};

class ItWriter {
 public:
  ItWriter();

  ItWriter &magic(std::string m);  // "IMPM" (default) or "lvq."
  ItWriter &title(std::string t);  // 26 bytes, zero-padded
  ItWriter &highlights(uint8_t minor, uint8_t major);
  ItWriter &cwtv(uint16_t v);  // default 0x0214
  ItWriter &cmwt(uint16_t v);  // default 0x0214
  ItWriter &flags(uint16_t f);  // default 0x0009 (stereo, linear slides); instruments add 0x0004
  ItWriter &special(uint16_t s);  // replaces the special word (message and history set their bits)
  ItWriter &globalVolume(uint8_t v);
  ItWriter &mixVolume(uint8_t v);
  ItWriter &speed(uint8_t s);
  ItWriter &tempo(uint8_t t);
  ItWriter &separation(uint8_t s);
  ItWriter &pitchWheelDepth(uint8_t d);
  ItWriter &reserved(std::string fourBytes);  // e.g. "OQVL"
  ItWriter &reservedValue(uint32_t v);
  ItWriter &channelPan(int channel, uint8_t pan);  // default 32 for all 64
  ItWriter &channelVolume(int channel, uint8_t volume);  // default 64
  ItWriter &orders(std::vector<uint8_t> list);
  // Raw order-list bytes in place of the order list (the stored count stays as given below).
  ItWriter &orderBytes(std::vector<uint8_t> raw);
  ItWriter &numOrders(uint16_t n);
  ItWriter &numInstruments(uint16_t n);
  ItWriter &numSamples(uint16_t n);
  ItWriter &numPatterns(uint16_t n);
  ItWriter &instrumentOffset(int index, uint32_t offset);  // 1-based; overrides the table entry
  ItWriter &sampleOffset(int index, uint32_t offset);
  ItWriter &patternOffset(int index, uint32_t offset);    // 0-based
  ItWriter &history(std::vector<ItHistoryEntry> entries);  // sets special 0x0002
  ItWriter &historyCount(uint16_t storedCount);             // count written instead of the real one
  ItWriter &midiConfig(std::vector<uint8_t> bytes);        // sets flag 0x0080
  ItWriter &chunk(std::string id, std::vector<uint8_t> body);  // "PNAM", "CNAM", plug-in chunks ...
  ItWriter &rawHeaderBytes(std::vector<uint8_t> bytes);        // after the chunks, as they are
  ItWriter &message(std::string text);                          // sets special 0x0001
  ItWriter &instrument(int index, const ItInstrumentSpec &desc);
  ItWriter &oldInstrument(int index, const ItOldInstrumentSpec &desc);
  ItWriter &sample(int index, ItSampleSpec desc);
  ItWriter &pattern(int index, uint16_t rows);  // row count (default 64)
  ItWriter &rawPattern(int index, uint16_t rows, std::vector<uint8_t> packed);
  ItWriter &cell(int pattern, int row, int channel, ItCell c);
  ItWriter &trailer(std::vector<uint8_t> bytes);  // after the sample data (extension blocks)
  // qvlm extension area after the trailer; the last four bytes of the file hold its offset.
  ItWriter &extensionArea(std::vector<uint8_t> bytes);
  ItWriter &lastFourBytes(uint32_t value);  // appended as they are (for IT files that look like qvlm)

  std::vector<uint8_t> build() const;

 private:
  std::vector<uint8_t> packPattern(int index, uint16_t rows) const;

  std::string magic_ = "IMPM";
  std::string title_;
  uint8_t hlMinor_ = 4, hlMajor_ = 16;
  uint16_t cwtv_ = 0x0214, cmwt_ = 0x0214, flags_ = 0x0009, special_ = 0x0004;
  uint8_t globalVolume_ = 128, mixVolume_ = 48, speed_ = 6, tempo_ = 125, separation_ = 128, pwd_ = 0;
  std::array<uint8_t, 4> reserved_{};
  std::array<uint8_t, 64> pans_{}, volumes_{};
  std::vector<uint8_t> orders_{0, 255};
  std::optional<std::vector<uint8_t>> orderBytes_;
  std::optional<uint16_t> numOrders_, numInstruments_, numSamples_, numPatterns_;
  std::map<int, uint32_t> insOffsets_, smpOffsets_, patOffsets_;
  std::optional<std::vector<ItHistoryEntry>> history_;
  std::optional<uint16_t> historyCount_;
  std::optional<std::vector<uint8_t>> midi_;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> chunks_;
  std::vector<uint8_t> rawHeaderBytes_;
  std::optional<std::string> message_;
  std::map<int, std::vector<uint8_t>> instruments_;
  std::map<int, ItSampleSpec> samples_;
  std::map<int, uint16_t> rows_;
  std::map<int, std::pair<uint16_t, std::vector<uint8_t>>> rawPatterns_;
  std::map<int, std::map<std::pair<int, int>, ItCell>> cells_;
  std::vector<uint8_t> trailer_;
  std::optional<std::vector<uint8_t>> extensionArea_;
  std::optional<uint32_t> lastFour_;
};

}  // namespace quarvel_test

// A tiny writer of XM files, so that tests can build one in a few lines:
//
//   quarvel_test::XmInstrumentSpec piano;
//   piano.samples.push_back(quarvel_test::XmSampleSpec::ramp8(64));
//   auto bytes = quarvel_test::XmWriter()
//                    .channels(4)
//                    .orders({0})
//                    .instrument(1, piano)
//                    .cell(0, 0, 0, {.note = 49, .instr = 1, .volume = 0x30})
//                    .build();
//
// Sample values are given decoded and written delta-coded as the format stores them (or as raw
// bytes). Files of format version 0x0104 keep each instrument's sample data right after its
// headers; older versions write all instruments first, then the patterns, then all sample data.
// Every header field can be set, so unusual and damaged files are a line away.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quarvel_test {

struct XmSampleSpec {
  std::string name;
  std::vector<int16_t> values;  // decoded values (8-bit samples use -128 ... 127); stereo: left, then right
  std::optional<std::vector<uint8_t>> rawData;  // stored bytes instead of the delta-coded values
  std::optional<uint32_t> storedLength;         // length field in bytes (default: the data size)
  uint32_t loopStart = 0, loopLength = 0;       // bytes
  uint8_t volume = 64;
  int8_t finetune = 0;
  uint8_t type = 0;  // bits 0-1 loop type, 0x10 16-bit, 0x20 stereo
  uint8_t pan = 128;
  int8_t relativeNote = 0;
  uint8_t packing = 0;  // 0xAD = ADPCM (give rawData then)

  static XmSampleSpec ramp8(uint32_t frames);  // 0, 1, 2, ... (wrapping)
};

struct XmEnvelopeSpec {
  std::vector<std::pair<uint16_t, uint16_t>> points;  // (tick, value), at most 12 stored
  std::optional<uint8_t> storedCount;                 // default: the number of points
  uint8_t sustain = 0, loopStart = 0, loopEnd = 0;
  uint8_t flags = 0;  // 1 on, 2 sustain, 4 loop
};

struct XmInstrumentSpec {
  std::string name;
  uint8_t type = 0;
  uint32_t headerSize = 263;        // stored size (with samples the full 263 bytes are written)
  uint32_t sampleHeaderSize = 40;   // stored size of each sample header
  std::vector<uint8_t> sampleMap;   // 96 entries; default all 0
  XmEnvelopeSpec volumeEnvelope, panEnvelope;
  uint8_t vibType = 0, vibSweep = 0, vibDepth = 0, vibRate = 0;
  uint16_t fadeOut = 0;
  uint8_t midiEnabled = 0, midiChannel = 0;
  uint16_t midiProgram = 0;
  uint8_t pitchWheelRange = 0;
  uint8_t reserved0 = 0;
  std::optional<uint16_t> storedNumSamples;  // default: samples.size()
  std::vector<XmSampleSpec> samples;
};

// A pattern cell in stored terms (note 1 ... 96, 97 key off); unset fields are not written.
struct XmCell {
  uint8_t note = 0;
  uint8_t instr = 0;
  uint8_t volume = 0;
  uint8_t effect = 0;
  uint8_t param = 0;
};

class XmWriter {
 public:
  XmWriter();

  XmWriter &title(std::string t);                 // 20 bytes, blank-padded
  XmWriter &titleBytes(std::vector<uint8_t> raw);  // the 20 bytes exactly
  XmWriter &tracker(std::string name);            // 20 bytes, zero-padded (default "FastTracker v2.00   ")
  XmWriter &version(uint16_t v);                  // default 0x0104
  XmWriter &headerSize(uint32_t size);            // default 276 (the order table is 256 bytes then)
  XmWriter &channels(uint16_t n);
  XmWriter &speed(uint16_t s);
  XmWriter &tempo(uint16_t t);
  XmWriter &flags(uint16_t f);
  XmWriter &restart(uint16_t r);
  XmWriter &orders(std::vector<uint8_t> list);
  XmWriter &numPatterns(uint16_t n);  // default: highest pattern used + 1
  XmWriter &numInstruments(uint16_t n);  // default: highest instrument given
  XmWriter &pattern(int index, uint16_t rows);  // row count (default 64)
  XmWriter &rawPattern(int index, std::vector<uint8_t> packed);
  XmWriter &cell(int pattern, int row, int channel, XmCell c);
  XmWriter &unpackedCells(bool on = true);  // write every cell as five plain bytes
  XmWriter &instrument(int index, XmInstrumentSpec desc);
  XmWriter &trailer(std::vector<uint8_t> bytes);  // appended after everything (extra chunks)

  std::vector<uint8_t> build() const;

 private:
  void writeInstrument(std::vector<uint8_t> &out, const XmInstrumentSpec &ins) const;
  void writePatterns(std::vector<uint8_t> &out, int count) const;
  static std::vector<uint8_t> sampleBytes(const XmSampleSpec &s);

  std::vector<uint8_t> title_;
  std::string tracker_ = "FastTracker v2.00   ";
  uint16_t version_ = 0x0104;
  uint32_t headerSize_ = 276;
  uint16_t channels_ = 4, speed_ = 6, tempo_ = 125, flags_ = 1, restart_ = 0;
  std::vector<uint8_t> orders_{0};
  std::optional<uint16_t> numPatterns_, numInstruments_;
  std::map<int, uint16_t> rows_;
  std::map<int, std::vector<uint8_t>> rawPatterns_;
  std::map<int, std::map<std::pair<int, int>, XmCell>> cells_;
  bool unpacked_ = false;
  std::map<int, XmInstrumentSpec> instruments_;
  std::vector<uint8_t> trailer_;
};

// Extra chunk: 4-byte id, u32 length, body.
std::vector<uint8_t> XmChunk(const std::string &id, const std::vector<uint8_t> &body);

}  // namespace quarvel_test

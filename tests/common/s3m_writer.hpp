// A tiny writer of S3M files, so that tests can build one in a few lines:
//
//   auto bytes = quarvel_test::S3mWriter()
//                    .title("demo")
//                    .channels({0x00, 0x08})                  // left, right; the rest unused
//                    .orders({0, 255})
//                    .sample(1, quarvel_test::S3mSampleSpec::ramp(100))
//                    .cell(0, 0, 0, {.note = 0x40, .instr = 1, .volume = 32})   // C-4, volume 32
//                    .cell(0, 1, 1, {.effect = 'A', .param = 3})                // speed 3
//                    .build();
//
// The layout is the usual one: header, orders, sample and pattern pointers, an optional panning
// table, then sample headers, patterns and sample data, each at a 16-byte boundary. Every header
// field can be set, so damaged and unusual files are a line away. Nothing here depends on the
// library.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quarvel_test {

struct S3mSampleSpec {
  uint8_t type = 1;                // 0 empty, 1 PCM, 2+ Adlib
  std::string name;
  std::string fileName;
  std::vector<uint8_t> data;       // stored bytes, written as they are
  std::optional<uint32_t> length;  // stored frame count; default: from the data and the flags
  uint32_t loopStart = 0, loopEnd = 0;
  uint8_t volume = 64;
  uint8_t packing = 0;             // 4 = ADPCM
  uint8_t flags = 0;               // 0x01 loop, 0x02 stereo, 0x04 16-bit
  uint32_t c5 = 8363;
  bool magic = true;               // write "SCRS"
  std::optional<uint32_t> dataOffset;  // stored data pointer in bytes (a multiple of 16)

  // Unsigned 8-bit ramp 0x80, 0x81, ... (signed 0, 1, ...) of the given length.
  static S3mSampleSpec ramp(uint32_t frames);
};

// A pattern cell in stored terms; unset fields are not written.
struct S3mCell {
  std::optional<uint8_t> note;    // high nibble octave, low nibble semitone; 0xFE cut, 0xFF none
  uint8_t instr = 0;              // written together with the note
  std::optional<uint8_t> volume;
  uint8_t effect = 0;             // letter ('A' ... ) or its position (1 ...); 0 = none
  uint8_t param = 0;
};

class S3mWriter {
 public:
  S3mWriter();

  S3mWriter &title(std::string t);
  S3mWriter &version(uint16_t v);        // tracker version word (default 0x1320)
  S3mWriter &formatVersion(uint16_t v);  // 1 signed, 2 unsigned samples (default 2)
  S3mWriter &flags(uint16_t f);
  S3mWriter &speed(uint8_t s);
  S3mWriter &tempo(uint8_t t);
  S3mWriter &globalVolume(uint8_t v);
  S3mWriter &masterVolume(uint8_t v);
  S3mWriter &ultraClick(uint8_t v);  // default 16, as Scream Tracker writes it
  S3mWriter &special(uint16_t v);
  // The 32 channel bytes from the first; the rest are 0xFF (unused).
  S3mWriter &channels(std::vector<uint8_t> bytes);
  // The 32 panning bytes (sets byte 53 to 0xFC); panTableByte() sets byte 53 by itself.
  S3mWriter &panTable(std::array<uint8_t, 32> pans);
  S3mWriter &panTableByte(uint8_t b);
  S3mWriter &orders(std::vector<uint8_t> list);
  // Stored sample count (default: the highest sample index given).
  S3mWriter &numSamples(uint16_t n);
  // Stored pattern count (default: the highest pattern with cells, or in the orders, plus 1).
  S3mWriter &numPatterns(uint16_t n);
  S3mWriter &sample(int index, S3mSampleSpec desc);
  S3mWriter &cell(int pattern, int row, int channel, S3mCell c);
  // Raw bytes for a whole pattern (after the 2-byte length), replacing its cells.
  S3mWriter &rawPattern(int pattern, std::vector<uint8_t> bytes);

  std::vector<uint8_t> build() const;

 private:
  std::string title_;
  uint16_t version_ = 0x1320, formatVersion_ = 2, flags_ = 0, special_ = 0;
  uint8_t speed_ = 6, tempo_ = 125, globalVolume_ = 64, masterVolume_ = 0xB0, ultraClick_ = 16, panTableByte_ = 0;
  std::array<uint8_t, 32> channels_{};
  std::optional<std::array<uint8_t, 32>> panTable_;
  std::vector<uint8_t> orders_{0, 255};
  std::optional<uint16_t> numSamples_, numPatterns_;
  std::map<int, S3mSampleSpec> samples_;
  std::map<int, std::map<std::pair<int, int>, S3mCell>> cells_;  // pattern -> (row, channel) -> cell
  std::map<int, std::vector<uint8_t>> rawPatterns_;
};

}  // namespace quarvel_test

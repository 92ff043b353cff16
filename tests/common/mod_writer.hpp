// A tiny writer of MOD-family files, so that tests can build a module in a few lines:
//
//   auto bytes = quarvel_test::ModWriter("M.K.")
//                    .title("demo")
//                    .sample(1, quarvel_test::ModSampleSpec::square(64).looped(0, 64))
//                    .orders({0, 1, 0})
//                    .note(0, 0, 0, 49, 1)        // pattern 0, row 0, channel 0: C-1 (note 49), sample 1
//                    .effect(1, 63, 0, 0xD, 0x00) // pattern 1, row 63, channel 0: pattern break
//                    .build();
//
// Three layouts are written: the 31-sample tagged form (any tag, any channel count), the 15-sample
// untagged Soundtracker form, and the SoundTracker 2.6 / Ice Tracker form with shared tracks.
// Nothing here depends on the library, so any test may use it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quarvel_test {

// Period of an internal note number (37 = lowest ProTracker C, 49 = C-1, 61 = C-2 ... 108 = B-5)
// as ProTracker stores it; 0 for notes outside the six octaves of the period table.
uint16_t mod_period(int note);

// One sample slot. Lengths and loop points are in bytes here; the writer stores them in words
// (half the byte value), so odd values lose their last byte exactly as in a real file.
struct ModSampleSpec {
  std::string name;
  std::vector<int8_t> data;  // 8-bit signed PCM
  uint8_t finetune = 0;      // stored byte (low nibble is the finetune step)
  uint8_t volume = 64;       // stored volume byte (0 ... 64; larger values are written as given)
  uint32_t loopStart = 0;    // bytes
  uint32_t loopLength = 0;   // bytes; 0 or 2 = no loop (stored as 1 word when 0, like trackers do)
  bool adpcm = false;        // store as "ADPCM" + 16-byte table + nibbles (data must then hold the codes)
  std::array<int8_t, 16> adpcmTable{};
  std::vector<uint8_t> adpcmNibbles;  // packed bytes (low nibble first), used when adpcm is set

  // Raw header overrides for damaged-file tests (stored values, in words where the format uses words).
  std::optional<uint16_t> storedLengthWords;
  std::optional<uint16_t> storedLoopStartWords;
  std::optional<uint16_t> storedLoopLengthWords;
  // Bytes written as sample data instead of `data` (the header still follows `data` unless overridden).
  std::optional<std::vector<uint8_t>> rawData;

  ModSampleSpec &looped(uint32_t start, uint32_t length) {
    loopStart = start;
    loopLength = length;
    return *this;
  }
  ModSampleSpec &named(std::string n) {
    name = std::move(n);
    return *this;
  }
  ModSampleSpec &vol(uint8_t v) {
    volume = v;
    return *this;
  }
  ModSampleSpec &fine(uint8_t f) {
    finetune = f;
    return *this;
  }

  // A square wave of the given length in bytes (period 16 bytes, amplitude 64).
  static ModSampleSpec square(uint32_t bytes);
  // A ramp 0, 1, 2, ... (wrapping at 127) of the given length in bytes.
  static ModSampleSpec ramp(uint32_t bytes);
};

// One pattern cell in MOD terms.
struct ModCell {
  uint16_t period = 0;     // 12-bit period, 0 = no note
  uint8_t instrument = 0;  // 0 ... 31
  uint8_t effect = 0;      // 0 ... 15
  uint8_t param = 0;
};

class ModWriter {
 public:
  enum class Layout { Tagged31, Soundtracker15, Ice };

  // Tagged 31-sample file. Channels: 0 = derived from the tag (M.K. 4, 6CHN 6, 16CH 16, OCTA 8 ...).
  explicit ModWriter(std::string tag = "M.K.", int channels = 0);
  // 15-sample Soundtracker file (4 channels, no tag). The tempo byte sits where the restart byte is.
  static ModWriter soundtracker15();
  // SoundTracker 2.6 ("MTN\0") or Ice Tracker ("IT10") file; patterns become 4 tracks each.
  static ModWriter ice(std::string tag = "MTN");

  ModWriter &title(std::string t);
  ModWriter &sample(int index, ModSampleSpec desc);  // index 1 ... 31 (1 ... 15 for 15-sample files)
  // The order list as stored; the stored count is the list's size unless numOrders() overrides it.
  // FLT8/EXO8 store each 8-channel pattern as two halves, so song pattern p is written as entry 2p.
  ModWriter &orders(std::vector<uint8_t> list);
  ModWriter &numOrders(uint8_t n);   // stored count byte, written as given
  ModWriter &restart(uint8_t r);     // byte 951 (15-sample files: the tempo byte at 471)
  // Number of stored patterns; default: highest pattern number in the 128 order bytes + 1.
  ModWriter &patterns(int n);
  // Bytes appended after the sample data (to play with the pattern-count heuristics).
  ModWriter &trailer(std::vector<uint8_t> bytes);

  ModWriter &cell(int pattern, int row, int channel, ModCell c);
  ModWriter &note(int pattern, int row, int channel, int note, uint8_t instrument,
                  uint8_t effect = 0, uint8_t param = 0);
  ModWriter &effect(int pattern, int row, int channel, uint8_t effect, uint8_t param);

  int channels() const { return channels_; }
  // Offset of the first pattern byte in the built file.
  uint32_t pattern_offset() const;
  // Offset of the first sample-data byte in the built file.
  uint32_t sample_data_offset() const;

  std::vector<uint8_t> build() const;

 private:
  ModWriter(Layout layout, std::string tag, int channels);
  int stored_patterns() const;
  int stored_channels() const;  // channels per stored pattern (4 for FLT8/EXO8)
  void write_sample_header(std::vector<uint8_t> &out, const ModSampleSpec &s) const;
  void write_sample_data(std::vector<uint8_t> &out, const ModSampleSpec &s) const;
  void write_cell(std::vector<uint8_t> &out, const ModCell &c) const;

  Layout layout_;
  std::string tag_;
  int channels_;
  std::string title_;
  std::map<int, ModSampleSpec> samples_;
  std::vector<uint8_t> orders_{0};
  std::optional<uint8_t> numOrders_;
  uint8_t restart_ = 0;
  std::optional<int> patterns_;
  std::vector<uint8_t> trailer_;
  // (pattern, row, channel) -> cell, channel in song terms (FLT8 halves are split on writing).
  std::map<std::array<int, 3>, ModCell> cells_;
};

}  // namespace quarvel_test

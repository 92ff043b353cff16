/*
 * Collects a module's parts through chained setters and turns them into bytes in build(), which
 * leaves the writer unchanged. The constructor fixes layout, tag and channel count, on which the
 * cell checks, pattern counting and writing rest. stored_patterns() serves both build() and
 * sample_data_offset(), so the reported offset follows the bytes written. Setting something again
 * replaces it, except that effect() merges with an existing cell, so it belongs after note() or
 * cell().
 */
#include "common/mod_writer.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace quarvel_test {

namespace {

// Six octaves of twelve notes, indexed by note - 37: note 49 is index 12, period 856.
constexpr uint16_t kPeriods[72] = {
    1712, 1616, 1524, 1440, 1356, 1280, 1208, 1140, 1076, 1016, 960, 907,
    856,  808,  762,  720,  678,  640,  604,  570,  538,  508,  480, 453,
    428,  404,  381,  360,  339,  320,  302,  285,  269,  254,  240, 226,
    214,  202,  190,  180,  170,  160,  151,  143,  135,  127,  120, 113,
    107,  101,  95,   90,   85,   80,   75,   71,   67,   63,   60,  56,
    53,   50,   47,   45,   42,   40,   37,   35,   33,   31,   30,  28};

void put_u16be(std::vector<uint8_t> &out, uint16_t v) {
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v & 0xFF));
}

// Writes exactly `size` bytes, cutting long text without a terminator and filling short text with
// zeros, so the fields after it keep their fixed offsets.
void put_text(std::vector<uint8_t> &out, const std::string &s, size_t size) {
  for (size_t i = 0; i < size; i++) out.push_back(i < s.size() ? uint8_t(s[i]) : 0);
}

// Exact tags are tried before the patterns, and whatever matches none, M.K. included, counts as 4
// channels. For example 6CHN gives 6, and 16CH gives 1 * 10 + 6 = 16.
int channels_from_tag(const std::string &tag) {
  if (tag.size() != 4) return 4;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (tag == "OKTA" || tag == "OCTA") return 8;
  if (tag == "CD81") return 8;
  if (tag == "CD61") return 6;
  if ((tag.compare(0, 3, "FA0") == 0 || tag.compare(0, 3, "FLT") == 0 || tag.compare(0, 3, "EXO") == 0 ||
       tag.compare(0, 3, "TDZ") == 0) &&
      digit(tag[3]))
    return tag[3] - '0';
  if (digit(tag[0]) && tag.compare(1, 3, "CHN") == 0) return tag[0] - '0';
  if (digit(tag[0]) && digit(tag[1]) && (tag[2] == 'C' || tag[2] == 'H' || tag[2] == 'N'))
    return (tag[0] - '0') * 10 + (tag[1] - '0');
  return 4;
}

}  // namespace

uint16_t mod_period(int note) {
  if (note < 37 || note >= 37 + 72) return 0;
  return kPeriods[note - 37];
}

ModSampleSpec ModSampleSpec::square(uint32_t bytes) {
  ModSampleSpec s;
  s.data.resize(bytes);
  for (uint32_t i = 0; i < bytes; i++) s.data[i] = (i & 8) ? -64 : 64;
  return s;
}

ModSampleSpec ModSampleSpec::ramp(uint32_t bytes) {
  ModSampleSpec s;
  s.data.resize(bytes);
  for (uint32_t i = 0; i < bytes; i++) s.data[i] = int8_t(i % 128);
  return s;
}

ModWriter::ModWriter(std::string tag, int channels)
    : ModWriter(Layout::Tagged31, std::move(tag), channels) {}

ModWriter::ModWriter(Layout layout, std::string tag, int channels)
    : layout_(layout), tag_(std::move(tag)), channels_(channels) {
  // The comparisons and the written field need exactly four bytes: MTN gains a zero, longer tags
  // are cut. This has to precede the channel lookup below.
  tag_.resize(4, '\0');
  if (layout_ != Layout::Tagged31) channels_ = 4;
  if (channels_ <= 0) channels_ = channels_from_tag(tag_);
}

ModWriter ModWriter::soundtracker15() {
  ModWriter w(Layout::Soundtracker15, std::string(), 4);
  w.restart_ = 120;  // the usual tempo byte
  return w;
}

ModWriter ModWriter::ice(std::string tag) { return ModWriter(Layout::Ice, std::move(tag), 4); }

ModWriter &ModWriter::title(std::string t) {
  title_ = std::move(t);
  return *this;
}

ModWriter &ModWriter::sample(int index, ModSampleSpec desc) {
  const int maxSamples = layout_ == Layout::Soundtracker15 ? 15 : 31;
  if (index < 1 || index > maxSamples) throw std::out_of_range("sample index");
  samples_[index] = std::move(desc);
  return *this;
}

ModWriter &ModWriter::orders(std::vector<uint8_t> list) {
  orders_ = std::move(list);
  // The file's order table holds 128 bytes, so later entries cannot be stored.
  if (orders_.size() > 128) orders_.resize(128);
  return *this;
}

ModWriter &ModWriter::numOrders(uint8_t n) {
  numOrders_ = n;
  return *this;
}

ModWriter &ModWriter::restart(uint8_t r) {
  restart_ = r;
  return *this;
}

ModWriter &ModWriter::patterns(int n) {
  // Takes precedence over the derived count: cells in patterns from n up are then not written, and
  // the sample data moves accordingly.
  patterns_ = n;
  return *this;
}

ModWriter &ModWriter::trailer(std::vector<uint8_t> bytes) {
  trailer_ = std::move(bytes);
  return *this;
}

ModWriter &ModWriter::cell(int pattern, int row, int channel, ModCell c) {
  if (row < 0 || row >= 64 || channel < 0 || channel >= channels_ || pattern < 0)
    throw std::out_of_range("cell position");
  cells_[{pattern, row, channel}] = c;
  return *this;
}

ModWriter &ModWriter::note(int pattern, int row, int channel, int n, uint8_t instrument, uint8_t effect,
                           uint8_t param) {
  // A note outside the period table becomes period 0, an empty note, without an error. The whole
  // cell is replaced, including an effect set earlier.
  return cell(pattern, row, channel, ModCell{mod_period(n), instrument, effect, param});
}

ModWriter &ModWriter::effect(int pattern, int row, int channel, uint8_t fx, uint8_t param) {
  ModCell c{};
  auto it = cells_.find({pattern, row, channel});
  if (it != cells_.end()) c = it->second;
  c.effect = fx;
  c.param = param;
  return cell(pattern, row, channel, c);
}

int ModWriter::stored_channels() const {
  // When this 4 differs from channels_, as with 8 channels under FLT8, the other methods take that
  // as the sign to split patterns into halves.
  if (layout_ == Layout::Tagged31 && (tag_ == "FLT8" || tag_ == "EXO8")) return 4;
  return channels_;
}

int ModWriter::stored_patterns() const {
  if (patterns_) return *patterns_;
  // FLT8 order bytes count 4-channel halves: pattern p is stored as entry 2p.
  const bool halves = layout_ == Layout::Tagged31 && stored_channels() != channels_;
  int highest = -1;
  // Order bytes from 128 up are not counted as pattern numbers. With halves, an order list of {0,
  // 2} gives highest 1 and so two patterns.
  for (uint8_t o : orders_)
    if (o < 128) highest = std::max<int>(highest, halves ? o / 2 : o);
  // Cells in patterns that no order names still count, so they reach the file.
  for (const auto &[key, c] : cells_) highest = std::max(highest, key[0]);
  return highest + 1;
}

uint32_t ModWriter::pattern_offset() const {
  // Each is the sum of what build() writes first: 20 title + 31 * 30 sample headers + 2 + 128
  // orders + 4 tag = 1084; with 15 headers and no tag 600; with 4 * 128 track bytes as orders
  // 1468.
  switch (layout_) {
    case Layout::Tagged31: return 1084;
    case Layout::Soundtracker15: return 600;
    case Layout::Ice: return 1468;
  }
  return 0;
}

uint32_t ModWriter::sample_data_offset() const {
  if (layout_ == Layout::Ice) return pattern_offset() + uint32_t(stored_patterns()) * 4 * 256;
  // A channel takes 64 rows * 4 bytes = 256 bytes per pattern, so two M.K. patterns put the
  // samples at 1084 + 2048 = 3132.
  uint32_t patternBytes = uint32_t(stored_patterns()) * uint32_t(stored_channels()) * 256;
  if (layout_ == Layout::Tagged31 && stored_channels() != channels_) patternBytes *= 2;  // FLT8 halves
  return pattern_offset() + patternBytes;
}

void ModWriter::write_sample_header(std::vector<uint8_t> &out, const ModSampleSpec &s) const {
  put_text(out, s.name, 22);
  uint32_t bytes = uint32_t(s.data.size());
  if (s.adpcm) bytes = uint32_t(s.adpcmNibbles.size()) * 2;
  uint16_t lengthWords = s.storedLengthWords ? *s.storedLengthWords : uint16_t(std::min<uint32_t>(bytes / 2, 0xFFFF));
  put_u16be(out, lengthWords);
  out.push_back(s.finetune);
  out.push_back(s.volume);
  uint16_t loopStartWords = s.storedLoopStartWords ? *s.storedLoopStartWords : uint16_t(s.loopStart / 2);
  // Under 4 bytes there is no loop, stored as 1 word; 64 bytes become 32 words.
  uint16_t loopLengthWords = s.storedLoopLengthWords ? *s.storedLoopLengthWords
                                                     : uint16_t(s.loopLength >= 4 ? s.loopLength / 2 : 1);
  put_u16be(out, loopStartWords);
  put_u16be(out, loopLengthWords);
}

void ModWriter::write_sample_data(std::vector<uint8_t> &out, const ModSampleSpec &s) const {
  if (s.rawData) {
    out.insert(out.end(), s.rawData->begin(), s.rawData->end());
    return;
  }
  if (s.adpcm) {
    for (char c : std::string("ADPCM")) out.push_back(uint8_t(c));
    for (int8_t t : s.adpcmTable) out.push_back(uint8_t(t));
    out.insert(out.end(), s.adpcmNibbles.begin(), s.adpcmNibbles.end());
    return;
  }
  // The stored length is in words; an odd byte count loses its last byte.
  size_t bytes = s.data.size() & ~size_t(1);
  for (size_t i = 0; i < bytes; i++) out.push_back(uint8_t(s.data[i]));
}

void ModWriter::write_cell(std::vector<uint8_t> &out, const ModCell &c) const {
  // The instrument number is split over two bytes. Instrument 17, period 856 (0x358), effect 0xD
  // and parameter 0 give 13 58 1D 00.
  out.push_back(uint8_t((c.instrument & 0x10) | ((c.period >> 8) & 0x0F)));
  out.push_back(uint8_t(c.period & 0xFF));
  out.push_back(uint8_t(((c.instrument & 0x0F) << 4) | (c.effect & 0x0F)));
  out.push_back(c.param);
}

std::vector<uint8_t> ModWriter::build() const {
  std::vector<uint8_t> out;
  const int numSamples = layout_ == Layout::Soundtracker15 ? 15 : 31;
  // Unused slots get a header too, with length 0 and volume 64, because the table size is fixed.
  const ModSampleSpec empty;
  put_text(out, title_, 20);
  for (int i = 1; i <= numSamples; i++) {
    auto it = samples_.find(i);
    write_sample_header(out, it != samples_.end() ? it->second : empty);
  }
  const int numPatterns = stored_patterns();

  auto cell_at = [&](int p, int r, int ch) {
    auto it = cells_.find({p, r, ch});
    return it != cells_.end() ? it->second : ModCell{};
  };

  if (layout_ == Layout::Ice) {
    // Each order i uses pattern orders_[i]; its 4 channels become tracks 4 * pattern + channel.
    out.push_back(numOrders_ ? *numOrders_ : uint8_t(orders_.size()));
    out.push_back(uint8_t(numPatterns * 4));  // number of tracks
    for (size_t i = 0; i < 128; i++)
      for (int ch = 0; ch < 4; ch++)
        out.push_back(i < orders_.size() ? uint8_t(orders_[i] * 4 + ch) : 0);
    put_text(out, tag_, 4);
    // Tracks are stored whole, so one channel's 64 rows stay together and the channel loop lies
    // outside the row loop.
    for (int p = 0; p < numPatterns; p++)
      for (int ch = 0; ch < 4; ch++)
        for (int r = 0; r < 64; r++) write_cell(out, cell_at(p, r, ch));
  } else {
    out.push_back(numOrders_ ? *numOrders_ : uint8_t(orders_.size()));
    out.push_back(restart_);
    for (size_t i = 0; i < 128; i++) out.push_back(i < orders_.size() ? orders_[i] : 0);
    if (layout_ == Layout::Tagged31) put_text(out, tag_, 4);
    const int stored = stored_channels();
    if (stored != channels_) {
      // FLT8: each 8-channel pattern is two 4-channel patterns, left half first.
      for (int p = 0; p < numPatterns; p++)
        for (int half = 0; half < 2; half++)
          for (int r = 0; r < 64; r++)
            for (int ch = 0; ch < 4; ch++) write_cell(out, cell_at(p, r, half * 4 + ch));
    } else {
      for (int p = 0; p < numPatterns; p++)
        for (int r = 0; r < 64; r++)
          for (int ch = 0; ch < channels_; ch++) write_cell(out, cell_at(p, r, ch));
    }
  }
  // Data follows in slot order with nothing between, so a reader finds each sample by adding up
  // the lengths in the headers.
  for (int i = 1; i <= numSamples; i++) {
    auto it = samples_.find(i);
    if (it != samples_.end()) write_sample_data(out, it->second);
  }
  out.insert(out.end(), trailer_.begin(), trailer_.end());
  return out;
}

}  // namespace quarvel_test

/*
 * Collects the parts of an S3M module through chained setters and serialises them into one byte
 * vector. The setters only store values, mostly without checking them, so a later call replaces an
 * earlier one for the same item. build() is const: it works out the counts, lays down the fixed
 * header and zeroed pointer tables, then appends sample headers, patterns and sample data,
 * patching each pointer once its target's offset is known. Sample headers are filled in last,
 * because they need the position of their data.
 */
#include "common/s3m_writer.hpp"

#include <algorithm>

namespace quarvel_test {

namespace {

void put16(std::vector<uint8_t> &out, size_t at, uint16_t v) {
  out[at] = uint8_t(v);
  out[at + 1] = uint8_t(v >> 8);
}
void put32(std::vector<uint8_t> &out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) out[at + i] = uint8_t(v >> (8 * i));
}
// Cuts the text at size and adds no terminator; a shorter text leaves the zeros already in the
// buffer as padding.
void putText(std::vector<uint8_t> &out, size_t at, const std::string &s, size_t size) {
  for (size_t i = 0; i < size && i < s.size(); i++) out[at + i] = uint8_t(s[i]);
}
// Rounds up to the next multiple of 16, so 97 becomes 112 while 96 stays as it is.
void align16(std::vector<uint8_t> &out) { out.resize((out.size() + 15) & ~size_t(15), 0); }

}  // namespace

S3mSampleSpec S3mSampleSpec::ramp(uint32_t frames) {
  S3mSampleSpec s;
  // The mask restarts the ramp every 128 frames: frame 127 is 0xFF and frame 128 is 0x80 again.
  for (uint32_t i = 0; i < frames; i++) s.data.push_back(uint8_t(0x80 + (i & 0x7F)));
  return s;
}

S3mWriter::S3mWriter() { channels_.fill(0xFF); channels_[0] = 0; channels_[1] = 8; channels_[2] = 9; channels_[3] = 1; }

S3mWriter &S3mWriter::title(std::string t) { title_ = std::move(t); return *this; }
S3mWriter &S3mWriter::version(uint16_t v) { version_ = v; return *this; }
S3mWriter &S3mWriter::formatVersion(uint16_t v) { formatVersion_ = v; return *this; }
S3mWriter &S3mWriter::flags(uint16_t f) { flags_ = f; return *this; }
S3mWriter &S3mWriter::speed(uint8_t s) { speed_ = s; return *this; }
S3mWriter &S3mWriter::tempo(uint8_t t) { tempo_ = t; return *this; }
S3mWriter &S3mWriter::globalVolume(uint8_t v) { globalVolume_ = v; return *this; }
S3mWriter &S3mWriter::masterVolume(uint8_t v) { masterVolume_ = v; return *this; }
S3mWriter &S3mWriter::ultraClick(uint8_t v) { ultraClick_ = v; return *this; }
S3mWriter &S3mWriter::special(uint16_t v) { special_ = v; return *this; }
S3mWriter &S3mWriter::channels(std::vector<uint8_t> bytes) {
  channels_.fill(0xFF);
  for (size_t i = 0; i < bytes.size() && i < 32; i++) channels_[i] = bytes[i];
  return *this;
}
S3mWriter &S3mWriter::panTable(std::array<uint8_t, 32> pans) {
  panTable_ = pans;
  // Overwrites an earlier panTableByte(), so call that one afterwards to pair the table with a
  // different byte.
  panTableByte_ = 0xFC;
  return *this;
}
S3mWriter &S3mWriter::panTableByte(uint8_t b) { panTableByte_ = b; return *this; }
S3mWriter &S3mWriter::orders(std::vector<uint8_t> list) { orders_ = std::move(list); return *this; }
S3mWriter &S3mWriter::numSamples(uint16_t n) { numSamples_ = n; return *this; }
S3mWriter &S3mWriter::numPatterns(uint16_t n) { numPatterns_ = n; return *this; }
S3mWriter &S3mWriter::sample(int index, S3mSampleSpec desc) { samples_[index] = std::move(desc); return *this; }
S3mWriter &S3mWriter::cell(int pattern, int row, int channel, S3mCell c) {
  cells_[pattern][{row, channel}] = c;
  return *this;
}
S3mWriter &S3mWriter::rawPattern(int pattern, std::vector<uint8_t> bytes) {
  rawPatterns_[pattern] = std::move(bytes);
  return *this;
}

std::vector<uint8_t> S3mWriter::build() const {
  // The map is sorted, so its last key is the highest index; gaps below it still get a pointer
  // slot, which stays zero.
  int nSamples = samples_.empty() ? 0 : samples_.rbegin()->first;
  if (numSamples_) nSamples = *numSamples_;
  int nPatterns = 0;
  // Values 254 and 255 don't count as pattern numbers, so the default orders {0, 255} give one
  // pattern.
  for (uint8_t o : orders_)
    if (o < 254) nPatterns = std::max(nPatterns, o + 1);
  if (!cells_.empty()) nPatterns = std::max(nPatterns, cells_.rbegin()->first + 1);
  if (!rawPatterns_.empty()) nPatterns = std::max(nPatterns, rawPatterns_.rbegin()->first + 1);
  // A stored count wins even when it is smaller, and patterns beyond it are then not written.
  if (numPatterns_) nPatterns = *numPatterns_;

  std::vector<uint8_t> out(96, 0);
  putText(out, 0, title_, 28);
  out[28] = 0x1A;
  out[29] = 16;
  put16(out, 32, uint16_t(orders_.size()));
  put16(out, 34, uint16_t(nSamples));
  put16(out, 36, uint16_t(nPatterns));
  put16(out, 38, flags_);
  put16(out, 40, version_);
  put16(out, 42, formatVersion_);
  putText(out, 44, "SCRM", 4);
  out[48] = globalVolume_;
  out[49] = speed_;
  out[50] = tempo_;
  out[51] = masterVolume_;
  out[52] = ultraClick_;
  out[53] = panTableByte_;
  put16(out, 62, special_);
  for (int c = 0; c < 32; c++) out[64 + c] = channels_[c];
  out.insert(out.end(), orders_.begin(), orders_.end());
  const size_t samplePtrAt = out.size();
  out.resize(out.size() + 2 * nSamples, 0);
  const size_t patternPtrAt = out.size();
  out.resize(out.size() + 2 * nPatterns, 0);
  if (panTable_) out.insert(out.end(), panTable_->begin(), panTable_->end());

  std::map<int, size_t> headerAt;
  for (int s = 1; s <= nSamples; s++) {
    auto it = samples_.find(s);
    if (it == samples_.end()) continue;
    align16(out);
    headerAt[s] = out.size();
    // Pointers count 16-byte units, which is why the header is aligned first: offset 112 is stored
    // as 7.
    put16(out, samplePtrAt + 2 * (s - 1), uint16_t(out.size() / 16));
    out.resize(out.size() + 80, 0);
  }
  for (int p = 0; p < nPatterns; p++) {
    std::vector<uint8_t> packed;
    if (auto raw = rawPatterns_.find(p); raw != rawPatterns_.end()) {
      packed = raw->second;
    } else if (auto pc = cells_.find(p); pc != cells_.end()) {
      // Cells outside rows 0 to 63 are dropped. A cell on channel 0 with note 0x40, instrument 1
      // and volume 32 packs to 0x60 0x40 0x01 0x20, and a zero byte ends each row.
      for (int row = 0; row < 64; row++) {
        for (const auto &[pos, c] : pc->second) {
          if (pos.first != row) continue;
          uint8_t b = uint8_t(pos.second & 0x1F);
          if (c.note) b |= 0x20;
          if (c.volume) b |= 0x40;
          if (c.effect) b |= 0x80;
          packed.push_back(b);
          if (c.note) { packed.push_back(*c.note); packed.push_back(c.instr); }
          if (c.volume) packed.push_back(*c.volume);
          if (c.effect) { packed.push_back(c.effect); packed.push_back(c.param); }
        }
        packed.push_back(0);
      }
    } else {
      continue;
    }
    align16(out);
    put16(out, patternPtrAt + 2 * p, uint16_t(out.size() / 16));
    // The length includes its own two bytes, so 64 empty rows give 66.
    const uint16_t len = uint16_t(packed.size() + 2);
    out.push_back(uint8_t(len));
    out.push_back(uint8_t(len >> 8));
    out.insert(out.end(), packed.begin(), packed.end());
  }
  for (const auto &[s, at] : headerAt) {
    const S3mSampleSpec &desc = samples_.at(s);
    align16(out);
    // With an explicit offset the data bytes are not written, though their size still sets the
    // default length.
    const uint32_t dataOffset = desc.dataOffset ? *desc.dataOffset : uint32_t(out.size());
    if (!desc.dataOffset) out.insert(out.end(), desc.data.begin(), desc.data.end());
    // Stereo 16-bit (flags 6) takes 4 bytes per frame, so 400 bytes make 100 frames.
    uint32_t frameBytes = ((desc.flags & 2) ? 2 : 1) * ((desc.flags & 4) ? 2 : 1);
    // Packed data leaves out its first 16 bytes and counts two frames per remaining byte: 116
    // bytes give 200.
    uint32_t length = desc.packing == 4 ? uint32_t(desc.data.size() > 16 ? (desc.data.size() - 16) * 2 : 0)
                                        : uint32_t(desc.data.size() / frameBytes);
    if (desc.length) length = *desc.length;
    out[at] = desc.type;
    putText(out, at + 1, desc.fileName, 12);
    const uint32_t para = dataOffset / 16;
    // The high byte comes before the little-endian low word: offset 0x123450 is unit 0x12345,
    // stored as 01 45 23.
    out[at + 13] = uint8_t(para >> 16);
    put16(out, at + 14, uint16_t(para));
    put32(out, at + 16, length);
    put32(out, at + 20, desc.loopStart);
    put32(out, at + 24, desc.loopEnd);
    out[at + 28] = desc.volume;
    out[at + 30] = desc.packing;
    out[at + 31] = desc.flags;
    put32(out, at + 32, desc.c5);
    putText(out, at + 48, desc.name, 28);
    if (desc.magic) putText(out, at + 76, "SCRS", 4);
  }
  return out;
}

}  // namespace quarvel_test

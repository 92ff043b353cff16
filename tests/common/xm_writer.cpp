/*
 * Turns a description of an XM module into the bytes of a file, including files whose stored
 * fields disagree with their contents. The setters only record values; build() derives the counts,
 * writes the header and order table, then has writePatterns() and writeInstrument() append to the
 * same buffer in the order the format version calls for. sampleBytes() encodes the samples both
 * for the length fields and for the data itself. build() changes nothing in the writer, so a test
 * can alter one field and build again.
 */
#include "common/xm_writer.hpp"

#include <algorithm>

namespace quarvel_test {

namespace {

void add8(std::vector<uint8_t> &out, uint8_t v) { out.push_back(v); }
// Low byte first, as in the whole format: 0x0104 is stored as 04 01.
void add16(std::vector<uint8_t> &out, uint16_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
void add32(std::vector<uint8_t> &out, uint32_t v) {
  for (int i = 0; i < 4; i++) out.push_back(uint8_t(v >> (8 * i)));
}
// Writes exactly `size` bytes, cutting longer text and padding shorter text, so the fields after
// it keep their offsets.
void addText(std::vector<uint8_t> &out, const std::string &s, size_t size, char pad = 0) {
  for (size_t i = 0; i < size; i++) out.push_back(i < s.size() ? uint8_t(s[i]) : uint8_t(pad));
}

}  // namespace

XmSampleSpec XmSampleSpec::ramp8(uint32_t frames) {
  XmSampleSpec s;
  // Going through int8_t makes the ramp wrap as 8-bit data does: frame 127 is 127 and frame 128 is
  // -128.
  for (uint32_t i = 0; i < frames; i++) s.values.push_back(int16_t(int8_t(uint8_t(i))));
  return s;
}

std::vector<uint8_t> XmChunk(const std::string &id, const std::vector<uint8_t> &body) {
  std::vector<uint8_t> out;
  addText(out, id, 4);
  add32(out, uint32_t(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

XmWriter::XmWriter() { title_.assign(20, ' '); }

XmWriter &XmWriter::title(std::string t) {
  // Blanking first removes what a longer earlier title would leave behind.
  title_.assign(20, ' ');
  for (size_t i = 0; i < t.size() && i < 20; i++) title_[i] = uint8_t(t[i]);
  return *this;
}
// Short input is filled with zeros here, not with blanks as in title().
XmWriter &XmWriter::titleBytes(std::vector<uint8_t> raw) { raw.resize(20, 0); title_ = raw; return *this; }
XmWriter &XmWriter::tracker(std::string name) { tracker_ = std::move(name); return *this; }
XmWriter &XmWriter::version(uint16_t v) { version_ = v; return *this; }
XmWriter &XmWriter::headerSize(uint32_t size) { headerSize_ = size; return *this; }
XmWriter &XmWriter::channels(uint16_t n) { channels_ = n; return *this; }
XmWriter &XmWriter::speed(uint16_t s) { speed_ = s; return *this; }
XmWriter &XmWriter::tempo(uint16_t t) { tempo_ = t; return *this; }
XmWriter &XmWriter::flags(uint16_t f) { flags_ = f; return *this; }
XmWriter &XmWriter::restart(uint16_t r) { restart_ = r; return *this; }
XmWriter &XmWriter::orders(std::vector<uint8_t> list) { orders_ = std::move(list); return *this; }
XmWriter &XmWriter::numPatterns(uint16_t n) { numPatterns_ = n; return *this; }
XmWriter &XmWriter::numInstruments(uint16_t n) { numInstruments_ = n; return *this; }
// Naming a pattern here also raises the default pattern count: index 5 gives six patterns.
XmWriter &XmWriter::pattern(int index, uint16_t rows) { rows_[index] = rows; return *this; }
XmWriter &XmWriter::rawPattern(int index, std::vector<uint8_t> packed) { rawPatterns_[index] = std::move(packed); return *this; }
XmWriter &XmWriter::cell(int pattern, int row, int channel, XmCell c) {
  // A second cell at the same position replaces the first one whole.
  cells_[pattern][{row, channel}] = c;
  return *this;
}
XmWriter &XmWriter::unpackedCells(bool on) { unpacked_ = on; return *this; }
XmWriter &XmWriter::instrument(int index, XmInstrumentSpec desc) { instruments_[index] = std::move(desc); return *this; }
XmWriter &XmWriter::trailer(std::vector<uint8_t> bytes) { trailer_ = std::move(bytes); return *this; }

std::vector<uint8_t> XmWriter::sampleBytes(const XmSampleSpec &s) {
  // Raw bytes go out untouched, so the type bits have no effect on them.
  if (s.rawData) return *s.rawData;
  std::vector<uint8_t> out;
  const bool is16 = (s.type & 0x10) != 0;
  const bool stereo = (s.type & 0x20) != 0;
  // Stereo values hold the whole left channel and then the right, so the right one starts at the
  // middle.
  const size_t half = stereo ? s.values.size() / 2 : s.values.size();
  int32_t last = 0;
  for (size_t i = 0; i < s.values.size(); i++) {
    if (stereo && i == half) last = 0;  // each channel is delta-coded from zero
    // The difference is cut to the sample width, and the reader's addition wraps back. In 8 bits,
    // 100 followed by -100 gives -200, stored as 56; 100 + 56 is 156, which reads as -100.
    const int32_t delta = s.values[i] - last;
    last = s.values[i];
    if (is16) add16(out, uint16_t(delta));
    else add8(out, uint8_t(delta));
  }
  return out;
}

void XmWriter::writeInstrument(std::vector<uint8_t> &out, const XmInstrumentSpec &ins) const {
  // An override changes only the stored number; the headers and data of all given samples are
  // still written.
  const uint16_t numSamples = ins.storedNumSamples ? *ins.storedNumSamples : uint16_t(ins.samples.size());
  std::vector<uint8_t> h;
  add32(h, ins.headerSize);
  addText(h, ins.name, 22);
  add8(h, ins.type);
  add16(h, numSamples);
  add32(h, ins.sampleHeaderSize);
  for (int i = 0; i < 96; i++) add8(h, i < int(ins.sampleMap.size()) ? ins.sampleMap[i] : 0);
  for (const XmEnvelopeSpec *env : {&ins.volumeEnvelope, &ins.panEnvelope}) {
    // Each envelope takes 12 slots of 4 bytes whatever its number of points, with unused slots
    // zero, so the later fields stay in place.
    for (size_t p = 0; p < 12; p++) {
      add16(h, p < env->points.size() ? env->points[p].first : 0);
      add16(h, p < env->points.size() ? env->points[p].second : 0);
    }
  }
  for (const XmEnvelopeSpec *env : {&ins.volumeEnvelope, &ins.panEnvelope})
    add8(h, env->storedCount ? *env->storedCount : uint8_t(env->points.size()));
  for (const XmEnvelopeSpec *env : {&ins.volumeEnvelope, &ins.panEnvelope}) {
    add8(h, env->sustain);
    add8(h, env->loopStart);
    add8(h, env->loopEnd);
  }
  add8(h, ins.volumeEnvelope.flags);
  add8(h, ins.panEnvelope.flags);
  add8(h, ins.vibType);
  add8(h, ins.vibSweep);
  add8(h, ins.vibDepth);
  add8(h, ins.vibRate);
  add16(h, ins.fadeOut);
  add8(h, ins.midiEnabled);
  add8(h, ins.midiChannel);
  add16(h, ins.midiProgram);
  add8(h, ins.pitchWheelRange);
  add8(h, 0);  // mute computer
  add8(h, ins.reserved0);
  // The fields above take 248 bytes; zeros fill the rest up to 263.
  h.resize(263, 0);
  // A shorter stored header is cut, a longer one padded (absurd sizes: the file just ends there).
  h.resize(std::min<uint32_t>(ins.headerSize, 0x10000), 0);
  out.insert(out.end(), h.begin(), h.end());

  for (const XmSampleSpec &s : ins.samples) {
    const std::vector<uint8_t> data = sampleBytes(s);
    std::vector<uint8_t> sh;
    // The length counts encoded bytes, not frames, so 100 16-bit values give 200.
    add32(sh, s.storedLength ? *s.storedLength : uint32_t(data.size()));
    add32(sh, s.loopStart);
    add32(sh, s.loopLength);
    add8(sh, s.volume);
    add8(sh, uint8_t(s.finetune));
    add8(sh, s.type);
    add8(sh, s.pan);
    add8(sh, uint8_t(s.relativeNote));
    add8(sh, s.packing);
    addText(sh, s.name, 22);
    // The fields add up to 40 bytes, which is also the size used when the instrument stores 0.
    // Other sizes cut or pad each header.
    sh.resize(std::min<uint32_t>(ins.sampleHeaderSize ? ins.sampleHeaderSize : 40, 0x10000), 0);
    out.insert(out.end(), sh.begin(), sh.end());
  }
  // All sample headers of the instrument come before its first data byte, hence the second loop.
  // For older versions build() writes the data at the end of the file.
  if (version_ >= 0x0104) {
    for (const XmSampleSpec &s : ins.samples) {
      const std::vector<uint8_t> data = sampleBytes(s);
      out.insert(out.end(), data.begin(), data.end());
    }
  }
}

void XmWriter::writePatterns(std::vector<uint8_t> &out, int count) const {
  for (int p = 0; p < count; p++) {
    const auto rowsIt = rows_.find(p);
    const int rows = rowsIt != rows_.end() ? rowsIt->second : 64;
    std::vector<uint8_t> packed;
    // Raw data wins over cells set for the same pattern. With neither, the pattern has a header
    // and a packed size of 0.
    if (auto raw = rawPatterns_.find(p); raw != rawPatterns_.end()) {
      packed = raw->second;
    } else if (auto pc = cells_.find(p); pc != cells_.end()) {
      // A row count of 0 or above 1024 is still stored as given below, but the cells are laid out
      // for 64 rows. Cells beyond the rows or channels written here are left out.
      const int realRows = (rows == 0 || rows > 1024) ? 64 : rows;
      for (int r = 0; r < realRows; r++) {
        for (int c = 0; c < channels_; c++) {
          auto it = pc->second.find({r, c});
          const XmCell cell = it != pc->second.end() ? it->second : XmCell{};
          // Readers tell the two forms apart by the top bit of the first byte, so a plain note has
          // to stay below 0x80.
          if (unpacked_) {
            packed.insert(packed.end(), {cell.note, cell.instr, cell.volume, cell.effect, cell.param});
            continue;
          }
          // The top bit marks a packed cell and the low five bits say which fields follow. Note 49
          // with instrument 1 becomes 83 31 01 in hex, and an empty cell is the single byte 80.
          uint8_t b = 0x80;
          if (cell.note) b |= 0x01;
          if (cell.instr) b |= 0x02;
          if (cell.volume) b |= 0x04;
          if (cell.effect) b |= 0x08;
          if (cell.param) b |= 0x10;
          packed.push_back(b);
          if (cell.note) packed.push_back(cell.note);
          if (cell.instr) packed.push_back(cell.instr);
          if (cell.volume) packed.push_back(cell.volume);
          if (cell.effect) packed.push_back(cell.effect);
          if (cell.param) packed.push_back(cell.param);
        }
      }
    }
    // This version keeps the row count in one byte, less one, so 64 rows are stored as 63. The
    // header length includes its own four bytes, giving 8 here and 9 in the other form.
    if (version_ == 0x0102) {
      add32(out, 8);
      add8(out, 0);
      add8(out, uint8_t(rows - 1));
    } else {
      add32(out, 9);
      add8(out, 0);
      add16(out, uint16_t(rows));
    }
    add16(out, uint16_t(packed.size()));
    out.insert(out.end(), packed.begin(), packed.end());
  }
}

std::vector<uint8_t> XmWriter::build() const {
  // The count has to cover the highest index mentioned anywhere: orders 0 and 3 give four
  // patterns, and those without cells are written empty. The maps are sorted, so rbegin() holds
  // the highest index.
  int nPatterns = 0;
  for (uint8_t o : orders_) nPatterns = std::max(nPatterns, o + 1);
  if (!cells_.empty()) nPatterns = std::max(nPatterns, cells_.rbegin()->first + 1);
  if (!rows_.empty()) nPatterns = std::max(nPatterns, rows_.rbegin()->first + 1);
  if (!rawPatterns_.empty()) nPatterns = std::max(nPatterns, rawPatterns_.rbegin()->first + 1);
  // The override also sets how many patterns are written, not just the stored number.
  if (numPatterns_) nPatterns = *numPatterns_;
  // Instruments are numbered from 1, so the highest index is itself the count.
  int nInstruments = instruments_.empty() ? 0 : instruments_.rbegin()->first;
  if (numInstruments_) nInstruments = *numInstruments_;

  std::vector<uint8_t> out;
  addText(out, "Extended Module: ", 17);
  out.insert(out.end(), title_.begin(), title_.end());
  add8(out, 0x1A);
  addText(out, tracker_, 20);
  add16(out, version_);
  add32(out, headerSize_);
  add16(out, uint16_t(orders_.size()));
  add16(out, restart_);
  add16(out, channels_);
  add16(out, uint16_t(nPatterns));
  add16(out, uint16_t(nInstruments));
  add16(out, flags_);
  add16(out, speed_);
  add16(out, tempo_);
  std::vector<uint8_t> table(orders_);
  // The header size counts from its own field at offset 60, and 20 bytes of fixed fields come
  // before the table: 276 leaves 256 entries.
  const size_t tableSize = headerSize_ >= 20 && headerSize_ <= 0x10000 ? headerSize_ - 20 : 0;
  if (table.size() < tableSize) table.resize(tableSize, 0);
  out.insert(out.end(), table.begin(), table.end());
  // What follows starts where the header size says (absurd sizes leave the table as it is).
  if (headerSize_ <= 0x10000) out.resize(60 + headerSize_, 0);

  if (version_ >= 0x0104) writePatterns(out, nPatterns);
  for (int i = 1; i <= nInstruments; i++) {
    auto it = instruments_.find(i);
    // A gap in the numbering still needs a header to keep later instruments in place. 33 bytes end
    // it right after the sample header size, with no samples.
    writeInstrument(out, it != instruments_.end() ? it->second : XmInstrumentSpec{.headerSize = 33});
  }
  // Older versions put the instrument headers first, so the patterns and then the sample data
  // follow here, the data in the same order as its headers.
  if (version_ < 0x0104) {
    writePatterns(out, nPatterns);
    for (int i = 1; i <= nInstruments; i++) {
      auto it = instruments_.find(i);
      if (it == instruments_.end()) continue;
      for (const XmSampleSpec &s : it->second.samples) {
        const std::vector<uint8_t> data = sampleBytes(s);
        out.insert(out.end(), data.begin(), data.end());
      }
    }
  }
  out.insert(out.end(), trailer_.begin(), trailer_.end());
  return out;
}

}  // namespace quarvel_test

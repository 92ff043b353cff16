/*
 * Builds IT module files in memory, byte by byte and little-endian, with counts and offsets that
 * can be made to disagree with the contents. Sample and instrument specs are turned into raw
 * bytes, and the chained setters collect them with header values, pattern cells and overrides.
 * Nothing is laid out until build(), which appends each part to one growing vector. Offset tables
 * come before the things they point to, so their slots start as zero and are patched once each
 * position is known. Setter order matters only where two calls touch the same field.
 */
#include "common/it_writer.hpp"

#include <algorithm>
#include <cstring>

namespace quarvel_test {

// ---------------------------------------------------------------- byte helpers

void put_le(std::vector<uint8_t> &out, uint64_t value, unsigned bytes) {
  // The lowest byte goes first, so 0x1234 in two bytes becomes 34 12. Bits above the given width
  // are dropped silently, and the width may not exceed eight.
  for (unsigned i = 0; i < bytes; i++) out.push_back(static_cast<uint8_t>((value >> (8 * i)) & 0xFF));
}

std::vector<uint8_t> le16(uint16_t v) {
  std::vector<uint8_t> out;
  put_le(out, v, 2);
  return out;
}

std::vector<uint8_t> le32(uint32_t v) {
  std::vector<uint8_t> out;
  put_le(out, v, 4);
  return out;
}

std::vector<uint8_t> bytes_of(const std::string &text) { return std::vector<uint8_t>(text.begin(), text.end()); }

std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

namespace {

// Fills a field of fixed width: short text is padded with zeros, long text is cut. Text that fills
// the field leaves no terminating zero.
void put_text(std::vector<uint8_t> &out, const std::string &text, size_t size) {
  for (size_t i = 0; i < size; i++) out.push_back(i < text.size() ? static_cast<uint8_t>(text[i]) : 0);
}

// Overwrites four bytes that must already be in the vector; it never grows it.
void patch32(std::vector<uint8_t> &out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Packs values of varying width, lowest bit first, across byte borders. used_ counts the bits
// taken in the last byte, and 0 means that the next bit needs a new byte. After put(5, 3) and
// put(1, 2) the single byte is 0x0D.
class BitWriter {
 public:
  void put(uint32_t value, uint32_t bits) {
    for (uint32_t i = 0; i < bits; i++) {
      if (used_ == 0) bytes_.push_back(0);
      bytes_.back() |= static_cast<uint8_t>(((value >> i) & 1u) << used_);
      used_ = (used_ + 1) & 7;
    }
  }
  const std::vector<uint8_t> &bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  uint32_t used_ = 0;
};

// Values at the widest width are stored as they are: the decoder adds them to its sums.
template <typename T, uint32_t kWidth, uint32_t kBlockFrames>
std::vector<uint8_t> it_compress(const std::vector<T> &values, bool it215) {
  using U = std::make_unsigned_t<T>;
  // Differences are taken in the unsigned type, so they wrap at the sample's width. An 8-bit step
  // from 100 to -100 is stored as 56, and adding 56 to 100 wraps back to -100.
  std::vector<uint8_t> out;
  // Each block starts again from zero sums and a fresh byte, so it decodes without the one before.
  // An empty list produces no block at all.
  for (size_t start = 0; start < values.size(); start += kBlockFrames) {
    const size_t end = std::min(values.size(), start + kBlockFrames);
    BitWriter bits;
    U previous = 0, previousDelta = 0;
    for (size_t i = start; i < end; i++) {
      const U value = static_cast<U>(values[i]);
      const U delta = static_cast<U>(value - previous);
      // With it215 the difference of the differences is stored: 10, 20, 30 becomes 10, 0, 0
      // instead of 10, 10, 10. The decoder must then sum twice.
      const U code = it215 ? static_cast<U>(delta - previousDelta) : delta;
      // The code has one bit less than kWidth, so the top bit written is always 0. A set top bit
      // would tell the decoder to change its width.
      bits.put(code, kWidth);
      previous = value;
      previousDelta = delta;
    }
    // The length counts packed bytes, not frames. A full block takes 36864 bytes at 9 bits or
    // 34816 at 17, so both fit the two-byte field.
    put_le(out, bits.bytes().size(), 2);
    out.insert(out.end(), bits.bytes().begin(), bits.bytes().end());
  }
  return out;
}

// Always writes 82 bytes: six of settings, 25 points of three bytes and a closing zero.
// storedCount can announce a number of points that differs from the list.
void write_envelope(std::vector<uint8_t> &out, const ItEnvelopeSpec &env) {
  out.push_back(env.flags);
  out.push_back(env.storedCount.value_or(static_cast<uint8_t>(env.points.size())));
  out.push_back(env.loopStart);
  out.push_back(env.loopEnd);
  out.push_back(env.sustainStart);
  out.push_back(env.sustainEnd);
  for (size_t p = 0; p < 25; p++) {
    const auto point = p < env.points.size() ? env.points[p] : std::pair<int8_t, uint16_t>{0, 0};
    out.push_back(static_cast<uint8_t>(point.first));
    put_le(out, point.second, 2);
  }
  out.push_back(0);
}

// Writes 120 pairs of note and sample, 240 bytes in all. Notes beyond the given map play as
// themselves with the default sample.
void write_note_map(std::vector<uint8_t> &out, const std::vector<std::pair<uint8_t, uint8_t>> &map, uint8_t sample) {
  for (size_t i = 0; i < 120; i++) {
    if (i < map.size()) {
      out.push_back(map[i].first);
      out.push_back(map[i].second);
    } else {
      out.push_back(static_cast<uint8_t>(i));
      out.push_back(sample);
    }
  }
}

}  // namespace

// The width is one bit more than the sample has, and a block holds 0x8000 frames: 40000 values
// give blocks of 32768 and 7232.
std::vector<uint8_t> it_compress8(const std::vector<int8_t> &values, bool it215) {
  return it_compress<int8_t, 9, 0x8000>(values, it215);
}

// Half as many frames a block as for 8-bit data, so a full block still decodes to 32768 bytes.
std::vector<uint8_t> it_compress16(const std::vector<int16_t> &values, bool it215) {
  return it_compress<int16_t, 17, 0x4000>(values, it215);
}

// ---------------------------------------------------------------- samples

ItSampleSpec ItSampleSpec::pcm8(const std::vector<int8_t> &values) {
  ItSampleSpec s;
  s.length = static_cast<uint32_t>(values.size());
  for (int8_t v : values) s.data.push_back(static_cast<uint8_t>(v));
  return s;
}

ItSampleSpec ItSampleSpec::pcm16(const std::vector<int16_t> &values) {
  ItSampleSpec s;
  // 0x02 marks 16-bit data and is added to the default flags. The length below counts frames, so
  // 100 values give a length of 100 with 200 bytes of data.
  s.flags |= 0x02;
  s.length = static_cast<uint32_t>(values.size());
  for (int16_t v : values) put_le(s.data, static_cast<uint16_t>(v), 2);
  return s;
}

ItSampleSpec ItSampleSpec::compressed8(const std::vector<int8_t> &left, bool it215, const std::vector<int8_t> &right) {
  ItSampleSpec s;
  // Unlike in pcm16, the default flags are replaced: 0x01 says that there is data, 0x08 that it is
  // compressed and 0x04 that it is stereo.
  s.flags = 0x01 | 0x08 | (right.empty() ? 0 : 0x04);
  // 0x01 marks signed samples, and 0x04 goes with it215 so that the decoder knows to sum twice.
  s.convert = static_cast<uint8_t>(0x01 | (it215 ? 0x04 : 0));
  // Only the left side sets the length, so a right channel has to have the same number of frames.
  s.length = static_cast<uint32_t>(left.size());
  s.data = it_compress8(left, it215);
  // The right channel is compressed on its own and follows all blocks of the left; the two are not
  // interleaved.
  if (!right.empty()) {
    const auto r = it_compress8(right, it215);
    s.data.insert(s.data.end(), r.begin(), r.end());
  }
  return s;
}

ItSampleSpec ItSampleSpec::compressed16(const std::vector<int16_t> &left, bool it215,
                                        const std::vector<int16_t> &right) {
  ItSampleSpec s;
  // The same bits as in compressed8 plus 0x02 for 16-bit, so a stereo sample ends up with 0x0F.
  s.flags = 0x01 | 0x02 | 0x08 | (right.empty() ? 0 : 0x04);
  s.convert = static_cast<uint8_t>(0x01 | (it215 ? 0x04 : 0));
  s.length = static_cast<uint32_t>(left.size());
  s.data = it_compress16(left, it215);
  if (!right.empty()) {
    const auto r = it_compress16(right, it215);
    s.data.insert(s.data.end(), r.begin(), r.end());
  }
  return s;
}

// ---------------------------------------------------------------- instruments

std::vector<uint8_t> ItInstrumentSpec::bytes() const {
  // The order of the writes is the record's layout, so a field added or dropped shifts all that
  // follow. The fixed part is 554 bytes: 64 of settings, 240 of note map, three envelopes of 82
  // and four zeros.
  std::vector<uint8_t> out;
  put_text(out, "IMPI", 4);
  put_text(out, fileName, 12);
  out.push_back(0);
  out.push_back(newNoteAction);
  out.push_back(duplicateCheck);
  out.push_back(duplicateAction);
  put_le(out, fadeOut, 2);
  out.push_back(static_cast<uint8_t>(pitchPanSeparation));
  out.push_back(pitchPanCentre);
  out.push_back(globalVolume);
  out.push_back(pan);
  out.push_back(randomVolume);
  out.push_back(randomPan);
  put_le(out, 0x0214, 2);  // tracker version
  out.push_back(1);        // number of samples
  out.push_back(0);
  put_text(out, name, 26);
  out.push_back(cutoff);
  out.push_back(resonance);
  out.push_back(midiChannel);
  out.push_back(midiProgram);
  put_le(out, midiBank, 2);
  write_note_map(out, noteMap, sample);
  write_envelope(out, volumeEnvelope);
  write_envelope(out, panEnvelope);
  write_envelope(out, pitchEnvelope);
  put_le(out, 0, 4);
  // These bytes land directly behind the record, outside its 554 bytes and before the next thing
  // build() appends.
  out.insert(out.end(), after.begin(), after.end());
  return out;
}

// Writes the older instrument layout, which is also 554 bytes: 64 of settings, 240 of note map,
// 200 of envelope table and 25 point pairs. Its loop and sustain fields sit where the newer record
// keeps the note actions.
std::vector<uint8_t> ItOldInstrumentSpec::bytes() const {
  std::vector<uint8_t> out;
  put_text(out, "IMPI", 4);
  put_text(out, fileName, 12);
  out.push_back(0);
  out.push_back(flags);
  out.push_back(loopStart);
  out.push_back(loopEnd);
  out.push_back(sustainStart);
  out.push_back(sustainEnd);
  put_le(out, 0, 2);
  put_le(out, fadeOut, 2);
  out.push_back(newNoteAction);
  out.push_back(duplicateCheck);
  put_le(out, 0x0100, 2);  // tracker version
  out.push_back(1);
  out.push_back(0);
  put_text(out, name, 26);
  put_le(out, 0, 6);
  write_note_map(out, noteMap, sample);
  out.resize(out.size() + 200, 0);  // envelope table, not read
  for (size_t p = 0; p < 25; p++) {
    // Unused slots begin with 0xFF, because a 0 would read as a further point at tick 0.
    const auto point = p < points.size() ? points[p] : std::pair<uint8_t, uint8_t>{0xFF, 0};
    out.push_back(point.first);
    out.push_back(point.second);
  }
  while (out.size() < 554) out.push_back(0);
  return out;
}

// ---------------------------------------------------------------- extension blocks

std::vector<uint8_t> instrument_extension_block(const std::vector<ItExtensionField> &fields) {
  // A field's size is stored once, followed by one value after another, each padded or cut to that
  // size. The number of values is not stored, so a reader has to know it from the instrument
  // count.
  std::vector<uint8_t> out = bytes_of("XLVQ");
  for (const ItExtensionField &f : fields) {
    put_text(out, f.code, 4);
    put_le(out, f.size, 2);
    for (const auto &v : f.values) {
      for (size_t i = 0; i < f.size; i++) out.push_back(i < v.size() ? v[i] : 0);
    }
  }
  return out;
}

// Here each field has a single value with its own two-byte length, so a value has to stay below
// 65536 bytes.
std::vector<uint8_t> song_extension_block(const std::vector<std::pair<std::string, std::vector<uint8_t>>> &fields) {
  std::vector<uint8_t> out = bytes_of("SLVQ");
  for (const auto &[code, value] : fields) {
    put_text(out, code, 4);
    put_le(out, value.size(), 2);
    out.insert(out.end(), value.begin(), value.end());
  }
  return out;
}

namespace {

// The low two bits say how many bytes the number takes (1, 2, 4 or 8) and the value sits above
// them. 63 fits one byte, FC, while 64 needs two, 01 01. Values must stay below 2 to the power of
// 62.
void put_adaptive64(std::vector<uint8_t> &out, uint64_t v, bool eightBytes = false) {
  const unsigned code = eightBytes ? 3 : v < (1u << 6) ? 0 : v < (1u << 14) ? 1 : v < (1u << 30) ? 2 : 3;
  put_le(out, (v << 2) | code, 1u << code);
}

}  // namespace

// Lays out a header, the entries' data and then a map giving each entry's id, position and size.
// The header ends with the position of the map.
std::vector<uint8_t> serial_container(const std::string &id,
                                      const std::vector<std::pair<std::string, std::vector<uint8_t>>> &entries,
                                      uint64_t version) {
  std::vector<uint8_t> header = bytes_of("228");
  header.push_back(static_cast<uint8_t>(id.size()));
  header.insert(header.end(), id.begin(), id.end());
  header.push_back(0x04 | 0x08 | 0x10);  // positions, sizes and a version
  header.push_back(2 << 2);              // extension of two bytes: X = 0, then F
  header.push_back(0);
  header.push_back(0x01);  // F: an entry-id size byte follows
  put_adaptive64(header, version);
  header.push_back(0x01);  // every id carries its own length
  put_adaptive64(header, entries.size());
  // The map offset is forced to eight bytes. At its shortest form its width would depend on its
  // value, and all data positions on that width.
  const uint64_t headerLength = header.size() + 8;  // the map offset takes eight bytes
  std::vector<uint8_t> data, map;
  for (const auto &[entryId, bytes] : entries) {
    // The id length is shifted past the low bit, which stays 0, so an id can have at most 127
    // bytes.
    map.push_back(static_cast<uint8_t>(entryId.size() << 1));
    map.insert(map.end(), entryId.begin(), entryId.end());
    // Positions count from the start of the container, not from the start of the data.
    put_adaptive64(map, headerLength + data.size());
    put_adaptive64(map, bytes.size());
    data.insert(data.end(), bytes.begin(), bytes.end());
  }
  std::vector<uint8_t> out = header;
  put_adaptive64(out, headerLength + data.size(), true);
  out.insert(out.end(), data.begin(), data.end());
  out.insert(out.end(), map.begin(), map.end());
  return out;
}

// ---------------------------------------------------------------- the file

ItWriter::ItWriter() {
  // Channels start out centred at 32 and at full volume, 64.
  pans_.fill(32);
  volumes_.fill(64);
}

ItWriter &ItWriter::magic(std::string m) { magic_ = std::move(m); return *this; }
ItWriter &ItWriter::title(std::string t) { title_ = std::move(t); return *this; }
ItWriter &ItWriter::highlights(uint8_t minor, uint8_t major) { hlMinor_ = minor; hlMajor_ = major; return *this; }
ItWriter &ItWriter::cwtv(uint16_t v) { cwtv_ = v; return *this; }
ItWriter &ItWriter::cmwt(uint16_t v) { cmwt_ = v; return *this; }
// Replaces the whole word, so a call after instrument() or midiConfig() wipes the bits they set.
ItWriter &ItWriter::flags(uint16_t f) { flags_ = f; return *this; }
// Also replaces the whole word, including the bits set by history() and message().
ItWriter &ItWriter::special(uint16_t s) { special_ = s; return *this; }
ItWriter &ItWriter::globalVolume(uint8_t v) { globalVolume_ = v; return *this; }
ItWriter &ItWriter::mixVolume(uint8_t v) { mixVolume_ = v; return *this; }
ItWriter &ItWriter::speed(uint8_t s) { speed_ = s; return *this; }
ItWriter &ItWriter::tempo(uint8_t t) { tempo_ = t; return *this; }
ItWriter &ItWriter::separation(uint8_t s) { separation_ = s; return *this; }
ItWriter &ItWriter::pitchWheelDepth(uint8_t d) { pwd_ = d; return *this; }
// Writes the same four bytes as reservedValue(), so the later call wins.
ItWriter &ItWriter::reserved(std::string fourBytes) {
  for (size_t i = 0; i < 4; i++) reserved_[i] = i < fourBytes.size() ? static_cast<uint8_t>(fourBytes[i]) : 0;
  return *this;
}
ItWriter &ItWriter::reservedValue(uint32_t v) {
  for (int i = 0; i < 4; i++) reserved_[i] = static_cast<uint8_t>(v >> (8 * i));
  return *this;
}
// at() throws std::out_of_range for a channel outside the array.
ItWriter &ItWriter::channelPan(int channel, uint8_t pan) { pans_.at(channel) = pan; return *this; }
ItWriter &ItWriter::channelVolume(int channel, uint8_t volume) { volumes_.at(channel) = volume; return *this; }
ItWriter &ItWriter::orders(std::vector<uint8_t> list) { orders_ = std::move(list); return *this; }
// Replaces the order bytes that are written, while the list from orders() still decides how many
// patterns there are.
ItWriter &ItWriter::orderBytes(std::vector<uint8_t> raw) { orderBytes_ = std::move(raw); return *this; }
ItWriter &ItWriter::numOrders(uint16_t n) { numOrders_ = n; return *this; }
ItWriter &ItWriter::numInstruments(uint16_t n) { numInstruments_ = n; return *this; }
ItWriter &ItWriter::numSamples(uint16_t n) { numSamples_ = n; return *this; }
ItWriter &ItWriter::numPatterns(uint16_t n) { numPatterns_ = n; return *this; }
// Instrument and sample indexes count from 1, pattern indexes from 0. These offsets replace the
// real ones at the end of build().
ItWriter &ItWriter::instrumentOffset(int index, uint32_t offset) { insOffsets_[index] = offset; return *this; }
ItWriter &ItWriter::sampleOffset(int index, uint32_t offset) { smpOffsets_[index] = offset; return *this; }
ItWriter &ItWriter::patternOffset(int index, uint32_t offset) { patOffsets_[index] = offset; return *this; }
ItWriter &ItWriter::history(std::vector<ItHistoryEntry> entries) {
  history_ = std::move(entries);
  special_ |= 0x0002;
  return *this;
}
// Has an effect only together with history(), since the count is written as part of that block.
ItWriter &ItWriter::historyCount(uint16_t storedCount) { historyCount_ = storedCount; return *this; }
ItWriter &ItWriter::midiConfig(std::vector<uint8_t> bytes) {
  midi_ = std::move(bytes);
  flags_ |= 0x0080;
  return *this;
}
ItWriter &ItWriter::chunk(std::string id, std::vector<uint8_t> body) {
  chunks_.emplace_back(std::move(id), std::move(body));
  return *this;
}
ItWriter &ItWriter::rawHeaderBytes(std::vector<uint8_t> bytes) { rawHeaderBytes_ = std::move(bytes); return *this; }
ItWriter &ItWriter::message(std::string text) {
  message_ = std::move(text);
  special_ |= 0x0001;
  return *this;
}
// The spec is turned into bytes at once, so later changes to it have no effect. oldInstrument()
// fills the same map, and the last call for an index wins.
ItWriter &ItWriter::instrument(int index, const ItInstrumentSpec &desc) {
  instruments_[index] = desc.bytes();
  flags_ |= 0x0004;
  return *this;
}
ItWriter &ItWriter::oldInstrument(int index, const ItOldInstrumentSpec &desc) {
  instruments_[index] = desc.bytes();
  flags_ |= 0x0004;
  return *this;
}
ItWriter &ItWriter::sample(int index, ItSampleSpec desc) { samples_[index] = std::move(desc); return *this; }
ItWriter &ItWriter::pattern(int index, uint16_t rows) { rows_[index] = rows; return *this; }
// Takes precedence over cells and row counts given for the same index.
ItWriter &ItWriter::rawPattern(int index, uint16_t rows, std::vector<uint8_t> packed) {
  rawPatterns_[index] = {rows, std::move(packed)};
  return *this;
}
// The channel must lie between 0 and 63, because packPattern() uses it unchecked as an array
// index.
ItWriter &ItWriter::cell(int pattern, int row, int channel, ItCell c) {
  cells_[pattern][{row, channel}] = c;
  return *this;
}
ItWriter &ItWriter::trailer(std::vector<uint8_t> bytes) { trailer_ = std::move(bytes); return *this; }
ItWriter &ItWriter::extensionArea(std::vector<uint8_t> bytes) { extensionArea_ = std::move(bytes); return *this; }
ItWriter &ItWriter::lastFourBytes(uint32_t value) { lastFour_ = value; return *this; }

// Packs the cells as a decoder unpacks them, remembering each channel's last values and mask
// across rows. Note 60 on channel 0 in three rows gives 81 01 3C, then 81 10, then just 01, with a
// 0 after each row.
std::vector<uint8_t> ItWriter::packPattern(int index, uint16_t rows) const {
  std::vector<uint8_t> out;
  const auto found = cells_.find(index);
  std::array<uint8_t, 64> lastMask{};
  std::array<ItCell, 64> last{};
  std::array<bool, 64> maskKnown{};
  for (int row = 0; row < rows; row++) {
    if (found != cells_.end()) {
      for (const auto &[pos, c] : found->second) {
        // Cells in rows at or past the row count never match and are left out.
        if (pos.first != row) continue;
        const int ch = pos.second;
        uint8_t mask = 0;
        std::vector<uint8_t> fields;
        ItCell &l = last[ch];
        // A low mask bit means that a new value follows; the matching high bit means that the
        // channel's last value is used again and nothing follows.
        if (c.note) {
          if (l.note == c.note) mask |= 0x10;
          else { mask |= 0x01; fields.push_back(*c.note); l.note = c.note; }
        }
        if (c.instr) {
          if (l.instr == c.instr) mask |= 0x20;
          else { mask |= 0x02; fields.push_back(*c.instr); l.instr = c.instr; }
        }
        if (c.vol) {
          if (l.vol == c.vol) mask |= 0x40;
          else { mask |= 0x04; fields.push_back(*c.vol); l.vol = c.vol; }
        }
        if (c.effect) {
          // Effect and parameter count as one value, so a change in either writes both. A
          // parameter without an effect is ignored.
          if (l.effect == c.effect && l.param == c.param) mask |= 0x80;
          else {
            mask |= 0x08;
            fields.push_back(*c.effect);
            fields.push_back(c.param);
            l.effect = c.effect;
            l.param = c.param;
          }
        }
        // An unchanged mask is left out, and the missing 0x80 says so. maskKnown is needed because
        // an empty cell has mask 0, which would otherwise look like a repeat on a channel's first
        // use.
        if (maskKnown[ch] && lastMask[ch] == mask) {
          out.push_back(static_cast<uint8_t>(ch + 1));
        } else {
          out.push_back(static_cast<uint8_t>((ch + 1) | 0x80));
          out.push_back(mask);
          lastMask[ch] = mask;
          maskKnown[ch] = true;
        }
        out.insert(out.end(), fields.begin(), fields.end());
      }
    }
    // A zero ends the row, so an empty row takes one byte.
    out.push_back(0);
  }
  return out;
}

std::vector<uint8_t> ItWriter::build() const {
  // Counts.
  int highestPattern = -1;
  // 254 and 255 are markers in the order list, not patterns. Orders 0, 2, 254, 255 give a highest
  // pattern of 2 and a count of 3.
  for (uint8_t o : orders_)
    if (o < 254) highestPattern = std::max<int>(highestPattern, o);
  for (const auto &[i, r] : rows_) highestPattern = std::max(highestPattern, i);
  for (const auto &[i, r] : rawPatterns_) highestPattern = std::max(highestPattern, i);
  for (const auto &[i, c] : cells_) highestPattern = std::max(highestPattern, i);
  const uint16_t numPatterns = numPatterns_.value_or(static_cast<uint16_t>(highestPattern + 1));
  // Indexes start at 1, so the highest one used is the count. Gaps below it keep a zero offset in
  // the table.
  const uint16_t numInstruments =
      numInstruments_.value_or(instruments_.empty() ? 0 : static_cast<uint16_t>(instruments_.rbegin()->first));
  const uint16_t numSamples = numSamples_.value_or(samples_.empty() ? 0 : static_cast<uint16_t>(samples_.rbegin()->first));
  const std::vector<uint8_t> &orderBytes = orderBytes_ ? *orderBytes_ : orders_;
  const uint16_t numOrders = numOrders_.value_or(static_cast<uint16_t>(orderBytes.size()));

  std::vector<uint8_t> out;
  put_text(out, magic_, 4);
  put_text(out, title_, 26);
  out.push_back(hlMinor_);
  out.push_back(hlMajor_);
  put_le(out, numOrders, 2);
  put_le(out, numInstruments, 2);
  put_le(out, numSamples, 2);
  put_le(out, numPatterns, 2);
  put_le(out, cwtv_, 2);
  put_le(out, cmwt_, 2);
  put_le(out, flags_, 2);
  put_le(out, special_, 2);
  out.push_back(globalVolume_);
  out.push_back(mixVolume_);
  out.push_back(speed_);
  out.push_back(tempo_);
  out.push_back(separation_);
  out.push_back(pwd_);
  // The message's length and offset are known only further down, so their place is remembered and
  // filled with zeros for now.
  const size_t messageField = out.size();
  put_le(out, 0, 2);
  put_le(out, 0, 4);
  out.insert(out.end(), reserved_.begin(), reserved_.end());
  out.insert(out.end(), pans_.begin(), pans_.end());
  out.insert(out.end(), volumes_.begin(), volumes_.end());

  out.insert(out.end(), orderBytes.begin(), orderBytes.end());
  // The tables get their size from the announced counts, even where fewer items were given. An
  // overridden order count does not move them, as they follow the order bytes really written.
  const size_t insTable = out.size();
  out.resize(out.size() + 4u * numInstruments, 0);
  const size_t smpTable = out.size();
  out.resize(out.size() + 4u * numSamples, 0);
  const size_t patTable = out.size();
  out.resize(out.size() + 4u * numPatterns, 0);

  if (history_) {
    put_le(out, historyCount_.value_or(static_cast<uint16_t>(history_->size())), 2);
    for (const ItHistoryEntry &e : *history_) {
      put_le(out, e.fatDate, 2);
      put_le(out, e.fatTime, 2);
      put_le(out, e.runTime, 4);
    }
  }
  if (midi_) out.insert(out.end(), midi_->begin(), midi_->end());
  for (const auto &[id, body] : chunks_) {
    put_text(out, id, 4);
    put_le(out, body.size(), 4);
    out.insert(out.end(), body.begin(), body.end());
  }
  out.insert(out.end(), rawHeaderBytes_.begin(), rawHeaderBytes_.end());
  if (message_) {
    const uint32_t at = static_cast<uint32_t>(out.size());
    out.insert(out.end(), message_->begin(), message_->end());
    // The length field has two bytes, so only the low 16 bits of the size are kept. The text
    // itself is written as given, with no terminator added.
    out[messageField] = static_cast<uint8_t>(message_->size());
    out[messageField + 1] = static_cast<uint8_t>(message_->size() >> 8);
    patch32(out, messageField + 2, at);
  }

  for (const auto &[index, bytes] : instruments_) {
    // An index beyond the announced count has no slot, and patching it would overwrite whatever
    // follows the table.
    if (index < 1 || index > numInstruments) continue;
    patch32(out, insTable + 4 * (index - 1), static_cast<uint32_t>(out.size()));
    out.insert(out.end(), bytes.begin(), bytes.end());
  }

  // Sample data comes after the patterns, so the place of each header's data offset is kept until
  // then.
  std::map<int, size_t> dataOffsetFields;
  for (const auto &[index, s] : samples_) {
    if (index < 1 || index > numSamples) continue;
    patch32(out, smpTable + 4 * (index - 1), static_cast<uint32_t>(out.size()));
    put_text(out, s.magic, 4);
    put_text(out, s.fileName, 12);
    out.push_back(0);
    out.push_back(s.globalVolume);
    out.push_back(s.flags);
    out.push_back(s.volume);
    put_text(out, s.name, 26);
    out.push_back(s.convert);
    out.push_back(s.pan);
    put_le(out, s.length, 4);
    put_le(out, s.loopStart, 4);
    put_le(out, s.loopEnd, 4);
    put_le(out, s.c5Speed, 4);
    put_le(out, s.sustainStart, 4);
    put_le(out, s.sustainEnd, 4);
    dataOffsetFields[index] = out.size();
    put_le(out, s.dataOffset.value_or(0), 4);
    out.push_back(s.vibSpeed);
    out.push_back(s.vibDepth);
    out.push_back(s.vibRate);
    out.push_back(s.vibType);
  }

  for (int p = 0; p < numPatterns; p++) {
    const auto raw = rawPatterns_.find(p);
    const bool hasCells = cells_.count(p) != 0 || rows_.count(p) != 0;
    // A pattern with no content that no order names gets no body, and its table slot stays zero.
    if (raw == rawPatterns_.end() && !hasCells) {
      // Patterns the order list names get an empty body, as trackers write them.
      const bool ordered = std::find(orders_.begin(), orders_.end(), static_cast<uint8_t>(p)) != orders_.end();
      if (!ordered) continue;
    }
    // Raw patterns bring their own row count; the others use the one from pattern(), or 64 when
    // only cells or the order list mention them.
    const uint16_t rows = raw != rawPatterns_.end() ? raw->second.first : (rows_.count(p) ? rows_.at(p) : 64);
    const std::vector<uint8_t> packed = raw != rawPatterns_.end() ? raw->second.second : packPattern(p, rows);
    patch32(out, patTable + 4 * p, static_cast<uint32_t>(out.size()));
    // The length covers the packed bytes only, not this eight-byte header.
    put_le(out, packed.size(), 2);
    put_le(out, rows, 2);
    put_le(out, 0, 4);
    out.insert(out.end(), packed.begin(), packed.end());
  }

  for (const auto &[index, s] : samples_) {
    const auto field = dataOffsetFields.find(index);
    // Samples whose header was skipped have no entry here, and their data is skipped too.
    if (field == dataOffsetFields.end()) continue;
    // An explicit data offset stays in the header, but the data is still appended.
    if (!s.dataOffset) patch32(out, field->second, static_cast<uint32_t>(out.size()));
    out.insert(out.end(), s.data.begin(), s.data.end());
  }

  // Overrides come after all real offsets so that they win. The bodies stay in the file, and an
  // index without a slot is ignored.
  for (const auto &[index, offset] : insOffsets_)
    if (index >= 1 && index <= numInstruments) patch32(out, insTable + 4 * (index - 1), offset);
  for (const auto &[index, offset] : smpOffsets_)
    if (index >= 1 && index <= numSamples) patch32(out, smpTable + 4 * (index - 1), offset);
  for (const auto &[index, offset] : patOffsets_)
    if (index >= 0 && index < numPatterns) patch32(out, patTable + 4 * index, offset);

  out.insert(out.end(), trailer_.begin(), trailer_.end());
  if (extensionArea_) {
    // The area's start is written right behind it, so a reader can find it from the end of the
    // file.
    const uint32_t at = static_cast<uint32_t>(out.size());
    out.insert(out.end(), extensionArea_->begin(), extensionArea_->end());
    put_le(out, at, 4);
  }
  // Appended, not written over: after an extension area, this value takes the place of its start
  // offset as the last four bytes.
  if (lastFour_) put_le(out, *lastFour_, 4);
  return out;
}

}  // namespace quarvel_test

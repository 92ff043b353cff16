/*
 * Builds packed and wrapped files in memory, so that tests can feed a reader input whose contents
 * they know. For each format one function lays out the container, and the packed formats put an
 * encoder beneath it that turns bytes into a bit stream. The encoders track the state a decoder
 * holds at the same point, so writing bits and updating that state belong together. Sizes, counts
 * and offsets are taken from the data built, and optional arguments replace some of them to make
 * headers that disagree with their contents. Offsets known late are patched in afterwards.
 */
#include "common/packers.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <stdexcept>

namespace quarvel_test {

namespace {

// Keeps the low 16 bits of v and drops the rest; 0x1234 becomes 12 34.
void put_be16(Bytes &out, uint32_t v) {
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}
void put_be32(Bytes &out, uint32_t v) {
  put_be16(out, v >> 16);
  put_be16(out, v & 0xFFFF);
}
void put_le16(Bytes &out, uint32_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
void put_le32(Bytes &out, uint32_t v) {
  put_le16(out, v & 0xFFFF);
  put_le16(out, v >> 16);
}
void put_text(Bytes &out, const std::string &text) { out.insert(out.end(), text.begin(), text.end()); }
// Overwrites four bytes that are already there, so the buffer must reach at least to at + 4.
void set_le32(Bytes &out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) out[at + i] = uint8_t(v >> (8 * i));
}

}  // namespace

// ---------------------------------------------------------------- bit writers

void MsbBitWriter::put(uint32_t value, uint32_t bits) {
  // Goes from the highest requested bit down and fills each byte from bit 7. The running bit count
  // decides when a byte is added, so put(0b101, 3) on an empty writer leaves 0xA0.
  for (uint32_t i = bits; i-- > 0;) {
    if (bits_ % 8 == 0) bytes_.push_back(0);
    if ((value >> i) & 1) bytes_.back() |= uint8_t(0x80 >> (bits_ % 8));
    bits_++;
  }
}

void LsbBitWriter::put(uint32_t value, uint32_t bits) {
  // The opposite order: lowest bit first, each byte filled from bit 0, so put(0b101, 3) on an
  // empty writer leaves 0x05.
  for (uint32_t i = 0; i < bits; i++) {
    if (bits_ % 8 == 0) bytes_.push_back(0);
    if ((value >> i) & 1) bytes_.back() |= uint8_t(1 << (bits_ % 8));
    bits_++;
  }
}

// ---------------------------------------------------------------- XPK (SQSH)

namespace {

// The row is the last width minus 2 and the column is the code minus 1. Column 0 repeats the row's
// own width, and the last column is padding that no code reaches. Each row contains 8, the width
// that fits any delta.
constexpr uint8_t kSqshWidths[7][8] = {
    {2, 3, 4, 5, 6, 7, 8, 0}, {3, 2, 4, 5, 6, 7, 8, 0}, {4, 3, 5, 2, 6, 7, 8, 0}, {5, 4, 6, 2, 3, 7, 8, 0},
    {6, 5, 7, 2, 3, 4, 8, 0}, {7, 6, 8, 2, 3, 4, 5, 0}, {8, 7, 6, 2, 3, 4, 5, 0},
};

// Two's complement range of the width: 2 bits hold -2 to 1, 8 bits hold -128 to 127.
bool fits_signed(int d, uint32_t width) {
  const int lo = -(1 << (width - 1)), hi = (1 << (width - 1)) - 1;
  return d >= lo && d <= hi;
}

// The delta that turns `value` into `next` (value - d = next, modulo 256), as a signed byte.
int delta_between(uint8_t value, uint8_t next) { return int8_t(uint8_t(value - next)); }

// The encoder keeps the decoder's state so that every choice it writes is read back the same way.
class SqshEncoder {
 public:
  SqshEncoder(const Bytes &data, size_t start, size_t end) : data_(data), start_(start), end_(end), heads_(65536) {
    // Earlier positions by their first two bytes, so that the match search only looks where a
    // match can start.
    for (size_t i = 0; i + 1 < start_; i++) heads_[key(i)].push_back(uint32_t(i));
  }

  // The chunk header carries the first byte, so the stream starts at the second one and the first
  // serves as the base of the first delta.
  Bytes encode() {
    value_ = data_[start_];
    size_t pos = start_ + 1;
    indexed_ = start_;
    while (pos < end_) {
      // Must run before the search: it indexes the positions below pos, so that matches can reach
      // into this chunk, and leaves pos itself out, which would match at distance 0.
      advance_to(pos);
      size_t length = 0, distance = 0;
      if (find_match(pos, length, distance))
        pos += write_match(pos, length, distance);
      else
        pos += write_deltas(pos);
      // Decay after each step, match or delta. Three narrow runs from zero go 8, 7, 15, 14, 22, 20
      // and so just reach the threshold for two 8-bit values.
      pressure_ -= pressure_ / 8;
    }
    Bytes stream = bits_.bytes();
    stream.insert(stream.end(), 3, 0);  // the decoder reads three bytes at a time
    return stream;
  }

 private:
  // Finds the longest earlier copy of the bytes at pos. The source may overlap the target: at
  // distance 1 a run of equal bytes matches itself.
  bool find_match(size_t pos, size_t &bestLength, size_t &bestDistance) const {
    bestLength = 0;
    // 47 is the longest codable length, 16 plus a 5-bit field. The end of the chunk caps it too,
    // and with fewer than two bytes left there is no pair to look up.
    const size_t maxLength = std::min<size_t>(47, end_ - pos);
    if (maxLength < 2) return false;
    const std::vector<uint32_t> &candidates = heads_[key(pos)];
    for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
      const size_t distance = pos - *it;
      // Candidates are visited from the newest back, so distances only grow and the first one
      // beyond the largest codable distance ends the search.
      if (distance > 20736) break;
      size_t length = 0;
      while (length < maxLength && data_[pos - distance + length] == data_[pos + length]) length++;
      // Strictly longer, so among equal lengths the nearest source wins, which has the shortest
      // distance code.
      if (length > bestLength) {
        bestLength = length;
        bestDistance = distance;
        if (length == maxLength) break;
      }
    }
    // A two-byte match is taken only with the 8-bit distance form; longer ones may use any
    // distance.
    return bestLength >= 3 || (bestLength == 2 && bestDistance <= 256);
  }

  uint32_t key(size_t i) const { return uint32_t(data_[i]) << 8 | data_[i + 1]; }
  // Stops one short of end_ because a key reads two bytes. indexed_ keeps its place between calls,
  // so no position is entered twice.
  void advance_to(size_t pos) {
    for (; indexed_ + 1 < end_ && indexed_ < pos; indexed_++) heads_[key(indexed_)].push_back(uint32_t(indexed_));
  }

  size_t write_match(size_t pos, size_t length, size_t distance) {
    // The match prefix depends on the streak. Below 8 a single bit separates match (1) from delta
    // (0); from 8 on, 00 marks a match, since 1, 010, 0110 and 0111 select delta widths.
    if (streak_ < 8)
      bits_.put(1, 1);
    else
      bits_.put(0, 2);
    // Length classes, each a prefix plus an offset from the class start: 2-3, 4-5, 6-7, 8-15 and
    // 16-47. Length 11 is written as 1110 and then 3 in three bits.
    if (length < 4) {
      bits_.put(0, 1);
      bits_.put(uint32_t(length - 2), 1);
    } else if (length < 6) {
      bits_.put(0b10, 2);
      bits_.put(uint32_t(length - 4), 1);
    } else if (length < 8) {
      bits_.put(0b110, 3);
      bits_.put(uint32_t(length - 6), 1);
    } else if (length < 16) {
      bits_.put(0b1110, 4);
      bits_.put(uint32_t(length - 8), 3);
    } else {
      bits_.put(0b1111, 4);
      bits_.put(uint32_t(length - 16), 5);
    }
    // Each distance class starts where the one before ends: 1-256, 257-4352, 4353-20736. Distance
    // 300 becomes a 1 bit and then 43 in twelve bits.
    if (distance <= 256) {
      bits_.put(0b00, 2);
      bits_.put(uint32_t(distance - 1), 8);
    } else if (distance <= 4352) {
      bits_.put(0b1, 1);
      bits_.put(uint32_t(distance - 257), 12);
    } else {
      bits_.put(0b01, 2);
      bits_.put(uint32_t(distance - 4353), 14);
    }
    // Together these lower the streak by nothing for length 2, by one for length 3 and by two for
    // longer matches, without going below zero.
    if (length >= 3 && streak_ > 0) streak_--;
    if (length > 3 && streak_ > 0) streak_--;
    // The next delta is taken from the last byte copied.
    value_ = data_[pos + length - 1];
    return length;
  }

  // Values a run of `width` would write from pos (count + 1, as far as the chunk goes).
  bool run_fits(size_t pos, uint32_t width, size_t values) const {
    // Works on a copy of value_, since several widths are tried before one is written. Near the
    // end of the chunk only the remaining values are checked.
    uint8_t v = value_;
    for (size_t i = 0; i < values && pos + i < end_; i++) {
      if (!fits_signed(delta_between(v, data_[pos + i]), width)) return false;
      v = data_[pos + i];
    }
    return true;
  }

  size_t write_run(size_t pos, uint32_t width, size_t values) {
    size_t written = 0;
    for (; written < values && pos + written < end_; written++) {
      const uint8_t next = data_[pos + written];
      // The mask keeps the low bits of the signed delta: going from 10 to 12 gives -2, which is
      // 110 at width 3.
      bits_.put(uint32_t(delta_between(value_, next)) & ((1u << width) - 1), width);
      value_ = next;
    }
    // One step per run, however many values it wrote. The cap of 31 limits how many matches it
    // takes to fall back below 8.
    if (streak_ < 31) streak_++;
    lastWidth_ = width;
    return written;
  }

  size_t write_deltas(size_t pos) {
    // Below a streak of 8 each delta is one full 8-bit value. This also sets lastWidth_ to 8
    // before the width table is first used, where the initial 0 would index outside it.
    if (streak_ < 8) {
      bits_.put(0, 1);
      return write_run(pos, 8, 1);
    }
    // The choices open after `lastWidth`: the same width again ("1") or one of the table's
    // codes 2 to 7. Width 8 writes one or two values depending on the pressure.
    struct Choice {
      uint32_t code;  // 1 = same width again
      uint32_t width;
    };
    std::vector<Choice> choices;
    choices.push_back({1, lastWidth_});
    for (uint32_t code = 2; code <= 7; code++) choices.push_back({code, kSqshWidths[lastWidth_ - 2][code - 1]});
    const Choice *best = nullptr;
    for (const Choice &c : choices) {
      // A narrow width must hold all five values of its run. Width 8 skips the test because it
      // holds any byte delta.
      if (c.width != 8 && !run_fits(pos, c.width, 5)) continue;
      // On equal widths the earlier choice stays, so repeating the last width keeps its one-bit
      // code.
      if (!best || c.width < best->width) best = &c;
    }
    const Choice choice = *best;  // some choice always leads to width 8
    switch (choice.code) {
      // Codes 4 to 7 share the prefix 0111 and differ in two more bits; code 6 is 0111 and then
      // 10.
      case 1: bits_.put(1, 1); break;
      case 2: bits_.put(0b010, 3); break;
      case 3: bits_.put(0b0110, 4); break;
      default: bits_.put(0b0111, 4), bits_.put(choice.code - 4, 2); break;
    }
    size_t values = 5;
    if (choice.width == 8) {
      // The count is not written to the stream; it follows from the pressure, so both sides must
      // update the pressure alike. A single 8-bit value leaves it unchanged.
      values = pressure_ >= 20 ? 2 : 1;
      if (values == 2) pressure_ += 8;
    } else {
      pressure_ += 8;
    }
    return write_run(pos, choice.width, values);
  }

  // Held by reference: the whole input, not just the chunk, must outlive the encoder.
  const Bytes &data_;
  size_t start_, end_;
  MsbBitWriter bits_;
  uint8_t value_ = 0;
  uint32_t streak_ = 0, pressure_ = 0, lastWidth_ = 0;
  // Positions by two-byte key, in ascending order, which the backward search relies on.
  std::vector<std::vector<uint32_t>> heads_;
  size_t indexed_ = 0;
};

}  // namespace

Bytes sqsh_raw_chunk(uint8_t firstByte, uint16_t unpackedLength, const Bytes &stream) {
  Bytes chunk{1, 0, 0, 0};
  // Counts the two zero bytes and the first byte along with the stream, but not the padding. A
  // 6-byte stream gives 9 here and is padded to 12 bytes after the 8-byte chunk header.
  const uint32_t packedLength = uint32_t(3 + stream.size());
  put_be16(chunk, packedLength);
  put_be16(chunk, unpackedLength);
  chunk.push_back(0);
  chunk.push_back(0);
  chunk.push_back(firstByte);
  chunk.insert(chunk.end(), stream.begin(), stream.end());
  while ((chunk.size() - 8) % 4) chunk.push_back(0);
  return chunk;
}

// Packs data[start, end). Bytes before start serve as match history, so the chunk unpacks only
// after the ones before it. The size limit is that of the 16-bit length field.
Bytes sqsh_chunk(const Bytes &data, size_t start, size_t end) {
  if (end <= start || end - start > 65535) throw std::invalid_argument("chunk size");
  return sqsh_raw_chunk(data[start], uint16_t(end - start), SqshEncoder(data, start, end).encode());
}

// Type 0 chunk: the bytes are kept as they are, so both 16-bit length fields hold the same number.
Bytes xpk_stored_chunk(const Bytes &data) {
  Bytes chunk{0, 0, 0, 0};
  put_be16(chunk, uint32_t(data.size()));
  put_be16(chunk, uint32_t(data.size()));
  chunk.insert(chunk.end(), data.begin(), data.end());
  return chunk;
}

Bytes xpk_file(uint32_t unpackedLength, const Bytes &chunks, std::optional<uint32_t> packedLength,
               const std::string &method) {
  Bytes out;
  put_text(out, "XPKF");
  // The file size without its first 8 bytes: the 36-byte header leaves 28, plus the chunks.
  put_be32(out, packedLength.value_or(uint32_t(28 + chunks.size())));
  // Needs four characters; a shorter name would move the unpacked length away from offset 12.
  put_text(out, method.substr(0, 4));
  put_be32(out, unpackedLength);
  out.resize(36, 0);
  out.insert(out.end(), chunks.begin(), chunks.end());
  return out;
}

Bytes xpk_pack(const Bytes &data, const XpkOptions &options) {
  Bytes chunks;
  // chunkSize must not be zero, or start would stay in place. Empty data gives no data chunk.
  for (size_t start = 0; start < data.size(); start += options.chunkSize) {
    const size_t end = std::min(data.size(), start + options.chunkSize);
    const Bytes chunk = options.stored ? xpk_stored_chunk(Bytes(data.begin() + start, data.begin() + end))
                                       : sqsh_chunk(data, start, end);
    chunks.insert(chunks.end(), chunk.begin(), chunk.end());
  }
  if (options.endChunk) chunks.insert(chunks.end(), {15, 0, 0, 0, 0, 0, 0, 0});
  return xpk_file(uint32_t(data.size()), chunks);
}

// ---------------------------------------------------------------- PP20

namespace {

// Codes the data from its last byte to its first. `left` is the number of bytes still to code, so
// everything at or above that index is already known and may be a match source.
class Pp20Encoder {
 public:
  Pp20Encoder(const Bytes &data, std::array<uint8_t, 4> widths) : data_(data), widths_(widths) {}

  std::vector<bool> encode() {
    size_t left = data_.size();
    while (left > 0) {
      // Literals up to the next place where a match starts (or to the start of the data).
      size_t literals = 0, length = 0, offset = 0;
      while (left - literals > 0 && !find_match(left - literals, length, offset)) literals++;
      if (literals > 0) {
        // A 0 bit announces literals and a 1 bit a match without any. After literals a match
        // follows with no flag of its own, unless the data is complete, which is why the loop
        // breaks there.
        bits(0, 1);
        write_literal_count(literals, left);
        for (size_t i = 0; i < literals; i++) bits(data_[left - 1 - i], 8);
        left -= literals;
        if (left == 0) break;
      } else {
        bits(1, 1);
      }
      write_match(left, length, offset);
      left -= length;
    }
    return out_;
  }

 private:
  // Positions past the end of the data count as 0, so zeros at the very end can match before
  // anything has been coded.
  uint8_t at(size_t i) const { return i < data_.size() ? data_[i] : 0; }

  // The longest match for the bytes below `left`: out[left-1-k] = out[left-k+offset].
  bool find_match(size_t left, size_t &bestLength, size_t &bestOffset) const {
    bestLength = 0;
    // At least 7, because long matches have a 7-bit offset form whatever the widths are.
    const uint32_t maxWidth = std::max<uint32_t>(7, *std::max_element(widths_.begin(), widths_.end()));
    const size_t maxOffset = std::min<size_t>((size_t(1) << std::min<uint32_t>(maxWidth, 16)) - 1, 1u << 16);
    const size_t maxLength = std::min<size_t>(left, 64);
    for (size_t offset = 0; offset <= maxOffset; offset++) {
      size_t length = 0;
      while (length < maxLength && data_[left - 1 - length] == at(left - length + offset)) length++;
      // Strictly longer keeps the smallest offset among equal lengths. The length is part of the
      // test because it decides how many offset bits there are.
      if (length > bestLength && encodable(length, offset, left)) {
        bestLength = length;
        bestOffset = offset;
      }
    }
    return bestLength >= 2;
  }

  bool encodable(size_t length, size_t offset, size_t left) const {
    if (length < 2) return false;
    // Lengths 2, 3 and 4 have an offset width each; from 5 on they share the last one, with the
    // 7-bit form as an alternative.
    const size_t c = std::min<size_t>(length - 2, 3);
    if (c < 3) return offset < (size_t(1) << widths_[c]);
    if (left <= 4) return false;
    return offset < 128 || offset < (size_t(1) << widths_[3]);
  }

  void bits(uint32_t value, uint32_t n) {
    for (uint32_t i = n; i-- > 0;) out_.push_back((value >> i) & 1);
  }

  void write_literal_count(size_t count, size_t left) {
    // With one byte left the count can only be 1, so nothing is written.
    if (left <= 1) return;
    size_t n = 1;
    uint32_t x;
    // Two-bit groups are added to 1, and a 3 means that another group follows: 5 literals are 3
    // then 1. A count of 4 needs a closing 0 unless it uses up all the data.
    do {
      x = uint32_t(std::min<size_t>(count - n, 3));
      bits(x, 2);
      n += x;
    } while (x == 3 && n < left);
  }

  void write_match(size_t left, size_t length, size_t offset) {
    const uint32_t n = uint32_t(length - 1);
    const uint32_t c = std::min<uint32_t>(n - 1, 3);
    bits(c, 2);
    if (c < 3) {
      bits(uint32_t(offset), widths_[c]);
      return;
    }
    // One bit tells the short 7-bit offset from the full-width one.
    if (offset < 128) {
      bits(0, 1);
      bits(uint32_t(offset), 7);
    } else {
      bits(1, 1);
      bits(uint32_t(offset), widths_[3]);
    }
    // Length code 3 already stands for 5 bytes; the rest follows in three-bit groups, where 7
    // means more. Length 14 leaves 9, written as 7 then 2.
    size_t decoded = 4;
    uint32_t x;
    do {
      x = uint32_t(std::min<size_t>(n - decoded, 7));
      bits(x, 3);
      decoded += x;
    } while (x == 7 && decoded < left);
  }

  const Bytes &data_;
  std::array<uint8_t, 4> widths_;
  std::vector<bool> out_;
};

}  // namespace

Bytes pp20_file(std::array<uint8_t, 4> widths, const std::vector<bool> &bitsInReadOrder, uint32_t unpackedLength) {
  // Padding goes in front in read order, and the last byte of the file tells how many bits to
  // skip: 13 bits get 3 and fill two bytes.
  const size_t skip = (8 - bitsInReadOrder.size() % 8) % 8;
  std::vector<bool> sequence(skip, false);
  sequence.insert(sequence.end(), bitsInReadOrder.begin(), bitsInReadOrder.end());
  const size_t streamBytes = sequence.size() / 8;
  Bytes stream(streamBytes, 0);
  // The decoder reads the last byte first, each byte from its lowest bit up.
  for (size_t r = 0; r < sequence.size(); r++) {
    if (sequence[r]) stream[streamBytes - 1 - r / 8] |= uint8_t(1 << (r % 8));
  }
  Bytes out;
  put_text(out, "PP20");
  out.insert(out.end(), widths.begin(), widths.end());
  out.insert(out.end(), stream.begin(), stream.end());
  // The unpacked length has 24 bits, high byte first.
  out.push_back(uint8_t(unpackedLength >> 16));
  out.push_back(uint8_t(unpackedLength >> 8));
  out.push_back(uint8_t(unpackedLength));
  out.push_back(uint8_t(skip));
  return out;
}

Bytes pp20_pack(const Bytes &data, std::array<uint8_t, 4> widths) {
  return pp20_file(widths, Pp20Encoder(data, widths).encode(), uint32_t(data.size()));
}

// ---------------------------------------------------------------- MMCMP

namespace {

// Indexed by width minus 1. Codes from this value up are commands at that width, so plain values
// must stay below it: at 5 bits, 0 to 29 are values and 30 and 31 are commands.
constexpr uint32_t kCommands8[8] = {0x01, 0x03, 0x07, 0x0F, 0x1E, 0x3C, 0x78, 0xF8};
// Extra bits that follow a command, for the part of its argument that the code itself cannot hold.
constexpr uint32_t kFetch8[8] = {3, 3, 3, 3, 2, 1, 0, 0};
constexpr uint32_t kCommands16[16] = {0x01,  0x03,  0x07,  0x0F,  0x1E,   0x3C,   0x78,   0xF0,
                                      0x1F0, 0x3F0, 0x7F0, 0xFF0, 0x1FF0, 0x3FF0, 0x7FF0, 0xFFF0};
constexpr uint32_t kFetch16[16] = {4, 4, 4, 4, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// Codes values with the adaptive width: a value that does not fit the current width switches
// to the narrowest one it fits; values the widest width cannot hold take the escape.
class MmcmpCoder {
 public:
  MmcmpCoder(bool wide, uint32_t width) : wide_(wide), w_(width) {}

  void value(uint32_t v) {
    const uint32_t *commands = wide_ ? kCommands16 : kCommands8;
    const uint32_t widths = wide_ ? 16 : 8;
    // Values from 0xF8 (0xFFF0 when wide) up are commands even at the widest setting, so they go
    // through the escape as a distance from that limit.
    if (v >= commands[widths - 1]) {
      escape();
      const uint32_t escapeBits = wide_ ? 4 : 3;
      const uint32_t top = (1u << escapeBits) - 1;
      const uint32_t x = v - commands[widths - 1];
      if (x < top) {
        bits_.put(x, escapeBits);
      } else {
        // The highest escape value is shared with the end mark, and one more bit tells them apart:
        // 255 is written as 7 and then 0, the end mark as 7 and then 1.
        bits_.put(top, escapeBits);
        bits_.put(0, 1);
      }
      return;
    }
    uint32_t narrowest = 0;
    while (v >= commands[narrowest]) narrowest++;
    // Narrowing waits for a gain of at least three bits, so small swings cost no commands. The
    // target differs from w_ in either case, which matters because naming the current width means
    // escape.
    if (v >= commands[w_] || narrowest + 2 < w_) switch_width(narrowest);
    bits_.put(v, w_ + 1);
  }

  void end_mark() {
    escape();
    const uint32_t escapeBits = wide_ ? 4 : 3;
    bits_.put((1u << escapeBits) - 1, escapeBits);
    bits_.put(1, 1);
  }

  Bytes bytes() const { return bits_.bytes(); }

 private:
  // Splits the argument between code and extra bits. At w_ 4 with t 6 it writes 0x1E + 1 in five
  // bits and then 2 in two bits.
  void command(uint32_t t) {
    const uint32_t c = (wide_ ? kCommands16 : kCommands8)[w_];
    const uint32_t f = (wide_ ? kFetch16 : kFetch8)[w_];
    bits_.put(c + (t >> f), w_ + 1);
    bits_.put(t & ((1u << f) - 1), f);
  }
  void escape() { command(w_); }
  void switch_width(uint32_t t) {
    command(t);
    w_ = t;
  }

  bool wide_;
  uint32_t w_;
  LsbBitWriter bits_;
};

Bytes mmcmp_block(const Bytes &data, const MmcmpBlockSpec &desc) {
  Bytes body;  // block data: table and bit stream, or the stored bytes
  uint16_t tableSize = 0;
  uint32_t unpackedSize = 0;
  // Sums the sizes as declared, including sub-blocks that reach beyond the data and are skipped
  // below.
  for (const auto &[pos, size] : desc.subBlocks) unpackedSize += size;

  std::vector<uint8_t> values8;
  std::vector<uint16_t> values16;
  for (const auto &[pos, size] : desc.subBlocks) {
    if (desc.body || uint64_t(pos) + size > data.size()) continue;  // hand-made blocks
    if (desc.kind == MmcmpBlockSpec::Coded16) {
      // Little-endian pairs; an odd last byte of a sub-block is left out.
      for (uint32_t i = 0; i + 1 < size; i += 2) values16.push_back(uint16_t(data[pos + i] | (data[pos + i + 1] << 8)));
    } else {
      values8.insert(values8.end(), data.begin() + pos, data.begin() + pos + size);
    }
  }

  if (desc.kind == MmcmpBlockSpec::Stored) {
    body = values8;
  } else if (desc.kind == MmcmpBlockSpec::Coded8) {
    // The bytes actually stored (deltas when delta-coded), most frequent first in the table.
    std::vector<uint8_t> stored;
    // Not reset between sub-blocks, so deltas run on from one into the next.
    uint8_t previous = 0;
    for (uint8_t v : values8) {
      stored.push_back(desc.delta ? uint8_t(v - previous) : v);
      previous = v;
    }
    std::array<uint32_t, 256> frequency{};
    for (uint8_t s : stored) frequency[s]++;
    std::vector<uint8_t> table(256);
    for (int i = 0; i < 256; i++) table[i] = uint8_t(i);
    // Frequent bytes get low codes and therefore narrow widths. The stable sort leaves ties in
    // byte order, so equal input gives equal output.
    std::stable_sort(table.begin(), table.end(), [&](uint8_t a, uint8_t b) { return frequency[a] > frequency[b]; });
    std::array<uint32_t, 256> code{};
    for (uint32_t i = 0; i < 256; i++) code[table[i]] = i;
    MmcmpCoder coder(false, desc.initialWidth);
    // endAfter cuts the stream short, and the end mark then follows the last value written.
    const size_t count = std::min<size_t>(stored.size(), desc.endAfter.value_or(stored.size()));
    for (size_t i = 0; i < count; i++) coder.value(code[stored[i]]);
    if (desc.endAfter) coder.end_mark();
    tableSize = 256;
    body = table;
    const Bytes stream = coder.bytes();
    body.insert(body.end(), stream.begin(), stream.end());
  } else {
    MmcmpCoder coder(true, desc.initialWidth);
    uint16_t previous = 0;
    const size_t count = std::min<size_t>(values16.size(), desc.endAfter.value_or(values16.size()));
    for (size_t i = 0; i < count; i++) {
      const uint16_t v = values16[i];
      int32_t d;
      if (desc.delta)
        d = int16_t(uint16_t(v - previous));
      else
        d = desc.unsigned16 ? int16_t(v) : int16_t(uint16_t(v ^ 0x8000));
      previous = v;
      // Folds the sign into the lowest bit so that small differences stay small: 0, -1, 1, -2
      // become 0, 1, 2, 3, and -32768 becomes 65535.
      coder.value(d >= 0 ? uint32_t(2 * d) : uint32_t(-2 * d - 1));
    }
    if (desc.endAfter) coder.end_mark();
    body = coder.bytes();
  }

  // Overrides come after the coding, so a hand-made body also sets the packed size unless that is
  // given as well.
  if (desc.body) body = *desc.body;
  if (desc.tableSize) tableSize = *desc.tableSize;

  uint16_t flags = 0;
  if (desc.kind != MmcmpBlockSpec::Stored) flags |= 0x0001;
  if (desc.delta) flags |= 0x0002;
  if (desc.kind == MmcmpBlockSpec::Coded16) flags |= 0x0004;
  if (desc.unsigned16) flags |= 0x0200;

  Bytes block;
  put_le32(block, unpackedSize);
  put_le32(block, desc.packedSize.value_or(uint32_t(body.size())));
  put_le32(block, 0);  // check value
  put_le16(block, uint32_t(desc.subBlocks.size()));
  put_le16(block, desc.flags.value_or(flags));
  put_le16(block, tableSize);
  put_le16(block, desc.initialWidth);
  for (const auto &[pos, size] : desc.subBlocks) {
    put_le32(block, pos);
    put_le32(block, size);
  }
  block.insert(block.end(), body.begin(), body.end());
  return block;
}

}  // namespace

Bytes mmcmp_pack(const Bytes &data, const std::vector<MmcmpBlockSpec> &blocks) {
  Bytes out;
  put_text(out, "ziRCONia");
  put_le16(out, 14);
  put_le16(out, 0x1310);
  put_le16(out, uint32_t(blocks.size()));
  put_le32(out, uint32_t(data.size()));
  put_le32(out, 24);  // block table right after the header
  out.push_back(0);
  out.push_back(0);
  const size_t table = out.size();
  // Space for the offset table is reserved before any block is added, so the offsets patched in
  // are final positions in the file.
  out.resize(out.size() + 4 * blocks.size(), 0);
  for (size_t i = 0; i < blocks.size(); i++) {
    set_le32(out, table + 4 * i, uint32_t(out.size()));
    const Bytes block = mmcmp_block(data, blocks[i]);
    out.insert(out.end(), block.begin(), block.end());
  }
  return out;
}

// Makes one block for the prefix, present even when it is empty, and one delta-coded block for the
// rest. Its two sub-blocks split an odd rest unevenly: 5 bytes become 2 and 3.
Bytes mmcmp_pack(const Bytes &data, uint32_t storedPrefix) {
  storedPrefix = std::min<uint32_t>(storedPrefix, uint32_t(data.size()));
  const uint32_t rest = uint32_t(data.size()) - storedPrefix;
  std::vector<MmcmpBlockSpec> blocks;
  MmcmpBlockSpec header;
  header.subBlocks = {{0, storedPrefix}};
  blocks.push_back(header);
  if (rest > 0) {
    MmcmpBlockSpec samples;
    samples.kind = MmcmpBlockSpec::Coded8;
    samples.delta = true;
    const uint32_t half = rest / 2;
    samples.subBlocks = {{storedPrefix, half}, {storedPrefix + half, rest - half}};
    blocks.push_back(samples);
  }
  return mmcmp_pack(data, blocks);
}

// ---------------------------------------------------------------- Unreal packages

Bytes umx_compact_index(int32_t value) {
  Bytes out;
  // Negating as unsigned also covers the lowest int32_t, whose magnitude has no signed form.
  uint32_t magnitude = value < 0 ? 0u - uint32_t(value) : uint32_t(value);
  // The first byte holds the sign in bit 7, a continuation flag in bit 6 and six bits of
  // magnitude; later bytes hold seven bits and a flag. 100 becomes 64 01, and -100 becomes E4 01.
  uint8_t first = uint8_t((value < 0 ? 0x80 : 0) | (magnitude & 0x3F));
  magnitude >>= 6;
  if (magnitude) first |= 0x40;
  out.push_back(first);
  while (magnitude) {
    uint8_t next = magnitude & 0x7F;
    magnitude >>= 7;
    if (magnitude) next |= 0x80;
    out.push_back(next);
  }
  return out;
}

UmxWriter &UmxWriter::name(std::string n) {
  names_.push_back(std::move(n));
  return *this;
}
UmxWriter &UmxWriter::import(Import i) {
  imports_.push_back(i);
  return *this;
}
UmxWriter &UmxWriter::exp(Export e) {
  exports_.push_back(std::move(e));
  return *this;
}
// Replaces all three overrides at once; an empty one brings back the real count. The tables
// themselves stay as they are.
UmxWriter &UmxWriter::counts(std::optional<uint32_t> names, std::optional<uint32_t> imports,
                             std::optional<uint32_t> exports) {
  nameCount_ = names;
  importCount_ = imports;
  exportCount_ = exports;
  return *this;
}

// Wraps the file in the fields that precede it at this package version. At version 69 a 100-byte
// file starts at offset 8: two one-byte indexes, four zero bytes and a two-byte size.
Bytes UmxWriter::music_serial(const Bytes &file) const {
  Bytes serial;
  auto ci = [&](int32_t v) {
    const Bytes b = umx_compact_index(v);
    serial.insert(serial.end(), b.begin(), b.end());
  };
  // Below version 40 both conditions hold, which gives 24 zero bytes in front.
  if (version_ < 40) serial.insert(serial.end(), 8, 0);
  if (version_ < 60) serial.insert(serial.end(), 16, 0);
  ci(0);  // format name
  if (version_ >= 120) {
    ci(0);
    serial.insert(serial.end(), 8, 0);
  } else if (version_ >= 100) {
    serial.insert(serial.end(), 4, 0);
    ci(0);
    serial.insert(serial.end(), 4, 0);
  } else if (version_ >= 62) {
    ci(0);
    serial.insert(serial.end(), 4, 0);
  } else {
    ci(0);
  }
  ci(int32_t(file.size()));
  serial.insert(serial.end(), file.begin(), file.end());
  return serial;
}

// With no names yet, it sets up a name list and one import. Otherwise it uses what is there, so
// names added beforehand must have an entry 3 and the first import must be the class.
UmxWriter &UmxWriter::music(const Bytes &file) {
  if (names_.empty()) {
    // Mixed case on purpose: the reader compares names in lower case.
    names_ = {"Music", "Core", "Class", "Song"};
    imports_.push_back({1, 2, 0, 0});
  }
  Export e;
  // Negative class indexes count imports from -1, so this is the first import.
  e.classIndex = -1;
  e.objectName = 3;
  e.serial = music_serial(file);
  exports_.push_back(std::move(e));
  return *this;
}

Bytes UmxWriter::build() const {
  // Room for the header, which is filled in last, when the table offsets are known.
  Bytes out(36, 0);
  auto ci = [&](int32_t v) {
    const Bytes b = umx_compact_index(v);
    out.insert(out.end(), b.begin(), b.end());
  };
  // Serial data first, so that the export table can name its offsets.
  std::vector<uint32_t> serialOffsets;
  for (const Export &e : exports_) {
    serialOffsets.push_back(uint32_t(out.size()));
    out.insert(out.end(), e.serial.begin(), e.serial.end());
  }
  const uint32_t nameOffset = uint32_t(out.size());
  for (const std::string &n : names_) {
    // From version 64 on a length precedes each name and counts the closing zero: "Music" has 6.
    if (version_ >= 64) ci(int32_t(n.size() + 1));
    put_text(out, n);
    out.push_back(0);
    put_le32(out, 0);  // flags
  }
  const uint32_t importOffset = uint32_t(out.size());
  for (const Import &i : imports_) {
    ci(i.classPackage);
    ci(i.className);
    if (version_ < 60)
      ci(i.package);
    else
      put_le32(out, uint32_t(i.package));
    ci(i.objectName);
  }
  const uint32_t exportOffset = uint32_t(out.size());
  for (size_t k = 0; k < exports_.size(); k++) {
    const Export &e = exports_[k];
    ci(e.classIndex);
    ci(e.superIndex);
    if (version_ >= 60) put_le32(out, 0);
    ci(e.objectName);
    put_le32(out, 0);  // flags
    const int32_t size = e.serialSize.value_or(int32_t(e.serial.size()));
    ci(size);
    // The offset field exists only for a nonzero size, so an export overridden to size 0 has a
    // shorter entry.
    if (size > 0) ci(e.serialOffset.value_or(int32_t(serialOffsets[k])));
  }
  set_le32(out, 0, 0x9E2A83C1);
  out[4] = uint8_t(version_);
  out[5] = uint8_t(version_ >> 8);
  set_le32(out, 12, nameCount_.value_or(uint32_t(names_.size())));
  set_le32(out, 16, nameOffset);
  set_le32(out, 20, exportCount_.value_or(uint32_t(exports_.size())));
  set_le32(out, 24, exportOffset);
  set_le32(out, 28, importCount_.value_or(uint32_t(imports_.size())));
  set_le32(out, 32, importOffset);
  return out;
}

// ---------------------------------------------------------------- J2B, WAVE, MO3

Bytes j2b_wrap(const Bytes &inner, const J2bOptions &options) {
  // Starts as the worst-case size; compress2 then sets it to the real one, and the buffer is cut
  // to match.
  uLongf packedLength = compressBound(uLong(inner.size()));
  Bytes packed(packedLength);
  if (compress2(packed.data(), &packedLength, inner.data(), uLong(inner.size()), 9) != Z_OK)
    throw std::runtime_error("compress2");
  packed.resize(packedLength);
  Bytes out;
  put_text(out, "MUSE");
  const uint8_t mark[4] = {0xDE, 0xAD, uint8_t(options.secondMark ? 0xBA : 0xBE), uint8_t(options.secondMark ? 0xBE : 0xAF)};
  out.insert(out.end(), mark, mark + 4);
  put_le32(out, options.totalLength.value_or(uint32_t(24 + packed.size())));
  // The checksum covers the packed bytes, not the unpacked ones.
  put_le32(out, options.crc.value_or(uint32_t(crc32(0L, packed.data(), uInt(packed.size())))));
  put_le32(out, uint32_t(packed.size()));
  put_le32(out, options.unpackedLength.value_or(uint32_t(inner.size())));
  out.insert(out.end(), packed.begin(), packed.end());
  return out;
}

Bytes wav_file(uint16_t channels, uint32_t sampleRate, uint16_t bitsPerSample, const Bytes &data, uint16_t formatTag) {
  // Bits are rounded up to whole bytes per channel, so 12-bit stereo takes 4 bytes per frame.
  const uint16_t blockAlign = uint16_t(channels * ((bitsPerSample + 7) / 8));
  Bytes fmt;
  put_le16(fmt, formatTag);
  put_le16(fmt, channels);
  put_le32(fmt, sampleRate);
  put_le32(fmt, sampleRate * blockAlign);
  put_le16(fmt, blockAlign);
  put_le16(fmt, bitsPerSample);
  Bytes out;
  put_text(out, "RIFF");
  put_le32(out, 0);
  put_text(out, "WAVE");
  put_text(out, "fmt ");
  put_le32(out, uint32_t(fmt.size()));
  out.insert(out.end(), fmt.begin(), fmt.end());
  put_text(out, "data");
  put_le32(out, uint32_t(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  // Chunks are padded to even length. The data size leaves the pad byte out while the RIFF size,
  // patched in next, includes it: 5 data bytes give 5 and 42.
  if (data.size() % 2) out.push_back(0);
  set_le32(out, 4, uint32_t(out.size() - 8));
  return out;
}

// Puts a 12-byte header in front of the module, which itself goes in unpacked.
Bytes fake_mo3(const Bytes &module, uint8_t mode, std::optional<uint32_t> sizeField) {
  Bytes out;
  put_text(out, "MO3");
  out.push_back(mode);
  put_le32(out, sizeField.value_or(uint32_t(module.size())));
  put_le32(out, 0);
  out.insert(out.end(), module.begin(), module.end());
  return out;
}

}  // namespace quarvel_test

/*
 * Turns plain descriptions of songs into the bytes of tracker module files in many formats, with
 * no compression beyond row packing and the AMS sample packer. A caller fills a writer's fields
 * and calls build(), which is const and appends to a local ByteWriter, so building twice gives the
 * same bytes and writers share no state. Sections whose addresses come earlier in the file are
 * handled in one of two ways: offsets are computed ahead from fixed sizes, or zeros are reserved
 * and patched once the target is written. Override fields, marked unset by a negative value, zero
 * or UINT32_MAX, let stored counts and lengths disagree with the data that follows. Chunked
 * formats build each chunk body first, because its length goes in front.
 */
#include "common/rare_writers.hpp"

#include <algorithm>

namespace quarvel_test {

// A size of 0 means the whole string with no padding or terminator. Any other size gives exactly
// that many bytes: "ABC" at size 5 becomes A, B, C and two pad bytes, at size 2 just A and B.
// Fixed-size records depend on this exactness.
ByteWriter &ByteWriter::text(const std::string &s, size_t size, char pad) {
  if (size == 0) {
    bytes.insert(bytes.end(), s.begin(), s.end());
    return *this;
  }
  for (size_t i = 0; i < size; i++) bytes.push_back(i < s.size() ? static_cast<uint8_t>(s[i]) : static_cast<uint8_t>(pad));
  return *this;
}

// The length field counts the body alone, never the tag, the length itself or the pad byte. With
// padEven a 5-byte body stores length 5 but takes 4 + 4 + 5 + 1 = 14 bytes, so a reader has to
// round up to find the next chunk.
Bytes IffChunk(const std::string &id, const Bytes &body, bool bigEndian, bool padEven) {
  ByteWriter w;
  w.text(id);
  if (bigEndian) w.u32be(static_cast<uint32_t>(body.size()));
  else w.u32le(static_cast<uint32_t>(body.size()));
  w.raw(body);
  if (padEven && (body.size() & 1)) w.u8(0);
  return w.bytes;
}

// The values run 0 to 127 and start again, so read as signed 8-bit samples they never go negative,
// and any byte can be predicted from its position.
Bytes Ramp(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>(i % 128);
  return b;
}

// ---------------------------------------------------------------- MultiTracker

MtmWriter &MtmWriter::pattern(int index, std::initializer_list<uint16_t> trackNumbers) {
  // The value-initialised array leaves unlisted channels at track number 0, which build() never
  // stores as a track because its tracks start at 1.
  std::array<uint16_t, 32> t{};
  std::copy(trackNumbers.begin(), trackNumbers.end(), t.begin());
  patterns[index] = t;
  return *this;
}

// Gaps are allowed in both maps: a missing track or pattern below the highest key is written
// blank, so later ones keep their numbers.
Bytes MtmWriter::build() const {
  // The highest key counts, not the number of entries: tracks 1 and 5 alone give 5 stored tracks,
  // three of them blank. A non-negative numTracks replaces this and also limits how many tracks
  // the loop below writes.
  const int storedTracks = numTracks >= 0 ? numTracks : (tracks.empty() ? 0 : tracks.rbegin()->first);
  const int last = lastPattern >= 0 ? lastPattern : (patterns.empty() ? 0 : patterns.rbegin()->first);
  ByteWriter w;
  w.text("MTM").u8(version).text(title, 20);
  // The last pattern and last order are stored as indexes, one below the count. An empty order
  // list stores 0, the same as a list of one, which also avoids wrapping below zero.
  w.u16le(storedTracks).u8(last).u8(orders.empty() ? 0 : orders.size() - 1).u16le(message.size());
  w.u8(samples.size()).u8(0).u8(rowsPerPattern).u8(channels);
  for (uint8_t p : pan) w.u8(p);
  for (const MtmSample &s : samples) {
    w.text(s.name, 22);
    // A set storedLength changes only this field; the sample data at the end is still written
    // whole.
    w.u32le(s.storedLength == UINT32_MAX ? s.data.size() : s.storedLength);
    w.u32le(s.loopStart).u32le(s.loopEnd).u8(static_cast<uint8_t>(s.finetune)).u8(s.volume).u8(s.is16Bit ? 1 : 0);
  }
  for (size_t i = 0; i < 128; i++) w.u8(i < orders.size() ? orders[i] : 0);
  for (int t = 1; t <= storedTracks; t++) {
    const auto it = tracks.find(t);
    for (int row = 0; row < 64; row++) {
      const MtmCell c = it == tracks.end() ? MtmCell{} : it->second[row];
      // Three bytes hold a 6-bit note, a 6-bit instrument, a 4-bit effect and its parameter. Note
      // 24, instrument 0x12, effect 0xC, parameter 0x20 give 0x61 (24 << 2, plus the instrument's
      // top bits 1), 0x2C and 0x20.
      w.u8((c.note << 2) | ((c.instrument >> 4) & 3)).u8(((c.instrument & 0x0F) << 4) | (c.effect & 0x0F)).u8(c.param);
    }
  }
  for (int p = 0; p <= last; p++) {
    const auto it = patterns.find(p);
    // Every pattern has 32 entries whatever the channel count in the header.
    for (int ch = 0; ch < 32; ch++) w.u16le(it == patterns.end() ? 0 : it->second[ch]);
  }
  w.text(message);
  for (const MtmSample &s : samples) w.raw(s.data);
  return w.bytes;
}

// ---------------------------------------------------------------- Scream Tracker 2

Bytes StmWriter::build() const {
  // A negative count is derived from the highest pattern used by either the cells or the orders. A
  // set count is final, and cells in patterns beyond it are not written.
  int patterns = numPatterns;
  if (patterns < 0) {
    patterns = 0;
    for (const auto &[key, c] : cells) patterns = std::max(patterns, key[0] + 1);
    // Order values from 99 up are not taken as pattern numbers, so an end marker does not inflate
    // the count.
    for (uint8_t o : orders) if (o < 99) patterns = std::max(patterns, o + 1);
  }
  ByteWriter w;
  w.text(title, 20).text(tracker, 8).u8(0x1A).u8(fileType).u8(versionMajor).u8(versionMinor);
  w.u8(tempo).u8(patterns).u8(globalVolume).zeros(13);
  // Data follows the patterns, each sample on a 16-byte boundary.
  uint32_t dataOffset = 1168 + 1024 * patterns;
  // The sample headers come before the data, so the addresses are computed here. The 1168 bytes
  // are 48 of header, 31 sample records of 32 and 128 orders; a pattern is 64 rows of 4 channels
  // of 4 bytes, 1024. Changing any of these records means changing the sum.
  std::vector<uint32_t> offsets;
  for (const StmSample &s : samples) {
    offsets.push_back(dataOffset);
    // Rounds up to the next multiple of 16: 17 bytes take 32, 16 take 16, none take none. The
    // padding after each sample below has to round the same way or the stored offsets drift from
    // the data.
    dataOffset += (s.data.size() + 15) / 16 * 16;
  }
  for (size_t i = 0; i < 31; i++) {
    if (i < samples.size()) {
      const StmSample &s = samples[i];
      // The offset is stored in units of 16 bytes to fit 16 bits. With one pattern the first
      // sample lies at 1168 + 1024 = 2192 and is stored as 137; nothing is lost since each offset
      // is a multiple of 16.
      w.text(s.name, 12).u8(0).u8(0).u16le(offsets[i] / 16).u16le(s.data.size()).u16le(s.loopStart).u16le(s.loopEnd);
      w.u8(s.volume).u8(0).u16le(s.c5Speed).zeros(4).u16le(0);
    } else {
      // An unused slot must also take 32 bytes, as all 31 are counted in the 1168 above.
      w.zeros(12).u8(0).u8(0).u16le(0).u16le(0).u16le(0).u16le(0xFFFF).u8(0).u8(0).u16le(8363).zeros(4).u16le(0);
    }
  }
  for (size_t i = 0; i < 128; i++) w.u8(i < orders.size() ? orders[i] : 0xFF);
  for (int p = 0; p < patterns; p++) {
    for (int row = 0; row < 64; row++) {
      for (int ch = 0; ch < 4; ch++) {
        const auto it = cells.find({p, row, ch});
        const StmCell c = it == cells.end() ? StmCell{} : it->second;
        // The volume is split around the instrument and effect: its low three bits sit below the
        // instrument, the rest above the effect. Volume 37 with instrument 2 and effect 1 gives
        // 0x15 (2 << 3, plus 5) and 0x41 (4 << 4, plus 1).
        w.u8(c.note).u8((c.instrument << 3) | (c.volume & 7)).u8(((c.volume >> 3) << 4) | (c.effect & 0x0F)).u8(c.param);
      }
    }
  }
  for (const StmSample &s : samples) {
    w.raw(s.data);
    w.padTo((w.size() + 15) / 16 * 16);
  }
  return w.bytes;
}

// ---------------------------------------------------------------- Composer 669

Bytes C669Writer::build() const {
  // Unlike the Scream Tracker 2 writer, only the cells are looked at, not the orders, and there is
  // at least one pattern even for an empty song.
  int patterns = numPatterns;
  if (patterns < 0) {
    patterns = 1;
    for (const auto &[key, c] : cells) patterns = std::max(patterns, key[0] + 1);
  }
  ByteWriter w;
  w.text(signature, 2).text(message, 108).u8(samples.size()).u8(patterns).u8(restart);
  for (size_t i = 0; i < 128; i++) w.u8(i < orders.size() ? orders[i] : 0xFF);
  // Both per-pattern tables have 128 entries regardless of the pattern count. A pattern without
  // its own entry gets tempo 4 and, in the next table, row 63 as its last, so it plays in full.
  for (int i = 0; i < 128; i++) w.u8(tempo.count(i) ? tempo.at(i) : 4);
  for (int i = 0; i < 128; i++) w.u8(breaks.count(i) ? breaks.at(i) : 63);
  for (const C669Sample &s : samples) {
    w.text(s.name, 13).u32le(s.storedLength == UINT32_MAX ? s.data.size() : s.storedLength).u32le(s.loopStart).u32le(s.loopEnd);
  }
  for (int p = 0; p < patterns; p++) {
    for (int row = 0; row < 64; row++) {
      for (int ch = 0; ch < 8; ch++) {
        const auto it = cells.find({p, row, ch});
        // An empty cell is FF 00 FF rather than zeros, because zero bytes would be real values.
        if (it == cells.end()) w.u8(0xFF).u8(0).u8(0xFF);
        else w.u8(it->second[0]).u8(it->second[1]).u8(it->second[2]);
      }
    }
  }
  for (const C669Sample &s : samples) w.raw(s.data);
  return w.bytes;
}

// ---------------------------------------------------------------- UltraTracker

Bytes UltWriter::build() const {
  ByteWriter w;
  w.text("MAS_UTrack_V00").u8(version).text(title, 32).u8(messageLines.size());
  for (const std::string &line : messageLines) w.text(line, 32);
  w.u8(samples.size());
  // Samples are placed end to end in an address space counted in frames, not bytes. A 16-bit
  // sample of 100 bytes followed by an 8-bit one of 30 gets 0 to 50, and the next one 50 to 80.
  uint32_t address = 0;
  for (const UltSample &s : samples) {
    const uint32_t frames = (s.flags & 4) ? s.data.size() / 2 : s.data.size();
    w.text(s.name, 32).text(s.fileName, 12).u32le(s.loopStart).u32le(s.loopEnd).u32le(address).u32le(address + frames);
    w.u8(s.volume).u8(s.flags);
    // The version is an ASCII digit, so these comparisons are made on characters. This field
    // exists only from '4' on, which makes the sample record two bytes longer.
    if (version >= '4') w.u16le(s.c2Speed);
    w.u16le(static_cast<uint16_t>(s.finetune));
    address += frames;
  }
  for (size_t i = 0; i < 256; i++) w.u8(i < orders.size() ? orders[i] : 0xFF);
  w.u8(channels - 1).u8(patterns - 1);
  if (version >= '3') {
    for (int ch = 0; ch < channels; ch++) w.u8(ch < int(pans.size()) ? pans[ch] : 0);
  }
  // Tracks are stored channel by channel: all patterns of channel 0 first, then all of channel 1.
  // Swapping the two loops would still give a file of the same size, but with the notes in the
  // wrong places.
  for (int ch = 0; ch < channels; ch++) {
    for (int p = 0; p < patterns; p++) {
      int rows = 0;
      const auto it = tracks.find({ch, p});
      if (it != tracks.end()) {
        for (const UltEvent &e : it->second) {
          // A repeat of 1 is the plain five-byte event; any other count is written with the 0xFC
          // prefix. A stored repeat of 0 is counted as one row below, so the filler still ends the
          // track at row 64.
          if (e.repeat != 1) w.u8(0xFC).u8(e.repeat);
          w.u8(e.note).u8(e.sample).u8(e.effects).u8(e.param1).u8(e.param2);
          rows += e.repeat ? e.repeat : 1;
        }
      }
      // Fills the rest of the 64 rows with a single repeated empty event. After 20 rows this is FC
      // 2C and five zeros (44 rows); a track with no events is just FC 40 and five zeros.
      if (rows < 64) w.u8(0xFC).u8(64 - rows).zeros(5);
    }
  }
  for (const UltSample &s : samples) w.raw(s.data);
  return w.bytes;
}

// ---------------------------------------------------------------- Farandole Composer

Bytes FarWriter::build() const {
  ByteWriter w;
  // 98 is the fixed part up to the message when the two per-channel arrays have 16 bytes each. 771
  // is what follows the message: 256 orders, 3 single bytes and 256 pattern sizes of two bytes.
  // headerLengthDelta shifts only the stored number, not the layout.
  const uint32_t headerLength = 98 + message.size() + 771;
  w.text("FAR\xFE").text(title, 40).u8(13).u8(10).u8(26).u16le(headerLength + headerLengthDelta).u8(0x10);
  for (uint8_t o : on) w.u8(o);
  w.zeros(9).u8(speed);
  for (uint8_t p : pan) w.u8(p);
  w.zeros(4).u16le(message.size()).text(message);
  for (size_t i = 0; i < 256; i++) w.u8(i < orders.size() ? orders[i] : 0xFF);
  w.u8(patterns.size()).u8(songLength >= 0 ? songLength : orders.size()).u8(restart);
  // The size table always has 256 entries, so a pattern that is not in the map keeps an empty body
  // and a size of 0, and pattern numbers need not be contiguous.
  std::vector<Bytes> bodies(256);
  for (const auto &[index, p] : patterns) {
    ByteWriter b;
    // Without an explicit value the break row is two below the row count and never negative: 64
    // rows store 62, one row stores 0. These two bytes count in the pattern's size, so 64 rows
    // make 2 + 64 * 64 = 4098.
    b.u8(p.breakRow >= 0 ? p.breakRow : std::max(p.rows - 2, 0)).u8(0);
    for (int row = 0; row < p.rows; row++) {
      for (int ch = 0; ch < 16; ch++) {
        const auto it = p.cells.find({row, ch});
        if (it == p.cells.end()) b.zeros(4);
        else b.u8(it->second[0]).u8(it->second[1]).u8(it->second[2]).u8(it->second[3]);
      }
    }
    bodies[index] = b.bytes;
  }
  for (const Bytes &b : bodies) w.u16le(b.size());
  for (const Bytes &b : bodies) w.raw(b);
  uint8_t map[8] = {};
  // One bit per slot, lowest bit first: slot 10 sets bit 2 of map[1], giving 0x04.
  for (const FarSample &s : samples) map[s.slot / 8] |= 1 << (s.slot % 8);
  for (uint8_t m : map) w.u8(m);
  std::vector<const FarSample *> sorted;
  for (const FarSample &s : samples) sorted.push_back(&s);
  // The sample records carry no slot number; a reader pairs them with the set bits of the map in
  // rising order. A test may list its samples in any order, so they are sorted here.
  std::sort(sorted.begin(), sorted.end(), [](auto a, auto b) { return a->slot < b->slot; });
  for (const FarSample *s : sorted) {
    w.text(s->name, 32).u32le(s->data.size()).u8(0).u8(15).u32le(s->loopStart).u32le(s->loopEnd);
    w.u8(s->is16Bit ? 1 : 0).u8(s->loop ? 8 : 0).raw(s->data);
  }
  return w.bytes;
}

// ---------------------------------------------------------------- PolyTracker

Bytes PtmWriter::build() const {
  // Without an explicit count there is at least one pattern, and otherwise as many as the highest
  // one that has a cell. The orders are not consulted.
  int patterns = numPatterns;
  if (patterns < 0) {
    patterns = 1;
    for (const auto &[key, c] : cells) patterns = std::max(patterns, key[0] + 1);
  }
  // Packed patterns first, so that their offsets are known.
  std::vector<Bytes> packed;
  for (int p = 0; p < patterns; p++) {
    ByteWriter b;
    for (int row = 0; row < 64; row++) {
      for (int ch = 0; ch < 32; ch++) {
        const auto it = cells.find({p, row, ch});
        if (it == cells.end()) continue;
        const PtmCell &c = it->second;
        // The low five bits are the channel and the top three say which fields follow. A note and
        // a volume on channel 3 give 0xA3. A negative field means absent, so 0 stays usable as a
        // real note, effect or volume.
        uint8_t what = ch;
        if (c.note >= 0) what |= 0x20;
        if (c.effect >= 0) what |= 0x40;
        if (c.volume >= 0) what |= 0x80;
        b.u8(what);
        if (c.note >= 0) b.u8(c.note).u8(c.instrument);
        if (c.effect >= 0) b.u8(c.effect).u8(c.param);
        if (c.volume >= 0) b.u8(c.volume);
      }
      // A zero byte ends the row. A cell on channel 0 therefore needs at least one field, or its
      // own leading byte would be 0 as well.
      b.u8(0);
    }
    // The pattern table in the header stores offsets divided by 16, so each packed pattern has to
    // fill whole units of 16.
    b.padTo((b.size() + 15) / 16 * 16);
    packed.push_back(b.bytes);
  }
  // 608 is the header with 32 pan bytes, 256 orders and 128 two-byte pattern offsets; each sample
  // record is 80 bytes. The padding before the patterns below follows the same rounding, which
  // keeps these offsets true.
  uint32_t offset = 608 + 80 * samples.size();
  offset = (offset + 15) / 16 * 16;
  std::vector<uint32_t> patternOffsets;
  for (const Bytes &b : packed) {
    patternOffsets.push_back(offset);
    offset += b.size();
  }
  ByteWriter w;
  w.text(title, 28).u8(26).u8(versionMinor).u8(versionMajor).u8(0);
  w.u16le(orders.size()).u16le(samples.size()).u16le(patterns).u16le(channels).u16le(flags).u16le(0).text("PTMF").zeros(16);
  for (uint8_t p : pan) w.u8(p);
  for (size_t i = 0; i < 256; i++) w.u8(i < orders.size() ? orders[i] : 0xFF);
  for (size_t i = 0; i < 128; i++) w.u16le(i < patternOffsets.size() ? patternOffsets[i] / 16 : 0);
  // By now `offset` points just past the last pattern. It runs on through the samples, whose
  // positions are stored in bytes and not in units of 16.
  for (const PtmSample &s : samples) {
    w.u8(s.flags).text(s.fileName, 12).u8(s.volume).u16le(s.c4Speed).u16le(0).u32le(offset).u32le(s.data.size());
    w.u32le(s.loopStart).u32le(s.loopEnd).zeros(14).text(s.name, 28).text("PTMI");
    offset += s.data.size();
  }
  w.padTo((w.size() + 15) / 16 * 16);
  for (const Bytes &b : packed) w.raw(b);
  for (const PtmSample &s : samples) w.raw(s.data);
  return w.bytes;
}

// ---------------------------------------------------------------- Oktalyzer

int OktWriter::channels() const {
  int n = 0;
  // A non-zero entry stands for a pair of channels and zero for a single one: 0, 1, 1, 0 makes 6
  // channels. Pattern rows in build() are as wide as this sum.
  for (uint16_t c : cmod) n += c ? 2 : 1;
  return n;
}

Bytes OktWriter::build() const {
  ByteWriter w;
  w.text("OKTASONG");
  // Leaving the chunk out does not change the patterns: their width still comes from cmod through
  // channels().
  if (writeCmod) {
    ByteWriter c;
    for (uint16_t v : cmod) c.u16be(v);
    w.raw(IffChunk("CMOD", c.bytes, true));
  }
  ByteWriter smp;
  for (const OktSample &s : samples) {
    smp.text(s.name, 20).u32be(s.storedLength == UINT32_MAX ? s.data.size() : s.storedLength);
    smp.u16be(s.loopStartWords).u16be(s.loopLengthWords).u16be(s.volume).u16be(s.mode);
  }
  // Fills the table up to sampleSlots with blank 32-byte records, the size of the real ones above.
  // With more samples than slots the loop does nothing and the table simply grows.
  for (int i = static_cast<int>(samples.size()); i < sampleSlots; i++) smp.zeros(32);
  w.raw(IffChunk("SAMP", smp.bytes, true));
  w.raw(IffChunk("SPEE", ByteWriter().u16be(speed).bytes, true));
  w.raw(IffChunk("SLEN", ByteWriter().u16be(patterns.size()).bytes, true));
  // The order table that follows always has 128 entries, so the used length needs its own chunk.
  // plen overrides it without touching the table.
  w.raw(IffChunk("PLEN", ByteWriter().u16be(plen >= 0 ? plen : orders.size()).bytes, true));
  ByteWriter patt;
  for (size_t i = 0; i < 128; i++) patt.u8(i < orders.size() ? orders[i] : 0);
  w.raw(IffChunk("PATT", patt.bytes, true));
  for (const OktPattern &p : patterns) {
    ByteWriter b;
    b.u16be(p.rows);
    for (int row = 0; row < p.rows; row++) {
      for (int ch = 0; ch < channels(); ch++) {
        const auto it = p.cells.find({row, ch});
        if (it == p.cells.end()) b.zeros(4);
        else b.u8(it->second[0]).u8(it->second[1]).u8(it->second[2]).u8(it->second[3]);
      }
    }
    w.raw(IffChunk("PBOD", b.bytes, true));
  }
  for (const OktSample &s : samples) {
    // An empty sample gets no chunk at all, and the chunks carry no number. The n-th one thus
    // belongs to the n-th sample that has data, not to slot n.
    if (!s.data.empty()) w.raw(IffChunk("SBOD", s.data, true));
  }
  return w.bytes;
}

// ---------------------------------------------------------------- OctaMED

Bytes MedWriter::build() const {
  // The version is the character that ends the file's tag. '0' selects the compact cells, '2' and
  // above the play sequences and sections; '1' has the wide cells with the old order list.
  const bool mmd0 = version == '0', mmd2 = version >= '2';
  ByteWriter w;
  // The 52-byte header and the 788-byte song structure are reserved as zeros and filled in at the
  // end, when the addresses of the blocks, samples and expansion are known. Everything below is
  // appended from byte 840 on, and addresses count from the start of the file.
  w.zeros(52);
  const uint32_t songAt = 52;
  w.zeros(788);
  // Blocks.
  std::vector<uint32_t> blockAt;
  for (const MedBlock &b : blocks) {
    blockAt.push_back(w.size());
    // The compact form has a 2-byte block header, the other an 8-byte one whose last four bytes
    // are a pointer. Both store the row count less one.
    if (mmd0) w.u8(b.tracks).u8(b.rows - 1);
    else w.u16be(b.tracks).u16be(b.rows - 1).u32be(0);  // block info patched below
    for (int row = 0; row < b.rows; row++) {
      for (int t = 0; t < b.tracks; t++) {
        const auto it = b.cells.find({row, t});
        const std::array<uint8_t, 4> c = it == b.cells.end() ? std::array<uint8_t, 4>{} : it->second;
        if (mmd0) {
          // Packs the cell into three bytes. Bit 4 of the second value moves to bit 7 and bit 5 to
          // bit 6, beside the six bits of the first; the low nibble goes above the third value.
          // 0x19, 0x15, 0x0C, 0x20 become 0x99, 0x5C, 0x20.
          w.u8((c[0] & 0x3F) | ((c[1] & 0x10) << 3) | ((c[1] & 0x20) << 1)).u8(((c[1] & 0x0F) << 4) | (c[2] & 0x0F)).u8(c[3]);
        } else {
          w.u8(c[0]).u8(c[1]).u8(c[2]).u8(c[3]);
        }
      }
    }
    // An odd track count in the three-byte form can leave an odd size, so the next structure is
    // moved to an even address.
    if (w.size() & 1) w.u8(0);
    if (!mmd0 && !b.pages.empty()) {
      std::vector<uint32_t> pageAt;
      // Extra pages hold two more bytes per cell, laid out over the same rows and tracks as the
      // main block. Their data comes first, then a table of page addresses, then the info
      // structure that points at the table.
      for (const auto &page : b.pages) {
        pageAt.push_back(w.size());
        for (int row = 0; row < b.rows; row++) {
          for (int t = 0; t < b.tracks; t++) {
            const auto it = page.find({row, t});
            const std::array<uint8_t, 2> c = it == page.end() ? std::array<uint8_t, 2>{} : it->second;
            w.u8(c[0]).u8(c[1]);
          }
        }
      }
      const uint32_t tableAt = w.size();
      w.u16be(pageAt.size()).u16be(0);
      for (uint32_t at : pageAt) w.u32be(at);
      const uint32_t infoAt = w.size();
      w.u32be(0).u32be(0).u32be(0).u32be(tableAt).u32be(0).zeros(16);
      // The pointer sits four bytes into the block header, after the two 16-bit sizes. A block
      // without pages keeps 0 there.
      w.patchU32be(blockAt.back() + 4, infoAt);
    }
  }
  // The address table can be written only after all the blocks, since each entry is a position
  // noted while its block was appended.
  const uint32_t blockArray = w.size();
  for (uint32_t at : blockAt) w.u32be(at);
  // Samples.
  std::vector<uint32_t> sampleAt;
  for (const MedSample &s : samples) {
    sampleAt.push_back(w.size());
    if (s.synth) {
      // Header, 128-byte programs, 64 waveform pointers counted from the instrument's start.
      const MedSynth &y = *s.synth;
      std::vector<Bytes> blobs;
      // For type -2 the hybrid sample is the first blob and so takes the first waveform pointer;
      // the waves move up by one.
      if (s.type == -2) blobs.push_back(ByteWriter().u32be(y.hybridData.size()).u16be(static_cast<uint16_t>(y.hybridType)).raw(y.hybridData).bytes);
      for (const Bytes &wave : y.waves) blobs.push_back(ByteWriter().u16be(wave.size() / 2).raw(wave).bytes);
      w.u32be(0).u16be(static_cast<uint16_t>(s.type)).zeros(4).u16be(0).u16be(0);
      // The true table lengths are stored here, before the copies below are resized to the fixed
      // 128 bytes.
      w.u16be(y.volumeTable.size()).u16be(y.waveTable.size()).u8(y.volumeSpeed).u8(y.waveSpeed).u16be(blobs.size());
      Bytes vol = y.volumeTable, wave = y.waveTable;
      vol.resize(128, 0);
      wave.resize(128, 0);
      w.raw(vol).raw(wave);
      // 278 is the 22 bytes of fields plus the two 128-byte tables, and the 64 pointers add 256,
      // so the first blob starts 534 bytes into the instrument. If it is 10 bytes long the second
      // pointer is 544. Unused pointers stay 0.
      uint32_t at = 278 + 64 * 4;
      for (size_t i = 0; i < 64; i++) {
        w.u32be(i < blobs.size() ? at : 0);
        if (i < blobs.size()) at += blobs[i].size();
      }
      for (const Bytes &blob : blobs) w.raw(blob);
    } else {
      w.u32be(s.data.size()).u16be(static_cast<uint16_t>(s.type)).raw(s.data);
    }
    if (w.size() & 1) w.u8(0);
  }
  const uint32_t sampleArray = w.size();
  for (uint32_t at : sampleAt) w.u32be(at);
  // Play sequences and sections.
  uint32_t playSeqTable = 0, sectionTable = 0;
  if (mmd2) {
    std::vector<uint32_t> seqAt;
    for (const auto &seq : playSeqs) {
      seqAt.push_back(w.size());
      w.text("seq", 32).u32be(0).u32be(0).u16be(seq.size());
      for (uint16_t v : seq) w.u16be(v);
    }
    playSeqTable = w.size();
    for (uint32_t at : seqAt) w.u32be(at);
    sectionTable = w.size();
    for (uint16_t s : sections) w.u16be(s);
  }
  // Expansion block.
  uint32_t expAt = 0;
  if (expansion) {
    const uint32_t extAt = w.size();
    // A single entry size is stored for the whole table, so one sample with a long loop switches
    // every sample to the 18-byte form: the 4 basic bytes plus 14, the last eight of which hold
    // the long loop.
    const bool longForm = std::any_of(samples.begin(), samples.end(), [](const MedSample &s) { return s.longReplen != 0; });
    const uint16_t extSize = longForm ? 18 : 4;
    for (const MedSample &s : samples) {
      w.u8(s.hold).u8(s.decay).u8(0).u8(static_cast<uint8_t>(s.finetune));
      if (longForm) w.u8(0).u8(0).u16be(0).u8(0).u8(0).u32be(s.longRepeat).u32be(s.longReplen);
    }
    const uint32_t infoAt = w.size();
    for (const MedSample &s : samples) w.text(s.name, 40);
    const uint32_t annoAt = w.size();
    w.text(annotation).u8(0);
    const uint32_t nameAt = w.size();
    w.text(songName).u8(0);
    if (w.size() & 1) w.u8(0);
    // Everything the expansion block points to is already written, so its own fields need no
    // patching. The stored text lengths include the closing zero byte, hence the + 1.
    expAt = w.size();
    w.u32be(0).u32be(extAt).u16be(samples.size()).u16be(extSize).u32be(annoAt).u32be(annotation.size() + 1);
    w.u32be(infoAt).u16be(samples.size()).u16be(40).u32be(0).u32be(0).zeros(4).u32be(0).u32be(nameAt).u32be(songName.size() + 1);
    w.zeros(36);
  }
  // Header and song structure.
  w.bytes[0] = 'M'; w.bytes[1] = 'M'; w.bytes[2] = 'D'; w.bytes[3] = version;
  w.patchU32be(4, w.size());
  w.patchU32be(8, songAt);
  w.patchU32be(16, blockArray);
  w.patchU32be(24, sampleArray);
  w.patchU32be(32, expAt);
  // 63 records of 8 bytes fill the first 504 bytes of the song structure, right up to the block
  // count at 504. Samples after the 63rd get no record here.
  for (size_t i = 0; i < samples.size() && i < 63; i++) {
    const size_t at = songAt + 8 * i;
    w.patchU16be(at, samples[i].repWords);
    w.patchU16be(at + 2, samples[i].repLenWords);
    w.bytes[at + 6] = samples[i].volume;
    w.bytes[at + 7] = static_cast<uint8_t>(samples[i].transpose);
  }
  w.patchU16be(songAt + 504, blocks.size());
  // The bytes from 506 on have two layouts. The newer form keeps a section count, two table
  // addresses and a sequence count there; the older one keeps the order count and up to 256
  // orders, ending at 763 just before the tempo at 764.
  if (mmd2) {
    w.patchU16be(songAt + 506, sections.size());
    w.patchU32be(songAt + 508, playSeqTable);
    w.patchU32be(songAt + 512, sectionTable);
    w.patchU16be(songAt + 522, playSeqs.size());
  } else {
    w.patchU16be(songAt + 506, orders.size());
    for (size_t i = 0; i < orders.size() && i < 256; i++) w.bytes[songAt + 508 + i] = orders[i];
    for (int i = 0; i < 16; i++) w.bytes[songAt + 770 + i] = 64;
  }
  w.patchU16be(songAt + 764, tempo);
  w.bytes[songAt + 766] = static_cast<uint8_t>(playTranspose);
  w.bytes[songAt + 767] = flags;
  w.bytes[songAt + 768] = flags2;
  w.bytes[songAt + 769] = speed;
  w.bytes[songAt + 786] = 64;
  w.bytes[songAt + 787] = samples.size();
  w.padTo(512);
  return w.bytes;
}

// ---------------------------------------------------------------- DigiBooster Pro

Bytes DbmWriter::build() const {
  ByteWriter w;
  w.text("DBM0").u8(major).u8(minor).u16be(0);
  w.raw(IffChunk("NAME", ByteWriter().text(name, 44).bytes, true));  // a fixed 44-byte field
  // The chunk can be left out; the counts it holds are then nowhere in the file, while the chunks
  // they describe are still written.
  if (writeInfo) {
    w.raw(IffChunk("INFO", ByteWriter().u16be(instruments.size()).u16be(samples.size()).u16be(songs.size())
                               .u16be(patterns.size()).u16be(channels).bytes, true));
  }
  ByteWriter song;
  for (const auto &[songName, orders] : songs) {
    song.text(songName, 44).u16be(orders.size());
    for (uint16_t o : orders) song.u16be(o);
  }
  w.raw(IffChunk("SONG", song.bytes, true));
  if (writeInst) {
    ByteWriter inst;
    for (const DbmInstrument &i : instruments) {
      inst.text(i.name, 30).u16be(i.sample).u16be(i.volume).u32be(i.rate).u32be(i.loopStart).u32be(i.loopLength);
      inst.u16be(static_cast<uint16_t>(i.pan)).u16be(i.flags);
    }
    w.raw(IffChunk("INST", inst.bytes, true));
  }
  ByteWriter patt;
  // A zero byte ends a row, and `row` tracks the row being written. Entries in rows 0 and 2 of a
  // 4-row pattern become entry, 0, 0, entry, 0, 0. Entries must be sorted by row, because the
  // counter never goes back, and channels must not be 0, which would look like a row end.
  for (const auto &[rows, entries] : patterns) {
    ByteWriter packed;
    int row = 0;
    for (const Entry &e : entries) {
      for (; row < e.row; row++) packed.u8(0);
      packed.u8(e.channel).u8(e.mask).raw(e.bytes);
    }
    for (; row < rows; row++) packed.u8(0);
    patt.u16be(rows).u32be(packed.size()).raw(packed.bytes);
  }
  w.raw(IffChunk("PATT", patt.bytes, true));
  ByteWriter smpl;
  // The length is given in frames by the sample itself, not in bytes, so a reader needs the flags
  // to know how much data follows.
  for (const DbmSample &s : samples) smpl.u32be(s.flags).u32be(s.frames()).raw(s.data);
  w.raw(IffChunk("SMPL", smpl.bytes, true));
  if (!volumeEnvelopes.empty()) {
    ByteWriter venv;
    venv.u16be(volumeEnvelopes.size());
    for (const DbmEnvelope &e : volumeEnvelopes) {
      // The point count is stored less one, with 0 for an empty list. The 32 point slots are
      // always written, which makes every envelope 8 + 128 = 136 bytes.
      venv.u16be(e.instrument).u8(e.flags).u8(e.points.empty() ? 0 : e.points.size() - 1).u8(e.sustain).u8(e.loopStart).u8(e.loopEnd).u8(0);
      for (size_t i = 0; i < 32; i++) {
        if (i < e.points.size()) venv.u16be(e.points[i][0]).u16be(e.points[i][1]);
        else venv.u32be(0);
      }
    }
    w.raw(IffChunk("VENV", venv.bytes, true));
  }
  return w.bytes;
}

// ---------------------------------------------------------------- ASYLUM

Bytes AsylumWriter::build() const {
  ByteWriter w;
  w.text("ASYLUM Music Format V1.0", 32).u8(speed).u8(tempo).u8(numSamples >= 0 ? numSamples : samples.size());
  w.u8(numPatterns).u8(orders.size()).u8(restart);
  for (size_t i = 0; i < 256; i++) w.u8(i < orders.size() ? orders[i] : 0);
  // The table always has 64 records of 37 bytes; slots past the list are written from a
  // default-constructed sample. numSamples changes only the count in the header.
  for (size_t i = 0; i < 64; i++) {
    const AsylumSample s = i < samples.size() ? samples[i] : AsylumSample{};
    w.text(s.name, 22).u8(s.finetune).u8(s.volume).u8(static_cast<uint8_t>(s.transpose)).u32le(s.data.size());
    w.u32le(s.loopStart).u32le(s.loopLength);
  }
  for (int p = 0; p < numPatterns; p++) {
    for (int row = 0; row < 64; row++) {
      for (int ch = 0; ch < 8; ch++) {
        const auto it = cells.find({p, row, ch});
        if (it == cells.end()) w.zeros(4);
        else w.u8(it->second[0]).u8(it->second[1]).u8(it->second[2]).u8(it->second[3]);
      }
    }
  }
  for (const AsylumSample &s : samples) w.raw(s.data);
  return w.bytes;
}

// ---------------------------------------------------------------- DigiBooster

Bytes DigiWriter::build() const {
  ByteWriter w;
  w.text("DIGI Booster module", 20).text("V1.7", 4).u8(version).u8(channels).u8(packed ? 1 : 0).zeros(19);
  // Both counts are stored less one, so a song needs at least one pattern and one order.
  w.u8(numPatterns - 1).u8(orders.size() - 1);
  for (size_t i = 0; i < 128; i++) w.u8(i < orders.size() ? orders[i] : 0);
  // The header stores columns, not records: all 31 lengths, then all 31 loop starts and so on. The
  // lambda supplies a default sample for slots past the list, so each column gets its full 31
  // entries.
  auto smp = [&](size_t i) { return i < samples.size() ? samples[i] : DigiSample{}; };
  for (size_t i = 0; i < 31; i++) w.u32be(smp(i).data.size());
  for (size_t i = 0; i < 31; i++) w.u32be(smp(i).loopStart);
  for (size_t i = 0; i < 31; i++) w.u32be(smp(i).loopLength);
  for (size_t i = 0; i < 31; i++) w.u8(smp(i).volume);
  for (size_t i = 0; i < 31; i++) w.u8(smp(i).finetune);
  w.text(title, 32);
  for (size_t i = 0; i < 31; i++) w.text(smp(i).name, 30);
  auto cellBytes = [](ByteWriter &b, const std::array<uint16_t, 4> &c) {
    // The first value has 12 bits, its top four in the low half of byte one. The second value is
    // split, bit 4 into byte one and the low nibble into byte three. 0x1AC, 0x13, 0xC, 0x20 become
    // 0x11, 0xAC, 0x3C, 0x20.
    b.u8(((c[1] & 0x10)) | ((c[0] >> 8) & 0x0F)).u8(c[0] & 0xFF).u8(((c[1] & 0x0F) << 4) | (c[2] & 0x0F)).u8(c[3]);
  };
  for (int p = 0; p < numPatterns; p++) {
    if (packed) {
      // A packed pattern is 64 mask bytes, one per row, followed by the present cells in row and
      // channel order, so the two parts are collected side by side in one pass.
      ByteWriter mask, data;
      for (int row = 0; row < 64; row++) {
        uint8_t m = 0;
        for (int ch = 0; ch < channels; ch++) {
          const auto it = cells.find({p, row, ch});
          if (it == cells.end()) continue;
          // Channel 0 is the top bit, so a row with cells in channels 0 and 2 has the mask 0xA0.
          // One byte leaves room for eight channels.
          m |= 0x80 >> ch;
          cellBytes(data, it->second);
        }
        mask.u8(m);
      }
      // The length covers masks and cells but not itself; an empty pattern stores 64.
      w.u16be(mask.size() + data.size()).raw(mask.bytes).raw(data.bytes);
    } else {
      for (int row = 0; row < 64; row++) {
        for (int ch = 0; ch < channels; ch++) {
          const auto it = cells.find({p, row, ch});
          cellBytes(w, it == cells.end() ? std::array<uint16_t, 4>{} : it->second);
        }
      }
    }
  }
  for (const DigiSample &s : samples) w.raw(s.data);
  return w.bytes;
}

// ---------------------------------------------------------------- General Digital Music

Bytes GdmWriter::build() const {
  ByteWriter w;
  w.text("GDM\xFE").text(title, 32).text(artist, 32).u8(13).u8(10).u8(26).text("GMFS").u8(formatVersion[0]).u8(formatVersion[1]);
  w.u16le(0).u8(converterMajor).u8(converterMinor);
  for (size_t i = 0; i < 32; i++) w.u8(i < pans.size() ? pans[i] : 255);
  w.u8(globalVolume).u8(speed).u8(tempo).u16le(source);
  // The header up to here is 118 bytes, and the first patched address below goes to exactly that
  // position. The rest, up to byte 157, is zeroed now and filled in once the sections have been
  // placed.
  const size_t offsets = w.size();
  w.zeros(157 - offsets);
  const uint32_t orderAt = w.size();
  for (uint8_t o : orders) w.u8(o);
  const uint32_t patternAt = w.size();
  // The stored length includes its own two bytes, so an empty pattern stores 2.
  for (const Bytes &p : patterns) w.u16le(p.size() + 2).raw(p);
  const uint32_t sampleHeadersAt = w.size();
  for (const GdmSample &s : samples) {
    w.text(s.name, 32).text(s.fileName, 12).u8(0).u32le(s.data.size()).u32le(s.loopStart).u32le(s.loopEnd);
    w.u8(s.flags).u16le(s.rate).u8(s.volume).u8(s.pan);
  }
  const uint32_t sampleDataAt = w.size();
  for (const GdmSample &s : samples) w.raw(s.data);
  const uint32_t messageAt = w.size();
  w.text(message);
  w.patchU32le(118, orderAt);
  // Orders, patterns and samples are stored as count less one, so each list needs at least one
  // entry; an empty one would wrap to 255.
  w.bytes[122] = orders.size() - 1;
  w.patchU32le(123, patternAt);
  w.bytes[127] = patterns.size() - 1;
  w.patchU32le(128, sampleHeadersAt);
  w.patchU32le(132, sampleDataAt);
  w.bytes[136] = samples.size() - 1;
  w.patchU32le(137, messageAt);
  w.patchU32le(141, message.size());
  return w.bytes;
}

// ---------------------------------------------------------------- Imago Orpheus

ImfWriter::ImfWriter() {
  status.fill(2);
  for (int i = 0; i < 4; i++) status[i] = 0;
}

Bytes ImfWriter::build() const {
  ByteWriter w;
  w.text(title, 32).u16le(orders.size()).u16le(patterns.size()).u16le(instruments.size()).u16le(flags).zeros(8);
  w.u8(speed).u8(tempo).u8(globalVolume).u8(amplification).zeros(8).text("IM10");
  for (int ch = 0; ch < 32; ch++) w.text("ch", 12).u8(0).u8(0).u8(pan[ch]).u8(status[ch]);
  for (size_t i = 0; i < 256; i++) w.u8(i < orders.size() ? orders[i] : 0xFF);
  // The length counts the 4-byte pattern header too: 10 bytes of data store 14.
  for (const auto &[rows, data] : patterns) w.u16le(data.size() + 4).u16le(rows).raw(data);
  for (const ImfInstrument &ins : instruments) {
    const size_t at = w.size();
    w.text(ins.name, 32);
    for (uint8_t m : ins.map) w.u8(m);
    w.zeros(8);
    // The three envelopes share one shape, 16 slots of two 16-bit values, so 64 bytes each with
    // zeros after the last point. Their counts, sustain positions and flags come afterwards in
    // three separate 8-byte groups.
    for (const auto *points : {&ins.volumePoints, &ins.panPoints, &ins.thirdPoints}) {
      for (size_t i = 0; i < 16; i++) {
        if (i < points->size()) w.u16le((*points)[i][0]).u16le((*points)[i][1]);
        else w.u32le(0);
      }
    }
    w.u8(ins.volumePoints.size()).u8(ins.volumeSustain).u8(0).u8(0).u8(ins.volumeFlags).zeros(3);
    w.u8(ins.panPoints.size()).zeros(3).u8(ins.panFlags).zeros(3);
    w.u8(ins.thirdPoints.size()).zeros(3).u8(ins.thirdFlags).zeros(3);
    w.u16le(ins.fadeOut).u16le(ins.samples.size()).text("II10");
    // The instrument header has to be exactly 384 bytes, which works out only with a 120-byte map.
    // Any change to the fields above that alters the size stops the test here instead of giving a
    // file whose samples are misplaced.
    if (w.size() - at != 384) throw 0;
    // Samples follow their own instrument directly, each as a 64-byte header and then its data, so
    // a reader reaches the next instrument only by stepping over them all.
    for (const ImfSample &s : ins.samples) {
      w.text(s.fileName, 13).zeros(3).u32le(s.data.size()).u32le(s.loopStart).u32le(s.loopEnd).u32le(s.rate);
      w.u8(s.volume).u8(s.pan).zeros(14).u8(s.flags).zeros(5).u16le(0).u32le(0).text("IS10");
      w.raw(s.data);
    }
  }
  return w.bytes;
}

// ---------------------------------------------------------------- MASI (newer form)

namespace {
// Opcodes up to the end code (or one of unknown size); players rely on the count.
uint16_t PsmOpcodeCount(const Bytes &ops, size_t idSize) {
  uint16_t count = 0;
  // For 01 'P' 'A' 'T' '0' 07 06 00 with 4-byte ids, opcode 1 moves on by 5 and opcode 7 by 2,
  // then the zero ends the count at 2. An opcode whose arguments run past the end is still
  // counted.
  for (size_t at = 0; at < ops.size() && ops[at] != 0;) {
    static const uint8_t kSize[15] = {0, 0, 4, 3, 2, 2, 1, 1, 1, 0, 0, 0, 6, 3, 2};
    const uint8_t op = ops[at];
    // A 0 in the table means the argument size is unknown, and without it the next opcode cannot
    // be found. Opcode 1 is the exception, because its argument is a pattern id whose length
    // depends on the variant.
    if (op >= 15 || (op != 1 && kSize[op] == 0)) break;
    at += 1 + (op == 1 ? idSize : kSize[op]);
    count++;
  }
  return count;
}
}  // namespace

Bytes PsmWriter::build() const {
  // Pattern and sample ids are 8 characters in one variant and 4 in the other. The opcode counter
  // needs the same size to step over ids in the song's opcodes.
  const size_t idSize = sinaria ? 8 : 4;
  ByteWriter body;
  body.raw(IffChunk("SDFT", ByteWriter().text("MAINSONG").bytes, false));
  body.raw(IffChunk("TITL", ByteWriter().text(title).bytes, false));
  for (const PsmSong &song : songs) {
    ByteWriter s;
    s.text(song.id, 9, ' ').u8(0).u8(song.channels);
    s.raw(IffChunk("DATE", ByteWriter().text(song.date, 6).bytes, false));
    s.raw(IffChunk("OPLH", ByteWriter().u16le(song.opcodeCount >= 0 ? song.opcodeCount : PsmOpcodeCount(song.opcodes, idSize)).raw(song.opcodes).bytes, false));
    if (!song.ppan.empty()) s.raw(IffChunk("PPAN", song.ppan, false));
    body.raw(IffChunk("SONG", s.bytes, false));
  }
  for (const PsmPattern &p : patterns) {
    ByteWriter b;
    b.text(p.id, idSize, ' ').u16le(p.rows);
    for (int row = 0; row < p.rows; row++) {
      ByteWriter r;
      const auto it = p.rowEntries.find(row);
      if (it != p.rowEntries.end()) {
        for (const PsmEntry &e : it->second) r.u8(e.flags).u8(e.channel).raw(e.bytes);
      }
      // The row length includes its own two bytes, so a row with no entries stores 2.
      b.u16le(r.size() + 2).raw(r.bytes);
    }
    // The pattern repeats its length inside the chunk, this time including the 4 bytes of the
    // field itself. It equals the length IffChunk writes in front.
    Bytes withLength = ByteWriter().u32le(b.size() + 4).raw(b.bytes).bytes;
    body.raw(IffChunk("PBOD", withLength, false));
  }
  for (const PsmSampleNew &smp : samples) {
    ByteWriter d;
    d.u8(smp.flags).text(smp.fileName, 8).text(smp.id, idSize, ' ').text(smp.description, 33).zeros(6);
    d.u16le(smp.number).u32le(smp.data.size()).u32le(smp.loopStart).u32le(smp.loopEnd).u16le(0).u8(smp.volume).u32le(0);
    d.u32le(smp.rate).zeros(19).raw(smp.data);
    body.raw(IffChunk("DSMP", d.bytes, false));
  }
  ByteWriter w;
  // The size counts the "FILE" tag as well as the chunks. sizeDelta makes the stored number wrong
  // on purpose without moving anything.
  w.text("PSM ").u32le(body.size() + 4 + sizeDelta).text("FILE").raw(body.bytes);
  return w.bytes;
}

// ---------------------------------------------------------------- MASI (older form)

Bytes Psm16Writer::build() const {
  ByteWriter w;
  w.text("PSM\xFE").text(title, 59).u8(26).u8(0).u8(formatVersion).u8(0).u8(speed).u8(tempo).u8(masterVolume);
  w.u16le(orders.size()).u16le(orders.size()).u16le(patterns.size()).u16le(samples.size());
  w.u16le(playChannels).u16le(processChannels);
  // The fields so far take 82 bytes; the rest of the 146-byte header is zeroed. The four section
  // addresses patched at the end fall inside it, at 82 to 97.
  w.zeros(146 - w.size());
  // The header's offsets point at each section's data, just past its tag.
  const uint32_t orderAt = w.size() + 4;
  w.text(orderTag, 4);
  for (uint8_t o : orders) w.u8(o);
  const uint32_t panAt = w.size() + 4;
  w.text("PPAN");
  for (uint8_t p : pans) w.u8(p);
  const uint32_t sampleAt = w.size() + 4;
  w.text("PSAH");
  const size_t headersAt = w.size();
  // A sample header holds the address of its data, which lies behind the patterns, so 64 bytes per
  // sample are reserved here and overwritten later.
  w.zeros(64 * samples.size());
  const uint32_t patternAt = w.size() + 4;
  w.text("PPAT");
  for (const auto &[rows, data] : patterns) {
    w.u16le(data.size() + 4).u8(rows).u8(processChannels).raw(data);
    // Pads the pattern with its 4-byte header to a multiple of 16: 10 bytes of data make 14 and
    // get 2 zeros. The outer modulo turns a full 16 into none. The stored length leaves the
    // padding out.
    w.zeros((16 - ((data.size() + 4) % 16)) % 16);
  }
  for (size_t i = 0; i < samples.size(); i++) {
    const Psm16Sample &s = samples[i];
    ByteWriter h;
    // w.size() is the address where this sample's data will begin, because the data is appended
    // right after the header is copied into place. Writing the data first would make every address
    // point past its sample.
    h.text(s.fileName, 13).text(s.name, 24).u32le(w.size()).u32le(0).u16le(s.number).u8(s.flags).u32le(s.data.size());
    h.u32le(s.loopStart).u32le(s.loopEnd).u8(s.finetune).u8(s.volume).u16le(s.rate);
    std::copy(h.bytes.begin(), h.bytes.end(), w.bytes.begin() + headersAt + 64 * i);
    w.raw(s.data);
  }
  // The pattern address comes before the sample address here, although the samples' headers come
  // first in the file.
  w.patchU32le(82, orderAt);
  w.patchU32le(86, panAt);
  w.patchU32le(90, patternAt);
  w.patchU32le(94, sampleAt);
  return w.bytes;
}

// ---------------------------------------------------------------- DSMI

Bytes DsmiWriter::build() const {
  ByteWriter w;
  w.text("AMF").u8(version).text(title, 32).u8(samples.size()).u8(orders.size()).u16le(trackMap.size());
  if (version >= 9) w.u8(channels);
  if (version == 10) w.raw(channelBytes);
  if (version >= 11) {
    for (size_t i = 0; i < (version == 11 ? 16u : 32u); i++) w.u8(static_cast<uint8_t>(i < pans.size() ? pans[i] : 0));
  }
  if (version >= 13) w.u8(tempo).u8(speed);
  // Before version 10 an order always lists four tracks, whatever `channels` says. Missing track
  // numbers are written as 0 so that every order has the same width.
  const int storedChannels = version < 10 ? 4 : channels;
  for (const auto &[rows, trackNumbers] : orders) {
    if (version >= 14) w.u16le(rows);
    for (int ch = 0; ch < storedChannels; ch++) w.u16le(ch < int(trackNumbers.size()) ? trackNumbers[ch] : 0);
  }
  for (const DsmiSample &s : samples) {
    w.u8(s.type).text(s.name, 32).text(s.fileName, 13).u32le(s.index);
    // Version 10 widens the length and loop points from 16 to 32 bits, so the record is 6 bytes
    // longer than in older versions.
    if (version >= 10) w.u32le(s.data.size()).u16le(s.rate).u8(s.volume).u32le(s.loopStart).u32le(s.loopEnd);
    else w.u16le(s.data.size()).u16le(s.rate).u8(s.volume).u16le(s.loopStart).u16le(s.loopEnd);
  }
  for (uint16_t t : trackMap) w.u16le(t);
  // The track size is a number of 3-byte events: 12 bytes of data store 4. A track's length must
  // therefore be a multiple of 3.
  for (const Bytes &t : tracks) w.u16le(t.size() / 3).u8(0).raw(t);
  for (const DsmiSample &s : samples) w.raw(s.data);
  return w.bytes;
}

// ---------------------------------------------------------------- DSIK

Bytes DsmWriter::build() const {
  // The song chunk is built before anything is written, because songFirst decides whether it goes
  // ahead of the samples and patterns or after them.
  ByteWriter song;
  song.text(title, 28).u16le(0x200).u16le(0).u32le(0).u16le(orders.size()).u16le(samples.size()).u16le(patterns.size());
  song.u16le(channels).u8(globalVolume).u8(masterVolume).u8(speed).u8(tempo);
  for (uint8_t p : pans) song.u8(p);
  for (size_t i = 0; i < 128; i++) song.u8(i < orders.size() ? orders[i] : 0xFF);
  ByteWriter body;
  if (songFirst) body.raw(IffChunk("SONG", song.bytes, false));
  for (const DsmSample &s : samples) {
    ByteWriter i;
    i.text(s.fileName, 13).u16le(s.flags).u8(s.volume).u32le(s.data.size()).u32le(s.loopStart).u32le(s.loopEnd).u32le(0);
    i.u16le(s.rate).u16le(0).text(s.name, 28).raw(s.data);
    body.raw(IffChunk("INST", i.bytes, false));
  }
  for (const Bytes &p : patterns) body.raw(IffChunk("PATT", ByteWriter().u16le(p.size() + 2).raw(p).bytes, false));
  if (!songFirst) body.raw(IffChunk("SONG", song.bytes, false));
  ByteWriter w;
  // In the RIFF form the size also counts the 4-byte "DSMF" form tag; in the plain form that tag
  // stands in front of the size and is not counted.
  if (riff) w.text("RIFF").u32le(body.size() + 4).text("DSMF");
  else w.text("DSMF").u32le(body.size());
  w.raw(body.bytes);
  return w.bytes;
}

// ---------------------------------------------------------------- Disorder Tracker 2

Bytes PlmWriter::build() const {
  ByteWriter w;
  w.text("PLM\x1A").u8(96).u8(0x10).text(title, 48).u8(channels).u8(0).u8(64).u8(amplification).u8(tempo).u8(speed);
  for (uint8_t p : pans) w.u8(p);
  w.u8(samples.size()).u8(patterns.size()).u16le(placements.size());
  for (const auto &p : placements) w.u16le(p[0]).u8(p[1]).u8(p[2]);
  // Two address tables are reserved one after the other and patched entry by entry as the patterns
  // and samples are appended.
  const size_t patternTable = w.size();
  w.zeros(4 * patterns.size());
  const size_t sampleTable = w.size();
  w.zeros(4 * samples.size());
  for (size_t i = 0; i < patterns.size(); i++) {
    const PlmPattern &p = patterns[i];
    w.patchU32le(patternTable + 4 * i, w.size());
    // The stored size covers the 32-byte pattern header (4 + 1 + 1 + 1 + 25) and 5 bytes per cell:
    // 64 rows of 4 channels store 32 + 1280 = 1312.
    w.u32le(32 + 5 * p.rows * p.channels).u8(p.rows).u8(p.channels).u8(0).text("pattern", 25);
    for (int row = 0; row < p.rows; row++) {
      for (int ch = 0; ch < p.channels; ch++) {
        const auto it = p.cells.find({row, ch});
        // The third byte of an empty cell is 0xFF and not 0, which would be a value of its own.
        if (it == p.cells.end()) w.u8(0).u8(0).u8(0xFF).u8(0).u8(0);
        else for (uint8_t b : it->second) w.u8(b);
      }
    }
  }
  for (size_t i = 0; i < samples.size(); i++) {
    const PlmSample &s = samples[i];
    w.patchU32le(sampleTable + 4 * i, w.size());
    w.text("PLMS").text(s.name, 32).text(s.fileName, 12).u8(s.pan).u8(s.volume).u8(s.flags).u16le(s.rate).u32le(0);
    w.u32le(s.loopStart).u32le(s.loopEnd).u32le(s.data.size()).raw(s.data);
  }
  return w.bytes;
}

// ---------------------------------------------------------------- DigiTrakker

namespace {
// Chunk names here have two characters, so IffChunk does not fit. delta shifts the stored length
// but not the data; build() uses it for the first chunk only.
Bytes MdlChunk(const char *id, const Bytes &body, uint32_t delta = 0) {
  return ByteWriter().u8(id[0]).u8(id[1]).u32le(body.size() + delta).raw(body).bytes;
}
}  // namespace

// Zero fields are left out, and a flag bit marks each one present. The lead byte has 3 in its low
// two bits and the flags above: note 0x31 with volume 0x80 sets flags 5 and gives 17 31 80. A
// field cannot be stored as an explicit 0.
Bytes MdlWriter::Row(uint8_t note, uint8_t instrument, uint8_t volume, uint8_t effects, uint8_t param1, uint8_t param2) {
  Bytes body;
  uint8_t flags = 0;
  const uint8_t fields[6] = {note, instrument, volume, effects, param1, param2};
  for (int i = 0; i < 6; i++) {
    if (fields[i] == 0) continue;
    flags |= uint8_t(1 << i);
    body.push_back(fields[i]);
  }
  Bytes row{uint8_t(3 | (flags << 2))};
  row.insert(row.end(), body.begin(), body.end());
  return row;
}

// Each byte covers up to 64 rows, as count less one above two zero bits, which tell it from the 3
// used by Row(). 100 rows become 0xFC (64) and 0x8C (36); zero rows give nothing.
Bytes MdlWriter::EmptyRows(int rows) {
  Bytes b;
  for (; rows > 0; rows -= 64) b.push_back(uint8_t((std::min(rows, 64) - 1) << 2));
  return b;
}

Bytes MdlWriter::build() const {
  ByteWriter w;
  w.text("DMDL").u8(version);
  ByteWriter in;
  in.text(title, 32).text(composer, 20, ' ').u16le(orders.size()).u16le(0).u8(globalVolume).u8(speed).u8(tempo);
  for (uint8_t c : channelSetup) in.u8(c);
  for (uint8_t o : orders) in.u8(o);
  w.raw(MdlChunk("IN", in.bytes, firstChunkDelta));
  if (!message.empty()) w.raw(MdlChunk("ME", ByteWriter().text(message).bytes));
  ByteWriter pa;
  pa.u8(patterns.size());
  for (const Pat &p : patterns) {
    if (version >= 0x10) pa.u8(p.channels).u8(p.rows - 1).text("pattern", 16);
    // From version 0x10 on each pattern has its own channel count, row count and name; older files
    // have none of these and always list 32 tracks.
    for (int ch = 0; ch < (version >= 0x10 ? p.channels : 32); ch++) pa.u16le(ch < int(p.tracks.size()) ? p.tracks[ch] : 0);
  }
  w.raw(MdlChunk("PA", pa.bytes));
  ByteWriter tr;
  tr.u16le(tracks.size());
  for (const Bytes &t : tracks) tr.u16le(t.size()).raw(t);
  w.raw(MdlChunk("TR", tr.bytes));
  if (!instruments.empty()) {
    ByteWriter ii;
    ii.u8(instruments.size());
    for (const Ins &ins : instruments) {
      ii.u8(ins.index).u8(ins.ranges.size()).text(ins.name, 32);
      for (const Range &r : ins.ranges) {
        ii.u8(r.sample).u8(r.lastNote).u8(r.volume).u8(r.volumeEnvelope).u8(r.pan).u8(r.panFlags).u16le(r.fadeOut);
        ii.u8(r.vibratoSpeed).u8(r.vibratoDepth).u8(r.vibratoSweep).u8(r.vibratoType).u8(0).u8(r.pitchEnvelope);
      }
    }
    w.raw(MdlChunk("II", ii.bytes));
  }
  // The three envelope lists differ only in the chunk name. An empty list writes no chunk, and
  // each envelope has 15 point slots with zeros after the last one.
  const auto envelopes = [&](const char *id, const std::vector<Envelope> &list) {
    if (list.empty()) return;
    ByteWriter c;
    c.u8(list.size());
    for (const Envelope &e : list) {
      c.u8(e.number);
      for (size_t i = 0; i < 15; i++) {
        if (i < e.points.size()) c.u8(e.points[i].first).u8(e.points[i].second);
        else c.u8(0).u8(0);
      }
      // Two positions and two switches share two bytes. Sustain 3 with both switches on gives
      // 0x33; a loop from 1 to 4 gives 0x41.
      c.u8((e.sustain & 0x0F) | (e.sustainOn ? 0x10 : 0) | (e.loopOn ? 0x20 : 0)).u8((e.loopStart & 0x0F) | (e.loopEnd << 4));
    }
    w.raw(MdlChunk(id, c.bytes));
  };
  envelopes("VE", volumeEnvelopes);
  envelopes("PE", panEnvelopes);
  envelopes("FE", pitchEnvelopes);
  // Sample headers and data go to separate chunks and are paired only by order, so one loop fills
  // both.
  ByteWriter is, sa;
  is.u8(samples.size());
  for (const MdlSample &s : samples) {
    // An explicit frame count is needed for packed samples, whose data size says nothing about
    // their length. Frames and loop points are converted to bytes below: 50 frames of 16 bits are
    // stored as 100.
    const uint32_t frames = s.frames ? s.frames : ((s.flags & 1) ? s.data.size() / 2 : s.data.size());
    const uint32_t bytesPerFrame = (s.flags & 1) ? 2 : 1;
    is.u8(s.index).text(s.name, 32).text(s.fileName, 8);
    if (version >= 0x10) is.u32le(s.rate); else is.u16le(s.rate);
    is.u32le(frames * bytesPerFrame).u32le(s.loopStart * bytesPerFrame).u32le(s.loopLength * bytesPerFrame);
    if (version < 0x10) is.u8(64);
    is.u8(s.flags);
    // Packed data carries its own size in front, because the header holds only the unpacked
    // length. Plain data needs none.
    if (s.flags & 0x0C) sa.u32le(s.data.size());
    sa.raw(s.data);
  }
  w.raw(MdlChunk("IS", is.bytes));
  w.raw(MdlChunk("SA", sa.bytes));
  w.padTo(1100);
  return w.bytes;
}

// ---------------------------------------------------------------- X-Tracker

Bytes DmfWriter::Global(uint8_t effect, uint8_t param, int wait) {
  ByteWriter w;
  // The top bit says that a wait byte follows. An effect of 0 has no parameter byte, so Global(0,
  // 5, 0) is a single zero.
  w.u8((effect & 0x3F) | (wait ? 0x80 : 0));
  if (wait) w.u8(wait);
  if (effect) w.u8(param);
  return w.bytes;
}

// One info bit marks each part, and the parts follow in the order of the bits from the top. A wait
// of 3 with note 25 gives A0 03 19. Instrument, note and volume are absent when negative, waits
// and effects when 0. The order of these lines is the file order.
Bytes DmfWriter::Entry(const DmfEntry &e) {
  uint8_t info = 0;
  ByteWriter body;
  if (e.wait) { info |= 0x80; body.u8(e.wait); }
  if (e.instrument >= 0) { info |= 0x40; body.u8(e.instrument); }
  if (e.note >= 0) { info |= 0x20; body.u8(e.note); }
  if (e.volume >= 0) { info |= 0x10; body.u8(e.volume); }
  if (e.instrumentEffect) { info |= 0x08; body.u8(e.instrumentEffect).u8(e.instrumentParam); }
  if (e.noteEffect) { info |= 0x04; body.u8(e.noteEffect).u8(e.noteParam); }
  if (e.volumeEffect) { info |= 0x02; body.u8(e.volumeEffect).u8(e.volumeParam); }
  Bytes out{info};
  out.insert(out.end(), body.bytes.begin(), body.bytes.end());
  return out;
}

Bytes DmfWriter::build() const {
  ByteWriter w;
  w.text("DDMF").u8(version).text("XTRACKER", 8).text(title, 30).text(composer, 20).u8(date[0]).u8(date[1]).u8(date[2]);
  if (!message.empty()) w.raw(IffChunk("CMSG", ByteWriter().u8(0).text(message).bytes, false));
  ByteWriter sequ;
  if (version >= 3) sequ.u16le(loopStart);
  // A negative loopEnd stores the number of orders. The loop fields come with versions 3 and 4;
  // before that the chunk holds nothing but orders.
  if (version >= 4) sequ.u16le(loopEnd < 0 ? orders.size() : loopEnd);
  for (uint16_t o : orders) sequ.u16le(o);
  w.raw(IffChunk("SEQU", sequ.bytes, false));
  ByteWriter patt;
  patt.u16le(patterns.size()).u8(tracks);
  for (const auto &[rows, data] : patterns) patt.u8(tracks).u8(beat).u16le(rows).u32le(data.size()).raw(data);
  w.raw(IffChunk("PATT", patt.bytes, false));
  ByteWriter smpi, smpd;
  smpi.u8(samples.size());
  for (const DmfSample &s : samples) {
    const uint32_t bytesPerFrame = (s.flags & 2) ? 2 : 1;
    const uint32_t frames = s.frames ? s.frames : s.data.size() / bytesPerFrame;
    // Frame counts become byte counts here, so 16-bit samples (flag 2) double all three. The name
    // has a length byte, which gives each header its own size.
    smpi.u8(s.name.size()).text(s.name).u32le(frames * bytesPerFrame).u32le(s.loopStart * bytesPerFrame).u32le(s.loopEnd * bytesPerFrame);
    smpi.u16le(s.rate).u8(s.volume).u8(s.flags);
    if (version >= 8) smpi.zeros(8);
    smpi.zeros(version >= 5 ? 6 : 2);
    // A sample with flag 0x80 keeps its header but has no entry in the data chunk, not even a
    // length. A reader that pairs the two by order has to skip it.
    if (!(s.flags & 0x80)) smpd.u32le(s.data.size()).raw(s.data);
  }
  w.raw(IffChunk("SMPI", smpi.bytes, false));
  w.raw(IffChunk("SMPD", smpd.bytes, false));
  w.raw(IffChunk("ENDE", {}, false));
  return w.bytes;
}

// ---------------------------------------------------------------- Extreme's Tracker

Bytes AmsWriter::build() const {
  ByteWriter w;
  const size_t storedPatterns = numPatterns >= 0 ? numPatterns : patterns.size();
  w.text("Extreme").u8(minor).u8(major).u8(channelConfig).u8(samples.size()).u16le(storedPatterns).u16le(orders.size());
  w.u8(0).u16le(extra.size()).raw(extra);
  for (const AmsSample &s : samples) {
    w.u32le(s.length ? s.length : s.data.size()).u32le(s.loopStart).u32le(s.loopEnd).u8(s.panFinetune).u16le(s.rate);
    w.u8(s.volume).u8(s.flags);
  }
  // Strings are a length byte and then the characters, so an empty name is a single 0 byte.
  auto pascal = [&w](const std::string &s) { w.u8(s.size()).text(s.substr(0, 255)); };
  pascal(title);
  for (const AmsSample &s : samples) pascal(s.name);
  // The low five bits of the configuration hold the channel count less one: 7 means that 8 names
  // are written, blank where none is given.
  for (size_t ch = 0; ch < size_t(channelConfig & 0x1F) + 1; ch++) pascal(ch < channelNames.size() ? channelNames[ch] : "");
  for (size_t p = 0; p < storedPatterns; p++) pascal(p < patternNames.size() ? patternNames[p] : "");
  w.u16le(0);  // no description
  for (uint16_t o : orders) w.u16le(o);
  // All patterns in the list are written, even when numPatterns stores another count; only the
  // header and the number of names above follow the override.
  for (const Bytes &data : patterns) w.u32le(data.size()).raw(data);
  for (const AmsSample &s : samples) w.raw(s.data);
  return w.bytes;
}

// The first byte has the channel, 0x40 for no note and 0x80 for the last entry of a row. Channel
// 2, note 60, instrument 5 and one effect 0x0C with 0x20, last in its row, give 82 BC 05 0C 20;
// the top bit of the note says that effects follow.
Bytes AmsEntry(uint8_t channel, int note, uint8_t instrument, std::initializer_list<AmsFx> effects, bool lastInRow) {
  ByteWriter w;
  w.u8((channel & 0x1F) | (note < 0 ? 0x40 : 0) | (lastInRow ? 0x80 : 0));
  if (note >= 0) w.u8((note & 0x7F) | (effects.size() ? 0x80 : 0)).u8(instrument);
  size_t left = effects.size();
  for (const AmsFx &fx : effects) {
    left--;
    // The top bit links to the next effect and is clear on the last one. Commands with bit 0x40
    // have no parameter byte.
    w.u8((fx.command & 0x7F) | (left ? 0x80 : 0));
    if (!(fx.command & 0x40)) w.u8(fx.param);
  }
  return w.bytes;
}

namespace {

uint8_t Rotr8(uint8_t v, uint32_t n) {
  // Reducing n modulo 8 lets AmsPack pass wraps - k even when it drops below zero: unsigned -3
  // becomes 5, a rotation left by 3. The second mask turns the left shift by 8 for n = 0 into a
  // shift by 0.
  n &= 7;
  return static_cast<uint8_t>((v >> n) | (v << ((8 - n) & 7)));
}

}  // namespace

// Works in three passes: differences, then a regrouping of the bits so that equal bit positions
// lie together, then run-length coding. Small differences leave many high bits equal, which the
// last pass shortens. The result starts with the unpacked size, the packed size and the pack byte.
Bytes AmsPack(const Bytes &raw, uint8_t packByte) {
  const size_t n = raw.size();
  // Deltas as sign and magnitude: each stored value is the drop from the previous one.
  Bytes deltas(n);
  uint8_t previous = 0;
  for (size_t i = 0; i < n; i++) {
    // The difference wraps to 8 bits and its sign moves to bit 7. Raw bytes 10, 7 give a drop of
    // -10, stored as 0x8A, then a drop of 3, stored as 0x03. A drop of -128 comes out as 0x80.
    const int d = static_cast<int8_t>(static_cast<uint8_t>(previous - raw[i]));
    deltas[i] = d < 0 ? static_cast<uint8_t>(0x80 | -d) : static_cast<uint8_t>(d);
    previous = raw[i];
  }
  // The bit planes: walk the decoder's bit permutation and gather each bit back.
  Bytes planes(n, 0);
  uint8_t mask = 0x80;
  size_t pos = 0;
  for (size_t t = 0; t < n; t++) {
    uint32_t wraps = 0;
    for (uint32_t k = 0; k < 8; k++) {
      const uint8_t bit = mask;
      mask = Rotr8(mask, 1);
      // `bit` is the place in the output byte; rotating it by wraps - k gives the matching bit of
      // the delta. On the first walk through the deltas that is always bit 7, so planes[0]
      // collects the top bits of the first eight. Each full walk moves on to the next lower bit.
      if (deltas[pos] & Rotr8(bit, wraps - k)) planes[t] |= bit;
      if (++pos == n) {
        pos = 0;
        wraps++;
      }
    }
    // After eight steps the mask is back where it started, so it is moved by the number of walks
    // finished within this byte. Without this the next byte would start at the wrong bit. With 8
    // deltas each byte finishes one walk, and the second one starts at 0x40.
    mask = Rotr8(mask, wraps);
  }
  // Runs of four or more equal bytes, and every literal pack byte, are escaped.
  ByteWriter packed;
  for (size_t i = 0; i < n;) {
    size_t run = 1;
    while (i + run < n && planes[i + run] == planes[i] && run < 255) run++;
    // Only runs of four or more pay off, as an escape takes three bytes. Five zeros become pack
    // byte, 5, 0. A run count is at least 4, so pack byte, 0 is free to mean one literal pack
    // byte; three of those in a row take six bytes.
    if (run >= 4) {
      packed.u8(packByte).u8(run).u8(planes[i]);
      i += run;
    } else {
      if (planes[i] == packByte) packed.u8(packByte).u8(0);
      else packed.u8(planes[i]);
      i++;
    }
  }
  ByteWriter w;
  w.u32le(n).u32le(packed.size()).u8(packByte).raw(packed.bytes);
  return w.bytes;
}

namespace {

void WriteAmsText(ByteWriter &w, const std::string &s) { w.u8(s.size()).text(s.substr(0, 255)); }

void WriteAms2Envelope(ByteWriter &w, const Ams2Envelope &e) {
  w.u8(e.speed).u8(e.sustain).u8(e.loopStart).u8(e.loopEnd).u8(e.points.size());
  // Each point is three bytes: a 16-bit delta, low byte first, and the value.
  for (const auto &[delta, value] : e.points) w.u8(delta).u8(delta >> 8).u8(value);
}

}  // namespace

Bytes Ams2Writer::build() const {
  ByteWriter w;
  w.text("AMShdr\x1A");
  WriteAmsText(w, title);
  w.u8(minor).u8(major);
  w.u8(numInstruments >= 0 ? numInstruments : instruments.size());
  w.u16le(numPatterns >= 0 ? numPatterns : patterns.size()).u16le(numOrders >= 0 ? numOrders : orders.size());
  // The tempo grows to 16 bits at version 2.2, so a wrong minor version shifts everything after it
  // by a byte.
  if (major == 2 && minor >= 2) w.u16le(tempo);
  else w.u8(tempo);
  w.u8(speed).u8(32).u8(1).u8(64).u16le(flags);
  for (const Ams2Instrument &ins : instruments) {
    WriteAmsText(w, ins.name);
    w.u8(ins.samples.size());
    // An instrument without samples ends after its count byte; writing its map and envelopes would
    // put the reader out of step.
    if (ins.samples.empty()) continue;
    for (uint8_t m : ins.sampleMap) w.u8(m);
    WriteAms2Envelope(w, ins.volume);
    WriteAms2Envelope(w, ins.pan);
    WriteAms2Envelope(w, ins.vibrato);
    w.u8(ins.shadow).u16le(ins.vibratoFadeOut).u16le(ins.envelopeFlags);
    for (const Ams2Sample &s : ins.samples) {
      WriteAmsText(w, s.name);
      // The flag for 16-bit data moved between versions: 0x80 from minor version 2 on, 0x04
      // before. The length is stored in frames, so 200 bytes of 16-bit data store 100.
      const uint32_t bytesPerFrame = (s.flags & (minor >= 2 ? 0x80 : 0x04)) ? 2 : 1;
      const uint32_t length = s.length != UINT32_MAX ? s.length : static_cast<uint32_t>(s.data.size() / bytesPerFrame);
      w.u32le(length).u32le(s.loopStart).u32le(s.loopEnd).u16le(s.sampledRate).u8(s.panFinetune).u16le(s.c4Speed);
      w.u8(static_cast<uint8_t>(s.relativeTone)).u8(s.volume).u8(s.flags);
    }
  }
  WriteAmsText(w, composer);
  for (size_t ch = 0; ch < 32; ch++) WriteAmsText(w, ch < channelNames.size() ? channelNames[ch] : std::string());
  // The description: a header of packed length (itself included), unpacked length and three
  // method bytes, then the text with 0xFF escaped as a run.
  ByteWriter text;
  for (char c : description) {
    if (static_cast<uint8_t>(c) == 0xFF) text.u8(0xFF).u8(0xFF).u8(1);
    else text.u8(static_cast<uint8_t>(c));
  }
  // The 11 is the size of the two lengths and the three method bytes. A description "A" followed
  // by 0xFF packs to 4 bytes, so the stored lengths are 15 and 2.
  w.u32le(text.size() + 11).u32le(description.size()).u8(1).u8(0).u8(1).raw(text.bytes);
  for (uint16_t o : orders) w.u16le(o);
  for (const Ams2Pattern &p : patterns) {
    ByteWriter body;
    body.u8(p.rows - 1).u8(p.config);
    WriteAmsText(body, p.name);
    body.raw(p.data);
    w.u32le(body.size()).raw(body.bytes);
  }
  // Sample data comes last, instrument by instrument in the same order as the headers, with no
  // sizes or markers of its own.
  for (const Ams2Instrument &ins : instruments) {
    for (const Ams2Sample &s : ins.samples) w.raw(s.data);
  }
  return w.bytes;
}

// Gives a song with zero instruments, patterns and orders, so the bytes after the speed are plain
// zeros. The title is written with its length byte but is not cut to 255 characters.
Bytes Ams2Header(const std::string &title, uint8_t major, uint8_t minor, uint16_t tempo, uint8_t speed) {
  ByteWriter w;
  w.text("AMShdr\x1A").u8(title.size()).text(title).u8(minor).u8(major).u8(0).u16le(0).u16le(0);
  if (minor < 2) w.u8(tempo);
  else w.u16le(tempo);
  w.u8(speed).zeros(16);
  return w.bytes;
}

// ---------------------------------------------------------------- MadTracker 2

Bytes Mt2Sample::Delta8(const std::vector<int8_t> &values) {
  // Each byte is the change from the previous value, starting from 0, modulo 256: 10, 7 become 0A
  // FD. A jump from 127 to -128 wraps to 01 and still adds back up to the right value.
  Bytes b;
  int8_t previous = 0;
  for (int8_t v : values) {
    b.push_back(uint8_t(v - previous));
    previous = v;
  }
  return b;
}

// The same differences modulo 65536, with the low byte first: 1 followed by -1 gives 01 00 FE FF.
Bytes Mt2Sample::Delta16(const std::vector<int16_t> &values) {
  Bytes b;
  int16_t previous = 0;
  for (int16_t v : values) {
    const uint16_t d = uint16_t(v - previous);
    b.push_back(uint8_t(d));
    b.push_back(uint8_t(d >> 8));
    previous = v;
  }
  return b;
}

Bytes Mt2Writer::build() const {
  ByteWriter w;
  // The count reaches to the highest slot in use, since instruments may leave gaps: slots 0 and 4
  // store 5.
  size_t numInstruments = 0;
  for (const Mt2Instrument &ins : instruments) numInstruments = std::max<size_t>(numInstruments, ins.slot + 1u);
  w.text("MT20").u32le(0).u16le(version).text(tracker, 32).text(title, 64).u16le(orders.size()).u16le(0);
  w.u16le(patterns.size()).u16le(channels).u16le(samplesPerTick).u8(speed).u8(linesPerBeat).u32le(flags);
  w.u16le(numInstruments).u16le(std::max<size_t>(numSamples, samples.size()));
  for (size_t i = 0; i < 256; i++) w.u8(i < orders.size() ? orders[i] : 0);
  if (drums) {
    // 274 is the size of this block after the length field: 2 for the pattern count, 16 for eight
    // drum samples and 256 for the zeroed order table. Without drums a length of 0 stands alone.
    w.u16le(274).u16le(drumPatterns.size());
    for (uint16_t s : drumSamples) w.u16le(s);
    w.zeros(256);
  } else {
    w.u16le(0);
  }
  w.u32le(extraChunks.size()).raw(extraChunks);
  for (const auto &[rows, data] : patterns) w.u16le(rows).u32le(data.size()).raw(data);
  for (int rows : drumPatterns) w.u16le(rows).zeros(size_t(rows) * 32);
  if (flags & 0x02) {
    // Two more flags each add a track to the channels: 4 channels with flags 0x1A make 6 tracks,
    // and each pattern has a record for every one.
    const size_t tracks = channels + ((flags & 0x08) ? 1 : 0) + ((flags & 0x10) ? 1 : 0);
    for (size_t p = 0; p < patterns.size() * tracks; p++) {
      w.u32le(automationMask);
      if (version >= 0x203) w.u32le(0);
      // m &= m - 1 clears the lowest set bit, so the body runs once per bit in the mask. A mask of
      // 0x05 writes two groups of 4 + 256 bytes.
      for (uint32_t m = automationMask; m; m &= m - 1) w.u32le(1).zeros(64 * 4);
    }
  }
  for (int slot = 0; slot < storedInstruments; slot++) {
    // Instruments are looked up by slot and may be listed in any order; of two with the same slot
    // the later one is used. A free slot is a blank name and a length of 0.
    const Mt2Instrument *ins = nullptr;
    for (const Mt2Instrument &i : instruments) {
      if (i.slot == slot) ins = &i;
    }
    if (!ins) {
      w.zeros(32).u32le(0);
      continue;
    }
    ByteWriter r;
    r.u16le(ins->groups.size());
    for (size_t n = 0; n < 96; n++) r.u8(n < ins->groupMap.size() ? ins->groupMap[n] : 0);
    r.u8(ins->vibratoType).u8(ins->vibratoSweep).u8(ins->vibratoDepth).u8(ins->vibratoRate);
    r.u16le(ins->fadeout).u16le(ins->nna).u16le(0);
    // Up to version 0x201 all four envelopes are always present and no mask is stored. Later
    // versions write the mask and then only the envelopes whose bit is set.
    const uint32_t stored = version <= 0x201 ? 0x0F : ins->storedEnvelopes;
    if (version > 0x201) r.u32le(stored);
    for (size_t e = 0; e < 4; e++) {
      if (!(stored & (1u << e))) continue;
      const Mt2Envelope &env = ins->envelopes[e];
      r.u8(env.flags).u8(env.points.size()).u8(env.sustain).u8(env.loopStart).u8(env.loopEnd).zeros(3);
      for (size_t i = 0; i < 16; i++) {
        const auto p = i < env.points.size() ? env.points[i] : std::pair<uint16_t, uint16_t>{};
        r.u16le(p.first).u16le(p.second);
      }
    }
    // Later versions leave four bytes out of the stored length.
    w.text(ins->name, 32).u32le(r.size() - (version > 0x201 ? 4 : 0)).raw(r.bytes);
  }
  for (int slot = 0; slot < storedSamples; slot++) {
    if (size_t(slot) >= samples.size()) {
      w.zeros(32).u32le(0);
      continue;
    }
    const Mt2Sample &s = samples[slot];
    const uint32_t length = s.storedLength != UINT32_MAX ? s.storedLength : uint32_t(s.data.size());
    // 26 is the size of the fields after this number, from the length to the last 16-bit zero. It
    // leaves out the name, so a free slot can follow the same pattern with a size of 0.
    w.text(s.name, 32).u32le(26).u32le(length).u32le(s.frequency).u8(s.depth).u8(s.channels).u8(s.flags).u8(s.loopType);
    w.u32le(s.loopStart).u32le(s.loopEnd).u16le(s.volume).u8(uint8_t(s.pan)).u8(uint8_t(s.note)).u16le(0);
  }
  // Groups carry no instrument number, so they have to come in rising slot order, whatever the
  // order of the list.
  for (size_t slot = 0; slot < 255; slot++) {
    for (const Mt2Instrument &ins : instruments) {
      if (ins.slot != slot) continue;
      for (const Mt2Group &g : ins.groups) w.u8(g.sample).u8(g.volume).u8(uint8_t(g.pitch)).zeros(5);
    }
  }
  for (const Mt2Sample &s : samples) {
    const uint32_t length = s.storedLength != UINT32_MAX ? s.storedLength : uint32_t(s.data.size());
    // A sample whose stored length is 0 contributes nothing here, even when it has data. Flag 0x02
    // replaces the data with the name of an external file and its length.
    if (length == 0) continue;
    if (s.flags & 0x02) {
      w.u32le(s.externalName.size()).zeros(12).text(s.externalName);
    } else {
      w.raw(s.data);
    }
  }
  return w.bytes;
}

// ---------------------------------------------------------------- Galaxy Sound System (RIFF)

Bytes AmWriter::build() const {
  ByteWriter main;
  main.text(title, 64).u8(flags).u8(channels).u8(speed).u8(tempo).u32le(0).u8(globalVolume).raw(channelBytes);
  // A headerSize of 73, the fixed fields before the channel bytes, changes nothing; a larger one
  // appends zeros. A smaller one is then cut to exactly that size by the next line, which drops
  // the channel bytes too.
  main.bytes.resize(std::max<size_t>(headerSize, 0) + channelBytes.size());
  if (headerSize < 73) main.bytes.resize(headerSize);
  ByteWriter body;
  body.text(newVersion ? "AM  " : "AMFF");
  // The new version pads its chunks to even lengths, the old one does not.
  body.raw(IffChunk(newVersion ? "INIT" : "MAIN", main.bytes, false, newVersion));
  ByteWriter ordr;
  ordr.u8(orders.size() - 1);
  for (uint8_t o : orders) ordr.u8(o);
  body.raw(IffChunk("ORDR", ordr.bytes, false, newVersion));
  for (const auto &[index, p] : patterns) {
    // The inner length counts the row byte and the data, but not the index or itself. Rows are
    // stored less one.
    body.raw(IffChunk("PATT", ByteWriter().u8(index).u32le(p.second.size() + 1).u8(p.first - 1).raw(p.second).bytes, false, newVersion));
  }
  for (const AmInstrument &ins : instruments) {
    ByteWriter inst;
    const size_t mapSize = newVersion ? 128 : 120;
    const auto mapEntry = [&](size_t n) -> uint8_t { return n < ins.sampleMap.size() ? ins.sampleMap[n] : 0; };
    const uint32_t sampleCount = ins.storedSampleCount < 0 ? uint32_t(ins.samples.size()) : uint32_t(ins.storedSampleCount);
    if (newVersion) {
      // The header is 326 bytes, and its length field leaves out its own four. The sum holds only
      // with the 128-byte map and three envelopes of 48 bytes.
      inst.u32le(326 - 4).u8(0).u8(ins.index).text(ins.name, 32);
      for (size_t n = 0; n < mapSize; n++) inst.u8(mapEntry(n));
      inst.u8(ins.vibratoType).u16le(ins.vibratoSweep).u16le(ins.vibratoDepth).u16le(ins.vibratoRate).zeros(7);
      for (const AmEnvelope *env : {&ins.volume, &ins.pitch, &ins.pan}) {
        // The newer form stores the index of the last point, so 3 points give 2 and none gives
        // 0xFF. The older form below stores the count itself, cut to four bits.
        const int last = env->storedCount >= 0 ? env->storedCount : int(env->points.size()) - 1;
        inst.u16le(env->flags).u8(uint8_t(last)).u8(env->sustain).u8(env->loopStart).u8(env->loopEnd);
        for (size_t i = 0; i < 10; i++) {
          const auto p = i < env->points.size() ? env->points[i] : std::pair<uint16_t, int16_t>{};
          inst.u16le(p.first).u16le(uint16_t(p.second));
        }
        // The field behind each envelope is used only for the volume one, where it holds the
        // instrument's fade-out.
        inst.u16le(env == &ins.volume ? ins.fadeout : 0);
      }
      inst.u16le(sampleCount);
    } else {
      inst.u8(0).u8(ins.index).text(ins.name, 28).u8(sampleCount);
      for (size_t n = 0; n < mapSize; n++) inst.u8(mapEntry(n));
      inst.u8(ins.vibratoType).u16le(ins.vibratoSweep).u16le(ins.vibratoDepth).u16le(ins.vibratoRate);
      const auto count = [](const AmEnvelope &e) {
        return uint32_t(e.storedCount >= 0 ? e.storedCount : int(e.points.size())) & 0x0F;
      };
      // The older form shares each byte between two envelopes, volume in the low half and pan in
      // the high half. Counts of 3 and 2 give 0x23. The pitch envelope is not written in this
      // form.
      inst.u8((ins.volume.flags & 0x0F) | (ins.pan.flags << 4)).u8(count(ins.volume) | (count(ins.pan) << 4));
      inst.u8((ins.volume.sustain & 0x0F) | (ins.pan.sustain << 4));
      inst.u8((ins.volume.loopStart & 0x0F) | (ins.pan.loopStart << 4));
      inst.u8((ins.volume.loopEnd & 0x0F) | (ins.pan.loopEnd << 4));
      for (const AmEnvelope *env : {&ins.volume, &ins.pan}) {
        for (size_t i = 0; i < 10; i++) {
          const auto p = i < env->points.size() ? env->points[i] : std::pair<uint16_t, int16_t>{};
          inst.u16le(p.first).u8(uint8_t(p.second));
        }
      }
      inst.u16le(ins.fadeout);
    }
    for (const AmSample &smp : ins.samples) {
      const uint32_t frameBytes = smp.is16Bit ? 2 : 1;
      const uint32_t length = smp.storedLength != UINT32_MAX ? smp.storedLength : uint32_t(smp.data.size() / frameBytes);
      const uint16_t flags = uint16_t(0x80 | (smp.is16Bit ? 0x04 : 0) | (smp.loop ? 0x08 : 0) | (smp.pingPong ? 0x10 : 0) |
                                      (smp.panning ? 0x20 : 0));
      ByteWriter sh;
      if (newVersion) {
        // 0xFFFF marks pan and volume as unset, and the default depends on the form: 0x4000 and
        // 0x7FFF here, 32 and 64 in the older one, where both are single bytes.
        sh.u32le(60 - 4).text(smp.name, 32).u16le(smp.pan == 0xFFFF ? 0x4000 : smp.pan);
        sh.u16le(smp.volume == 0xFFFF ? 0x7FFF : smp.volume).u16le(flags).u16le(0);
      } else {
        sh.text(smp.name, 28).u8(smp.pan == 0xFFFF ? 32 : smp.pan).u8(smp.volume == 0xFFFF ? 64 : smp.volume).u16le(flags);
      }
      sh.u32le(length).u32le(smp.loopStart).u32le(smp.loopEnd).u32le(smp.rate);
      if (!newVersion) sh.u32le(0).u32le(0);
      sh.raw(smp.data);
      // Sample chunks are nested in the instrument's chunk, so its length has to cover them and
      // can be written only after the last one is built.
      inst.raw(IffChunk(newVersion ? "AS  " : "SAMP", sh.bytes, false, newVersion));
    }
    body.raw(IffChunk(newVersion ? "AI  " : "INST", inst.bytes, false, newVersion));
  }
  ByteWriter w;
  // The body already begins with its four-byte form tag, so its size is the RIFF length without
  // any addition.
  w.text("RIFF").u32le(body.size()).raw(body.bytes);
  return w.bytes;
}

}  // namespace quarvel_test

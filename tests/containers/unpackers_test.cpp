// The three packers removed before the format readers run: XPK (SQSH), PowerPacker PP20 and
// MMCMP. Round trips through real (greedy) compressors of tests/common/packers, the layout rules
// of each format, and damaged or hostile data, which must be rejected without harm.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/mod_writer.hpp"
#include "common/packers.hpp"
#include "soundlib/formats/Loaders.h"
#include "support/FileCursor.h"

using namespace Quarvel;
using quarvel_test::Bytes;

namespace {

using Decoder = bool (*)(std::vector<uint8_t>&, FileCursor&);

// Passes the decoder's verdict on unchanged and leaves `out` as the decoder left it, so tests can
// check both. The cursor reads straight from `file`, which therefore has to outlive the call.
bool Decode(Decoder decoder, const Bytes& file, Bytes& out) {
  FileCursor cursor = FileCursor::FromMemory(file.data(), file.size());
  cursor.SkipBytes(3);  // the unpacker positions the cursor itself
  return decoder(out, cursor);
}

// `out` starts with three stale bytes on purpose. A decoder that appended to its output, or left
// it alone on rejection, would show them. After a rejection the one-byte result makes the caller's
// comparison fail as well.
Bytes Unpacked(Decoder decoder, const Bytes& file) {
  Bytes out{1, 2, 3};
  if (!Decode(decoder, file, out)) {
    EXPECT_TRUE(out.empty()) << "a rejection leaves no output";
    return {0xEE};  // never equal to real data in these tests
  }
  return out;
}

// Data of the kinds that take the different paths through the coders.
struct DataKind {
  const char* name;
  // A function rather than a buffer, so the data is built only when a test asks for it. Fixed
  // seeds give the same bytes on each call.
  std::function<Bytes()> make;
};

// The standard fixes the output sequence of mt19937, so a given length and seed yield the same
// bytes on every platform.
Bytes Noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& v : b) v = uint8_t(rng());
  return b;
}

// The order is part of the contract: tests below pick entry 3 (small steps) and entry 7 (module)
// by index. Add new kinds at the end.
const std::vector<DataKind>& DataKinds() {
  static const std::vector<DataKind> kinds = {
      {"one byte", [] { return Bytes{0x42}; }},
      {"zeros", [] { return Bytes(5000, 0); }},
      {"noise", [] { return Noise(3000, 1); }},
      {"small steps", [] {
         // Deltas of a few units: the narrow delta widths.
         std::mt19937 rng(2);
         Bytes b(4000);
         uint8_t v = 0;
         // The step is -2 to 2 and the sum wraps modulo 256, so the delta stays small even when
         // the value passes from 255 to 0.
         for (size_t i = 0; i < b.size(); i++) b[i] = v = uint8_t(v + int(rng() % 5) - 2);
         return b;
       }},
      {"mixed steps", [] {
         // Runs of deltas of every width from 2 to 8 bits.
         std::mt19937 rng(3);
         Bytes b;
         uint8_t v = 0;
         for (int run = 0; run < 400; run++) {
           // Seven widths with seven deltas each repeat every 49 bytes, so a coder has to change
           // width often.
           const int width = 2 + run % 7;
           for (int i = 0; i < 7; i++) {
             // A signed value that just fits the width: -2 to 1 for 2 bits, -128 to 127 for 8
             // bits.
             const int d = int(rng() % (1u << width)) - (1 << (width - 1));
             b.push_back(v = uint8_t(v + d));
           }
         }
         return b;
       }},
      {"far repeats", [] {
         // A block of noise seen again 300, 5000 and 20000 bytes later: every match distance class.
         Bytes block = Noise(200, 4);
         Bytes b = block;
         // Each gap plus the 200-byte block gives the distance between neighbouring copies. The
         // copies start at 0, 300, 5300 and 20300, so they lie 300, 5000 and 15000 bytes apart.
         const size_t gaps[] = {100, 4800, 14800};
         for (size_t gap : gaps) {
           // The gap doubles as the seed, so the fillers differ from each other and from the
           // block, and the block is what is left to match.
           Bytes filler = Noise(gap, uint32_t(gap));
           b.insert(b.end(), filler.begin(), filler.end());
           b.insert(b.end(), block.begin(), block.end());
         }
         return b;
       }},
      {"text", [] {
         const std::string s = "The quick brown fox jumps over the lazy dog. ";
         Bytes b;
         // Dropping 0 to 6 leading characters makes the pieces 45 down to 39 bytes long, so the
         // distance back to the previous copy keeps changing.
         for (int i = 0; i < 60; i++) b.insert(b.end(), s.begin() + (i % 7), s.end());
         return b;
       }},
      {"module", [] {
         return quarvel_test::ModWriter("M.K.")
             .title("packed")
             .sample(1, quarvel_test::ModSampleSpec::square(2000).looped(0, 2000))
             .sample(2, quarvel_test::ModSampleSpec::ramp(1500))
             .note(0, 0, 0, 49, 1)
             .note(0, 16, 1, 61, 2)
             .build();
       }},
      {"ends in zeros", [] {
         Bytes b = Noise(500, 5);
         b.resize(1500, 0);
         return b;
       }},
  };
  return kinds;
}

}  // namespace

// ---------------------------------------------------------------- XPK

TEST(Xpk, RoundTripsEveryKindOfData) {
  // The chunk sizes move the boundaries. With 777 bytes, the 5000 zeros give six full chunks and
  // one of 338, while 65535 holds even the 20500 bytes of "far repeats" in one chunk.
  const struct {
    const char* name;
    quarvel_test::XpkOptions options;
  } layouts[] = {
      {"4 KiB chunks", {}},
      {"small chunks", {.chunkSize = 777}},
      {"one big chunk", {.chunkSize = 65535}},
      {"stored chunks", {.chunkSize = 1000, .stored = true}},
      {"no end chunk", {.chunkSize = 4096, .stored = false, .endChunk = false}},
  };
  for (const auto& kind : DataKinds()) {
    const Bytes data = kind.make();
    for (const auto& layout : layouts) {
      SCOPED_TRACE(std::string(kind.name) + ", " + layout.name);
      EXPECT_EQ(Unpacked(&DecodeXpk, quarvel_test::xpk_pack(data, layout.options)), data);
    }
  }
}

TEST(Xpk, HeadersThatAreNotUnpacked) {
  // The chunk itself is valid, so each case built on it fails because of its header. The largest
  // claim is 200 MiB from a chunk of 100 bytes.
  const Bytes data(100, 7);
  const Bytes chunks = quarvel_test::xpk_stored_chunk(data);
  const struct {
    const char* name;
    Bytes file;
  } cases[] = {
      {"other method", quarvel_test::xpk_file(100, chunks, {}, "NUKE")},
      {"packed length below 28", quarvel_test::xpk_file(100, chunks, 27)},
      {"packed length beyond the file", quarvel_test::xpk_file(100, chunks, uint32_t(28 + chunks.size() + 1))},
      {"unpacked length 0", quarvel_test::xpk_file(0, chunks)},
      {"short header", Bytes{'X', 'P', 'K', 'F', 0, 0, 0, 40, 'S', 'Q', 'S', 'H'}},
      {"implausible unpacked length", quarvel_test::xpk_file(200u << 20, chunks)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out;
    EXPECT_FALSE(Decode(&DecodeXpk, c.file, out));
    EXPECT_TRUE(out.empty());
  }
}

TEST(Xpk, ChunkOfUnknownTypeEndsTheOutputAndLeavesTheRestZero) {
  const Bytes first{1, 2, 3, 4, 5};
  Bytes chunks = quarvel_test::xpk_stored_chunk(first);
  chunks.insert(chunks.end(), {7, 0, 0, 0, 0, 5, 0, 5, 9, 9, 9, 9, 9});  // type 7
  // A valid chunk after the unknown one. A decoder that skipped type 7 and went on would write 1
  // to 5 again, which the expected output rules out.
  const Bytes more = quarvel_test::xpk_stored_chunk(first);
  chunks.insert(chunks.end(), more.begin(), more.end());
  // The header promises 12 bytes: five come from the first chunk, and the other seven stay zero.
  // The file still counts as unpacked.
  EXPECT_EQ(Unpacked(&DecodeXpk, quarvel_test::xpk_file(12, chunks)), (Bytes{1, 2, 3, 4, 5, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(Xpk, DamagedStreamsAreRejected) {
  quarvel_test::MsbBitWriter matchBeforeStart;  // match of length 2 at distance 5 after one byte
  matchBeforeStart.put(0b1, 1);
  matchBeforeStart.put(0b00, 2);
  matchBeforeStart.put(0b00, 2);
  matchBeforeStart.put(4, 8);
  Bytes stream = matchBeforeStart.bytes();
  // Padding, so that the stream does not run out first and the rejection has to come from the
  // match. Distance 5 with one byte written points four bytes before the output.
  stream.insert(stream.end(), 3, 0);

  quarvel_test::MsbBitWriter deltas;  // three 8-bit deltas, then the stream ends
  // Only 18 bits are written, while the chunk and the file header both state 40 bytes, so the
  // reader reaches the end of the stream first.
  deltas.put(0, 1), deltas.put(1, 8), deltas.put(0, 1), deltas.put(1, 8);
  const struct {
    const char* name;
    Bytes chunks;
    uint32_t unpacked;
  } cases[] = {
      {"match before the start of the output", quarvel_test::sqsh_raw_chunk(10, 3, stream), 3},
      {"bit stream runs out", quarvel_test::sqsh_raw_chunk(10, 40, deltas.bytes()), 40},
      {"chunk longer than the output", quarvel_test::xpk_stored_chunk(Bytes(20, 1)), 10},
      {"chunk header cut off", Bytes{0, 0, 0, 0, 0}, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out;
    EXPECT_FALSE(Decode(&DecodeXpk, quarvel_test::xpk_file(c.unpacked, c.chunks), out));
    // Some cases fail after part of the output could have been written, so this checks that
    // partial data is dropped too.
    EXPECT_TRUE(out.empty());
  }
}

// ---------------------------------------------------------------- PP20

TEST(Pp20, RoundTripsEveryKindOfData) {
  // The bit widths of match offsets, one for each 2-bit length code. The last set allows offsets
  // of at most 4 bits, which leaves few usable matches and favours literals.
  const std::array<uint8_t, 4> widthSets[] = {{9, 9, 10, 10}, {7, 8, 9, 12}, {1, 2, 3, 4}};
  for (const auto& kind : DataKinds()) {
    const Bytes data = kind.make();
    for (const auto& widths : widthSets) {
      SCOPED_TRACE(std::string(kind.name) + ", widths " + std::to_string(widths[0]) + "," + std::to_string(widths[3]));
      EXPECT_EQ(Unpacked(&DecodePp20, quarvel_test::pp20_pack(data, widths)), data);
    }
  }
}

TEST(Pp20, FilesThatAreNotUnpacked) {
  const Bytes good = quarvel_test::pp20_pack(Bytes(100, 3));
  Bytes zeroLength = good;
  // The three bytes before the last one hold the unpacked length, high byte first. The final byte
  // is not part of it and stays as packed.
  zeroLength[zeroLength.size() - 4] = zeroLength[zeroLength.size() - 3] = zeroLength[zeroLength.size() - 2] = 0;
  Bytes huge = good;  // 16 MiB from a few bytes: more than the coding can express
  huge[huge.size() - 4] = huge[huge.size() - 3] = huge[huge.size() - 2] = 0xFF;
  Bytes otherTag = good;
  otherTag[3] = '1';
  const struct {
    const char* name;
    Bytes file;
  } cases[] = {
      {"unpacked length 0", zeroLength},
      {"implausible unpacked length", huge},
      {"other tag", otherTag},
      {"shorter than 8 bytes", Bytes{'P', 'P', '2', '0', 1, 2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out;
    EXPECT_FALSE(Decode(&DecodePp20, c.file, out));
    EXPECT_TRUE(out.empty());
  }
}

TEST(Pp20, LiteralRunLongerThanTheOutputIsCut) {
  // Literal flag, then a length code of 3 (1 + 3 = 4 bytes) for an output of 2 bytes.
  std::vector<bool> bits{0, 1, 1};
  for (uint8_t byte : {0xA5, 0x3C})
    for (int i = 7; i >= 0; i--) bits.push_back((byte >> i) & 1);
  // PP20 fills the output from its end: 0xA5 is read first and lands last. The stream holds just
  // these two literal bytes, so the run has to stop when the output is full.
  EXPECT_EQ(Unpacked(&DecodePp20, quarvel_test::pp20_file({9, 9, 10, 10}, bits, 2)), (Bytes{0x3C, 0xA5}));
}

TEST(Pp20, MatchesReachingPastTheEndReadZeros) {
  // No literals: a match of 4 (code 2) at offset 100 beyond the end, then a literal byte.
  std::vector<bool> bits{1, 1, 0};
  // Length code 2 selects the third width, 10, so the offset takes ten bits, high bit first.
  for (int i = 9; i >= 0; i--) bits.push_back((100 >> i) & 1);
  bits.insert(bits.end(), {0});  // literal run of 1 (only one byte is left, so no length code)
  for (int i = 7; i >= 0; i--) bits.push_back((0x77 >> i) & 1);
  // The match fills positions 4 down to 1, and the literal read last takes position 0.
  EXPECT_EQ(Unpacked(&DecodePp20, quarvel_test::pp20_file({9, 9, 10, 10}, bits, 5)), (Bytes{0x77, 0, 0, 0, 0}));
}

TEST(Pp20, StreamThatRunsDryStillGivesTheStatedLength) {
  // Only the header and the trailer: every bit comes from the first source byte again and again.
  const Bytes file{'P', 'P', '2', '0', 0xFF, 0x00, 0xFF, 0x00, 0x00, 0x03, 0xE8, 0x00};
  // Calls Decode directly because only the length is specified here. The trailer bytes 00 03 E8
  // state 1000.
  Bytes out;
  ASSERT_TRUE(Decode(&DecodePp20, file, out));
  EXPECT_EQ(out.size(), 1000u);
}

// ---------------------------------------------------------------- MMCMP

namespace {

// A random walk with steps of up to 1000 either way, stored low byte first. Two bytes per frame
// turn 2000 frames into 4000 bytes.
Bytes Samples16(size_t frames, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b;
  int v = 0;
  for (size_t i = 0; i < frames; i++) {
    v = std::clamp(v + int(rng() % 2001) - 1000, -32768, 32767);
    // Frame 0 is replaced too, so the walk starts from a random level rather than from silence.
    if (i % 97 == 0) v = int(rng() % 65536) - 32768;  // jumps: the widest codes and the escape
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(uint16_t(v) >> 8));
  }
  return b;
}

}  // namespace

TEST(Mmcmp, RoundTripsStoredAndCodedBlocks) {
  using Block = quarvel_test::MmcmpBlockSpec;
  const Bytes bytes8 = DataKinds()[3].make();  // small steps, 4000 bytes
  const Bytes noise = Noise(4000, 9);
  const Bytes wide = Samples16(2000, 7);      // 4000 bytes
  const struct {
    const char* name;
    Bytes data;
    // A sub-block is an offset and a length in the unpacked data, and may be listed out of order.
    // In each case they cover all 4000 bytes, since bytes left out could not round trip. A small
    // initial width forces the coder to widen its codes at once, as with noise starting from width
    // 0.
    std::vector<Block> blocks;
  } cases[] = {
      {"one stored block", noise, {{.subBlocks = {{0, 4000}}}}},
      {"stored sub-blocks follow on", noise, {{.subBlocks = {{3000, 1000}, {0, 3000}}}}},
      {"8-bit", bytes8, {{.kind = Block::Coded8, .subBlocks = {{0, 4000}}}}},
      {"8-bit noise", noise, {{.kind = Block::Coded8, .subBlocks = {{0, 4000}}, .initialWidth = 0}}},
      {"8-bit delta in three sub-blocks", bytes8,
       {{.kind = Block::Coded8, .subBlocks = {{0, 1000}, {2000, 2000}, {1000, 1000}}, .delta = true, .initialWidth = 3}}},
      {"16-bit", wide, {{.kind = Block::Coded16, .subBlocks = {{0, 4000}}, .initialWidth = 15}}},
      {"16-bit delta", wide, {{.kind = Block::Coded16, .subBlocks = {{0, 2000}, {2000, 2000}}, .delta = true, .initialWidth = 0}}},
      {"16-bit unsigned", wide, {{.kind = Block::Coded16, .subBlocks = {{0, 4000}}, .unsigned16 = true, .initialWidth = 7}}},
      {"mixed blocks", noise,
       {{.subBlocks = {{0, 100}}},
        {.kind = Block::Coded8, .subBlocks = {{100, 1900}}, .delta = true},
        {.kind = Block::Coded16, .subBlocks = {{2000, 2000}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Unpacked(&DecodeMmcmp, quarvel_test::mmcmp_pack(c.data, c.blocks)), c.data);
  }
}

TEST(Mmcmp, ValueZeroOf16BitBlockIsStoredAs0x8000WithoutTheUnsignedFlag) {
  using Block = quarvel_test::MmcmpBlockSpec;
  quarvel_test::LsbBitWriter zeros;  // width 0: one bit per value
  // Two one-bit values fill the 4-byte sub-block, as each value becomes a 16-bit sample.
  zeros.put(0, 2);
  for (bool unsignedValues : {false, true}) {
    SCOPED_TRACE(unsignedValues ? "unsigned" : "signed");
    const Block block{.kind = Block::Coded16, .subBlocks = {{0, 4}}, .unsigned16 = unsignedValues,
                     .initialWidth = 0, .body = zeros.bytes()};
    const Bytes expected = unsignedValues ? Bytes{0, 0, 0, 0} : Bytes{0x00, 0x80, 0x00, 0x80};
    // The given body takes the place of coded data, so the 0xAA bytes only set the size and must
    // not appear in the output.
    EXPECT_EQ(Unpacked(&DecodeMmcmp, quarvel_test::mmcmp_pack(Bytes(4, 0xAA), {block})), expected);
  }
}

TEST(Mmcmp, EndMarkLeavesTheRestOfTheBlockZero) {
  using Block = quarvel_test::MmcmpBlockSpec;
  const Bytes data = Noise(64, 11);
  for (auto kind : {Block::Coded8, Block::Coded16}) {
    SCOPED_TRACE(kind == Block::Coded8 ? "8-bit" : "16-bit");
    const Block block{.kind = kind, .subBlocks = {{0, 64}}, .endAfter = 10};
    Bytes expected(64, 0);
    // `endAfter` counts values, not bytes: ten values are 10 bytes in an 8-bit block and 20 in a
    // 16-bit one.
    const size_t kept = kind == Block::Coded8 ? 10 : 20;
    std::copy(data.begin(), data.begin() + kept, expected.begin());
    EXPECT_EQ(Unpacked(&DecodeMmcmp, quarvel_test::mmcmp_pack(data, {block})), expected);
  }
}

TEST(Mmcmp, FilesThatAreNotUnpacked) {
  using Block = quarvel_test::MmcmpBlockSpec;
  const Bytes data = Noise(256, 12);
  const Bytes good = quarvel_test::mmcmp_pack(data, {{.kind = Block::Coded8, .subBlocks = {{0, 256}}}});
  // Overwrites bytes of a valid file in place, little-endian, so {1, 0, 0, 0x80} reads as
  // 0x80000001, one above 2 GiB. The copy does not grow the file, so the patch has to fit inside
  // it.
  auto patched = [&](size_t at, std::vector<uint8_t> bytes) {
    Bytes b = good;
    std::copy(bytes.begin(), bytes.end(), b.begin() + at);
    return b;
  };
  // Packs the same 256 bytes under a faulty description. The sub-block cases miss by one byte: 200
  // + 57, 128 + 129 and 250 + 7 all give 257. In the two-part case the first sub-block is valid,
  // so checking only that one is not enough.
  auto block = [&](Block desc) { return quarvel_test::mmcmp_pack(data, {desc}); };
  const struct {
    const char* name;
    Bytes file;
  } cases[] = {
      {"header size other than 14", patched(8, {15, 0})},
      {"no blocks", patched(12, {0, 0})},
      {"unpacked size 0", patched(14, {0, 0, 0, 0})},
      {"unpacked size above 2 GiB", patched(14, {1, 0, 0, 0x80})},
      {"implausible unpacked size", patched(14, {0, 0, 0, 0x10})},
      {"block table beyond the file", patched(18, {0xF0, 0xFF, 0, 0})},
      {"block beyond the file", patched(24, {0, 0, 1, 0})},
      {"coded block without sub-blocks", block({.kind = Block::Coded8, .body = Bytes(300, 0)})},
      {"sub-block beyond the output", block({.kind = Block::Coded8, .subBlocks = {{200, 57}}})},
      {"second sub-block beyond the output", block({.kind = Block::Coded8, .subBlocks = {{0, 128}, {128, 129}}})},
      {"stored sub-block beyond the output", block({.subBlocks = {{250, 7}}})},
      {"stored bytes missing", block({.subBlocks = {{0, 256}}, .body = Bytes(100, 1)})},
      {"packed bytes missing", block({.kind = Block::Coded8, .subBlocks = {{0, 256}}, .packedSize = 100000})},
      {"table larger than the packed bytes",
       block({.kind = Block::Coded8, .subBlocks = {{0, 256}}, .packedSize = 10, .tableSize = 20})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out;
    EXPECT_FALSE(Decode(&DecodeMmcmp, c.file, out));
    EXPECT_TRUE(out.empty());
  }
}

TEST(Mmcmp, CodesIndexingBeyondTheFileAreRejected) {
  // An 8-bit block whose table is 1 byte long at the very end of the file, with codes of 200.
  using Block = quarvel_test::MmcmpBlockSpec;
  quarvel_test::LsbBitWriter codes;
  for (int i = 0; i < 4; i++) codes.put(200, 8);
  Bytes body{0x55};
  body.insert(body.end(), codes.bytes().begin(), codes.bytes().end());
  // With `tableSize` 1 only 0x55 belongs to the table and the codes follow it. Index 200 then
  // points past the end of the file, not merely past the table.
  const Block block{.kind = Block::Coded8, .subBlocks = {{0, 4}}, .tableSize = 1, .body = body};
  Bytes out;
  EXPECT_FALSE(Decode(&DecodeMmcmp, quarvel_test::mmcmp_pack(Bytes(4, 0), {block}), out));
}

// ---------------------------------------------------------------- all three

TEST(Unpackers, DamagedAndTruncatedFilesNeverHarm) {
  const Bytes data = DataKinds()[7].make();  // the module
  const struct {
    const char* name;
    Decoder decoder;
    Bytes file;
  } packers[] = {
      {"xpk", &DecodeXpk, quarvel_test::xpk_pack(data, {.chunkSize = 1500})},
      {"pp20", &DecodePp20, quarvel_test::pp20_pack(data)},
      {"mmcmp", &DecodeMmcmp, quarvel_test::mmcmp_pack(data, 1084)},
  };
  // One generator serves all three packers, so a change to one packer's file size or round count
  // also changes the damage done to the later ones.
  std::mt19937 rng(77);
  for (const auto& p : packers) {
    SCOPED_TRACE(p.name);
    // Proves the undamaged file decodes, as otherwise the rejections below would mean nothing. A
    // failure here ends the whole test, including the remaining packers.
    ASSERT_EQ(Unpacked(p.decoder, p.file), data);
    // Cut anywhere: rejected, or (PP20, whose length is in the last bytes) some plausible size.
    for (size_t cut = 0; cut < p.file.size(); cut += 1 + cut / 8) {
      Bytes out;
      // The step of 1 + cut / 8 tries every length from 0 to 8, then 10, 12, 14, 16, 19 and so on:
      // dense in the header, sparse in the data.
      const Bytes truncated(p.file.begin(), p.file.begin() + cut);
      if (Decode(p.decoder, truncated, out)) {
        // Keeps a short file from claiming a huge output: 12 bytes may give at most 384 + 65536 =
        // 65920 bytes.
        EXPECT_LE(out.size(), truncated.size() * 32 + 65536);
      }
    }
    // Flipped bytes and random overwrites.
    for (int round = 0; round < 300; round++) {
      // Each round starts from the intact file, so damage does not pile up.
      Bytes damaged = p.file;
      const int edits = 1 + int(rng() % 8);
      // Edits may hit the same place twice or write the value already there, so a successful
      // decode is allowed and its content is not compared.
      for (int e = 0; e < edits; e++) damaged[rng() % damaged.size()] = uint8_t(rng());
      Bytes out;
      if (Decode(p.decoder, damaged, out)) {
        EXPECT_LE(out.size(), (256u << 20));
      }
    }
  }
}

TEST(Unpackers, RandomDataWithTheRightSignature) {
  std::mt19937 rng(5);
  const struct {
    const char* tag;
    Decoder decoder;
  } packers[] = {{"XPKF", &DecodeXpk}, {"PP20", &DecodePp20}, {"ziRCONia", &DecodeMmcmp}};
  for (const auto& p : packers) {
    SCOPED_TRACE(p.tag);
    for (int round = 0; round < 200; round++) {
      // The minimum of 16 bytes leaves room for the fixed fields written below, which reach up to
      // offset 11.
      Bytes file = Noise(16 + rng() % 2000, rng());
      std::copy(p.tag, p.tag + std::strlen(p.tag), file.begin());
      // Without the method name at offset 8 the header check would reject the file, and the random
      // chunks would not be reached.
      if (p.decoder == &DecodeXpk) std::copy_n("SQSH", 4, file.begin() + 8);
      // Sets the header size to 14, low byte first, because any other value is rejected before the
      // random fields matter.
      if (p.decoder == &DecodeMmcmp) file[8] = 14, file[9] = 0;
      Bytes out;
      if (Decode(p.decoder, file, out)) {
        EXPECT_LE(out.size(), file.size() * 32 + 65536);
      }
    }
  }
}

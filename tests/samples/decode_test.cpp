// The sample decoder kernels over plain byte buffers: every stored encoding into 8/16-bit values.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "soundlib/model/SampleFormat.h"
#include "soundlib/model/ModSample.h"
#include "soundlib/model/SampleIO.h"
#include "support/FileCursor.h"
#include "support/MemoryStream.h"

using namespace Quarvel;

namespace {

using Bytes = std::vector<uint8_t>;

// One type for both output widths, so a test can compare 8-bit and 16-bit results against the same
// int32_t lists. A consumed count of 0 is how the tests recognise a format or input that was not
// decoded.
struct Decoded {
  size_t consumed = 0;
  std::vector<int32_t> values;  // interleaved when stereo
};

// The output vectors are value-initialised, so frames the decoder never writes read as 0; the
// short-data and refused-format tests rely on that. The element type of the destination must
// follow Is16BitOutput(), because the pointer type tells DecodeSampleData which width to write.
// The length is in frames, so a stereo format gets twice as many values.
Decoded Decode(SampleFormat f, const Bytes &src, uint32_t length) {
  const size_t count = size_t(length) * f.NumChannels();
  Decoded d;
  if (f.Is16BitOutput()) {
    std::vector<int16_t> out(count);
    d.consumed = DecodeSampleData(f, src.data(), src.size(), out.data(), length);
    d.values.assign(out.begin(), out.end());
  } else {
    std::vector<int8_t> out(count);
    d.consumed = DecodeSampleData(f, src.data(), src.size(), out.data(), length);
    d.values.assign(out.begin(), out.end());
  }
  return d;
}

constexpr SampleFormat Fmt(uint8_t bits, SampleLayout l, ByteOrder o, SampleEncoding e) { return {bits, l, o, e}; }
constexpr auto Mono = SampleLayout::Mono;
constexpr auto Inter = SampleLayout::StereoInterleaved;
constexpr auto Split = SampleLayout::StereoSplit;
constexpr auto LE = ByteOrder::Little;
constexpr auto BE = ByteOrder::Big;

// Bits least significant first, as the compressed codings store them.
class BitWriter {
 public:
  // Bits of value above the given count are ignored. used_ is the number of bits taken in the last
  // byte, and 0 means a new byte has to be started. Put(1, 9) on an empty writer gives the bytes
  // 0x01, 0x00 and leaves used_ at 1.
  void Put(uint32_t value, uint32_t bits) {
    for (uint32_t i = 0; i < bits; i++) {
      if (used_ == 0) bytes_.push_back(0);
      if ((value >> i) & 1) bytes_.back() |= uint8_t(1u << used_);
      used_ = (used_ + 1) & 7;
    }
  }
  // Unused bits of the last byte stay 0 and act as padding. Both members have to be reset
  // together: with used_ left above 0, the next Put would call back() on an empty vector. After
  // this the writer can be used for another block.
  Bytes Take() {
    used_ = 0;
    return std::exchange(bytes_, {});
  }

 private:
  Bytes bytes_;
  uint32_t used_ = 0;
};

}  // namespace

TEST(SampleFormat, PacksIntoOneWord) {
  EXPECT_EQ(SampleFormats::Mono8Adpcm.ToWord(), 0x0B000008u);
  const SampleFormat f = Fmt(16, Split, BE, SampleEncoding::Delta);
  // The bit depth sits in the lowest byte: 16 gives the 0x10 here, and 8 gives the 0x08 in the
  // word above.
  EXPECT_EQ(f.ToWord(), 0x02010210u);
  EXPECT_EQ(SampleFormat::FromWord(f.ToWord()), f);
}

// ---------------------------------------------------------------- plain PCM

struct PcmCase {
  const char *name;
  SampleFormat format;
  Bytes src;
  uint32_t length;
  std::vector<int32_t> expect;
  size_t consumed;
};

class PlainPcm : public ::testing::TestWithParam<PcmCase> {};

TEST_P(PlainPcm, Decodes) {
  const PcmCase &c = GetParam();
  const Decoded d = Decode(c.format, c.src, c.length);
  EXPECT_EQ(d.values, c.expect);
  EXPECT_EQ(d.consumed, c.consumed);
}

// Some rows worth tracing: s7 clamps to -64..63 and doubles, so 0x3F and 0x7F both give 126, and
// 0x80 and 0xC0 both give -128. The byte pairs keep one running sum across low and high bytes:
// 0x10, 0x11, 0x12, 0x11 become 0x1110 and 0x1112. Interleaved s8 with 5 bytes uses only 4, as the
// fifth has no right-hand partner.
INSTANTIATE_TEST_SUITE_P(
    Encodings, PlainPcm,
    ::testing::Values(
        PcmCase{"s8", Fmt(8, Mono, LE, SampleEncoding::Signed), {0x00, 0x7F, 0x80, 0xFF}, 4, {0, 127, -128, -1}, 4},
        PcmCase{"u8", Fmt(8, Mono, LE, SampleEncoding::Unsigned), {0x80, 0xFF, 0x00}, 3, {0, 127, -128}, 3},
        PcmCase{"d8", Fmt(8, Mono, LE, SampleEncoding::Delta), {0x01, 0x01, 0xFE, 0x7F, 0x01}, 5, {1, 2, 0, 127, -128}, 5},
        PcmCase{"s7", Fmt(8, Mono, LE, SampleEncoding::Signed7), {0x10, 0x7F, 0x80, 0xC0, 0x3F}, 5, {32, 126, -128, -128, 126}, 5},
        PcmCase{"s16le", Fmt(16, Mono, LE, SampleEncoding::Signed), {0x34, 0x12, 0x00, 0x80}, 2, {0x1234, -32768}, 4},
        PcmCase{"s16be", Fmt(16, Mono, BE, SampleEncoding::Signed), {0x12, 0x34, 0xFF, 0xFF}, 2, {0x1234, -1}, 4},
        PcmCase{"u16le", Fmt(16, Mono, LE, SampleEncoding::Unsigned), {0x00, 0x80, 0xFF, 0xFF, 0x00, 0x00}, 3, {0, 32767, -32768}, 6},
        PcmCase{"d16be", Fmt(16, Mono, BE, SampleEncoding::Delta), {0x00, 0x01, 0x00, 0x01}, 2, {1, 2}, 4},
        PcmCase{"d16le wraps", Fmt(16, Mono, LE, SampleEncoding::Delta), {0xFF, 0x7F, 0x01, 0x00}, 2, {32767, -32768}, 4},
        PcmCase{"s32be keeps top bits", Fmt(32, Mono, BE, SampleEncoding::Signed), {0x12, 0x34, 0x56, 0x78}, 1, {0x1234}, 4},
        PcmCase{"s32le keeps top bits", Fmt(32, Mono, LE, SampleEncoding::Signed), {0xFF, 0xFF, 0x00, 0x80}, 1, {-32768}, 4},
        PcmCase{"delta byte pairs", Fmt(16, Mono, LE, SampleEncoding::DeltaBytePairs), {0x10, 0x01, 0x01, 0xFF}, 2, {0x1110, 0x1112}, 4},
        PcmCase{"interleaved s8", Fmt(8, Inter, LE, SampleEncoding::Signed), {1, 2, 3, 4, 5}, 3, {1, 2, 3, 4, 0, 0}, 4},
        PcmCase{"interleaved d8 sums per channel", Fmt(8, Inter, LE, SampleEncoding::Delta), {1, 10, 1, 10}, 2, {1, 10, 2, 20}, 4},
        PcmCase{"interleaved s16be", Fmt(16, Inter, BE, SampleEncoding::Signed), {0, 1, 0, 2, 0, 3, 0, 4}, 2, {1, 2, 3, 4}, 8},
        PcmCase{"split s8", Fmt(8, Split, LE, SampleEncoding::Signed), {1, 2, 3, 4, 5, 6}, 3, {1, 4, 2, 5, 3, 6}, 6},
        // Only 6 of 8 bytes: the right block still starts at offset 4.
        PcmCase{"split s8 short", Fmt(8, Split, LE, SampleEncoding::Signed), {0, 1, 2, 3, 10, 11}, 4, {0, 10, 1, 11, 2, 0, 3, 0}, 6},
        PcmCase{"split s8 left only", Fmt(8, Split, LE, SampleEncoding::Signed), {7, 8}, 4, {7, 0, 8, 0, 0, 0, 0, 0}, 2},
        PcmCase{"split d8 sums per channel", Fmt(8, Split, LE, SampleEncoding::Delta), {1, 1, 5, 5}, 2, {1, 5, 2, 10}, 4},
        PcmCase{"split u16le", Fmt(16, Split, LE, SampleEncoding::Unsigned), {0, 0x80, 1, 0x80, 0, 0, 0xFF, 0xFF}, 2, {0, -32768, 1, 32767}, 8},
        PcmCase{"stereo difference mono is delta", Fmt(8, Mono, LE, SampleEncoding::DeltaStereoDifference), {3, 3}, 2, {3, 6}, 2},
        // Right = its own delta sum + left.
        PcmCase{"stereo difference split 8", Fmt(8, Split, LE, SampleEncoding::DeltaStereoDifference), {10, 1, 1, 1}, 2, {10, 11, 11, 13}, 4},
        PcmCase{"stereo difference split 16", Fmt(16, Split, LE, SampleEncoding::DeltaStereoDifference), {0xFF, 0x7F, 0, 0, 1, 0, 0, 0}, 2, {32767, -32768, 32767, -32768}, 8},
        PcmCase{"short data leaves the rest silent", Fmt(16, Mono, LE, SampleEncoding::Signed), {1, 0, 2}, 3, {1, 0, 0}, 2}),
    [](const auto &info) {
      // GoogleTest accepts only letters, digits and underscores in a parameter name, so "split s8
      // short" becomes split_s8_short. The names must also stay distinct after this replacement.
      std::string n = info.param.name;
      for (char &ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

// Covers valid enum values in unsupported combinations as well as numbers cast to an enum, such as
// encoding 3, layout 7 and byte order 5. The source is filled with 0x11, so a format decoded by
// mistake would show up as nonzero output.
TEST(PlainPcm, UnlistedCombinationsDecodeNothing) {
  const Bytes src(16, 0x11);
  for (SampleFormat f : {Fmt(8, Inter, LE, SampleEncoding::DeltaStereoDifference),
                         Fmt(16, Split, BE, SampleEncoding::DeltaStereoDifference),
                         Fmt(8, Split, LE, SampleEncoding::Signed7),
                         Fmt(32, Split, LE, SampleEncoding::Signed),
                         Fmt(32, Mono, LE, SampleEncoding::Unsigned),
                         Fmt(24, Mono, LE, SampleEncoding::Signed),
                         Fmt(8, Mono, LE, SampleEncoding::DeltaBytePairs),
                         Fmt(8, Mono, LE, SampleEncoding(3)),
                         Fmt(8, SampleLayout(7), LE, SampleEncoding::Signed),
                         Fmt(16, Mono, ByteOrder(5), SampleEncoding::Signed),
                         Fmt(8, Mono, BE, SampleEncoding::Adpcm4),
                         Fmt(16, Mono, LE, SampleEncoding::Adpcm4)}) {
    const Decoded d = Decode(f, src, 4);
    EXPECT_EQ(d.consumed, 0u) << std::hex << f.ToWord();
    for (int32_t v : d.values) EXPECT_EQ(v, 0) << std::hex << f.ToWord();
  }
}

// Three reasons to return 0 early: an empty source, a length of 0 and a null destination. The last
// one calls DecodeSampleData directly, because Decode always passes a vector of its own.
TEST(PlainPcm, NoDataNoLengthNoDestination) {
  EXPECT_EQ(Decode(SampleFormats::Mono8Signed, {}, 4).consumed, 0u);
  EXPECT_EQ(Decode(SampleFormats::Mono8Signed, {1, 2}, 0).consumed, 0u);
  const Bytes src{1, 2};
  EXPECT_EQ(DecodeSampleData(SampleFormats::Mono8Signed, src.data(), src.size(), nullptr, 2), 0u);
}

// The expected values fit a factor of 32768: 0.5 gives 16384 and -1.0 gives -32768 exactly, while
// 1.0 gives 32768, one too many for int16_t, and is held at 32767. NaN needs its own answer
// because converting it to an integer is undefined in C++.
TEST(FloatConversion, ScalesAndClamps) {
  EXPECT_EQ(ConvertFloatSampleToInt16(1.0f), 32767);
  EXPECT_EQ(ConvertFloatSampleToInt16(-1.0f), -32768);
  EXPECT_EQ(ConvertFloatSampleToInt16(0.5f), 16384);
  EXPECT_EQ(ConvertFloatSampleToInt16(-0.5f), -16384);
  EXPECT_EQ(ConvertFloatSampleToInt16(0.0f), 0);
  EXPECT_EQ(ConvertFloatSampleToInt16(7.5f), 32767);
  EXPECT_EQ(ConvertFloatSampleToInt16(-7.5f), -32768);
  EXPECT_EQ(ConvertFloatSampleToInt16(std::numeric_limits<float>::quiet_NaN()), 0);
  EXPECT_EQ(ConvertFloatSampleToInt16(std::numeric_limits<float>::infinity()), 32767);
}

// ---------------------------------------------------------------- ADPCM

TEST(Adpcm, LowNibbleFirstThroughTheTable) {
  // The first 16 bytes are a table of signed steps, and each following nibble picks one to add to
  // a running sum. 0x21 gives entry 1 (+1) and then entry 2 (+2): 1, 3. 0xF0 gives entry 0 (+0)
  // and then entry 15 (-8): 3, -5.
  Bytes src(16, 0);
  src[1] = 1;
  src[2] = 2;
  src[15] = static_cast<uint8_t>(-8);
  src.push_back(0x21);
  src.push_back(0xF0);
  const Decoded d = Decode(SampleFormats::Mono8Adpcm, src, 4);
  EXPECT_EQ(d.values, (std::vector<int32_t>{1, 3, 3, -5}));
  EXPECT_EQ(d.consumed, 18u);
}

// The nibble bytes needed are the frame count halved and rounded up, so 3 frames take 2 bytes, and
// with the 16-byte table 18 are consumed.
TEST(Adpcm, OddLengthAndShortData) {
  Bytes table(16, 0);
  table[1] = 1;
  Bytes src = table;
  src.insert(src.end(), {0x11, 0x11, 0x11});
  // 3 frames need 2 bytes; the third byte is not consumed.
  Decoded d = Decode(SampleFormats::Mono8Adpcm, src, 3);
  EXPECT_EQ(d.values, (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(d.consumed, 18u);
  // A table that is not complete decodes nothing.
  d = Decode(SampleFormats::Mono8Adpcm, Bytes(15, 1), 8);
  EXPECT_EQ(d.consumed, 0u);
  EXPECT_EQ(d.values, std::vector<int32_t>(8, 0));
}

// ---------------------------------------------------------------- Impulse Tracker compression

namespace {

// One compressed block: a little-endian length word and the bit stream.
void AppendBlock(Bytes &out, BitWriter &bits) {
  // Take() empties the writer, so the caller can fill the same one again for the next block. The
  // length word has 16 bits and counts only the stream bytes, not itself, so a block must stay
  // below 65536 bytes.
  Bytes b = bits.Take();
  out.push_back(uint8_t(b.size() & 0xFF));
  out.push_back(uint8_t(b.size() >> 8));
  out.insert(out.end(), b.begin(), b.end());
}

SampleFormat It(uint8_t bits, SampleEncoding e, SampleLayout l = Mono) { return Fmt(bits, l, LE, e); }

}  // namespace

// An 8-bit block starts at width 9, hence the four 9-bit codes of +1. It214 sums the deltas once:
// 1, 2, 3, 4. It215 sums that result again: 1, 3, 6, 10. The four codes take 36 bits, so the block
// is 5 bytes plus its length word, all of it consumed.
TEST(ItCompression, SecondOrderSumsOnlyForIt215) {
  BitWriter w;
  for (int i = 0; i < 4; i++) w.Put(1, 9);
  Bytes src;
  AppendBlock(src, w);
  EXPECT_EQ(Decode(It(8, SampleEncoding::It214), src, 4).values, (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(Decode(It(8, SampleEncoding::It215), src, 4).values, (std::vector<int32_t>{1, 3, 6, 10}));
  EXPECT_EQ(Decode(It(8, SampleEncoding::It214), src, 4).consumed, src.size());
}

// Width changes produce no output, so eight codes and one 3-bit operand give five values. A new
// width is never coded as the current one: a number at or above the current width means one more,
// which is why 6 at width 4 becomes 7 and 8 at width 7 becomes 9. The sums run 1, 0, 5, 2, and
// then 2 + 255 = 257 wraps to 1.
TEST(ItCompression, WidthChangesInAllThreeRanges8Bit) {
  BitWriter w;
  w.Put(0x100 | 3, 9);  // width 9: top bit set -> width 4
  w.Put(1, 4);          // +1
  w.Put(15, 4);         // -1
  w.Put(8, 4);          // width change marker at width 4 ...
  w.Put(5, 3);          // ... 5 + 1 = 6, not below 4, so 7
  w.Put(5, 7);          // +5
  w.Put(128 - 3, 7);    // -3
  w.Put(67, 7);         // window 60..67: 67 - 64 + 5 = 8 -> 9
  w.Put(0xFF, 9);       // +255 (wraps)
  Bytes src;
  AppendBlock(src, w);
  EXPECT_EQ(Decode(It(8, SampleEncoding::It214), src, 5).values, (std::vector<int32_t>{1, 0, 5, 2, 1}));
}

// The 16-bit variant starts at width 17 and has a window of 16 codes instead of 8. Code 519 stands
// for 16, which is not below the current width 10, so it becomes 17. The second value is 300 +
// 32767 = 33067, stored as -32469. At width 2 the code 3 is -1 because 2 is the change marker.
TEST(ItCompression, WidthChanges16Bit) {
  BitWriter w;
  w.Put(0x10000 | 9, 17);  // -> width 10
  w.Put(300, 10);
  w.Put(512 + 7, 10);      // window 504..519 -> 519 - 512 + 9 = 16 -> 17
  w.Put(0x7FFF, 17);
  w.Put(0x10000 | 1, 17);  // -> width 2
  w.Put(3, 2);             // -1
  Bytes src;
  AppendBlock(src, w);
  EXPECT_EQ(Decode(It(16, SampleEncoding::It214), src, 3).values, (std::vector<int32_t>{300, 300 + 0x7FFF - 65536, 300 + 0x7FFF - 65536 - 1}));
}

TEST(ItCompression, EachBlockRestartsTheSumsAndTheWidth) {
  // Block 1: 0x8000 zeros at width 1; block 2 starts again at width 9.
  BitWriter w;
  w.Put(0x100, 9);  // -> width 1
  // 0x8000 values are what one block of 8-bit output holds, so the decoder must fetch a new length
  // word after them. At width 1 they take one bit each: 9 + 32768 bits make 4098 bytes, which fits
  // the length word.
  for (int i = 0; i < 0x8000; i++) w.Put(0, 1);
  Bytes src;
  AppendBlock(src, w);
  w.Put(5, 9);
  w.Put(5, 9);
  AppendBlock(src, w);
  // Two frames beyond the first block. The second block reads its codes with 9 bits again; its
  // deltas 5, 5 sum to 5, 10 and, summed a second time for It215, to 5, 15.
  const Decoded d = Decode(It(8, SampleEncoding::It215), src, 0x8002);
  EXPECT_EQ(d.values[0x7FFF], 0);
  EXPECT_EQ(d.values[0x8000], 5);
  EXPECT_EQ(d.values[0x8001], 15);
  EXPECT_EQ(d.consumed, src.size());
}

TEST(ItCompression, ShortBlockContinuesWhereItStopped) {
  Bytes src;
  BitWriter w;
  w.Put(7, 9);
  AppendBlock(src, w);  // one value; its 7 padding bits read as one more zero delta, then the block is dry
  w.Put(9, 9);
  AppendBlock(src, w);
  // The third value is 9 and not 16, because the sum restarts with the second block. The fourth
  // comes from that block's own padding, again a zero delta.
  EXPECT_EQ(Decode(It(8, SampleEncoding::It214), src, 4).values, (std::vector<int32_t>{7, 7, 9, 9}));
}

// The left channel has its block first and the right channel the next one, while the output is
// interleaved. Left sums to 1, 2 and right to -2, -4, so the frames are (1, -2) and (2, -4).
TEST(ItCompression, StereoChannelsAreCompressedOneAfterTheOther) {
  Bytes src;
  BitWriter w;
  w.Put(1, 9);
  w.Put(1, 9);
  AppendBlock(src, w);
  w.Put(0xFE, 9);  // width 9 stores 0 ... 255; the sum wraps to -2
  w.Put(0xFE, 9);
  AppendBlock(src, w);
  EXPECT_EQ(Decode(It(8, SampleEncoding::It214, Split), src, 2).values, (std::vector<int32_t>{1, -2, 2, -4}));
}

TEST(ItCompression, DamagedStreamsStop) {
  // Block length beyond the data, a width beyond the range, a lone length byte.
  Bytes src{0xFF, 0xFF, 0x03, 0x00};
  Decoded d = Decode(It(8, SampleEncoding::It214), src, 8);
  // The announced 0xFFFF bytes are cut to the 2 present, so consumption stops at the end of the
  // data.
  EXPECT_EQ(d.consumed, src.size());
  BitWriter w;
  // 0x20 + 1 = 33 is above the maximum of 9 for 8-bit data. The block is given up before its +1 is
  // read, so all values stay 0. The block still counts as consumed, but the single byte after it
  // cannot form a length word and does not.
  w.Put(0x100 | 0x20, 9);  // width 33: block ends
  w.Put(1, 9);
  src.clear();
  AppendBlock(src, w);
  src.push_back(0x01);
  d = Decode(It(8, SampleEncoding::It214), src, 4);
  EXPECT_EQ(d.values, std::vector<int32_t>(4, 0));
  EXPECT_EQ(d.consumed, src.size() - 1);
}

// ---------------------------------------------------------------- MDL

TEST(MdlHuffman, ShortAndLongMagnitudesWithSign8Bit) {
  BitWriter w;
  w.Put(0, 1), w.Put(1, 1), w.Put(3, 3);                // +3
  w.Put(0, 1), w.Put(0, 1), w.Put(1, 1), w.Put(2, 4);   // +10
  w.Put(0, 1), w.Put(0, 1), w.Put(0, 1), w.Put(1, 1), w.Put(1, 4);  // +25
  w.Put(1, 1), w.Put(1, 1), w.Put(0, 3);                // ~0 = -1
  Bytes src = w.Take();
  // The codes fill only 4 bytes, a size the decoder refuses, so the data is padded. The whole
  // buffer counts as consumed, however few bits the values needed.
  src.resize(src.size() + 8, 0);
  const Decoded d = Decode(Fmt(8, Mono, LE, SampleEncoding::MdlHuffman), src, 4);
  EXPECT_EQ(d.values, (std::vector<int32_t>{3, 13, 38, 37}));
  EXPECT_EQ(d.consumed, src.size());
}

// The low byte is stored as it is, and only the high byte is a delta. High bytes 0 + 2 = 2 and 2 +
// 1 = 3 join with 0x34 and 0x56 to give 0x0234 and 0x0356.
TEST(MdlHuffman, SixteenBitTakesTheLowByteFirst) {
  BitWriter w;
  w.Put(0x34, 8), w.Put(0, 1), w.Put(1, 1), w.Put(2, 3);  // high delta +2
  w.Put(0x56, 8), w.Put(0, 1), w.Put(1, 1), w.Put(1, 3);  // +1
  Bytes src = w.Take();
  src.resize(src.size() + 8, 0);
  EXPECT_EQ(Decode(Fmt(16, Mono, LE, SampleEncoding::MdlHuffman), src, 2).values,
            (std::vector<int32_t>{0x0234, 0x0356}));
}

// Five bytes is the smallest input accepted; four give 0 consumed. The 40 zero bits cannot supply
// 1000 values, so this mainly checks that decoding ends.
TEST(MdlHuffman, TooShortOrRunningDry) {
  EXPECT_EQ(Decode(Fmt(8, Mono, LE, SampleEncoding::MdlHuffman), Bytes(4, 0), 4).consumed, 0u);
  // All-zero data: the unary loops end on the phantom codes once the data is gone.
  const Decoded d = Decode(Fmt(8, Mono, LE, SampleEncoding::MdlHuffman), Bytes(5, 0), 1000);
  EXPECT_EQ(d.consumed, 5u);
  EXPECT_EQ(d.values.size(), 1000u);
}

// ---------------------------------------------------------------- DMF

namespace {

// Root with two leaf children valued 5 (left) and 9 (right).
void WriteSmallTree(BitWriter &w) {
  w.Put(0, 7), w.Put(1, 1), w.Put(1, 1);
  w.Put(5, 7), w.Put(0, 1), w.Put(0, 1);
  w.Put(9, 7), w.Put(0, 1), w.Put(0, 1);
}

}  // namespace

// Each code is a sign bit followed by the path to a leaf, 0 for left and 1 for right. The first
// output is 0, but its delta still enters the sum: 5, then 5 + 9 = 14, 14 - 6 = 8, 8 + 9 = 17.
TEST(DmfHuffman, WalksTheTreeAndSumsTheDeltas) {
  BitWriter w;
  WriteSmallTree(w);
  w.Put(0, 1), w.Put(0, 1);  // +5 (the first byte is stored as 0)
  w.Put(0, 1), w.Put(1, 1);  // +9
  w.Put(1, 1), w.Put(0, 1);  // ~5 = -6
  w.Put(0, 1), w.Put(1, 1);  // +9
  Bytes src = w.Take();
  // Fewer than 5 bytes are refused, so this keeps the stream at that minimum should the tree or
  // the codes get shorter.
  src.resize(std::max<size_t>(src.size(), 5), 0);
  const Decoded d = Decode(Fmt(8, Mono, LE, SampleEncoding::DmfHuffman), src, 4);
  EXPECT_EQ(d.values, (std::vector<int32_t>{0, 14, 8, 17}));
}

TEST(DmfHuffman, SixteenBitIsAByteStreamLowByteFirst) {
  BitWriter w;
  WriteSmallTree(w);
  for (int i = 0; i < 4; i++) w.Put(0, 1), w.Put(1, 1);  // +9 each
  Bytes src = w.Take();
  src.resize(std::max<size_t>(src.size(), 5), 0);
  // Bytes 0, 18, 27, 36 -> values 0x1200, 0x241B.
  EXPECT_EQ(Decode(Fmt(16, Mono, LE, SampleEncoding::DmfHuffman), src, 2).values,
            (std::vector<int32_t>{0x1200, 0x241B}));
}

// At 9 bits a node, 257 nodes take about 290 bytes, so the node limit ends the tree well inside
// the 600 bytes and not the end of the data.
TEST(DmfHuffman, DegenerateTreesTerminate) {
  // All ones: every node has two children until the 257th node stops the tree.
  const Bytes ones(600, 0xFF);
  Decoded d = Decode(Fmt(8, Mono, LE, SampleEncoding::DmfHuffman), ones, 5000);
  EXPECT_LE(d.consumed, ones.size());
  // Too short.
  d = Decode(Fmt(8, Mono, LE, SampleEncoding::DmfHuffman), Bytes(4, 0xFF), 4);
  EXPECT_EQ(d.consumed, 0u);
}

// ---------------------------------------------------------------- AMS

namespace {

// Packs bytes the way the AMS decoder expects: sign-magnitude deltas, spread over bit planes
// (bit 7 of every output byte first, then bit 6 ...; within each stored byte the bit order is
// rotated by the number of planes completed before it), without run-length packing (the pack
// byte is chosen so that it does not occur).
Bytes AmsPack(const std::vector<int8_t> &values) {
  const size_t n = values.size();
  std::vector<uint8_t> deltas(n);
  uint8_t running = 0;
  // A delta is the previous value minus the current one, modulo 256, starting from 0. The values
  // 5, -3 give -5, stored as 0x85, and then 8, stored as 0x08. A difference of -128 has no 7-bit
  // magnitude and is stored as 0x80.
  for (size_t k = 0; k < n; k++) {
    const int d = static_cast<int8_t>(static_cast<uint8_t>(running - static_cast<uint8_t>(values[k])));
    deltas[k] = d >= 0 ? uint8_t(d) : (d == -128 ? 0x80 : uint8_t(0x80 | -d));
    running = static_cast<uint8_t>(values[k]);
  }
  std::vector<uint8_t> planes(n, 0);
  // j counts the bits of the stream: j / n is the plane and j % n the value it belongs to. With n
  // = 3, bit 8 is bit 5 of the third delta. It opens byte 1, before which 8 / 3 = 2 planes are
  // complete, so it is written at 0x80 >> 2 = 0x20.
  for (size_t j = 0; j < 8 * n; j++) {
    const uint32_t bit = (deltas[j % n] >> (7 - j / n)) & 1;
    const size_t t = j / 8, passesBefore = (8 * t) / n;
    if (bit) planes[t] |= uint8_t(0x80 >> ((passesBefore + j % 8) % 8));
  }
  // The search needs a byte value that is absent from planes. The tests pack at most 64 values, so
  // there is always one free among the 256.
  uint8_t pack = 0;
  while (std::find(planes.begin(), planes.end(), pack) != planes.end()) pack++;
  // The header has 9 bytes: four left at 0, the packed length in little-endian order, and the pack
  // byte.
  Bytes out{0, 0, 0, 0};
  const uint32_t len = uint32_t(n);
  for (int i = 0; i < 4; i++) out.push_back(uint8_t(len >> (8 * i)));
  out.push_back(pack);
  out.insert(out.end(), planes.begin(), planes.end());
  return out;
}

}  // namespace

// Lengths 1, 3 and 13 make planes start in the middle of a byte and so exercise the rotation,
// while at 8 and 64 each plane fills whole bytes. The fixed seed repeats the same values on every
// run.
TEST(AmsPacked, BitPlanesAndDeltasRoundTrip) {
  std::mt19937 rng(7);
  for (size_t n : {1u, 3u, 8u, 13u, 64u}) {
    std::vector<int8_t> values(n);
    for (auto &v : values) v = static_cast<int8_t>(rng() & 0xFF);
    const Bytes src = AmsPack(values);
    const Decoded d = Decode(Fmt(8, Mono, LE, SampleEncoding::AmsPacked), src, uint32_t(n));
    EXPECT_EQ(d.values, std::vector<int32_t>(values.begin(), values.end())) << n;
    EXPECT_EQ(d.consumed, src.size());
  }
}

namespace {

// storedLength is passed separately from the packed bytes so that a test can announce more data
// than it supplies.
Bytes AmsStream(uint8_t pack, const Bytes &packed, uint32_t storedLength) {
  Bytes out{0, 0, 0, 0};
  for (int i = 0; i < 4; i++) out.push_back(uint8_t(storedLength >> (8 * i)));
  out.push_back(pack);
  out.insert(out.end(), packed.begin(), packed.end());
  return out;
}

}  // namespace

TEST(AmsPacked, RunLengthStageMatchesLiteralBytes) {
  const SampleFormat f = Fmt(8, Mono, LE, SampleEncoding::AmsPacked);
  struct Case {
    Bytes packed;   // with pack byte 0xE0
    Bytes literal;  // the same bytes unpacked (0xE0 never used as pack byte there)
    uint32_t length;
  };
  // In the first case 0xE0 0x00 stands for a literal 0xE0, and 0xE0 0x04 0x22 for four times 0x22.
  // A pack byte whose run is cut off by the end of the data is also taken literally.
  const Case cases[] = {
      {{0x11, 0xE0, 0x00, 0xE0, 0x04, 0x22, 0x33}, {0x11, 0xE0, 0x22, 0x22, 0x22, 0x22, 0x33}, 7},
      {{0x11, 0xE0}, {0x11, 0xE0}, 2},                          // pack byte as the last byte
      {{0x11, 0xE0, 0x05}, {0x11, 0xE0}, 2},                    // count without a value byte
      {{0xE0, 0xC8, 0x44}, {0x44, 0x44, 0x44, 0x44, 0x44}, 5},  // count 200 clamped to the space left
  };
  for (const Case &c : cases) {
    const Bytes a = AmsStream(0xE0, c.packed, uint32_t(c.packed.size()));
    // 0xF7 occurs in none of the literal lists, so these bytes pass the run-length stage
    // unchanged. Both streams then go through the same bit-plane and delta steps, and equal output
    // means equal unpacking.
    const Bytes b = AmsStream(0xF7, c.literal, uint32_t(c.literal.size()));
    const Decoded da = Decode(f, a, c.length), db = Decode(f, b, c.length);
    EXPECT_EQ(da.values, db.values);
    EXPECT_EQ(da.consumed, a.size());
  }
}

// The stored length 0xFFFF is cut to the single byte present, giving 9 header bytes + 1 = 10
// consumed. A header with nothing behind it decodes nothing.
TEST(AmsPacked, PackedLengthIsClampedToTheData) {
  const SampleFormat f = Fmt(8, Mono, LE, SampleEncoding::AmsPacked);
  EXPECT_EQ(Decode(f, AmsStream(0, {0x00}, 0xFFFF), 16).consumed, 10u);
  EXPECT_EQ(Decode(f, Bytes(9, 0), 4).consumed, 0u);
}

// ---------------------------------------------------------------- hostile data

TEST(HostileData, EveryEncodingSurvivesRandomBytes) {
  std::mt19937 rng(1234);
  const SampleEncoding encodings[] = {
      SampleEncoding::Signed, SampleEncoding::Unsigned, SampleEncoding::Delta, SampleEncoding::It214,
      SampleEncoding::It215, SampleEncoding::AmsPacked, SampleEncoding::DmfHuffman, SampleEncoding::MdlHuffman,
      SampleEncoding::DeltaBytePairs, SampleEncoding::Signed7, SampleEncoding::Adpcm4,
      SampleEncoding::DeltaStereoDifference};
  for (int round = 0; round < 200; round++) {
    Bytes src(rng() % 300);
    for (auto &b : src) b = uint8_t(rng());
    const uint8_t bits = uint8_t(8u << (rng() % 3));
    // The modulus 12 must match the number of entries in encodings. Many of the random
    // combinations are unsupported and return 0, which also satisfies the check below.
    const SampleFormat f(bits, SampleLayout(rng() % 3), ByteOrder(rng() % 2), encodings[rng() % 12]);
    const uint32_t length = rng() % 700;
    const Decoded d = Decode(f, src, length);
    EXPECT_LE(d.consumed, src.size());
  }
}

// A sample read from a stream copies only the bytes its coding can use; what it decodes and where
// it leaves the cursor must be what a read from memory gives, also for an empty packed stream.
TEST(AmsPacked, StreamReadsMatchMemoryReads) {
  const std::vector<int8_t> values = {5, -3, 90, 0, -128, 17, 17, 2};
  const Bytes normal = AmsPack(values);
  Bytes emptyThenMore = AmsStream(0xE0, {}, 0);  // packed length 0, then a byte of whatever follows
  emptyThenMore.push_back(0xD6);
  // Dropping the last 3 bytes leaves the stored packed length larger than the data, so both ways
  // of reading have to clamp it alike.
  Bytes cut = normal;
  cut.resize(cut.size() - 3);
  for (const Bytes &stored : {normal, emptyThenMore, cut}) {
    for (uint8_t bits : {uint8_t(8), uint8_t(16)}) {
      SCOPED_TRACE(testing::Message() << stored.size() << " bytes, " << int(bits) << " bits");
      const SampleFormat f = Fmt(bits, Mono, LE, SampleEncoding::AmsPacked);
      SongSample fromMemory, fromStream;
      // The length must be set before reading, as it tells ReadSampleData how many frames are
      // wanted.
      fromMemory.length = fromStream.length = uint32_t(values.size());
      FileCursor memory = FileCursor::FromMemory(stored.data(), stored.size());
      qvl::MemoryInputStream in(stored.data(), stored.size());
      FileCursor stream = FileCursor::FromStream(in);
      EXPECT_EQ(ReadSampleData(f, fromMemory, memory), ReadSampleData(f, fromStream, stream));
      EXPECT_EQ(memory.Position(), stream.Position());
      // This has to be an ASSERT: memcmp below takes its size from fromMemory alone and would read
      // past the other buffer if the lengths differed.
      ASSERT_EQ(fromMemory.length, fromStream.length);
      EXPECT_EQ(0, std::memcmp(fromMemory.data, fromStream.data, size_t(fromMemory.length) * fromMemory.GetBytesPerFrame()));
      fromMemory.FreeData();
      fromStream.FreeData();
    }
  }
}

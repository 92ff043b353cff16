// The RIFF WAVE reader: header forms, the format record, frame counts, unpadded data chunks, the
// metadata chunks and the extraction of one channel.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "soundlib/model/ModSample.h"
#include "soundlib/formats/WavReader.h"
#include "support/FileCursor.h"

using namespace Quarvel;
using Bytes = std::vector<uint8_t>;

namespace {

// Writes the low byte first, as RIFF requires. Bits above the lowest 16 are dropped.
void Put16(Bytes &b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void Put32(Bytes &b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
// Writes neither a length nor a terminator, so chunk ids have to be passed with exactly four
// characters, as in "fmt " with its trailing space.
void PutText(Bytes &b, const std::string &s) { b.insert(b.end(), s.begin(), s.end()); }

// A WAVE file made of chunks; `pad` adds the pad byte after odd-sized bodies.
class WavWriter {
 public:
  explicit WavWriter(std::string form = "RIFF", std::string type = "WAVE") : form_(form), type_(type) {}

  WavWriter &fmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, uint16_t blockAlign = 0) {
    Bytes b;
    // A block align of 0 means "work it out", rounding the bits up to whole bytes: 2 channels of
    // 12 bits give 2 x 2 = 4. A test that wants an odd value has to pass it.
    if (blockAlign == 0) blockAlign = uint16_t(channels * ((bits + 7) / 8));
    // The order of these calls is the order of the fields in the file, 16 bytes in all.
    Put16(b, tag), Put16(b, channels), Put32(b, rate), Put32(b, rate * blockAlign), Put16(b, blockAlign), Put16(b, bits);
    return chunk("fmt ", b);
  }
  WavWriter &extensible(uint16_t channels, uint32_t rate, uint16_t bits, uint16_t subFormat) {
    Bytes b;
    const uint16_t align = uint16_t(channels * ((bits + 7) / 8));
    Put16(b, 0xFFFE), Put16(b, channels), Put32(b, rate), Put32(b, rate * align), Put16(b, align), Put16(b, bits);
    // After the 16 common bytes comes the extension: its size (22), the valid bits, the channel
    // mask and a 16-byte sub-format identifier whose first two bytes hold the actual format tag.
    Put16(b, 22), Put16(b, bits), Put32(b, 3), Put16(b, subFormat);
    // Fills up the rest of the sub-format identifier with zeros, which makes the body 40 bytes
    // long.
    b.resize(b.size() + 14, 0);
    return chunk("fmt ", b);
  }
  WavWriter &chunk(const std::string &id, const Bytes &body, bool pad = true) {
    PutText(bytes_, id);
    // The size field holds the body alone. The pad byte is never counted, so a reader has to work
    // out for itself whether to skip one.
    Put32(bytes_, uint32_t(body.size()));
    bytes_.insert(bytes_.end(), body.begin(), body.end());
    if (pad && (body.size() & 1)) bytes_.push_back(0);
    return *this;
  }
  // smpl chunk with loops (type, start, end).
  WavWriter &smpl(const std::vector<std::array<uint32_t, 3>> &loops) {
    // Seven 32-bit fields come before the loop count; they are left at zero.
    Bytes b(28, 0);
    Put32(b, uint32_t(loops.size()));
    Put32(b, 0);
    // Each loop takes 24 bytes: identifier, type, start, end, fraction and play count. The end is
    // written as given, so a test states it in the form the file would store.
    for (const auto &l : loops) Put32(b, 0), Put32(b, l[0]), Put32(b, l[1]), Put32(b, l[2]), Put32(b, 0), Put32(b, 0);
    return chunk("smpl", b);
  }
  WavWriter &info(const std::vector<std::pair<std::string, std::string>> &entries) {
    Bytes b;
    PutText(b, "INFO");
    for (const auto &[id, text] : entries) {
      PutText(b, id);
      // The size includes the terminating zero, which is written after the text.
      Put32(b, uint32_t(text.size() + 1));
      PutText(b, text);
      b.push_back(0);
      // Entries start at even offsets, and this pad byte is not part of the entry's size. "x"
      // takes 2 bytes with its zero and needs no pad, while a two-letter text takes 3 and does.
      if ((text.size() + 1) & 1) b.push_back(0);
    }
    return chunk("LIST", b);
  }
  Bytes build() const {
    Bytes out;
    PutText(out, form_);
    // The RIFF size covers everything after itself, so the 4 bytes of the form type are added to
    // the chunks.
    Put32(out, uint32_t(bytes_.size() + 4));
    PutText(out, type_);
    out.insert(out.end(), bytes_.begin(), bytes_.end());
    return out;
  }

 private:
  std::string form_, type_;
  Bytes bytes_;
};

// The file's bytes and the reader over them (the reader's cursors point into the bytes).
struct Wav {
  // Must stay declared before the reader, which is built from these bytes. A copied Wav would have
  // its own bytes while its reader still pointed into the first one's, so pass the raw bytes
  // around instead.
  Bytes bytes;
  WavReader reader;
  explicit Wav(Bytes b) : bytes(std::move(b)), reader(FileCursor::FromMemory(bytes.data(), bytes.size())) {}
  // Lets a test write r->IsValid() and reach the reader directly.
  const WavReader *operator->() const { return &reader; }
};

Bytes Frames16(std::initializer_list<int16_t> values) {
  Bytes b;
  // The cast keeps the bit pattern of negative values: -2 is stored as FE FF.
  for (int16_t v : values) Put16(b, uint16_t(v));
  return b;
}

}  // namespace

TEST(WavReader, HeaderForms) {
  const Bytes data = Frames16({1, 2, 3, 4});
  // The form type is accepted in lower case but the form id is not, and the big-endian RIFX is
  // refused.
  struct Case {
    const char *form, *type;
    bool valid;
  } cases[] = {{"RIFF", "WAVE", true}, {"LIST", "WAVE", true}, {"RIFF", "wave", true},
               {"RIFX", "WAVE", false}, {"RIFF", "AVI ", false}, {"riff", "WAVE", false}};
  for (const Case &c : cases) {
    const Wav r(WavWriter(c.form, c.type).fmt(1, 2, 44100, 16).chunk("data", data).build());
    EXPECT_EQ(r->IsValid(), c.valid) << c.form << c.type;
    if (c.valid) {
      EXPECT_EQ(r->IsListForm(), std::string(c.form) == "LIST");
    }
  }
  EXPECT_FALSE(Wav(WavWriter().fmt(1, 2, 44100, 16).build())->IsValid());  // no data chunk
  // Seven bytes are fewer than the 12 of a RIFF header, so the header itself is incomplete.
  EXPECT_FALSE(Wav(Bytes{'R', 'I', 'F', 'F', 0, 0, 0})->IsValid());
  EXPECT_FALSE(Wav(Bytes{})->IsValid());
  // "pcm " stands in for a missing data chunk.
  EXPECT_TRUE(Wav(WavWriter().fmt(1, 1, 8000, 8).chunk("pcm ", {1, 2, 3}).build())->IsValid());
}

TEST(WavReader, FormatRecord) {
  const Wav r(WavWriter().fmt(1, 2, 22050, 16).chunk("data", Frames16({1, 2, 3, 4, 5, 6})).build());
  ASSERT_TRUE(r->IsValid());
  EXPECT_EQ(r->GetFormatTag(), 1);
  EXPECT_EQ(r->GetNumChannels(), 2);
  EXPECT_EQ(r->GetSampleRate(), 22050u);
  EXPECT_EQ(r->GetBlockAlign(), 4);
  EXPECT_EQ(r->GetBitsPerSample(), 16);
  EXPECT_EQ(r->GetBytesPerSecond(), 88200u);
  // 12 data bytes divided by a block align of 4 give 3 frames.
  EXPECT_EQ(r->GetFrameCount(), 3u);

  const Wav e(WavWriter().extensible(1, 48000, 32, 3).chunk("data", Bytes(16, 0)).build());
  // The stored tag stays available as it is in the file, while GetFormatTag looks through the
  // extensible form to the sub-format, here 3.
  EXPECT_EQ(e->GetStoredFormatTag(), 0xFFFE);
  EXPECT_EQ(e->GetFormatTag(), 3);
  EXPECT_EQ(e->GetFrameCount(), 4u);
}

TEST(WavReader, FrameCounts) {
  struct Case {
    // The block align counts only while it is plausible, that is while its share per channel is
    // below twice the bytes of a whole frame. Row 3 gives 8 / 2 = 4, below 12, so 40 / 8 = 5
    // frames; row 4 gives 100, not below 2, so the 1 byte per frame is used and 40 frames result.
    uint16_t tag, channels, bits, blockAlign;
    size_t dataBytes;
    uint32_t fact;  // 0 = no fact chunk
    SmpLength frames;
  } cases[] = {
      {1, 2, 16, 4, 40, 0, 10},
      {1, 1, 12, 2, 40, 0, 20},     // block align used: 2 / 1 < 2 x 2
      {1, 2, 24, 8, 40, 0, 5},      // padded 24-bit in 32-bit containers: 8 / 2 < 2 x 6
      {1, 1, 8, 100, 40, 0, 40},    // absurd block align: bytes per frame instead
      {1, 0, 16, 4, 40, 0, 0},      // no channels: nothing
      {17, 1, 4, 256, 512, 1000, 1000},  // compressed data: the fact chunk counts the frames
      {1, 1, 16, 2, 40, 7, 20},     // plain PCM ignores the fact chunk
  };
  for (const Case &c : cases) {
    WavWriter w;
    w.fmt(c.tag, c.channels, 8000, c.bits, c.blockAlign);
    if (c.fact) {
      Bytes f;
      Put32(f, c.fact);
      w.chunk("fact", f);
    }
    w.chunk("data", Bytes(c.dataBytes, 0));
    EXPECT_EQ(Wav(w.build())->GetFrameCount(), c.frames) << c.tag << " " << c.bits;
  }
}

TEST(WavReader, TruncatedDataCountsOnlyWhatIsThere) {
  Bytes b = WavWriter().fmt(1, 1, 8000, 16).chunk("data", Bytes(1000, 0)).build();
  // The chunk header still claims 1000 bytes but only 100 remain, which is 50 frames of 2 bytes.
  b.resize(b.size() - 900);
  EXPECT_EQ(Wav(b)->GetFrameCount(), 50u);
}

TEST(WavReader, UnpaddedOddDataChunkStillFindsTheFollowingChunks) {
  // 3 bytes of 8-bit data without the pad byte, then a smpl chunk whose first fields are zero.
  const Bytes b = WavWriter().fmt(1, 1, 8000, 8).chunk("data", {10, 20, 30}, false).smpl({{0, 1, 2}}).build();
  // The smpl chunk starts at 12 + 24 + 8 + 3 = 47. Skipping a pad byte that is not there would put
  // the reader at 48, in the middle of the chunk id, and lose the loop.
  const Wav r(b);
  ASSERT_TRUE(r->IsValid());
  SongSample s;
  // The length has to be set before the settings are applied, because loop points are limited to
  // it.
  s.length = r->GetFrameCount();
  char name[MAX_SAMPLENAME] = {};
  r->ApplySampleSettings(s, name);
  EXPECT_TRUE(s.flags[SampleFlags::Loop]);
  EXPECT_EQ(s.loopStart, 1u);
  // The file stores the last frame played, 2, and the sample holds the position after it, 3.
  EXPECT_EQ(s.loopEnd, 3u);
  // A correctly padded file reads the same.
  const Wav p(WavWriter().fmt(1, 1, 8000, 8).chunk("data", {10, 20, 30}).smpl({{0, 1, 2}}).build());
  SongSample t;
  t.length = 3;
  p->ApplySampleSettings(t, name);
  EXPECT_EQ(t.loopEnd, 3u);
}

TEST(WavReader, SmplLoops) {
  struct Case {
    const char *name;
    // Each loop is given as type, start and end as stored; type 1 means ping-pong. An end before
    // the start still gives a loop of one frame, 50 to 51. With two loops the first becomes the
    // sustain loop; a single one is the normal loop.
    std::vector<std::array<uint32_t, 3>> loops;
    bool sendrix;
    bool loop, pingPong, sustain, sustainPingPong;
    SmpLength loopStart, loopEnd, sustainStart, sustainEnd;
  } cases[] = {
      {"one loop, inclusive end", {{0, 10, 19}}, false, true, false, false, false, 10, 20, 0, 0},
      {"ping-pong", {{1, 10, 19}}, false, true, true, false, false, 10, 20, 0, 0},
      {"end at the last frame", {{0, 10, 99}}, false, true, false, false, false, 10, 100, 0, 0},
      {"end beyond the sample", {{0, 10, 500}}, false, true, false, false, false, 10, 100, 0, 0},
      {"end before start", {{0, 50, 40}}, false, true, false, false, false, 50, 51, 0, 0},
      {"end 0 is no loop", {{0, 10, 0}}, false, false, false, false, false, 0, 0, 0, 0},
      {"two loops: sustain, then normal", {{1, 5, 9}, {0, 20, 29}}, false, true, false, true, true, 20, 30, 5, 10},
      {"exclusive ends", {{0, 10, 20}}, true, true, false, false, false, 10, 20, 0, 0},
  };
  for (const Case &c : cases) {
    WavWriter w;
    w.fmt(1, 1, 8000, 8).chunk("data", Bytes(100, 0x80)).smpl(c.loops);
    // The writer's name switches loop ends from inclusive to exclusive, so 20 stays 20 instead of
    // becoming 21. This chunk comes after smpl, so the rule must work whatever the order of the
    // two.
    if (c.sendrix) w.info({{"ISFT", "Sendrix Tracker 1.0"}});
    const Wav r(w.build());
    SongSample s;
    s.length = r->GetFrameCount();
    char name[MAX_SAMPLENAME] = {};
    r->ApplySampleSettings(s, name);
    EXPECT_EQ(s.flags[SampleFlags::Loop], c.loop) << c.name;
    EXPECT_EQ(s.flags[SampleFlags::PingPongLoop], c.pingPong) << c.name;
    EXPECT_EQ(s.flags[SampleFlags::SustainLoop], c.sustain) << c.name;
    EXPECT_EQ(s.flags[SampleFlags::PingPongSustain], c.sustainPingPong) << c.name;
    EXPECT_EQ(s.loopStart, c.loopStart) << c.name;
    EXPECT_EQ(s.loopEnd, c.loopEnd) << c.name;
    EXPECT_EQ(s.sustainStart, c.sustainStart) << c.name;
    EXPECT_EQ(s.sustainEnd, c.sustainEnd) << c.name;
  }
}

TEST(WavReader, SmplWithMoreLoopsThanStored) {
  Bytes body(28, 0);
  // The count comes from the file and cannot be relied on: the reader has to stop where the chunk
  // ends, which here is before the first loop.
  Put32(body, 1000000);  // claims a million loops, holds none
  Put32(body, 0);
  const Wav r(WavWriter().fmt(1, 1, 8000, 8).chunk("data", Bytes(10, 0)).chunk("smpl", body).build());
  SongSample s;
  s.length = 10;
  char name[MAX_SAMPLENAME] = {};
  r->ApplySampleSettings(s, name);
  EXPECT_FALSE(s.flags[SampleFlags::Loop]);
}

TEST(WavReader, NamesCuePointsAndExtras) {
  Bytes cue;
  Put32(cue, 12);  // more than nine: only nine are taken
  for (uint32_t i = 0; i < 12; i++) {
    // The position is in the second field, 100 + i, and the last three fields are zero. The
    // expected cue points therefore show which field is read.
    Put32(cue, i), Put32(cue, 100 + i), PutText(cue, "data"), Put32(cue, 0), Put32(cue, 0), Put32(cue, 0);
  }
  Bytes xtra;
  // Pan 300 and global volume 80 are above their ranges and are expected back as 256 and 64, while
  // volume 200 is in range and stays.
  Put32(xtra, 0x20), Put16(xtra, 300), Put16(xtra, 200), Put16(xtra, 80), Put16(xtra, 0);
  // The first of these bytes is the vibrato type and the last the vibrato rate.
  xtra.insert(xtra.end(), {1, 2, 3, 4});
  // The copy is taken before any text is added, so the two bodies differ only in the optional
  // names at the end.
  Bytes xtraNamed = xtra;
  std::string n32 = "extra name";
  // The name field has a fixed width of 32 bytes, and the file name after it has no terminator: it
  // runs to the end of the chunk.
  n32.resize(32, '\0');
  PutText(xtraNamed, n32);
  PutText(xtraNamed, "file.wav");

  for (bool list : {false, true}) {
    for (bool named : {false, true}) {
      WavWriter w(list ? "LIST" : "RIFF");
      w.fmt(1, 1, 8000, 8).chunk("data", Bytes(2000, 0x80)).info({{"INAM", "a very long sample name for the test"}});
      // Here xtra comes after the INFO list and its name is expected to replace the INAM text.
      w.chunk("cue ", cue).chunk("xtra", named ? xtraNamed : xtra);
      const Wav r(w.build());
      SongSample s;
      s.length = r->GetFrameCount();
      char name[MAX_SAMPLENAME] = {};
      r->ApplySampleSettings(s, name);
      // The long name is cut to 31 characters, which leaves room for the terminator.
      EXPECT_EQ(std::string(name), named ? "extra name" : "a very long sample name for the");
      if (named)
        EXPECT_EQ(std::string(s.fileName), "file.wav");
      else
        EXPECT_EQ(std::string(s.fileName), list ? "a very long sample na" : "");
      for (uint32_t i = 0; i < NUM_CUEPOINTS; i++) EXPECT_EQ(s.cuePoints[i], 100 + i);
      EXPECT_TRUE(s.flags[SampleFlags::Panning]);
      EXPECT_EQ(s.pan, 256);
      EXPECT_EQ(s.volume, 200);
      EXPECT_EQ(s.globalVolume, 64);
      EXPECT_EQ(s.vibratoType, 1);
      EXPECT_EQ(s.vibratoRate, 4);
    }
  }
}

TEST(WavReader, ChannelExtraction) {
  struct Case {
    const char *name;
    uint16_t tag, channels, bits;
    Bytes data;
    uint16_t channel;
    bool is16;
    // Eight-bit data is unsigned in the file, so 0xFF becomes 255 - 128 = 127. Wider integers lose
    // their low bits without rounding: 0x1234FF gives 0x1234. Floats are scaled by 32768 and
    // clipped, so 1.0 gives 32767 and 0.5 gives 16384.
    std::vector<int> expect;
  } cases[] = {
      {"8-bit unsigned", 1, 2, 8, {0x80, 0xFF, 0x00, 0x81}, 1, false, {127, 1}},
      {"16-bit", 1, 2, 16, Frames16({1, -2, 3, -4}), 1, true, {-2, -4}},
      {"24-bit keeps the top bits", 1, 1, 24, {0xFF, 0x34, 0x12, 0x00, 0x00, 0x80}, 0, true, {0x1234, -32768}},
      {"32-bit keeps the top bits", 1, 1, 32, {0xFF, 0xFF, 0x34, 0x12}, 0, true, {0x1234}},
      {"float", 3, 1, 32, {}, 0, true, {32767, -32768, 16384, 0}},
  };
  float floats[4] = {1.0f, -1.0f, 0.5f, 0.0f};
  // The float row has to stay at index 4, since its bytes are filled in here rather than in the
  // table.
  cases[4].data.resize(16);
  std::memcpy(cases[4].data.data(), floats, 16);
  for (const Case &c : cases) {
    const Wav r(WavWriter().fmt(c.tag, c.channels, 8000, c.bits).chunk("data", c.data).build());
    SongSample s;
    s.length = r->GetFrameCount();
    // ReadChannel returns frames, not bytes, and the sample's length sets how many are asked for.
    // The assertion stops the test before the loop below could index past a shorter result.
    ASSERT_EQ(r->ReadChannel(s, c.channel), c.expect.size()) << c.name;
    EXPECT_EQ(s.flags[SampleFlags::Is16Bit], c.is16) << c.name;
    // The result is mono even when the file is stereo.
    EXPECT_FALSE(s.flags[SampleFlags::Stereo]);
    for (size_t i = 0; i < c.expect.size(); i++)
      EXPECT_EQ(c.is16 ? s.Data16()[i] : s.Data8()[i], c.expect[i]) << c.name << " " << i;
  }
}

TEST(WavReader, ChannelExtractionRefusals) {
  const Wav r(WavWriter().fmt(1, 2, 8000, 16).chunk("data", Frames16({1, 2})).build());
  SongSample s;
  s.length = 1;
  // Channels count from 0, so a stereo file has 0 and 1.
  EXPECT_EQ(r->ReadChannel(s, 2), 0u);  // no such channel
  const Wav f(WavWriter().fmt(3, 1, 8000, 64).chunk("data", Bytes(16, 0)).build());
  s.length = 2;
  EXPECT_EQ(f->ReadChannel(s, 0), 0u);  // double precision is not read
  // More frames asked for than stored: the rest stays silent.
  s.length = 5;
  // The file holds one stereo frame, so one of the five frames is read, and the length stays 5
  // with zeros behind it.
  EXPECT_EQ(r->ReadChannel(s, 1), 1u);
  EXPECT_EQ(s.Data16()[0], 2);
  EXPECT_EQ(s.Data16()[4], 0);
}

TEST(WavReader, HostileData) {
  const Bytes base = WavWriter()
                         .fmt(1, 2, 8000, 16)
                         .info({{"INAM", "x"}, {"ISFT", "Sendrix Tracker"}})
                         .smpl({{1, 2, 5}, {0, 1, 3}})
                         .chunk("data", Frames16({1, 2, 3, 4, 5, 6, 7, 8}))
                         .build();
  // The fixed seed gives the same files on every run, so a failing round can be repeated.
  std::mt19937 rng(17);
  for (int round = 0; round < 2000; round++) {
    Bytes b = base;
    // The limit is drawn again on each pass, so the number of changed bytes varies; the first pass
    // always runs.
    for (int i = 0; i < 1 + int(rng() % 10); i++) b[rng() % b.size()] = uint8_t(rng());
    // About a third of the rounds also cut the file, possibly down to nothing.
    if (rng() % 3 == 0) b.resize(rng() % b.size());
    const Wav r(b);
    SongSample s;
    // A damaged header can change the frame count, so the cap keeps the buffers allocated by
    // ReadChannel to about a million frames.
    s.length = std::min<SmpLength>(r->GetFrameCount(), 1u << 20);
    char name[MAX_SAMPLENAME] = {};
    r->ApplySampleSettings(s, name);
    EXPECT_EQ(name[MAX_SAMPLENAME - 1], 0);
    // Whatever the bytes say, loops must come out ordered and within the sample, and the name
    // above must be terminated.
    EXPECT_LE(s.loopStart, s.loopEnd);
    EXPECT_LE(s.loopEnd, s.length);
    EXPECT_LE(s.sustainEnd, s.length);
    // Channel 2 does not exist in the undamaged file, so the refusal path runs as well. The
    // results are ignored because damaged data has no expected values.
    for (uint16_t ch = 0; ch < 3; ch++) r->ReadChannel(s, ch);
  }
}

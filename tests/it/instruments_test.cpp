// IT instruments in the layout of Impulse Tracker 2.00 and later and in the older one, their
// envelopes, and the additions Quarvel writes after each instrument.
#include <gtest/gtest.h>

#include "it_support.hpp"

using namespace Quarvel;
using quarvel_test::ItEnvelopeSpec;
using quarvel_test::ItInstrumentSpec;
using quarvel_test::ItOldInstrumentSpec;
using quarvel_test::ItSampleSpec;
using quarvel_test::ItWriter;
using quarvel_test::bytes_of;
using quarvel_test::concat;
using quarvel_test::le32;

namespace {

// Gives tests a reference they can read without checking for null. A missing instrument records a
// failure and yields a shared static default one, so the later expectations fail with readable
// values instead of dereferencing null. ASSERT macros can't be used here, because they return void
// from a function that has to return a value. The reference points into the song, so the Loaded
// object must outlive it.
const SongInstrument &Instrument(const it_test::Loaded &song, INSTRUMENTINDEX i) {
  const SongInstrument *ins = song.song->GetInstrument(i);
  EXPECT_NE(ins, nullptr);
  static const SongInstrument empty;
  return ins ? *ins : empty;
}

// The smallest song for an instrument test: the described instrument as number 1 and one sample of
// four 8-bit frames. Note maps may still name samples 2, 3 or 5, which are not in this file. The
// loader is expected to keep such numbers as they are.
ItWriter WithInstrument(const ItInstrumentSpec &desc) {
  return ItWriter().instrument(1, desc).sample(1, ItSampleSpec::pcm8({1, 2, 3, 4}));
}

TEST(ItInstrument, NewLayoutFields) {
  ItInstrumentSpec desc;
  desc.name = "Piano";
  desc.fileName = "PIANO.ITI";
  desc.newNoteAction = 2;
  desc.duplicateCheck = 1;
  desc.duplicateAction = 2;
  // Loads as 3200, because this layout stores the fade-out in steps of 32.
  desc.fadeOut = 100;
  desc.pitchPanSeparation = -8;
  desc.pitchPanCentre = 48;
  // The stored scale is twice the loaded one, so 100 becomes 50.
  desc.globalVolume = 100;
  // The low seven bits hold the pan in quarter steps, so 0x10 is 16 and loads as 16 * 4 = 64. The
  // clear top bit means that the default pan is in use.
  desc.pan = 0x10;
  // Both random ranges are set above their limits on purpose: 150 is cut to 100 and the pan value
  // 80 to 64.
  desc.randomVolume = 150;
  desc.randomPan = 80;
  desc.cutoff = 0x85;
  desc.resonance = 0x90;
  desc.midiChannel = 3;
  desc.midiProgram = 5;
  desc.midiBank = 100;
  // Each pair is a note and a sample for consecutive keys from key 0. Stored notes count from 0
  // and loaded ones from 1, so {12, 3} gives note 13 with sample 3. Keys after the listed six keep
  // their own note and sample 1, which the checks on key 119 confirm.
  desc.noteMap = {{12, 3}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {130, 2}};
  // The pitch wheel depth is set on the song writer, not on the instrument, yet the loader copies
  // it into the instrument.
  auto song = it_test::Load(WithInstrument(desc).pitchWheelDepth(12));
  ASSERT_TRUE(song->ok);
  EXPECT_EQ(song->song->GetNumInstruments(), 1);
  const SongInstrument &ins = Instrument(*song, 1);
  EXPECT_STREQ(ins.name, "Piano");
  EXPECT_STREQ(ins.fileName, "PIANO.ITI");
  EXPECT_EQ(ins.newNoteAction, 2);
  EXPECT_EQ(ins.duplicateCheck, 1);
  EXPECT_EQ(ins.duplicateAction, 2);
  EXPECT_EQ(ins.fadeOut, 3200u);
  EXPECT_EQ(ins.pitchPanSeparation, -8);
  EXPECT_EQ(ins.pitchPanCentre, 48);
  EXPECT_EQ(ins.globalVolume, 50u);
  EXPECT_EQ(ins.pan, 64u);
  EXPECT_TRUE(ins.flags[InstrumentFlags::UseDefaultPan]);
  EXPECT_EQ(ins.volumeSwing, 100);
  EXPECT_EQ(ins.panSwing, 64);
  EXPECT_EQ(ins.cutoff, 0x85);
  EXPECT_EQ(ins.resonance, 0x90);
  EXPECT_EQ(ins.midiChannel, 3);
  EXPECT_EQ(ins.midiProgram, 5);
  EXPECT_EQ(ins.midiBank, 100);
  EXPECT_EQ(ins.pitchWheelDepth, 12);
  EXPECT_EQ(ins.noteMap[0], 13);
  EXPECT_EQ(ins.sampleMap[0], 3);
  EXPECT_EQ(ins.noteMap[5], 6);  // a stored note beyond B-9 maps the note to itself
  EXPECT_EQ(ins.sampleMap[5], 2);
  EXPECT_EQ(ins.noteMap[119], 120);
  EXPECT_EQ(ins.sampleMap[119], 1);
}

TEST(ItInstrument, NewLayoutValueRanges) {
  // Stored bytes first, then what they should load as. Global volume is halved and limited to 64,
  // so 130 gives 64 and not 65. Pan 0xA0 has its top bit set, which turns the default pan off and
  // leaves 0x20 * 4 = 128, while 0x50 is beyond 64 and falls back to the centre, 128. MIDI channel
  // 130 selects plugin 130 - 128 = 2 and leaves the channel at 0. Programs and banks are kept up
  // to 128, and 129 or more becomes 0.
  struct Case {
    uint8_t globalVolume, pan, midiChannel, midiProgram;
    uint16_t midiBank;
    uint32_t wantGlobalVolume, wantPan;
    bool defaultPan;
    uint8_t wantChannel, wantPlugin, wantProgram;
    uint16_t wantBank;
  };
  const Case cases[] = {
      {128, 0x20, 0, 0xFF, 0xFFFF, 64, 128, true, 0, 0, 0, 0},
      {129, 0xA0, 16, 128, 128, 64, 128, false, 16, 0, 128, 128},
      {130, 0x50, 130, 129, 129, 64, 128, true, 0, 2, 0, 0},
      {255, 0x40, 255, 0, 1, 64, 256, true, 0, 127, 0, 1},
      {2, 0x00, 17, 1, 0, 1, 0, true, 17, 0, 1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "global volume " << int(c.globalVolume) << " pan " << int(c.pan));
    ItInstrumentSpec desc;
    desc.globalVolume = c.globalVolume;
    desc.pan = c.pan;
    desc.midiChannel = c.midiChannel;
    desc.midiProgram = c.midiProgram;
    desc.midiBank = c.midiBank;
    auto song = it_test::Load(WithInstrument(desc));
    const SongInstrument &ins = Instrument(*song, 1);
    EXPECT_EQ(ins.globalVolume, c.wantGlobalVolume);
    EXPECT_EQ(ins.pan, c.wantPan);
    EXPECT_EQ(ins.flags[InstrumentFlags::UseDefaultPan], c.defaultPan);
    EXPECT_EQ(ins.midiChannel, c.wantChannel);
    EXPECT_EQ(ins.mixPlugin, c.wantPlugin);
    EXPECT_EQ(ins.midiProgram, c.wantProgram);
    EXPECT_EQ(ins.midiBank, c.wantBank);
  }
}

// Points in this layout are written as value, then tick. The pan and pitch envelopes store values
// around zero and load with 32 added, so -32 becomes 0 and -16 becomes 16, while volume values
// stay as stored.
TEST(ItInstrument, Envelopes) {
  ItInstrumentSpec desc;
  // The four low flag bits set here switch on the envelope, its loop, its sustain loop and carry.
  desc.volumeEnvelope = {.flags = 0x0F, .points = {{64, 5}, {32, 10}, {0, 20}}, .loopStart = 1, .loopEnd = 2,
                         .sustainStart = 0, .sustainEnd = 0};
  // Only the low byte of the third tick is given. Since 20 is less than the 100 before it, the
  // loader adds 256 and gets 276, which keeps the ticks rising.
  desc.panEnvelope = {.flags = 0x01, .points = {{-32, 0}, {0, 100}, {32, 20}}};  // third tick wrapped at 256
  // The top bit turns the pitch envelope into a filter envelope, and the lowest bit enables it.
  desc.pitchEnvelope = {.flags = 0x81, .points = {{-16, 0}, {16, 8}}};
  auto song = it_test::Load(WithInstrument(desc));
  const SongInstrument &ins = Instrument(*song, 1);

  const InstrumentEnvelope &vol = ins.volumeEnvelope;
  EXPECT_TRUE(vol.flags[EnvelopeFlags::Enabled]);
  EXPECT_TRUE(vol.flags[EnvelopeFlags::Loop]);
  EXPECT_TRUE(vol.flags[EnvelopeFlags::Sustain]);
  EXPECT_TRUE(vol.flags[EnvelopeFlags::Carry]);
  EXPECT_EQ(vol.pointCount, 3u);
  EXPECT_EQ(vol.ticks[0], 0);  // the first point is always at tick 0
  EXPECT_EQ(vol.ticks[1], 10);
  EXPECT_EQ(vol.values[0], 64);
  EXPECT_EQ(vol.values[2], 0);
  EXPECT_EQ(vol.loopStart, 1);
  EXPECT_EQ(vol.loopEnd, 2);

  const InstrumentEnvelope &pan = ins.panEnvelope;
  EXPECT_EQ(pan.values[0], 0);
  EXPECT_EQ(pan.values[1], 32);
  EXPECT_EQ(pan.values[2], 64);
  EXPECT_EQ(pan.ticks[2], 276);
  EXPECT_FALSE(pan.flags[EnvelopeFlags::Loop]);

  const InstrumentEnvelope &pitch = ins.pitchEnvelope;
  EXPECT_TRUE(pitch.flags[EnvelopeFlags::Enabled]);
  EXPECT_TRUE(pitch.flags[EnvelopeFlags::Filter]);
  EXPECT_EQ(pitch.values[0], 16);
  EXPECT_EQ(pitch.values[1], 48);
}

TEST(ItInstrument, EnvelopePointLimitsDependOnTheFormat) {
  ItInstrumentSpec desc;
  // The stored count of 30 is larger than the two points given, so the two loads below show where
  // each format cuts it. In IT the count becomes 25, loop start 40 is limited to 25, and loop end
  // 3 is then raised to that start.
  desc.volumeEnvelope = {.flags = 0x03, .points = {{64, 0}, {32, 10}}, .storedCount = 30, .loopStart = 40, .loopEnd = 3};
  // With one point the limit for the sustain indices is 1, so both 5 and 2 end up there. The limit
  // is the point count itself, not the last index.
  desc.panEnvelope = {.flags = 0x05, .points = {{0, 0}}, .sustainStart = 5, .sustainEnd = 2};
  auto it = it_test::Load(WithInstrument(desc));
  EXPECT_EQ(Instrument(*it, 1).volumeEnvelope.pointCount, 25u);
  EXPECT_EQ(Instrument(*it, 1).volumeEnvelope.loopStart, 25);
  EXPECT_EQ(Instrument(*it, 1).volumeEnvelope.loopEnd, 25);
  // This magic and version make the same instrument load as a qvlm file, where 30 points are
  // allowed.
  auto qvlm = it_test::Load(WithInstrument(desc).magic("lvq.").cwtv(0x0889));
  EXPECT_EQ(Instrument(*qvlm, 1).volumeEnvelope.pointCount, 30u);
  EXPECT_EQ(Instrument(*qvlm, 1).volumeEnvelope.loopStart, 30);  // limited to the points after loading
  // A loop or sustain end below its start moves up to it.
  EXPECT_EQ(Instrument(*qvlm, 1).panEnvelope.sustainStart, 1);
  EXPECT_EQ(Instrument(*qvlm, 1).panEnvelope.sustainEnd, 1);
}

TEST(ItInstrument, OldLayout) {
  ItOldInstrumentSpec desc;
  desc.name = "Old one";
  desc.fileName = "OLD.INS";
  desc.flags = 0x07;
  desc.loopStart = 0;
  desc.loopEnd = 2;
  desc.sustainStart = 1;
  desc.sustainEnd = 1;
  // The old layout counts the fade-out in steps of 64, twice those of the newer one, so 10 gives
  // 640.
  desc.fadeOut = 10;
  desc.newNoteAction = 1;
  desc.duplicateCheck = 1;
  desc.noteMap = {{24, 2}};
  // Here a point is tick first, then value, the reverse of the newer layout. The point at tick 30
  // lies behind the 0xFF marker and must not be counted.
  desc.points = {{0, 64}, {10, 32}, {20, 0}, {0xFF, 0}, {30, 50}};
  // The compatible version 0x0100 makes the loader read the instrument records in the old layout.
  auto song = it_test::Load(ItWriter().cmwt(0x0100).oldInstrument(1, desc).sample(2, ItSampleSpec::pcm8({1})));
  const SongInstrument &ins = Instrument(*song, 1);
  EXPECT_STREQ(ins.name, "Old one");
  EXPECT_STREQ(ins.fileName, "OLD.INS");
  EXPECT_EQ(ins.fadeOut, 640u);
  EXPECT_EQ(ins.globalVolume, 64u);
  EXPECT_EQ(ins.pan, 128u);
  EXPECT_EQ(ins.newNoteAction, 1);
  EXPECT_EQ(ins.duplicateCheck, 1);
  EXPECT_EQ(ins.noteMap[0], 25);
  EXPECT_EQ(ins.sampleMap[0], 2);
  EXPECT_EQ(ins.noteMap[1], 2);
  const InstrumentEnvelope &env = ins.volumeEnvelope;
  EXPECT_EQ(env.pointCount, 3u);  // a tick of 0xFF ends the points
  EXPECT_EQ(env.ticks[1], 10);
  EXPECT_EQ(env.values[1], 32);
  EXPECT_TRUE(env.flags[EnvelopeFlags::Enabled]);
  EXPECT_TRUE(env.flags[EnvelopeFlags::Loop]);
  EXPECT_TRUE(env.flags[EnvelopeFlags::Sustain]);

  // Loop points that are not below the point count switch the loop off.
  desc.loopEnd = 3;
  // With three points the valid indices are 0 to 2. The loop end of 3 is just outside, and a
  // sustain start of 4 is enough to drop the sustain loop although its end, 1, is still valid.
  desc.sustainStart = 4;
  auto broken = it_test::Load(ItWriter().cmwt(0x0100).oldInstrument(1, desc));
  EXPECT_FALSE(Instrument(*broken, 1).volumeEnvelope.flags[EnvelopeFlags::Loop]);
  EXPECT_FALSE(Instrument(*broken, 1).volumeEnvelope.flags[EnvelopeFlags::Sustain]);
}

TEST(ItInstrument, SampleMapHighBytesAndMixPlugin) {
  // One high byte for each of the 120 keys. The loaded sample number is the high byte * 256 plus
  // the byte in the note map, so key 119 gives 2 * 256 + 1 = 513.
  std::vector<uint8_t> high(120, 0);
  high[0] = 1;
  high[119] = 2;
  ItInstrumentSpec desc;
  desc.noteMap = {{0, 5}};
  // The additions follow the instrument record directly. The length 5 covers the four letters of
  // the inner tag and its one value byte, so it has to change if more values are added.
  desc.after = concat({bytes_of("XLVQ"), high, bytes_of("MSNI"), le32(5), bytes_of("GULP"), {7}});
  auto song = it_test::Load(WithInstrument(desc));
  const SongInstrument &ins = Instrument(*song, 1);
  EXPECT_EQ(ins.sampleMap[0], 256 + 5);
  EXPECT_EQ(ins.sampleMap[1], 1);
  EXPECT_EQ(ins.sampleMap[119], 512 + 1);
  EXPECT_EQ(ins.mixPlugin, 7);

  // The high bytes are left out this time, so the plugin block must be found without them and key
  // 0 goes back to plain sample 5. Plugin number 251 is out of range and loads as 0, meaning none.
  desc.after = concat({bytes_of("MSNI"), le32(5), bytes_of("GULP"), {251}});
  auto tooHigh = it_test::Load(WithInstrument(desc));
  EXPECT_EQ(Instrument(*tooHigh, 1).mixPlugin, 0);
  EXPECT_EQ(Instrument(*tooHigh, 1).sampleMap[0], 5);
}

TEST(ItInstrument, MissingAndUnreadableInstruments) {
  ItInstrumentSpec desc;
  desc.name = "kept";
  // Instrument 2 gets offset 0 and instrument 3 an offset far beyond the end of the file. Neither
  // may stop the loader from reading instrument 4, and the count stays 4 because the gaps keep
  // their numbers.
  auto song = it_test::Load(ItWriter()
                                .instrument(1, desc)
                                .instrument(2, desc)
                                .instrument(3, desc)
                                .instrument(4, desc)
                                .instrumentOffset(2, 0)
                                .instrumentOffset(3, 0xFFFFFF00));
  EXPECT_NE(song->song->GetInstrument(1), nullptr);
  EXPECT_EQ(song->song->GetInstrument(2), nullptr);
  EXPECT_EQ(song->song->GetInstrument(3), nullptr);
  EXPECT_NE(song->song->GetInstrument(4), nullptr);
  EXPECT_EQ(song->song->GetNumInstruments(), 4);

  // The last record cut short by the end of the file.
  auto bytes = ItWriter().orders({}).numPatterns(0).instrument(1, desc).instrument(2, desc).build();
  // Dropping ten bytes leaves the second record incomplete. It is then not created, and the count
  // ends at 1, unlike the gaps above, which have a readable record after them.
  bytes.resize(bytes.size() - 10);
  auto cut = it_test::Load(bytes);
  EXPECT_NE(cut->song->GetInstrument(1), nullptr);
  EXPECT_EQ(cut->song->GetInstrument(2), nullptr);
  EXPECT_EQ(cut->song->GetNumInstruments(), 1);

  // Without the instrument flag the records are not read at all.
  auto sampleMode = it_test::Load(ItWriter().instrument(1, desc).flags(0x0009));
  EXPECT_EQ(sampleMode->song->GetNumInstruments(), 0);
  EXPECT_EQ(sampleMode->song->GetInstrument(1), nullptr);
}

}  // namespace

// The S3M reader: identification, header fields, channels, samples of every stored kind, pattern
// cells, effect letters, tracker detection with what it switches, and damaged files.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/engine_access.hpp"
#include "common/loaded_song.hpp"
#include "common/s3m_writer.hpp"
#include "soundlib/model/Sndfile.h"
#include "support/FileCursor.h"
#include "common/song_builder.hpp"

using namespace Quarvel;
using quarvel_test::S3mCell;
using quarvel_test::S3mSampleSpec;
using quarvel_test::S3mWriter;
using Bytes = std::vector<uint8_t>;

namespace {

using quarvel_test::Load;
using quarvel_test::Loaded;

// A minimal file with one note so that a pattern exists.
S3mWriter Basic() { return S3mWriter().cell(0, 0, 0, {.note = 0x40, .instr = 1}); }

// Overwrites two bytes in place, low byte first, and never grows the buffer, so at + 1 must
// already lie inside it. The tests use it to bend pointers in a finished file.
void Poke16(Bytes &b, size_t at, uint16_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}

}  // namespace

// ---------------------------------------------------------------- identification

TEST(S3mIdentify, RejectsWrongMagicTypeOrSampleFormat) {
  // The undamaged file is loaded first, so that each refusal below can only come from the one byte
  // that was changed.
  const Bytes good = Basic().build();
  EXPECT_TRUE(Load(good).ok);
  EXPECT_EQ(Load(good)->GetType(), ModuleType::S3M);

  struct Damage { const char *what; size_t at; uint8_t value; };
  // Each entry changes one header byte. The sample format word at offset 42 may be 1 or 2, so the
  // values just outside on either side are tried.
  for (const Damage &d : {Damage{"magic", 44, 'X'}, Damage{"file type", 29, 17}, Damage{"sample format 3", 42, 3},
                          Damage{"sample format 0", 42, 0}}) {
    Bytes b = good;
    b[d.at] = d.value;
    CSoundFile song;
    FileCursor cursor = FileCursor::FromMemory(b.data(), b.size());
    // Calls the S3M reader directly instead of LoadModule, so the result is this reader's own
    // verdict and no other format gets a chance at the bytes.
    EXPECT_FALSE(song.LoadS3M(cursor, LoadFlags::LoadComplete)) << d.what;
  }
}

TEST(S3mIdentify, NeedsHeaderAndPointerListsInFull) {
  const Bytes good = S3mWriter().orders({0, 1, 2, 255}).numPatterns(3).numSamples(2).build();
  // 96 header bytes, 4 orders, 2 sample pointers and 3 pattern pointers of 2 bytes each: 96 + 4 +
  // 4 + 6 = 110. A file of 109 bytes is refused, while 110 bytes load even though nothing the
  // pointers name is present.
  const size_t listsEnd = 96 + 4 + 2 * 2 + 2 * 3;
  for (size_t size : {size_t(95), listsEnd - 1}) {
    Bytes b(good.begin(), good.begin() + size);
    CSoundFile song;
    FileCursor cursor = FileCursor::FromMemory(b.data(), b.size());
    EXPECT_FALSE(song.LoadS3M(cursor, LoadFlags::LoadComplete)) << size;
  }
  Bytes b(good.begin(), good.begin() + listsEnd);
  EXPECT_TRUE(Load(b).ok);
}

// A header-only call answers whether the format fits and must not write to the song, so that a
// later reader would still start from an untouched object.
TEST(S3mIdentify, HeaderOnlyLeavesTheSongAlone) {
  const Bytes b = Basic().title("probe").build();
  CSoundFile song;
  FileCursor cursor = FileCursor::FromMemory(b.data(), b.size());
  EXPECT_TRUE(song.LoadS3M(cursor, LoadFlags::HeaderOnly));
  EXPECT_EQ(song.GetType(), ModuleType::None);
  EXPECT_EQ(song.m_SongName, "");
}

// ---------------------------------------------------------------- header fields

TEST(S3mHeader, SongSettings) {
  // The title has 30 characters and the field keeps 27, so XYZ is lost. Master volume combines bit
  // 0x80 with the level 0x30, and only the level must reach the pre-amplification.
  Loaded l = Load(Basic().title("A title of 27 characters!!!XYZ").speed(4).tempo(140).globalVolume(48)
                      .masterVolume(0x80 | 0x30).flags(0x10 | 0x01).build());
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l->m_SongName, "A title of 27 characters!!!");
  EXPECT_EQ(l->m_DefaultSpeed, 4u);
  EXPECT_EQ(l->m_DefaultTempo, TempoValue(140));
  // Global volume is stored as 0 to 64 and kept as 0 to 256: 48 * 4 = 192.
  EXPECT_EQ(l->m_DefaultGlobalVolume, 192u);
  EXPECT_EQ(l->m_SamplePreAmp, 0x30u);
  EXPECT_TRUE(l->HasFlag(SongFlags::AmigaLimits));
  EXPECT_TRUE(l->HasFlag(SongFlags::St2Vibrato));
  EXPECT_FALSE(l->HasFlag(SongFlags::FastVolumeSlides));
  EXPECT_EQ(l->m_MinPeriod, 64u);
  EXPECT_EQ(l->m_MaxPeriod, 0x7FFFu);
}

struct SpeedTempoCase {
  uint16_t version;
  uint8_t speed, tempo;
  uint32_t wantSpeed, wantTempo;
};

class S3mSpeedTempo : public ::testing::TestWithParam<SpeedTempoCase> {};

// The rules depend on the tracker in the version word. With Scream Tracker, speed 255 means the
// default 6 and tempo 20 falls back to 125. With Impulse Tracker, 255 is a real speed and tempo 20
// is raised to 32. Speed 0 becomes 6 for both.
TEST_P(S3mSpeedTempo, ScreamTrackerAndOthers) {
  const SpeedTempoCase &c = GetParam();
  Loaded l = Load(Basic().version(c.version).speed(c.speed).tempo(c.tempo).build());
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l->m_DefaultSpeed, c.wantSpeed);
  EXPECT_EQ(l->m_DefaultTempo, TempoValue(c.wantTempo));
}

INSTANTIATE_TEST_SUITE_P(Cases, S3mSpeedTempo,
                         ::testing::Values(SpeedTempoCase{0x1320, 255, 20, 6, 125},  // Scream Tracker
                                           SpeedTempoCase{0x1320, 0, 33, 6, 33},
                                           SpeedTempoCase{0x3214, 255, 20, 255, 32},  // Impulse Tracker
                                           SpeedTempoCase{0x3214, 0, 32, 6, 32}));

TEST(S3mHeader, FastSlidesAndGlobalVolumeOfOldFiles) {
  // A stored global volume of 0 is read as full volume for 3.01, but stays 0 for the 3.20 file
  // below.
  Loaded old = Load(Basic().version(0x1301).globalVolume(0).build());
  EXPECT_FALSE(old->HasFlag(SongFlags::FastVolumeSlides));
  EXPECT_EQ(old->m_DefaultGlobalVolume, 256u);
  Loaded flagged = Load(Basic().flags(0x40).globalVolume(0).build());
  EXPECT_TRUE(flagged->HasFlag(SongFlags::FastVolumeSlides));
  EXPECT_EQ(flagged->m_DefaultGlobalVolume, 0u);
  // Values out of range are limited: a global volume of 99 counts as 64 and gives 256, and a
  // master volume of 3 is raised to 16.
  Loaded big = Load(Basic().globalVolume(99).masterVolume(3).build());
  EXPECT_EQ(big->m_DefaultGlobalVolume, 256u);
  EXPECT_EQ(big->m_SamplePreAmp, 16u);
}

// Scream Tracker 3.00 slid on the first tick by itself; 3.01 to 3.20 only with header flag 0x40.
// Row 0 plays a note at volume 32, row 1 slides it down by 4 (D04), speed 3.
TEST(S3mHeader, FirstTickVolumeSlidesByVersionAndFlag) {
  // Volumes are four times the stored ones, so the note starts at 32 * 4 = 128 and D04 takes 16
  // per slide. Sliding on the first tick too gives 112, 96, 80 over the row's three ticks;
  // otherwise the first tick stays at 128 and the row reads 128, 112, 96.
  struct Case { uint16_t version, flags; std::vector<int> volumes; };
  for (const Case &c : {Case{0x1300, 0, {112, 96, 80}}, Case{0x1301, 0, {128, 112, 96}},
                        Case{0x1310, 0, {128, 112, 96}}, Case{0x1320, 0, {128, 112, 96}},
                        Case{0x1310, 0x40, {112, 96, 80}}, Case{0x1320, 0x40, {112, 96, 80}}}) {
    SCOPED_TRACE(c.version);
    Loaded l = Load(S3mWriter().version(c.version).flags(c.flags).speed(3).sample(1, S3mSampleSpec::ramp(20000))
                        .cell(0, 0, 0, {.note = 0x40, .instr = 1, .volume = 32})
                        .cell(0, 1, 0, {.effect = 'D', .param = 0x04})
                        .build());
    ASSERT_TRUE(l.ok);
    quarvel_test::start_song(*l, 44100);
    std::vector<int> volumes;
    for (int tick = 0; tick < 6; tick++) {
      ASSERT_TRUE(l->ProcessTick());
      // At speed 3, ticks 0 to 2 belong to the note's row, so recording starts with the first tick
      // of the slide's row.
      if (tick >= 3) volumes.push_back(quarvel_test::playback(*l).voices[0].volume);
    }
    EXPECT_EQ(volumes, c.volumes);
  }
}

TEST(S3mHeader, ChannelsFromTheChannelBytes) {
  // With no channel in use the song still gets 4 channels.
  Loaded none = Load(Basic().channels({}).build());
  EXPECT_EQ(none->GetNumChannels(), 4);
  // Unused channels before a used one are kept, because pattern cells refer to channels by number;
  // the third channel alone therefore gives 3.
  Loaded third = Load(Basic().channels({0xFF, 0xFF, 0x09}).build());
  EXPECT_EQ(third->GetNumChannels(), 3);
  // 0x00 is a left channel and 0x08 a right one, which set the default pans 51 and 204. The bit
  // 0x80 mutes a channel but still counts it.
  Loaded l = Load(Basic().channels({0x00, 0x08, 0x80, 0x0F}).build());
  ASSERT_EQ(l->GetNumChannels(), 4);
  EXPECT_EQ(l->m_ChannelSettings[0].pan, 51);
  EXPECT_EQ(l->m_ChannelSettings[1].pan, 204);
  EXPECT_TRUE(l->m_ChannelSettings[2].flags[VoiceFlags::Mute]);
  EXPECT_EQ(l->m_ChannelSettings[3].pan, 204);
  EXPECT_EQ(l->m_ChannelSettings[0].volume, 64);
}

// An entry counts only if its bit 0x20 is set. Its low four bits are then spread from 0..15 to
// 0..256 with rounding: 7 gives (7 * 256 + 8) / 15 = 120 and 15 gives 256.
TEST(S3mHeader, PanningTable) {
  std::array<uint8_t, 32> pans{};
  pans[0] = 0x20 | 0x00;  // hard left
  pans[1] = 0x20 | 0x0F;  // hard right
  pans[2] = 0x07;         // no 0x20: the channel byte's pan stays
  pans[3] = 0x20 | 0x07;
  Loaded l = Load(Basic().channels({0, 0, 8, 0}).panTable(pans).build());
  EXPECT_EQ(l->m_ChannelSettings[0].pan, 0);
  EXPECT_EQ(l->m_ChannelSettings[1].pan, 256);
  EXPECT_EQ(l->m_ChannelSettings[2].pan, 204);
  EXPECT_EQ(l->m_ChannelSettings[3].pan, (7 * 256 + 8) / 15);
}

// 254 is stepped over and 255 ends the song, but the entries after a 255 are kept, so that order 4
// remains reachable.
TEST(S3mHeader, OrderMarkers) {
  Loaded l = Load(Basic().orders({0, 254, 0, 255, 1}).numPatterns(2).build());
  EXPECT_EQ(l->Order()[0], 0);
  EXPECT_EQ(l->Order()[1], ORDER_SKIP);
  EXPECT_EQ(l->Order()[3], ORDER_STOP);
  EXPECT_EQ(l->Order()[4], 1);
}

// ---------------------------------------------------------------- samples

TEST(S3mSamples, HeaderFields) {
  // Several fields go past their limits at once: the name is cut to 27 characters, volume 70
  // counts as 64 and is kept as 64 * 4 = 256, and the loop end moves from 150 to the sample's
  // length of 100.
  S3mSampleSpec s = S3mSampleSpec::ramp(100);
  s.name = "a sample name that is too long";
  s.fileName = "RAMP.SMP";
  s.volume = 70;
  s.c5 = 22050;
  s.loopStart = 10;
  s.loopEnd = 150;  // past the end: cut to the length
  s.flags = 0x01;
  Loaded l = Load(Basic().sample(1, s).build());
  const SongSample &smp = l->GetSample(1);
  EXPECT_EQ(l->GetNumSamples(), 1);
  EXPECT_STREQ(l->GetSampleName(1), "a sample name that is too l");
  EXPECT_STREQ(smp.fileName, "RAMP.SMP");
  EXPECT_EQ(smp.length, 100u);
  EXPECT_EQ(smp.volume, 256);
  EXPECT_EQ(smp.c5Speed, 22050u);
  EXPECT_TRUE(smp.flags[SampleFlags::Loop]);
  EXPECT_EQ(smp.loopStart, 10u);
  EXPECT_EQ(smp.loopEnd, 100u);
}

struct LoopCase {
  uint32_t start, end;
  uint8_t flags;
  bool loop;
  uint32_t wantStart, wantEnd;
};

class S3mLoops : public ::testing::TestWithParam<LoopCase> {};

// The sample is 100 frames long in each case. Loops 0..1 and 50..50 are too short, so they are
// switched off and their points cleared. 200..300 is cut to 99..100 and stays on, although it ends
// up as short as the dropped 0..1. Without the loop flag the points 10..20 are kept but not used.
TEST_P(S3mLoops, Checked) {
  const LoopCase &c = GetParam();
  S3mSampleSpec s = S3mSampleSpec::ramp(100);
  s.loopStart = c.start;
  s.loopEnd = c.end;
  s.flags = c.flags;
  Loaded l = Load(Basic().sample(1, s).build());
  const SongSample &smp = l->GetSample(1);
  EXPECT_EQ(smp.flags[SampleFlags::Loop], c.loop);
  EXPECT_EQ(smp.loopStart, c.wantStart);
  EXPECT_EQ(smp.loopEnd, c.wantEnd);
}

INSTANTIATE_TEST_SUITE_P(Cases, S3mLoops,
                         ::testing::Values(LoopCase{0, 100, 1, true, 0, 100}, LoopCase{0, 1, 1, false, 0, 0},
                                           LoopCase{50, 50, 1, false, 0, 0}, LoopCase{200, 300, 1, true, 99, 100},
                                           LoopCase{10, 20, 0, false, 10, 20}));

// A stored rate of 0 stands for the default 8363, while other low rates are raised to 1024. The
// zero case has to be told apart first, or it would come out as 1024 too.
TEST(S3mSamples, C5SpeedLimits) {
  for (auto [stored, want] : {std::pair<uint32_t, uint32_t>{0, 8363}, {1000, 1024}, {1024, 1024}, {44100, 44100}}) {
    S3mSampleSpec s = S3mSampleSpec::ramp(10);
    s.c5 = stored;
    EXPECT_EQ(Load(Basic().sample(1, s).build())->GetSample(1).c5Speed, want) << stored;
  }
}

TEST(S3mSamples, StoredKinds) {
  // Unsigned and signed 8-bit.
  S3mSampleSpec u8;
  // Format version 2 stores unsigned bytes around 0x80, so 128 is subtracted: 0x80 is 0, 0xFF is
  // 127 and 0x00 is -128.
  u8.data = {0x80, 0xFF, 0x00};
  Loaded lu = Load(Basic().formatVersion(2).sample(1, u8).build());
  const int8_t *d8 = lu->GetSample(1).Data8();
  EXPECT_EQ(d8[0], 0);
  EXPECT_EQ(d8[1], 127);
  EXPECT_EQ(d8[2], -128);
  S3mSampleSpec s8;
  // Format version 1 stores signed bytes, which are taken over unchanged, so 0xFF is -1.
  s8.data = {0x01, 0xFF};
  Loaded ls = Load(Basic().formatVersion(1).sample(1, s8).build());
  EXPECT_EQ(ls->GetSample(1).Data8()[0], 1);
  EXPECT_EQ(ls->GetSample(1).Data8()[1], -1);

  // 16-bit unsigned, little-endian.
  S3mSampleSpec u16;
  u16.flags = 0x04;
  // Three frames around the unsigned midpoint 0x8000, low byte first: 0x8000, 0x8001 and 0x7FFF
  // become 0, 1 and -1.
  u16.data = {0x00, 0x80, 0x01, 0x80, 0xFF, 0x7F};
  Loaded l16 = Load(Basic().sample(1, u16).build());
  const SongSample &smp16 = l16->GetSample(1);
  ASSERT_EQ(smp16.length, 3u);
  EXPECT_TRUE(smp16.flags[SampleFlags::Is16Bit]);
  EXPECT_EQ(smp16.Data16()[0], 0);
  EXPECT_EQ(smp16.Data16()[1], 1);
  EXPECT_EQ(smp16.Data16()[2], -1);

  // Stereo: the left channel's frames, then the right channel's.
  S3mSampleSpec st;
  st.flags = 0x02;
  // Six bytes are 3 stereo frames. The file keeps the two channels apart, while the loaded sample
  // alternates left and right, so 0x81 and 0x7F come first as 1 and -1.
  st.data = {0x81, 0x82, 0x83, 0x7F, 0x7E, 0x7D};
  Loaded lst = Load(Basic().sample(1, st).build());
  const SongSample &smpSt = lst->GetSample(1);
  ASSERT_EQ(smpSt.length, 3u);
  EXPECT_TRUE(smpSt.flags[SampleFlags::Stereo]);
  const std::vector<int8_t> want{1, -1, 2, -2, 3, -3};
  EXPECT_EQ(std::vector<int8_t>(smpSt.Data8(), smpSt.Data8() + 6), want);
}

TEST(S3mSamples, AdpcmOnlyForEightBitMono) {
  S3mSampleSpec a;
  a.packing = 4;
  // The packed form begins with a 16-byte table of steps, followed by two samples in each byte.
  // Only entries 1 and 2 matter here.
  a.data.assign(16, 0);
  a.data[1] = 1;
  a.data[2] = 2;
  // The low half of the byte is decoded first and each step adds to the last value: 0 + 1 = 1,
  // then 1 + 2 = 3.
  a.data.push_back(0x21);  // +1, then +2
  Loaded l = Load(Basic().sample(1, a).build());
  const SongSample &smp = l->GetSample(1);
  ASSERT_EQ(smp.length, 2u);
  EXPECT_EQ(smp.Data8()[0], 1);
  EXPECT_EQ(smp.Data8()[1], 3);

  // With the 16-bit flag the packing byte is ignored and the data is plain PCM.
  a.flags = 0x04;
  // Set by hand because the table now counts as audio too. The first 16-bit frame is made of the
  // table's first two bytes, 0x00 and 0x01, which give 0x0100.
  a.length = 2;
  Loaded l16 = Load(Basic().formatVersion(1).sample(1, a).build());
  EXPECT_EQ(l16->GetSample(1).Data16()[0], 0x0100);
}

// Three headers that bring no audio. Names are still taken, because composers often use empty
// slots for text. The volume of 10 without the magic is ignored and the slot keeps its default of
// 256.
TEST(S3mSamples, EmptyAdlibAndForeignHeaders) {
  S3mSampleSpec empty;
  empty.type = 0;
  empty.name = "just a name";
  S3mSampleSpec adlib;
  adlib.type = 2;
  adlib.name = "FM bass";
  S3mSampleSpec noMagic = S3mSampleSpec::ramp(50);
  noMagic.magic = false;
  noMagic.volume = 10;
  // Declared before the song that holds a pointer to it, so it is destroyed after the song.
  quarvel_test::RecordingLog log;
  Bytes b = Basic().sample(1, empty).sample(2, adlib).sample(3, noMagic).build();
  CSoundFile song;
  song.SetCustomLog(&log);
  ASSERT_TRUE(song.LoadModule(FileCursor::FromMemory(b.data(), b.size())));
  EXPECT_EQ(song.GetNumSamples(), 3);
  EXPECT_STREQ(song.GetSampleName(1), "just a name");
  EXPECT_STREQ(song.GetSampleName(2), "FM bass");
  EXPECT_EQ(song.GetSample(2).length, 0u);
  EXPECT_EQ(song.GetSample(3).length, 0u);  // without "SCRS" only the names are taken
  EXPECT_EQ(song.GetSample(3).volume, 256);
  // Only the Adlib header causes a message; the empty slot and the one without its magic are
  // passed over silently.
  ASSERT_EQ(log.messages().size(), 1u);
  EXPECT_EQ(log.messages()[0].level, LogInformation);
  EXPECT_EQ(log.messages()[0].text, "This track uses Adlib instruments, which are not supported by Quarvel.");
}

// Each load flag is tried alone: patterns without sample data, then sample data without patterns.
// Neither part may depend on the other being loaded.
TEST(S3mSamples, WithoutSampleDataNoDataIsRead) {
  Loaded l = Load(Basic().sample(1, S3mSampleSpec::ramp(100)).build(), LoadFlags::Patterns);
  EXPECT_FALSE(l->GetSample(1).HasData());
  EXPECT_TRUE(quarvel_test::patterns(*l).IsValidPat(0));
  Loaded noPatterns = Load(Basic().sample(1, S3mSampleSpec::ramp(100)).build(), LoadFlags::SampleData);
  EXPECT_TRUE(noPatterns->GetSample(1).HasData());
  EXPECT_FALSE(quarvel_test::patterns(*noPatterns).IsValidPat(0));
}

// ---------------------------------------------------------------- pattern cells

TEST(S3mPatterns, NotesInstrumentsAndVolumes) {
  // A note byte holds the octave in its high half and the semitone in its low half. Notes are
  // numbered octave * 12 + semitone + 13, so 0x40 gives 61 and 0x5B gives 84. Volume bytes 0x80 to
  // 0xC0 are pannings 0 to 64, and 0xC1 lies just past them and is limited to volume 64.
  Loaded l = Load(S3mWriter()
                      .cell(0, 0, 0, {.note = 0x40, .instr = 3})  // C-4
                      .cell(0, 0, 1, {.note = 0x5B, .instr = 1})  // B-5
                      .cell(0, 1, 0, {.note = 0xFE})              // note cut
                      .cell(0, 1, 1, {.note = 0xFF, .instr = 2})  // instrument only
                      .cell(0, 2, 0, {.volume = 0xC0})            // panning 64
                      .cell(0, 2, 1, {.volume = 0xC1})            // volume 64
                      .cell(0, 3, 0, {.volume = 0x80})            // panning 0
                      .cell(0, 3, 1, {.volume = 33})
                      .cell(0, 4, 2, {.note = 0xF5})              // kept as stored
                      .build());
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l.cell(0, 0, 0).note, 4 * 12 + 13);
  EXPECT_EQ(l.cell(0, 0, 0).instrument, 3);
  EXPECT_EQ(l.cell(0, 0, 1).note, 5 * 12 + 11 + 13);
  EXPECT_EQ(l.cell(0, 1, 0).note, NOTE_NOTECUT);
  EXPECT_EQ(l.cell(0, 1, 1).note, NOTE_NONE);
  EXPECT_EQ(l.cell(0, 1, 1).instrument, 2);
  EXPECT_EQ(l.cell(0, 2, 0).volumeCommand, VolumeCommand::Panning);
  EXPECT_EQ(l.cell(0, 2, 0).volumeParam, 64);
  EXPECT_EQ(l.cell(0, 2, 1).volumeCommand, VolumeCommand::Volume);
  EXPECT_EQ(l.cell(0, 2, 1).volumeParam, 64);
  EXPECT_EQ(l.cell(0, 3, 0).volumeCommand, VolumeCommand::Panning);
  EXPECT_EQ(l.cell(0, 3, 0).volumeParam, 0);
  EXPECT_EQ(l.cell(0, 3, 1).volumeParam, 33);
  EXPECT_EQ(l.cell(0, 4, 2).note, 0xF5);
  // A pattern gets its full 64 rows although only the first five hold cells.
  EXPECT_EQ(quarvel_test::patterns(*l)[0].GetNumRows(), 64u);
}

// The reader must still consume the note, volume and effect bytes of an entry on channel 5, or the
// entry after it would be read from the wrong position. The cell on channel 1 shows that it stays
// in step.
TEST(S3mPatterns, EntriesOfUnusedChannelsAreDiscarded) {
  Loaded l = Load(S3mWriter()
                      .channels({0, 8})
                      .cell(0, 0, 5, {.note = 0x40, .instr = 1, .volume = 10, .effect = 'A', .param = 2})
                      .cell(0, 0, 1, {.note = 0x41, .instr = 1})
                      .build());
  ASSERT_EQ(l->GetNumChannels(), 2);
  EXPECT_EQ(l.cell(0, 0, 1).note, 4 * 12 + 1 + 13);
  EXPECT_EQ(l.cell(0, 0, 0).note, NOTE_NONE);
  // Also rules out that the entry of channel 5 was moved onto a channel that exists.
  EXPECT_EQ(l.cell(0, 0, 0).command, EffectCommand::None);
}

TEST(S3mPatterns, MissingOrZeroPointersGiveEmptyPatterns) {
  Bytes b = Basic().orders({0, 1, 2, 255}).numPatterns(3).build();
  // The pattern pointers follow the 96-byte header and the 4 orders; with 2 bytes each, pattern 1
  // is at + 2 and pattern 2 at + 4. The second value, 0xFFF0, means offset 0xFFF0 * 16 = 1048320.
  const size_t pointers = 96 + 4 + 2 * 0;  // no samples
  Poke16(b, pointers + 2, 0);       // pattern 1: no pointer
  Poke16(b, pointers + 4, 0xFFF0);  // pattern 2: beyond the file
  Loaded l = Load(b);
  ASSERT_TRUE(l.ok);
  for (PATTERNINDEX p : {1, 2}) {
    // The patterns must exist and be empty, since the order list still names them.
    ASSERT_TRUE(quarvel_test::patterns(*l).IsValidPat(p)) << p;
    EXPECT_TRUE(l.cell(p, 0, 0).IsEmpty());
  }
  EXPECT_EQ(l.cell(0, 0, 0).note, 61);
}

// ---------------------------------------------------------------- effect letters

struct LetterCase {
  char letter;
  EffectCommand s3m;  // fromIT false
  EffectCommand it;   // fromIT true
};

class S3mLetters : public ::testing::TestWithParam<LetterCase> {};

// The effect is stored either as its place in the alphabet, where A is 1, or as the character
// code, where A is 65. Both must give the same command, which also has to hold for '@', stored as
// 0 or 64.
TEST_P(S3mLetters, PositionAndCharacterCodeAgree) {
  const LetterCase &c = GetParam();
  for (uint8_t stored : {uint8_t(c.letter - '@'), uint8_t(c.letter)}) {
    PatternCell cell;
    cell.command = static_cast<EffectCommand>(stored);
    cell.param = 0x12;
    CSoundFile::ConvertS3MEffect(cell, false);
    EXPECT_EQ(cell.command, c.s3m) << c.letter << " stored as " << int(stored);
    // The conversion works in place, so the raw command is put back before the second run. The
    // parameter may already have been changed by the first run, which does not matter because only
    // the command is compared.
    cell.command = static_cast<EffectCommand>(stored);
    CSoundFile::ConvertS3MEffect(cell, true);
    EXPECT_EQ(cell.command, c.it) << c.letter;
  }
}

// The two columns differ only for the backslash, which is a smooth macro in files from Impulse
// Tracker and a plain macro otherwise. '^', '_' and '@' lie inside the accepted range of
// characters but name no effect.
INSTANTIATE_TEST_SUITE_P(
    Table, S3mLetters,
    ::testing::Values(
        LetterCase{'A', EffectCommand::Speed, EffectCommand::Speed},
        LetterCase{'B', EffectCommand::PositionJump, EffectCommand::PositionJump},
        LetterCase{'C', EffectCommand::PatternBreak, EffectCommand::PatternBreak},
        LetterCase{'D', EffectCommand::VolumeSlide, EffectCommand::VolumeSlide},
        LetterCase{'E', EffectCommand::PortamentoDown, EffectCommand::PortamentoDown},
        LetterCase{'F', EffectCommand::PortamentoUp, EffectCommand::PortamentoUp},
        LetterCase{'G', EffectCommand::TonePortamento, EffectCommand::TonePortamento},
        LetterCase{'H', EffectCommand::Vibrato, EffectCommand::Vibrato},
        LetterCase{'I', EffectCommand::Tremor, EffectCommand::Tremor},
        LetterCase{'J', EffectCommand::Arpeggio, EffectCommand::Arpeggio},
        LetterCase{'K', EffectCommand::VibratoVolSlide, EffectCommand::VibratoVolSlide},
        LetterCase{'L', EffectCommand::TonePortaVolSlide, EffectCommand::TonePortaVolSlide},
        LetterCase{'M', EffectCommand::ChannelVolume, EffectCommand::ChannelVolume},
        LetterCase{'N', EffectCommand::ChannelVolumeSlide, EffectCommand::ChannelVolumeSlide},
        LetterCase{'O', EffectCommand::Offset, EffectCommand::Offset},
        LetterCase{'P', EffectCommand::PanningSlide, EffectCommand::PanningSlide},
        LetterCase{'Q', EffectCommand::Retrigger, EffectCommand::Retrigger},
        LetterCase{'R', EffectCommand::Tremolo, EffectCommand::Tremolo},
        LetterCase{'S', EffectCommand::S3mExtended, EffectCommand::S3mExtended},
        LetterCase{'T', EffectCommand::Tempo, EffectCommand::Tempo},
        LetterCase{'U', EffectCommand::FineVibrato, EffectCommand::FineVibrato},
        LetterCase{'V', EffectCommand::GlobalVolume, EffectCommand::GlobalVolume},
        LetterCase{'W', EffectCommand::GlobalVolumeSlide, EffectCommand::GlobalVolumeSlide},
        LetterCase{'X', EffectCommand::Panning, EffectCommand::Panning},
        LetterCase{'Y', EffectCommand::Panbrello, EffectCommand::Panbrello},
        LetterCase{'Z', EffectCommand::MidiMacro, EffectCommand::MidiMacro},
        LetterCase{'[', EffectCommand::ParameterExtension, EffectCommand::ParameterExtension},
        LetterCase{'\\', EffectCommand::MidiMacro, EffectCommand::SmoothMidiMacro},
        LetterCase{']', EffectCommand::DelayCut, EffectCommand::DelayCut},
        LetterCase{'^', EffectCommand::None, EffectCommand::None},
        LetterCase{'_', EffectCommand::None, EffectCommand::None},
        LetterCase{'@', EffectCommand::None, EffectCommand::None}));

// Scream Tracker writes the row as two decimal digits, so 0x32 means row 32; Impulse Tracker
// stores the plain number, and 0x32 stays row 50. Command and parameter are both set again because
// the conversion overwrites the cell.
TEST(S3mEffects, PatternBreakRowIsDecimalExceptFromIT) {
  PatternCell cell;
  cell.command = static_cast<EffectCommand>('C');
  cell.param = 0x32;
  CSoundFile::ConvertS3MEffect(cell, false);
  EXPECT_EQ(cell.param, 32);
  cell.command = static_cast<EffectCommand>('C');
  cell.param = 0x32;
  CSoundFile::ConvertS3MEffect(cell, true);
  EXPECT_EQ(cell.param, 0x32);
}

TEST(S3mEffects, ZeroEffectByteKeepsTheCellWithoutEffect) {
  // Raw bytes, because a normal cell would not store an effect of 0: 0x80 announces an effect on
  // channel 0, then come effect and parameter, and the last 0x00 ends the row. The parameter is
  // dropped along with the missing effect.
  Loaded l = Load(S3mWriter().rawPattern(0, {0x80, 0x00, 0x55, 0x00}).build());  // effect 0, parameter 0x55
  EXPECT_EQ(l.cell(0, 0, 0).command, EffectCommand::None);
  EXPECT_EQ(l.cell(0, 0, 0).param, 0);
}

// SAx in a file from 3.01 becomes the panning effect S8x with the upper bit of x flipped, so 0xA3
// turns into 0x80 | (3 ^ 8) = 0x8B. From version 3.20 it is left as it is.
TEST(S3mEffects, OldStereoControlBecomesPanning) {
  for (auto [version, want] : {std::pair<uint16_t, uint8_t>{0x1301, 0x80 | (0x3 ^ 8)}, {0x1320, 0xA3}}) {
    Loaded l = Load(S3mWriter().version(version).cell(0, 0, 0, {.effect = 'S', .param = 0xA3}).build());
    EXPECT_EQ(l.cell(0, 0, 0).command, EffectCommand::S3mExtended);
    EXPECT_EQ(l.cell(0, 0, 0).param, want) << std::hex << version;
  }
}

TEST(S3mEffects, OldZxxAsPanning) {
  // Z00 ... Z0F spread over all four channels of a Scream Tracker 3.01 file: panning.
  auto build = [](uint16_t version, uint8_t extraParam) {
    // Each channel gets two Zxx effects, with parameters 0 to 3 in the first rows and 15 down to
    // 12 from row 10. The single effect in row 20 carries the parameter that varies between the
    // loads.
    S3mWriter w;
    w.version(version);
    for (int ch = 0; ch < 4; ch++) {
      w.cell(0, ch, ch, {.effect = 'Z', .param = uint8_t(ch)});
      w.cell(0, 10 + ch, ch, {.effect = 'Z', .param = uint8_t(15 - ch)});
    }
    w.cell(0, 20, 0, {.effect = 'Z', .param = extraParam});
    return w.build();
  };
  // All parameters are below 16, so the whole file is taken to use Zxx for panning, and Z01
  // becomes S81 and Z0F becomes S8F.
  Loaded old = Load(build(0x1301, 0x05));
  EXPECT_EQ(old.cell(0, 1, 1).command, EffectCommand::S3mExtended);
  EXPECT_EQ(old.cell(0, 1, 1).param, 0x81);
  EXPECT_EQ(old.cell(0, 10, 0).param, 0x8F);
  Loaded current = Load(build(0x1320, 0x05));
  EXPECT_EQ(current.cell(0, 1, 1).command, EffectCommand::MidiMacro);
  // One large parameter anywhere decides for the whole file: Z01 on the other channel now stays a
  // macro with its parameter unchanged.
  Loaded realMacro = Load(build(0x1301, 0x40));  // a parameter of 16 or more: real macros
  EXPECT_EQ(realMacro.cell(0, 1, 1).command, EffectCommand::MidiMacro);
  EXPECT_EQ(realMacro.cell(0, 1, 1).param, 1);
}

// ---------------------------------------------------------------- tracker detection

struct TrackerCase {
  uint16_t version;
  const char *madeWith;
  bool nonSt3;  // the Scream Tracker switches are off
  bool keepsMacros;
};

class S3mTrackers : public ::testing::TestWithParam<TrackerCase> {};

// The top digit of the version word names the tracker family and the rest is its version, so
// 0x1320 is Scream Tracker 3.20. Schism Tracker words from 0x4051 on count days instead: 0x4050 +
// 62 is 62 days after 2009-10-31, which is 2010-01-01.
TEST_P(S3mTrackers, VersionWord) {
  const TrackerCase &c = GetParam();
  // 17 orders and flags 0x08 keep the Sendrix and Velvet Studio rules out of the way.
  Loaded l = Load(Basic().version(c.version).flags(0x08).orders(std::vector<uint8_t>(17, 0)).build());
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l->m_MadeWithTracker, c.madeWith) << std::hex << c.version;
  EXPECT_EQ(l->HasSwitch(PlaybackBehaviour::St3EffectMemory), !c.nonSt3);
  EXPECT_EQ(l->HasSwitch(PlaybackBehaviour::St3NoMutedChannels), !c.nonSt3);
  EXPECT_EQ(l->HasSwitch(PlaybackBehaviour::St3PortaSampleChange), !c.nonSt3);
  // Macros count as removed when the first character of a slot is zero. The fixed and the
  // parametered macros are kept or cleared together, while the global ones stay in place in either
  // case.
  EXPECT_EQ(l->m_Macros.Fixed(0)[0] != 0, c.keepsMacros);
  EXPECT_EQ(l->m_Macros.Parametered(0)[0] != 0, c.keepsMacros);
  EXPECT_STREQ(l->m_Macros.Global(0), "FF");
}

// Families 6 and 7 are not Scream Tracker, yet they keep its playback switches and their macros.
// Impulse Tracker 2.00 loses its macros, unlike 2.14 and later.
INSTANTIATE_TEST_SUITE_P(
    Table, S3mTrackers,
    ::testing::Values(TrackerCase{0x1320, "Scream Tracker 3.20", false, false},
                      TrackerCase{0x1301, "Scream Tracker 3.01", false, false},
                      TrackerCase{0x2104, "Imago Orpheus 1.04", true, true},
                      TrackerCase{0x3200, "Impulse Tracker 2.00", true, false},
                      TrackerCase{0x3214, "Impulse Tracker 2.14", true, true},
                      TrackerCase{0x3215, "Impulse Tracker 2.14p1", true, true},
                      TrackerCase{0x3217, "Impulse Tracker 2.14p3", true, true},
                      TrackerCase{0x4100, "BeRoTracker", true, true},
                      TrackerCase{0x4050, "Schism Tracker 0.50", true, true},
                      TrackerCase{0x4007, "Schism Tracker 0.7", true, true},
                      TrackerCase{0x4051, "Schism Tracker 2009-11-01", true, true},
                      TrackerCase{0x4050 + 62, "Schism Tracker 2010-01-01", true, true},
                      TrackerCase{0x4050 + 365 + 121, "Schism Tracker 2011-03-01", true, true},
                      TrackerCase{0x6000, "BeRoTracker", false, true},
                      TrackerCase{0x7000, "CreamTracker", false, true}));

TEST(S3mTrackers, SendrixAndVelvetStudio) {
  // Version 3.20, no special data, no ultra-click removal, flags only 0x10/0x40.
  Loaded sendrix = Load(Basic().ultraClick(0).orders(std::vector<uint8_t>(16, 0)).flags(0x50).build());
  // The version word still says 3.20, so this name can only come from the other header fields.
  EXPECT_EQ(sendrix->m_MadeWithTracker, "Sendrix Tracker / Quarvel");
  EXPECT_EQ(sendrix->m_LastSavedWithVersion, 0x01160000u);
  EXPECT_NE(sendrix->m_Macros.Parametered(0)[0], 0);
  EXPECT_FALSE(sendrix->HasSwitch(PlaybackBehaviour::St3EffectMemory));

  Loaded velvet = Load(Basic().ultraClick(0).tempo(20).orders(std::vector<uint8_t>(17, 0)).build());
  EXPECT_EQ(velvet->m_MadeWithTracker, "Velvet Studio");
  EXPECT_EQ(velvet->m_LastSavedWithVersion, 0u);
  EXPECT_EQ(velvet->m_Macros.Parametered(0)[0], 0);
  // Tempo 20 becomes 32 here and not 125, so the tempo rule has to run after the tracker has been
  // recognised.
  EXPECT_EQ(velvet->m_DefaultTempo, TempoValue(32));  // not counted as Scream Tracker

  // Ultra-click removal, special data or a panning table make it Scream Tracker again.
  EXPECT_EQ(Load(Basic().orders(std::vector<uint8_t>(16, 0)).ultraClick(16).build())->m_MadeWithTracker,
            "Scream Tracker 3.20");
  // Differs from a Velvet Studio file only by its special data, and the next case only by the byte
  // that announces a panning table. One such sign is enough to fall back to the version word.
  EXPECT_EQ(Load(Basic().ultraClick(0).orders(std::vector<uint8_t>(17, 0)).special(1).build())->m_MadeWithTracker,
            "Scream Tracker 3.20");
  EXPECT_EQ(Load(Basic().ultraClick(0).orders(std::vector<uint8_t>(17, 0)).panTableByte(0xFC).build())->m_MadeWithTracker,
            "Scream Tracker 3.20");
}

TEST(S3mTrackers, QuarvelWrittenFiles) {
  // The digits after the family 5 are the version, moved to the upper half of the stored number:
  // 0x117 becomes 0x01170000.
  Loaded l = Load(Basic().version(0x5117).build());
  EXPECT_EQ(l->m_MadeWithTracker, "Quarvel 1.17");
  EXPECT_EQ(l->m_LastSavedWithVersion, 0x01170000u);
  // Older versions played without the Scream Tracker switches (version upgrade).
  EXPECT_FALSE(l->HasSwitch(PlaybackBehaviour::St3EffectMemory));
  // 0x5260 means version 2.60, which is recent enough to keep the Scream Tracker switches.
  Loaded recent = Load(Basic().version(0x5260).build());
  EXPECT_EQ(recent->m_LastSavedWithVersion, 0x02600000u);
  EXPECT_TRUE(recent->HasSwitch(PlaybackBehaviour::St3EffectMemory));
}

// Family 8 is not known to the reader. The file must still load, with the format's general name
// and no guess at a tracker.
TEST(S3mTrackers, UnknownFamilyLeavesTheDefaultText) {
  Loaded l = Load(Basic().version(0x8123).build());
  EXPECT_EQ(l->m_MadeWithTracker, "ScreamTracker 3");
}

// ---------------------------------------------------------------- damaged files

TEST(S3mDamaged, SampleHeadersAndDataOutsideTheFile) {
  S3mSampleSpec s = S3mSampleSpec::ramp(100);
  Bytes b = Basic().sample(1, s).sample(2, s).build();
  // The sample pointers follow the header and the 2 default orders, so sample 2's pointer sits 2
  // bytes after sample 1's.
  const size_t pointers = 96 + 2;
  Poke16(b, pointers + 2, 0xFFFF);  // sample 2's header far beyond the end
  Loaded l = Load(b);
  ASSERT_TRUE(l.ok);
  // One bad pointer must cost only its own sample: the first keeps its 100 frames, and the second
  // stays empty and unnamed.
  EXPECT_EQ(l->GetSample(1).length, 100u);
  EXPECT_EQ(l->GetSample(2).length, 0u);
  EXPECT_STREQ(l->GetSampleName(2), "");
}

// The header claims about 268 million frames, but only 100 are there. Length and loop end must
// follow the real data, and so must the memory taken; the limit of 1000 bytes would catch a buffer
// sized by the header before the cut.
TEST(S3mDamaged, HugeSampleLengthIsCutToTheData) {
  S3mSampleSpec s = S3mSampleSpec::ramp(100);
  s.length = 0x0FFFFFFF;
  s.loopStart = 0;
  s.loopEnd = 0x0FFFFFFF;
  s.flags = 1;
  Loaded l = Load(Basic().sample(1, s).build());
  const SongSample &smp = l->GetSample(1);
  EXPECT_EQ(smp.length, 100u);
  EXPECT_LT(smp.GetAllocatedBytes(), 1000u);
  EXPECT_EQ(smp.Data8()[99], 99);
  EXPECT_EQ(smp.loopEnd, 100u);
}

TEST(S3mDamaged, TruncatedFilesLoadWhatIsThere) {
  S3mSampleSpec s = S3mSampleSpec::ramp(300);
  const Bytes full = Basic().sample(1, s).cell(0, 10, 1, {.note = 0x30, .instr = 1, .effect = 'D', .param = 0x0F}).build();
  // Cuts the file at many places, from just after the fixed header to near its end. The result is
  // ignored on purpose, since some of these lengths may be refused; the loop only requires that
  // loading returns.
  for (size_t size = 97; size < full.size(); size += 7) {
    Bytes b(full.begin(), full.begin() + size);
    CSoundFile song;
    song.LoadModule(FileCursor::FromMemory(b.data(), b.size()));
  }
  // The sample data comes last in the file, so dropping 50 bytes leaves 250 of its 300 frames, and
  // the song still loads.
  Bytes b(full.begin(), full.end() - 50);
  Loaded l = Load(b);
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l->GetSample(1).length, 250u);
}

TEST(S3mDamaged, RandomBytesAfterAValidHeader) {
  // The fixed seed makes all 200 rounds the same on each run, so a failing round can be repeated.
  std::mt19937 rng(1234);
  const Bytes header = S3mWriter().orders({0, 1, 2}).numPatterns(3).numSamples(4).build();
  for (int round = 0; round < 200; round++) {
    // Keeps the 96-byte header, 3 orders, 4 sample pointers (8 bytes) and 3 pattern pointers (6
    // bytes), 113 bytes in all. The loop below then replaces those 14 pointer bytes; as a pointer
    // counts in steps of 16 bytes, the added 4 lets a few land just past the end.
    Bytes b(header.begin(), header.begin() + 96 + 3 + 8 + 6);
    const size_t extra = rng() % 3000;
    for (size_t i = 0; i < extra; i++) b.push_back(uint8_t(rng()));
    // Pointers somewhere into the random part.
    for (size_t i = 96 + 3; i < b.size() && i < 96 + 3 + 14; i += 2) Poke16(b, i, uint16_t(rng() % (b.size() / 16 + 4)));
    Loaded l = Load(b);
    // The header and pointer lists are intact, so loading has to succeed whatever the pointers
    // lead to.
    EXPECT_TRUE(l.ok);
    // Playing through the random patterns must come to an end, even with jumps and loops among
    // their effects.
    l->WalkSong(AdjustMode::NoAdjust, LengthTarget::Whole());
  }
}

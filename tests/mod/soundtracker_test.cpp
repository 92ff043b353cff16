// The two untagged-pattern families: SoundTracker 2.6 / Ice Tracker files built from shared
// tracks, and 15-sample Soundtracker files with their plausibility tests and variant detection.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/engine_access.hpp"
#include "common/loaded_song.hpp"
#include "common/mod_writer.hpp"
#include "soundlib/model/Sndfile.h"
#include "support/FileCursor.h"

using namespace Quarvel;
using quarvel_test::ModSampleSpec;
using quarvel_test::ModWriter;
using Bytes = std::vector<uint8_t>;

namespace {

using quarvel_test::Load;
using quarvel_test::Loaded;

// Returns a reference, not a copy, so the loaded song has to stay alive for as long as the result
// is used.
const PatternCell &Cell(CSoundFile &song, PATTERNINDEX pat, ROWINDEX row, CHANNELINDEX ch) {
  return quarvel_test::patterns(song)[pat].GetCell(row, ch);
}

}  // namespace

// ---------------------------------------------------------------- SoundTracker 2.6 / Ice Tracker

TEST(IceLoader, TracksBecomePatterns) {
  // Both tags share one file layout and go through the same checks; only the expected tracker name
  // depends on the tag.
  for (const char *tag : {"MTN", "IT10"}) {
    ModWriter w = ModWriter::ice(tag);
    // Order 2 names writer pattern 0 again, so the three orders refer to only two written
    // patterns. The loop is given as start 8 and length 32, both in bytes.
    w.title("ice song").orders({0, 1, 0}).sample(2, ModSampleSpec::ramp(40).looped(8, 32));
    w.note(0, 0, 0, 61, 2).note(0, 63, 3, 49, 2).note(1, 5, 2, 73, 2, 0xC, 0x20);
    Loaded l = Load(w.build());
    // Stops here on failure, because everything below reads from the loaded song.
    ASSERT_TRUE(l.ok) << tag;
    EXPECT_EQ(l->GetType(), ModuleType::MOD);
    EXPECT_EQ(l->m_MadeWithTracker, std::string(tag) == "MTN" ? "SoundTracker 2.6" : "Ice Tracker 1.0 / 1.1");
    EXPECT_EQ(l->m_SongName, "ice song");
    EXPECT_EQ(l->GetNumChannels(), 4);
    EXPECT_FALSE(l->HasSwitch(PlaybackBehaviour::ModOneShotLoops));
    EXPECT_TRUE(l->HasFlag(SongFlags::ProTrackerMode));
    EXPECT_EQ(l->m_SamplePreAmp, 64u);
    // One pattern per order, built from that order's tracks.
    for (ORDERINDEX i = 0; i < 3; i++) EXPECT_EQ(l->Order()[i], i);
    EXPECT_EQ(l->Order()[3], ORDER_STOP);
    EXPECT_EQ(Cell(*l.song, 0, 0, 0).note, 61);
    EXPECT_EQ(Cell(*l.song, 0, 63, 3).note, 49);
    EXPECT_EQ(Cell(*l.song, 1, 5, 2).command, EffectCommand::Volume);
    // Pattern 2 is built from order 2, which uses the tracks of writer pattern 0, so the note from
    // row 0 of channel 0 shows up a second time.
    EXPECT_EQ(Cell(*l.song, 2, 0, 0).note, 61);
    const SongSample &s = l->GetSample(2);
    EXPECT_EQ(s.loopStart, 8u);
    // Start 8 plus length 32 gives an end of 40, which is also the full length of the sample.
    EXPECT_EQ(s.loopEnd, 40u);
    ASSERT_TRUE(s.HasData());
    // Byte i of a ramp has the value i, so the last byte being 39 shows that the sample data was
    // read from the right offset and to its end.
    EXPECT_EQ(s.Data8()[39], 39);
  }
}

// Each case changes one field of a valid file and checks that the SoundTracker 2.6 label appears
// only if the file still fits. The label is compared, and not just the load result, because a file
// this reader turns down may still be accepted by another one.
TEST(IceLoader, Identification) {
  Bytes good = ModWriter::ice("MTN").orders({0}).build();
  EXPECT_TRUE(Load(good).ok);
  Bytes b = good;
  b[1467] = 'X';  // "MTN" must be followed by a zero byte
  // Passes when the load fails or when some other tracker is reported; the second load runs only
  // if the first one succeeded.
  EXPECT_FALSE(Load(b).ok && Load(b)->m_MadeWithTracker == "SoundTracker 2.6");
  b = good;
  b[950] = 129;  // more than 128 orders
  EXPECT_NE(Load(b)->m_MadeWithTracker, "SoundTracker 2.6");
  b = good;
  // The table at 952 holds four track numbers per order, so with a single order only entries 0 to
  // 3 are in use. Entry 100 belongs to an order that is never played, which shows that unused
  // entries are checked too.
  b[952 + 100] = b[951] + 1;  // a track number beyond the track count
  EXPECT_NE(Load(b)->m_MadeWithTracker, "SoundTracker 2.6");
  b = good;
  b[952 + 100] = b[951];  // the track count itself is accepted
  EXPECT_EQ(Load(b)->m_MadeWithTracker, "SoundTracker 2.6");
  // The tag takes bytes 1464 to 1466, so a file of 1467 bytes ends just before the zero byte that
  // has to follow it.
  good.resize(1467);
  EXPECT_FALSE(Load(good).ok && Load(good)->m_MadeWithTracker == "SoundTracker 2.6");
}

TEST(IceLoader, EffectsThatDoNotExistAreDropped) {
  ModWriter w = ModWriter::ice("IT10");
  // Pairs of effect and parameter. The index is also the row the effect is written to and the
  // position of its result in the expected list, so the two tables must keep the same order and
  // length.
  const uint8_t fx[][2] = {{0x0, 0x00}, {0x5, 0x11}, {0x6, 0x11}, {0x7, 0x11}, {0x8, 0x11}, {0x9, 0x11},
                           {0xE, 0x10}, {0xE, 0x01}, {0x4, 0x11}, {0xA, 0x01}, {0x0, 0x37}};
  for (int i = 0; i < 11; i++) w.effect(0, i, 1, fx[i][0], fx[i][1]);
  Loaded l = Load(w.build());
  // The parameter matters as well as the effect number: effect 0 is dropped with parameter 0x00
  // but becomes an arpeggio with 0x37, and effect 0xE is dropped with 0x10 but kept with 0x01.
  const EffectCommand expect[] = {EffectCommand::None,        EffectCommand::None,    EffectCommand::None,
                                  EffectCommand::None,        EffectCommand::None,    EffectCommand::None,
                                  EffectCommand::None,        EffectCommand::ModExtended, EffectCommand::Vibrato,
                                  EffectCommand::VolumeSlide, EffectCommand::Arpeggio};
  for (int i = 0; i < 11; i++) EXPECT_EQ(Cell(*l.song, 0, i, 1).command, expect[i]) << i;
}

// A speed command with two different nibbles is expanded by the loader into one plain speed
// command on each following row, until another speed command replaces it. The test reads the
// expanded commands back row by row.
TEST(IceLoader, AlternatingSpeeds) {
  ModWriter w = ModWriter::ice("MTN");
  w.orders({0, 1});
  w.effect(0, 60, 0, 0xF, 0x64);  // speeds 6 and 4 in turn, from row 60
  w.effect(1, 2, 1, 0xF, 0x03);   // ends the alternation
  w.effect(1, 4, 2, 0xF, 0x55);   // equal nibbles: plain speed 5
  Loaded l = Load(w.build());
  // Returns the speed set on a row, or -1 if there is none. It searches the channels from 0
  // upwards, so the check doesn't depend on the channel the loader picks for the commands it adds;
  // if a row held two, the lowest channel would win.
  auto speedAt = [&](PATTERNINDEX p, ROWINDEX r) -> int {
    for (CHANNELINDEX c = 0; c < 4; c++) {
      const PatternCell &cell = Cell(*l.song, p, r, c);
      if (cell.command == EffectCommand::Speed) return cell.param;
    }
    return -1;
  };
  EXPECT_EQ(speedAt(0, 60), 6);
  EXPECT_EQ(speedAt(0, 61), 4);
  EXPECT_EQ(speedAt(0, 62), 6);
  EXPECT_EQ(speedAt(0, 63), 4);
  // Rows 60 to 63 give 6, 4, 6, 4, so the next value in turn is 6. The alternation doesn't start
  // afresh at a pattern boundary, it simply goes on.
  EXPECT_EQ(speedAt(1, 0), 6);  // carried into the next pattern
  EXPECT_EQ(speedAt(1, 1), 4);
  // The new command is on channel 1 and the search starts at channel 0, so getting 3 also shows
  // that no alternating speed was left on channel 0 of this row.
  EXPECT_EQ(speedAt(1, 2), 3);
  EXPECT_EQ(speedAt(1, 3), -1);
  EXPECT_EQ(speedAt(1, 4), 5);
  // 0x55 must not start another alternation, so the row after it stays without a speed command.
  EXPECT_EQ(speedAt(1, 5), -1);
  EXPECT_EQ(speedAt(0, 59), -1);
}

// ---------------------------------------------------------------- 15-sample Soundtracker files

namespace {

// The smallest convincing 15-sample file, used as the valid starting point by several tests below.
// It holds no effects, so variant detection has nothing to go on. The writer is returned by value,
// so that a test can chain further settings before building.
ModWriter Plain15() {
  ModWriter w = ModWriter::soundtracker15();
  w.title("st song").orders({0, 1}).sample(1, ModSampleSpec::ramp(64).named("bass"));
  w.note(0, 0, 0, 61, 1).note(1, 10, 3, 49, 1);
  return w;
}

}  // namespace

TEST(M15Loader, PlainFileLoads) {
  Loaded l = Load(Plain15().build());
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l->GetType(), ModuleType::MOD);
  EXPECT_EQ(l->GetNumChannels(), 4);
  // All 15 slots count, although only the first one has data.
  EXPECT_EQ(l->GetNumSamples(), 15);
  EXPECT_EQ(l->m_SongName, "st song");
  EXPECT_EQ(std::string(l->GetSampleName(1)), "bass");
  EXPECT_EQ(l->m_DefaultTempo, TempoValue(125));
  EXPECT_TRUE(l->HasFlag(SongFlags::ProTrackerMode));
  EXPECT_FALSE(l->HasSwitch(PlaybackBehaviour::ModOneShotLoops));
  EXPECT_EQ(l->Order()[1], 1);
  EXPECT_EQ(l->Order()[2], ORDER_STOP);
  EXPECT_EQ(Cell(*l.song, 1, 10, 3).note, 49);
  EXPECT_EQ(l->GetSample(1).Data8()[63], 63);
  // No effects and the usual tempo byte: nothing points past the first Soundtracker.
  EXPECT_EQ(l->m_MadeWithTracker, "Ultimate Soundtracker 1.0-1.21");
}

// These files carry no tag, so the loader can only judge whether the header values make sense.
// Each case spoils one aspect of a valid file and expects the load to be refused.
TEST(M15Loader, PlausibilityTests) {
  // The offsets used by the cases follow from the layout: a 20-byte title, then 15 sample headers
  // of 30 bytes each, which end at 470. In a header the name is followed by the length at 22, the
  // finetune at 24 and the volume at 25. Byte 470 is the order count, 471 the tempo, and 472
  // starts 128 order entries, so the header ends at 600. The damage functions capture nothing,
  // which lets them convert to plain function pointers.
  struct Case {
    const char *name;
    void (*damage)(Bytes &);
  } cases[] = {
      {"song name byte 0x81", [](Bytes &b) { b[3] = 0x81; }},
      {"song name control byte", [](Bytes &b) { b[0] = 0x07; }},
      {"volume above 64", [](Bytes &b) { b[20 + 25] = 65; }},
      {"finetune upper bits", [](Bytes &b) { b[20 + 24] = 0x10; }},
      {"length above 0x8000 words", [](Bytes &b) { b[20 + 22] = 0x80, b[20 + 23] = 0x01; }},
      {"more than 32 bad name bytes", [](Bytes &b) {
         // Two names with 17 bad bytes each make 34. Neither name has more than 32 by itself, so
         // the case works only if the bad bytes are counted across all names.
         for (int s = 0; s < 2; s++)
           for (int i = 0; i < 17; i++) b[20 + 30 * s + i] = 0x90;
       }},
      {"more than 128 orders", [](Bytes &b) { b[470] = 129; }},
      {"tempo byte above 220", [](Bytes &b) { b[471] = 221; }},
      {"order entry above 63", [](Bytes &b) { b[472 + 100] = 64; }},
      {"too short for its header", [](Bytes &b) { b.resize(599); }},
      {"far too short for its samples", [](Bytes &b) {
         // Each header claims 0x8000 words, or 65536 bytes, one word below the length that the
         // case above uses to be refused. Together the 15 samples claim 983040 bytes.
         for (int s = 0; s < 15; s++) b[20 + 30 * s + 22] = 0x80, b[20 + 30 * s + 23] = 0x00;
         // Exactly the header remains, so this file is refused for its missing data and not for a
         // cut header, as in the 599-byte case.
         b.resize(600);
       }},
  };
  // Without this check, a baseline that fails to load for some other reason would make every
  // refusal below pass.
  ASSERT_TRUE(Load(Plain15().build()).ok);
  for (const Case &c : cases) {
    // Built anew for each case, so the damage doesn't add up.
    Bytes b = Plain15().build();
    c.damage(b);
    EXPECT_FALSE(Load(b).ok) << c.name;
  }
  // Up to 32 bad name bytes in total are tolerated.
  Bytes b = Plain15().build();
  // Offset 20 is the name of sample 1 and offset 50 that of sample 2. 16 bad bytes in each make
  // 32, exactly the number still allowed.
  for (int i = 0; i < 16; i++) b[20 + i] = 0x90, b[50 + i] = 0x90;
  EXPECT_TRUE(Load(b).ok);
}

// One feature added to a minimal file and the tracker name it should lead to. The case name
// becomes part of the test name, so it may hold only letters, digits and underscores.
struct VariantCase {
  const char *name;
  void (*build)(ModWriter &);
  const char *madeWith;
};

class M15Variants : public ::testing::TestWithParam<VariantCase> {};

TEST_P(M15Variants, Detection) {
  ModWriter w = ModWriter::soundtracker15();
  // The shared minimum for every variant: one order and one note. The variant's own function runs
  // after this and adds the feature that detection should notice.
  w.orders({0}).note(0, 0, 0, 61, 1);
  GetParam().build(w);
  Loaded l = Load(w.build());
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l->m_MadeWithTracker, GetParam().madeWith);
}

// The cases are best read in pairs. The two with a timer tempo differ only in the sample name,
// where the st-01: prefix points to the older tracker. The volume_command and long_empty_run cases
// both use effect 0xC; in the first a note follows on the next row, while in the second rows 3 to
// 63 stay empty, which moves the result to a later tracker.
INSTANTIATE_TEST_SUITE_P(
    Variants, M15Variants,
    ::testing::Values(
        VariantCase{"nothing", [](ModWriter &) {}, "Ultimate Soundtracker 1.0-1.21"},
        VariantCase{"disk_names_and_timer_tempo",
                    [](ModWriter &w) { w.restart(100).sample(1, ModSampleSpec::ramp(8).named("st-01:drum")); },
                    "Ultimate Soundtracker 1.8-2.0"},
        VariantCase{"named_samples_and_timer_tempo",
                    [](ModWriter &w) { w.restart(100).sample(1, ModSampleSpec::ramp(8).named("drum")); },
                    "SoundTracker 2.0 / D.O.C. Sountracker II"},
        // A note soon after the volume command: not a long run of empty cells.
        VariantCase{"volume_command", [](ModWriter &w) { w.effect(0, 1, 0, 0xC, 0x20).note(0, 2, 0, 61, 1); },
                    "SoundTracker 2.0 / D.O.C. Sountracker II"},
        VariantCase{"speed_command", [](ModWriter &w) { w.effect(0, 1, 0, 0xF, 0x03); },
                    "Defjam Soundtracker III / Alpha Flight SoundTracker IV / D.O.C. SoundTracker IV / VI"},
        VariantCase{"long_sample", [](ModWriter &w) { w.sample(1, ModSampleSpec::ramp(10000)); },
                    "Master Soundtracker 1.0"},
        VariantCase{"break_to_row_0", [](ModWriter &w) { w.effect(0, 5, 0, 0xD, 0x00); },
                    "SoundTracker 2.0 / 2.1 / 2.2"},
        VariantCase{"position_jump", [](ModWriter &w) { w.effect(0, 5, 0, 0xB, 0x00); },
                    "SoundTracker 2.0 / 2.1 / 2.2"},
        // A volume command followed by more than 32 empty cells.
        VariantCase{"long_empty_run", [](ModWriter &w) { w.effect(0, 2, 3, 0xC, 0x10); },
                    "SoundTracker 2.0 / 2.1 / 2.2"}),
    [](const auto &info) { return std::string(info.param.name); });

// In this format the byte set by restart() is read as a tempo. The usual value 120 and the value 0
// both give the default of 125; for the other values the tempo rises with the byte, from 60 at 1
// to 725 at 220. 220 is the largest byte that the plausibility tests let through.
TEST(M15Loader, TimerTempo) {
  struct Case {
    uint8_t byte;
    uint32_t tempo;
  } cases[] = {{120, 125}, {0, 125}, {100, 102}, {1, 60}, {220, 725}};
  for (const Case &c : cases) {
    Loaded l = Load(Plain15().restart(c.byte).build());
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l->m_DefaultTempo, TempoValue(c.tempo)) << int(c.byte);
  }
}

TEST(M15Loader, UltimateSoundtrackerEffects) {
  ModWriter w = ModWriter::soundtracker15();
  w.orders({0});
  w.effect(0, 0, 0, 0x1, 0x37);  // arpeggio
  w.effect(0, 1, 0, 0x2, 0x03);  // pitch bend up by 3
  w.effect(0, 2, 0, 0x2, 0x30);  // pitch bend down by 3
  w.effect(0, 3, 0, 0x0, 0x47);  // arpeggio written as effect 0
  w.effect(0, 4, 0, 0x3, 0x10);  // no such effect
  Loaded l = Load(w.build());
  // The same effect numbers mean different things in different variants, so the checks below make
  // sense only if detection chose this one. An effect added to the test could change the choice.
  ASSERT_EQ(l->m_MadeWithTracker, "Ultimate Soundtracker 1.0-1.21");
  EXPECT_EQ(Cell(*l.song, 0, 0, 0).command, EffectCommand::Arpeggio);
  EXPECT_EQ(Cell(*l.song, 0, 0, 0).param, 0x37);
  EXPECT_EQ(Cell(*l.song, 0, 1, 0).command, EffectCommand::PortamentoUp);
  EXPECT_EQ(Cell(*l.song, 0, 1, 0).param, 3);
  EXPECT_EQ(Cell(*l.song, 0, 2, 0).command, EffectCommand::PortamentoDown);
  // The digit moves down from the high nibble: 0x30 becomes a downward bend of 3, not of 48.
  EXPECT_EQ(Cell(*l.song, 0, 2, 0).param, 3);
  EXPECT_EQ(Cell(*l.song, 0, 3, 0).command, EffectCommand::Arpeggio);
  EXPECT_EQ(Cell(*l.song, 0, 4, 0).command, EffectCommand::None);
}

// Here the file has to be recognised as a later variant, in which effects 0xD and 0xE are volume
// slides and the speed command exists. The rows also cover a slide that carries over from one cell
// to the next.
TEST(M15Loader, LaterSoundtrackerEffects) {
  ModWriter w = ModWriter::soundtracker15();
  w.orders({0});
  w.effect(0, 0, 0, 0xF, 0x23);  // speed: only the low nibble
  w.effect(0, 1, 0, 0xC, 0xC0);  // volume: 7 bits
  w.effect(0, 2, 1, 0xE, 0x02);  // auto volume slide down 2 ...
  // This cell has an effect of its own, so the carried slide is expected in the volume column
  // instead of the effect column.
  w.note(0, 3, 1, 61, 1, 0x3, 0x10);  // ... carried into the next cells with a parameter
  w.note(0, 4, 1, 61, 1, 0x4, 0x00);  // a zero parameter ends it
  // Has the same effect and parameter as row 3, but comes after the row that ended the slide, so
  // it must stay without a volume command.
  w.note(0, 5, 1, 61, 1, 0x3, 0x10);
  w.effect(0, 6, 2, 0xD, 0x05);  // score 3: still a volume slide
  w.note(0, 7, 0, 61, 1);        // not a long run of empty cells after it
  Loaded l = Load(w.build());
  ASSERT_EQ(l->m_MadeWithTracker, "Defjam Soundtracker III / Alpha Flight SoundTracker IV / D.O.C. SoundTracker IV / VI");
  EXPECT_EQ(Cell(*l.song, 0, 0, 0).command, EffectCommand::Speed);
  // 0x23 keeps only its low nibble, 3.
  EXPECT_EQ(Cell(*l.song, 0, 0, 0).param, 3);
  // 0xC0 without its top bit is 0x40, which is full volume.
  EXPECT_EQ(Cell(*l.song, 0, 1, 0).param, 0x40);
  EXPECT_EQ(Cell(*l.song, 0, 2, 1).command, EffectCommand::VolumeSlide);
  EXPECT_EQ(Cell(*l.song, 0, 2, 1).param, 0x02);
  EXPECT_EQ(Cell(*l.song, 0, 3, 1).volumeCommand, VolumeCommand::VolSlideDown);
  EXPECT_EQ(Cell(*l.song, 0, 3, 1).volumeParam, 2);
  EXPECT_EQ(Cell(*l.song, 0, 4, 1).volumeCommand, VolumeCommand::None);
  EXPECT_EQ(Cell(*l.song, 0, 5, 1).volumeCommand, VolumeCommand::None);
  EXPECT_EQ(Cell(*l.song, 0, 6, 2).command, EffectCommand::VolumeSlide);
}

TEST(M15Loader, LoopedSamplesStartAtTheirLoop) {
  // Loop start stored in bytes (10), loop length 20 words: the first 10 bytes are not played.
  ModSampleSpec s = ModSampleSpec::ramp(100);
  // Sets the stored number directly. The loader takes it as 10 bytes, although the length in the
  // next field counts words.
  s.storedLoopStartWords = 10;
  s.storedLoopLengthWords = 20;
  Loaded l = Load(Plain15().sample(1, s).sample(2, ModSampleSpec::ramp(30)).build());
  ASSERT_TRUE(l.ok);
  const SongSample &a = l->GetSample(1);
  // The 10 bytes before the loop are removed, so 90 of the 100 remain and the loop now starts at
  // 0. Its 20 words give an end of 40 bytes.
  EXPECT_EQ(a.length, 90u);
  EXPECT_EQ(a.loopStart, 0u);
  EXPECT_EQ(a.loopEnd, 40u);
  EXPECT_TRUE(a.flags[SampleFlags::Loop]);
  // The ramp value 10 at position 0 shows that the front of the sample was cut off, not its end.
  EXPECT_EQ(a.Data8()[0], 10);
  // Sample 2 is stored after sample 1. Its last value is right only if the loader stepped over all
  // 100 stored bytes of sample 1 and not just the 90 it keeps.
  EXPECT_EQ(l->GetSample(2).Data8()[29], 29);
}

// There are no expectations on the results, since a damaged file may load or be refused. The test
// passes if every call returns.
TEST(M15Loader, DamagedFilesNeverCrash) {
  const Bytes full = Plain15().sample(3, ModSampleSpec::square(500).looped(100, 300)).build();
  // Cuts the file at every seventh length, starting with an empty file, so the cuts fall inside
  // the header, the patterns and the sample data.
  for (size_t size = 0; size <= full.size(); size += 7) Load(Bytes(full.begin(), full.begin() + size));
  // A fixed seed gives the same damage on every run with the same C library, so that a failure can
  // be repeated.
  std::srand(5);
  for (int round = 0; round < 200; round++) {
    Bytes b = full;
    for (int i = 0; i < 8; i++) b[size_t(std::rand()) % b.size()] = uint8_t(std::rand());
    Load(b);
  }
}

// ---------------------------------------------------------------- writer variants as fuzz seeds

// Every layout the writer produces loads as the reader it was meant for. With
// QUARVEL_FUZZ_SEED_DIR set, the files are also written there as a seed corpus for fuzz_load.
TEST(WriterVariants, LoadAsIntended) {
  std::vector<std::pair<std::string, Bytes>> files;
  // Takes the writer by value and adds the same two samples and cells to each layout, so the files
  // differ only in format, tag and order list.
  auto add = [&](std::string name, ModWriter w) {
    w.sample(1, ModSampleSpec::square(64).looped(16, 32)).sample(2, ModSampleSpec::ramp(30));
    w.note(0, 0, 0, 61, 1, 0xC, 0x30).note(0, 16, 1, 49, 2, 0xA, 0x01).effect(0, 63, 0, 0xD, 0x00);
    files.emplace_back(std::move(name), w.build());
  };
  for (const char *tag : {"M.K.", "M!K!", "FLT4", "6CHN", "8CHN", "12CH", "OCTA", "CD61", "FA08", "TDZ6"})
    add(std::string("tag-") + tag, ModWriter(tag).orders({0, 1, 0}));
  // FLT8 stores an eight-channel pattern as two four-channel halves, so the second whole pattern
  // has the number 2.
  add("flt8", ModWriter("FLT8").orders({0, 2}));
  add("m15", ModWriter::soundtracker15().orders({0, 1}));
  add("ice", ModWriter::ice("MTN").orders({0, 1}));
  add("it10", ModWriter::ice("IT10").orders({0}));
  ModSampleSpec adpcm;
  adpcm.adpcm = true;
  adpcm.adpcmTable = {0, 1, 2, 4, 8, 16, 32, 64, -1, -2, -4, -8, -16, -32, -64, -128};
  adpcm.adpcmNibbles.assign(32, 0x19);
  // Built without add(), which would replace sample 1 with the square wave and so lose the ADPCM
  // data.
  files.emplace_back("adpcm", ModWriter("M.K.").sample(1, adpcm).note(0, 0, 0, 61, 1).build());

  for (const auto &[name, bytes] : files) {
    Loaded l = Load(bytes);
    EXPECT_TRUE(l.ok) << name;
    EXPECT_EQ(l->GetType(), ModuleType::MOD) << name;
  }
  // Without the variable nothing is written, so a normal test run leaves no files behind.
  if (const char *dir = std::getenv("QUARVEL_FUZZ_SEED_DIR")) {
    std::filesystem::create_directories(dir);
    for (const auto &[name, bytes] : files) {
      // Binary mode is needed because on Windows text mode would expand each newline byte in the
      // module data.
      std::ofstream out(std::filesystem::path(dir) / (name + ".mod"), std::ios::binary);
      out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    }
  }
}

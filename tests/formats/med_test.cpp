// OctaMED reader: MMD0 to MMD3 layouts, tempo modes, samples, expansion texts, commands and
// command pages, multi-octave, synthetic and hybrid instruments, hold and decay.
#include "common/model_helpers.hpp"
#include "common/engine_access.hpp"
#include "common/song_builder.hpp"
#include "formats/formats_support.hpp"
#include "formats/peer_check.hpp"

using namespace formats_test;
using quarvel_test::MedBlock;
using quarvel_test::MedSample;
using quarvel_test::MedSynth;
using quarvel_test::MedWriter;

namespace {

// Baseline song that most tests here load as it is or change in one respect. Cells are keyed {row,
// track} and hold note, instrument, command and parameter. The expected values in the tests below
// are derived from these numbers, so changing one here means recalculating them there.
MedWriter Basic(char version = '0') {
  MedWriter w;
  w.version = version;
  w.tempo = 33;
  w.speed = 3;
  w.flags = 0x00;  // fast volume slides
  w.orders = {0, 1, 0};
  w.songName = "med song";
  w.annotation = "line one\nline two";
  // Loop fields count 16-bit words: start 5 and length 10 mean bytes 10 to 30 of the 40, which
  // stays inside the sample.
  w.samples.push_back({.data = quarvel_test::Ramp(40), .repWords = 5, .repLenWords = 10, .volume = 48, .transpose = -12, .finetune = -2, .name = "first"});
  // Volume 70 exceeds the scale's top of 64 on purpose, and type 0x10 marks 16-bit data, so the
  // four bytes make two frames.
  w.samples.push_back({.data = Bytes{0x12, 0x34, 0xFF, 0xFE}, .volume = 70, .type = 0x10, .name = "sixteen"});
  // A negative type with no data still takes up slot 3, so the sample count must stay at three.
  w.samples.push_back({.data = {}, .type = -1, .name = "synth"});
  MedBlock b0;
  b0.cells[{0, 0}] = {13, 1, 0x0C, 0x32};
  b0.cells[{1, 3}] = {1, 35, 0x0F, 0x00};
  MedBlock b1;
  b1.tracks = 6;
  b1.rows = 32;
  // This cell sits in the last row and last track of the wider, shorter block, so a reader that
  // used block 0's dimensions would miss it.
  b1.cells[{31, 5}] = {0x3F, 2, 0x0B, 0x01};
  w.blocks = {b0, b1};
  return w;
}

// The song played from its start, one tick step at a time: f() after each of n ticks.
template <typename F>
std::vector<int64_t> TraceTicks(Loaded &l, size_t n, F f) {
  quarvel_test::start_song(*l, 44100);
  std::vector<int64_t> out;
  for (size_t i = 0; i < n && l->ProcessTick(); i++) out.push_back(f(quarvel_test::playback(*l).voices[0]));
  return out;
}

// n signed bytes of the value v.
Bytes Filled(size_t n, int v) { return Bytes(n, static_cast<uint8_t>(v)); }

// An MMD1 song with every instrument kind that needs instruments and a block with command pages.
MedWriter RichSong() {
  MedWriter w = Basic('1');
  MedSynth synth;
  synth.waves = {Filled(32, 20), Filled(64, -20)};
  synth.volumeTable = {64, 0xF1, 3, 0xF2, 2, 0xFE, 0};
  synth.waveTable = {0xF0, 2, 1, 0xFE, 0};
  MedSynth hybrid;
  hybrid.hybridData = Filled(200, 10);
  hybrid.volumeTable = {40, 0xF3, 1, 0xFB};
  w.samples = {{.data = Filled(7 * 16, 3), .repWords = 2, .repLenWords = 4, .type = 2, .hold = 3, .decay = 5},
               {.type = -1, .synth = synth},
               {.repWords = 10, .repLenWords = 20, .type = -2, .synth = hybrid},
               {.data = Filled(100, 1), .hold = 2}};
  w.blocks[0].cells[{5, 0}] = {13, 1, 0x0C, 0x20};
  w.blocks[0].cells[{6, 1}] = {20, 2, 0, 0};
  w.blocks[0].cells[{7, 2}] = {30, 3, 0x01, 0x01};
  w.blocks[0].pages.resize(2);
  w.blocks[0].pages[0][{5, 0}] = {0x0D, 0x02};
  w.blocks[0].pages[1][{7, 2}] = {0x0C, 0x30};
  return w;
}

}  // namespace

TEST(Med, Mmd0SongSamplesAndTexts) {
  Loaded l = Load(Basic().build());
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l->GetType(), ModuleType::MED);
  EXPECT_EQ(l->m_MadeWithTracker, "OctaMED (MMD0)");
  EXPECT_EQ(l->m_SongName, "med song");
  EXPECT_EQ(l->m_SongMessage, "line one\rline two");
  EXPECT_EQ(l->m_DefaultSpeed, 3u);
  // Without the BPM bit, the stored tempo is scaled by a ratio of clock constants. The integer
  // division gives 124 for 33, with the fraction dropped.
  EXPECT_EQ(l->m_DefaultTempo, TempoValue(33 * 3579545 / 948652));
  EXPECT_TRUE(l->HasFlag(SongFlags::FastVolumeSlides));
  EXPECT_EQ(l->GetNumChannels(), 6);  // the widest block
  EXPECT_EQ(Orders(*l, 4), (std::vector<PATTERNINDEX>{0, 1, 0, ORDER_STOP}));

  ASSERT_EQ(l->GetNumSamples(), 3);
  const SongSample &s1 = l->GetSample(1);
  EXPECT_EQ(l.sampleName(1), "first");
  // Volumes are scaled by four, so 48 becomes 192. Finetune is scaled by sixteen, so -2 becomes
  // -32.
  EXPECT_EQ(s1.volume, 192);
  EXPECT_EQ(s1.transpose, -12);
  EXPECT_EQ(s1.finetune, -32);
  EXPECT_EQ(s1.length, 40u);
  EXPECT_EQ(s1.loopStart, 10u);
  EXPECT_EQ(s1.loopEnd, 30u);
  EXPECT_TRUE(s1.flags[SampleFlags::Loop]);
  EXPECT_EQ(s1.Data8()[39], 39);
  const SongSample &s2 = l->GetSample(2);
  // The stored 70 is first limited to 64 and then scaled by four; without the limit it would be
  // 280.
  EXPECT_EQ(s2.volume, 256);
  EXPECT_TRUE(s2.flags[SampleFlags::Is16Bit]);
  EXPECT_EQ(s2.length, 2u);
  EXPECT_EQ(s2.Data16()[0], 0x1234);  // big-endian
  EXPECT_EQ(s2.Data16()[1], -2);
  EXPECT_FALSE(l->GetSample(3).HasData());
}

// The long form of the expansion entry gives loops in bytes, beyond the reach of the song's
// 16-bit word fields; a long loop is cut to the sample and never wraps around.
TEST(Med, LongLoopsFromTheExpansionEntry) {
  // The word fields come from the song's sample entry and the long ones from the expansion entry.
  // Expected positions are in frames, so for 16-bit samples they are half the byte values.
  struct Case {
    uint16_t repWords, repLenWords;
    uint32_t longRepeat, longReplen;
    int16_t type;
    bool looped;
    uint32_t loopStart, loopEnd;  // frames
  };
  // Long values win when both forms are present, and the word fields count when the long ones are
  // zero. A length of 2 bytes means no loop. In 32 bits, 400 + 0xFFFFFFFF would wrap to 399, so
  // the end has to be cut to 1000 instead. A start at the sample's end gives no loop.
  for (const Case c : {Case{0, 0, 100, 200, 0, true, 100, 300}, Case{5, 10, 100, 200, 0, true, 100, 300},
                       Case{5, 10, 0, 0, 0, true, 10, 30}, Case{0, 0, 0, 2, 0, false, 0, 0},
                       Case{0, 0, 400, 0xFFFFFFFF, 0, true, 400, 1000}, Case{0, 0, 1000, 10, 0, false, 0, 0},
                       Case{0, 0, 100, 200, 0x10, true, 50, 150}}) {
    SCOPED_TRACE(::testing::Message() << "long loop " << c.longRepeat << " + " << c.longReplen << ", type " << c.type);
    MedWriter w;
    w.samples.push_back({.data = Bytes(1000, 0), .repWords = c.repWords, .repLenWords = c.repLenWords, .type = c.type,
                         .longRepeat = c.longRepeat, .longReplen = c.longReplen});
    Loaded l = Load(w.build());
    ASSERT_TRUE(l.ok);
    const SongSample &sample = l->GetSample(1);
    EXPECT_EQ(sample.length, c.type == 0x10 ? 500u : 1000u);
    EXPECT_EQ(sample.flags[SampleFlags::Loop], c.looped);
    if (c.looped) {
      EXPECT_EQ(sample.loopStart, c.loopStart);
      EXPECT_EQ(sample.loopEnd, c.loopEnd);
    }
  }
}

TEST(Med, Mmd0Cells) {
  Loaded l = Load(Basic().build());
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(quarvel_test::patterns(*l)[0].GetNumRows(), 64u);
  EXPECT_EQ(quarvel_test::patterns(*l)[1].GetNumRows(), 32u);
  const PatternCell &c = l.cell(0, 0, 0);
  EXPECT_EQ(c.note, 13 + 48);
  EXPECT_EQ(c.instrument, 1);
  EXPECT_EQ(c.command, EffectCommand::Volume);
  EXPECT_EQ(c.param, 32);  // decimal digits
  // Instrument numbers above 15 use the note byte's top bits.
  EXPECT_EQ(l.cell(0, 1, 3).instrument, 35);
  EXPECT_EQ(l.cell(0, 1, 3).command, EffectCommand::PatternBreak);
  EXPECT_EQ(l.cell(1, 31, 5).note, 0x3F + 48);
  EXPECT_EQ(l.cell(1, 31, 5).command, EffectCommand::PositionJump);
}

TEST(Med, TempoModes) {
  MedWriter w = Basic();
  w.flags = 0x20;  // slides as in the Amiga trackers
  w.flags2 = 0x20 | 7;  // BPM mode with 8 lines per beat
  w.tempo = 60;
  w.speed = 0;
  Loaded l = Load(w.build());
  ASSERT_TRUE(l.ok);
  EXPECT_FALSE(l->HasFlag(SongFlags::FastVolumeSlides));
  // 60 beats per minute at 8 lines per beat gives 60 * 8 / 4 = 120. A stored speed of 0 falls back
  // to 6.
  EXPECT_EQ(l->m_DefaultTempo, TempoValue(120));
  EXPECT_EQ(l->m_DefaultSpeed, 6u);
  w.flags2 = 0x20;
  w.tempo = 20;  // never below 33
  EXPECT_EQ(Load(w.build())->m_DefaultTempo, TempoValue(33));
}

// The two flag bytes belong to the whole song, but they decide how a command's parameter is read,
// so each case carries its own pair.
struct MedCommandCase {
  uint8_t flags, flags2, command, param;
  EffectCommand expected;
  uint8_t expectedParam;
};

class MedCommands : public ::testing::TestWithParam<MedCommandCase> {};

TEST_P(MedCommands, Converted) {
  const MedCommandCase &e = GetParam();
  // MMD0 cells have only four bits for the command, and the table goes up to 0x2E, so these cases
  // need the MMD1 layout.
  MedWriter w = Basic('1');
  w.flags = e.flags;
  w.flags2 = e.flags2;
  // Row 9 of track 2 is empty in the baseline, and note and instrument stay 0, so the converted
  // command is the only thing in the cell.
  w.blocks[0].cells[{9, 2}] = {0, 0, e.command, e.param};
  Loaded l = Load(w.build());
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l.cell(0, 9, 2).command, e.expected) << std::hex << int(e.command) << " " << int(e.param);
  EXPECT_EQ(l.cell(0, 9, 2).param, e.expectedParam) << std::hex << int(e.command) << " " << int(e.param);
}

// Volume 0x99 reads as decimal 99 and is limited to 64, while 0x9A is not decimal and is dropped.
// Flag 0x10 makes the same command hexadecimal, where 0x7F is limited and 0x80 dropped. When a
// slide names both directions, up wins: 0x35 becomes 0x30. Command 0x2E takes a signed position,
// so 0xF0 (-16) maps to 0 and 0 maps to 8.
INSTANTIATE_TEST_SUITE_P(
    Commands, MedCommands,
    ::testing::Values(
        MedCommandCase{0, 0, 0x00, 0x37, EffectCommand::Arpeggio, 0x37}, MedCommandCase{0, 0, 0x01, 0x04, EffectCommand::PortamentoUp, 4},
        MedCommandCase{0, 0, 0x14, 0x44, EffectCommand::Vibrato, 0x44}, MedCommandCase{0, 0, 0x06, 0x02, EffectCommand::VibratoVolSlide, 2},
        MedCommandCase{0, 0, 0x09, 0x20, EffectCommand::Speed, 0x20}, MedCommandCase{0, 0, 0x09, 0x21, EffectCommand::Tempo, 0x21},
        MedCommandCase{0, 0, 0x0A, 0x35, EffectCommand::VolumeSlide, 0x30}, MedCommandCase{0, 0, 0x0D, 0x05, EffectCommand::VolumeSlide, 0x05},
        MedCommandCase{0, 0, 0x0D, 0x00, EffectCommand::None, 0}, MedCommandCase{0, 0, 0x0C, 0x99, EffectCommand::Volume, 64},
        MedCommandCase{0, 0, 0x0C, 0x9A, EffectCommand::None, 0}, MedCommandCase{0x10, 0, 0x0C, 0x7F, EffectCommand::Volume, 64},
        MedCommandCase{0x10, 0, 0x0C, 0x80, EffectCommand::None, 0}, MedCommandCase{0, 0, 0x0F, 0x05, EffectCommand::Speed, 5},
        MedCommandCase{0, 0, 0x0F, 0x21, EffectCommand::Tempo, 0x21 * 3579545 / 948652},
        MedCommandCase{0, 0x20, 0x0F, 0x90, EffectCommand::Tempo, 0x90}, MedCommandCase{0, 0x20, 0x0F, 0xF0, EffectCommand::Tempo, 240},
        MedCommandCase{0x40, 0, 0x0F, 0x01, EffectCommand::Tempo, 179}, MedCommandCase{0x40, 0, 0x0F, 0x09, EffectCommand::Tempo, 104},
        MedCommandCase{0x40, 0, 0x0F, 0x0A, EffectCommand::Tempo, 99}, MedCommandCase{0x40, 0, 0x0F, 0x30, EffectCommand::Tempo, 99},
        MedCommandCase{0, 0, 0x0F, 0xF1, EffectCommand::ModExtended, 0x93}, MedCommandCase{0, 0, 0x0F, 0xF2, EffectCommand::ModExtended, 0xD3},
        MedCommandCase{0, 0, 0x0F, 0xFD, EffectCommand::TonePortamento, 0xFF}, MedCommandCase{0, 0, 0x0F, 0xFE, EffectCommand::Speed, 0},
        MedCommandCase{0, 0, 0x0F, 0xFF, EffectCommand::ModExtended, 0xC0}, MedCommandCase{0, 0, 0x0F, 0xFA, EffectCommand::None, 0},
        MedCommandCase{0, 0, 0x11, 0x22, EffectCommand::ModExtended, 0x1F}, MedCommandCase{0, 0, 0x15, 0x13, EffectCommand::ModExtended, 0x53},
        MedCommandCase{0, 0, 0x1E, 0x02, EffectCommand::ModExtended, 0xE2}, MedCommandCase{0, 0, 0x19, 0x10, EffectCommand::Offset, 0x10},
        MedCommandCase{0, 0, 0x1D, 0x08, EffectCommand::PatternBreak, 8}, MedCommandCase{0, 0, 0x1F, 0x13, EffectCommand::Retrigger, 3},
        MedCommandCase{0, 0, 0x2E, 0x00, EffectCommand::ModExtended, 0x88}, MedCommandCase{0, 0, 0x2E, 0xF0, EffectCommand::ModExtended, 0x80},
        MedCommandCase{0, 0, 0x08, 0x10, EffectCommand::None, 0}));

TEST(Med, Mmd2PlaysTheSectionsSequences) {
  MedWriter w = Basic('2');
  // The sections choose the order: sequence 1 comes first, then sequence 0. Entry 0x8001 is no
  // block number and turns into a skip marker, keeping its place in the list. The baseline's own
  // order list must not show up in the result.
  w.playSeqs = {{0, 1}, {1, 0x8001, 0}};
  w.sections = {1, 0, 7};  // section 7 names no sequence
  Loaded l = Load(w.build());
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l->m_MadeWithTracker, "OctaMED (MMD2)");
  EXPECT_EQ(Orders(*l, 6), (std::vector<PATTERNINDEX>{1, ORDER_SKIP, 0, 0, 1, ORDER_STOP}));
  EXPECT_EQ(l.cell(0, 0, 0).note, 61);
}


// ---------------------------------------------------------------- command pages

// MMD1 to MMD3 blocks carry further command pages; each page's commands join the first page's.
TEST(Med, CommandPagesJoinTheFirstPage) {
  MedWriter w = Basic('1');
  MedBlock &b = w.blocks[0];
  b.cells[{2, 0}] = {13, 1, 0x01, 0x03};  // portamento up on the first page
  b.cells[{3, 1}] = {13, 1, 0x0C, 0x40};  // set volume on the first page
  b.cells[{4, 2}] = {0, 0, 0x00, 0x00};
  b.pages.resize(2);
  b.pages[0][{2, 0}] = {0x0C, 0x20};  // set volume: volume column
  b.pages[0][{3, 1}] = {0x09, 0x03};  // speed: the set volume moves to the volume column
  b.pages[0][{4, 2}] = {0x0D, 0x05};  // a slide into the empty effect column
  b.pages[1][{4, 2}] = {0x0C, 0x10};  // a second page adds the volume
  b.pages[1][{2, 0}] = {0x09, 0x02};  // no room left: dropped
  Loaded l = Load(w.build());
  ASSERT_TRUE(l.ok);
  const PatternCell &a = l.cell(0, 2, 0);
  EXPECT_EQ(a.command, EffectCommand::PortamentoUp);
  EXPECT_EQ(a.param, 3);
  EXPECT_EQ(a.volumeCommand, VolumeCommand::Volume);
  EXPECT_EQ(a.volumeParam, 20);
  const PatternCell &c = l.cell(0, 3, 1);
  EXPECT_EQ(c.command, EffectCommand::Speed);
  EXPECT_EQ(c.param, 3);
  EXPECT_EQ(c.volumeCommand, VolumeCommand::Volume);
  EXPECT_EQ(c.volumeParam, 40);
  const PatternCell &d = l.cell(0, 4, 2);
  EXPECT_EQ(d.command, EffectCommand::VolumeSlide);
  EXPECT_EQ(d.param, 5);
  EXPECT_EQ(d.volumeCommand, VolumeCommand::Volume);
  EXPECT_EQ(d.volumeParam, 10);
  // MMD0 blocks have no block info; the same song in MMD2 reads its pages too.
  w.version = '2';
  w.playSeqs = {{0}};
  w.sections = {0};
  Loaded l2 = Load(w.build());
  EXPECT_EQ(l2.cell(0, 4, 2).volumeParam, 10);
}

// Row 0 strikes a note at volume 48; row 1 slides down by 4 per tick from the second page, fast
// slides on, speed 3: the slide acts on every tick of row 1.
TEST(Med, SecondPageSlidesTickByTick) {
  MedWriter w;
  w.version = '1';
  w.speed = 3;
  w.flags = 0x00;
  w.samples.push_back({.data = Filled(20000, 40), .volume = 64});
  MedBlock b;
  b.cells[{0, 0}] = {13, 1, 0x0C, 0x48};
  b.cells[{1, 0}] = {0, 0, 0x01, 0x01};
  b.pages.resize(1);
  b.pages[0][{1, 0}] = {0x0A, 0x04};
  w.blocks = {b};
  Loaded l = Load(w.build());
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(TraceTicks(l, 6, [](const VoiceState &v) { return int64_t(v.volume); }),
            (std::vector<int64_t>{192, 192, 192, 176, 160, 144}));
}

// ---------------------------------------------------------------- multi-octave instruments

// Types 1 to 6 hold the sound several times, shortest first, each copy twice the previous: each
// becomes a sample of its own and the instrument picks the copy and the note for each octave.
TEST(Med, MultiOctaveInstrumentsBecomeOneSamplePerCopy) {
  struct Case {
    int16_t type;
    uint32_t copies;
    uint8_t medNote;        // 1 = C-1
    uint32_t copy;          // copy played
    int playedNoteShift;    // played note - internal note
  };
  for (const Case &c : {Case{2, 3, 1, 2, 0}, Case{2, 3, 25, 2, 0}, Case{3, 2, 13, 1, 0}, Case{3, 2, 25, 0, -12},
                        Case{1, 5, 13, 4, 12}, Case{1, 5, 25, 3, 0}, Case{4, 4, 37, 2, -12}, Case{6, 7, 49, 4, -24}}) {
    SCOPED_TRACE(::testing::Message() << "type " << c.type << " note " << int(c.medNote));
    MedWriter w;
    Bytes data;
    for (uint32_t k = 0; k < c.copies; k++) {
      const Bytes part = Filled(8u << k, int(k + 1));
      data.insert(data.end(), part.begin(), part.end());
    }
    w.samples.push_back({.data = data, .repWords = 2, .repLenWords = 2, .volume = 40, .type = c.type, .name = "octaves"});
    w.samples.push_back({.data = Filled(10, 9), .volume = 64});
    w.blocks[0].cells[{0, 0}] = {c.medNote, 1, 0, 0};
    Loaded l = Load(w.build());
    ASSERT_TRUE(l.ok);
    ASSERT_EQ(l->GetNumSamples(), 2 + c.copies - 1);
    ASSERT_EQ(l->GetNumInstruments(), 2);
    const SongInstrument &ins = *l->GetInstrument(1);
    EXPECT_STREQ(ins.name, "octaves");
    const uint32_t note = c.medNote + 48;
    const SAMPLEINDEX smp = quarvel_test::SampleForNote(ins, note);
    const SongSample &sample = l->GetSample(smp);
    EXPECT_EQ(sample.length, 8u << c.copy);
    ASSERT_TRUE(sample.HasData());
    EXPECT_EQ(sample.Data8()[0], int(c.copy + 1));
    EXPECT_EQ(sample.volume, 160);
    EXPECT_EQ(sample.loopStart, 4u << c.copy);  // the loop of the shortest copy, scaled
    EXPECT_EQ(sample.loopEnd, 8u << c.copy);
    EXPECT_EQ(ins.noteMap[note - 1], note + c.playedNoteShift);
    // The plain sample keeps its instrument of one sample.
    EXPECT_EQ(quarvel_test::SampleForNote(*l->GetInstrument(2), note), 2);
    // Played: the voice runs the copy at the mapped note.
    std::vector<int64_t> lengths = TraceTicks(l, 1, [](const VoiceState &v) { return int64_t(v.sample ? v.sample->length : 0); });
    EXPECT_EQ(lengths, (std::vector<int64_t>{int64_t(8u << c.copy)}));
  }
}

// Songs without any of the instrument kinds that need more than one sample keep plain samples.
TEST(Med, PlainSongsHaveNoInstruments) {
  Loaded l = Load(Basic().build());
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l->GetNumInstruments(), 0);
}

// ---------------------------------------------------------------- synthetic and hybrid instruments

TEST(Med, SyntheticInstrumentsLoopTheirFirstWaveform) {
  MedWriter w;
  MedSynth synth;
  synth.waves = {Filled(16, 11), Filled(32, 22)};
  synth.waveTable = {0xF0, 2, 1, 0, 0xFF};  // speed 2, then waveform 1
  synth.volumeTable = {64, 0xF1, 2, 32, 0xF2, 8, 0xFB};  // 64, wait 2 steps, 32, slide down by 8
  synth.volumeSpeed = 1;
  w.samples.push_back({.type = -1, .name = "synth", .synth = synth});
  MedSynth hybrid;
  hybrid.hybridData = Filled(100, 33);
  hybrid.volumeTable = {48, 0xFF};
  w.samples.push_back({.repWords = 10, .repLenWords = 20, .type = -2, .name = "hybrid", .synth = hybrid});
  Loaded l = Load(w.build());
  ASSERT_TRUE(l.ok);
  ASSERT_EQ(l->GetNumInstruments(), 2);
  const SongSample &s1 = l->GetSample(1);
  ASSERT_EQ(s1.length, 32u);
  EXPECT_EQ(s1.Data8()[0], 22);
  EXPECT_TRUE(s1.flags[SampleFlags::Loop]);
  EXPECT_EQ(s1.loopStart, 0u);
  EXPECT_EQ(s1.loopEnd, 32u);
  EXPECT_EQ(s1.transpose, -24);  // two octaves below a sample of that waveform
  const InstrumentEnvelope &env = l->GetInstrument(1)->volumeEnvelope;
  EXPECT_TRUE(env.IsEnabled());
  std::vector<std::pair<int, int>> points;
  for (uint32_t i = 0; i < env.size(); i++) points.push_back({env.ticks[i], env.values[i]});
  EXPECT_EQ(points, (std::vector<std::pair<int, int>>{{0, 64}, {3, 32}, {4, 24}, {5, 16}, {6, 8}, {7, 0}}));
  const SongSample &s2 = l->GetSample(2);
  ASSERT_EQ(s2.length, 100u);
  EXPECT_EQ(s2.Data8()[99], 33);
  EXPECT_EQ(s2.loopStart, 20u);
  EXPECT_EQ(s2.loopEnd, 60u);
  const InstrumentEnvelope &env2 = l->GetInstrument(2)->volumeEnvelope;
  ASSERT_EQ(env2.size(), 2u);
  EXPECT_EQ(env2.values[0], 48);
  EXPECT_EQ(env2.values[1], 48);
}

// ---------------------------------------------------------------- hold and decay

// Hold 4, decay 16: full level for four ticks, then down by 16 of 64 per tick. Decay 0 ends the
// note when the hold is over. Speed 6, one note on row 0.
TEST(Med, HoldAndDecayTickByTick) {
  struct Case { uint8_t hold, decay; std::vector<int64_t> levels; };
  for (const Case &c : {Case{4, 16, {64, 64, 64, 64, 48, 32, 16, 0, 0, 0}},
                        Case{2, 0, {64, 64, 0, 0, 0, 0, 0, 0, 0, 0}},
                        Case{1, 20, {64, 44, 24, 4, 0, 0, 0, 0, 0, 0}},
                        Case{0, 5, {64, 64, 64, 64, 64, 64, 64, 64, 64, 64}}}) {
    SCOPED_TRACE(::testing::Message() << "hold " << int(c.hold) << " decay " << int(c.decay));
    MedWriter w;
    w.speed = 6;
    w.samples.push_back({.data = Filled(20000, 50), .hold = c.hold, .decay = c.decay});
    w.blocks[0].cells[{0, 0}] = {13, 1, 0, 0};
    Loaded l = Load(w.build());
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l->GetNumInstruments(), c.hold ? 1 : 0);
    // The voice's working volume on each tick, in 64ths of full (sample volume 64, no other scaling).
    const auto levels = TraceTicks(l, 10, [](const VoiceState &v) { return int64_t(v.finalVolume / 256); });
    EXPECT_EQ(levels, c.levels);
  }
}

// A song of every instrument kind renders as sound: audible, finite, for as long as it says. Hold
// and decay are not compared with the independent player: it keeps notes with hold and decay
// sounding longer than these ticks (how much longer was not found from outside).
TEST(Med, RichSongRendersAudibly) {
  MedWriter w = RichSong();
  for (MedBlock &b : w.blocks) {
    for (int r = 0; r < b.rows; r += 4) b.cells[{r, 0}] = {uint8_t(13 + r % 12), uint8_t(1 + (r / 4) % 4), 0, 0};
  }
  const RenderSummary r = RenderInProcess(w.build());
  EXPECT_GT(r.duration, 1.0);
  EXPECT_EQ(r.notFinite, 0u);
  ASSERT_GT(r.frames, 0u);
  EXPECT_GT(r.rms, 0.005);
  EXPECT_LT(r.peak, 2.0);
}

TEST(Med, Identification) {
  EXPECT_TRUE(Accepts(&CSoundFile::LoadMED, Basic().build()));
  EXPECT_TRUE(Accepts(&CSoundFile::LoadMED, Basic('3').build()));
  // The file is rebuilt before each change, so every rejection has a single cause.
  Bytes b = Basic().build();
  b[3] = '4';
  EXPECT_FALSE(Accepts(&CSoundFile::LoadMED, b));
  b = Basic().build();
  b[8] = b[9] = b[10] = b[11] = 0;  // no song structure
  EXPECT_FALSE(Accepts(&CSoundFile::LoadMED, b));
  b = Basic().build();
  // Bytes 8 to 11 hold the song structure's offset, highest byte first, so this one byte moves it
  // past 0x7F000000.
  b[8] = 0x7F;  // beyond the file
  EXPECT_FALSE(Accepts(&CSoundFile::LoadMED, b));
  b = Basic().build();
  b.resize(511);
  EXPECT_FALSE(Accepts(&CSoundFile::LoadMED, b));
}

TEST(Med, SurvivesDamage) {
  SurvivesDamage(Basic().build());
  SurvivesDamage(Basic('2').build(), 2);
  MedWriter longLoops = Basic('1');
  longLoops.samples[0].longRepeat = 4;
  longLoops.samples[0].longReplen = 20;
  SurvivesDamage(longLoops.build(), 3);
  SurvivesDamage(RichSong().build(), 4);
}

#ifndef QUARVEL_TEST_SANITIZED
namespace {

// The copies of a multi-octave sound: a decaying sine of period 16 frames in the shortest copy
// of `frames`, each further copy twice as long with twice the period. The decay gives every note
// an attack, which the comparison's time alignment needs.
Bytes OctaveCopies(uint32_t copies, uint32_t frames) {
  Bytes b;
  for (uint32_t k = 0; k < copies; k++) {
    const uint32_t n = frames << k, period = 16u << k;
    for (uint32_t i = 0; i < n; i++) {
      const double v = 90 * std::sin(2 * M_PI * i / period) * (1 - 0.7 * double(i) / n);
      b.push_back(static_cast<uint8_t>(std::lround(v)));
    }
  }
  return b;
}

// A melody on channel 0 at uneven distances (so that the comparison's alignment cannot slip),
// starting from `note`, with instrument `instrument`.
void Melody(MedBlock &b, int track, uint8_t note, uint8_t instrument) {
  static const int rows[15] = {0, 3, 8, 10, 16, 23, 24, 30, 37, 40, 44, 50, 53, 58, 61};
  static const int steps[15] = {0, 4, 7, 12, 11, 7, 5, 2, 9, 14, 3, -1, 6, 10, 1};
  for (int i = 0; i < 15; i++) b.cells[{rows[i], track}] = {static_cast<uint8_t>(note + steps[i]), instrument, 0, 0};
}

}  // namespace

// Multi-octave instruments (three and two octaves one-shot, six octaves looped) and a hybrid,
// each alone in a song, over the octaves where each picks another copy.
TEST(Med, InstrumentKindsSoundLikeTheIndependentPlayer) {
  struct Case { const char *what; MedSample sample; uint8_t note; };
  MedSynth hybrid;
  hybrid.hybridData = PeerTone(4096, true);
  hybrid.volumeTable = {64, 0xFF};
  // A synthetic sound of one sine cycle that fades by one level per tick.
  MedSynth synth;
  synth.waves = {Bytes(64)};
  for (size_t i = 0; i < 64; i++) synth.waves[0][i] = static_cast<uint8_t>(std::lround(90 * std::sin(2 * M_PI * i / 64)));
  synth.volumeTable = {64, 0xF2, 1, 0xFB};
  const Case cases[] = {
      {"three octaves, low", {.data = OctaveCopies(3, 1000), .type = 2}, 1},
      {"three octaves, high", {.data = OctaveCopies(3, 1000), .type = 2}, 25},
      {"two octaves", {.data = OctaveCopies(2, 3000), .type = 3}, 20},
      {"five octaves", {.data = OctaveCopies(5, 500), .type = 1}, 20},
      {"six octaves, looped", {.data = OctaveCopies(6, 256), .repWords = 32, .repLenWords = 32, .type = 5}, 25},
      {"three octaves, looped to the end", {.data = OctaveCopies(3, 1024), .repWords = 256, .repLenWords = 256, .type = 2}, 13},
      {"four octaves, looped", {.data = OctaveCopies(4, 512), .repWords = 64, .repLenWords = 64, .type = 4}, 30},
      {"hybrid, looped", {.repWords = 512, .repLenWords = 1024, .type = -2, .synth = hybrid}, 13},
      {"synthetic, low", {.type = -1, .synth = synth}, 13},
      {"synthetic, high", {.type = -1, .synth = synth}, 30},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    MedWriter w;
    w.tempo = 125;
    w.flags = 0x20;
    w.flags2 = 0x20 | 3;
    w.samples = {c.sample};
    w.blocks[0].cells.clear();
    Melody(w.blocks[0], 0, c.note, 1);
    EXPECT_SOUNDS_LIKE_PEER(w.build(), "med");
  }
}

// The same song in the MMD0, MMD1 and MMD2 layouts: notes in four tracks with looped samples,
// vibrato, a volume and tone portamento, tempo in beats per minute.
TEST(Med, SoundsLikeTheIndependentPlayer) {
  for (char version : {'0', '1', '2'}) {
    SCOPED_TRACE(std::string("MMD") + version);
    MedWriter w;
    w.version = version;
    w.tempo = 125;
    w.flags = 0x20;
    w.flags2 = 0x20 | 3;
    w.samples.push_back({.data = SawWave(4096, 32, false), .repWords = 512, .repLenWords = 1536, .volume = 50, .name = "saw"});
    w.samples.push_back({.data = SquareWave(2048, 16, false), .repLenWords = 1024, .volume = 40, .name = "square"});
    w.blocks.assign(2, MedBlock{});
    for (MedBlock &b : w.blocks) {
      for (int r = 0; r < 64; r += 4) b.cells[{r, 0}] = {uint8_t(13 + kTune[r / 4]), 1, 0, 0};
      for (int r = 0; r < 64; r += 8) b.cells[{r, 1}] = {uint8_t(1 + kTune[r / 8]), 2, 0, 0};
      b.cells[{16, 2}] = {20, 1, 4, 0x48};
      b.cells[{17, 2}] = {0, 0, 4, 0x48};
      b.cells[{32, 3}] = {13, 2, 0xC, 0x20};
      for (int r = 36; r < 44; r++) b.cells[{r, 3}] = {uint8_t(r == 36 ? 20 : 0), 0, 3, 8};
    }
    w.orders = {0, 1, 0};
    w.playSeqs = {{0, 1, 0}};
    EXPECT_SOUNDS_LIKE_PEER(w.build(), "med");
  }
}
#endif

// X-Tracker reader: header and date, sequence and its loop, samples (plain and packed), patterns
// with waits, the global track and the three effect groups of the channel tracks, sound.
#include <cmath>
#include <sstream>

#include "common/engine_access.hpp"
#include "formats/formats_support.hpp"
#include "quarvel/quarvel.hpp"

using namespace formats_test;
using quarvel_test::DmfEntry;
using quarvel_test::DmfWriter;

namespace {

DmfWriter Basic() {
  DmfWriter w;
  w.title = "xtracker song";
  w.composer = "x composer";
  w.date = {24, 12, 95};
  w.message = std::string(40, 'a') + std::string(40, 'b');
  w.orders = {0, 1, 0};
  w.tracks = 3;
  // Row 0: global speed 3 (wait 1 row); track 0 instrument 1, note 49, volume 128, note
  // effect porta up 5, then wait 2 rows; track 1 nothing (wait 63); track 2 note off.
  // Row 2: global tempo 140. Row 3: track 0 volume effect slide down.
  Bytes p{0x80 | 1, 1, 3,
          0x80 | 0x40 | 0x20 | 0x10 | 0x04, 2, 1, 49, 128, 4, 5,
          0x80, 63,
          0x80 | 0x20, 62, 255,
          2, 140,
          0, 0x02, 2, 0x20};
  w.patterns = {{16, p}, {64, Bytes{}}};
  w.samples.push_back({.name = "plain", .data = quarvel_test::Ramp(50), .loopStart = 10, .loopEnd = 40, .rate = 16000, .volume = 128, .flags = 0x01});
  // Packed: a tree with a single root node of value 3, then sign bits 0 for each byte.
  w.samples.push_back({.name = "packed", .data = Bytes{0x03, 0x00, 0x00, 0x00, 0x00, 0x00}, .frames = 4, .flags = 0x04});
  w.samples.push_back({.name = "library", .data = {}, .frames = 100, .flags = 0x80});
  return w;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A one-track song whose first row holds the global effect and the entry; nothing follows.
DmfWriter OneRow(const DmfEntry &entry, uint8_t globalEffect = 0, uint8_t globalParam = 0) {
  DmfWriter w;
  w.tracks = 1;
  DmfEntry e = entry;
  e.wait = 63;
  w.patterns = {{64, Cat({DmfWriter::Global(globalEffect, globalParam, 63), DmfWriter::Entry(e)})}};
  return w;
}

// Eight plucked notes, one every eight rows, for the ear.
DmfWriter Melody() {
  DmfWriter w;
  w.tracks = 1;
  w.orders = {0, 0};
  Bytes p;
  for (int note : {37, 41, 44, 49, 44, 41, 37, 32}) {
    const Bytes row = Cat({DmfWriter::Global(0, 0, 7), DmfWriter::Entry({.instrument = 1, .note = note, .wait = 7})});
    p.insert(p.end(), row.begin(), row.end());
  }
  w.patterns = {{64, p}};
  Bytes pluck(6000);
  for (size_t i = 0; i < pluck.size(); i++) {
    const double t = 2 * M_PI * double(i) / 32;
    const double v = 110 * std::exp(-3.0 * double(i) / double(pluck.size())) * (std::sin(t) + 0.3 * std::sin(3 * t));
    pluck[i] = static_cast<uint8_t>(static_cast<int8_t>(std::lround(v)));
  }
  w.samples.push_back({.name = "pluck", .data = pluck, .volume = 255});
  return w;
}

struct Expected {
  EffectCommand command = EffectCommand::None;
  uint8_t param = 0;
  VolumeCommand volumeCommand = VolumeCommand::None;
  uint8_t volumeParam = 0;
  NoteValue note = NOTE_NONE;
};

void ExpectCell(const PatternCell &cell, const Expected &e, const std::string &label) {
  EXPECT_EQ(cell.command, e.command) << label;
  if (e.command != EffectCommand::None) {
    EXPECT_EQ(cell.param, e.param) << label;
  }
  EXPECT_EQ(cell.volumeCommand, e.volumeCommand) << label;
  if (e.volumeCommand != VolumeCommand::None) {
    EXPECT_EQ(cell.volumeParam, e.volumeParam) << label;
  }
  EXPECT_EQ(cell.note, e.note) << label;
}

}  // namespace

TEST(Dmf, HeaderSequenceAndSamples) {
  Loaded l = Load(Basic().build());
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l->GetType(), ModuleType::DMF);
  EXPECT_EQ(l->m_MadeWithTracker, "X-Tracker");
  EXPECT_EQ(l->m_SongName, "xtracker song");
  EXPECT_EQ(l->m_SongArtist, "x composer");
  EXPECT_EQ(l->GetHistoryDate(), "1995-12-24");
  EXPECT_EQ(l->m_SongMessage, std::string(40, 'a') + "\r" + std::string(40, 'b') + "\r");
  EXPECT_TRUE(l->HasFlag(SongFlags::LinearSlides));
  EXPECT_TRUE(l->HasFlag(SongFlags::ItCompatibleGxx));
  EXPECT_EQ(l->m_DefaultTempo, TempoValue(120));
  EXPECT_EQ(l->m_SamplePreAmp, 48u);
  EXPECT_EQ(Orders(*l, 4), (std::vector<PATTERNINDEX>{0, 1, 0, ORDER_STOP}));
  ASSERT_EQ(l->GetNumSamples(), 3);
  const SongSample &s1 = l->GetSample(1);
  EXPECT_EQ(l.sampleName(1), "plain");
  EXPECT_EQ(s1.c5Speed, 16000u);
  EXPECT_EQ(s1.volume, 128);
  EXPECT_EQ(s1.loopEnd, 40u);
  EXPECT_EQ(s1.Data8()[49], 49);
  ASSERT_TRUE(l->GetSample(2).HasData());
  EXPECT_EQ(l->GetSample(2).length, 4u);
  EXPECT_FALSE(l->GetSample(3).HasData());
}

TEST(Dmf, PatternsWithWaits) {
  Loaded l = Load(Basic().build());
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l->GetNumChannels(), 3);
  EXPECT_EQ(quarvel_test::patterns(*l)[0].GetNumRows(), 16u);
  const PatternCell &c = l.cell(0, 0, 0);
  EXPECT_EQ(c.instrument, 1);
  EXPECT_EQ(c.note, 61);
  EXPECT_EQ(c.volumeParam, 32);
  EXPECT_EQ(c.command, EffectCommand::PortamentoUp);
  EXPECT_EQ(c.param, 5);
  EXPECT_EQ(l.cell(0, 0, 2).note, NOTE_NOTECUT);
  EXPECT_EQ(l.cell(0, 0, 1).command, EffectCommand::Speed);  // the global track's speed, placed
  EXPECT_EQ(l.cell(0, 0, 1).param, 3);
  EXPECT_EQ(l.cell(0, 2, 0).command, EffectCommand::Tempo);
  EXPECT_EQ(l.cell(0, 2, 0).param, 140);
  EXPECT_EQ(l.cell(0, 3, 0).volumeCommand, VolumeCommand::VolSlideDown);
  EXPECT_EQ(l.cell(0, 3, 0).volumeParam, 2);
}

// The sequence stops after its loop end and comes back at its loop start; versions before 3
// store neither, version 3 only the start.
TEST(Dmf, SequenceLoop) {
  struct Case {
    uint8_t version;
    int loopStart, loopEnd;
    std::vector<PATTERNINDEX> orders;
    ORDERINDEX restart;
  };
  const Case cases[] = {
      {10, 1, 2, {0, 1, 2, ORDER_STOP}, 1},
      {10, 0, 3, {0, 1, 2, 1}, 0},
      {10, 3, 9, {0, 1, 2, 1}, 3},
      {10, 7, 1, {0, 1, ORDER_STOP, ORDER_STOP}, 0},  // a loop start past the end is not kept
      {3, 2, -1, {0, 1, 2, 1}, 2},
  };
  for (const Case &c : cases) {
    DmfWriter w = Basic();
    w.version = c.version;
    w.orders = {0, 1, 2, 1};
    w.loopStart = c.loopStart;
    w.loopEnd = c.loopEnd;
    w.patterns.push_back({64, Bytes{}});
    Loaded l = Load(w.build());
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(Orders(*l, 4), c.orders) << "version " << int(c.version) << " loop " << c.loopStart << ".." << c.loopEnd;
    EXPECT_EQ(l->m_RestartOrder, c.restart) << "version " << int(c.version) << " loop " << c.loopStart << ".." << c.loopEnd;
  }
}

// Notes: 1 to 108 from C-0, 255 ends the note, bit 7 marks a note to slide to.
TEST(Dmf, Notes) {
  struct Case {
    int stored;
    NoteValue note;
    EffectCommand command;
  };
  const Case cases[] = {
      {1, 13, EffectCommand::None},        {49, 61, EffectCommand::None},
      {108, 120, EffectCommand::None},     {109, NOTE_NONE, EffectCommand::None},
      {0, NOTE_NONE, EffectCommand::None}, {255, NOTE_NOTECUT, EffectCommand::None},
      {0x80 | 49, 61, EffectCommand::TonePortamento},
  };
  for (const Case &c : cases) {
    Loaded l = Load(OneRow({.instrument = 1, .note = c.stored}).build());
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.cell(0, 0, 0).note, c.note) << c.stored;
    EXPECT_EQ(l.cell(0, 0, 0).command, c.command) << c.stored;
  }
}

// Each effect of the three groups of a channel track, alone in its row, at the starting speed
// of 6 ticks (times given as fractions of a row become ticks of that speed).
TEST(Dmf, EffectGroups) {
  struct Case {
    const char *what;
    DmfEntry entry;
    Expected expected;
  };
  using EC = EffectCommand;
  using VC = VolumeCommand;
  const Case cases[] = {
      // Instrument effects.
      {"stop sample", {.instrumentEffect = 1}, {.note = NOTE_NOTECUT}},
      {"stop sample loop", {.instrumentEffect = 2}, {.note = NOTE_KEYOFF}},
      {"volume override", {.instrumentEffect = 3, .instrumentParam = 9}, {}},
      {"sample delay", {.instrumentEffect = 4, .instrumentParam = 128}, {EC::S3mExtended, 0xD3}},
      {"retrigger", {.instrumentEffect = 5, .instrumentParam = 86}, {EC::Retrigger, 2}},
      {"retrigger at once", {.instrumentEffect = 5, .instrumentParam = 0}, {EC::Retrigger, 1}},
      {"offset", {.instrumentEffect = 6, .instrumentParam = 0x12}, {EC::Offset, 0x12}},
      {"backwards", {.instrumentEffect = 7}, {EC::S3mExtended, 0x9F}},
      {"unknown instrument effect", {.instrumentEffect = 9, .instrumentParam = 1}, {}},
      // Note effects.
      {"finetune 0", {.noteEffect = 1, .noteParam = 0}, {EC::S3mExtended, 0x28}},
      {"finetune down", {.noteEffect = 1, .noteParam = 0x80}, {EC::S3mExtended, 0x20}},
      {"finetune up", {.noteEffect = 1, .noteParam = 0x7F}, {EC::S3mExtended, 0x2F}},
      {"note delay", {.noteEffect = 2, .noteParam = 255}, {EC::S3mExtended, 0xD5}},
      {"arpeggio", {.noteEffect = 3, .noteParam = 0x37}, {EC::Arpeggio, 0x37}},
      {"portamento up", {.noteEffect = 4, .noteParam = 0x20}, {EC::PortamentoUp, 0x20}},
      {"portamento up, never fine", {.noteEffect = 4, .noteParam = 0xF2}, {EC::PortamentoUp, 0xDF}},
      {"portamento down", {.noteEffect = 5, .noteParam = 0x08}, {EC::PortamentoDown, 0x08}},
      {"portamento to note", {.noteEffect = 6, .noteParam = 0x10}, {EC::TonePortamento, 0x10}},
      {"scratch to note", {.noteEffect = 7, .noteParam = 0x40}, {EC::TonePortamento, 0x40}},
      {"vibrato sine", {.noteEffect = 8, .noteParam = 0x48}, {EC::Vibrato, 0x48}},
      {"vibrato triangle", {.noteEffect = 9, .noteParam = 0x22}, {EC::Vibrato, 0x22}},
      {"vibrato square", {.noteEffect = 10, .noteParam = 0x11}, {EC::Vibrato, 0x11}},
      {"note tremolo", {.noteEffect = 11, .noteParam = 0x23}, {EC::Tremor, 0x23}},
      {"note cut", {.noteEffect = 12, .noteParam = 64}, {EC::S3mExtended, 0xC1}},
      {"unknown note effect", {.noteEffect = 13, .noteParam = 1}, {}},
      // Volume effects.
      {"volume slide up", {.volumeEffect = 1, .volumeParam = 0x40}, {.volumeCommand = VC::VolSlideUp, .volumeParam = 4}},
      {"volume slide up, slowest", {.volumeEffect = 1, .volumeParam = 0x05}, {.volumeCommand = VC::VolSlideUp, .volumeParam = 1}},
      {"volume slide down, fastest", {.volumeEffect = 2, .volumeParam = 0xFF}, {.volumeCommand = VC::VolSlideDown, .volumeParam = 9}},
      {"volume tremolo", {.volumeEffect = 3, .volumeParam = 0x12}, {EC::Tremor, 0x12}},
      {"volume vibrato", {.volumeEffect = 4, .volumeParam = 0x34}, {EC::Tremolo, 0x34}},
      {"volume vibrato square", {.volumeEffect = 6, .volumeParam = 0x34}, {EC::Tremolo, 0x34}},
      {"balance", {.volumeEffect = 7, .volumeParam = 255}, {.volumeCommand = VC::Panning, .volumeParam = 64}},
      {"balance centre", {.volumeEffect = 7, .volumeParam = 128}, {.volumeCommand = VC::Panning, .volumeParam = 32}},
      {"balance left", {.volumeEffect = 8, .volumeParam = 0x30}, {.volumeCommand = VC::PanSlideLeft, .volumeParam = 3}},
      {"balance right", {.volumeEffect = 9, .volumeParam = 0x30}, {.volumeCommand = VC::PanSlideRight, .volumeParam = 3}},
      {"balance vibrato", {.volumeEffect = 10, .volumeParam = 0x44}, {EC::Panbrello, 0x44}},
      {"balance vibrato square", {.volumeEffect = 12, .volumeParam = 0x44}, {EC::Panbrello, 0x44}},
      {"unknown volume effect", {.volumeEffect = 13, .volumeParam = 1}, {}},
  };
  for (const Case &c : cases) {
    Loaded l = Load(OneRow(c.entry).build());
    ASSERT_TRUE(l.ok) << c.what;
    ExpectCell(l.cell(0, 0, 0), c.expected, c.what);
  }
}

// Where effects meet in one row: the note effect keeps the effect column, then the
// instrument effect; the volume column keeps a set volume; stopping the sample needs the note
// column and gives way to a note.
TEST(Dmf, EffectsSharingARow) {
  struct Case {
    const char *what;
    DmfEntry entry;
    Expected expected;
  };
  using EC = EffectCommand;
  using VC = VolumeCommand;
  const Case cases[] = {
      {"offset and vibrato", {.instrumentEffect = 6, .instrumentParam = 4, .noteEffect = 8, .noteParam = 0x22}, {EC::Vibrato, 0x22}},
      {"offset and balance vibrato", {.instrumentEffect = 6, .instrumentParam = 4, .volumeEffect = 10, .volumeParam = 0x22}, {EC::Offset, 4}},
      {"offset and slide", {.instrumentEffect = 6, .instrumentParam = 4, .volumeEffect = 2, .volumeParam = 0x20},
       {EC::Offset, 4, VC::VolSlideDown, 2}},
      {"volume and slide", {.volume = 64, .volumeEffect = 1, .volumeParam = 0x20}, {.volumeCommand = VC::Volume, .volumeParam = 16}},
      {"stop sample and arpeggio", {.instrumentEffect = 1, .noteEffect = 3, .noteParam = 0x47}, {EC::Arpeggio, 0x47, VC::None, 0, NOTE_NOTECUT}},
      {"stop sample under a note", {.instrument = 1, .note = 49, .instrumentEffect = 1}, {.note = 61}},
      {"slide to a note with vibrato", {.instrument = 1, .note = 0x80 | 49, .noteEffect = 8, .noteParam = 0x11}, {EC::Vibrato, 0x11, VC::None, 0, 61}},
  };
  for (const Case &c : cases) {
    Loaded l = Load(OneRow(c.entry).build());
    ASSERT_TRUE(l.ok) << c.what;
    ExpectCell(l.cell(0, 0, 0), c.expected, c.what);
  }
}

// The global track, placed in the row's first free effect column.
TEST(Dmf, GlobalTrack) {
  struct Case {
    uint8_t effect, param;
    EffectCommand command;
    uint8_t expected;
  };
  const Case cases[] = {
      {1, 3, EffectCommand::Speed, 3},           // ticks per row
      {1, 0, EffectCommand::None, 0},
      {2, 140, EffectCommand::Tempo, 140},       // beats per minute
      {2, 0x1F, EffectCommand::None, 0},         // too slow to be one
      {3, 0x48, EffectCommand::None, 0},         // rows per beat: nothing to play
      {4, 3, EffectCommand::S3mExtended, 0x63},  // extra ticks in the row
      {4, 40, EffectCommand::S3mExtended, 0x6F},
      {5, 1, EffectCommand::None, 0},            // external sync flag
      {6, 2, EffectCommand::Tempo, 0x12},        // faster
      {6, 30, EffectCommand::Tempo, 0x1F},
      {7, 3, EffectCommand::Tempo, 0x03},        // slower
      {7, 0, EffectCommand::None, 0},
      {9, 9, EffectCommand::None, 0},
  };
  for (const Case &c : cases) {
    Loaded l = Load(OneRow({.instrument = 1, .note = 49}, c.effect, c.param).build());
    ASSERT_TRUE(l.ok);
    const PatternCell &cell = l.cell(0, 0, 0);
    EXPECT_EQ(cell.command, c.command) << "global effect " << int(c.effect) << " param " << int(c.param);
    if (c.command != EffectCommand::None) {
      EXPECT_EQ(cell.param, c.expected) << "global effect " << int(c.effect) << " param " << int(c.param);
    }
  }
}

// Times in fractions of a row follow the speed the global track sets, also for the patterns
// stored after it.
TEST(Dmf, RowFractionsFollowTheSpeed) {
  DmfWriter w;
  w.tracks = 1;
  w.orders = {0, 1};
  const Bytes p0 = Cat({DmfWriter::Global(1, 12, 1), DmfWriter::Entry({.noteEffect = 2, .noteParam = 128}),
                        DmfWriter::Entry({.instrumentEffect = 5, .instrumentParam = 64, .wait = 62})});
  const Bytes p1 = Cat({DmfWriter::Global(0, 0, 63), DmfWriter::Entry({.noteEffect = 12, .noteParam = 255, .wait = 63})});
  w.patterns = {{64, p0}, {64, p1}};
  Loaded l = Load(w.build());
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l.cell(0, 0, 0).command, EffectCommand::S3mExtended);
  EXPECT_EQ(l.cell(0, 0, 0).param, 0xD6);  // half of 12 ticks
  // The speed finds row 0 and row 1 taken by the note delay and the retrigger and goes on
  // to row 2.
  EXPECT_EQ(l.cell(0, 1, 0).command, EffectCommand::Retrigger);
  EXPECT_EQ(l.cell(0, 1, 0).param, 3);
  EXPECT_EQ(l.cell(0, 2, 0).command, EffectCommand::Speed);
  EXPECT_EQ(l.cell(1, 0, 0).param, 0xCB);  // 255/256 of 12 ticks
}

// A packed sample with a real code tree: a root with the values 1 (left, bit 0) and 2 (right,
// bit 1) below it. Each byte is a sign bit and a walk; the deltas add up, and the first byte
// comes out as 0 while its delta still counts.
TEST(Dmf, PackedSampleWithACodeTree) {
  DmfWriter w = Basic();
  // Tree: root 0 (left and right), leaf 1, leaf 2; then bytes +1, +2, -2 (inverted 1), +2.
  w.samples[1] = {.name = "tree", .data = Bytes{0x80, 0x03, 0x08, 0xC0, 0x04, 0x00}, .frames = 4, .flags = 0x04};
  Loaded l = Load(w.build());
  ASSERT_TRUE(l.ok);
  const SongSample &s = l->GetSample(2);
  ASSERT_TRUE(s.HasData());
  ASSERT_EQ(s.length, 4u);
  EXPECT_EQ(s.Data8()[0], 0);
  EXPECT_EQ(s.Data8()[1], 3);
  EXPECT_EQ(s.Data8()[2], 1);
  EXPECT_EQ(s.Data8()[3], 3);
  // A stored length far beyond what the bytes can give is cut to what they can.
  w.samples[1].frames = 0x00FFFFFF;
  Loaded big = Load(w.build());
  ASSERT_TRUE(big.ok);
  EXPECT_LE(big->GetSample(2).length, 6u * 8u);
}

TEST(Dmf, Identification) {
  EXPECT_TRUE(Accepts(&CSoundFile::LoadDMF, Basic().build()));
  DmfWriter w = Basic();
  w.version = 11;
  EXPECT_FALSE(Accepts(&CSoundFile::LoadDMF, w.build()));
  w.version = 0;
  EXPECT_FALSE(Accepts(&CSoundFile::LoadDMF, w.build()));
}

TEST(Dmf, SurvivesDamage) {
  SurvivesDamage(Basic().build());
  // Every effect group in a few rows, with waits, so that damage lands on each kind of field.
  DmfWriter w = Melody();
  w.tracks = 2;
  w.patterns = {{32, Cat({DmfWriter::Global(1, 4), DmfWriter::Entry({.instrument = 1, .note = 49, .volume = 200, .instrumentEffect = 6, .instrumentParam = 1, .noteEffect = 8, .noteParam = 0x44, .volumeEffect = 7, .volumeParam = 9, .wait = 2}),
                          DmfWriter::Entry({.note = 0x80 | 52, .volumeEffect = 10, .volumeParam = 0x21, .wait = 30}),
                          DmfWriter::Global(6, 2, 40), DmfWriter::Entry({.instrumentEffect = 5, .instrumentParam = 100, .noteEffect = 12, .noteParam = 50, .wait = 40})})}};
  SurvivesDamage(w.build());
}

// A song built by the writer plays as sound. (The independent player does not take these
// files, so there is nothing to compare with.)
TEST(Dmf, MelodyRendersAudibly) {
  const RenderSummary r = RenderInProcess(Melody().build());
  EXPECT_NEAR(r.duration, 2 * 64 * 6 * 2.5 / 120, 0.02);
  EXPECT_EQ(r.notFinite, 0u);
  ASSERT_GT(r.frames, 0u);
  EXPECT_GT(r.rms, 0.005);
}

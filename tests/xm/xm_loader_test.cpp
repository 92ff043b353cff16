// The XM reader: identification, header fields, patterns and their cells, effect and volume
// column conversion, instruments with envelopes and sample maps, samples of every stored kind,
// both file layouts, extra chunks, extension blocks, tracker detection and damaged files.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/engine_access.hpp"
#include "common/model_helpers.hpp"
#include "common/loaded_song.hpp"
#include "common/song_builder.hpp"
#include "common/xm_writer.hpp"
#include "soundlib/model/Sndfile.h"
#include "support/FileCursor.h"

using namespace Quarvel;
using quarvel_test::XmCell;
using quarvel_test::XmChunk;
using quarvel_test::XmInstrumentSpec;
using quarvel_test::XmSampleSpec;
using quarvel_test::XmWriter;
using Bytes = std::vector<uint8_t>;

namespace {

using quarvel_test::Load;
using quarvel_test::Loaded;

// The sample comes in by value and is moved into the list, so a caller can pass a temporary or
// keep its own spec and build several instruments from it.
XmInstrumentSpec OneSample(XmSampleSpec s) {
  XmInstrumentSpec ins;
  ins.samples.push_back(std::move(s));
  return ins;
}

// Smallest song the tests build on: one cell at pattern 0, row 0, channel 0 and a 32-frame sample.
// Tests chain more setters onto it; a later instrument(1, ...) takes the place of this one, so
// their expectations for sample 1 refer to the new spec. Changing the cell or the instrument here
// shifts results across the whole file.
XmWriter Basic() { return XmWriter().cell(0, 0, 0, {.note = 49, .instr = 1}).instrument(1, OneSample(XmSampleSpec::ramp8(32))); }

// A string literal is converted from const char *, so the bytes end before its first zero and no
// terminator is stored. Build the std::string with an explicit length where a zero byte matters.
Bytes Text(const std::string &s) { return Bytes(s.begin(), s.end()); }

void Append(Bytes &out, const Bytes &more) { out.insert(out.end(), more.begin(), more.end()); }

// Low byte first, as XM stores its 16-bit fields: 140 becomes 0x8C, 0x00.
void Add16(Bytes &out, uint16_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}

}  // namespace

// ---------------------------------------------------------------- identification

TEST(XmIdentify, ChannelCountSignatureAndOrders) {
  EXPECT_TRUE(Load(Basic().build()).ok);
  EXPECT_EQ(Load(Basic().build())->GetType(), ModuleType::XM);
  // Zero channels and 128 lie just outside the accepted range, and 127 below is the highest count
  // that loads.
  for (uint16_t channels : {0, 128}) {
    const Bytes b = Basic().channels(channels).build();
    CSoundFile song;
    FileCursor cursor = FileCursor::FromMemory(b.data(), b.size());
    EXPECT_FALSE(song.LoadXM(cursor, LoadFlags::LoadComplete)) << channels;
  }
  EXPECT_TRUE(Load(Basic().channels(127).build()).ok);
  EXPECT_EQ(Load(Basic().channels(127).build())->GetNumChannels(), 127);

  Bytes wrongSignature = Basic().build();
  // Byte 15 is the colon of the leading "Extended Module: " signature, so a single wrong character
  // near its end is enough for a refusal.
  wrongSignature[15] = '-';
  // One song object takes all three refused loads in turn, so a refusal must not stop the next
  // call from reaching its own verdict.
  CSoundFile song;
  FileCursor c1 = FileCursor::FromMemory(wrongSignature.data(), wrongSignature.size());
  EXPECT_FALSE(song.LoadXM(c1, LoadFlags::LoadComplete));

  // The order bytes must be readable after the 80-byte header.
  Bytes header = XmWriter().orders(std::vector<uint8_t>(10, 0)).build();
  // Ten orders end at byte 80 + 10 = 90, so 89 bytes cut off just the last one.
  header.resize(89);
  FileCursor c2 = FileCursor::FromMemory(header.data(), header.size());
  EXPECT_FALSE(song.LoadXM(c2, LoadFlags::LoadComplete));
  // One byte short of the fixed header itself, which has to be refused before the order count can
  // matter.
  header.resize(79);
  FileCursor c3 = FileCursor::FromMemory(header.data(), header.size());
  EXPECT_FALSE(song.LoadXM(c3, LoadFlags::LoadComplete));
}

TEST(XmIdentify, HeaderOnly) {
  const Bytes b = Basic().title("probe").build();
  CSoundFile song;
  FileCursor cursor = FileCursor::FromMemory(b.data(), b.size());
  // HeaderOnly answers whether the file is an XM and leaves the song untouched: the call succeeds,
  // yet the type is still None afterwards.
  EXPECT_TRUE(song.LoadXM(cursor, LoadFlags::HeaderOnly));
  EXPECT_EQ(song.GetType(), ModuleType::None);
}

// ---------------------------------------------------------------- header

TEST(XmHeader, SongSettings) {
  // Flags 0x1001 set bit 0 for linear slides and bit 12 for the extended filter range. Pattern 1
  // is given 32 rows so that the order entry 1 names a stored pattern.
  Loaded l = Load(Basic().title("Song title").channels(6).speed(3).tempo(150).flags(0x1001).restart(1)
                      .orders({0, 1, 0}).pattern(1, 32).build());
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l->m_SongName, "Song title");
  EXPECT_EQ(l->GetNumChannels(), 6);
  EXPECT_EQ(l->m_DefaultSpeed, 3u);
  EXPECT_EQ(l->m_DefaultTempo, TempoValue(150));
  EXPECT_TRUE(l->HasFlag(SongFlags::LinearSlides));
  EXPECT_TRUE(l->HasFlag(SongFlags::ExtendedFilterRange));
  EXPECT_EQ(l->m_RestartOrder, 1);
  EXPECT_EQ(l->m_MinPeriod, 1u);
  EXPECT_EQ(l->m_MaxPeriod, 31999u);
  EXPECT_EQ(l->GetNumInstruments(), 1);
  EXPECT_EQ(l->Order()[2], 0);
  // Three orders were stored, so index 3 is the first entry past them and must read as the end of
  // the song.
  EXPECT_EQ(l->Order()[3], ORDER_STOP);
  // The XM header has no channel volume or panning, so the channels must come out at the defaults:
  // 128 for the centre and 64 for full volume.
  for (const ChannelSettings &c : l->m_ChannelSettings) {
    EXPECT_EQ(c.pan, 128);
    EXPECT_EQ(c.volume, 64);
  }
  Loaded amiga = Load(Basic().flags(0).build());
  EXPECT_FALSE(amiga->HasFlag(SongFlags::LinearSlides));
}

TEST(XmHeader, SpeedAndTempoLimits) {
  struct Case { uint16_t speed, tempo; uint32_t wantSpeed, wantTempo; };
  // Zero means "use the default", not "use the minimum": speed 0 gives 6 and tempo 0 gives 125.
  // Other tempos are clamped to 32 ... 512, so 600 becomes 512 and 20 becomes 32, while speeds 31
  // and 1 pass unchanged.
  for (const Case &c : {Case{0, 600, 6, 512}, Case{31, 20, 31, 32}, Case{1, 0, 1, 125}}) {
    Loaded l = Load(Basic().speed(c.speed).tempo(c.tempo).build());
    EXPECT_EQ(l->m_DefaultSpeed, c.wantSpeed) << c.speed;
    EXPECT_EQ(l->m_DefaultTempo, TempoValue(c.wantTempo)) << c.tempo;
  }
}

TEST(XmHeader, OrdersAreStoredAsTheyAre) {
  // With one stored pattern, 254 and 255 are still ordinary pattern numbers and must not turn into
  // skip or stop markers. Files from some Quarvel versions are treated differently, see
  // OldVersionsDropMarkerOrders.
  Loaded l = Load(Basic().orders({0, 254, 255, 0}).numPatterns(1).build());
  EXPECT_EQ(l->Order()[1], 254);
  EXPECT_EQ(l->Order()[2], 255);
  // An empty order list of a genuine FastTracker 2 file plays pattern 0.
  Loaded empty = Load(Basic().orders({}).build());
  // The rule for empty lists depends on the detected tracker: this file passes for FastTracker 2
  // and gets one entry for pattern 0, while the MilkyTracker one below stops at once.
  EXPECT_EQ(empty->Order()[0], 0);
  Loaded other = Load(Basic().tracker("MilkyTracker").orders({}).build());
  EXPECT_EQ(other->Order()[0], ORDER_STOP);
}

// ---------------------------------------------------------------- patterns

TEST(XmPatterns, RowCounts) {
  // A row count of 0 or above the limit falls back to 64 and is not clamped: 2000 gives 64, not
  // 1024. Exactly 1024 is taken as it is.
  Loaded l = Load(Basic().orders({0, 1, 2, 3}).pattern(1, 0).pattern(2, 2000).pattern(3, 1024).build());
  EXPECT_EQ(quarvel_test::patterns(*l)[1].GetNumRows(), 64u);
  EXPECT_EQ(quarvel_test::patterns(*l)[2].GetNumRows(), 64u);
  EXPECT_EQ(quarvel_test::patterns(*l)[3].GetNumRows(), 1024u);
  // Empty patterns (no packed data) exist and play their rows.
  EXPECT_TRUE(quarvel_test::patterns(*l).IsValidPat(1));
  EXPECT_TRUE(l.cell(1, 0, 0).IsEmpty());
}

// FastTracker 2 addresses every pattern number: one the file does not store (an order entry at
// or above the stored count) is 64 empty rows, so the song plays it and its length counts it.
TEST(XmPatterns, OrderEntriesAboveTheStoredPatternsAreEmpty64RowPatterns) {
  // Only pattern 0 is stored, so 7 and 254 have to be made up from the order list. For the length
  // checked below, a tick at tempo 125 lasts 2.5 / 125 = 0.02 s, a row of 6 ticks 0.12 s and 64
  // rows 7.68 s.
  Loaded l = Load(Basic().orders({0, 7, 0, 254}).numPatterns(1).build());
  for (PATTERNINDEX p : {PATTERNINDEX(7), PATTERNINDEX(254)}) {
    SCOPED_TRACE(p);
    ASSERT_TRUE(quarvel_test::patterns(*l).IsValidPat(p));
    EXPECT_EQ(quarvel_test::patterns(*l)[p].GetNumRows(), 64u);
    EXPECT_TRUE(l.cell(p, 0, 0).IsEmpty());
    // Row 63 is the last one, so this shows that the made-up pattern has real cells over its whole
    // length.
    EXPECT_TRUE(l.cell(p, 63, 1).IsEmpty());
  }
  // Numbers no order entry names stay unallocated.
  EXPECT_FALSE(quarvel_test::patterns(*l).IsValidPat(3));
  // Four patterns of 64 rows at speed 6, tempo 125.
  EXPECT_NEAR(l->WalkSong(AdjustMode::NoAdjust, LengthTarget::Whole()).front().duration, 4 * 7.68, 1e-9);
  // Without patterns loaded none are made up.
  Loaded withoutPatterns = Load(Basic().orders({0, 7}).numPatterns(1).build(), LoadFlags::SampleData);
  // The order entry 7 alone must not create the pattern: it is filled in only when patterns are
  // asked for.
  EXPECT_FALSE(quarvel_test::patterns(*withoutPatterns).IsValidPat(7));
}

TEST(XmPatterns, NotesInstrumentsAndBothCellForms) {
  // A packed cell starts with a mask byte that names the fields that follow, an unpacked one
  // stores all five bytes. Both must decode to the same cells, so the same checks run for each
  // form.
  for (bool unpacked : {false, true}) {
    Loaded l = Load(Basic()
                        .unpackedCells(unpacked)
                        .cell(0, 1, 0, {.note = 97})
                        .cell(0, 1, 1, {.note = 98, .instr = 255})
                        .cell(0, 2, 3, {.note = 96, .instr = 7, .volume = 0x20, .effect = 0x0F, .param = 0x40})
                        .build());
    ASSERT_TRUE(l.ok);
    // XM notes count from 1 and the song's notes lie 12 higher, so the 49 from Basic() reads 49 +
    // 12 = 61.
    EXPECT_EQ(l.cell(0, 0, 0).note, 61) << unpacked;
    EXPECT_EQ(l.cell(0, 0, 0).instrument, 1);
    EXPECT_EQ(l.cell(0, 1, 0).note, NOTE_KEYOFF);
    // Note 97 is key off, and 98 is beyond the notes the format knows, so it is dropped.
    // Instrument 255 in the same cell is out of range too and becomes 0, no instrument.
    EXPECT_EQ(l.cell(0, 1, 1).note, NOTE_NONE);
    EXPECT_EQ(l.cell(0, 1, 1).instrument, 0);
    const PatternCell &c = l.cell(0, 2, 3);
    // 96 is the highest playable XM note: 96 + 12 = 108.
    EXPECT_EQ(c.note, 108);
    EXPECT_EQ(c.instrument, 7);
    EXPECT_EQ(c.volumeCommand, VolumeCommand::Volume);
    // Volume column values start at 0x10 for volume 0, so 0x20 means 0x20 - 0x10 = 0x10.
    EXPECT_EQ(c.volumeParam, 0x10);
    // Effect F splits by parameter: from 0x20 on it sets the tempo, below that the speed.
    EXPECT_EQ(c.command, EffectCommand::Tempo);
    EXPECT_EQ(c.param, 0x40);
  }
}

TEST(XmPatterns, OldVersionStoresRowsInOneByte) {
  // Reading the cell in row 15 proves that the one-byte count came out as the full 16 rows and
  // that the pattern data after the shorter header was found in the right place.
  Loaded l = Load(Basic().version(0x0102).orders({0, 1}).pattern(1, 16).cell(1, 15, 0, {.note = 1}).build());
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(quarvel_test::patterns(*l)[1].GetNumRows(), 16u);
  EXPECT_EQ(l.cell(1, 15, 0).note, 13);
  // In this layout the instrument and sample headers precede the patterns, so a wrong pattern
  // header size would not disturb this length but the cell checked above.
  EXPECT_EQ(l->GetSample(1).length, 32u);
}

// One volume column byte as stored, and the command and parameter it must turn into.
struct VolumeCase {
  uint8_t stored;
  VolumeCommand command;
  uint8_t param;
};

class XmVolumeColumn : public ::testing::TestWithParam<VolumeCase> {};

// The cell holds nothing but the volume byte, so command and parameter can only come from it.
// Bytes without a meaning must give None and a parameter of 0.
TEST_P(XmVolumeColumn, Converted) {
  const VolumeCase &c = GetParam();
  Loaded l = Load(Basic().cell(0, 1, 0, {.volume = c.stored}).build());
  EXPECT_EQ(l.cell(0, 1, 0).volumeCommand, c.command) << std::hex << int(c.stored);
  EXPECT_EQ(l.cell(0, 1, 0).volumeParam, c.param) << std::hex << int(c.stored);
}

// The high digit picks the command and the low digit is its parameter. Volume spans 0x10 ... 0x50
// instead, so 0x51 and 0x5F mean nothing. Panning scales its digit by 4: 0xC8 gives 8 * 4 = 32 and
// 0xCF gives 15 * 4 = 60, so the column cannot reach hard right.
INSTANTIATE_TEST_SUITE_P(
    Table, XmVolumeColumn,
    ::testing::Values(VolumeCase{0x0F, VolumeCommand::None, 0}, VolumeCase{0x10, VolumeCommand::Volume, 0},
                      VolumeCase{0x50, VolumeCommand::Volume, 64}, VolumeCase{0x51, VolumeCommand::None, 0},
                      VolumeCase{0x5F, VolumeCommand::None, 0}, VolumeCase{0x63, VolumeCommand::VolSlideDown, 3},
                      VolumeCase{0x74, VolumeCommand::VolSlideUp, 4}, VolumeCase{0x85, VolumeCommand::FineVolDown, 5},
                      VolumeCase{0x96, VolumeCommand::FineVolUp, 6}, VolumeCase{0xA7, VolumeCommand::VibratoSpeed, 7},
                      VolumeCase{0xB8, VolumeCommand::VibratoDepth, 8}, VolumeCase{0xC8, VolumeCommand::Panning, 32},
                      VolumeCase{0xCF, VolumeCommand::Panning, 60}, VolumeCase{0xD9, VolumeCommand::PanSlideLeft, 9},
                      VolumeCase{0xEA, VolumeCommand::PanSlideRight, 10},
                      VolumeCase{0xFB, VolumeCommand::TonePortamento, 11}));

// An effect number with its parameter as stored, and the pair expected in the loaded cell.
struct EffectCase {
  uint8_t effect, param;
  EffectCommand command;
  uint8_t wantParam;
};

class XmEffects : public ::testing::TestWithParam<EffectCase> {};

TEST_P(XmEffects, Converted) {
  const EffectCase &c = GetParam();
  Loaded l = Load(Basic().cell(0, 1, 1, {.effect = c.effect, .param = c.param}).build());
  EXPECT_EQ(l.cell(0, 1, 1).command, c.command) << int(c.effect);
  EXPECT_EQ(l.cell(0, 1, 1).param, c.wantParam) << int(c.effect);
}

// Letters continue the hex digits from A = 10, so X is 33. The pattern break parameter is decimal
// digits: 0x32 means row 3 * 10 + 2 = 32. Effect 0x0F is tried on both sides of its split at 0x20.
// The unassigned numbers 18 and 37 lose their command but keep the parameter 0x11.
INSTANTIATE_TEST_SUITE_P(
    Table, XmEffects,
    ::testing::Values(EffectCase{0, 0x37, EffectCommand::Arpeggio, 0x37}, EffectCase{1, 4, EffectCommand::PortamentoUp, 4},
                      EffectCase{3, 9, EffectCommand::TonePortamento, 9},
                      EffectCase{0x0D, 0x32, EffectCommand::PatternBreak, 32},
                      EffectCase{0x0E, 0x91, EffectCommand::ModExtended, 0x91},
                      EffectCase{0x0F, 0x1F, EffectCommand::Speed, 0x1F}, EffectCase{0x0F, 0x20, EffectCommand::Tempo, 0x20},
                      EffectCase{16, 0x40, EffectCommand::GlobalVolume, 0x40},      // G
                      EffectCase{17, 0x10, EffectCommand::GlobalVolumeSlide, 0x10}, // H
                      EffectCase{20, 3, EffectCommand::KeyOff, 3},                  // K
                      EffectCase{21, 8, EffectCommand::SetEnvelopePosition, 8},     // L
                      EffectCase{25, 0x20, EffectCommand::PanningSlide, 0x20},      // P
                      EffectCase{27, 0x43, EffectCommand::Retrigger, 0x43},         // R
                      EffectCase{29, 0x21, EffectCommand::Tremor, 0x21},            // T
                      EffectCase{33, 0x12, EffectCommand::ExtraFinePortamento, 0x12},  // X
                      EffectCase{34, 0x44, EffectCommand::Panbrello, 0x44},         // Y
                      EffectCase{35, 0x05, EffectCommand::MidiMacro, 0x05},         // Z
                      EffectCase{36, 0x05, EffectCommand::SmoothMidiMacro, 0x05},
                      EffectCase{38, 0x01, EffectCommand::ParameterExtension, 0x01},
                      EffectCase{18, 0x11, EffectCommand::None, 0x11}, EffectCase{37, 0x11, EffectCommand::None, 0x11}));

// ---------------------------------------------------------------- instruments

TEST(XmInstruments, HeaderFieldsAndEnvelopes) {
  XmInstrumentSpec ins = OneSample(XmSampleSpec::ramp8(16));
  ins.name = "lead";
  ins.fadeOut = 0x400;
  ins.pitchWheelRange = 12;
  // The points also check that the first tick is forced from 5 to 0 and that the high byte of the
  // value 0x1A10 is ignored. 300 is 0x12C, so the next tick 0x30 gets the high byte back from it:
  // 0x130 = 304, which again lies after 300.
  ins.volumeEnvelope.points = {{5, 64}, {10, 32}, {300, 0x1A10}, {0x30, 8}};  // tick 0x30 after 300: only the low byte was kept
  // Bit 0 turns the envelope on, bit 1 the sustain point and bit 2 the loop.
  ins.volumeEnvelope.flags = 1 | 2 | 4;
  // XM knows a single sustain point, not a sustain range, so this index must appear as both start
  // and end of the sustain below.
  ins.volumeEnvelope.sustain = 1;
  ins.volumeEnvelope.loopStart = 1;
  ins.volumeEnvelope.loopEnd = 3;
  ins.panEnvelope.points = {{0, 32}, {20, 0}};
  ins.panEnvelope.flags = 1 | 2 | 4;
  ins.panEnvelope.sustain = 12;                      // out of range: no sustain
  ins.panEnvelope.loopStart = 2, ins.panEnvelope.loopEnd = 1;  // end before start: no loop
  Loaded l = Load(Basic().instrument(1, ins).build());
  const SongInstrument *i = l->GetInstrument(1);
  ASSERT_NE(i, nullptr);
  EXPECT_STREQ(i->name, "lead");
  EXPECT_EQ(i->fadeOut, 0x400u);
  EXPECT_EQ(i->pitchWheelDepth, 12);
  const InstrumentEnvelope &v = i->volumeEnvelope;
  ASSERT_EQ(v.pointCount, 4u);
  EXPECT_EQ(v.ticks[0], 0);  // the first tick is always 0
  EXPECT_EQ(v.ticks[1], 10);
  EXPECT_EQ(v.ticks[2], 300);
  EXPECT_EQ(v.ticks[3], 0x130);
  EXPECT_EQ(v.values[0], 64);
  EXPECT_EQ(v.values[2], 0x10);  // low byte of the value
  EXPECT_TRUE(v.flags[EnvelopeFlags::Enabled]);
  EXPECT_TRUE(v.flags[EnvelopeFlags::Sustain]);
  EXPECT_EQ(v.sustainStart, 1);
  EXPECT_EQ(v.sustainEnd, 1);
  EXPECT_TRUE(v.flags[EnvelopeFlags::Loop]);
  EXPECT_EQ(v.loopStart, 1);
  EXPECT_EQ(v.loopEnd, 3);
  const InstrumentEnvelope &p = i->panEnvelope;
  // Bad sustain and loop indices switch off just their own feature; the envelope with its two
  // valid points stays on.
  EXPECT_TRUE(p.flags[EnvelopeFlags::Enabled]);
  EXPECT_FALSE(p.flags[EnvelopeFlags::Sustain]);
  EXPECT_FALSE(p.flags[EnvelopeFlags::Loop]);
}

TEST(XmInstruments, EnvelopePointLimitAndEmptyEnvelope) {
  XmInstrumentSpec ins = OneSample(XmSampleSpec::ramp8(16));
  // Twelve points are all an XM envelope has room for. The count of 40 stored below would read
  // beyond that table, so the loader must cut it to 12.
  for (int k = 0; k < 12; k++) ins.volumeEnvelope.points.push_back({uint16_t(k * 4), 10});
  ins.volumeEnvelope.storedCount = 40;
  ins.volumeEnvelope.flags = 1;
  ins.panEnvelope.flags = 1;  // on, but without points
  Loaded l = Load(Basic().instrument(1, ins).build());
  EXPECT_EQ(l->GetInstrument(1)->volumeEnvelope.pointCount, 12u);
  EXPECT_FALSE(l->GetInstrument(1)->panEnvelope.flags[EnvelopeFlags::Enabled]);
}

TEST(XmInstruments, MidiFields) {
  XmInstrumentSpec midi = OneSample(XmSampleSpec::ramp8(16));
  // With MIDI enabled, channel and program come from the MIDI fields. Both values here are too
  // large and end at the top of their ranges, 16 and 128.
  midi.midiEnabled = 1;
  midi.midiChannel = 20;
  midi.midiProgram = 300;
  XmInstrumentSpec plain = OneSample(XmSampleSpec::ramp8(16));
  // Without MIDI enabled the type byte serves as the program number and the channel stays 0, which
  // means no MIDI output.
  plain.type = 5;
  Loaded l = Load(Basic().instrument(1, midi).instrument(2, plain).build());
  EXPECT_EQ(l->GetInstrument(1)->midiChannel, 16);
  EXPECT_EQ(l->GetInstrument(1)->midiProgram, 128);
  EXPECT_EQ(l->GetInstrument(2)->midiChannel, 0);
  EXPECT_EQ(l->GetInstrument(2)->midiProgram, 5);
}

TEST(XmInstruments, SampleMapsPointAtSongSamples) {
  XmInstrumentSpec drums;
  drums.samples = {XmSampleSpec::ramp8(8), XmSampleSpec::ramp8(9), XmSampleSpec::ramp8(10)};
  // The map holds one entry for each of the 96 XM notes. Index k belongs to XM note k + 1, which
  // is note k + 13 in the song.
  drums.sampleMap.assign(96, 0);
  drums.sampleMap[0] = 2;    // XM note 1 (internal 13)
  drums.sampleMap[95] = 1;   // XM note 96 (internal 108)
  drums.sampleMap[50] = 3;   // not one of its samples: the first sample
  XmInstrumentSpec bass = OneSample(XmSampleSpec::ramp8(11));
  Loaded l = Load(Basic().instrument(1, bass).instrument(2, drums).build());
  // Samples are numbered through the whole song: bass takes 1 and drums 2 ... 4. A map entry m of
  // drums therefore becomes 2 + m, so entry 2 gives sample 4 and entry 1 gives sample 3.
  ASSERT_EQ(l->GetNumSamples(), 4);
  const SongInstrument *d = l->GetInstrument(2);
  EXPECT_EQ(quarvel_test::SampleForNote(*d, 13), 4);
  EXPECT_EQ(quarvel_test::SampleForNote(*d, 108), 3);
  EXPECT_EQ(quarvel_test::SampleForNote(*d, 13 + 50), 2);
  // Note 40 uses map index 40 - 13 = 27, which still holds the assigned 0 and so gives the first
  // drum sample.
  EXPECT_EQ(quarvel_test::SampleForNote(*d, 40), 2);
  // Length 10 identifies the third drum sample, so the number in the map also leads to the right
  // data.
  EXPECT_EQ(l->GetSample(4).length, 10u);
  EXPECT_EQ(quarvel_test::SampleForNote(*l->GetInstrument(1), 61), 1);
}

TEST(XmInstruments, AtMost32SamplesEach) {
  XmInstrumentSpec big;
  // Each sample has its own length, k + 1 frames, so a length tells which stored sample landed in
  // a slot.
  for (int k = 0; k < 40; k++) big.samples.push_back(XmSampleSpec::ramp8(uint32_t(k + 1)));
  big.sampleMap.assign(96, 35);  // names a sample that got no slot
  XmInstrumentSpec next = OneSample(XmSampleSpec::ramp8(77));
  Loaded l = Load(Basic().instrument(1, big).instrument(2, next).build());
  ASSERT_TRUE(l.ok);
  // 32 slots for the big instrument plus one for the next make 33, although the file holds 41
  // samples.
  EXPECT_EQ(l->GetNumSamples(), 33);
  EXPECT_EQ(l->GetSample(32).length, 32u);
  EXPECT_EQ(l->GetSample(33).length, 77u);  // the 8 skipped samples' headers and data were stepped over
  EXPECT_EQ(quarvel_test::SampleForNote(*l->GetInstrument(2), 61), 33);
  EXPECT_EQ(quarvel_test::SampleForNote(*l->GetInstrument(1), 61), 35);  // kept as stored
}

TEST(XmInstruments, MapEntriesPastTheSlotsPlayThatSongSample) {
  // Instrument 1 has 40 samples, so its stored entry 32 has no slot of its own and names song
  // sample 32 as it is; entry 33 names song sample 33, instrument 2's only sample (77 frames).
  XmInstrumentSpec big;
  for (int k = 0; k < 40; k++) big.samples.push_back(XmSampleSpec::ramp8(uint32_t(k + 1)));
  big.sampleMap.assign(96, 33);
  big.sampleMap[0] = 32;
  XmInstrumentSpec next = OneSample(XmSampleSpec::ramp8(77));
  // Row 0 plays XM note 49, map index 48, entry 33 and so the 77-frame sample. Row 1 plays XM note
  // 1, map index 0, entry 32 and so the sample with 32 frames. That is the order expected at the
  // end.
  Loaded l = Load(Basic().instrument(1, big).instrument(2, next)
                      .cell(0, 0, 0, {.note = 49, .instr = 1})
                      .cell(0, 1, 0, {.note = 1, .instr = 1})
                      .build());
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(quarvel_test::SampleForNote(*l->GetInstrument(1), 13), 32);
  // The playback state has to be set up before the first ProcessTick call.
  quarvel_test::start_song(*l, 44100);
  const uint32_t speed = l->m_DefaultSpeed;
  std::vector<uint32_t> lengths;
  // One pass covers one row, which lasts as many ticks as the speed says.
  for (uint32_t tick = 0; tick < 2 * speed; tick += speed) {
    ASSERT_TRUE(l->ProcessTick());
    // The first tick of a row triggers its note, so the voice is read right after it.
    lengths.push_back(quarvel_test::playback(*l).voices[0].length);
    // Runs the other speed - 1 ticks, so that the next pass starts exactly on the next row.
    for (uint32_t t = 1; t < speed; t++) ASSERT_TRUE(l->ProcessTick());
  }
  EXPECT_EQ(lengths, (std::vector<uint32_t>{77, 32}));
}

TEST(XmInstruments, InstrumentsWithoutSamples) {
  XmInstrumentSpec empty;
  empty.name = "silence";
  // The short header for an instrument without samples: size 4, name 22, type 1 and sample count 2
  // make 29 bytes, and the 4-byte sample header size makes 33. No sample map is stored, so the
  // loader must not read one.
  empty.headerSize = 33;
  Loaded l = Load(Basic().instrument(1, empty).instrument(2, OneSample(XmSampleSpec::ramp8(5))).build());
  ASSERT_NE(l->GetInstrument(1), nullptr);
  EXPECT_STREQ(l->GetInstrument(1)->name, "silence");
  // 0 means no sample. The empty instrument also takes no slot, so instrument 2 starts at song
  // sample 1.
  EXPECT_EQ(quarvel_test::SampleForNote(*l->GetInstrument(1), 61), 0);
  EXPECT_EQ(quarvel_test::SampleForNote(*l->GetInstrument(2), 61), 1);
  EXPECT_EQ(l->GetNumInstruments(), 2);
}

// ---------------------------------------------------------------- samples

TEST(XmSamples, HeaderFields) {
  XmSampleSpec s = XmSampleSpec::ramp8(100);
  s.name = "ramp";
  s.volume = 40;
  s.finetune = -16;
  s.relativeNote = -12;
  s.pan = 200;
  s.type = 1;
  s.loopStart = 10;
  s.loopLength = 20;
  XmInstrumentSpec ins = OneSample(s);
  // XM stores the automatic vibrato once per instrument while the song keeps it per sample, so the
  // loader has to copy these four values to the sample, where they are checked below.
  ins.vibType = 2, ins.vibSweep = 3, ins.vibDepth = 4, ins.vibRate = 5;
  Loaded l = Load(Basic().instrument(1, ins).build());
  const SongSample &smp = l->GetSample(1);
  EXPECT_STREQ(l->GetSampleName(1), "ramp");
  EXPECT_EQ(smp.length, 100u);
  // Sample volume is scaled from 0 ... 64 to 0 ... 256: 40 * 4 = 160.
  EXPECT_EQ(smp.volume, 160);
  EXPECT_EQ(smp.finetune, -16);
  EXPECT_EQ(smp.transpose, -12);
  EXPECT_EQ(smp.pan, 200);
  EXPECT_TRUE(smp.flags[SampleFlags::Panning]);
  EXPECT_TRUE(smp.flags[SampleFlags::Loop]);
  EXPECT_FALSE(smp.flags[SampleFlags::PingPongLoop]);
  EXPECT_EQ(smp.loopStart, 10u);
  // The file stores start and length, the song start and end: 10 + 20 = 30.
  EXPECT_EQ(smp.loopEnd, 30u);
  EXPECT_EQ(smp.vibratoType, 2);
  EXPECT_EQ(smp.vibratoSweep, 3);
  EXPECT_EQ(smp.vibratoDepth, 4);
  EXPECT_EQ(smp.vibratoRate, 5);
  EXPECT_STREQ(smp.fileName, "");
  // ramp8 stores each frame's index as its value, so the last frame shows both that the stored
  // differences were added up correctly and that no frame was lost.
  EXPECT_EQ(smp.Data8()[99], 99);
}

// A stored loop type, start and length for a 100-frame sample, with the expected result. wantStart
// and wantEnd count only when loop is true.
struct XmLoopCase {
  uint8_t type;
  uint32_t start, length;
  bool loop, pingPong;
  uint32_t wantStart, wantEnd;
};

class XmLoops : public ::testing::TestWithParam<XmLoopCase> {};

TEST_P(XmLoops, Checked) {
  const XmLoopCase &c = GetParam();
  XmSampleSpec s = XmSampleSpec::ramp8(100);
  s.type = c.type;
  s.loopStart = c.start;
  s.loopLength = c.length;
  Loaded l = Load(Basic().instrument(1, OneSample(s)).build());
  const SongSample &smp = l->GetSample(1);
  EXPECT_EQ(smp.flags[SampleFlags::Loop], c.loop);
  EXPECT_EQ(smp.flags[SampleFlags::PingPongLoop], c.pingPong);
  // The bounds are not compared for a dropped loop, where only the two flags are promised.
  if (c.loop) {
    EXPECT_EQ(smp.loopStart, c.wantStart);
    EXPECT_EQ(smp.loopEnd, c.wantEnd);
  }
}

// The low two type bits choose the loop: 0 none, 1 forward, 2 and 3 ping-pong. A normal loop ends
// at 10 + 20 = 30. The start 50 with length 200 would end at 250 and is cut to 100. A loop left
// without frames is dropped altogether.
INSTANTIATE_TEST_SUITE_P(Cases, XmLoops,
                         ::testing::Values(XmLoopCase{0, 10, 20, false, false, 0, 0},
                                           XmLoopCase{1, 10, 20, true, false, 10, 30},
                                           XmLoopCase{2, 10, 20, true, true, 10, 30},
                                           XmLoopCase{3, 10, 20, true, true, 10, 30},
                                           XmLoopCase{1, 50, 200, true, false, 50, 100},  // end cut to the length
                                           XmLoopCase{1, 100, 10, false, false, 0, 0},    // start at the end
                                           XmLoopCase{1, 10, 0, false, false, 0, 0}));

TEST(XmSamples, VolumeAbove64IsFull) {
  XmSampleSpec s = XmSampleSpec::ramp8(10);
  s.volume = 65;
  // 65 is cut to 64 and then scaled: 64 * 4 = 256.
  EXPECT_EQ(Load(Basic().instrument(1, OneSample(s)).build())->GetSample(1).volume, 256);
}

TEST(XmSamples, StoredKinds) {
  XmSampleSpec d16;
  // Type bit 0x10 marks 16-bit data and 0x20 stereo, so 0x30 is both. The low bits still hold the
  // loop type, here a forward loop.
  d16.type = 0x10 | 1;
  d16.values = {1000, -1000, 32767, -32768};
  // Lengths and loop points are stored in bytes, so 16-bit values are halved: the start is 2 / 2 =
  // 1 and the end (2 + 4) / 2 = 3.
  d16.loopStart = 2, d16.loopLength = 4;  // bytes: frames 1 ... 3
  XmSampleSpec st8;
  st8.type = 0x20;
  st8.values = {1, 2, 3, -1, -2, -3};  // left, then right
  XmSampleSpec st16;
  st16.type = 0x30;
  st16.values = {100, 200, -100, -200};
  XmSampleSpec adpcm;
  adpcm.packing = 0xAD;
  // The ADPCM block starts with a 16-entry table of differences. Entries 1 and 2 are set to the
  // values 1 and 2, and the others stay 0.
  adpcm.rawData = Bytes(16, 0);
  (*adpcm.rawData)[1] = 1;
  (*adpcm.rawData)[2] = 2;
  // Two frames share a byte, low digit first. Digit 1 adds table entry 1, giving 0 + 1 = 1, and
  // digit 2 adds entry 2, giving 1 + 2 = 3.
  adpcm.rawData->push_back(0x21);
  // The stored length counts decoded frames, but the block takes 16 + 1 = 17 bytes of the file.
  // The loader must step over those 17, or the ramp sample behind it would start in the wrong
  // place.
  adpcm.storedLength = 2;
  XmInstrumentSpec ins;
  ins.samples = {d16, st8, st16, adpcm, XmSampleSpec::ramp8(3)};
  Loaded l = Load(Basic().instrument(1, ins).build());
  ASSERT_EQ(l->GetNumSamples(), 5);

  const SongSample &a = l->GetSample(1);
  // The song counts frames, not bytes: four 16-bit values fill 8 bytes but make 4 frames.
  ASSERT_EQ(a.length, 4u);
  EXPECT_TRUE(a.flags[SampleFlags::Is16Bit]);
  EXPECT_EQ(std::vector<int16_t>(a.Data16(), a.Data16() + 4), (std::vector<int16_t>{1000, -1000, 32767, -32768}));
  EXPECT_EQ(a.loopStart, 1u);
  EXPECT_EQ(a.loopEnd, 3u);

  const SongSample &b = l->GetSample(2);
  ASSERT_EQ(b.length, 3u);
  EXPECT_TRUE(b.flags[SampleFlags::Stereo]);
  // The file stores the whole left channel and then the right one. The song holds the two
  // interleaved, so 1, 2, 3 and -1, -2, -3 come out in pairs.
  EXPECT_EQ(std::vector<int8_t>(b.Data8(), b.Data8() + 6), (std::vector<int8_t>{1, -1, 2, -2, 3, -3}));

  const SongSample &c = l->GetSample(3);
  // Four 16-bit values are 8 bytes, and a stereo frame takes 4 of them, which leaves 2 frames.
  ASSERT_EQ(c.length, 2u);
  EXPECT_EQ(std::vector<int16_t>(c.Data16(), c.Data16() + 4), (std::vector<int16_t>{100, -100, 200, -200}));

  const SongSample &d = l->GetSample(4);
  ASSERT_EQ(d.length, 2u);
  EXPECT_EQ(d.Data8()[0], 1);
  EXPECT_EQ(d.Data8()[1], 3);

  // The data after the ADPCM block belongs to the next sample.
  EXPECT_EQ(l->GetSample(5).Data8()[2], 2);
}

TEST(XmSamples, OldLayoutKeepsAllDataAtTheEnd) {
  XmInstrumentSpec a = OneSample(XmSampleSpec::ramp8(20));
  XmSampleSpec s16;
  s16.type = 0x10;
  s16.values = {-5, 5, 500};
  XmInstrumentSpec b = OneSample(s16);
  // Both versions before 0x0104 keep the instrument headers first, then the patterns, then the
  // data of all samples together. They differ in how the pattern header stores its row count.
  for (uint16_t version : {0x0102, 0x0103}) {
    // A note in the last row shows that the patterns were read from behind the instrument headers.
    // The last frame of each sample then shows that the data was found behind the patterns and
    // split between the two instruments correctly.
    Loaded l = Load(Basic().version(version).instrument(1, a).instrument(2, b).cell(0, 63, 3, {.note = 2}).build());
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l->GetSample(1).Data8()[19], 19) << version;
    EXPECT_EQ(l->GetSample(2).Data16()[2], 500) << version;
    EXPECT_EQ(l.cell(0, 63, 3).note, 14);
  }
}

TEST(XmSamples, WithoutSampleData) {
  // Only patterns are asked for: the sample entry still exists, but it holds no data.
  Loaded l = Load(Basic().build(), LoadFlags::Patterns);
  EXPECT_FALSE(l->GetSample(1).HasData());
  EXPECT_TRUE(quarvel_test::patterns(*l).IsValidPat(0));
  // The opposite request in the old layout, where the sample data lies behind the patterns. The
  // loader has to step over patterns it does not keep to find the data.
  Loaded old = Load(Basic().version(0x0103).build(), LoadFlags::SampleData);
  EXPECT_TRUE(old->GetSample(1).HasData());
  EXPECT_FALSE(quarvel_test::patterns(*old).IsValidPat(0));
}

// ---------------------------------------------------------------- extra chunks

TEST(XmChunks, TextMidiNamesAndPlugins) {
  Bytes trailer;
  // The carriage return is the line break of a song message and is kept, while the line feed
  // becomes a space.
  Append(trailer, XmChunk("text", Text("line one\rline\ntwo\0\0")));
  MacroSet macros;
  macros.ResetToDefaults();
  // Fills the whole 32-byte macro slot. The loader must end it itself, so the last byte is given
  // up and 31 characters remain.
  std::memcpy(macros.Fixed(5), "F0F00177 0123456789ABCDEF0123456789", 32);  // no terminator
  // The chunk holds the plain memory image of MacroSet, so its size must equal sizeof(MacroSet).
  Bytes midi(reinterpret_cast<const uint8_t *>(&macros), reinterpret_cast<const uint8_t *>(&macros) + sizeof(macros));
  Append(trailer, XmChunk("MIDI", midi));
  // Pattern names take 32 bytes each, so the second one starts at byte 32.
  Bytes pnam(64, 0);
  std::memcpy(pnam.data(), "Intro", 5);
  std::memcpy(pnam.data() + 32, "Second", 6);
  Append(trailer, XmChunk("PNAM", pnam));
  // Channel names take 20 bytes each, so two of them make 40 bytes.
  Bytes cnam(40, 0);
  std::memcpy(cnam.data(), "Bass", 4);
  std::memcpy(cnam.data() + 20, "Drums", 5);
  Append(trailer, XmChunk("CNAM", cnam));
  // Four bytes per channel for 127 channels, low byte first. Byte 4 therefore starts the entry of
  // channel 1 and assigns it plugin 3.
  Bytes chfx(127 * 4, 0);
  chfx[4] = 3;
  Append(trailer, XmChunk("CHFX", chfx));
  Append(trailer, XmChunk("FX02", Text("plugin data")));
  Loaded l = Load(Basic().trailer(trailer).build());
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l->m_SongMessage, "line one\rline two");
  EXPECT_TRUE(l->HasFlag(SongFlags::EmbedMidiConfig));
  EXPECT_EQ(std::string(l->m_Macros.Fixed(5)), std::string("F0F00177 0123456789ABCDEF012345"));
  EXPECT_STREQ(l->m_Macros.Parametered(0), "F0F000z");  // kept: the file brought its own macros
  EXPECT_EQ(quarvel_test::patterns(*l)[0].name, "Intro");
  EXPECT_STREQ(l->m_ChannelSettings[0].name, "Bass");
  EXPECT_STREQ(l->m_ChannelSettings[1].name, "Drums");
  EXPECT_EQ(l->m_ChannelSettings[1].mixPlugin, 3);
  // The digits of the chunk name are the slot index itself: FX02 fills m_PluginSlots[2], and
  // "plugin data" has 11 characters.
  EXPECT_EQ(l->m_PluginSlots[2].pluginData.size(), 11u);
  // Chunks are what FastTracker 2 never writes: the file is from Sendrix.
  EXPECT_EQ(l->m_MadeWithTracker, "Sendrix Tracker 1.16");
}

TEST(XmChunks, ModuChunkNamesTheTracker) {
  // A chunk would normally point to Sendrix, but a MODU chunk is the stronger hint and settles the
  // name.
  Loaded l = Load(Basic().tracker("FastTracker v2.00").trailer(XmChunk("MODU", Bytes(4, 0))).build());
  EXPECT_EQ(l->m_MadeWithTracker, "BeRoTracker");
}

TEST(XmChunks, AChunkRunningPastTheEndIsLeftAlone) {
  Bytes trailer = XmChunk("FX01", Bytes(10, 1));
  // Byte 4 is the low byte of the size that follows the four-letter name. Only 10 bytes are there,
  // so the claim reaches past the end of the file.
  trailer[4] = 200;  // claims 200 bytes
  Loaded l = Load(Basic().trailer(trailer).build());
  ASSERT_TRUE(l.ok);
  EXPECT_TRUE(l->m_PluginSlots[1].pluginData.empty());
  // A chunk that could not be read is no hint about the tracker either, so the file still counts
  // as FastTracker 2.
  EXPECT_EQ(l->m_MadeWithTracker, "FastTracker 2 or compatible");
}

// ---------------------------------------------------------------- extension blocks

TEST(XmExtensions, InstrumentAndSongBlocks) {
  // Starts the block of instrument fields, which runs until the SLVQ marker of the song fields.
  Bytes ext = Text("XLVQ");
  // An instrument field is a four-letter code, a 16-bit size for one value and then one value for
  // each instrument in turn. The song has two instruments, so two values must be passed, or the
  // fields after it would be read from the wrong place.
  auto field = [&ext](const char *code, uint16_t size, std::vector<Bytes> values) {
    Append(ext, Text(code));
    Add16(ext, size);
    for (const Bytes &v : values) Append(ext, v);
  };
  // Values are stored low byte first: 0x00, 0x08 is 0x0800 for instrument 1, and the second value
  // is 0x10.
  field("..OF", 4, {{0x00, 0x08, 0, 0}, {0x10, 0, 0, 0}});
  field("DWPM", 1, {{7}, {9}});
  // Although the value is not used, its 2 * 2 bytes have to be stepped over so that the name field
  // after it is found.
  field("..SV", 2, {{1, 1}, {2, 2}});  // wider than the field: skipped
  // The names fill their 32 bytes without a terminator, so 31 characters are left after loading.
  field("..[n", 32, {Bytes(32, 'x'), Bytes(32, 'y')});
  // Song fields follow with the same code and size, but with a single value each.
  Append(ext, Text("SLVQ"));
  Append(ext, Text("..TD"));
  Add16(ext, 2);
  Add16(ext, 140);
  Append(ext, Text(".BPR"));
  Add16(ext, 1);
  ext.push_back(3);
  Append(ext, Text("AUTH"));
  Add16(ext, 5);
  Append(ext, Text("Nobby"));
  Append(ext, Text(".FSM"));
  Add16(ext, 1);
  ext.push_back(0x10);  // switch 4
  // Instrument 2 is added so that each field above has a second owner. The tracker name is a
  // foreign one on purpose: the blocks must outweigh it and name Quarvel 1.17.
  Loaded l = Load(Basic().tracker("MilkyTracker 1.03").instrument(2, OneSample(XmSampleSpec::ramp8(4))).trailer(ext).build());
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l->GetInstrument(1)->fadeOut, 0x800u);
  EXPECT_EQ(l->GetInstrument(2)->fadeOut, 0x10u);
  EXPECT_EQ(l->GetInstrument(1)->pitchWheelDepth, 7);
  EXPECT_EQ(l->GetInstrument(2)->volumeSwing, 0);
  EXPECT_EQ(std::string(l->GetInstrument(2)->name), std::string(31, 'y'));
  // The tempo from the song block replaces the one from the XM header.
  EXPECT_EQ(l->m_DefaultTempo, TempoValue(140));
  EXPECT_EQ(l->m_DefaultRowsPerBeat, 3u);
  EXPECT_EQ(l->m_SongArtist, "Nobby");
  EXPECT_EQ(l->m_MadeWithTracker, "Quarvel 1.17");
  EXPECT_EQ(l->m_LastSavedWithVersion, 0x01170000u);
}

TEST(XmExtensions, QuarvelTrackerName) {
  const Bytes song = Basic().tracker("Quarvel 1.20.00.00").build();
  Loaded plain = Load(song);
  EXPECT_EQ(plain->m_MadeWithTracker, "Quarvel 1.20.00.00");
  EXPECT_EQ(plain->m_LastSavedWithVersion, 0x01200000u);
  EXPECT_EQ(plain->m_MixLevels, uint32_t(MixLevels_Compatible));

  Bytes withData = song;
  // An empty song block is enough to change the reported name: the extension marker shortens it to
  // the major and minor version.
  Append(withData, Text("SLVQ"));
  Loaded l = Load(withData);
  EXPECT_EQ(l->m_MadeWithTracker, "Quarvel 1.20");

  Bytes later = Basic().tracker("Quarvel 1.24.01.05").build();
  // Trailing bytes that are not a known marker leave the full name in place.
  Append(later, Text("junk after the data"));
  Loaded newer = Load(later);
  EXPECT_EQ(newer->m_MadeWithTracker, "Quarvel 1.24.01.05");
  EXPECT_EQ(newer->m_LastSavedWithVersion, 0x01240105u);
  EXPECT_EQ(newer->m_MixLevels, uint32_t(MixLevels_CompatibleFt2));
}

TEST(XmExtensions, OldVersionsDropMarkerOrders) {
  // For this version 254 and 255 are markers and not patterns. 254 is taken out and the later
  // entries move down, 255 becomes a stop, so 0, 254, 1, 255, 0 turns into 0, 1, stop, 0.
  Loaded l = Load(Basic().tracker("Quarvel 1.20.00.00").orders({0, 254, 1, 255, 0}).numPatterns(2).build());
  EXPECT_EQ(l->Order()[0], 0);
  EXPECT_EQ(l->Order()[1], 1);
  EXPECT_EQ(l->Order()[2], ORDER_STOP);
  EXPECT_EQ(l->Order()[3], 0);
  Loaded current = Load(Basic().tracker("Quarvel 1.22.02.02").orders({0, 254}).numPatterns(1).build());
  // From this newer version 254 stays a pattern number, as in files of other trackers.
  EXPECT_EQ(current->Order()[1], 254);
}

// ---------------------------------------------------------------- tracker detection

TEST(XmTrackers, GenuineFastTracker2) {
  Loaded l = Load(Basic().build());
  EXPECT_EQ(l->m_MadeWithTracker, "FastTracker 2 or compatible");
  EXPECT_EQ(l->m_MixLevels, uint32_t(MixLevels_CompatibleFt2));
  EXPECT_TRUE(l->HasSwitch(PlaybackBehaviour::Ft2VolumeRamping));
  EXPECT_EQ(l->m_Macros.Parametered(0)[0], 0);  // FastTracker 2 knows no macros
  EXPECT_EQ(l->m_Macros.Fixed(0)[0], 0);
  EXPECT_STREQ(l->m_Macros.Global(0), "FF");
  // 0 stands for a file that no Quarvel version has saved.
  EXPECT_EQ(l->m_LastSavedWithVersion, 0u);
  EXPECT_TRUE(l->HasSwitch(PlaybackBehaviour::Ft2Arpeggio));

  // Version 0x0103: still genuine, but the volume ramping switch stays as it was.
  Loaded older = Load(Basic().version(0x0103).build());
  EXPECT_EQ(older->m_MadeWithTracker, "FastTracker 2 or compatible");
  EXPECT_FALSE(older->HasSwitch(PlaybackBehaviour::Ft2VolumeRamping));
}

TEST(XmTrackers, CloneHints) {
  // Instruments of different type bytes: not FastTracker 2 itself.
  XmInstrumentSpec other = OneSample(XmSampleSpec::ramp8(4));
  // Instrument 1 keeps the writer's default type, so the two instruments now disagree.
  other.type = 1;
  EXPECT_EQ(Load(Basic().instrument(2, other).build())->m_MadeWithTracker, "Unknown");
  // An empty instrument of another header size than FastTracker 2 writes.
  XmInstrumentSpec empty;
  // 29 bytes stop after the sample count and leave out the 4-byte sample header size, which makes
  // up the difference to 33.
  empty.headerSize = 29;
  EXPECT_EQ(Load(Basic().instrument(2, empty).build())->m_MadeWithTracker, "Unknown");
  // A zero byte in the song name and no packed samples: Sendrix.
  Loaded sendrix = Load(Basic().titleBytes(Text("name")).build());
  // titleBytes leaves the rest of the name field as zeros, where FastTracker 2 pads with spaces.
  EXPECT_EQ(sendrix->m_MadeWithTracker, "Sendrix Tracker 1.16");
  EXPECT_EQ(sendrix->m_MixLevels, uint32_t(MixLevels_Legacy0));
  // A ping-pong loop of type 3 is Sendrix 1.09.
  XmSampleSpec loop3 = XmSampleSpec::ramp8(40);
  // Type 3 sets both loop bits, and the loop needs a length to survive loading. The same title
  // bytes without such a loop give version 1.16 above.
  loop3.type = 3;
  loop3.loopLength = 20;
  Loaded s109 = Load(Basic().titleBytes(Text("name")).instrument(1, OneSample(loop3)).build());
  EXPECT_EQ(s109->m_MadeWithTracker, "Sendrix Tracker 1.09");
  EXPECT_EQ(s109->m_LastSavedWithVersion, 0x01090000u);
}

TEST(XmTrackers, OlderSignatures) {
  XmInstrumentSpec beta = OneSample(XmSampleSpec::ramp8(8));
  // This signature has an extra space before the version. With it, the instrument header size
  // decides: the writer's default means beta, 245 means alpha and another size such as 250 leaves
  // the tracker unknown.
  Loaded b = Load(Basic().tracker("FastTracker v 2.00  ").instrument(1, beta).build());
  EXPECT_EQ(b->m_MadeWithTracker, "Sendrix Tracker 1.0 beta");
  EXPECT_EQ(b->m_LastSavedWithVersion, 0x010000B3u);
  EXPECT_EQ(b->m_MixLevels, uint32_t(MixLevels_Legacy0));
  // Every switch is off; the version upgrade then only adds the tempo clamp of old files.
  for (size_t n = 0; n < PlaybackBehaviour::kNumSwitches; n++)
    EXPECT_EQ(b->HasSwitch(n), n == PlaybackBehaviour::TempoClamp) << n;

  XmInstrumentSpec alpha = OneSample(XmSampleSpec::ramp8(8));
  alpha.headerSize = 245;
  Loaded a = Load(Basic().tracker("FastTracker v 2.00  ").instrument(1, alpha).build());
  EXPECT_EQ(a->m_MadeWithTracker, "Sendrix Tracker 1.0 alpha");
  EXPECT_EQ(a->m_LastSavedWithVersion, 0x010000A5u);

  XmInstrumentSpec odd = OneSample(XmSampleSpec::ramp8(8));
  odd.headerSize = 250;
  EXPECT_EQ(Load(Basic().tracker("FastTracker v 2.00  ").instrument(1, odd).build())->m_MadeWithTracker, "Unknown");

  // A FastTracker name with another version number than the genuine one counts as a clone.
  EXPECT_EQ(Load(Basic().tracker("FastTracker v2.08").build())->m_MadeWithTracker, "FastTracker Clone");
  // The genuine signature with another header size.
  EXPECT_EQ(Load(Basic().headerSize(272).build())->m_MadeWithTracker, "FastTracker Clone");
}

TEST(XmTrackers, OtherTrackersByName) {
  Loaded milky = Load(Basic().tracker("MilkyTracker 1.03.00").build());
  // The version in the name matters: with 1.03.00 the song gets the FastTracker 2 mix levels,
  // while the bare name below gets the plain compatible ones.
  EXPECT_EQ(milky->m_MadeWithTracker, "MilkyTracker 1.03.00");
  EXPECT_EQ(milky->m_MixLevels, uint32_t(MixLevels_CompatibleFt2));
  EXPECT_TRUE(milky->HasSwitch(PlaybackBehaviour::Ft2Arpeggio));
  EXPECT_STREQ(milky->m_Macros.Parametered(0), "F0F000z");
  Loaded bareMilky = Load(Basic().tracker("MilkyTracker        ").build());
  // The spaces that pad the 20-byte name field are not part of the reported name.
  EXPECT_EQ(bareMilky->m_MadeWithTracker, "MilkyTracker");
  EXPECT_EQ(bareMilky->m_MixLevels, uint32_t(MixLevels_Compatible));
  // The length of 15 covers the 14 characters and the zero byte behind them; without it the string
  // would end before the zero. The zero must not appear in the reported name.
  Loaded mad = Load(Basic().tracker(std::string("MadTracker 2.0\0", 15)).build());
  EXPECT_EQ(mad->m_MadeWithTracker, "MadTracker 2.0");
  EXPECT_FALSE(mad->HasSwitch(PlaybackBehaviour::Ft2Arpeggio));
  EXPECT_FALSE(mad->HasSwitch(PlaybackBehaviour::Ft2PortaNoNote));
  EXPECT_TRUE(mad->HasSwitch(PlaybackBehaviour::Ft2KeyOff));
}

// ---------------------------------------------------------------- damaged files

TEST(XmDamaged, TruncatedAtEveryFewBytes) {
  XmInstrumentSpec ins;
  ins.samples = {XmSampleSpec::ramp8(200), XmSampleSpec::ramp8(50)};
  ins.volumeEnvelope.points = {{0, 64}, {10, 0}};
  ins.volumeEnvelope.flags = 1;
  // The two versions store their parts in a different order, so the cuts fall into different
  // structures.
  for (uint16_t version : {0x0103, 0x0104}) {
    const Bytes full = Basic().version(version).instrument(1, ins).orders({0, 1}).cell(1, 5, 2, {.note = 30, .effect = 4, .param = 0x44})
                           .trailer(XmChunk("text", Text("hello"))).build();
    // 80 header bytes plus two orders make 82, the shortest file that is still accepted. Steps of
    // 5 move the cut through headers, cells, sample data and the trailing chunk.
    for (size_t size = 82; size < full.size(); size += 5) {  // the two order bytes must be there
      Bytes b(full.begin(), full.begin() + size);
      Loaded l = Load(b);
      EXPECT_TRUE(l.ok) << size;
      // Walking the song visits its orders and patterns, so a half-loaded song has to be
      // consistent enough to run through, not just be reported as loaded.
      l->WalkSong(AdjustMode::NoAdjust, LengthTarget::Whole());
    }
  }
  // Cut inside the sample data: the sample keeps the frames that are there.
  const Bytes full = Basic().instrument(1, OneSample(XmSampleSpec::ramp8(200))).build();
  Loaded l = Load(Bytes(full.begin(), full.end() - 50));
  // The sample data ends the file, so cutting 50 of its 200 bytes leaves 150 frames.
  EXPECT_EQ(l->GetSample(1).length, 150u);
  // The ramp wraps in 8 bits: frame 149 holds 149 - 256 = -107.
  EXPECT_EQ(l->GetSample(1).Data8()[149], int8_t(149));
}

TEST(XmDamaged, HostileCountsAndSizes) {
  XmSampleSpec huge = XmSampleSpec::ramp8(10);
  // Claims nearly 4 GB while 10 bytes are stored. Length and allocation must follow the bytes that
  // are there, hence the limit of 1000 bytes below.
  huge.storedLength = 0xFFFFFFF0u;
  huge.loopLength = 0xFFFFFFF0u;
  huge.type = 1;
  Loaded l = Load(Basic().instrument(1, OneSample(huge)).build());
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l->GetSample(1).length, 10u);
  EXPECT_LT(l->GetSample(1).GetAllocatedBytes(), 1000u);

  XmInstrumentSpec many = OneSample(XmSampleSpec::ramp8(10));
  // The header claims 65535 samples and one follows, so the loader has to give up when the file
  // ends.
  many.storedNumSamples = 65535;
  EXPECT_TRUE(Load(Basic().numPatterns(65535).numInstruments(300).instrument(1, many).build()).ok);

  XmInstrumentSpec bigHeader = OneSample(XmSampleSpec::ramp8(10));
  // Stepping over such a header leads far past the end of the file; the song must still load with
  // what came before.
  bigHeader.headerSize = 0x7FFFFFFF;
  EXPECT_TRUE(Load(Basic().instrument(1, bigHeader).build()).ok);
  // In 32 bits, 60 + 0xFFFFFFF0 wraps around to 44, back inside the header. The load has to
  // succeed with such a size as well.
  EXPECT_TRUE(Load(Basic().headerSize(0xFFFFFFF0u).build()).ok);
}

TEST(XmDamaged, RandomBytesAfterAValidHeader) {
  // The fixed seed makes each run use the same bytes, so a failing round can be repeated.
  std::mt19937 rng(99);
  const Bytes header = XmWriter().orders({0, 1, 0}).numPatterns(3).numInstruments(3).build();
  for (int round = 0; round < 200; round++) {
    // 60 bytes lead up to the header size field, and 276 cover the rest of the header with its
    // 256-byte order table. The random bytes therefore start exactly where the first pattern or
    // instrument is expected.
    Bytes b(header.begin(), header.begin() + 60 + 276);
    const size_t extra = rng() % 4000;
    for (size_t i = 0; i < extra; i++) b.push_back(uint8_t(rng()));
    // Byte 58 is the low byte of the version, so 3 turns it into 0x0103, and the random bytes are
    // then read as instruments first.
    if (round % 2) b[58] = 3;  // the old layout too
    Loaded l = Load(b);
    EXPECT_TRUE(l.ok);
    l->WalkSong(AdjustMode::NoAdjust, LengthTarget::Whole());
  }
}

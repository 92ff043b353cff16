// Imago Orpheus reader: channels, instruments with envelopes and samples, packed patterns.
#include "common/engine_access.hpp"
#include "formats/formats_support.hpp"
#include "formats/peer_check.hpp"

using namespace formats_test;
using quarvel_test::ImfInstrument;
using quarvel_test::ImfWriter;

namespace {

// Most tests here load this song as it is or change a copy of it, so a new value has to be checked
// against the expectations of all of them.
ImfWriter Basic() {
  ImfWriter w;
  w.title = "orpheus";
  w.speed = 4;
  w.tempo = 130;
  w.globalVolume = 48;
  w.amplification = 60;
  w.status[1] = 1;
  // Channel 5 is the highest one in use, which makes six channels. Status 0 is a playing channel,
  // and the 1 above is a muted one that still counts.
  w.status[5] = 0;  // channels up to 6
  w.pan[0] = 0;
  w.pan[1] = 255;
  w.orders = {0, 0xFF, 0};
  // Row 0: channel 0 C-4 sample 1, set volume 0x30 and speed 3; row 2: channel 5 key off.
  Bytes p{0x20 | 0x40 | 0x80, 0x40, 1, 0x0C, 0x30, 0x01, 0x03, 0, 0, 0x25, 0xA0, 0, 0};
  // Each zero byte ends a row. Three rows are closed above, so the 32-row pattern needs 29 more;
  // the rest is left over.
  p.resize(p.size() + 61, 0);
  w.patterns = {{32, p}};
  ImfInstrument ins;
  ins.name = "piano";
  ins.map.fill(0);
  // The map holds sample indices within the instrument, counted from 0. Entry 72 therefore selects
  // the second sample, which becomes sample 2 of the song, and every other entry selects sample 1.
  ins.map[72] = 1;
  ins.volumePoints = {{0, 64}, {20, 0}};
  // Bit 0x01 switches the envelope on and 0x02 its sustain point; Basic() needs both for the
  // checks in InstrumentsAndSamples.
  ins.volumeFlags = 0x03;
  ins.volumeSustain = 0;
  ins.fadeOut = 300;
  // 0x01 marks a loop and 0x02 makes it run back and forth.
  ins.samples.push_back({.fileName = "PIANO.WAV", .data = quarvel_test::Ramp(30), .loopStart = 2, .loopEnd = 20, .rate = 44100, .volume = 50, .flags = 0x01 | 0x02});
  // 0x04 marks 16-bit data and 0x08 a pan of its own. The four bytes are two frames, low byte
  // first, so 0x34, 0x12 reads as 0x1234.
  ins.samples.push_back({.fileName = "HIGH16.WAV", .data = Bytes{0x34, 0x12, 0, 0}, .pan = 64, .flags = 0x04 | 0x08});
  // An instrument without samples must still take its number while adding nothing to the sample
  // count.
  w.instruments = {ins, ImfInstrument{.name = "empty"}};
  return w;
}

}  // namespace

TEST(Imf, HeaderAndChannels) {
  Loaded l = Load(Basic().build());
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(l->GetType(), ModuleType::IMF);
  EXPECT_EQ(l->m_MadeWithTracker, "Imago Orpheus");
  EXPECT_EQ(l->m_SongName, "orpheus");
  EXPECT_TRUE(l->HasFlag(SongFlags::LinearSlides));
  EXPECT_EQ(l->m_DefaultSpeed, 4u);
  EXPECT_EQ(l->m_DefaultTempo, TempoValue(130));
  // The engine's scale is four times finer: 48 * 4 = 192. Sample volume follows the same rule, 50
  // becoming 200.
  EXPECT_EQ(l->m_DefaultGlobalVolume, 192u);
  EXPECT_EQ(l->m_SamplePreAmp, 60u);
  EXPECT_EQ(l->GetNumChannels(), 6);
  EXPECT_EQ(l->m_ChannelSettings[0].pan, 0);
  EXPECT_EQ(l->m_ChannelSettings[1].pan, 255);
  EXPECT_TRUE(l->m_ChannelSettings[1].flags[VoiceFlags::Mute]);
  EXPECT_EQ(Orders(*l, 4), (std::vector<PATTERNINDEX>{0, ORDER_SKIP, 0, ORDER_STOP}));
}

TEST(Imf, InstrumentsAndSamples) {
  Loaded l = Load(Basic().build());
  ASSERT_TRUE(l.ok);
  ASSERT_EQ(l->GetNumInstruments(), 2);
  ASSERT_EQ(l->GetNumSamples(), 2);
  const SongInstrument *ins = l->GetInstrument(1);
  ASSERT_NE(ins, nullptr);
  EXPECT_STREQ(ins->name, "piano");
  EXPECT_EQ(ins->sampleMap[0], 1);
  EXPECT_EQ(ins->sampleMap[72], 2);
  EXPECT_EQ(ins->fadeOut, 300u);
  EXPECT_TRUE(ins->volumeEnvelope.flags[EnvelopeFlags::Enabled]);
  EXPECT_TRUE(ins->volumeEnvelope.flags[EnvelopeFlags::Sustain]);
  EXPECT_EQ(ins->volumeEnvelope.pointCount, 2u);
  EXPECT_EQ(ins->volumeEnvelope.ticks[1], 20);
  EXPECT_FALSE(ins->panEnvelope.flags[EnvelopeFlags::Enabled]);
  const SongSample &s1 = l->GetSample(1);
  EXPECT_STREQ(s1.fileName, "PIANO.WAV");
  EXPECT_EQ(s1.c5Speed, 44100u);
  EXPECT_EQ(s1.volume, 200);
  EXPECT_TRUE(s1.flags[SampleFlags::PingPongLoop]);
  EXPECT_EQ(s1.loopEnd, 20u);
  EXPECT_EQ(s1.Data8()[29], 29);
  const SongSample &s2 = l->GetSample(2);
  EXPECT_TRUE(s2.flags[SampleFlags::Is16Bit]);
  EXPECT_EQ(s2.length, 2u);
  EXPECT_EQ(s2.Data16()[0], 0x1234);
  EXPECT_EQ(s2.pan, 64);
  EXPECT_TRUE(s2.flags[SampleFlags::Panning]);
}

TEST(Imf, Patterns) {
  Loaded l = Load(Basic().build());
  ASSERT_TRUE(l.ok);
  EXPECT_EQ(quarvel_test::patterns(*l)[0].GetNumRows(), 32u);
  const PatternCell &c = l.cell(0, 0, 0);
  // The high nibble of a note byte is the octave and the low nibble the semitone: 0x40 gives 4 *
  // 12 + 0 + 13 = 61.
  EXPECT_EQ(c.note, 61);
  EXPECT_EQ(c.instrument, 1);
  // The cell stores two effects. Set volume moves to the volume column, which leaves the effect
  // column free for the speed change.
  EXPECT_EQ(c.volumeCommand, VolumeCommand::Volume);
  EXPECT_EQ(c.volumeParam, 0x30);
  EXPECT_EQ(c.command, EffectCommand::Speed);
  EXPECT_EQ(c.param, 3);
  // Finding the key off here also shows that the reader passed both effects of row 0 and the empty
  // row 1 at the right length.
  EXPECT_EQ(l.cell(0, 2, 5).note, NOTE_KEYOFF);
}

TEST(Imf, Identification) {
  EXPECT_TRUE(Accepts(&CSoundFile::LoadIMF, Basic().build()));
  ImfWriter w = Basic();
  // Status 0 and 1 are accepted in Basic(); a 3 in any one channel is enough to refuse the file.
  w.status[7] = 3;
  EXPECT_FALSE(Accepts(&CSoundFile::LoadIMF, w.build()));
  Bytes b = Basic().build();
  b[62] = '2';
  EXPECT_FALSE(Accepts(&CSoundFile::LoadIMF, b));
  // Built afresh, so that the byte changed above cannot be what causes the refusal. The count is
  // stored low byte first: 0 + 1 * 256.
  b = Basic().build();
  b[34] = 0;
  b[35] = 1;  // 256 patterns
  EXPECT_FALSE(Accepts(&CSoundFile::LoadIMF, b));
}

TEST(Imf, SurvivesDamage) { SurvivesDamage(Basic().build()); }

// The three envelopes are volume, pan and filter cutoff: the third never bends the pitch.
TEST(Imf, ThirdEnvelopeDrivesTheFilter) {
  ImfWriter w = Basic();
  w.instruments[0].panPoints = {{0, 0}, {10, 64}};
  w.instruments[0].panFlags = 0x01;
  // The last value lies above the scale and must be cut to 64, while 10 and 60 pass unchanged.
  w.instruments[0].thirdPoints = {{0, 10}, {40, 60}, {50, 200}};
  w.instruments[0].thirdFlags = 0x01;
  Loaded l = Load(w.build());
  ASSERT_TRUE(l.ok);
  const SongInstrument *ins = l->GetInstrument(1);
  ASSERT_NE(ins, nullptr);
  EXPECT_TRUE(ins->panEnvelope.flags[EnvelopeFlags::Enabled]);
  ASSERT_EQ(ins->panEnvelope.pointCount, 2u);
  EXPECT_EQ(ins->panEnvelope.values[1], 64);
  // The engine keeps pitch and filter envelopes in the same member; the Filter flag alone tells
  // which one it is.
  const InstrumentEnvelope &filter = ins->pitchEnvelope;
  EXPECT_TRUE(filter.flags[EnvelopeFlags::Enabled]);
  EXPECT_TRUE(filter.flags[EnvelopeFlags::Filter]);
  ASSERT_EQ(filter.pointCount, 3u);
  EXPECT_EQ(filter.ticks[1], 40);
  EXPECT_EQ(filter.values[1], 60);
  EXPECT_EQ(filter.values[2], 64);
  // The second instrument stores no third envelope, so nothing of the first one may show up in it.
  EXPECT_FALSE(l->GetInstrument(2)->pitchEnvelope.flags[EnvelopeFlags::Enabled]);
}

// Two instruments, one looping and one with a volume envelope, and a few effects, heard by the
// player and compared with the independent player.
TEST(Imf, SoundsLikeTheSong) {
  ImfWriter w;
  w.pan.fill(128);
  w.pan[0] = 64;
  w.pan[1] = 192;
  ImfInstrument tone{.name = "tone"};
  tone.samples.push_back({.fileName = "tone", .data = PeerTone(2048, false), .loopStart = 0, .loopEnd = 2048, .volume = 48, .flags = 0x01});
  ImfInstrument sine{.name = "sine"};
  // The sine has no loop, and with only the on bit set its envelope has no sustain point: the note
  // falls to silence at tick 80.
  sine.volumePoints = {{0, 64}, {30, 32}, {80, 0}};
  sine.volumeFlags = 0x01;
  sine.samples.push_back({.fileName = "sine", .data = PeerTone(8000, true)});
  w.instruments = {tone, sine};
  std::map<std::pair<int, int>, Bytes> cells;
  // 0x20 announces a note and an instrument. The channel bits stay 0 here, as the channel is
  // carried by the map key.
  for (const PeerNote &n : PeerMelody()) cells[{n.row, n.channel}] = {0x20, PeerOctaveNote(n.semitone), uint8_t(n.instrument)};
  const std::pair<int, int> at[] = {{21, 0}, {29, 0}, {37, 0}, {9, 0}, {45, 1}, {5, 0}};
  const uint8_t effects[][2] = {{0x05, 0x46}, {0x0D, 0x04}, {0x12, 0x08}, {0x09, 0x37}, {0x0C, 0x20}, {0x03, 0x08}};
  // Positions and effects are paired by index, so both arrays need six entries. The assignment
  // replaces the whole cell: a melody note at the same row and channel would be lost.
  for (size_t i = 0; i < 6; i++) cells[at[i]] = {0x40, effects[i][0], effects[i][1]};
  w.patterns = {{64, PackedRows(cells, 64)}};
  ExpectSoundsRight(w.build(), "imf");
}

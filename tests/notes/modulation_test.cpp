// Per-tick modulation of a voice: envelopes, fade-out, the vibrato family, auto-vibrato,
// arpeggio, tremor, glissando and period limits.
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "notes/notes_support.hpp"
#include "soundlib/model/Tables.h"

using namespace notes_test;

namespace {

InstrumentEnvelope Envelope(std::initializer_list<std::pair<uint16_t, uint8_t>> points, EnvelopeFlags flags = EnvelopeFlags::Enabled) {
  InstrumentEnvelope e;
  for (auto [t, v] : points) e.AddPoint(t, v);
  e.flags = flags;
  return e;
}

// The increment the voice update gives for a period (pitch factor included).
int32_t IncrementFor(Song& s, const VoiceState& v, int32_t period, int32_t fraction = 0) {
  const int64_t inc = s->VoiceIncrement(v, period, fraction);
  return static_cast<int32_t>(std::max<int64_t>((inc * s->m_PitchFactor + 0x8000) >> 16, 1));
}

// Runs `ticks` voice updates from tick 0 of a row and records what `probe` reads each time.
template <typename F>
std::vector<int32_t> Ticks(Song& s, uint32_t ticks, F probe, uint32_t speed = 6) {
  std::vector<int32_t> out;
  for (uint32_t t = 0; t < ticks; t++) {
    s.at_tick(t % speed, speed);
    s.update();
    out.push_back(probe(s.voice()));
  }
  return out;
}

}  // namespace

TEST(Envelope, ValueAt) {
  const InstrumentEnvelope ramp = Envelope({{0, 64}, {10, 32}, {20, 0}});
  const InstrumentEnvelope single = Envelope({{0, 40}});
  InstrumentEnvelope late = Envelope({{4, 64}});  // first point after tick 0 (not sanitised)
  InstrumentEnvelope wide = Envelope({{0, 255}, {8, 0}});
  const InstrumentEnvelope empty;
  const struct {
    const InstrumentEnvelope* env;
    uint32_t pos;
    int32_t range, max, value;
  } cases[] = {
      {&ramp, 0, 256, 64, 256},  {&ramp, 5, 256, 64, 192},   {&ramp, 10, 256, 64, 128},
      {&ramp, 15, 256, 64, 64},  {&ramp, 20, 256, 64, 0},    {&ramp, 500, 256, 64, 0},
      {&ramp, 5, 64, 64, 48},    {&single, 0, 256, 64, 160}, {&single, 9999, 256, 64, 160},
      {&late, 2, 256, 64, 128},  {&late, 7, 256, 64, 256},   {&wide, 0, 64, 255, 64},
      {&wide, 4, 64, 255, 32},   {&empty, 3, 256, 64, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CSoundFile::EnvelopeValueAt(*c.env, c.pos, c.range, c.max), c.value) << "pos " << c.pos << " range " << c.range;
  }
}

TEST(Envelope, PositionsLoopSustainAndEnd) {
  // Points at ticks 0, 2, 4, 6; loop and sustain are point indices.
  const auto run = [](ModuleType type, EnvelopeFlags flags, uint8_t a, uint8_t b, int keyOffAfter, int count) {
    Song s = MakeSong(type, true, [&](quarvel_test::SongBuilder& sb) {
      sb.instrument(1, 1, [&](SongInstrument& ins) {
        ins.volumeEnvelope = Envelope({{0, 64}, {2, 48}, {4, 32}, {6, 16}}, flags);
        ins.volumeEnvelope.loopStart = ins.volumeEnvelope.sustainStart = a;
        ins.volumeEnvelope.loopEnd = ins.volumeEnvelope.sustainEnd = b;
      });
    });
    Play(s, 61, 1);
    std::vector<uint32_t> positions;
    for (int i = 0; i < count; i++) {
      if (i == keyOffAfter) s.voice().flags.set(VoiceFlags::KeyOff);
      s->AdvanceEnvelope(s.voice(), 0);
      positions.push_back(s.voice().volumeEnvelope.position);
    }
    return positions;
  };
  using V = std::vector<uint32_t>;
  const auto loop = EnvelopeFlags::Enabled | EnvelopeFlags::Loop;
  const auto sus = EnvelopeFlags::Enabled | EnvelopeFlags::Sustain;
  // The loop end tick is played in most formats, not in FastTracker 2.
  EXPECT_EQ(run(ModuleType::QVLM, loop, 1, 2, -1, 8), (V{1, 2, 3, 4, 2, 3, 4, 2}));
  EXPECT_EQ(run(ModuleType::XM, loop, 1, 2, -1, 6), (V{1, 2, 3, 2, 3, 2}));
  // A sustain point holds until key-off; then the envelope runs to its end and stays there.
  EXPECT_EQ(run(ModuleType::XM, sus, 1, 1, 4, 10), (V{1, 2, 2, 2, 3, 4, 5, 6, 6, 6}));
  // Positions stored one ahead (Impulse Tracker): the loop end compare uses end + 1.
  EXPECT_EQ(run(ModuleType::IT, loop, 1, 2, -1, 8), (V{1, 2, 3, 4, 5, 3, 4, 5}));
  // FastTracker 2 leaves a loop whose end is the sustain point once the key is released.
  EXPECT_EQ(run(ModuleType::XM, loop | EnvelopeFlags::Sustain, 0, 2, 3, 8), (V{1, 2, 3, 4, 5, 6, 6, 6}));
  EXPECT_EQ(run(ModuleType::XM, loop, 0, 2, 3, 8), (V{1, 2, 3, 0, 1, 2, 3, 0}));
}

TEST(Envelope, EndOfVolumeEnvelope) {
  const struct {
    ModuleType type;
    uint8_t lastValue;
    bool keyOff;
    bool background;
    bool fades, silenced;
  } cases[] = {
      {ModuleType::QVLM, 16, false, false, true, false},  // IT family: the envelope end fades
      {ModuleType::QVLM, 0, false, false, true, true},    // ... and a zero end silences at once
      {ModuleType::XM, 16, false, false, false, false},
      {ModuleType::XM, 16, true, false, true, false},
      {ModuleType::XM, 0, false, true, false, true},      // background voices end on silence
      {ModuleType::XM, 0, false, false, false, false},
  };
  for (const auto& c : cases) {
    Song s = MakeSong(c.type, true, [&](quarvel_test::SongBuilder& b) {
      b.instrument(1, 1, [&](SongInstrument& ins) { ins.volumeEnvelope = Envelope({{0, 64}, {2, c.lastValue}}); });
    });
    Play(s, 61, 1);
    VoiceState& v = s.voice();
    v.masterChannel = c.background ? 1 : 0;
    if (c.keyOff) v.flags.set(VoiceFlags::KeyOff);
    v.flags.reset(VoiceFlags::NoteFade);
    for (int i = 0; i < 4; i++) s->AdvanceEnvelope(v, 0);
    EXPECT_EQ(v.flags[VoiceFlags::NoteFade], c.fades || c.silenced) << int(c.lastValue) << " keyoff " << c.keyOff;
    EXPECT_EQ(v.fadeOutVolume == 0, c.silenced) << int(c.lastValue) << " bg " << c.background;
  }
}

TEST(Envelope, VolumeEnvelopeAndFadeOutScaleTheVoice) {
  Song s = MakeSong(ModuleType::XM, true, [](quarvel_test::SongBuilder& b) {
    b.sample(1, {.length = 1000, .loopEnd = 1000, .loop = true, .volume = 256, .globalVolume = 64});
    b.instrument(1, 1, [](SongInstrument& ins) {
      ins.volumeEnvelope = Envelope({{0, 64}, {4, 32}});
      ins.fadeOut = 4096;
    });
  });
  Play(s, 61, 1);
  const auto volumes = Ticks(s, 6, [](const VoiceState& v) { return v.tickVolume; });
  EXPECT_EQ(volumes, (std::vector<int32_t>{16384, 14336, 12288, 10240, 8192, 8192}));

  // After key-off the fade volume falls by 2 x fadeOut per tick and scales the volume.
  s.voice().flags.set(VoiceFlags::NoteFade);
  const auto faded = Ticks(s, 3, [](const VoiceState& v) { return v.fadeOutVolume; });
  EXPECT_EQ(faded, (std::vector<int32_t>{65536 - 8192, 65536 - 16384, 65536 - 24576}));
  EXPECT_EQ(s.voice().tickVolume, 8192 * (65536 - 24576) >> 16);

  // An instrument without fade-out speed keeps playing unless its fade volume is gone.
  s.instrument(1).fadeOut = 0;
  s.update();
  EXPECT_GT(s.voice().tickVolume, 0);
  s.voice().fadeOutVolume = 0;
  s.update();
  EXPECT_EQ(s.voice().tickVolume, 0);
}

TEST(Envelope, PanEnvelopeAndPitchPanSeparation) {
  Song s = MakeSong(ModuleType::IT, true, [](quarvel_test::SongBuilder& b) {
    b.flag(SongFlags::LinearSlides);
    b.instrument(1, 1, [](SongInstrument& ins) {
      ins.panEnvelope = Envelope({{0, 64}});  // hard right
      ins.pitchPanSeparation = 8;
      ins.pitchPanCentre = 60;
    });
  });
  s.voice().pan = 64;
  Play(s, 61, 1);
  s.at_tick(1);
  s.update();
  EXPECT_EQ(s.voice().finalPan, 128);  // 64 + 32 * 64 / 32
  s.instrument(1).panEnvelope.flags.reset();
  s.voice().panEnvelope.flags.reset();
  Play(s, 73, 1);  // an octave above the centre: 12 * 8 / 4 = 24 to the right
  s.update();
  EXPECT_EQ(s.voice().finalPan, 64 + 24);
}

TEST(Envelope, PitchEnvelopeAboveCentreRaisesThePitch) {
  for (bool linear : {true, false}) {
    Song s = MakeSong(ModuleType::IT, true, [&](quarvel_test::SongBuilder& b) {
      b.flag(SongFlags::LinearSlides, linear);
      b.instrument(1, 1, [](SongInstrument& ins) { ins.pitchEnvelope = Envelope({{0, 48}}); });
    });
    Play(s, 61, 1);
    s.at_tick(1);
    s.update();
    VoiceState& v = s.voice();
    // +16 of 32 points = +128 steps of 1/192 octave (two thirds of an octave).
    const uint32_t base = s->PeriodToFrequency(v.period, v.c5Speed);
    const uint32_t now = uint32_t(int64_t(v.increment) * 16 * 44100 / 65536);
    EXPECT_NEAR(double(now) / base, std::pow(2.0, 128.0 / 192.0), 0.01) << "linear " << linear;
  }
}

TEST(Waveforms, Tables) {
  Song mod = MakeSong(ModuleType::MOD);
  Song it = MakeSong(ModuleType::IT);
  const struct {
    Song* song;
    uint32_t type, pos;
    int32_t value;
  } cases[] = {
      {&mod, 0, 16, 127}, {&mod, 0, 48, -127}, {&mod, 1, 0, 0},     {&mod, 1, 31, -124}, {&mod, 1, 32, 127},
      {&mod, 2, 0, 127},  {&mod, 2, 40, -127}, {&mod, 3, 0, 98},    {&mod, 4, 16, 127},  {&mod, 0, 64 + 16, 127},
      {&it, 0, 64, 64},   {&it, 0, 192, -64},  {&it, 1, 0, 64},     {&it, 1, 255, -64},  {&it, 2, 10, 64},
      {&it, 2, 200, 0},
  };
  for (const auto& c : cases) EXPECT_EQ((*c.song)->WaveformDelta(c.type, c.pos), c.value) << c.type << "/" << c.pos;
  for (int i = 0; i < 50; i++) {
    const int32_t r = it->WaveformDelta(3, 0);
    EXPECT_GE(r, -64);
    EXPECT_LE(r, 63);
  }
}

TEST(Vibrato, AmigaPeriodsWobbleAfterTheFirstTick) {
  Song s = MakeSong(ModuleType::MOD, false, [](quarvel_test::SongBuilder& b) { b.flag(SongFlags::ProTrackerMode); });
  Play(s, 49, 1);
  VoiceState& v = s.voice();
  v.flags.set(VoiceFlags::Vibrato);
  v.vibratoDepth = 8;  // y = 2
  v.vibratoSpeed = 16;
  v.vibratoPosition = 0;
  const auto inc = Ticks(s, 3, [](const VoiceState& vv) { return vv.increment; });
  // Tick 0: not applied, no advance. Tick 1: sine[0] = 0, then 16 -> tick 2: 127 * 8 >> 6 = 15.
  EXPECT_EQ(inc[0], IncrementFor(s, v, 3424));
  EXPECT_EQ(inc[1], IncrementFor(s, v, 3424));
  EXPECT_EQ(inc[2], IncrementFor(s, v, 3424 + 15));
  EXPECT_EQ(v.vibratoPosition, 32);
  EXPECT_EQ(v.period, 3424) << "vibrato only bends the tick's pitch";
}

TEST(Vibrato, ItLinearVibratoMultipliesTheFrequency) {
  Song s = MakeSong(ModuleType::IT, true, [](quarvel_test::SongBuilder& b) { b.flag(SongFlags::LinearSlides); });
  Play(s, 61, 1);
  VoiceState& v = s.voice();
  v.flags.set(VoiceFlags::Vibrato);
  v.vibratoDepth = 32;
  v.vibratoSpeed = 0;
  v.vibratoPosition = 64;  // ItSine = 64, negated: the pitch rises by 64 * 32 >> 6 = 32 steps of 1/768 octave
  s.at_tick(1);
  s.update();
  const double ratio = double(v.increment) / IncrementFor(s, v, v.period);
  EXPECT_NEAR(ratio, std::pow(2.0, 32.0 / 768.0), 0.002);
}

TEST(Tremolo, ChangesTheTickVolume) {
  const struct {
    ModuleType type;
    uint8_t pos;
    int32_t volume;
  } cases[] = {
      {ModuleType::S3M, 16, (192 + (127 * 16 >> 6)) * 64},  // sine peak, shift 6
      {ModuleType::XM, 16, std::min(192 + (127 * 16 >> 5), 256) * 64},
      {ModuleType::S3M, 48, (192 - (127 * 16 >> 6) - 1) * 64},
  };
  for (const auto& c : cases) {
    Song s = MakeSong(c.type);
    Play(s, 61, 1);
    VoiceState& v = s.voice();
    v.flags.set(VoiceFlags::Tremolo);
    v.tremoloDepth = 16;
    v.tremoloSpeed = 4;
    v.tremoloPosition = c.pos;
    s.at_tick(1);
    s.update();
    EXPECT_EQ(v.tickVolume, c.volume) << int(c.pos);
    EXPECT_EQ(v.tremoloPosition, c.pos + 4);
  }
}

TEST(Panbrello, MovesTheFinalPan) {
  Song s = MakeSong(ModuleType::IT, true);
  Play(s, 61, 1);
  VoiceState& v = s.voice();
  v.pan = 128;
  v.rowCell.command = EffectCommand::Panbrello;
  v.panbrelloDepth = 8;
  v.panbrelloSpeed = 10;
  v.panbrelloPosition = 64;  // sine 64
  s.at_tick(1);
  s.update();
  EXPECT_EQ(v.finalPan, 128 + ((64 * 8 + 2) >> 3));
  EXPECT_EQ(v.panbrelloPosition, 74);
  // The offset is held for the rows after.
  v.rowCell.command = EffectCommand::None;
  s.update();
  EXPECT_EQ(v.finalPan, 128 + 64);
}

TEST(AutoVibrato, FastTrackerSweepBuildsUp) {
  Song s = MakeSong(ModuleType::XM, true, [](quarvel_test::SongBuilder& b) { b.flag(SongFlags::LinearSlides); });
  SongSample& smp = s.sample(1);
  smp.vibratoDepth = 8;
  smp.vibratoSweep = 4;
  smp.vibratoRate = 64;
  smp.vibratoType = 1;  // square: +64 for the first half of the cycle... position starts past 0
  Play(s, 61, 1);
  VoiceState& v = s.voice();
  const auto depth = Ticks(s, 5, [](const VoiceState& vv) { return vv.autoVibratoDepth; });
  EXPECT_EQ(depth, (std::vector<int32_t>{512, 1024, 1536, 2048, 2048}));
  // Position 64 * 5 = 320 -> 64: square gives -64 -> period += (-64 * 2048 >> 8) >> 6 = -8.
  EXPECT_EQ(v.increment, IncrementFor(s, v, v.period - 8));
  // Key-off stops the sweep.
  v.autoVibratoDepth = 100;
  v.flags.set(VoiceFlags::KeyOff);
  s.update();
  EXPECT_EQ(v.autoVibratoDepth, 100);
}

TEST(AutoVibrato, ImpulseTrackerVariantRaisesThePitch) {
  Song s = MakeSong(ModuleType::IT, true, [](quarvel_test::SongBuilder& b) { b.flag(SongFlags::LinearSlides); });
  SongSample& smp = s.sample(1);
  smp.vibratoDepth = 64;
  smp.vibratoSweep = 255;
  smp.vibratoRate = 0;
  smp.vibratoType = 1;  // square: 64 at position 0
  Play(s, 61, 1);
  s.update();
  VoiceState& v = s.voice();
  EXPECT_EQ(v.autoVibratoDepth, 255);
  // h = 64 * (255 >> 8) >> 6 = 0: the depth needs a few ticks.
  EXPECT_EQ(v.increment, IncrementFor(s, v, v.period));
  for (int i = 0; i < 70; i++) s.update();
  EXPECT_EQ(v.autoVibratoDepth, 64 * 256);
  // h = 64 * 64 >> 6 = 64 steps of 1/768 octave up, applied as period - period * (T - 1).
  EXPECT_NEAR(double(v.increment) / IncrementFor(s, v, v.period), 2.0 - std::pow(2.0, -64.0 / 768.0), 0.001);
}

TEST(Arpeggio, StepsThroughTheChord) {
  // Classic rule: tick mod 3 picks base, +x, +y.
  Song s = MakeSong(ModuleType::MOD);
  Play(s, 49, 1);
  VoiceState& v = s.voice();
  v.command = EffectCommand::Arpeggio;
  v.arpeggioMemory = 0x37;
  const auto inc = Ticks(s, 4, [](const VoiceState& vv) { return vv.increment; });
  EXPECT_EQ(inc[0], IncrementFor(s, v, 3424));
  EXPECT_EQ(inc[1], IncrementFor(s, v, s->NoteToPeriod(52)));
  EXPECT_EQ(inc[2], IncrementFor(s, v, s->NoteToPeriod(56)));
  EXPECT_EQ(inc[3], inc[0]);

  // Impulse Tracker: factors on the frequency.
  Song it = MakeSong(ModuleType::IT, true, [](quarvel_test::SongBuilder& b) { b.flag(SongFlags::LinearSlides); });
  Play(it, 61, 1);
  VoiceState& iv = it.voice();
  iv.command = EffectCommand::Arpeggio;
  iv.arpeggioMemory = 0xC0;
  it.at_tick(1);
  it.update();
  EXPECT_EQ(iv.increment, IncrementFor(it, iv, (int64_t(iv.period) * LinearSlideUp[0xC0] + 0x8000) / 65536));

  // FastTracker 2 counts from the end of the row: at speed 6, tick 1 plays +y, tick 2 +x.
  Song x = MakeSong(ModuleType::XM, true, [](quarvel_test::SongBuilder& b) { b.flag(SongFlags::LinearSlides); });
  Play(x, 61, 1);
  VoiceState& xv = x.voice();
  xv.command = EffectCommand::Arpeggio;
  xv.arpeggioMemory = 0x47;
  const auto xinc = Ticks(x, 3, [](const VoiceState& vv) { return vv.increment; });
  EXPECT_EQ(xinc[0], IncrementFor(x, xv, x->NoteToPeriod(61)));
  EXPECT_EQ(xinc[1], IncrementFor(x, xv, x->NoteToPeriod(61 + 7)));
  EXPECT_EQ(xinc[2], IncrementFor(x, xv, x->NoteToPeriod(61 + 4)));
}

TEST(Tremor, OnOffPatterns) {
  const auto pattern = [](ModuleType type, uint8_t param, int ticks) {
    Song s = MakeSong(type, type != ModuleType::S3M);
    Play(s, 61, 1);
    VoiceState& v = s.voice();
    v.command = EffectCommand::Tremor;
    v.tremorParam = param;
    CSoundFile::MarkTremorRestart(v);
    std::string out;
    for (int t = 0; t < ticks; t++) {
      s.at_tick(t % 32, 32);
      s.update();
      out += v.tickVolume ? '#' : '.';
    }
    return out;
  };
  // S3M: on x + 1, off y + 1 ticks.
  EXPECT_EQ(pattern(ModuleType::S3M, 0x21, 10), "###..###..");
  // IT (the effect stores on - 1 and off - 1): counters step every tick.
  EXPECT_EQ(pattern(ModuleType::IT, 0x10, 9), "##.##.##.");
  // FastTracker 2: the first tick does not step.
  EXPECT_EQ(pattern(ModuleType::XM, 0x21, 11), "###..###..#");
}

TEST(Tremor, FastTrackerStateOutlivesTheRow) {
  Song s = MakeSong(ModuleType::XM, true);
  Play(s, 61, 1);
  VoiceState& v = s.voice();
  v.command = EffectCommand::Tremor;
  v.tremorParam = 0x00;
  CSoundFile::MarkTremorRestart(v);
  s.at_tick(0);
  s.update();
  s.at_tick(1);
  s.update();  // switches to the off phase
  EXPECT_EQ(v.tickVolume, 0);
  v.command = EffectCommand::None;
  s.at_tick(0);
  s.update();
  EXPECT_EQ(v.tickVolume, 0) << "still off on the next row";
}

TEST(Periods, LimitsAndGlissando) {
  // ProTracker limits both the tick's and the voice's period.
  Song s = MakeSong(ModuleType::MOD, false, [](quarvel_test::SongBuilder& b) { b.flag(SongFlags::ProTrackerMode); });
  Play(s, 49, 1);
  VoiceState& v = s.voice();
  v.period = 100;
  s.update();
  EXPECT_EQ(v.period, 453);
  v.period = 9000;
  s.update();
  EXPECT_EQ(v.period, 3424);

  // S3M Amiga limits.
  Song s3 = MakeSong(ModuleType::S3M, false, [](quarvel_test::SongBuilder& b) { b.flag(SongFlags::AmigaLimits); });
  Play(s3, 61, 1);
  s3.voice().period = 100;
  s3.update();
  EXPECT_EQ(s3.voice().period, 452);

  // Outside S3M the song's minimum period holds.
  Song it = MakeSong(ModuleType::IT, true, [](quarvel_test::SongBuilder& b) { b.flag(SongFlags::LinearSlides); });
  Play(it, 61, 1);
  it.voice().period = 3;
  it.update();
  EXPECT_EQ(it.voice().period, 16);

  // Glissando rounds the sliding pitch to whole notes.
  Song g = MakeSong(ModuleType::MOD);
  Play(g, 49, 1);
  VoiceState& gv = g.voice();
  gv.flags.set(VoiceFlags::Glissando | VoiceFlags::Portamento);
  gv.period = 3424 - 100;  // between C and C#
  g.at_tick(1);
  g.update();
  const uint32_t note = g->PeriodToNote(3324);
  EXPECT_EQ(gv.increment, IncrementFor(g, gv, g->NoteToPeriod(note)));
  EXPECT_EQ(gv.glissandoPeriod, int32_t(g->NoteToPeriod(note)));
}

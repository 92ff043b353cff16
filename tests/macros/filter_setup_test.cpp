// Cutoff and resonance to filter coefficients against values worked out by hand, the filter
// envelope, and hostile filter parameters.
#include <climits>
#include <cstdlib>

#include "soundlib/mixer/MixerKernels.h"

#include "macros/macros_support.hpp"

using namespace macros_test;

namespace {

std::unique_ptr<CSoundFile> Song(uint32_t rate, bool itFilter, bool extended) {
  auto song = std::make_unique<CSoundFile>();
  MixerSettings s = song->m_MixerSettings;
  s.sampleRate = rate;
  song->ApplyMixerSettings(s);
  song->m_PlaybackBehaviour.set(PB::ItFilter, itFilter);
  song->m_SongFlagSet.set(SongFlags::ExtendedFilterRange, extended);
  return song;
}

}  // namespace

TEST(FilterSetup, CoefficientsWorkedOutByHand) {
  // Each row worked out in double precision from the two formulas; the fractional parts are far
  // enough from whole numbers that single precision truncates to the same integers.
  //   Impulse Tracker: F = 110 x 2^(0.25 + g / 48), v = rate / (2 pi F), l = v^2,
  //                    h = (v + 1) x 10^(-0.1875 r / 20) - 1
  //   general:         F from the cutoff table, t = 2 pi F / rate, q = 2 x 10^(-0.1875 r / 20),
  //                    h = (q - min((1 - q) t, 2)) / t, l = 1 / t^2
  //   n = 1 + h + l, b0 = 8192 (h + 2l) / n, b1 = -8192 l / n, a0 = 8192 / n (high-pass 8192 - that)
  const struct {
    uint8_t cutoff, resonance;
    int32_t envelope;
    uint32_t rate;
    bool itFilter, extended, highPass;
    int32_t a0, b0, b1;
  } cases[] = {
      {64, 0, 256, 44100, true, false, false, 101, 15325, -7234},     // F = 830.6 Hz
      {100, 64, 256, 44100, true, false, false, 825, 14732, -7365},
      {127, 0, -128, 44100, true, false, false, 16, 15988, -7813},    // the envelope brings g down to 63
      {0, 0, 256, 44100, true, false, true, 8189, 16228, -8039},      // high-pass, nearly all passes
      {100, 40, 256, 44100, false, false, false, 666, 13475, -5950},  // F = 5123 Hz from the table
      {100, 0, 256, 44100, true, true, false, 1003, 10009, -2820},    // extended range: general formula
      {80, 20, 0, 22050, false, false, false, 97, 15085, -6991},
  };
  for (const auto& c : cases) {
    auto song = Song(c.rate, c.itFilter, c.extended);
    VoiceState v;
    v.cutoff = c.cutoff;
    v.resonance = c.resonance;
    v.filterMode = c.highPass ? FilterMode_HighPass : FilterMode_LowPass;
    song->SetupVoiceFilter(v, true, c.envelope);
    EXPECT_TRUE(v.flags[VoiceFlags::Filter]);
    EXPECT_EQ(v.filterA0, c.a0) << int(c.cutoff) << "/" << int(c.resonance) << " env " << c.envelope;
    EXPECT_EQ(v.filterB0, c.b0) << int(c.cutoff) << "/" << int(c.resonance) << " env " << c.envelope;
    EXPECT_EQ(v.filterB1, c.b1) << int(c.cutoff) << "/" << int(c.resonance) << " env " << c.envelope;
    EXPECT_EQ(v.filterHighPassMask, c.highPass ? -1 : 0);
  }
}

TEST(FilterSetup, CutoffFrequencies) {
  const struct {
    uint32_t cutoff;
    int32_t envelope;
    uint32_t rate;
    bool extended;
    uint32_t hz;
  } cases[] = {
      {64, 256, 44100, false, 830},  {0, 256, 44100, false, 130},    {127, 256, 44100, false, 5123},
      {127, 256, 44100, true, 10670}, {100, 0, 44100, false, 554},   {127, -256, 44100, false, 130},
      {110, 128, 44100, false, 1417}, {127, 256, 16000, true, 8000}, {255, 256, 44100, false, 20000},
      {255, 256, 32000, false, 16000}, {127, INT32_MIN, 44100, false, 120}, {200, INT32_MAX, 44100, false, 20000},
  };
  for (const auto& c : cases) {
    auto song = Song(c.rate, false, c.extended);
    EXPECT_EQ(song->CutoffToFrequency(c.cutoff, c.envelope), c.hz) << c.cutoff << " " << c.envelope << " " << c.rate;
  }
}

TEST(FilterSetup, EnvelopeModifierAndHistory) {
  auto song = Song(44100, true, false);
  // Without a running filter the envelope's set-up starts from a clean history; a running
  // filter keeps its history.
  for (bool running : {false, true}) {
    VoiceState v;
    v.cutoff = 100;
    v.resonance = 30;
    v.flags.set(VoiceFlags::Filter, running);
    v.filterY1[1] = v.filterY2[0] = 77;
    song->ApplyFilterEnvelope(v, -64);
    EXPECT_TRUE(v.flags[VoiceFlags::Filter]);
    EXPECT_EQ(v.filterY1[1], running ? 77 : 0);
    EXPECT_EQ(v.filterY2[0], running ? 77 : 0);
    VoiceState reference;
    reference.cutoff = 100;
    reference.resonance = 30;
    song->SetupVoiceFilter(reference, true, -64);
    EXPECT_EQ(v.filterA0, reference.filterA0);
    EXPECT_EQ(v.filterB1, reference.filterB1);
  }
  // A note start sets the filter up from scratch.
  VoiceState v;
  v.cutoff = 50;
  v.filterY1[0] = 5;
  v.flags.set(VoiceFlags::Filter);
  song->StartVoiceFilter(v);
  EXPECT_EQ(v.filterY1[0], 0);
}

TEST(FilterSetup, FilterEnvelopeDrivesTheCutoffEachTick) {
  // An instrument whose pitch envelope is a filter envelope falling from the top (64, +256) to
  // the bottom (0, -256) over 8 ticks: g goes from 2 x cutoff to 0.
  SongBuilder b(ModuleType::IT, 1);
  b.speed(16).tempo(125);
  b.sample(1, {.length = 20000, .loopEnd = 20000, .loop = true});
  b.instrument(1, 1, [](SongInstrument& ins) {
    ins.cutoff = 0x80 | 90;
    InstrumentEnvelope& env = ins.pitchEnvelope;
    env.flags.set(EnvelopeFlags::Enabled | EnvelopeFlags::Filter);
    env.AddPoint(0, 64);
    env.AddPoint(8, 0);
  });
  b.pattern(0, 4, {Note(0, 61, 1)});
  Player p(b);
  std::vector<int32_t> a0;
  for (int t = 0; t < 12; t++) {
    ASSERT_TRUE(p.Tick());
    a0.push_back(p.voice().filterA0);
    EXPECT_TRUE(p.voice().flags[VoiceFlags::Filter]) << t;
    EXPECT_EQ(p.voice().cutoff, 90) << "the envelope never changes the stored cutoff";
  }
  // The envelope closes the filter: the direct part of a low-pass filter shrinks tick by tick,
  // and from the envelope's end on it stays at the fully closed value.
  auto closed = Song(44100, true, false);
  VoiceState reference;
  reference.cutoff = 90;
  closed->SetupVoiceFilter(reference, true, -256);
  for (size_t t = 1; t < 9; t++) EXPECT_LT(a0[t], a0[t - 1]) << t;
  for (size_t t = 8; t < a0.size(); t++) EXPECT_EQ(a0[t], reference.filterA0) << t;
}

TEST(FilterSetup, HostileParametersGiveUsableCoefficients) {
  // Whatever arrives in the voice (values beyond 127, absurd envelope values and rates), the
  // coefficients stay defined and the per-frame filter stays bounded.
  for (uint32_t rate : {1u, 100u, 44100u, 1000000u}) {
    for (bool it : {false, true}) {
      auto song = Song(rate, it, false);
      for (int32_t envelope : {INT32_MIN, -100000, -257, 0, 256, 257, 100000, INT32_MAX}) {
        for (uint8_t cutoff : {uint8_t(0), uint8_t(127), uint8_t(200), uint8_t(255)}) {
          for (uint8_t resonance : {uint8_t(0), uint8_t(127), uint8_t(255)}) {
            for (uint8_t mode : {uint8_t(0), uint8_t(1), uint8_t(255)}) {
              VoiceState v;
              v.cutoff = cutoff;
              v.resonance = resonance;
              v.filterMode = mode;
              v.cutoffSwingOffset = INT32_MAX;
              v.resonanceSwingOffset = INT32_MIN;
              song->SetupVoiceFilter(v, true, envelope);
              EXPECT_LE(v.cutoff, 127);
              EXPECT_LE(v.resonance, 127);
              if (!v.flags[VoiceFlags::Filter]) continue;  // fully open: no filter to check
              // Low-pass filters pass DC, high-pass filters remove it.
              if (mode == FilterMode_HighPass) {
                EXPECT_NEAR(v.filterA0, v.filterB0 + v.filterB1, 3) << rate << " " << envelope;
              } else {
                EXPECT_NEAR(v.filterA0 + v.filterB0 + v.filterB1, 8192, 3) << rate << " " << envelope;
              }
              int32_t y1 = 0, y2 = 0;
              for (int i = 0; i < 256; i++) {
                const int32_t x = (i & 4) ? 32767 : -32768;
                const int32_t out =
                    ApplyVoiceFilter(x, y1, y2, v.filterA0, v.filterB0, v.filterB1, v.filterHighPassMask);
                ASSERT_LT(std::abs(out), 1 << 18);
              }
            }
          }
        }
      }
    }
  }
}

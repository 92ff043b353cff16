#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "soundlib/model/Sndfile.h"

using namespace Quarvel;

namespace {

class FilterTest : public ::testing::Test {
 protected:
  std::unique_ptr<CSoundFile> song = std::make_unique<CSoundFile>();

  void SetRate(uint32_t rate) {
    MixerSettings s = song->m_MixerSettings;
    s.sampleRate = rate;
    song->ApplyMixerSettings(s);
  }
  static VoiceState Voice(uint8_t cutoff, uint8_t resonance, uint8_t mode = FilterMode_LowPass) {
    VoiceState v;
    v.cutoff = cutoff;
    v.resonance = resonance;
    v.filterMode = mode;
    return v;
  }
};

}  // namespace

TEST_F(FilterTest, CutoffFrequencyAndItsLimits) {
  SetRate(44100);
  // 110 x 2^(0.25 + c x (e + 256) / 12288), truncated, within 120 ... 20000 Hz.
  EXPECT_EQ(song->CutoffToFrequency(0), 130u);
  EXPECT_EQ(song->CutoffToFrequency(64), uint32_t(110.0 * std::pow(2.0, 0.25 + 64.0 * 512 / 12288)));
  EXPECT_EQ(song->CutoffToFrequency(127, -256), 130u);  // the envelope closes the filter completely
  EXPECT_EQ(song->CutoffToFrequency(0, 0), 130u);
  EXPECT_EQ(song->CutoffToFrequency(255), 20000u);
  SetRate(32000);
  EXPECT_EQ(song->CutoffToFrequency(255), 16000u);
  SetRate(8000);
  EXPECT_EQ(song->CutoffToFrequency(127), 4000u);
  // The extended range reaches higher with the same cutoff.
  SetRate(44100);
  const uint32_t normal = song->CutoffToFrequency(100);
  song->m_SongFlagSet.set(SongFlags::ExtendedFilterRange);
  EXPECT_GT(song->CutoffToFrequency(100), normal);
  EXPECT_EQ(song->CutoffToFrequency(100), uint32_t(110.0 * std::pow(2.0, 0.25 + 100.0 * 512 / 10240)));
}

TEST_F(FilterTest, ImpulseTrackerCoefficients) {
  song->m_PlaybackBehaviour.set(PlaybackBehaviour::ItFilter);
  VoiceState v = Voice(64, 0);
  song->SetupVoiceFilter(v, true);
  // Without an envelope the effective cutoff is 2 x 64: f = 110 x 2^(0.25 + 128 / 48);
  // v = rate / (2 pi f); l = v^2; h = v (no damping); n = 1 + h + l.
  const double f = 110.0 * std::pow(2.0, 0.25 + 128.0 / 48.0);
  const double d = 44100.0 / (2 * 3.14159265358979 * f);
  const double n = 1 + d + d * d;
  EXPECT_TRUE(v.flags[VoiceFlags::Filter]);
  EXPECT_NEAR(v.filterA0, 8192.0 / n, 1.0);
  EXPECT_NEAR(v.filterB0, 8192.0 * (d + 2 * d * d) / n, 1.0);
  EXPECT_NEAR(v.filterB1, -8192.0 * d * d / n, 1.0);
  EXPECT_EQ(v.filterHighPassMask, 0);
  // A low-pass filter has unity gain at DC: the three coefficients add up to 8192.
  EXPECT_NEAR(v.filterA0 + v.filterB0 + v.filterB1, 8192, 2);
}

TEST_F(FilterTest, GeneralFormulaAndHighPass) {
  VoiceState low = Voice(100, 40);
  song->SetupVoiceFilter(low, true);
  EXPECT_TRUE(low.flags[VoiceFlags::Filter]);
  EXPECT_NEAR(low.filterA0 + low.filterB0 + low.filterB1, 8192, 2);
  // A high-pass filter with its cutoff near 0 lets almost everything through.
  VoiceState high = Voice(0, 0, FilterMode_HighPass);
  song->SetupVoiceFilter(high, true);
  EXPECT_EQ(high.filterHighPassMask, -1);
  EXPECT_GT(high.filterA0, 8000);
  EXPECT_LE(high.filterA0, 8192);
}

TEST_F(FilterTest, SwingIsFoldedInUnlessKept) {
  VoiceState v = Voice(120, 10);
  v.cutoffSwingOffset = 20;
  v.resonanceSwingOffset = -30;
  song->SetupVoiceFilter(v, false);
  EXPECT_EQ(v.cutoff, 127);
  EXPECT_EQ(v.resonance, 0);
  EXPECT_EQ(v.cutoffSwingOffset, 0);
  song->m_PlaybackBehaviour.set(PlaybackBehaviour::OldSwing);
  VoiceState w = Voice(120, 10);
  w.cutoffSwingOffset = 20;
  song->SetupVoiceFilter(w, false);
  EXPECT_EQ(w.cutoff, 120);
  EXPECT_EQ(w.cutoffSwingOffset, 20);
}

TEST_F(FilterTest, OpenFilterRuleOfImpulseTracker) {
  song->m_PlaybackBehaviour.set(PlaybackBehaviour::ItFilter);
  const struct {
    bool firstTick;
    bool portamento;
    CHANNELINDEX master;
    bool switchedOff;
  } cases[] = {
      {true, false, 0, true},
      {false, false, 0, false},  // later tick
      {true, true, 0, false},    // tone portamento keeps the filter
      {true, false, 3, false},   // background voice
  };
  for (const auto &c : cases) {
    song->m_SongFlagSet.set(SongFlags::FirstTick, c.firstTick);
    VoiceState v = Voice(127, 0);
    v.flags.set(VoiceFlags::Filter);
    v.filterA0 = 1234;
    v.masterChannel = c.master;
    v.rowCell.note = 61;
    if (c.portamento) v.rowCell.command = EffectCommand::TonePortamento;
    song->SetupVoiceFilter(v, true);
    EXPECT_EQ(v.flags[VoiceFlags::Filter], !c.switchedOff) << c.firstTick << c.portamento << c.master;
    EXPECT_EQ(v.filterA0, 1234);  // coefficients untouched either way
  }
}

TEST_F(FilterTest, ResetClearsTheHistory) {
  VoiceState v = Voice(60, 60);
  v.filterY1[0] = v.filterY1[1] = v.filterY2[0] = v.filterY2[1] = 99;
  song->SetupVoiceFilter(v, false);
  EXPECT_EQ(v.filterY1[1], 99);
  song->SetupVoiceFilter(v, true);
  EXPECT_EQ(v.filterY1[0], 0);
  EXPECT_EQ(v.filterY2[1], 0);
}

TEST_F(FilterTest, CoefficientsKeepTheirGainAtAnyRate) {
  // Whatever the rate, cutoff and resonance: a low-pass filter passes DC unchanged
  // (a0 + b0 + b1 = 8192) and a high-pass filter removes it (a0 = b0 + b1), within rounding.
  for (uint32_t rate : {1u, 8000u, 44100u, 192000u, 4000000u}) {
    SetRate(rate);
    for (bool it : {false, true}) {
      song->m_PlaybackBehaviour.set(PlaybackBehaviour::ItFilter, it);
      for (int32_t env : {-256, 0, 255}) {
        for (uint8_t res : {uint8_t(1), uint8_t(127)}) {
          VoiceState low = Voice(100, res), high = Voice(100, res, FilterMode_HighPass);
          song->SetupVoiceFilter(low, true, env);
          song->SetupVoiceFilter(high, true, env);
          EXPECT_NEAR(low.filterA0 + low.filterB0 + low.filterB1, 8192, 3) << rate << " " << it << " " << env;
          EXPECT_NEAR(high.filterA0, high.filterB0 + high.filterB1, 3) << rate << " " << it << " " << env;
        }
      }
    }
  }
}

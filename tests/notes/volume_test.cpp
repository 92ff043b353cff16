// The exact volume and pan arithmetic of a voice: final volume, master volume, pan laws and
// mix levels, meters, and what puts a voice into the mix list.
#include "common/engine_access.hpp"
#include "notes/notes_support.hpp"

using namespace notes_test;

namespace {

// A voice playing sample 1 at full volume everywhere.
Song FullVolume(ModuleType type, uint32_t mixLevels = MixLevels_Compatible, CHANNELINDEX channels = 4) {
  Song s = MakeSong(
      type, true,
      [](quarvel_test::SongBuilder& b) {
        b.sample(1, {.length = 1000, .loopEnd = 1000, .loop = true, .volume = 256, .globalVolume = 64});
      },
      channels);
  s->m_MixLevels = mixLevels;
  Play(s, 61, 1);
  s.voice().pan = 128;
  s.voice().channelVolume = 64;
  return s;
}

}  // namespace

TEST(VoiceVolume, FinalVolume) {
  Song s = FullVolume(ModuleType::IT);
  s.update();
  EXPECT_EQ(s.voice().finalVolume, 16384);  // 16384 x 256 x 64 x 64 / 2^20
  EXPECT_EQ(s.voice().tickVolume, 16384);

  const struct {
    uint32_t mixLevels;
    int32_t globalVolume, channelVolume, volume;
    uint32_t instrumentGlobal;
    int32_t finalVolume;
  } cases[] = {
      {MixLevels_Compatible, 128, 64, 256, 64, 16384},  // the output stage applies the global volume
      {MixLevels_Legacy0, 128, 64, 256, 64, 8192},      // here the voice does
      {MixLevels_Legacy1, 256, 32, 256, 64, 8192},
      {MixLevels_Compatible, 256, 64, 128, 64, 8192},
      {MixLevels_Compatible, 256, 64, 256, 16, 4096},
      {MixLevels_Compatible, 256, 0, 256, 64, 0},
  };
  for (const auto& c : cases) {
    Song t = FullVolume(ModuleType::IT, c.mixLevels);
    quarvel_test::playback(*t).globalVolume = c.globalVolume;
    t.voice().channelVolume = c.channelVolume;
    t.voice().volume = c.volume;
    t.instrument(1).globalVolume = c.instrumentGlobal;
    t.voice().instrumentVolume = int32_t(c.instrumentGlobal);
    t.update();
    EXPECT_EQ(t.voice().finalVolume, c.finalVolume) << "mix " << c.mixLevels << " gv " << c.globalVolume;
  }
}

TEST(VoiceVolume, PanLawsAndMixLevels) {
  // finalVolume 16384; master = the song pre-amp 48 unless the legacy pre-amp is used.
  const struct {
    uint32_t mixLevels;
    bool softOption;
    int32_t pan;
    int32_t left, right;
  } cases[] = {
      {MixLevels_Compatible, false, 128, 768, 768},
      {MixLevels_Compatible, true, 128, 768, 768},  // linear is forced
      {MixLevels_Compatible, false, 0, 1536, 0},
      {MixLevels_Compatible, false, 256, 0, 1536},
      {MixLevels_CompatibleFt2, false, 128, 1086, 1086},
      {MixLevels_CompatibleFt2, false, 256, 96, 1533},  // the pan stops at 255
      {MixLevels_CompatibleFt2, false, 0, 1536, 0},
      {MixLevels_Legacy3, false, 64, 1536, 768},        // soft law, no attenuation
      {MixLevels_Legacy3, false, 192, 768, 1536},
      {MixLevels_Legacy0, false, 128, 512, 512},        // pre-amp 128 x 48 >> 6 over attenuation 96
      {MixLevels_Legacy0, true, 64, 512, 256},          // the mixer's soft-pan option
      {MixLevels_Legacy0, false, 64, 768, 256},
      {7, false, 64, 1536, 768},                        // unknown modes act like 3
  };
  for (const auto& c : cases) {
    Song s = FullVolume(ModuleType::IT, c.mixLevels);
    s->m_MixerSettings.mixerFlags = c.softOption ? MixerFlags::SoftPanning : 0;
    s.voice().pan = c.pan;
    s.update();
    EXPECT_EQ(s.voice().newLeftVolume, c.left) << "mix " << c.mixLevels << " pan " << c.pan;
    EXPECT_EQ(s.voice().newRightVolume, c.right) << "mix " << c.mixLevels << " pan " << c.pan;
  }
}

TEST(VoiceVolume, MasterVolume) {
  const struct {
    uint32_t mixLevels;
    CHANNELINDEX channels;
    uint32_t preAmp;
    int32_t master;
  } cases[] = {
      {MixLevels_Compatible, 4, 128, 48},
      {MixLevels_Legacy0, 4, 128, (96 << 7) / 96},
      {MixLevels_Legacy0, 60, 128, (96 << 7) / 188},   // channel count limited to 31: entry 15
      {MixLevels_Legacy0, 60, 256, ((128 + 128 * 35 / 16) * 48 >> 6 << 7) / 188},
      {MixLevels_Legacy2, 1, 64, ((64 * 48 >> 6) << 7) / 96},
  };
  for (const auto& c : cases) {
    Song s = FullVolume(ModuleType::IT, c.mixLevels, c.channels);
    s->m_MixerSettings.preAmp = c.preAmp;
    EXPECT_EQ(s->ComputeMasterVolume(), c.master) << c.mixLevels << "/" << c.channels << "/" << c.preAmp;
  }
}

TEST(VoiceVolume, OutputLayoutsSurroundAndDirection) {
  Song mono = FullVolume(ModuleType::IT);
  mono->m_MixerSettings.channels = 1;
  mono.voice().pan = 0;
  mono.update();
  EXPECT_EQ(mono.voice().newLeftVolume, 1536);
  EXPECT_EQ(mono.voice().newRightVolume, 1536);

  Song sur = FullVolume(ModuleType::XM);
  sur.voice().flags.set(VoiceFlags::Surround | VoiceFlags::Backwards);
  sur.update();
  EXPECT_EQ(sur.voice().newLeftVolume, 768);
  EXPECT_EQ(sur.voice().newRightVolume, -768);
  EXPECT_LT(sur.voice().increment, 0);
  sur->m_MixerSettings.channels = 4;  // quad output keeps surround voices positive (rear mix)
  sur.update();
  EXPECT_EQ(sur.voice().newRightVolume, 768);

  // IT pans surround voices to the centre unless the song keeps their pan.
  Song it = FullVolume(ModuleType::IT);
  it.voice().pan = 0;
  it.voice().flags.set(VoiceFlags::Surround);
  it.update();
  EXPECT_EQ(it.voice().finalPan, 128);
  it->m_SongFlagSet.set(SongFlags::SurroundPanning);
  it.update();
  EXPECT_EQ(it.voice().finalPan, 0);
}

TEST(VoiceVolume, MixListAndSilentVoices) {
  Song s = FullVolume(ModuleType::XM);
  s->ProcessVoices();
  EXPECT_EQ(s->m_NumMixVoices, 1);
  EXPECT_EQ(quarvel_test::playback(*s).mixList[0], 0);

  // A muted-in-time voice stays in the list with zero volume.
  s.voice().flags.set(VoiceFlags::SyncMute);
  s->ProcessVoices();
  EXPECT_EQ(s->m_NumMixVoices, 1);
  EXPECT_EQ(s.voice().finalVolume, 0);
  EXPECT_EQ(s.voice().newLeftVolume, 0);
  s.voice().flags.reset(VoiceFlags::SyncMute);

  // A sample without data is not mixed and its voice stops.
  Song d = FullVolume(ModuleType::XM);
  d.sample(1).FreeData();
  d.voice().leftVolume = 100;
  d->ProcessVoices();
  EXPECT_EQ(d->m_NumMixVoices, 0);
  EXPECT_EQ(d.voice().length, 0u);
  EXPECT_EQ(d.voice().leftVolume, 0);
  EXPECT_EQ(d.voice().sampleData, nullptr);

  // A faded voice that has ramped to silence stops; FastTracker keeps it for a later slide.
  for (bool ft2 : {false, true}) {
    Song f = FullVolume(ModuleType::XM);
    f->m_PlaybackBehaviour.set(PB::Ft2ProcessSilentChannels, ft2);
    f.voice().flags.set(VoiceFlags::NoteFade);
    f.voice().fadeOutVolume = 0;
    f.voice().leftVolume = f.voice().rightVolume = 0;
    f.update();
    EXPECT_EQ(f.voice().length == 0, !ft2);
  }

  // Without an instrument a fading voice is silent at once.
  Song m = MakeSong(ModuleType::MOD);
  Play(m, 49, 1);
  m.voice().flags.set(VoiceFlags::NoteFade);
  m.voice().fadeOutVolume = 65536;
  m.update();
  EXPECT_EQ(m.voice().finalVolume, 0);
  EXPECT_EQ(m.voice().fadeOutVolume, 0);
}

TEST(VoiceVolume, LoudestVoicesFirstWhenTheMixerIsFull) {
  Song s = FullVolume(ModuleType::XM);
  for (CHANNELINDEX c = 1; c < 4; c++) Play(s, 61, 1, c);
  const int32_t volumes[4] = {64, 256, 128, 192};
  for (CHANNELINDEX c = 0; c < 4; c++) s.voice(c).volume = volumes[c];
  s->m_MixerSettings.maxMixVoices = 4;
  s->ProcessVoices();
  ASSERT_EQ(s->m_NumMixVoices, 4);
  const auto& list = quarvel_test::playback(*s).mixList;
  EXPECT_EQ(list[0], 1);
  EXPECT_EQ(list[1], 3);
  EXPECT_EQ(list[2], 2);
  EXPECT_EQ(list[3], 0);
  // Below the limit the order is the voice order.
  s->m_MixerSettings.maxMixVoices = 256;
  s->ProcessVoices();
  EXPECT_EQ(list[0], 0);
  EXPECT_EQ(list[1], 1);
}

TEST(VoiceVolume, MetersFollowTheSides) {
  Song s = FullVolume(ModuleType::XM);
  s.voice().pan = 0;
  s.update();  // a new note's meters (255) take the level at once
  EXPECT_EQ(s.voice().leftMeter, 127);
  EXPECT_EQ(s.voice().rightMeter, 0);
  s.voice().pan = 256;
  s.update();
  EXPECT_EQ(s.voice().leftMeter, 123) << "decays by 4 per tick";
  EXPECT_EQ(s.voice().rightMeter, 63) << "at least half the level";
}

TEST(VoiceVolume, InterpolationChoice) {
  Song s = FullVolume(ModuleType::IT);
  s->m_MixerSettings.sampleRate = 8363;  // middle C plays at exactly one frame per frame
  s.update();
  EXPECT_EQ(s.voice().increment, 0x10000);
  EXPECT_EQ(s.voice().resamplingMode, 0);
  s->m_MixerSettings.sampleRate = 44100;
  s.update();
  EXPECT_EQ(s.voice().resamplingMode, s->GetResamplerSettings().mode);
  s->m_ResamplingMode = 2;
  s.update();
  EXPECT_EQ(s.voice().resamplingMode, 2);
  s.instrument(1).resamplingMode = 1;
  s.update();
  EXPECT_EQ(s.voice().resamplingMode, 1);
}

TEST(VoiceVolume, SwingAndPitchFactor) {
  // Outside IT the variation is added to the volume once.
  Song s = FullVolume(ModuleType::XM);
  s.voice().volume = 100;
  s.voice().volumeSwing = -30;
  s.voice().panSwing = 20;
  s.update();
  EXPECT_EQ(s.voice().volume, 70);
  EXPECT_EQ(s.voice().volumeSwing, 0);
  EXPECT_EQ(s.voice().pan, 148);
  s.update();
  EXPECT_EQ(s.voice().volume, 70);

  // IT applies it to the instrument volume every tick and keeps it.
  Song it = FullVolume(ModuleType::IT);
  it.voice().volumeSwing = -32;
  it.update();
  EXPECT_EQ(it.voice().finalVolume, 8192);
  EXPECT_EQ(it.voice().volumeSwing, -32);

  Song p = FullVolume(ModuleType::XM);
  p.update();
  const int32_t inc = p.voice().increment;
  p->m_PitchFactor = 0x20000;
  p.update();
  EXPECT_NEAR(p.voice().increment, 2 * inc, 1);
}

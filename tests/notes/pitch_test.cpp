// Pitch models: note -> period, period -> frequency and note, the increment, and the pitch
// slides, per tracker family.
#include <cstdlib>

#include "notes/notes_support.hpp"
#include "soundlib/model/Tables.h"

using namespace notes_test;

namespace {

enum class Model { AmigaMod, S3mAmiga, ItFrequency, LinearPeriod, XmLinear, XmAmiga };

const char* Name(Model m) {
  switch (m) {
    case Model::AmigaMod: return "MOD";
    case Model::S3mAmiga: return "S3M";
    case Model::ItFrequency: return "IT linear (Hz)";
    case Model::LinearPeriod: return "ULT linear (periods)";
    case Model::XmLinear: return "XM linear";
    case Model::XmAmiga: return "XM Amiga";
  }
  return "?";
}

Song SongFor(Model m, std::initializer_list<size_t> switchesOff = {}, std::initializer_list<size_t> switchesOn = {}) {
  ModuleType type = ModuleType::MOD;
  bool linear = false;
  switch (m) {
    case Model::AmigaMod: type = ModuleType::MOD; break;
    case Model::S3mAmiga: type = ModuleType::S3M; break;
    case Model::ItFrequency: type = ModuleType::IT; linear = true; break;
    case Model::LinearPeriod: type = ModuleType::ULT; linear = true; break;
    case Model::XmLinear: type = ModuleType::XM; linear = true; break;
    case Model::XmAmiga: type = ModuleType::XM; break;
  }
  return MakeSong(type, false, [&](quarvel_test::SongBuilder& b) {
    b.flag(SongFlags::LinearSlides, linear);
    if (m == Model::LinearPeriod) b.behaviour(PB::FrequencyInLinearMode, false);
    for (size_t n : switchesOff) b.behaviour(n, false);
    for (size_t n : switchesOn) b.behaviour(n, true);
  });
}

}  // namespace

TEST(Pitch, NoteToPeriodPerModel) {
  const struct {
    Model model;
    uint32_t note;
    int32_t finetune;
    uint32_t c5;
    uint32_t period;
  } cases[] = {
      // Frequencies: middle C plays at the sample rate, an octave doubles it.
      {Model::ItFrequency, 61, 0, 8363, 8363},
      {Model::ItFrequency, 73, 0, 8363, 16726},
      {Model::ItFrequency, 49, 0, 8363, 4181},
      {Model::ItFrequency, 62, 0, 8363, 8860},  // a semitone up
      // S3M periods take the rate into account.
      {Model::S3mAmiga, 61, 0, 8363, 1712},
      {Model::S3mAmiga, 62, 0, 8363, 1616},
      {Model::S3mAmiga, 73, 0, 8363, 856},
      {Model::S3mAmiga, 61, 0, 0, 1712},
      {Model::S3mAmiga, 61, 0, 16726, 856},
      {Model::LinearPeriod, 61, 0, 22000, 1712},
      {Model::LinearPeriod, 49, 0, 8363, 3424},
      // ProTracker periods in quarter units; finetune steps pick a tuned row.
      {Model::AmigaMod, 49, 0, 8363, 3424},
      {Model::AmigaMod, 37, 0, 8363, 6848},
      {Model::AmigaMod, 108, 0, 8363, 112},
      {Model::AmigaMod, 25, 0, 8363, 13696},
      {Model::AmigaMod, 49, 16, 8363, 3400},
      {Model::AmigaMod, 49, -16, 8363, 3448},
      // FastTracker linear periods: 64 per semitone, the lowest octave shared.
      {Model::XmLinear, 61, 0, 8363, 4608},
      {Model::XmLinear, 62, 0, 8363, 4544},
      {Model::XmLinear, 1, 0, 8363, 7680},
      {Model::XmLinear, 13, 0, 8363, 7680},
      {Model::XmLinear, 120, 0, 8363, 832},
      {Model::XmLinear, 61, -128, 8363, 4672},
      // FastTracker Amiga periods interpolate between table entries.
      {Model::XmAmiga, 61, 0, 8363, 1712},
      {Model::XmAmiga, 61, -16, 8363, 1724},
      {Model::XmAmiga, 73, 0, 8363, 856},
      // Nothing to play.
      {Model::ItFrequency, 0, 0, 8363, 0},
      {Model::AmigaMod, 251, 0, 8363, 0},
      {Model::XmLinear, 254, 0, 8363, 0},
      {Model::S3mAmiga, 255, 0, 8363, 0},
  };
  for (const auto& c : cases) {
    Song s = SongFor(c.model);
    EXPECT_EQ(s->NoteToPeriod(c.note, c.finetune, c.c5), c.period) << Name(c.model) << " note " << c.note << " ft " << c.finetune;
  }
}

TEST(Pitch, XmFinetunePrecision) {
  // The precision switch drops the low three bits: -13 counts as -16.
  Song coarse = SongFor(Model::XmAmiga, {}, {PB::Ft2FinetunePrecision});
  Song fine = SongFor(Model::XmAmiga, {PB::Ft2FinetunePrecision});
  EXPECT_EQ(coarse->NoteToPeriod(61, -13, 8363), 1724u);
  EXPECT_EQ(fine->NoteToPeriod(61, -13, 8363), ((862u * 13 + 856u * 3) * 2) >> 4);
  Song linear = SongFor(Model::XmLinear, {}, {PB::Ft2FinetunePrecision});
  EXPECT_EQ(linear->NoteToPeriod(61, 127, 8363), 4608u - 60);
}

TEST(Pitch, PeriodToFrequencyPerModel) {
  const struct {
    Model model;
    uint32_t period;
    uint32_t c5;
    int32_t fraction;
    uint32_t freq16;
  } cases[] = {
      {Model::AmigaMod, 3424, 8363, 0, 66297},
      {Model::AmigaMod, 0, 8363, 0, 0},
      {Model::XmLinear, 4608, 8363, 0, 133808},
      {Model::XmLinear, 4608 - 768, 8363, 0, 267616},
      {Model::XmAmiga, 1712, 8363, 0, 133808},
      {Model::ItFrequency, 8363, 8363, 0, 133808},
      {Model::ItFrequency, 8363, 8363, 128, 133816},
      {Model::S3mAmiga, 1712, 8363, 0, 133808},
      {Model::S3mAmiga, 856, 22000, 0, 267616},  // the rate is already in the period
      {Model::LinearPeriod, 1712, 8363, 0, 133808},
      {Model::LinearPeriod, 1712, 0, 0, 133808},
      {Model::LinearPeriod, 1712, 16726, 0, 267616},
  };
  for (const auto& c : cases) {
    Song s = SongFor(c.model);
    EXPECT_EQ(s->PeriodToFrequency(c.period, c.c5, c.fraction), c.freq16) << Name(c.model) << " period " << c.period;
  }
  // Without the FastTracker period arithmetic the shift is computed directly; same result in range.
  Song plain = SongFor(Model::XmLinear, {PB::Ft2Periods});
  EXPECT_EQ(plain->PeriodToFrequency(4608, 8363, 0), 133808u);
}

TEST(Pitch, PeriodToNoteInvertsNoteToPeriod) {
  for (Model m : {Model::AmigaMod, Model::S3mAmiga, Model::ItFrequency, Model::LinearPeriod, Model::XmLinear, Model::XmAmiga}) {
    Song s = SongFor(m);
    for (uint32_t n = 1; n <= 120; n++) {
      const uint32_t p = s->NoteToPeriod(n, 0, 8363);
      const uint32_t expected = (m == Model::XmLinear || m == Model::XmAmiga) && n <= 13 ? 1 : n;
      EXPECT_EQ(s->PeriodToNote(p, 0, 8363), expected) << Name(m) << " note " << n;
    }
    EXPECT_EQ(s->PeriodToNote(0, 0, 8363), 0u) << Name(m);
  }
}

TEST(Pitch, VoiceIncrement) {
  Song it = SongFor(Model::ItFrequency);
  VoiceState& v = it.voice();
  v.c5Speed = 8363;
  it->m_MixerSettings.sampleRate = 44100;
  EXPECT_EQ(it->VoiceIncrement(v, 8363, 0), int32_t((8363ull * 16 * 65536 + 8 * 44100) / (16 * 44100)));

  Song mod = SongFor(Model::AmigaMod);
  mod->m_MixerSettings.sampleRate = 44100;
  EXPECT_EQ(mod->VoiceIncrement(mod.voice(), 3424, 0), int32_t((66297ull * 65536 + 8 * 44100) / (16 * 44100)));

  // An instrument locked to tempo 62.5 plays twice as fast at tempo 125.
  Song locked = MakeSong(ModuleType::IT, true, [](quarvel_test::SongBuilder& b) { b.flag(SongFlags::LinearSlides); });
  locked->m_MixerSettings.sampleRate = 48000;
  locked.instrument(1).pitchToTempoLock = TempoValue(62, 5000);
  VoiceState& lv = locked.voice();
  lv.c5Speed = 8363;
  const int32_t free = locked->VoiceIncrement(lv, 8363, 0);
  lv.instrument = &locked.instrument(1);
  EXPECT_NEAR(locked->VoiceIncrement(lv, 8363, 0), 2 * free, 1);
}

TEST(Pitch, SlideFrequency) {
  const struct {
    Model model;
    int32_t period;
    int32_t amount;
    int32_t expected;
  } cases[] = {
      {Model::AmigaMod, 3424, 8, 3432},
      {Model::AmigaMod, 3424, -8, 3416},
      {Model::AmigaMod, 5, -64, 1},
      {Model::XmLinear, 4608, -16, 4592},
      // Frequencies are multiplied: up raises, down lowers, rounded.
      {Model::ItFrequency, 8363, -4, 8393},
      {Model::ItFrequency, 8363, 4, 8333},
      {Model::ItFrequency, 8363, -4 * 16, 8860},
      // A factor too small to change the value still moves it one step.
      {Model::ItFrequency, 10, -4, 11},
      {Model::ItFrequency, 10, 4, 9},
      // Linear periods shrink when the pitch rises.
      {Model::LinearPeriod, 1712, -4, 1706},
      {Model::LinearPeriod, 1712, 4, 1718},
      {Model::LinearPeriod, 56, -4, 55},
      {Model::LinearPeriod, 56, 4, 57},
      // Less than one table step does nothing in linear mode.
      {Model::ItFrequency, 8363, -3, 8363},
  };
  for (const auto& c : cases) {
    Song s = SongFor(c.model);
    VoiceState& v = s.voice();
    v.period = c.period;
    s->SlideFrequency(v, c.amount);
    EXPECT_EQ(v.period, c.expected) << Name(c.model) << " " << c.period << " by " << c.amount;
  }
}

TEST(Pitch, SlideAboveTheTopCutsS3mNotes) {
  Song s = SongFor(Model::S3mAmiga);
  VoiceState& v = s.voice();
  v.period = 3;
  v.fadeOutVolume = 65536;
  s->SlideFrequency(v, -8);
  EXPECT_EQ(v.period, 1);
  EXPECT_EQ(v.fadeOutVolume, 0);
  EXPECT_TRUE(v.flags[VoiceFlags::NoteFade]);

  Song m = SongFor(Model::AmigaMod);
  VoiceState& mv = m.voice();
  mv.period = 3;
  mv.fadeOutVolume = 65536;
  m->SlideFrequency(mv, -8);
  EXPECT_EQ(mv.period, 1);
  EXPECT_EQ(mv.fadeOutVolume, 65536);
}

TEST(Pitch, FineSlidesActOnceAndRemember) {
  // XM: one memory byte, high nibble up, low nibble down; only the first tick moves.
  Song s = SongFor(Model::XmAmiga);
  VoiceState& v = s.voice();
  v.period = 1712;
  s->FineSlidePitchUp(v, 3);
  EXPECT_EQ(v.period, 1712 - 12);
  s->FineSlidePitchDown(v, 5);
  EXPECT_EQ(v.period, 1712 - 12 + 20);
  EXPECT_EQ(v.fineSlideMemory, 0x35);
  s->FineSlidePitchUp(v, 0);  // remembered 3
  EXPECT_EQ(v.period, 1712 - 12 + 20 - 12);
  s.at_tick(1);
  s->FineSlidePitchUp(v, 2);
  EXPECT_EQ(v.period, 1712 - 12 + 20 - 12);
  EXPECT_EQ(v.fineSlideMemory, 0x25);

  // Extra-fine: single units, own memory.
  s.at_tick(0);
  v.period = 1000;
  s->ExtraFineSlidePitchUp(v, 7);
  s->ExtraFineSlidePitchDown(v, 2);
  EXPECT_EQ(v.period, 995);
  EXPECT_EQ(v.extraFineSlideMemory, 0x72);

  // Other formats have no memory here, and the down slide stops at 65535.
  Song mod = SongFor(Model::AmigaMod);
  VoiceState& mv = mod.voice();
  mv.period = 65530;
  mod->FineSlidePitchDown(mv, 4);
  EXPECT_EQ(mv.period, 65535);
  mod->FineSlidePitchUp(mv, 0);
  EXPECT_EQ(mv.period, 65535);

  // Frequencies use the tables.
  Song it = SongFor(Model::ItFrequency);
  VoiceState& iv = it.voice();
  iv.period = 8363;
  it->FineSlidePitchUp(iv, 1);
  EXPECT_EQ(iv.period, (8363 * 65773 + 0x8000) >> 16);
  iv.period = 8363;
  it->ExtraFineSlidePitchDown(iv, 4);
  EXPECT_EQ(iv.period, (8363 * 65300 + 0x8000) >> 16);
}

TEST(Pitch, SlidePitchUpDownDispatchAndMemory) {
  // S3M: Fx fine, Ex extra fine (first tick); others slide on the later ticks.
  Song s = SongFor(Model::S3mAmiga);
  VoiceState& v = s.voice();
  v.period = 2000;
  s->SlidePitchUp(v, 0xF2);
  EXPECT_EQ(v.period, 2000 - 8);
  s->SlidePitchUp(v, 0xE3);
  EXPECT_EQ(v.period, 2000 - 8 - 3);
  s->SlidePitchDown(v, 0x10);  // tick 0: memory only
  EXPECT_EQ(v.period, 1989);
  s.at_tick(1);
  s->SlidePitchDown(v, 0);
  EXPECT_EQ(v.period, 1989 + 64);
  EXPECT_EQ(v.portaDownMemory, 0x10);
  EXPECT_EQ(v.portaUpMemory, 0xE3);

  // MOD: F0 and above are ordinary speeds.
  Song m = SongFor(Model::AmigaMod);
  VoiceState& mv = m.voice();
  mv.period = 4000;
  m.at_tick(1);
  m->SlidePitchUp(mv, 0xF1);
  EXPECT_EQ(mv.period, 4000 - 0xF1 * 4);

  // IT: the two slides share their memory.
  Song it = SongFor(Model::ItFrequency);
  VoiceState& iv = it.voice();
  iv.period = 8363;
  it->SlidePitchUp(iv, 0x20);
  EXPECT_EQ(iv.portaDownMemory, 0x20);

  // The volume column's variant never slides finely.
  Song s2 = SongFor(Model::S3mAmiga);
  VoiceState& v2 = s2.voice();
  v2.period = 8000;
  s2.at_tick(1);
  s2->SlidePitchDown(v2, 0xF1, true);
  EXPECT_EQ(v2.period, 8000 + 0xF1 * 4);
}

TEST(Pitch, TonePortamento) {
  const struct {
    Model model;
    int32_t from;
    int32_t target;
    uint32_t speed;
    int32_t afterOneTick;
  } cases[] = {
      {Model::AmigaMod, 3424, 3000, 16, 3424 - 64},
      {Model::AmigaMod, 3424, 3400, 16, 3400},  // never passes the target
      {Model::XmLinear, 4608, 4800, 8, 4640},
      {Model::ItFrequency, 8363, 16726, 4, 8485},
      {Model::ItFrequency, 8363, 8364, 1, 8364},
      {Model::ItFrequency, 8363, 4000, 4, 8243},
  };
  for (const auto& c : cases) {
    Song s = SongFor(c.model);
    VoiceState& v = s.voice();
    v.period = c.from;
    v.portamentoTarget = c.target;
    s->SlideToTarget(v, c.speed);  // first tick: remembers only
    EXPECT_EQ(v.period, c.from) << Name(c.model);
    EXPECT_TRUE(v.flags[VoiceFlags::Portamento]);
    s.at_tick(1);
    s->SlideToTarget(v, 0);
    EXPECT_EQ(v.period, c.afterOneTick) << Name(c.model) << " " << c.from << " -> " << c.target;
  }

  // Reaching the target clears it in MOD (and with the IT switch), not in XM.
  Song mod = SongFor(Model::AmigaMod);
  mod.at_tick(1);
  mod.voice().period = 100;
  mod.voice().portamentoTarget = 90;
  mod->SlideToTarget(mod.voice(), 20);
  EXPECT_EQ(mod.voice().period, 90);
  EXPECT_EQ(mod.voice().portamentoTarget, 0);
  Song xm = SongFor(Model::XmAmiga);
  xm.at_tick(1);
  xm.voice().period = 100;
  xm.voice().portamentoTarget = 90;
  xm->SlideToTarget(xm.voice(), 20);
  EXPECT_EQ(xm.voice().portamentoTarget, 90);

  // IT shares the speed with the portamento-up memory unless compatible Gxx is on.
  Song it = SongFor(Model::ItFrequency);
  it.voice().portaUpMemory = 9;
  it->SlideToTarget(it.voice(), 0);
  EXPECT_EQ(it.voice().portamentoSlide, 36);
  it->SlideToTarget(it.voice(), 5);
  EXPECT_EQ(it.voice().portaUpMemory, 5);
  it->m_SongFlagSet.set(SongFlags::ItCompatibleGxx);
  it->SlideToTarget(it.voice(), 7);
  EXPECT_EQ(it.voice().portaUpMemory, 5);
  EXPECT_EQ(it.voice().portamentoSlide, 28);
}

TEST(Pitch, SlidesLeaveSilentVoicesAlone) {
  Song s = SongFor(Model::AmigaMod);
  VoiceState& v = s.voice();
  s.at_tick(1);
  v.period = 0;
  s->SlideFrequency(v, -100);
  s->SlidePitchUp(v, 0x10);
  v.portamentoTarget = 500;
  s->SlideToTarget(v, 10);
  EXPECT_EQ(v.period, 0);
}

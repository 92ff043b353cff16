// qvlm instruments with a tuning play at the tuning's pitches: notes, slides, vibrato, arpeggio,
// the pitch envelope and the auto-vibrato, checked tick by tick through the real tick step.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/engine_access.hpp"
#include "common/song_builder.hpp"
#include "library/module_core.h"
#include "soundlib/model/Sndfile.h"

namespace {

using namespace Quarvel;
using quarvel_test::CellSpec;
using quarvel_test::SongBuilder;
using Cmd = EffectCommand;
using Vol = VolumeCommand;

constexpr uint32_t kC5Speed = 8000;
constexpr double kBase = kC5Speed * 16.0;  // frequency x 16 of the tuning's note 0 (note 61)
constexpr uint32_t kRate = 44100;

CellSpec N(ROWINDEX row, uint8_t note, uint8_t instr, Cmd effect = Cmd::None, uint8_t param = 0) {
  return CellSpec{row, 0, note, instr, Vol::None, 0, effect, param};
}
CellSpec E(ROWINDEX row, Cmd effect, uint8_t param) { return CellSpec{.row = row, .effect = effect, .param = param}; }

// Equal steps with 15 fine steps: a fine-step offset f above note n sounds at n + f / 16.
double TwelveTone(double semitones) { return kBase * std::pow(2.0, semitones / 12.0); }

// Instrument 1 uses the built-in tuning, instrument 2 a repeating group of two ratios (1 and
// 1.5, doubling every two notes) over the tuning notes 0 ... 5, instrument 3 has no tuning.
SongBuilder TunedSong(uint32_t speed, std::initializer_list<CellSpec> cells, ModuleType type = ModuleType::QVLM) {
  SongBuilder b(type, 2);
  b.speed(speed).tempo(125).flag(SongFlags::LinearSlides);
  b.sample(1, {.length = 50000, .c5Speed = kC5Speed});
  b.instrument(1, 1).instrument(2, 1).instrument(3, 1);
  b.configure([](CSoundFile& song) {
    auto group = std::make_unique<CTuningRTI>("fifths");
    EXPECT_FALSE(group->MakeGroupGeometric({1.0f, 1.5f}, 2.0f, {0, 5}, 0));
    ASSERT_TRUE(song.m_TuneSpecificTunings.Add(std::move(group)));
    song.GetInstrument(1)->tuning = song.m_BuiltInTunings.GetTuning(0);
    song.GetInstrument(2)->tuning = song.m_TuneSpecificTunings.GetTuning(0);
  });
  b.pattern(0, 64, cells);
  return b;
}

// Plays a built song tick by tick and records voice 0 after each tick.
class Player {
 public:
  explicit Player(SongBuilder& builder) : song_(builder.build()) { quarvel_test::start_song(*song_, kRate); }
  CSoundFile& song() { return *song_; }
  VoiceState& voice() { return quarvel_test::playback(*song_).voices[0]; }

  // Frequencies (Hz x 16) of voice 0 after each of `ticks` ticks.
  std::vector<uint32_t> Frequencies(size_t ticks) {
    std::vector<uint32_t> out;
    for (size_t i = 0; i < ticks; i++) {
      EXPECT_TRUE(song_->ProcessTick());
      out.push_back(voice().frequency);
    }
    return out;
  }

 private:
  std::unique_ptr<CSoundFile> song_;
};

void ExpectFrequencies(const std::vector<uint32_t>& actual, const std::vector<double>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); i++) {
    EXPECT_NEAR(double(actual[i]), expected[i], 1.0) << "tick " << i;
  }
}

TEST(TunedPlayback, NotesPlayAtTheTuningsRatios) {
  // Notes 60 and 67 lie outside the group tuning's notes and sound at the sample's own rate.
  auto b = TunedSong(1, {N(0, 61, 2), N(1, 62, 2), N(2, 63, 2), N(3, 65, 2), N(4, 66, 2), N(5, 60, 2), N(6, 67, 2),
                         N(7, 73, 1), N(8, 49, 1), N(9, 62, 1)});
  Player p(b);
  ExpectFrequencies(p.Frequencies(10), {kBase, kBase * 1.5, kBase * 2, kBase * 4, kBase * 6, kBase, kBase,
                                        TwelveTone(12), TwelveTone(-12), TwelveTone(1)});
}

TEST(TunedPlayback, IncrementFollowsTheTunedFrequency) {
  auto b = TunedSong(1, {N(0, 63, 2), N(1, 66, 2)});
  Player p(b);
  for (const double ratio : {2.0, 6.0}) {
    ASSERT_TRUE(p.song().ProcessTick());
    const VoiceState& v = p.voice();
    const double expected = kBase * ratio * 65536.0 / (16.0 * kRate);
    EXPECT_NEAR(v.increment, expected, 1.0);
  }
}

TEST(TunedPlayback, TuningsOnlyApplyToQvlmSongs) {
  // The same instrument in an IT song plays twelve-tone pitches from periods.
  auto b = TunedSong(1, {N(0, 61, 2), N(1, 63, 2)}, ModuleType::IT);
  Player p(b);
  ASSERT_TRUE(p.song().ProcessTick());
  const double first = p.voice().increment;
  ASSERT_TRUE(p.song().ProcessTick());
  EXPECT_EQ(p.voice().frequency, 0u);
  EXPECT_NEAR(p.voice().increment / first, std::pow(2.0, 2.0 / 12), 1e-3);
}

TEST(TunedPlayback, UntunedInstrumentsOfQvlmSongsUsePeriods) {
  auto b = TunedSong(1, {N(0, 61, 3), N(1, 73, 3)});
  Player p(b);
  ASSERT_TRUE(p.song().ProcessTick());
  const double first = p.voice().increment;
  ASSERT_TRUE(p.song().ProcessTick());
  EXPECT_NEAR(p.voice().increment / first, 2.0, 1e-3);
}

TEST(TunedPlayback, TonePortamentoSlidesInFineSteps) {
  // From note 61 to 63 is 32 fine steps; 8 per row at 4 ticks a row, on every tick.
  auto b = TunedSong(4, {N(0, 61, 1), N(1, 63, 0, Cmd::TonePortamento, 8), E(2, Cmd::TonePortamento, 0),
                         E(3, Cmd::TonePortamento, 0), E(4, Cmd::TonePortamento, 0), E(5, Cmd::TonePortamento, 0)});
  Player p(b);
  std::vector<double> expected(4, TwelveTone(0));
  for (int k = 1; k <= 16; k++) expected.push_back(TwelveTone(2.0 * k / 16));
  for (int k = 0; k < 4; k++) expected.push_back(TwelveTone(2));
  ExpectFrequencies(p.Frequencies(24), expected);
  EXPECT_EQ(p.voice().portamentoTarget, 0);
  EXPECT_EQ(p.voice().portamentoFineSteps, 0);
}

TEST(TunedPlayback, TonePortamentoDownwardsAndStartingFromASlidPitch) {
  // Down from 63 to 61: the remembered speed turns negative with the target.
  {
    auto b = TunedSong(2, {N(0, 63, 1), N(1, 61, 0, Cmd::TonePortamento, 8), E(2, Cmd::TonePortamento, 0)});
    Player p(b);
    ExpectFrequencies(p.Frequencies(6), {TwelveTone(2), TwelveTone(2), TwelveTone(2 - 0.25), TwelveTone(2 - 0.5),
                                         TwelveTone(2 - 0.75), TwelveTone(1)});
  }
  // A slide up to 63's pitch, then a tone portamento to 65 starts from where the pitch is.
  {
    auto b = TunedSong(2, {N(0, 61, 1, Cmd::PortamentoUp, 16), N(1, 65, 0, Cmd::TonePortamento, 16)});
    Player p(b);
    ExpectFrequencies(p.Frequencies(4), {TwelveTone(1), TwelveTone(2), TwelveTone(2.5), TwelveTone(3)});
    EXPECT_EQ(p.voice().portamentoTarget, 16);
  }
}

TEST(TunedPlayback, GlissandoMovesInWholeNotes) {
  auto b = TunedSong(4, {N(0, 61, 1, Cmd::S3mExtended, 0x11), N(1, 63, 0, Cmd::TonePortamento, 1),
                         E(2, Cmd::TonePortamento, 0), E(3, Cmd::TonePortamento, 0)});
  Player p(b);
  ExpectFrequencies(p.Frequencies(16), {TwelveTone(0), TwelveTone(0), TwelveTone(0), TwelveTone(0),  //
                                        TwelveTone(0), TwelveTone(0), TwelveTone(0), TwelveTone(1),  //
                                        TwelveTone(1), TwelveTone(1), TwelveTone(1), TwelveTone(2),  //
                                        TwelveTone(2), TwelveTone(2), TwelveTone(2), TwelveTone(2)});
}

TEST(TunedPlayback, PortamentoUpAndDownMoveFineSteps) {
  struct Case {
    Cmd command;
    uint8_t param;
    std::vector<int> offsets;  // fine steps after each tick of two rows at 4 ticks a row
  };
  const Case cases[] = {
      {Cmd::PortamentoUp, 0x03, {3, 6, 9, 12, 15, 18, 21, 24}},
      {Cmd::PortamentoDown, 0x05, {-5, -10, -15, -20, -25, -30, -35, -40}},
      {Cmd::PortamentoUp, 0xF2, {0, 1, 1, 2, 2, 3, 3, 4}},          // spread over the row
      {Cmd::PortamentoDown, 0xF6, {-1, -3, -4, -6, -7, -9, -10, -12}},
      {Cmd::PortamentoUp, 0xE4, {4, 4, 4, 4, 8, 8, 8, 8}},          // first tick only
      {Cmd::PortamentoDown, 0xE1, {-1, -1, -1, -1, -2, -2, -2, -2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "param " << int(c.param));
    // The second row repeats the command from its memory.
    auto b = TunedSong(4, {N(0, 61, 1, c.command, c.param), E(1, c.command, 0)});
    Player p(b);
    std::vector<double> expected;
    for (int f : c.offsets) expected.push_back(TwelveTone(f / 16.0));
    ExpectFrequencies(p.Frequencies(8), expected);
  }
}

TEST(TunedPlayback, NewNotesAndInstrumentsForgetSlides) {
  auto b = TunedSong(2, {N(0, 61, 1, Cmd::PortamentoUp, 16), N(1, 61, 0), N(2, 62, 1, Cmd::PortamentoDown, 8),
                         N(3, 62, 1)});
  Player p(b);
  ExpectFrequencies(p.Frequencies(8), {TwelveTone(1), TwelveTone(2), TwelveTone(0), TwelveTone(0),
                                       TwelveTone(0.5), TwelveTone(0), TwelveTone(1), TwelveTone(1)});
}

double VibratoFactor(int depth) { return 1.0 + 127 * 0.05 * (depth / 15.0) / 128; }

TEST(TunedPlayback, VibratoScalesTheFrequencyAndEndsWithItsRow) {
  // Square waveform (127 for the first half of its cycle); depth 15 is the full 5 %.
  auto b = TunedSong(3, {N(0, 61, 1, Cmd::S3mExtended, 0x32), E(1, Cmd::Vibrato, 0x1F), E(2, Cmd::Vibrato, 0x18),
                         E(3, Cmd::Vibrato, 0x10)});
  Player p(b);
  const double full = kBase * VibratoFactor(15), part = kBase * VibratoFactor(8);
  ExpectFrequencies(p.Frequencies(15), {kBase, kBase, kBase, full, full, full, part, part, part,
                                        part, part, part, kBase, kBase, kBase});
}

TEST(TunedPlayback, ArpeggioStepsThroughTuningNotes) {
  // On the group tuning the steps are tuning notes: +1 is a ratio of 1.5, +2 one of 2.
  auto b = TunedSong(6, {N(0, 61, 2, Cmd::Arpeggio, 0x12), N(1, 61, 1, Cmd::Arpeggio, 0x47)});
  Player p(b);
  ExpectFrequencies(p.Frequencies(13), {kBase, kBase * 1.5, kBase * 2, kBase, kBase * 1.5, kBase * 2,
                                        TwelveTone(0), TwelveTone(4), TwelveTone(7), TwelveTone(0), TwelveTone(4),
                                        TwelveTone(7), TwelveTone(0)});
}

TEST(TunedPlayback, PitchEnvelopeGivesFineSteps) {
  for (const bool filter : {false, true}) {
    SCOPED_TRACE(filter);
    auto b = TunedSong(2, {N(0, 61, 1)});
    b.configure([filter](CSoundFile& song) {
      InstrumentEnvelope& env = song.GetInstrument(1)->pitchEnvelope;
      env.flags.set(EnvelopeFlags::Enabled);
      env.flags.set(EnvelopeFlags::Filter, filter);
      env.AddPoint(0, 40);  // 8 above the centre: 64 fine steps, four notes of the built-in tuning
      env.AddPoint(20, 40);
    });
    Player p(b);
    const double expected = filter ? TwelveTone(0) : TwelveTone(4);
    ExpectFrequencies(p.Frequencies(4), {expected, expected, expected, expected});
  }
}

TEST(TunedPlayback, AutoVibratoScalesTheFrequency) {
  auto b = TunedSong(2, {N(0, 61, 1)});
  b.configure([](CSoundFile& song) {
    SongSample& smp = song.GetSample(1);
    smp.vibratoType = 1;  // square: -64 for the first half of its cycle
    smp.vibratoDepth = 16;
    smp.vibratoRate = 1;
  });
  Player p(b);
  const double expected = kBase * (1.0 - 16 * 0.05 * 64 / 4096);
  ExpectFrequencies(p.Frequencies(4), {expected, expected, expected, expected});
}

TEST(TunedPlayback, DamagedTuningsPlayWithoutUndefinedArithmetic) {
  auto b = TunedSong(2, {N(0, 61, 2), N(1, 62, 2), N(2, 63, 2)});
  b.configure([](CSoundFile& song) {
    CTuningRTI* t = song.m_TuneSpecificTunings.GetTuning(0);
    ASSERT_FALSE(t->MakeGeometric(1, 2.0f, {0, 2}));
    ASSERT_FALSE(t->ChangeRatio(1, std::numeric_limits<float>::infinity()));
    ASSERT_FALSE(t->ChangeRatio(2, std::numeric_limits<float>::quiet_NaN()));
  });
  Player p(b);
  const std::vector<uint32_t> f = p.Frequencies(6);
  EXPECT_EQ(f[0], uint32_t(kBase));
  EXPECT_EQ(f[2], std::numeric_limits<uint32_t>::max());
  EXPECT_EQ(f[4], 0u);
}

TEST(TunedNoteNames, PatternCellsNameNotesByTheirTuning) {
  auto b = TunedSong(1, {N(0, 61, 1), N(1, 60, 1), N(2, 62, 2), N(3, 67, 2), N(4, 61, 3), N(5, 1, 1), N(6, 120, 1),
                         N(7, 61, 0)});
  std::ostringstream log;
  quarvel::module_core core(b.build(), log, {});
  const char* expected[] = {"C-5", "B-4", "B:5", "", "C-5", "C-0", "B-9", "C-5"};
  for (int row = 0; row < 8; row++) EXPECT_EQ(core.format_cell(0, row, 0, 3, false), expected[row]) << row;
}

}  // namespace

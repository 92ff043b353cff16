// What the messages of a macro do: the engine's own codes set cutoff, resonance, filter mode and
// dry/wet ratio; everything else is consumed without effect. And the macro commands of the
// pattern, played through the real tick step.
#include <tuple>
#include <vector>

#include "common/engine_access.hpp"
#include "macros/macros_support.hpp"

using namespace macros_test;

namespace {

// SetUp plants this value in filterA0. A test that finds it gone knows that the coefficients were
// computed anew, even where cutoff and resonance kept their values.
constexpr int32_t kSentinel = 4242;  // a coefficient no set-up produces for these voices

// The tests here hand bytes straight to SendMacroMessage and read voice 0 afterwards, without
// playing a tick. The RowMacros tests further down go through the pattern and the tick step
// instead.
class MacroDispatch : public MacroSongTest {
 protected:
  void SetUp() override {
    BuildSong(4);
    VoiceState& v = voice();
    v.instrument = song->m_Instruments[1].get();
    v.cutoff = 100;
    v.resonance = 20;
    v.volume = 256;
    // Set after the other values and not followed by a set-up, so the coefficients start out of
    // step with cutoff 100 and resonance 20. A message that should set the filter up has to
    // replace them.
    v.filterA0 = kSentinel;
    // Both restore values are non-zero and differ from each other, so a test can tell which of the
    // two a message cleared.
    v.restoreCutoff = 5;
    v.restoreResonance = 6;
  }

  // Passes the message whole and returns how many bytes the engine consumed. An empty list arrives
  // with length 0, and its data pointer may then be null.
  uint32_t Send(std::vector<uint8_t> bytes, bool smooth = false, CHANNELINDEX channel = 0) {
    return song->SendMacroMessage(channel, smooth, bytes.data(), uint32_t(bytes.size()));
  }
  // Once a set-up has replaced the marker it stays replaced, so a loop over several cases has to
  // call SetUp before each one.
  bool WasSetUp() const { return quarvel_test::playback(*song).voices[0].filterA0 != kSentinel; }
  // The coefficients a set-up of the voice as it is now gives.
  std::tuple<int32_t, int32_t, int32_t, int32_t> Expected(VoiceState v) const {
    // The voice came in by value, so this set-up leaves the voice under test and its marker alone.
    song->SetupVoiceFilter(v, true);
    return {v.filterA0, v.filterB0, v.filterB1, v.filterHighPassMask};
  }
  // The filter history is left out on purpose: two voices with equal settings compare equal here
  // whatever they have played.
  static std::tuple<int32_t, int32_t, int32_t, int32_t> Coefficients(const VoiceState& v) {
    return {v.filterA0, v.filterB0, v.filterB1, v.filterHighPassMask};
  }
};

}  // namespace

TEST_F(MacroDispatch, CutoffCode) {
  EXPECT_EQ(Send({0xF0, 0xF0, 0x00, 0x40}), 4u);
  EXPECT_EQ(voice().cutoff, 0x40);
  EXPECT_EQ(voice().restoreCutoff, 0) << "a following note must not bring back an older cutoff";
  EXPECT_EQ(voice().restoreResonance, 6);
  EXPECT_TRUE(voice().flags[VoiceFlags::Filter]);
  // Comparing with a fresh set-up proves that the new cutoff went into the coefficients, not just
  // into the field.
  EXPECT_EQ(Coefficients(voice()), Expected(voice()));
}

TEST_F(MacroDispatch, CutoffWithoutParameterSetsTheFilterUpAgain) {
  // "F0F000" has no z: it is closed as an exclusive message and arrives with the value F7.
  song->ExpandMacro(0, false, "F0F000", 0x20);
  // F7 has its top bit set, so it is no seven-bit value. The cutoff and its restore value stay,
  // yet the coefficients are computed again.
  EXPECT_EQ(voice().cutoff, 100);
  EXPECT_EQ(voice().restoreCutoff, 5);
  EXPECT_TRUE(WasSetUp());
  EXPECT_EQ(Coefficients(voice()), Expected(voice()));
}

TEST_F(MacroDispatch, SilencedVoiceKeepsItsCoefficientsThroughABigCutoffJump) {
  // The old coefficients stay when four things hold together: the volume is zero or less, the
  // cutoff moves by 16 or more, the filter is already on, and the left or right volume is not
  // zero. The first two cases meet all four; each of the others breaks one, such as a jump of 15
  // or a volume of 1, and gets its set-up.
  const struct {
    int32_t volume;
    int jump;
    bool filterOn;
    int32_t left, right;
    bool setUp;
  } cases[] = {
      {0, 20, true, 100, 0, false}, {-5, 16, true, 0, 1, false}, {0, 15, true, 100, 0, true},
      {1, 20, true, 100, 0, true},  {0, 20, false, 100, 0, true}, {0, 20, true, 0, 0, true},
  };
  for (const auto& c : cases) {
    // Puts back the cutoff of 100, from which the jump is measured, and the marker that the
    // previous case may have replaced.
    SetUp();
    VoiceState& v = voice();
    v.volume = c.volume;
    v.flags.set(VoiceFlags::Filter, c.filterOn);
    v.leftVolume = c.left;
    v.rightVolume = c.right;
    Send({0xF0, 0xF0, 0x00, uint8_t(100 - c.jump)});
    EXPECT_EQ(v.cutoff, 100 - c.jump) << "the cutoff changes in every case";
    EXPECT_EQ(WasSetUp(), c.setUp) << c.volume << " " << c.jump << " " << c.filterOn << " " << c.left;
  }
}

TEST_F(MacroDispatch, ResonanceCode) {
  Send({0xF0, 0xF0, 0x01, 0x30});
  EXPECT_EQ(voice().resonance, 0x30);
  EXPECT_EQ(voice().restoreResonance, 0);
  EXPECT_EQ(voice().restoreCutoff, 5);
  EXPECT_EQ(Coefficients(voice()), Expected(voice()));

  // Starts again from resonance 20 and restore value 6, which the first half of the test has
  // changed.
  SetUp();
  Send({0xF0, 0xF0, 0x01, 0x90});  // no value, but the filter is set up all the same
  EXPECT_EQ(voice().resonance, 20);
  EXPECT_EQ(voice().restoreResonance, 6);
  EXPECT_TRUE(WasSetUp());
}

TEST_F(MacroDispatch, FilterModeCode) {
  const struct {
    // The upper four bits decide: 00 to 0F select mode 0 and 10 to 1F mode 1. From 20 on the mode
    // stays and the filter is not set up.
    uint8_t value;
    int mode;  // -1: unchanged and not set up
  } cases[] = {{0x00, 0}, {0x0F, 0}, {0x10, 1}, {0x1F, 1}, {0x20, -1}, {0x7F, -1}, {0xFF, -1}};
  for (const auto& c : cases) {
    SetUp();
    // Neither message value can produce 7, so an untouched mode cannot be mistaken for a newly set
    // one.
    voice().filterMode = 7;
    Send({0xF0, 0xF0, 0x02, c.value});
    EXPECT_EQ(voice().filterMode, c.mode < 0 ? 7 : c.mode) << int(c.value);
    EXPECT_EQ(WasSetUp(), c.mode >= 0) << int(c.value);
    if (c.mode == 1) {
      EXPECT_EQ(voice().filterHighPassMask, -1);
    }
  }
}

TEST_F(MacroDispatch, EverythingElseIsConsumedWithoutEffect) {
  // Codes past 03, the F0 F1 prefix, a note-on, a program change, a foreign exclusive message and
  // a single status byte.
  const std::vector<std::vector<uint8_t>> messages = {
      {0xF0, 0xF0, 0x04, 0x10}, {0xF0, 0xF0, 0x7F, 0x10}, {0xF0, 0xF0, 0x80, 0x10}, {0xF0, 0xF0, 0xFF, 0x10},
      {0xF0, 0xF1, 0x00, 0x10}, {0xF0, 0xF1, 0x01, 0x10}, {0x92, 0x3C, 0x7F},       {0xC0, 0x05},
      {0xF0, 0x43, 0x10, 0xF7}, {0xFF},
  };
  for (const auto& m : messages) {
    SetUp();
    // This has to be a copy, since voice() refers to the live voice that the message may change.
    const VoiceState before = voice();
    Send(m);
    const VoiceState& after = voice();
    // With filterA0 in the comparison, a needless set-up fails the test even if the settings come
    // out the same.
    EXPECT_EQ(std::tie(after.cutoff, after.resonance, after.filterMode, after.filterA0, after.restoreCutoff),
              std::tie(before.cutoff, before.resonance, before.filterMode, before.filterA0, before.restoreCutoff))
        << int(m[0]) << " " << int(m[1]);
    EXPECT_EQ(after.flags, before.flags);
  }
}

TEST_F(MacroDispatch, ConsumedLengths) {
  // The result tells the caller how far to advance. Messages starting F0 F0 or F0 F1 need four
  // bytes and take exactly four, so a fifth is left over; the other messages here are taken at the
  // length passed in. Zero means that nothing was consumed.
  EXPECT_EQ(Send({}), 0u);
  EXPECT_EQ(Send({0xF0, 0xF0, 0x00}), 0u) << "too short for an internal message";
  EXPECT_EQ(voice().cutoff, 100);
  EXPECT_EQ(Send({0xF0, 0xF1}), 0u);
  EXPECT_EQ(Send({0xF0, 0xF0, 0x00, 0x10, 0x55}), 4u);
  EXPECT_EQ(Send({0x92, 0x3C, 0x7F}), 3u);
  EXPECT_EQ(Send({0xF0, 0x43, 0x10, 0xF7}), 4u);
  // A null pointer or a channel beyond the voices gives 0 even though the length looks valid.
  EXPECT_EQ(song->SendMacroMessage(0, false, nullptr, 4), 0u);
  const uint8_t m[] = {0xF0, 0xF0, 0x00, 0x10};
  EXPECT_EQ(song->SendMacroMessage(CHANNELINDEX(0xFFFF), false, m, 4), 0u);
}

TEST_F(MacroDispatch, HistoryIsClearedOnlyWhenTheFilterWasOff) {
  for (bool wasOn : {false, true}) {
    SetUp();
    voice().flags.set(VoiceFlags::Filter, wasOn);
    // One entry in each history array, at different indexes, so clearing just one array or one
    // position would show.
    voice().filterY1[0] = voice().filterY2[1] = 99;
    Send({0xF0, 0xF0, 0x00, 0x30});
    EXPECT_EQ(voice().filterY1[0], wasOn ? 99 : 0);
    EXPECT_EQ(voice().filterY2[1], wasOn ? 99 : 0);
  }
}

TEST_F(MacroDispatch, DryWetRatioOfTheServingPlugInSlot) {
  // Slots are 1-based and usable from 1 to 250. The channel's slot comes first; if it is 0 or 251,
  // the instrument's slot serves, and if that is unusable too, nothing changes. Channel slot 3
  // therefore changes index 2. A value of 0x80 is no seven-bit value and is ignored.
  const struct {
    uint8_t channelSlot;
    uint8_t instrumentSlot;
    uint8_t value;
    int slot;  // index into m_PluginSlots that changes, -1 none
  } cases[] = {
      {3, 7, 0x40, 2}, {0, 7, 0x40, 6}, {251, 7, 0x40, 6}, {250, 7, 0x40, 249},
      {0, 0, 0x40, -1}, {0, 251, 0x40, -1}, {3, 7, 0x80, -1},
  };
  for (const auto& c : cases) {
    SetUp();
    song->m_ChannelSettings[0].mixPlugin = c.channelSlot;
    song->m_Instruments[1]->mixPlugin = c.instrumentSlot;
    for (auto& p : song->m_PluginSlots) p.dryWetRatio = 0.5f;
    Send({0xF0, 0xF0, 0x03, c.value});
    // Walks all the slots, so a write to a neighbour is caught as well. The expected 1 - 64/127 is
    // about 0.496, which the tight tolerance still tells apart from the initial 0.5.
    for (int i = 0; i < int(MAX_MIXPLUGINS); i++) {
      const float expected = i == c.slot ? 1.0f - 0x40 / 127.0f : 0.5f;
      EXPECT_NEAR(song->m_PluginSlots[i].dryWetRatio, expected, 1e-6) << i;
    }
    EXPECT_FALSE(WasSetUp()) << "the filter is not touched";
  }
  // Smoothly: a quarter of the way at the first of four ticks.
  SetUp();
  song->m_ChannelSettings[0].mixPlugin = 1;
  song->m_PluginSlots[0].dryWetRatio = 0.5f;
  // The value 7F asks for a ratio of 1 - 127/127 = 0, so the first step goes from 0.5 to 0.5 -
  // 0.5/4 = 0.375.
  Send({0xF0, 0xF0, 0x03, 0x7F}, true);
  EXPECT_NEAR(song->m_PluginSlots[0].dryWetRatio, 0.375f, 1e-6);
}

TEST_F(MacroDispatch, SmoothingFollowsAStraightLineToTheRowsLastTick) {
  // Each step is the remaining distance divided by the ticks left, this one included. A tick delay
  // lengthens the row: speed 4 with delay 2 makes 6 ticks, and 60/6 = 10. A pattern delay
  // multiplies it, with 0 and 1 both meaning once: speed 3 with delay 2 makes 6 ticks, of which 5
  // are left at tick 1, so 50/5 = 10. With no ticks left, or speed 0, the target is returned.
  const struct {
    uint32_t speed, tickDelay, patternDelay, tick;
    float current, target, expected;
  } cases[] = {
      {6, 0, 0, 0, 0, 60, 10},   {6, 0, 0, 4, 40, 60, 50},   {6, 0, 0, 5, 50, 60, 60},
      {6, 0, 0, 6, 50, 60, 60},  {4, 2, 0, 0, 0, 60, 10},    {3, 0, 2, 1, 0, 50, 10},
      {3, 0, 1, 1, 0, 50, 25},   {0, 0, 0, 0, 7, 60, 60},    {6, 0, 0, 0, 60, 0, 50},
  };
  for (const auto& c : cases) {
    PlaybackState& ps = quarvel_test::playback(*song);
    ps.speed = c.speed;
    ps.tickDelay = c.tickDelay;
    ps.patternDelay = c.patternDelay;
    ps.tick = c.tick;
    EXPECT_FLOAT_EQ(song->SmoothedValue(c.current, c.target), c.expected) << c.speed << " " << c.tick;
  }
  // A tick beyond the row (never reached in play) barely moves the value.
  quarvel_test::playback(*song).speed = 6;
  quarvel_test::playback(*song).tickDelay = quarvel_test::playback(*song).patternDelay = 0;
  quarvel_test::playback(*song).tick = 7;
  EXPECT_NEAR(song->SmoothedValue(10, 60), 10.0f, 1e-3);
}

// ---------------------------------------------------------------- the pattern's macro commands

namespace {

// The looped sample keeps the note sounding for as long as the tests tick.
SongBuilder MacroSong(uint32_t speed, std::initializer_list<CellSpec> cells) {
  SongBuilder b(ModuleType::IT, 4);
  b.speed(speed).tempo(125);
  b.sample(1, {.length = 20000, .loopEnd = 20000, .loop = true});
  b.instrument(1, 1);
  b.pattern(0, 16, cells);
  return b;
}

}  // namespace

TEST(RowMacros, ParameteredMacroActsOnTheFirstTickOnly) {
  Player p(MacroSong(6, {Note(0, 61, 1, Cmd::MidiMacro, 0x40)}));
  ASSERT_TRUE(p.Tick());
  EXPECT_EQ(p.voice().cutoff, 0x40);
  EXPECT_TRUE(p.voice().flags[VoiceFlags::Filter]);
  // If the macro ran again on the second tick, it would put 0x40 back over this 10.
  p.voice().cutoff = 10;
  ASSERT_TRUE(p.Tick());
  EXPECT_EQ(p.voice().cutoff, 10);
}

TEST(RowMacros, SmoothMacroReachesItsValueOnTheLastTick) {
  const struct {
    uint32_t speed;
    uint8_t param;
    std::vector<int64_t> cutoffs;
  } cases[] = {
      {4, 0x32, {12, 24, 37, 50}},
      {6, 0x3C, {10, 20, 30, 40, 50, 60}},
  };
  for (const auto& c : cases) {
    // Z00 on row 0 gives the slide a known start of 0. The steps continue from whole numbers:
    // toward 50 in 4 ticks, 50/4 gives 12, 12 + 38/3 gives 24, 24 + 26/2 gives 37, and the last
    // tick lands on 50.
    Player p(MacroSong(c.speed, {Note(0, 61, 1, Cmd::MidiMacro, 0x00), Fx(1, Cmd::SmoothMidiMacro, c.param)}));
    for (uint32_t t = 0; t < c.speed; t++) ASSERT_TRUE(p.Tick());
    ASSERT_EQ(p.voice().cutoff, 0);
    EXPECT_EQ(p.Trace(c.speed, [&] { return int64_t(p.voice().cutoff); }), c.cutoffs) << c.speed;
  }
}

TEST(RowMacros, FixedMacrosSetTheResonance) {
  Player p(MacroSong(2, {Note(0, 61, 1, Cmd::MidiMacro, 0x88), Fx(1, Cmd::MidiMacro, 0x90),
                         Fx(2, Cmd::MidiMacro, 0x8F), Fx(3, Cmd::MidiMacro, 0x80)}));
  // Two ticks per row, so each row fills two entries. Z88 gives 64, Z8F gives 120 and Z80 gives 0.
  const auto resonance = p.Trace(8, [&] { return int64_t(p.voice().resonance); });
  EXPECT_EQ(resonance, (std::vector<int64_t>{64, 64, 64, 64, 120, 120, 0, 0})) << "Z90 is an empty macro";
}

TEST(RowMacros, SelectedParameteredMacro) {
  auto b = MacroSong(2, {Note(0, 61, 1, Cmd::S3mExtended, 0xF1), Fx(1, Cmd::MidiMacro, 0x10)});
  // Slot 1 gets a resonance macro. If the selection on row 0 had no effect, Z10 would move the
  // cutoff instead.
  b.configure([](CSoundFile& s) { std::strcpy(s.m_Macros.Parametered(1), "F0F001z"); });
  Player p(b);
  // Three ticks: both of row 0 and the first of row 1, where the macro acts.
  p.Trace(3, [] { return 0; });
  EXPECT_EQ(p.voice().selectedMacro, 1);
  EXPECT_EQ(p.voice().resonance, 0x10);
  EXPECT_EQ(p.voice().cutoff, 127) << "the cutoff macro was not chosen";
}

TEST(RowMacros, MutedChannelsRunTheirMacrosBackgroundVoicesNever) {
  Player p(MacroSong(3, {Note(0, 61, 1, Cmd::MidiMacro, 0x20), Note(0, 61, 1, Cmd::MidiMacro, 0x30, 1)}));
  p.voice(1).flags.set(VoiceFlags::Mute);
  ASSERT_TRUE(p.Tick());
  EXPECT_EQ(p.voice(0).cutoff, 0x20);
  EXPECT_EQ(p.voice(1).cutoff, 0x30);
  // A background voice carrying a macro cell is left alone.
  VoiceState& background = p.voice(10);
  // The song has four channels, so voice 10 belongs to none of them. The cell is written by hand
  // because no pattern would fill it.
  background.rowCell.command = Cmd::MidiMacro;
  background.rowCell.param = 0x10;
  background.cutoff = 90;
  // Z macros act on the first tick, so without this flag an unchanged cutoff would prove nothing.
  p->m_SongFlagSet.set(SongFlags::FirstTick);
  p->RunRowMacro(10);
  p->RunRowMacro(CHANNELINDEX(0xFFFF));
  EXPECT_EQ(background.cutoff, 90);
}

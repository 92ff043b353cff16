// Files saved by older tracker versions are upgraded so that they keep sounding as they did.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/engine_access.hpp"
#include "common/song_builder.hpp"

using namespace Quarvel;
using PB = PlaybackBehaviour;
using quarvel_test::CellSpec;
using quarvel_test::SongBuilder;

namespace {

// Builds the song, then upgrades it as if saved by version v.
std::unique_ptr<CSoundFile> Upgraded(SongBuilder& b, uint32_t v) {
  // The version has to be set between building and upgrading, because the upgrade chooses its
  // changes by it. The builder is taken by non-const reference, which works for the calls below
  // since a chained builder call yields an lvalue. The temporary lives until the full expression
  // ends.
  auto song = b.build();
  song->m_LastSavedWithVersion = v;
  song->UpgradeModule();
  return song;
}

// Looks only at pattern 0, the one pattern these tests build. The reference points into the song,
// so the song must outlive it.
const PatternCell& Cell(const CSoundFile& song, ROWINDEX row, CHANNELINDEX ch) {
  return quarvel_test::patterns(song)[0].GetCell(row, ch);
}

}  // namespace

TEST(Upgrade, CurrentVersionChangesNothing) {
  // The parameter FF is above 128, the value to which the upgrade cuts the global volume of old IT
  // files. Finding it unchanged shows that the cell changes were skipped as well as the switches.
  auto song = Upgraded(SongBuilder(ModuleType::IT, 2).pattern(0, 4, {{0, 0, 61, 1, VolumeCommand::None, 0,
                                                                       EffectCommand::GlobalVolume, 0xFF}}),
                       kEngineVersion);
  PlaybackBehaviour expected = PB::GetDefaults(ModuleType::IT);
  EXPECT_EQ(song->m_PlaybackBehaviour, expected);
  EXPECT_EQ(Cell(*song, 0, 0).param, 0xFF);
}

TEST(Upgrade, VeryOldItFileLosesTheBaselineAndModernSwitches) {
  // The version is packed with two hex digits for each part, so 0x01160000 reads as 1.16.00.00.
  auto song = Upgraded(SongBuilder(ModuleType::IT, 1).pattern(0, 4), 0x01160000);
  EXPECT_FALSE(song->m_PlaybackBehaviour[PB::UpgradeBaseline]);
  EXPECT_TRUE(song->m_PlaybackBehaviour[PB::TempoClamp]);
  EXPECT_FALSE(song->m_PlaybackBehaviour[PB::FrequencyInLinearMode]);
  // Legacy off: the table of versioned switches is not applied, the defaults stay.
  EXPECT_TRUE(song->m_PlaybackBehaviour[PB::ItArpeggio]);
}

TEST(Upgrade, ItSwitchesFollowTheVersionThatIntroducedThem) {
  // The version equals the one that introduced ItPingPongMode, so this also checks that the bound
  // is inclusive: a switch is on from its own version onwards. ItRealNoteMapping came slightly
  // later and must be off.
  auto song = Upgraded(SongBuilder(ModuleType::IT, 1).pattern(0, 4), 0x01190021);
  const PlaybackBehaviour& b = song->m_PlaybackBehaviour;
  EXPECT_TRUE(b[PB::UpgradeBaseline]);
  EXPECT_TRUE(b[PB::ItSwing]);               // 1.18.00.00
  EXPECT_TRUE(b[PB::ItPingPongMode]);        // 1.19.00.21
  EXPECT_FALSE(b[PB::ItRealNoteMapping]);    // 1.19.00.30
  EXPECT_FALSE(b[PB::ItPatternLoopWithJumps]);
  EXPECT_FALSE(b[PB::ItInstrumentWithNoteOff]);
  EXPECT_FALSE(b[PB::FrequencyInLinearMode]);  // before 1.24
}

TEST(Upgrade, VersionWithClearedLowBitsCountsAsTheRelease) {
  // 1.20.00.00 counts for switches introduced during 1.20 (e.g. 35 at 1.20.00.14).
  auto song = Upgraded(SongBuilder(ModuleType::IT, 1).pattern(0, 4), 0x01200000);
  // As plain numbers 0x01200000 is smaller than 0x01200014, so a simple comparison would turn this
  // switch off.
  EXPECT_TRUE(song->m_PlaybackBehaviour[PB::ItHighOffsetNoRetrigger]);
  EXPECT_FALSE(song->m_PlaybackBehaviour[PB::ItVolumeColumnMemory]);  // 1.21.01.16
}

TEST(Upgrade, XmSwitchTable) {
  auto song = Upgraded(SongBuilder(ModuleType::XM, 1).pattern(0, 4), 0x01180000);
  const PlaybackBehaviour& b = song->m_PlaybackBehaviour;
  EXPECT_TRUE(b[PB::Ft2Arpeggio]);
  EXPECT_TRUE(b[PB::Ft2RestrictXCommand]);
  EXPECT_FALSE(b[PB::Ft2PortaIgnoreInstrument]);
  EXPECT_FALSE(b[PB::Ft2FinetunePrecision]);
}

TEST(Upgrade, OldS3mSwitchesOff) {
  auto song = Upgraded(SongBuilder(ModuleType::S3M, 1).pattern(0, 64), 0x01190000);
  const PlaybackBehaviour& b = song->m_PlaybackBehaviour;
  EXPECT_TRUE(b[PB::St3NoMutedChannels]);
  EXPECT_FALSE(b[PB::St3EffectMemory]);
  EXPECT_FALSE(b[PB::St3PortaSampleChange]);
}

TEST(Upgrade, InstrumentSettingsOfPre120Files) {
  auto song = Upgraded(SongBuilder(ModuleType::XM, 1).pattern(0, 4)
                           .instrument(1, 1, [](SongInstrument& ins) {
                             // The old range ended at 64, so 32 becomes 32 * 100 / 64 = 50
                             // percent. Half of -5 is -2.5, which goes to -3; plain integer
                             // division would give -2.
                             ins.volumeSwing = 32;
                             ins.pitchPanSeparation = -5;
                           }),
                       0x01170250);
  const SongInstrument* ins = song->GetInstrument(1);
  EXPECT_EQ(ins->volumeSwing, 50);        // 0..64 became percent
  EXPECT_EQ(ins->pitchPanSeparation, -3);  // halved away from zero
  EXPECT_FALSE(song->m_PlaybackBehaviour[PB::OldSwing]);
  auto older = Upgraded(SongBuilder(ModuleType::XM, 1).pattern(0, 4)
                            .instrument(1, 1, [](SongInstrument& ins) { ins.panSwing = 4; }),
                        0x01170249);
  EXPECT_TRUE(older->m_PlaybackBehaviour[PB::OldSwing]);
}

TEST(Upgrade, PitchEnvelopeLoopEndsOneTickEarlier) {
  auto song = Upgraded(SongBuilder(ModuleType::XM, 1).pattern(0, 4).instrument(1, 1, [](SongInstrument& ins) {
                         // The loop ends at the point on tick 10 and has to end on tick 9, where
                         // there is no point. One is inserted with the value on the line between
                         // its neighbours, 64 * 9 / 10 = 57.6, rounded to 58. The envelope grows
                         // to four points, the old one moves to index 2, and loop end index 1 now
                         // means the new point.
                         InstrumentEnvelope& e = ins.pitchEnvelope;
                         e.AddPoint(0, 0);
                         e.AddPoint(10, 64);
                         e.AddPoint(11, 0);
                         e.flags.set(EnvelopeFlags::Enabled | EnvelopeFlags::Loop);
                         e.loopStart = 0;
                         e.loopEnd = 1;
                       }),
                       0x01160000);
  const InstrumentEnvelope& e = song->GetInstrument(1)->pitchEnvelope;
  ASSERT_EQ(e.pointCount, 4u);
  EXPECT_EQ(e.ticks[1], 9);
  EXPECT_EQ(e.values[1], 58);  // 64 x 9 / 10, rounded
  EXPECT_EQ(e.ticks[2], 10);
  EXPECT_EQ(e.loopEnd, 1);

  // With points on ticks 0 and 1, one tick earlier is tick 0, which already has a point. Nothing
  // is inserted, and the loop end just moves to index 0.
  auto tight = Upgraded(SongBuilder(ModuleType::XM, 1).pattern(0, 4).instrument(1, 1, [](SongInstrument& ins) {
                          InstrumentEnvelope& e = ins.pitchEnvelope;
                          e.AddPoint(0, 0);
                          e.AddPoint(1, 64);
                          e.flags.set(EnvelopeFlags::Loop);
                          e.loopEnd = 1;
                        }),
                        0x01160000);
  EXPECT_EQ(tight->GetInstrument(1)->pitchEnvelope.loopEnd, 0);
  EXPECT_EQ(tight->GetInstrument(1)->pitchEnvelope.pointCount, 2u);
}

TEST(Upgrade, PatternCells) {
  // Each case puts one cell at row 0, channel 0 and gives the whole cell expected after the
  // upgrade. The positional fields of the result are note, instrument, volume command, effect,
  // volume value and effect parameter, and empty braces mean that the cell was cleared.
  struct Case {
    const char* name;
    ModuleType type;
    uint32_t version;
    CellSpec before;
    PatternCell after;
  } cases[] = {
      {"IT global volume above 128", ModuleType::IT, 0x01170000,
       {.effect = EffectCommand::GlobalVolume, .param = 200}, {0, 0, VolumeCommand::None, EffectCommand::GlobalVolume, 0, 128}},
      {"IT SC0 becomes a note cut", ModuleType::IT, 0x01170000,
       {.effect = EffectCommand::S3mExtended, .param = 0xC0}, {NOTE_NOTECUT, 0, VolumeCommand::None, EffectCommand::None, 0, 0}},
      {"IT old volume slide keeps the low nibble", ModuleType::IT, 0x01170000,
       {.effect = EffectCommand::VolumeSlide, .param = 0x23}, {0, 0, VolumeCommand::None, EffectCommand::VolumeSlide, 0, 0x03}},
      {"IT fine slide untouched", ModuleType::IT, 0x01170000,
       {.effect = EffectCommand::VolumeSlide, .param = 0x2F}, {0, 0, VolumeCommand::None, EffectCommand::VolumeSlide, 0, 0x2F}},
      {"S3M global volume above 64", ModuleType::S3M, 0x01180000,
       {.effect = EffectCommand::GlobalVolume, .param = 80}, {0, 0, VolumeCommand::None, EffectCommand::GlobalVolume, 0, 64}},
      {"XM global volume above 64 removed", ModuleType::XM, 0x01200000,
       {.effect = EffectCommand::GlobalVolume, .param = 80}, {}},
      {"XM two portamentos merge", ModuleType::XM, 0x01200000,
       {.volcmd = VolumeCommand::TonePortamento, .vol = 2, .effect = EffectCommand::TonePortamento, .param = 3},
       {0, 0, VolumeCommand::None, EffectCommand::TonePortamento, 0, 0x23}},
      {"XM speed 0 removed", ModuleType::XM, 0x01220000, {.effect = EffectCommand::Speed, .param = 0}, {}},
      {"volume-column offset becomes an effect", ModuleType::XM, 0x01250000,
       {.volcmd = VolumeCommand::Offset, .vol = 3}, {0, 0, VolumeCommand::None, EffectCommand::Offset, 0, 24}},
      {"qvlm keeps its volume-column offset", ModuleType::QVLM, 0x01250000,
       {.volcmd = VolumeCommand::Offset, .vol = 3}, {0, 0, VolumeCommand::Offset, EffectCommand::None, 3, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Some results are computed: the two portamentos join as high and low digit, 2 and 3 giving
    // 0x23, and volume-column offset 3 becomes parameter 3 * 8 = 24. A slide of 0x2F is left alone
    // because a low digit of F marks a fine slide, while 0x23 keeps only its 3.
    auto song = Upgraded(SongBuilder(c.type, 1).pattern(0, 64, {c.before}), c.version);
    EXPECT_EQ(Cell(*song, 0, 0), c.after);
  }
}

TEST(Upgrade, OnlyTheLastDelayOfARowCounts) {
  // Channels 0 and 2 both carry a delay, the S command with high digit E, and only the rightmost
  // survives. The command between them has high digit 6, so it is not a delay and must stay, which
  // shows that the upgrade looks at the digit and not just at the effect.
  auto song = Upgraded(SongBuilder(ModuleType::IT, 3).pattern(0, 4, {
                           {.channel = 0, .effect = EffectCommand::S3mExtended, .param = 0xE2},
                           {.channel = 1, .effect = EffectCommand::S3mExtended, .param = 0x61},
                           {.channel = 2, .effect = EffectCommand::S3mExtended, .param = 0xE3},
                       }),
                       0x01190000);
  EXPECT_EQ(Cell(*song, 0, 0).command, EffectCommand::None);
  EXPECT_EQ(Cell(*song, 0, 1).param, 0x61);
  EXPECT_EQ(Cell(*song, 0, 2).param, 0xE3);
}

TEST(Upgrade, MacroLettersOfOldFiles) {
  auto song = Upgraded(SongBuilder(ModuleType::IT, 1).pattern(0, 4).configure([](CSoundFile& s) {
                         std::strcpy(s.m_Macros.Parametered(1), "f0f001x");
                         std::strcpy(s.m_Macros.Global(0), "ff");
                       }),
                       0x01170000);
  // In the parametered macro the hex letters become upper case and the placeholder x becomes z.
  // The global macro keeps its lower-case letters, so the conversion must not be applied to all
  // macros alike.
  EXPECT_STREQ(song->m_Macros.Parametered(1), "F0F001z");
  EXPECT_STREQ(song->m_Macros.Global(0), "ff");
}

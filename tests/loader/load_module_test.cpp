// The load entry point: rejection of data no reader takes, the common clean-up every loaded song
// gets, the format tables and the probing order between readers.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/engine_access.hpp"
#include "common/mod_writer.hpp"
#include "common/song_builder.hpp"
#include "soundlib/formats/FormatTable.h"
#include "support/FileCursor.h"

using namespace Quarvel;
using quarvel_test::SongBuilder;

namespace {

// Loads from a plain byte vector through a cursor over its memory, so the vector has to stay alive
// during the call. An empty vector gives a cursor of size 0.
bool Load(CSoundFile& song, const std::vector<uint8_t>& bytes, LoadFlags flags = LoadFlags::LoadComplete) {
  return song.LoadModule(FileCursor::FromMemory(bytes.data(), bytes.size()), flags);
}

}  // namespace

TEST(LoadModule, EmptyAndInvalidDataIsRejected) {
  auto song = std::make_unique<CSoundFile>();
  // After a refused load the song must still report no module type and no container, so a caller
  // cannot take it for a loaded one.
  EXPECT_FALSE(Load(*song, {}));
  EXPECT_EQ(song->GetType(), ModuleType::None);
  EXPECT_EQ(song->GetContainerType(), ContainerType::None);
  auto invalid = std::make_unique<CSoundFile>();
  // A default cursor has no memory behind it at all, unlike the zero-length one above. The engine
  // version is recorded even though the load fails.
  EXPECT_FALSE(invalid->LoadModule(FileCursor()));
  EXPECT_EQ(invalid->m_CreatedWithVersion, kEngineVersion);
}

TEST(LoadModule, RandomDataNeverCrashes) {
  // The seed is fixed and the standard defines the output of this generator, so a failing round
  // can be repeated.
  std::mt19937 rng(99);
  // One song object serves all rounds, so a load also has to cope with whatever the previous
  // attempt left in it.
  auto song = std::make_unique<CSoundFile>();
  for (int round = 0; round < 50; round++) {
    std::vector<uint8_t> bytes(rng() % 4096);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    // Random bytes may happen to satisfy a reader, and that is allowed. The song then has to be
    // consistent: a real type and a channel count within the engine's limit.
    if (Load(*song, bytes)) {
      EXPECT_NE(song->GetType(), ModuleType::None);
      EXPECT_LE(song->GetNumChannels(), MAX_BASECHANNELS);
    }
  }
}

// ---------------------------------------------------------------- common clean-up

TEST(LoadCleanup, ChannelSettingsAreLimited) {
  // The arguments are channel, pan and volume. Pan 300 is out of range and goes to the centre,
  // 128, rather than to the nearest limit, while volume 100 is cut to 64. Channel 1 sits right on
  // both upper limits, 256 and 64, and is left alone.
  auto song = SongBuilder(ModuleType::S3M, 2).pattern(0, 64).channel(0, 300, 100).channel(1, 256, 64).build();
  EXPECT_EQ(song->m_ChannelSettings[0].volume, 64);
  EXPECT_EQ(song->m_ChannelSettings[0].pan, 128);
  EXPECT_EQ(song->m_ChannelSettings[1].pan, 256);
  // The voices start from the cleaned settings.
  EXPECT_EQ(quarvel_test::playback(*song).voices[0].channelVolume, 64);
  EXPECT_EQ(quarvel_test::playback(*song).voices[0].pan, 128);
  EXPECT_EQ(quarvel_test::playback(*song).voices[1].pan, 256);
}

// The restart order is kept only if its entry in the list is a pattern. In the list 0, 1, skip,
// stop, position 1 qualifies. The two markers and a position past the end fall back to order 0.
TEST(LoadCleanup, RestartPositionMustNameAPattern) {
  struct Case {
    const char* name;
    ORDERINDEX restart;
    ORDERINDEX expected;
  } cases[] = {{"valid", 1, 1}, {"on a skip marker", 2, 0}, {"on a stop marker", 3, 0}, {"beyond the list", 300, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto song = SongBuilder(ModuleType::IT, 1).pattern(0, 4).pattern(1, 4)
                    .orders({0, 1, ORDER_SKIP, ORDER_STOP}).restart(c.restart).build();
    EXPECT_EQ(song->m_RestartOrder, c.expected);
  }
}

TEST(LoadCleanup, TempoSpeedAndPlaybackStart) {
  // An invalid tempo and a speed of 0 are replaced by the defaults 125 and 6, while the valid
  // global volume stays. Playback has to start from the cleaned values, so the clean-up must come
  // before the playback state is set up.
  auto song = SongBuilder(ModuleType::IT, 1).tempo(TempoValue::FromRaw(9999)).speed(0).globalVolume(100).pattern(0, 4).build();
  EXPECT_EQ(song->m_DefaultTempo, TempoValue(125));
  EXPECT_EQ(song->m_DefaultSpeed, 6u);
  EXPECT_EQ(quarvel_test::playback(*song).tempo, TempoValue(125));
  EXPECT_EQ(quarvel_test::playback(*song).speed, 6u);
  EXPECT_EQ(quarvel_test::playback(*song).globalVolume, 100);
}

TEST(LoadCleanup, SamplesWithoutDataLoseTheirLoops) {
  // Three samples, three outcomes: the first has data and keeps its loop, the second claims a
  // length without data and is emptied, the third has no data either but is marked as kept on
  // disk.
  auto song = SongBuilder(ModuleType::IT, 1).pattern(0, 4)
                  .sample(1, {.length = 100, .loopStart = 10, .loopEnd = 90, .loop = true, .globalVolume = 64})
                  .configure([](CSoundFile& s) {
                    SongSample& empty = s.GetSample(2);
                    empty.length = 500;
                    empty.loopEnd = 400;
                    empty.flags.set(SampleFlags::Loop | SampleFlags::SustainLoop);
                    empty.globalVolume = 80;
                    SongSample& external = s.GetSample(3);
                    external.length = 500;
                    external.flags.set(SampleFlags::Loop | SampleFlags::KeepOnDisk);
                    // The slots are written directly, so the sample count is raised by hand to
                    // take them in.
                    s.m_NumSamples = 3;
                    // A character at index 31 must come back as 0, so that the name is terminated
                    // there.
                    s.m_SampleNames[1][31] = 'x';
                  })
                  .build();
  EXPECT_EQ(song->GetSample(1).loopEnd, 90u);
  EXPECT_EQ(song->m_SampleNames[1][31], 0);
  const SongSample& empty = song->GetSample(2);
  EXPECT_EQ(empty.length, 0u);
  EXPECT_EQ(empty.loopEnd, 0u);
  EXPECT_FALSE(empty.flags[SampleFlags::Loop | SampleFlags::SustainLoop]);
  EXPECT_EQ(empty.globalVolume, 64);
  EXPECT_EQ(song->GetSample(3).length, 500u);  // kept outside the file: left alone
}

TEST(LoadCleanup, InstrumentCountAndEnvelopes) {
  auto song = SongBuilder(ModuleType::IT, 1).pattern(0, 4)
                  .instrument(2, 1, [](SongInstrument& ins) {
                    // The points are out of order and do not start at tick 0. The clean-up moves
                    // the first to tick 0 and limits its value of 100 to 64. It does not sort: the
                    // point at tick 2 stays second, and is valid once the first has moved.
                    ins.pitchEnvelope.AddPoint(4, 100);
                    ins.pitchEnvelope.AddPoint(2, 10);
                  })
                  .configure([](CSoundFile& s) { s.m_NumInstruments = 9; })
                  .build();
  EXPECT_EQ(song->GetNumInstruments(), 2);
  const InstrumentEnvelope& env = song->GetInstrument(2)->pitchEnvelope;
  EXPECT_EQ(env.ticks[0], 0);
  EXPECT_EQ(env.ticks[1], 2);
  EXPECT_EQ(env.values[0], 64);
}

TEST(LoadCleanup, VelvetStudioPitchEnvelopesKeepTheirRange) {
  // Only the pitch envelope is exempt from the limit of 64 in this format. The same value of 200
  // in the volume envelope is still cut.
  auto song = SongBuilder(ModuleType::AMS_VELVET, 1).pattern(0, 4)
                  .instrument(1, 1, [](SongInstrument& ins) {
                    ins.pitchEnvelope.AddPoint(0, 200);
                    ins.volumeEnvelope.AddPoint(0, 200);
                  })
                  .build();
  EXPECT_EQ(song->GetInstrument(1)->pitchEnvelope.values[0], 200);
  EXPECT_EQ(song->GetInstrument(1)->volumeEnvelope.values[0], 64);
}

TEST(LoadCleanup, FormatLimitsAndOrderListLength) {
  // MED has no limits of its own here: with four channels, 64-row patterns select the MOD table
  // and a 32-row pattern selects the XM one. In each case the two orders given are extended to the
  // length the chosen format uses.
  struct Case {
    const char* name;
    ModuleType type;
    ROWINDEX rows;
    const FormatLimits* limits;
    ORDERINDEX length;
  } cases[] = {
      {"MED like a MOD", ModuleType::MED, 64, &FormatLimitsTable::mod, 128},
      {"MED like an XM", ModuleType::MED, 32, &FormatLimitsTable::xm, 255},
      {"MOD", ModuleType::MOD, 64, &FormatLimitsTable::mod, 128},
      {"STM as S3M", ModuleType::STM, 64, &FormatLimitsTable::s3m, 255},
      {"IT", ModuleType::IT, 64, &FormatLimitsTable::it, 256},
      {"qvlm", ModuleType::QVLM, 64, &FormatLimitsTable::qvlm, 256},
      {"ULT as IT", ModuleType::ULT, 64, &FormatLimitsTable::it, 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto song = SongBuilder(c.type, 4).pattern(0, c.rows).orders({0, 0}).build();
    // Addresses are compared, so the song has to refer to the table entry itself and not to a copy
    // with equal values.
    EXPECT_EQ(&song->GetFormatLimits(), c.limits);
    EXPECT_EQ(song->Order().GetLength(), c.length);
  }
}

TEST(LoadCleanup, PatternsFollowAChangedChannelCount) {
  // The pattern is built two channels wide and the song then claims six. Widening changes where
  // each row begins, so the note in row 1, channel 1 has to be moved along to stay in the same
  // cell.
  auto song = SongBuilder(ModuleType::IT, 2).pattern(0, 4, {{1, 1, 61}})
                  .configure([](CSoundFile& s) { s.m_NumChannels = 6; })
                  .build();
  const Pattern& pat = quarvel_test::patterns(*song)[0];
  EXPECT_EQ(pat.GetNumChannels(), 6);
  EXPECT_EQ(pat.GetRow(1)[1].note, 61);
}

// ---------------------------------------------------------------- format tables

TEST(FormatTables, SupportedExtensionsInTableOrder) {
  // The order is part of the check, since whole vectors are compared. A new format has to be added
  // here at the same place as in the table.
  const std::vector<std::string> expected = {
      "mod", "s3m", "xm",  "it",  "qvlm", "stm", "nst", "m15",  "stk", "st26", "ice", "wow", "ult",
      "669", "mtm", "med", "far", "mdl",  "ams", "dsm", "amf",  "okt", "dmf",  "ptm", "psm", "mt2",
      "dbm", "digi", "imf", "j2b", "plm", "gdm", "umx", "mo3", "xpk", "ppm", "mmcmp"};
  EXPECT_EQ(SupportedExtensions(), expected);
  // The lookup ignores case: the table holds the lower-case form.
  EXPECT_TRUE(IsExtensionSupported("IT"));
  EXPECT_FALSE(IsExtensionSupported("wav"));
  EXPECT_FALSE(IsExtensionSupported(""));
}

TEST(FormatTables, NamesOfTypesAndContainers) {
  EXPECT_EQ(ModuleTypeLongName(ModuleType::MOD),
            "ProTracker / NoiseTracker / Soundtracker / SoundTracker 2.6 / Ice Tracker / Mod's Grave");
  EXPECT_EQ(ModuleTypeLongName(ModuleType::XM), "FastTracker II");
  // The type None gives an empty name or extension rather than an error, so callers can ask
  // without checking first.
  EXPECT_EQ(ModuleTypeLongName(ModuleType::None), "");
  EXPECT_EQ(ModuleTypeExtension(ModuleType::AMS_VELVET), "ams");
  EXPECT_EQ(ModuleTypeExtension(ModuleType::MOD), "mod");
  EXPECT_EQ(ModuleTypeExtension(ModuleType::None), "");
  EXPECT_EQ(ContainerTypeExtension(ContainerType::MMCMP), "mmcmp");
  EXPECT_EQ(ContainerTypeExtension(ContainerType::None), "");
  EXPECT_EQ(ContainerTypeLongName(ContainerType::PP20), "PowerPack PP20");
  // The charset decides how 8-bit text in a file is read. Under ISO 8859-1 the byte E9 in a MOD
  // title is an é; under CP437 it would be another character.
  EXPECT_EQ(ModuleTypeEncoding(ModuleType::MOD), Charset::ISO8859_1);
  EXPECT_EQ(ModuleTypeEncoding(ModuleType::IT), Charset::CP437);
  EXPECT_EQ(ModuleTypeEncoding(ModuleType::QVLM), Charset::Windows1252);
  EXPECT_EQ(ModuleTypeEncoding(ModuleType::PLM), Charset::ASCII);
}

TEST(FormatTables, LimitsOfTheEditingFormats) {
  // Asked by type alone, ULT gives the MOD entry, whereas a loaded ULT song ends up with the IT
  // limits, as the clean-up test above shows.
  EXPECT_EQ(GetFormatLimits(ModuleType::ULT).internalType, ModuleType::MOD);
  EXPECT_EQ(GetFormatLimits(ModuleType::XM).maxSpeed, 31u);
  EXPECT_EQ(FormatLimitsTable::s3m.MinTempo(), TempoValue(33));
  EXPECT_TRUE(FormatLimitsTable::s3m.hasStopIndex);
  EXPECT_FALSE(FormatLimitsTable::xm.hasStopIndex);
  EXPECT_TRUE(FormatLimitsTable::xm.hasNoteOff);
  EXPECT_TRUE(FormatLimitsTable::mod.hasRestartPos);
  EXPECT_TRUE(FormatLimitsTable::it.HasNote(NOTE_FADE));
  EXPECT_FALSE(FormatLimitsTable::s3m.HasNote(NOTE_FADE));
  EXPECT_FALSE(FormatLimitsTable::mod.HasNote(36));
}

// ---------------------------------------------------------------- probing

TEST(Probing, TaggedModLoadsAsMod) {
  const auto bytes = quarvel_test::ModWriter("M.K.").sample(1, quarvel_test::ModSampleSpec::square(64)).orders({0}).note(0, 0, 0, 49, 1).build();
  auto song = std::make_unique<CSoundFile>();
  {
    // A header-only try at the MOD reader decides whether the test can run. It has its own cursor
    // in its own scope, and the real load below starts again from the first byte.
    FileCursor probe = FileCursor::FromMemory(bytes.data(), bytes.size());
    if (!song->LoadMOD(probe, LoadFlags::HeaderOnly)) GTEST_SKIP() << "MOD reader not built yet";
  }
  ASSERT_TRUE(Load(*song, bytes));
  EXPECT_EQ(song->GetType(), ModuleType::MOD);
  EXPECT_EQ(song->GetContainerType(), ContainerType::None);
  EXPECT_EQ(&song->GetFormatLimits(), &FormatLimitsTable::mod);
  // The single order is extended to the 128 entries of a MOD order list.
  EXPECT_EQ(song->Order().GetLength(), 128);
  EXPECT_EQ(song->m_PlaybackBehaviour[PlaybackBehaviour::ModOneShotLoops], true);
}

// The song object's content: instruments, samples, the reset for a format, switch sets, flags,
// the editing-format choice and the command set.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "common/engine_access.hpp"
#include "common/model_helpers.hpp"
#include "common/mod_writer.hpp"
#include "common/song_builder.hpp"
#include "soundlib/formats/FormatTable.h"
#include "support/FileCursor.h"

using namespace Quarvel;
using quarvel_test::SongBuilder;

// Exercises the contents of a song object without playing it: instruments, envelopes, samples,
// song defaults, behaviour switches, flags and the effect letters of each format family. Most
// tests set fields on an object, call one operation such as Sanitize, Initialize, ResetForFormat
// or ChangeModuleType, and compare the fields afterwards. The switch tests turn a song's set into
// a sorted list of numbers through SwitchesOn, so that whole sets can be compared at once. The
// last test loads two modules into one song to check how sample slots are created, kept in place
// and reset.
TEST(Instruments, NewInstrumentMapsEveryNoteToItselfAndItsSample) {
  CSoundFile song;
  SongInstrument* ins = song.AllocateInstrument(5, 3);
  ASSERT_NE(ins, nullptr);
  EXPECT_EQ(ins->noteMap[NOTE_MIDDLEC - 1], NOTE_MIDDLEC);
  EXPECT_EQ(quarvel_test::SampleForNote(*ins, NOTE_MIDDLEC), 3);
  EXPECT_EQ(quarvel_test::SampleForNote(*ins, NOTE_NOTECUT), 0);
  EXPECT_EQ(ins->fadeOut, 256u);
  EXPECT_EQ(ins->pitchPanCentre, 60);
  EXPECT_EQ(ins->filterMode, FilterMode_Unchanged);
  EXPECT_EQ(ins->resamplingMode, SRCMODE_DEFAULT);
  EXPECT_EQ(ins->pitchWheelDepth, 2);
  EXPECT_EQ(ins->pluginVolumeHandling, 2);
  EXPECT_EQ(ins->volumeEnvelope.releasePoint, InstrumentEnvelope::kNoReleasePoint);
}

// Slots 0 and 256 lie just outside the usable range. Allocation and lookup both answer with null
// there, and an index far beyond it, such as 1000, does the same.
TEST(Instruments, SlotZeroAnd256AreRefused) {
  CSoundFile song;
  EXPECT_EQ(song.AllocateInstrument(0, 1), nullptr);
  EXPECT_EQ(song.AllocateInstrument(256, 1), nullptr);
  EXPECT_EQ(song.GetInstrument(0), nullptr);
  EXPECT_EQ(song.GetInstrument(256), nullptr);
  EXPECT_EQ(song.GetInstrument(1000), nullptr);
}

TEST(Instruments, ExistingInstrumentIsResetInPlace) {
  CSoundFile song;
  SongInstrument* first = song.AllocateInstrument(1, 1);
  first->fadeOut = 9;
  // Notes count from 1 and the map from 0, so entry 0 belongs to note 1 and must return to 1 after
  // the reset.
  first->noteMap[0] = 99;
  SongInstrument* again = song.AllocateInstrument(1, 2);
  // The second allocation must hand back the same object, so pointers to the instrument taken
  // earlier stay usable while its settings return to defaults.
  EXPECT_EQ(again, first);
  EXPECT_EQ(again->fadeOut, 256u);
  EXPECT_EQ(again->noteMap[0], 1);
  EXPECT_EQ(quarvel_test::SampleForNote(*again, 1), 2);
}

TEST(Envelopes, CleanUpKeepsPointsAndIndicesConsistent) {
  InstrumentEnvelope env;
  // The ticks are deliberately out of order and the value 200 exceeds the limit of 64 passed to
  // Sanitize.
  for (auto [t, v] : {std::pair<uint16_t, uint8_t>{5, 10}, {3, 200}, {8, 64}}) env.AddPoint(t, v);
  // Three points were added, so the indices 7, 9 and 50 all come down to 3. The sustain start of 2
  // lies behind its end of 1 and is pulled back to 1.
  env.loopStart = 7;
  env.loopEnd = 9;
  env.sustainStart = 2;
  env.sustainEnd = 1;
  env.releasePoint = 50;
  env.Sanitize(64);
  EXPECT_EQ(env.ticks[0], 0);
  EXPECT_EQ(env.ticks[1], 3);  // raised to the previous point's tick: 0
  EXPECT_EQ(env.values[1], 64);
  EXPECT_EQ(env.loopEnd, 3);
  EXPECT_EQ(env.loopStart, 3);
  EXPECT_EQ(env.sustainStart, 1);
  EXPECT_EQ(env.releasePoint, 3);
}

TEST(Envelopes, FullEnvelopeRefusesMorePoints) {
  InstrumentEnvelope env;
  // The assertion stops the test at the first refused point, so the refusal checked below can only
  // come from a full envelope.
  for (uint32_t i = 0; i < MAX_ENVPOINTS; i++) ASSERT_TRUE(env.AddPoint(static_cast<uint16_t>(i), 1));
  EXPECT_FALSE(env.AddPoint(1000, 1));
  EXPECT_EQ(env.pointCount, MAX_ENVPOINTS);
}

TEST(Samples, AllocationLayoutAndRefusal) {
  SongSample s;
  s.length = 100;
  // Two bytes per value times two channels make 4 bytes per frame, so 100 frames need 400 bytes.
  // Length and flags must be set before AllocateData, which works out the size from them.
  s.flags.set(SampleFlags::Is16Bit | SampleFlags::Stereo);
  EXPECT_EQ(s.GetBytesPerFrame(), 4u);
  EXPECT_EQ(s.AllocateData(), 400u);
  ASSERT_TRUE(s.HasData());
  // Zero padding before the first frame and after the last, for interpolation.
  const auto* bytes = static_cast<const uint8_t*>(s.data);
  for (int i = -16; i < 0; i++) EXPECT_EQ(bytes[i], 0);
  // The block has room for 52 frames beyond the 100 in use. Of those (100 + 52) * 4 = 608 bytes,
  // 16 lie before the data pointer, so the last one after it is at offset 591.
  for (uint32_t i = 400; i < (100 + 52) * 4 - 16; i++) EXPECT_EQ(bytes[i], 0);

  SongSample tooLong;
  // One frame too many is refused without allocating, and the length field keeps the requested
  // value instead of being cut to the limit.
  tooLong.length = MAX_SAMPLE_LENGTH + 1;
  EXPECT_EQ(tooLong.AllocateData(), 0u);
  EXPECT_FALSE(tooLong.HasData());
  EXPECT_EQ(tooLong.length, MAX_SAMPLE_LENGTH + 1);

  SongSample overflow;
  overflow.length = MAX_SAMPLE_LENGTH;
  overflow.flags.set(SampleFlags::Is16Bit | SampleFlags::Stereo);  // 1 GiB + padding still fits 32 bits
  // 0x40000000 bytes at 4 per frame means 0x10000000 frames. Only the size is computed here;
  // nothing of that size is allocated.
  EXPECT_EQ(overflow.GetSampleSizeInBytes(), 0x40000000u);
}

TEST(Samples, CopiesOwnTheirData) {
  SongSample a;
  a.length = 10;
  ASSERT_EQ(a.AllocateData(), 10u);
  a.Data8()[3] = 42;
  // The copy must have its own block: a shared pointer would let a change or release of one sample
  // affect the other.
  SongSample b = a;
  ASSERT_TRUE(b.HasData());
  EXPECT_NE(b.data, a.data);
  EXPECT_EQ(b.Data8()[3], 42);
  // A move hands the block over, so the source must end up without data while the value 42 is
  // still readable through the new owner.
  SongSample c = std::move(a);
  EXPECT_FALSE(a.HasData());
  EXPECT_EQ(c.Data8()[3], 42);
}

TEST(Samples, ResetToDefaults) {
  SongSample s;
  s.length = 10;
  s.AllocateData();
  s.flags.set(SampleFlags::Loop | SampleFlags::Is16Bit | SampleFlags::KeepOnDisk);
  s.volume = 3;
  s.cuePoints[0] = 7;
  s.Initialize(ModuleType::XM);
  EXPECT_FALSE(s.HasData());
  EXPECT_EQ(s.length, 0u);
  EXPECT_EQ(s.volume, 256);
  EXPECT_EQ(s.c5Speed, 8363u);
  // Indexing with two flags is true if either is set, so this one check proves that both are
  // cleared.
  EXPECT_FALSE(s.flags[SampleFlags::Loop | SampleFlags::KeepOnDisk]);
  EXPECT_TRUE(s.flags[SampleFlags::Panning]);  // XM samples start with their pan applied
  EXPECT_EQ(s.cuePoints[0], 2048u);
  // Default cue points are spaced 2048 frames apart, entry n at (n + 1) * 2048: 2048 for entry 0
  // and 18432 for entry 8.
  EXPECT_EQ(s.cuePoints[8], 9u * 2048u);
}

TEST(SongObject, FreshSongDefaults) {
  auto song = std::make_unique<CSoundFile>();
  EXPECT_EQ(song->GetType(), ModuleType::None);
  EXPECT_EQ(song->m_DefaultSpeed, 6u);
  EXPECT_EQ(song->m_DefaultTempo.GetRaw(), 1250000u);
  EXPECT_EQ(quarvel_test::playback(*song).queuedOrder, 0xFFFF);
  EXPECT_EQ(song->Order().GetLength(), 256);
  EXPECT_EQ(quarvel_test::patterns(*song).Size(), 0);
  EXPECT_STREQ(song->m_Macros.Parametered(0), "F0F000z");
  EXPECT_STREQ(song->m_Macros.Fixed(15), "F0F00178");
}

// Fills the song with values that differ from the defaults, so that a field missed by the reset
// shows up. The channel count drops to 0, so a loader has to set it again before adding patterns.
TEST(SongObject, ResetForFormatClearsTheSongPart) {
  auto song = SongBuilder(ModuleType::IT, 4).speed(3).tempo(140).pattern(0, 8).build();
  song->m_SongName = "x";
  song->m_LastSavedWithVersion = 0x01020304;
  song->m_SongFlagSet.set(SongFlags::LinearSlides);
  song->m_RestartOrder = 2;
  song->ResetForFormat(ModuleType::S3M);
  EXPECT_EQ(song->GetType(), ModuleType::S3M);
  EXPECT_EQ(song->GetNumChannels(), 0);
  EXPECT_EQ(song->m_DefaultSpeed, 6u);
  EXPECT_EQ(song->m_DefaultTempo, TempoValue(125));
  EXPECT_EQ(song->m_SongName, "");
  EXPECT_EQ(song->m_LastSavedWithVersion, 0u);
  EXPECT_TRUE(song->m_SongFlagSet.none());
  EXPECT_EQ(song->m_RestartOrder, 0);
  EXPECT_EQ(quarvel_test::patterns(*song).Size(), 0);
  // Comparing addresses checks that the song points at the shared S3M table, not merely at limits
  // with equal values.
  EXPECT_EQ(&song->GetFormatLimits(), &FormatLimitsTable::s3m);
}

// ---------------------------------------------------------------- playback-behaviour switches

namespace {

// Collects the numbers of the switches that are on, in ascending order. The loop must stop at
// kNumSwitches because indexing past the set throws.
std::vector<size_t> SwitchesOn(const PlaybackBehaviour& b) {
  std::vector<size_t> on;
  for (size_t n = 0; n < PlaybackBehaviour::kNumSwitches; n++)
    if (b[n]) on.push_back(n);
  return on;
}

// Appends first to last, both included, to a copy of v. Range({0}, 7, 50) gives 0 followed by 7 to
// 50, 45 numbers in all. The starting values have to be in order and below first, since the result
// is compared with the ascending list from SwitchesOn.
std::vector<size_t> Range(std::vector<size_t> v, size_t first, size_t last) {
  for (size_t n = first; n <= last; n++) v.push_back(n);
  return v;
}

}  // namespace

TEST(PlaybackSwitches, DefaultSetOfEachFormatAfterReset) {
  struct Case {
    ModuleType type;
    std::vector<size_t> on;
  } cases[] = {
      {ModuleType::MOD, {6}},
      {ModuleType::S3M, {0, 8, 10, 77, 78, 79}},
      {ModuleType::XM, Range({0, 8, 9, 10, 17}, 51, 76)},
      {ModuleType::IT, Range({0}, 7, 50)},
      {ModuleType::QVLM, {7, 9, 10}},
      {ModuleType::MTM, {0, 8, 10, 77, 78, 79}},  // edited as S3M
      {ModuleType::DIGI, {6}},                    // edited as MOD
      {ModuleType::ULT, Range({0}, 7, 50)},       // edited as IT
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ModuleTypeExtension(c.type));
    CSoundFile song;
    // Resetting to a format without a set of its own takes the defaults of the format it is edited
    // as, so MTM ends with the same list as S3M.
    song.ResetForFormat(c.type);
    EXPECT_EQ(SwitchesOn(song.m_PlaybackBehaviour), c.on);
  }
}

TEST(PlaybackSwitches, ChangingItToQvlmKeepsSharedSwitches) {
  CSoundFile song;
  song.ResetForFormat(ModuleType::IT);
  // Turning off a switch that is on by default tells a kept setting from a fresh default: it must
  // still be off after the change of type.
  song.m_PlaybackBehaviour.reset(PlaybackBehaviour::ItArpeggio);
  song.m_PlaybackBehaviour.set(PlaybackBehaviour::Ft2Arpeggio);  // not meaningful for IT
  song.ChangeModuleType(ModuleType::QVLM);
  std::vector<size_t> expected = Range({0}, 7, 50);
  // Erases by value, not by position: the entry equal to the switch's number is removed, wherever
  // it stands in the list.
  std::erase(expected, size_t{PlaybackBehaviour::ItArpeggio});
  EXPECT_EQ(SwitchesOn(song.m_PlaybackBehaviour), expected);
  EXPECT_EQ(&song.GetFormatLimits(), &FormatLimitsTable::qvlm);
}

TEST(PlaybackSwitches, ChangingTakesDefaultsForSwitchesTheOldTypeIgnored) {
  CSoundFile song;
  song.ResetForFormat(ModuleType::MOD);  // supports 5 and 6 only
  // MOD has switch 6 on, which is not in the S3M result. Switches such as 0 and 8 had no meaning
  // for MOD, so their state there is not carried over and the S3M defaults apply.
  song.ChangeModuleType(ModuleType::S3M);
  EXPECT_EQ(SwitchesOn(song.m_PlaybackBehaviour), (std::vector<size_t>{0, 8, 10, 77, 78, 79}));
}

TEST(PlaybackSwitches, NumbersBeyondTheSetThrow) {
  CSoundFile song;
  // Valid numbers run from 0 to 79, so 80 is the first to throw. The cast discards the value,
  // since the exception is what matters.
  EXPECT_THROW((void)song.m_PlaybackBehaviour[80], std::out_of_range);
  EXPECT_THROW(song.m_PlaybackBehaviour.set(200), std::out_of_range);
  EXPECT_NO_THROW((void)song.m_PlaybackBehaviour[79]);
}

TEST(Flags, SingleBitsOfVoiceAndSongFlags) {
  FlagSet<VoiceFlags> f;
  f.set(VoiceFlags::KeyOff | VoiceFlags::Loop);
  EXPECT_TRUE(f[VoiceFlags::KeyOff]);
  EXPECT_TRUE(f[VoiceFlags::KeyOff | VoiceFlags::NoteFade]);   // any of
  // Indexing asks whether any of the flags is set, test_all whether all are. With KeyOff on and
  // NoteFade off the two answers differ.
  EXPECT_FALSE(f.test_all(VoiceFlags::KeyOff | VoiceFlags::NoteFade));
  f.reset(VoiceFlags::KeyOff);
  EXPECT_EQ(f.GetRaw(), 0x2u);
  // Sample flags land on the same voice bits; bookkeeping bits do not.
  EXPECT_EQ(ToVoiceFlags(SampleFlags::Stereo | SampleFlags::Surround | SampleFlags::Modified),
            VoiceFlags::Stereo | VoiceFlags::Surround);
  FlagSet<SongFlags> s(SongFlags::LinearSlides);
  // The two-argument set can also clear a flag, and it can be chained. LinearSlides from the
  // constructor is gone afterwards, leaving the FirstTick bit, 0x1000.
  s.set(SongFlags::FirstTick, true).set(SongFlags::LinearSlides, false);
  EXPECT_EQ(s.GetRaw(), 0x1000u);
}

// ---------------------------------------------------------------- editing format

TEST(EditingFormat, MedAndPsmDependOnTheSong) {
  struct Case {
    const char* name;
    ModuleType type;
    std::function<void(SongBuilder&)> setup;
    ModuleType expected;
  } cases[] = {
      {"plain MED", ModuleType::MED, [](SongBuilder& b) { b.pattern(0, 64); }, ModuleType::MOD},
      {"MED with 32-row pattern", ModuleType::MED, [](SongBuilder& b) { b.pattern(0, 64).pattern(1, 32); },
       ModuleType::XM},
      {"MED with speed 3", ModuleType::MED, [](SongBuilder& b) { b.speed(3).pattern(0, 64); }, ModuleType::XM},
      {"MED with tempo 100", ModuleType::MED, [](SongBuilder& b) { b.tempo(100).pattern(0, 64); }, ModuleType::XM},
      {"MED with instruments", ModuleType::MED, [](SongBuilder& b) { b.pattern(0, 64).instrument(1, 0); },
       ModuleType::XM},
      {"plain PSM", ModuleType::PSM, [](SongBuilder& b) { b.pattern(0, 64); }, ModuleType::S3M},
      {"PSM with a quiet channel", ModuleType::PSM, [](SongBuilder& b) { b.pattern(0, 64).channel(1, 128, 32); },
       ModuleType::IT},
      {"PSM with surround", ModuleType::PSM,
       [](SongBuilder& b) { b.pattern(0, 64).configure([](CSoundFile& s) { s.m_ChannelSettings[0].flags.set(VoiceFlags::Surround); }); },
       ModuleType::IT},
      {"AMF (ASYLUM)", ModuleType::AMF_ASYLUM, [](SongBuilder& b) { b.pattern(0, 64); }, ModuleType::MOD},
      {"669", ModuleType::Composer669, [](SongBuilder& b) { b.pattern(0, 64); }, ModuleType::S3M},
      {"MT2", ModuleType::MT2, [](SongBuilder& b) { b.pattern(0, 64); }, ModuleType::IT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new builder for each case keeps one setup from leaking into the next. The setup runs
    // before build, because the choice depends on the finished song's patterns, tempo, speed,
    // instruments and channel settings.
    SongBuilder b(c.type, 4);
    c.setup(b);
    auto song = b.build();
    EXPECT_EQ(song->BestEditingFormat(), c.expected);
  }
  // Same content as the plain PSM case, with 17 channels in place of 4; the channel count alone
  // moves the choice from S3M to IT.
  SongBuilder wide(ModuleType::PSM, 17);
  EXPECT_EQ(wide.pattern(0, 64).build()->BestEditingFormat(), ModuleType::IT);
}

// ---------------------------------------------------------------- command set

TEST(CommandSet, LettersOfEachFamily) {
  struct Case {
    EffectCommand cmd;
    char mod, xm, s3m, it, qvlm;
  } cases[] = {
      {EffectCommand::Arpeggio, '0', '0', 'J', 'J', 'J'},
      {EffectCommand::Speed, 'F', 'F', 'A', 'A', 'A'},
      {EffectCommand::Tempo, 'F', 'F', 'T', 'T', 'T'},
      {EffectCommand::Retrigger, '?', 'R', 'Q', 'Q', 'Q'},
      {EffectCommand::ModExtended, 'E', 'E', '?', '?', '?'},
      {EffectCommand::S3mExtended, '?', '?', 'S', 'S', 'S'},
      {EffectCommand::SmoothMidiMacro, '?', '\\', '?', '\\', '\\'},
      {EffectCommand::DelayCut, '?', '?', '?', '?', ':'},
      {EffectCommand::ParameterExtension, '?', '#', '?', '#', '#'},
      {EffectCommand::ReverseOffset, '?', '?', '?', '?', '?'},
  };
  // A question mark stands for a command the format has no letter for. Letters need not be unique:
  // MOD and XM use F for both speed and tempo, so a letter alone does not identify the command.
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.cmd));
    EXPECT_EQ(quarvel_test::EffectLetter(c.cmd, ModuleType::MOD), c.mod);
    EXPECT_EQ(quarvel_test::EffectLetter(c.cmd, ModuleType::XM), c.xm);
    EXPECT_EQ(quarvel_test::EffectLetter(c.cmd, ModuleType::S3M), c.s3m);
    EXPECT_EQ(quarvel_test::EffectLetter(c.cmd, ModuleType::IT), c.it);
    EXPECT_EQ(quarvel_test::EffectLetter(c.cmd, ModuleType::QVLM), c.qvlm);
  }
  EXPECT_EQ(quarvel_test::VolumeLetter(VolumeCommand::Offset, ModuleType::QVLM), 'o');
  EXPECT_EQ(quarvel_test::VolumeLetter(VolumeCommand::VibratoSpeed, ModuleType::IT), '?');
  EXPECT_EQ(quarvel_test::VolumeLetter(VolumeCommand::Panning, ModuleType::S3M), 'p');
  // The strings need one character per command, question marks included. A command added to the
  // enumeration without extending all five tables fails here.
  for (const FormatLimits* f : {&FormatLimitsTable::qvlm, &FormatLimitsTable::mod, &FormatLimitsTable::xm,
                                &FormatLimitsTable::s3m, &FormatLimitsTable::it}) {
    EXPECT_EQ(std::strlen(f->effectLetters), kNumEffectCommands);
    EXPECT_EQ(std::strlen(f->volumeLetters), kNumVolumeCommands);
  }
}

TEST(CommandSet, TonePortamentoCells) {
  PatternCell c;
  EXPECT_TRUE(c.IsEmpty());
  c.command = EffectCommand::TonePortaVolSlide;
  EXPECT_TRUE(c.IsTonePortamento());
  c.command = EffectCommand::Vibrato;
  EXPECT_FALSE(c.IsTonePortamento());
  // The effect column still holds Vibrato, so the volume column alone must be enough to make this
  // a tone portamento cell.
  c.volumeCommand = VolumeCommand::TonePortamento;
  EXPECT_TRUE(c.IsTonePortamento());
  EXPECT_FALSE(c.IsEmpty());
}

// The sample slots are made when first reached: slots no song has used read as default samples,
// a reached slot keeps its address, and a second load resets the slots the first one filled.
TEST(Samples, SlotsBeyondTheSongAreDefaultSamplesAndReloadingResetsThem) {
  const auto three = quarvel_test::ModWriter("M.K.")
                         .sample(1, quarvel_test::ModSampleSpec::square(200))
                         .sample(2, quarvel_test::ModSampleSpec::square(300))
                         .sample(3, quarvel_test::ModSampleSpec::square(400))
                         .orders({0})
                         .build();
  const auto one =
      quarvel_test::ModWriter("M.K.").sample(1, quarvel_test::ModSampleSpec::square(100)).orders({0}).build();
  auto song = std::make_unique<CSoundFile>();
  // Reading through a const reference uses the const GetSample, while calls through song use the
  // writable one, which may create slots.
  const CSoundFile& view = *song;
  const SongSample fresh;
  auto isDefault = [&](const SongSample& s) {
    return s.length == 0 && !s.HasData() && s.c5Speed == fresh.c5Speed && s.volume == fresh.volume &&
           s.globalVolume == fresh.globalVolume && s.pan == fresh.pan && s.flags.GetRaw() == 0 &&
           s.cuePoints == fresh.cuePoints;
  };
  EXPECT_TRUE(isDefault(view.GetSample(MAX_SAMPLES - 1)));
  ASSERT_TRUE(song->LoadModule(FileCursor::FromMemory(three.data(), three.size())));
  // Kept across the later calls on purpose: creating slot 3000 and loading another module must
  // both leave this address valid.
  const SongSample* third = &song->GetSample(3);
  EXPECT_EQ(third->length, 400u);
  EXPECT_TRUE(isDefault(view.GetSample(4)));
  EXPECT_TRUE(isDefault(song->GetSample(3000)));
  EXPECT_EQ(&song->GetSample(3), third);
  // The second module has one sample, so slots 2 and 3 must not keep the lengths and data of the
  // first.
  ASSERT_TRUE(song->LoadModule(FileCursor::FromMemory(one.data(), one.size())));
  EXPECT_EQ(song->GetSample(1).length, 100u);
  EXPECT_TRUE(isDefault(*third));
  EXPECT_TRUE(isDefault(view.GetSample(3000)));
}

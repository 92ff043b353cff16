// The sub-commands of the two extended commands (and the FastTracker X command that borrows
// some of them): flags, waveforms, finetune, funk repeat, instrument control, sound control,
// macro selection, fine pattern delay, envelope position and key off.
#include "effects/effects_support.hpp"

using namespace fxtest;

namespace {

// One line of a table test: a short pattern, a probe that reduces the state of interest to one
// integer, and the value it must give. Flags and packed fields fit the same table because every
// probe returns int64_t.
struct StateCase {
  std::string name;
  Format format;
  std::vector<CellSpec> cells;  // row 0 plays the note, row 1 holds the command
  std::function<int64_t(Player&)> probe;
  int64_t expected;  // after row 1's first tick
};

// Plays each case in a fresh song and probes it once. Pass instruments = true when the command
// works on instrument state, such as envelopes or new note actions; otherwise the cells address
// the samples directly.
void RunStateCases(const std::vector<StateCase>& cases, bool instruments = false) {
  for (const StateCase& c : cases) {
    SCOPED_TRACE(c.name + " [" + c.format.Name() + "]");
    SongBuilder b = BaseSong(c.format.type, 3, instruments);
    Apply(b, c.format);
    b.pattern(0, 8, c.cells);
    Player p(b);
    // At speed 3 four ticks are the three of row 0 and tick 0 of row 1. Effects that act on later
    // ticks of row 1 are not visible to the probe.
    p.Ticks(4);
    EXPECT_EQ(c.probe(p), c.expected);
  }
}

int64_t VibratoType(Player& p) { return p.voice().vibratoType; }
int64_t TremoloType(Player& p) { return p.voice().tremoloType; }
int64_t PanbrelloType(Player& p) { return p.voice().panbrelloType; }

}  // namespace

TEST(ExtendedCommands, FlagsAndWaveforms) {
  const Format mod{ModuleType::MOD}, s3m{ModuleType::S3M}, it{ModuleType::IT}, xm{ModuleType::XM};
  const auto glissando = [](Player& p) -> int64_t { return p.voice().flags[VoiceFlags::Glissando]; };
  // The waveform cases show how each format reduces the low digit. MOD keeps 3 bits (0xC & 7 = 4)
  // and S3M keeps 2 (7 & 3 = 3, 5 & 3 = 1). IT does not mask: 5 gives 0, where a 2-bit mask would
  // give 1. The "off" case first turns glissando on in row 0, so its 0 comes from the command and
  // not from the initial state.
  RunStateCases({
      {"MOD E31 glissando on", mod, {N(0, 49, 1), E(1, Cmd::ModExtended, 0x31)}, glissando, 1},
      {"MOD E30 glissando off", mod, {N(0, 49, 1, Cmd::ModExtended, 0x31), E(1, Cmd::ModExtended, 0x30)}, glissando, 0},
      {"S3M S11 glissando on", s3m, {N(0, 61, 1), E(1, Cmd::S3mExtended, 0x11)}, glissando, 1},
      {"MOD E47", mod, {N(0, 49, 1), E(1, Cmd::ModExtended, 0x47)}, VibratoType, 7},
      {"MOD E4C keeps 3 bits", mod, {N(0, 49, 1), E(1, Cmd::ModExtended, 0x4C)}, VibratoType, 4},
      {"MOD E76", mod, {N(0, 49, 1), E(1, Cmd::ModExtended, 0x76)}, TremoloType, 6},
      {"S3M S37 keeps 2 bits", s3m, {N(0, 61, 1), E(1, Cmd::S3mExtended, 0x37)}, VibratoType, 3},
      {"S3M S45", s3m, {N(0, 61, 1), E(1, Cmd::S3mExtended, 0x45)}, TremoloType, 1},
      {"IT S32", it, {N(0, 61, 1), E(1, Cmd::S3mExtended, 0x32)}, VibratoType, 2},
      {"IT S35 is out of range", it, {N(0, 61, 1), E(1, Cmd::S3mExtended, 0x35)}, VibratoType, 0},
      {"qvlm S35 keeps 3 bits", {ModuleType::QVLM}, {N(0, 61, 1), E(1, Cmd::S3mExtended, 0x35)}, VibratoType, 5},
      {"IT S53", it, {N(0, 61, 1), E(1, Cmd::S3mExtended, 0x53)}, PanbrelloType, 3},
      {"XM X53 borrows the panbrello waveform", {ModuleType::XM, {{PB::Ft2RestrictXCommand, false}}},
       {N(0, 61, 1), E(1, Cmd::ExtraFinePortamento, 0x53)}, PanbrelloType, 3},
      {"XM X53 is nothing in FastTracker's own form", xm, {N(0, 61, 1), E(1, Cmd::ExtraFinePortamento, 0x53)},
       PanbrelloType, 0},
  });
}

TEST(ExtendedCommands, PanbrelloWaveformRestartsItsPositionInIt) {
  SongBuilder b = BaseSong(ModuleType::IT, 3);
  b.pattern(0, 8, {N(0, 61, 1), E(1, Cmd::S3mExtended, 0x51)});
  Player p(b);
  p.Ticks(3);
  // The position is changed by hand between row 0 and row 1. It must be nonzero here, or the 0
  // expected after the next tick would not prove a reset.
  p.voice().panbrelloPosition = 40;
  p.Tick();
  EXPECT_EQ(p.voice().panbrelloPosition, 0);
}

TEST(ExtendedCommands, Finetune) {
  const auto finetune = [](Player& p) -> int64_t { return p.voice().finetune; };
  const auto rate = [](Player& p) -> int64_t { return p.voice().c5Speed; };
  const auto period = [](Player& p) -> int64_t { return p.voice().period; };
  // One finetune step is 16 units, and the formats read the digit differently. In MOD, F is -1
  // step (-16) and 7 is +7 steps (112); XM counts from 8, so C gives (12 - 8) * 16 = 64. Cases
  // with the note on row 1 test note and command together, while those with the note on row 0 test
  // the command on a note already playing. For MOD that decides whether the period moves from 3424
  // to 3448.
  RunStateCases({
      {"MOD E5F is -1 step", {ModuleType::MOD}, {N(1, 49, 1, Cmd::ModExtended, 0x5F)}, finetune, -16},
      {"MOD E57 is +7 steps", {ModuleType::MOD}, {N(1, 49, 1, Cmd::ModExtended, 0x57)}, finetune, 112},
      {"MOD E5F recomputes the period of the note", {ModuleType::MOD}, {N(1, 49, 1, Cmd::ModExtended, 0x5F)}, period, 3448},
      {"MOD E5F without a note keeps the period", {ModuleType::MOD}, {N(0, 49, 1), E(1, Cmd::ModExtended, 0x5F)}, period, 3424},
      {"XM E5C with a note", {ModuleType::XM}, {N(1, 61, 1, Cmd::ModExtended, 0x5C)}, finetune, 64},
      {"XM E5C without a note does nothing", {ModuleType::XM}, {N(0, 61, 1), E(1, Cmd::ModExtended, 0x5C)}, finetune, 0},
      {"S3M S20 takes the lowest rate", {ModuleType::S3M}, {N(0, 61, 1), E(1, Cmd::S3mExtended, 0x20)}, rate, 7895},
      {"S3M S2F", {ModuleType::S3M}, {N(0, 61, 1), E(1, Cmd::S3mExtended, 0x2F)}, rate, 8757},
      {"S3M S28 is finetune -128", {ModuleType::S3M}, {N(0, 61, 1), E(1, Cmd::S3mExtended, 0x28)}, finetune, -128},
  });
}

TEST(ExtendedCommands, FunkRepeatInvertsTheLoopedData) {
  // Sample 2 loops over frames 1000..3000; at speed 15 every tick inverts the next byte.
  SongBuilder b = BaseSong(ModuleType::MOD, 3);
  b.pattern(0, 8, {N(0, 49, 2, Cmd::ModExtended, 0xFF)});
  Player p(b);
  const SongSample& smp = p.song().GetSample(2);
  // The funk repeat writes into the song's own sample data, so the original bytes are copied
  // before the first tick. The reference smp shows the changed data afterwards.
  std::vector<int8_t> before(smp.Data8() + 1000, smp.Data8() + 1010);
  p.Ticks(3);
  for (int i = 0; i < 10; i++) {
    // The position moves on before a byte is inverted: three ticks change bytes 1, 2 and 3 of the
    // loop, and byte 0 stays as it was.
    const int8_t expected = (i >= 1 && i <= 3) ? static_cast<int8_t>(~before[i]) : before[i];
    EXPECT_EQ(smp.Data8()[1000 + i], expected) << "byte " << i;
  }
  // At speed 8 a byte takes 8 steps; the funk repeat goes on after its row, but only on the
  // ticks that are not the first of a row.
  SongBuilder b2 = BaseSong(ModuleType::MOD, 3);
  b2.pattern(0, 8, {N(0, 49, 2, Cmd::ModExtended, 0xF8)});
  Player p2(b2);
  const SongSample& smp2 = p2.song().GetSample(2);
  const int8_t first = smp2.Data8()[1001];
  // Row 0 gives 3 steps, since the row with the command counts its first tick too. Rows 1 and 2
  // give 2 each and the first tick of row 3 gives none, so 10 ticks make 7 steps. Tick 11 is the
  // eighth step and inverts the byte.
  p2.Ticks(10);
  EXPECT_EQ(smp2.Data8()[1001], first);
  p2.Tick();
  EXPECT_EQ(smp2.Data8()[1001], static_cast<int8_t>(~first));
}

TEST(ExtendedCommands, FunkRepeatLeavesOtherFormatsAndSamplesAlone) {
  // XM EFx selects a macro; a sample without loop is never touched.
  SongBuilder b = BaseSong(ModuleType::XM, 3);
  b.pattern(0, 8, {N(0, 61, 2, Cmd::ModExtended, 0xF3)});
  Player p(b);
  const std::vector<int8_t> before(p.song().GetSample(2).Data8(), p.song().GetSample(2).Data8() + 4000);
  p.Ticks(3);
  // The macro number proves that the command was carried out, so the unchanged sample below is not
  // just the result of an ignored cell.
  EXPECT_EQ(p.voice().selectedMacro, 3);
  EXPECT_EQ(std::vector<int8_t>(p.song().GetSample(2).Data8(), p.song().GetSample(2).Data8() + 4000), before);

  SongBuilder b2 = BaseSong(ModuleType::MOD, 3);
  b2.pattern(0, 8, {N(0, 49, 1, Cmd::ModExtended, 0xFF)});
  Player p2(b2);
  const std::vector<int8_t> before2(p2.song().GetSample(1).Data8(), p2.song().GetSample(1).Data8() + 20000);
  // Six ticks cover the row with the command and the one after it, because a funk repeat goes on
  // past its own row. Parameter 0xFF would change a looped sample within the first row.
  p2.Ticks(6);
  EXPECT_EQ(std::vector<int8_t>(p2.song().GetSample(1).Data8(), p2.song().GetSample(1).Data8() + 20000), before2);
}

TEST(ExtendedCommands, MacroSelection) {
  const auto macro = [](Player& p) -> int64_t { return p.voice().selectedMacro; };
  // The low digit is the macro number. IT and S3M share the same command and parameter here, so
  // the differing results come from the format alone.
  RunStateCases({
      {"IT SF5", {ModuleType::IT}, {N(0, 61, 1), E(1, Cmd::S3mExtended, 0xF5)}, macro, 5},
      {"S3M SF5 is nothing", {ModuleType::S3M}, {N(0, 61, 1), E(1, Cmd::S3mExtended, 0xF5)}, macro, 0},
      {"XM EF5", {ModuleType::XM}, {N(0, 61, 1), E(1, Cmd::ModExtended, 0xF5)}, macro, 5},
  });
}

TEST(ExtendedCommands, InstrumentControl) {
  const auto nna = [](Player& p) -> int64_t { return p.voice().newNoteAction; };
  // Packs four flags into one number: 1 volume, 2 pan, 4 pitch, 8 pitch envelope used as a filter.
  // An expected 2 therefore also says that the other envelopes stayed off, and 12 = 4 + 8 means
  // the pitch envelope is both enabled and in filter mode.
  const auto envelopes = [](Player& p) -> int64_t {
    const VoiceState& v = p.voice();
    return (v.volumeEnvelope.flags[EnvelopeFlags::Enabled] ? 1 : 0) | (v.panEnvelope.flags[EnvelopeFlags::Enabled] ? 2 : 0) |
           (v.pitchEnvelope.flags[EnvelopeFlags::Enabled] ? 4 : 0) | (v.pitchEnvelope.flags[EnvelopeFlags::Filter] ? 8 : 0);
  };
  const Format it{ModuleType::IT};
  RunStateCases(
      {
          {"S73 cut", it, {N(0, 61, 1), E(1, Cmd::S3mExtended, 0x73)}, nna, NNA_NoteCut},
          {"S74 continue", it, {N(0, 61, 1), E(1, Cmd::S3mExtended, 0x74)}, nna, NNA_Continue},
          {"S75 note off", it, {N(0, 61, 1), E(1, Cmd::S3mExtended, 0x75)}, nna, NNA_NoteOff},
          {"S76 fade", it, {N(0, 61, 1), E(1, Cmd::S3mExtended, 0x76)}, nna, NNA_NoteFade},
          {"S78 volume envelope on", it, {N(0, 61, 1), E(1, Cmd::S3mExtended, 0x78)}, envelopes, 1},
          {"S7A pan envelope on", it, {N(0, 61, 1), E(1, Cmd::S3mExtended, 0x7A)}, envelopes, 2},
          {"S7C pitch envelope on", it, {N(0, 61, 1), E(1, Cmd::S3mExtended, 0x7C)}, envelopes, 4},
          {"S7E is nothing in IT", it, {N(0, 61, 1), E(1, Cmd::S3mExtended, 0x7E)}, envelopes, 0},
          {"S7E in qvlm: filter envelope", {ModuleType::QVLM}, {N(0, 61, 1), E(1, Cmd::S3mExtended, 0x7E)}, envelopes, 12},
      },
      true);
}

// The three parameters differ in what they leave behind: 0x70 drops the fade volume to 0 at once,
// 0x71 releases the key, and 0x72 starts a fade without a key off. After one tick of fading the
// volume is 65536 - 512 = 65024.
TEST(ExtendedCommands, PastNoteActionsReachOnlyThisChannelsBackgroundVoices) {
  struct Case {
    uint8_t param;
    bool keyOff, fade;
    int32_t fadeVolume;
  };
    // The voice update after the pass already fades by the instrument's fade-out (256 x 2).
  for (const Case& c : std::vector<Case>{{0x70, false, true, 0}, {0x71, true, true, 65024}, {0x72, false, true, 65024}}) {
    SCOPED_TRACE(int(c.param));
    SongBuilder b = BaseSong(ModuleType::IT, 3, true);
    b.pattern(0, 8, {N(0, 61, 1), E(1, Cmd::S3mExtended, c.param)});
    Player p(b);
    p.Ticks(3);
    // Two background voices: one of channel 0, one of channel 1.
    for (CHANNELINDEX i : {CHANNELINDEX(10), CHANNELINDEX(11)}) {
      VoiceState& bg = p.voice(i);
      bg = p.voice(0);
      // The master channel is counted from 1, so voice 10 belongs to channel 0 and voice 11 to
      // channel 1. It is set after the copy from voice 0, which would overwrite it.
      bg.masterChannel = i == 10 ? 1 : 2;
      bg.fadeOutVolume = 65536;
      // Both flags are cleared so that whatever the checks find was set by the next tick, the
      // first of row 1.
      bg.flags.reset(VoiceFlags::KeyOff | VoiceFlags::NoteFade);
    }
    p.Tick();
    EXPECT_EQ(p.voice(10).flags[VoiceFlags::KeyOff], c.keyOff);
    EXPECT_EQ(p.voice(10).flags[VoiceFlags::NoteFade], c.fade);
    EXPECT_EQ(p.voice(10).fadeOutVolume, c.fadeVolume);
    // Voice 11 is the control: it differs from voice 10 in its master channel, so an action that
    // reached every background voice would fail here.
    EXPECT_FALSE(p.voice(11).flags[VoiceFlags::KeyOff | VoiceFlags::NoteFade]);
  }
}

TEST(ExtendedCommands, SoundControl) {
  // Surround adds 1000 to the pan, which lets one number check both. S91 expects 1000 + 128: the
  // pan set by row 0 is replaced by the centre.
  const auto surround = [](Player& p) -> int64_t {
    return (p.voice().flags[VoiceFlags::Surround] ? 1000 : 0) + p.voice().pan;
  };
  const auto backwards = [](Player& p) -> int64_t { return p.voice().flags[VoiceFlags::Backwards]; };
  const Format it{ModuleType::IT};
  RunStateCases({
      {"S91 surround, centred", it, {N(0, 61, 1, Cmd::Panning, 0x20), E(1, Cmd::S3mExtended, 0x91)}, surround, 1128},
      {"S90 surround off", it, {N(0, 61, 1, Cmd::S3mExtended, 0x91), E(1, Cmd::S3mExtended, 0x90)}, surround, 128},
      {"S9F plays backwards", it, {N(0, 61, 1), E(1, Cmd::S3mExtended, 0x9F)}, backwards, 1},
      {"S9E plays forwards", it, {N(0, 61, 1, Cmd::S3mExtended, 0x9F), E(1, Cmd::S3mExtended, 0x9E)}, backwards, 0},
      {"S9B sets surround panning for the song", it, {N(0, 61, 1), E(1, Cmd::S3mExtended, 0x9B)},
       [](Player& p) -> int64_t { return p.song().HasFlag(SongFlags::SurroundPanning); }, 1},
      {"S9D sets the local filter mode", it, {N(0, 61, 1), E(1, Cmd::S3mExtended, 0x9D)},
       [](Player& p) -> int64_t { return p.song().HasFlag(SongFlags::LocalFilterMode); }, 1},
  });
  // Backwards from the start of a note: the voice moves to the last frame.
  SongBuilder b = BaseSong(ModuleType::IT, 3);
  b.pattern(0, 8, {N(0, 61, 1, Cmd::S3mExtended, 0x9F)});
  Player p(b);
  p.Tick();
  // The last of 20000 frames is 19999, and 0xFFFF is the largest 16-bit fraction, so backward
  // playback begins at the very end of that frame.
  EXPECT_EQ(p.voice().position, 19999u);
  EXPECT_EQ(p.voice().positionFraction, 0xFFFFu);
}

TEST(ExtendedCommands, FinePatternDelayLengthensTheRow) {
  for (const auto& [type, param, ticks] : std::vector<std::tuple<ModuleType, uint8_t, uint32_t>>{
           {ModuleType::IT, 0x62, 5}, {ModuleType::S3M, 0x63, 6}, {ModuleType::IT, 0x60, 3}}) {
    SCOPED_TRACE(TypeName(type) + " S6" + std::to_string(param & 15));
    SongBuilder b = BaseSong(type, 3);
    b.pattern(0, 8, {N(0, 61, 1, Cmd::S3mExtended, param)});
    Player p(b);
    // The traced values do not matter, the number of them does: speed 3 plus the low digit, so
    // 0x62 gives 3 + 2 = 5 ticks and 0x60 leaves 3.
    EXPECT_EQ(p.TraceRow(0, [] { return 0; }).size(), ticks);
  }
}

TEST(ExtendedCommands, EnvelopePositionAndKeyOff) {
  // XM instrument 1 with a volume envelope (sustain at point 1); instrument 2 without one.
  const auto build = [](std::vector<CellSpec> cells, bool sustain) {
    SongBuilder b = BaseSong(ModuleType::XM, 4, true);
    b.instrument(1, 1, [sustain](SongInstrument& ins) {
      for (auto& env : {&ins.volumeEnvelope, &ins.panEnvelope}) {
        env->AddPoint(0, 64);
        env->AddPoint(100, 32);
        env->AddPoint(200, 0);
        env->flags.set(EnvelopeFlags::Enabled);
      }
      // The volume envelope alone gets the sustain flag, which is the condition the pan envelope
      // check below depends on.
      ins.volumeEnvelope.flags.set(EnvelopeFlags::Sustain, sustain);
      ins.volumeEnvelope.sustainStart = ins.volumeEnvelope.sustainEnd = 1;
    });
    b.pattern(0, 8, cells);
    return b;
  };
  for (const bool sustain : {true, false}) {
    SCOPED_TRACE(sustain ? "with sustain" : "without sustain");
    SongBuilder b = build({N(0, 61, 1), E(1, Cmd::SetEnvelopePosition, 50)}, sustain);
    Player p(b);
    // Four ticks of row 0 and the first of row 1, the tick on which the position is set.
    p.Ticks(5);
    // The position advances once after being set.
    EXPECT_EQ(p.voice().volumeEnvelope.position, 51u);
    // The pan envelope follows the command when the volume envelope has sustain. Otherwise it
    // keeps its own count, one step for each of the five ticks played.
    EXPECT_EQ(p.voice().panEnvelope.position, sustain ? 51u : 5u);
  }
  // K02: key off on tick 2; without a volume envelope the note is silenced.
  {
    SongBuilder b = build({N(0, 61, 2), E(1, Cmd::KeyOff, 0x02)}, true);
    Player p(b);
    p.Ticks(4);
    // Key off adds 1000 to the volume. On tick 2 the 128 of sample 2 becomes 0 + 1000, so the
    // release and the silencing fall on the same tick.
    EXPECT_EQ(p.TraceRow(1, [&] { return int64_t(p.voice().volume) + (p.voice().flags[VoiceFlags::KeyOff] ? 1000 : 0); }),
              (Values{128, 128, 1000, 1000}));
  }
  // With a volume envelope the key off only releases it.
  {
    SongBuilder b = build({N(0, 61, 1), E(1, Cmd::KeyOff, 0x02)}, true);
    Player p(b);
    p.Ticks(4);
    // Here 1256 is 1000 + 256: the key is off but the volume is untouched.
    EXPECT_EQ(p.TraceRow(1, [&] { return int64_t(p.voice().volume) + (p.voice().flags[VoiceFlags::KeyOff] ? 1000 : 0); }),
              (Values{256, 256, 1256, 1256}));
  }
}

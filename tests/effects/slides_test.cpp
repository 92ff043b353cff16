// Volume, channel volume, global volume and pan: set commands and slides, tick by tick, in the
// rules of each format.
#include "effects/effects_support.hpp"

using namespace fxtest;

namespace {

// One table row for the tests below: a format, a command with its parameter, and the values the
// probe should see. They run at speed 3, so expected needs exactly three numbers; a list of
// another length fails the comparison.
struct SlideCase {
  std::string name;
  Format format;
  Cmd cmd;
  uint8_t param;
  Values expected;  // the value after each tick of row 1
};

// Row 0 starts instrument 2 (default volume 128) on channel 0; row 1 holds the command under
// test. Speed 3.
Values VolumeOfRow1(const Format& format, Cmd cmd, uint8_t param) {
  // The song is rebuilt for every case, so no effect memory or volume carries over from the case
  // before. Apply adds what the Format holds beyond its module type, such as the FastVolumeSlides
  // flag that two cases depend on.
  SongBuilder b = BaseSong(format.type, 3);
  Apply(b, format);
  b.pattern(0, 8, {N(0, 61, 2), E(1, cmd, param)});
  Player p(b);
  // The lambda is sampled once per tick, which turns the row into a list like {128, 112, 96}. Row
  // 0 has played by then, so the first number already includes whatever the command does on tick
  // 0.
  return p.TraceRow(1, [&] { return p.voice().volume; });
}

}  // namespace

TEST(VolumeSlide, TickByTickPerFormat) {
  // Volume runs from 0 to 256 here, so one step of a parameter nibble is worth 4. A04 in MOD takes
  // 4 * 4 = 16 off on ticks 1 and 2: 128, 112, 96. S3M treats F as a full slide when the other
  // nibble is 0, and D0F also acts on tick 0: 128 - 60 = 68, then 8, then held at 0. A fine slide
  // such as D8F adds 8 * 4 = 32 once and then stays at 160. C50 asks for 80 of 64 and is capped at
  // 256.
  const std::vector<SlideCase> cases = {
      {"MOD A04 slides down after the first tick", {ModuleType::MOD}, Cmd::VolumeSlide, 0x04, {128, 112, 96}},
      {"MOD A40 slides up", {ModuleType::MOD}, Cmd::VolumeSlide, 0x40, {128, 144, 160}},
      {"MOD A41: only the high nibble counts", {ModuleType::MOD}, Cmd::VolumeSlide, 0x41, {128, 144, 160}},
      {"MOD A00 is no effect", {ModuleType::MOD}, Cmd::VolumeSlide, 0x00, {128, 128, 128}},
      {"MOD A0F is a plain slide", {ModuleType::MOD}, Cmd::VolumeSlide, 0x0F, {128, 68, 8}},
      {"XM A8F slides up by 8 (no fine slides)", {ModuleType::XM}, Cmd::VolumeSlide, 0x8F, {128, 160, 192}},
      {"S3M D0F slides on every tick", {ModuleType::S3M}, Cmd::VolumeSlide, 0x0F, {68, 8, 0}},
      {"S3M DF0 slides up on every tick", {ModuleType::S3M}, Cmd::VolumeSlide, 0xF0, {188, 248, 256}},
      {"S3M D8F is a fine slide up", {ModuleType::S3M}, Cmd::VolumeSlide, 0x8F, {160, 160, 160}},
      {"S3M DF4 is a fine slide down", {ModuleType::S3M}, Cmd::VolumeSlide, 0xF4, {112, 112, 112}},
      {"S3M D21 slides down", {ModuleType::S3M}, Cmd::VolumeSlide, 0x21, {128, 124, 120}},
      {"IT D21 does nothing", {ModuleType::IT}, Cmd::VolumeSlide, 0x21, {128, 128, 128}},
      {"S3M fast slides act on the first tick", {ModuleType::S3M, {}, SongFlags::FastVolumeSlides}, Cmd::VolumeSlide, 0x04, {112, 96, 80}},
      {"S3M fast slides: D0F no twice on the first tick", {ModuleType::S3M, {}, SongFlags::FastVolumeSlides}, Cmd::VolumeSlide, 0x0F, {68, 8, 0}},
      {"MOD tone portamento + slide", {ModuleType::MOD}, Cmd::TonePortaVolSlide, 0x04, {128, 112, 96}},
      {"MOD vibrato + slide, 0 does not slide", {ModuleType::MOD}, Cmd::VibratoVolSlide, 0x00, {128, 128, 128}},
      {"MOD EA4 fine up once", {ModuleType::MOD}, Cmd::ModExtended, 0xA4, {144, 144, 144}},
      {"MOD EB4 fine down once", {ModuleType::MOD}, Cmd::ModExtended, 0xB4, {112, 112, 112}},
      {"MOD C20 sets the volume on the first tick", {ModuleType::MOD}, Cmd::Volume, 0x20, {128, 128, 128}},
      {"MOD C50 is full volume", {ModuleType::MOD}, Cmd::Volume, 0x50, {256, 256, 256}},
      {"MOD C3F", {ModuleType::MOD}, Cmd::Volume, 0x3F, {252, 252, 252}},
  };
  for (const SlideCase& c : cases) {
    // The trace puts the case and format into each failure message, as all cases share the one
    // EXPECT_EQ.
    SCOPED_TRACE(c.name + " [" + c.format.Name() + "]");
    EXPECT_EQ(VolumeOfRow1(c.format, c.cmd, c.param), c.expected);
  }
}

// Shows which formats treat parameter 0 as a repeat of the previous one. Whether row 2 moves at
// all is the answer: it continues from the volume row 1 left behind.
TEST(VolumeSlide, MemoriesPerFormat) {
  // Row 1 slides down by 4, row 2 repeats the command with parameter 0.
  struct Case {
    std::string name;
    Format format;
    Cmd cmd;
    uint8_t first, second;
    Values expected;  // rows 1 and 2
  };
  // For S3M D04 then D00, row 1 gives 128, 112, 96. Row 2 holds 96 on its first tick and then
  // slides on to 80 and 64. The fine steps act on tick 0 instead: EA2 adds 2 * 4 = 8 for 136, and
  // the XM EA0 adds the same 8 again for 144, while the MOD one stays at 136.
  const std::vector<Case> cases = {
      {"S3M D00 continues", {ModuleType::S3M}, Cmd::VolumeSlide, 0x04, 0x00, {128, 112, 96, 96, 80, 64}},
      {"MOD A00 stops", {ModuleType::MOD}, Cmd::VolumeSlide, 0x04, 0x00, {128, 112, 96, 96, 96, 96}},
      {"XM A00 continues", {ModuleType::XM}, Cmd::VolumeSlide, 0x04, 0x00, {128, 112, 96, 96, 80, 64}},
      {"XM EA0 repeats the last fine step up", {ModuleType::XM}, Cmd::ModExtended, 0xA2, 0xA0, {136, 136, 136, 144, 144, 144}},
      {"MOD EA0 does nothing", {ModuleType::MOD}, Cmd::ModExtended, 0xA2, 0xA0, {136, 136, 136, 136, 136, 136}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SongBuilder b = BaseSong(c.format.type, 3);
    Apply(b, c.format);
    b.pattern(0, 8, {N(0, 61, 2), E(1, c.cmd, c.first), E(2, c.cmd, c.second)});
    Player p(b);
    // TraceRows joins the ticks of both rows into one list, so the first three numbers belong to
    // row 1 and the last three to row 2.
    EXPECT_EQ(p.TraceRows(1, 2, [&] { return p.voice().volume; }), c.expected);
  }
}

TEST(VolumeSlide, St3SharedMemoryFeedsEveryCommand) {
  // In S3M one memory serves all: the E (portamento down) parameter becomes the next D00.
  SongBuilder b = BaseSong(ModuleType::S3M, 3);
  b.pattern(0, 8, {N(0, 61, 2), E(1, Cmd::PortamentoDown, 0x08), E(2, Cmd::VolumeSlide, 0x00)});
  Player p(b);
  // Row 1 bends the pitch and leaves the volume at 128. D00 then picks up 08 as a slide down by 8
  // * 4 = 32 per tick, giving 96 and 64.
  EXPECT_EQ(p.TraceRow(2, [&] { return p.voice().volume; }), (Values{128, 96, 64}));
  // Without the shared memory, D00 has nothing to repeat.
  SongBuilder b2 = BaseSong(ModuleType::S3M, 3);
  // The rule is a switch on the song and can be turned off while the type stays S3M, so the second
  // half differs from the first in this one setting.
  b2.behaviour(PB::St3EffectMemory, false);
  b2.pattern(0, 8, {N(0, 61, 2), E(1, Cmd::PortamentoDown, 0x08), E(2, Cmd::VolumeSlide, 0x00)});
  Player p2(b2);
  EXPECT_EQ(p2.TraceRow(2, [&] { return p2.voice().volume; }), (Values{128, 128, 128}));
}

// Channel volume has its own scale of 0 to 64, where a nibble step is worth 1 and not 4. N04
// therefore goes 32, 28, 24.
TEST(ChannelVolume, SetAndSlide) {
  // Row 0 sets the channel volume to 32; row 1 holds the command under test.
  const std::vector<SlideCase> cases = {
      {"N04 down", {ModuleType::IT}, Cmd::ChannelVolumeSlide, 0x04, {32, 28, 24}},
      {"N40 up", {ModuleType::IT}, Cmd::ChannelVolumeSlide, 0x40, {32, 36, 40}},
      {"N2F fine up", {ModuleType::IT}, Cmd::ChannelVolumeSlide, 0x2F, {34, 34, 34}},
      {"NF2 fine down", {ModuleType::IT}, Cmd::ChannelVolumeSlide, 0xF2, {30, 30, 30}},
      {"N21 is ignored in IT", {ModuleType::IT}, Cmd::ChannelVolumeSlide, 0x21, {32, 32, 32}},
      {"N21 slides down elsewhere", {ModuleType::S3M}, Cmd::ChannelVolumeSlide, 0x21, {32, 31, 30}},
      {"NF0 slides up by 15 and stops at 64", {ModuleType::IT}, Cmd::ChannelVolumeSlide, 0xF0, {32, 47, 62}},
      {"M40 sets 64", {ModuleType::IT}, Cmd::ChannelVolume, 0x40, {64, 64, 64}},
      {"M41 is out of range", {ModuleType::IT}, Cmd::ChannelVolume, 0x41, {32, 32, 32}},
  };
  for (const SlideCase& c : cases) {
    SCOPED_TRACE(c.name);
    SongBuilder b = BaseSong(c.format.type, 3);
    // The starting value travels in the effect column of the note itself, so row 0 has no room for
    // a further effect. 32 is the middle of the range and leaves space to slide both ways.
    b.pattern(0, 8, {N(0, 61, 2, Cmd::ChannelVolume, 32), E(1, c.cmd, c.param)});
    Player p(b);
    EXPECT_EQ(p.TraceRow(1, [&] { return p.voice().channelVolume; }), c.expected);
  }
  // Slides stop at the ends of the range.
  SongBuilder b = BaseSong(ModuleType::IT, 8);
  b.pattern(0, 8, {N(0, 61, 2, Cmd::ChannelVolume, 60), E(1, Cmd::ChannelVolumeSlide, 0x30)});
  Player p(b);
  EXPECT_EQ(p.TraceRow(1, [&] { return p.voice().channelVolume; }), (Values{60, 63, 64, 64, 64, 64, 64, 64}));
}

// Global volume is kept as 0 to 256 in every format, but the parameter scale differs. IT counts to
// 128, so V40 is 64 * 2 = 128. XM and S3M count to 64, so 0x20 is 32 * 4 = 128. Above the maximum,
// XM caps the value while IT and S3M ignore the command.
TEST(GlobalVolume, SetPerFormat) {
  // The song starts at global volume 100; the command is on row 1.
  const std::vector<SlideCase> cases = {
      {"IT V40 is half", {ModuleType::IT}, Cmd::GlobalVolume, 0x40, {128, 128, 128}},
      {"IT V80 is full", {ModuleType::IT}, Cmd::GlobalVolume, 0x80, {256, 256, 256}},
      {"IT V90 is ignored", {ModuleType::IT}, Cmd::GlobalVolume, 0x90, {100, 100, 100}},
      {"XM G40 is full", {ModuleType::XM}, Cmd::GlobalVolume, 0x40, {256, 256, 256}},
      {"XM G20 is half", {ModuleType::XM}, Cmd::GlobalVolume, 0x20, {128, 128, 128}},
      {"XM G90 is full", {ModuleType::XM}, Cmd::GlobalVolume, 0x90, {256, 256, 256}},
      {"S3M V20 is half", {ModuleType::S3M}, Cmd::GlobalVolume, 0x20, {128, 128, 128}},
      {"S3M V41 is ignored", {ModuleType::S3M}, Cmd::GlobalVolume, 0x41, {100, 100, 100}},
  };
  for (const SlideCase& c : cases) {
    SCOPED_TRACE(c.name);
    SongBuilder b = BaseSong(c.format.type, 3);
    // None of the accepted commands in the table results in 100, so a reading of 100 can only mean
    // that the command was ignored.
    b.globalVolume(100);
    b.pattern(0, 8, {N(0, 61, 2), E(1, c.cmd, c.param)});
    Player p(b);
    EXPECT_EQ(p.TraceRow(1, [&] { return p.state().globalVolume; }), c.expected);
  }
}

// A slide uses the same scale as the set command of its format. W02 in IT is 2 * 2 = 4 per tick,
// H02 in XM is 2 * 4 = 8 per tick. XM knows no fine form, so HF1 is read as 15 up: 128, 188, 248.
// With both nibbles set, IT ignores 21, while XM and S3M follow the high nibble and slide up.
TEST(GlobalVolume, SlidePerFormat) {
  // The song starts at global volume 128.
  const std::vector<SlideCase> cases = {
      {"IT W02 down by 2 of 128", {ModuleType::IT}, Cmd::GlobalVolumeSlide, 0x02, {128, 124, 120}},
      {"IT W20 up", {ModuleType::IT}, Cmd::GlobalVolumeSlide, 0x20, {128, 132, 136}},
      {"IT WF2 fine down", {ModuleType::IT}, Cmd::GlobalVolumeSlide, 0xF2, {124, 124, 124}},
      {"IT W2F fine up", {ModuleType::IT}, Cmd::GlobalVolumeSlide, 0x2F, {132, 132, 132}},
      {"IT W21 is ignored", {ModuleType::IT}, Cmd::GlobalVolumeSlide, 0x21, {128, 128, 128}},
      {"XM H02 down by 2 of 64", {ModuleType::XM}, Cmd::GlobalVolumeSlide, 0x02, {128, 120, 112}},
      {"XM H21 takes the high nibble", {ModuleType::XM}, Cmd::GlobalVolumeSlide, 0x21, {128, 136, 144}},
      {"XM HF1 is no fine slide", {ModuleType::XM}, Cmd::GlobalVolumeSlide, 0xF1, {128, 188, 248}},
      {"S3M W21 slides up", {ModuleType::S3M}, Cmd::GlobalVolumeSlide, 0x21, {128, 136, 144}},
  };
  for (const SlideCase& c : cases) {
    SCOPED_TRACE(c.name);
    SongBuilder b = BaseSong(c.format.type, 3);
    b.globalVolume(128);
    b.pattern(0, 8, {N(0, 61, 2), E(1, c.cmd, c.param)});
    Player p(b);
    EXPECT_EQ(p.TraceRow(1, [&] { return p.state().globalVolume; }), c.expected);
  }
}

TEST(GlobalVolume, SlideMemoryIsSharedUnlessPerChannel) {
  // Channel 0 slides with W02; then channel 1 continues with W00.
  for (const bool perChannel : {false, true}) {
    SCOPED_TRACE(perChannel ? "per channel" : "shared");
    SongBuilder b = BaseSong(ModuleType::S3M, 3);
    // With the common S3M effect memory switched off, W00 has to rely on the memory of the global
    // volume slide, which is the one being tested.
    b.behaviour(PB::PerChannelGlobalVolSlide, perChannel).behaviour(PB::St3EffectMemory, false);
    b.globalVolume(128);
    // The last argument of E is the channel. No notes are needed, because the probe reads the
    // global volume from the player state and not from a voice.
    b.pattern(0, 8, {E(1, Cmd::GlobalVolumeSlide, 0x02, 0), E(2, Cmd::GlobalVolumeSlide, 0x00, 1)});
    Player p(b);
    // Row 1 is the same in both rounds. On row 2 the shared memory lets channel 1 go on by 2 * 4 =
    // 8 per tick, to 104 and 96; with a memory per channel it has nothing stored and the volume
    // rests at 112.
    const Values expected = perChannel ? Values{128, 120, 112, 112, 112, 112} : Values{128, 120, 112, 112, 104, 96};
    EXPECT_EQ(p.TraceRows(1, 2, [&] { return p.state().globalVolume; }), expected);
  }
}

// Pan runs from 0 (left) to 256 (right). The nibbles have opposite meanings: in IT the low one
// moves right, in XM the high one does.
TEST(Panning, SlidesPerFormat) {
  // The channel starts at pan 128.
  const std::vector<SlideCase> cases = {
      {"IT P02 slides right", {ModuleType::IT}, Cmd::PanningSlide, 0x02, {128, 136, 144}},
      {"IT P20 slides left", {ModuleType::IT}, Cmd::PanningSlide, 0x20, {128, 120, 112}},
      {"IT PF2 fine right", {ModuleType::IT}, Cmd::PanningSlide, 0xF2, {136, 136, 136}},
      {"IT P2F fine left", {ModuleType::IT}, Cmd::PanningSlide, 0x2F, {120, 120, 120}},
      {"IT P21 is ignored", {ModuleType::IT}, Cmd::PanningSlide, 0x21, {128, 128, 128}},
      {"XM P20 slides right by 2 of 256", {ModuleType::XM}, Cmd::PanningSlide, 0x20, {128, 130, 132}},
      {"XM P02 slides left", {ModuleType::XM}, Cmd::PanningSlide, 0x02, {128, 126, 124}},
      {"XM P21 takes the high nibble", {ModuleType::XM}, Cmd::PanningSlide, 0x21, {128, 130, 132}},
      {"XM without the fine pan slide", {ModuleType::XM, {{PB::Ft2PanSlide, false}}}, Cmd::PanningSlide, 0x20, {128, 136, 144}},
  };
  for (const SlideCase& c : cases) {
    SCOPED_TRACE(c.name);
    SongBuilder b = BaseSong(c.format.type, 3);
    Apply(b, c.format);
    b.pattern(0, 8, {N(0, 61, 1), E(1, c.cmd, c.param)});
    Player p(b);
    EXPECT_EQ(p.TraceRow(1, [&] { return p.voice().pan; }), c.expected);
  }
  // The pan stays inside 0..256.
  SongBuilder b = BaseSong(ModuleType::IT, 9);
  b.pattern(0, 8, {N(0, 61, 1), E(1, Cmd::PanningSlide, 0x0F)});
  Player p(b);
  EXPECT_EQ(p.TraceRow(1, [&] { return p.voice().pan; }), (Values{128, 188, 248, 256, 256, 256, 256, 256, 256}));
}

// Covers the commands that set pan directly. The position should be there from tick 0 and not
// move, so a single expected value stands for the whole row.
TEST(Panning, SetCommands) {
  struct Case {
    std::string name;
    Format format;
    Cmd cmd;
    uint8_t param;
    int32_t pan;
    bool surround;
  };
  // MOD 8xx takes the byte as it is, so FF gives 255, whereas the 16 positions of E8x reach the
  // full 256. S3M counts X to 0x80 and doubles it: 0x40 becomes 128. Above that range A4 means
  // surround at centre pan and other values such as 90 are dropped. S81 is 1 * 17 = 17.
  const std::vector<Case> cases = {
      {"MOD 840", {ModuleType::MOD}, Cmd::Panning, 0x40, 64, false},
      {"MOD 8FF", {ModuleType::MOD}, Cmd::Panning, 0xFF, 255, false},
      {"MOD in ProTracker mode ignores it", {ModuleType::MOD, {}, SongFlags::ProTrackerMode}, Cmd::Panning, 0x40, 200, false},
      {"MOD E8F", {ModuleType::MOD}, Cmd::ModExtended, 0x8F, 256, false},
      {"MOD E87", {ModuleType::MOD}, Cmd::ModExtended, 0x87, 120, false},
      {"S3M X40 is doubled", {ModuleType::S3M}, Cmd::Panning, 0x40, 128, false},
      {"S3M X20 is doubled", {ModuleType::S3M}, Cmd::Panning, 0x20, 64, false},
      {"S3M XA4 is surround", {ModuleType::S3M}, Cmd::Panning, 0xA4, 128, true},
      {"S3M X90 is ignored", {ModuleType::S3M}, Cmd::Panning, 0x90, 200, false},
      {"S3M S81", {ModuleType::S3M}, Cmd::S3mExtended, 0x81, 17, false},
      {"IT X40 is not doubled", {ModuleType::IT}, Cmd::Panning, 0x40, 64, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SongBuilder b = BaseSong(c.format.type, 3);
    Apply(b, c.format);
    // Starting off centre at 200 makes an ignored command visible, since no accepted command in
    // the table ends there.
    b.channel(0, 200);
    b.pattern(0, 8, {N(0, 61, 1), E(1, c.cmd, c.param)});
    Player p(b);
    // The round brackets matter: this builds three copies of the pan, one per tick. Braces would
    // make a list of the two numbers 3 and pan.
    EXPECT_EQ(p.TraceRow(1, [&] { return p.voice().pan; }), Values(3, c.pan));
    // Pan alone can't tell surround from plain centre, as XA4 and X40 both read 128, so the voice
    // flag is compared as well.
    EXPECT_EQ(p.voice().flags[VoiceFlags::Surround], c.surround);
  }
}

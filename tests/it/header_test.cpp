// IT file header: identification, song settings, channel settings, orders, edit history, MIDI
// configuration, names and message.
#include <gtest/gtest.h>

#include <cstring>

#include "common/engine_access.hpp"
#include "it_support.hpp"

using namespace Quarvel;
using quarvel_test::ItWriter;
using quarvel_test::bytes_of;
using quarvel_test::concat;
using quarvel_test::le16;
using quarvel_test::le32;

namespace {

// The limits come in pairs around each edge: 255 instruments load and 256 do not, 3999 samples
// load and 4000 do not. The counts are only claimed in the header, so they are judged without the
// items being stored.
TEST(ItIdentification, AcceptsWhatItCanReadAndNothingElse) {
  struct Case {
    const char *name;
    std::vector<uint8_t> bytes;
    bool accepted;
  };
  // Base for the two cut files: 191 bytes is one less than the 192-byte header, and 193 leaves
  // just one of the order bytes that follow it.
  const std::vector<uint8_t> plain = ItWriter().build();
  const Case cases[] = {
      {"plain IT file", plain, true},
      {"qvlm magic", ItWriter().magic("lvq.").cwtv(0x0889).build(), true},
      {"other magic", ItWriter().magic("IMPX").build(), false},
      {"header one byte short", std::vector<uint8_t>(plain.begin(), plain.begin() + 191), false},
      {"255 instruments", ItWriter().numInstruments(255).build(), true},
      {"256 instruments", ItWriter().numInstruments(256).build(), false},
      {"3999 samples", ItWriter().numSamples(3999).build(), true},
      {"4000 samples", ItWriter().numSamples(4000).build(), false},
      {"order list cut off", std::vector<uint8_t>(plain.begin(), plain.begin() + 193), false},
      {"forty empty pattern slots", ItWriter().numPatterns(40).orders({}).build(), true},
      {"pattern table beyond the file",
       [] {
         // No orders and no patterns, so the count at byte 38 can be patched by hand. 200 offsets
         // of 4 bytes each would need 800 bytes that the file does not have.
         auto b = ItWriter().orders({}).numPatterns(0).build();
         b[38] = 200;  // 200 pattern offsets claimed, none stored
         return b;
       }(),
       false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto loaded = it_test::Load(c.bytes);
    EXPECT_EQ(loaded->ok, c.accepted);
    // The type is checked only for accepted files. Both magics may give different types, so the
    // test asks for membership in ItLikeTypes.
    if (c.accepted) {
      EXPECT_TRUE(loaded->song->IsType(ItLikeTypes));
    }
  }
}

TEST(ItIdentification, HeaderOnlyProbeLeavesTheSongAlone) {
  const auto bytes = ItWriter().title("probe").build();
  // Calls LoadIT directly on a fresh song, because the test needs the object afterwards to show
  // that a successful probe left its type and name at their initial values.
  CSoundFile song;
  FileCursor file = FileCursor::FromMemory(bytes.data(), bytes.size());
  EXPECT_TRUE(song.LoadIT(file, LoadFlags::HeaderOnly));
  EXPECT_EQ(song.GetType(), ModuleType::None);
  EXPECT_EQ(song.m_SongName, "");
}

TEST(ItHeader, SongSettingsAreLimited) {
  struct Case {
    const char *name;
    uint8_t tempo, speed, globalVolume, mixVolume;
    uint32_t wantTempo, wantSpeed, wantGlobalVolume, wantPreAmp;
  };
  // Global volume is doubled on loading, so 64 becomes 128 and the stored 200 ends at the limit of
  // 256. A tempo of 20 is raised to 31, a speed of 0 becomes 6, and a mix volume of 200 is cut to
  // 128.
  const Case cases[] = {
      {"ordinary", 125, 6, 128, 48, 125, 6, 256, 48},
      {"slow tempo", 20, 3, 64, 100, 31, 3, 128, 100},
      {"loud", 200, 0, 200, 200, 200, 6, 256, 128},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto song = it_test::Load(ItWriter().tempo(c.tempo).speed(c.speed).globalVolume(c.globalVolume).mixVolume(c.mixVolume));
    ASSERT_TRUE(song->ok);
    EXPECT_EQ(song->song->m_DefaultTempo, TempoValue(c.wantTempo));
    EXPECT_EQ(song->song->m_DefaultSpeed, c.wantSpeed);
    EXPECT_EQ(song->song->m_DefaultGlobalVolume, c.wantGlobalVolume);
    EXPECT_EQ(song->song->m_SamplePreAmp, c.wantPreAmp);
  }
}

TEST(ItHeader, FlagsBecomeSongFlags) {
  struct Case {
    uint16_t flags, special;
    SongFlags flag;
  };
  // EmbedMidiConfig is listed twice because either bit is enough to set it: 0x0080 in the flags or
  // 0x0008 in the special field.
  const Case cases[] = {
      {0x0008, 0, SongFlags::LinearSlides},        {0x0010, 0, SongFlags::ItOldEffects},
      {0x0020, 0, SongFlags::ItCompatibleGxx},     {0x1000, 0, SongFlags::ExtendedFilterRange},
      {0x0080, 0, SongFlags::EmbedMidiConfig},     {0x0000, 0x0008, SongFlags::EmbedMidiConfig},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "flags " << c.flags << " special " << c.special);
    // The 4896 zero bytes give the two MIDI cases a full configuration block to read; the other
    // cases carry them without using them.
    auto on = it_test::Load(ItWriter().flags(c.flags).special(c.special).rawHeaderBytes(std::vector<uint8_t>(4896, 0)));
    EXPECT_TRUE(on->song->HasFlag(c.flag));
    // The same flag must be clear when both fields are zero, otherwise a flag that is on by
    // default would pass the first check.
    auto off = it_test::Load(ItWriter().flags(0).special(0));
    EXPECT_FALSE(off->song->HasFlag(c.flag));
  }
}

TEST(ItHeader, TitleKeepsInnerZerosAsBlanks) {
  // The zero is added with push_back because a plain literal would end there. The stored text is
  // "abc", a zero, "def" and three blanks; the zero turns into a blank and the trailing blanks are
  // dropped.
  std::string stored = "abc";
  stored.push_back('\0');
  stored += "def   ";
  auto song = it_test::Load(ItWriter().title(stored));
  EXPECT_EQ(song->song->m_SongName, "abc def");
}

TEST(ItHeader, RowHighlightsNeedTheirSpecialBitAndARecentWriter) {
  // Loaded with bit 0x0004 set, 3 and 12 are taken over. The next load differs only in that bit
  // and falls back to 4 and 16.
  auto valid = it_test::Load(ItWriter().highlights(3, 12).special(0x0004));
  EXPECT_EQ(valid->song->m_DefaultRowsPerBeat, 3u);
  EXPECT_EQ(valid->song->m_DefaultRowsPerMeasure, 12u);
  auto unset = it_test::Load(ItWriter().highlights(3, 12).special(0));
  EXPECT_EQ(unset->song->m_DefaultRowsPerBeat, 4u);
  EXPECT_EQ(unset->song->m_DefaultRowsPerMeasure, 16u);
  // Quarvel 1.17.00.00 stored no highlights there.
  auto old = it_test::Load(ItWriter().highlights(3, 12).special(0x0004).cwtv(0x5117).reserved("OQVL"));
  EXPECT_EQ(old->song->m_DefaultRowsPerBeat, 4u);
}

TEST(ItHeader, ChannelPanAndVolumeBytes) {
  struct Case {
    uint8_t pan, volume;
    uint16_t wantPan, wantVolume;
    bool muted, surround;
  };
  // Pan bytes 0 to 64 are multiplied by 4, so 64 gives 256. Bit 0x80 mutes and is removed first:
  // 0xA0 is 0x80 plus 32, a muted centre. The value 100 means surround and 80 is out of range;
  // both give centre, 128. 0xFF leaves the channel at its defaults, so its volume byte 10 is
  // ignored and 64 stays. Volume 70 is cut to 64.
  const Case cases[] = {
      {32, 64, 128, 64, false, false},  {0, 40, 0, 40, false, false},     {64, 70, 256, 64, false, false},
      {100, 64, 128, 64, false, true},  {0xA0, 64, 128, 64, true, false}, {0x80 | 100, 20, 128, 20, true, true},
      {80, 64, 128, 64, false, false},  {0xFF, 10, 128, 64, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "pan byte " << int(c.pan) << " volume byte " << int(c.volume));
    auto song = it_test::Load(ItWriter().channelPan(5, c.pan).channelVolume(5, c.volume));
    const ChannelSettings &settings = song->song->m_ChannelSettings[5];
    EXPECT_EQ(settings.pan, c.wantPan);
    EXPECT_EQ(settings.volume, c.wantVolume);
    EXPECT_EQ(settings.flags[VoiceFlags::Mute], c.muted);
    EXPECT_EQ(settings.flags[VoiceFlags::Surround], c.surround);
  }
}

TEST(ItHeader, OrderMarkers) {
  // Patterns 1 and 2 are added so that those orders refer to something stored. The entry after the
  // 255 marker must survive, since the end marker stops playback but does not end the list.
  auto song = it_test::Load(ItWriter().orders({0, 254, 1, 255, 2}).pattern(1, 64).pattern(2, 64));
  const ModSequence &order = song->song->Order();
  EXPECT_EQ(order[0], 0);
  EXPECT_EQ(order[1], ORDER_SKIP);
  EXPECT_EQ(order[2], 1);
  EXPECT_EQ(order[3], ORDER_STOP);
  EXPECT_EQ(order[4], 2);
  EXPECT_EQ(order.GetLength(), 256);  // padded to the format's length
}

// Packs a FAT date: years since 1980 from bit 9, month from bit 5, day in the low five bits.
// 2015-12-24 gives 35, 12 and 24, which is 0x4798. Nothing is range-checked, which lets the
// history test store month 0 and day 0.
uint16_t FatDate(int year, int month, int day) { return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day); }
// Seconds are stored in units of two, so the caller passes 9 for 18 seconds. 22:14:18 becomes
// 0xB1C9.
uint16_t FatTime(int hour, int minute, int twoSeconds) {
  return static_cast<uint16_t>((hour << 11) | (minute << 5) | twoSeconds);
}

TEST(ItHistory, EntriesBecomeFileHistory) {
  auto song = it_test::Load(ItWriter().history({{FatDate(2015, 12, 24), FatTime(22, 14, 9), 182},
                                                {FatDate(2016, 0, 0), 0xC000 | (63 << 5) | 30, 0}}));
  const auto &history = song->song->m_FileHistory;
  ASSERT_EQ(history.size(), 2u);
  // The fields follow struct tm: years count from 1900 and months from 0, so 2015 is 115 and
  // December is 11.
  EXPECT_EQ(history[0].loadDate.tm_year, 115);
  EXPECT_EQ(history[0].loadDate.tm_mon, 11);
  EXPECT_EQ(history[0].loadDate.tm_mday, 24);
  EXPECT_EQ(history[0].loadDate.tm_hour, 22);
  EXPECT_EQ(history[0].loadDate.tm_min, 14);
  EXPECT_EQ(history[0].loadDate.tm_sec, 18);
  EXPECT_EQ(history[0].openTime, 182u);
  // The open time counts timer ticks at about 18.2 per second. 182 ticks are 10 seconds, which are
  // added to the load time 22:14:18.
  EXPECT_EQ(HistoryEntryDate(history[0]), "2015-12-24T22:14:28Z");
  // Out-of-range fields are brought into range.
  EXPECT_EQ(history[1].loadDate.tm_mon, 0);
  // Day 0 becomes 1, as month 0 became January. The stored time holds hour 24 (0xC000), minute 63
  // and 30 two-second units, or 60 seconds, and each field is limited separately to 23:59:59.
  EXPECT_EQ(history[1].loadDate.tm_mday, 1);
  EXPECT_EQ(history[1].loadDate.tm_hour, 23);
  EXPECT_EQ(history[1].loadDate.tm_min, 59);
  EXPECT_EQ(history[1].loadDate.tm_sec, 59);
  // The song's date comes from the second entry, not the first. Its open time is 0, so nothing is
  // added.
  EXPECT_EQ(song->song->GetHistoryDate(), "2016-01-01T23:59:59Z");
}

TEST(ItHistory, ImplausibleCountIsGivenBack) {
  // The flag says there is a history, but channel names follow instead: the count read from
  // them claims more entries than fit before the first instrument, so nothing is taken.
  std::vector<uint8_t> names(40, 0);
  // Channel names take 20 bytes each, so "Lead" at offset 20 belongs to channel 1.
  std::memcpy(names.data(), "Bass", 4);
  std::memcpy(names.data() + 20, "Lead", 4);
  auto song = it_test::Load(ItWriter().special(0x0006).chunk("CNAM", names).sample(1, quarvel_test::ItSampleSpec::pcm8({1, 2})));
  EXPECT_TRUE(song->song->m_FileHistory.empty());
  // This name is found only if the bytes tried as a history count are read again as the start of
  // the CNAM tag.
  EXPECT_STREQ(song->song->m_ChannelSettings[1].name, "Lead");
}

TEST(ItHistory, DecoderSignatureWithoutHistoryFlag) {
  // Highlights and special bits are zero in both loads; only the first byte after the header
  // tables differs. A 1 there without the history bit identifies UNMO3, a 0 does not.
  auto mo3 = it_test::Load(ItWriter().highlights(0, 0).special(0).rawHeaderBytes({1, 0}));
  EXPECT_EQ(mo3->song->m_MadeWithTracker, "UNMO3");
  auto plain = it_test::Load(ItWriter().highlights(0, 0).special(0).rawHeaderBytes({0, 0}));
  EXPECT_EQ(plain->song->m_MadeWithTracker, "Impulse Tracker 2.14");
}

// Builds a full 4896-byte block with "FF" as the first global macro and the given text at offset
// 288, where the parametered macros begin after nine 32-byte global ones. The copy takes embedded
// zeros along and does not check the text's length.
std::vector<uint8_t> MacroConfig(const std::string &parametered0) {
  std::vector<uint8_t> config(4896, 0);
  std::memcpy(config.data(), "FF", 2);
  std::memcpy(config.data() + 288, parametered0.data(), parametered0.size());
  return config;
}

TEST(ItMacros, EmbeddedConfigurationIsLoadedAndCleanedUp) {
  std::string text = "F0F001z";
  text.push_back('\0');
  text += "junk";
  auto song = it_test::Load(ItWriter().midiConfig(MacroConfig(text)));
  EXPECT_TRUE(song->song->HasFlag(SongFlags::EmbedMidiConfig));
  EXPECT_STREQ(song->song->m_Macros.Parametered(0), "F0F001z");
  // The string comparison above stops at the zero in position 7, so the bytes from 8 on, where
  // "junk" was stored, are compared separately.
  EXPECT_EQ(std::memcmp(song->song->m_Macros.Parametered(0) + 8, "\0\0\0\0", 4), 0);
  EXPECT_STREQ(song->song->m_Macros.Global(0), "FF");
  EXPECT_STREQ(song->song->m_Macros.Fixed(0), "");
}

TEST(ItMacros, TruncatedConfigurationLeavesNoMacros) {
  // Flag bit 0x0080 announces a configuration, but only 100 bytes are appended. The macros must
  // end up empty, neither filled with the letter A nor left at defaults such as "F0F000z".
  auto bytes = ItWriter().flags(0x0089).special(0).build();
  bytes.resize(bytes.size() + 100, 'A');
  auto song = it_test::Load(bytes);
  ASSERT_TRUE(song->ok);
  EXPECT_STREQ(song->song->m_Macros.Parametered(0), "");
  EXPECT_STREQ(song->song->m_Macros.Global(0), "");
}

TEST(ItMacros, OldTrackerVersionsHaveNoParameteredMacros) {
  auto song = it_test::Load(ItWriter().cwtv(0x0213).cmwt(0x0200));
  EXPECT_TRUE(song->song->HasFlag(SongFlags::EmbedMidiConfig));
  EXPECT_STREQ(song->song->m_Macros.Parametered(0), "");
  EXPECT_STREQ(song->song->m_Macros.Fixed(0), "");
  // Global macros keep their default text for old versions; only the parametered and fixed ones
  // are emptied.
  EXPECT_STREQ(song->song->m_Macros.Global(3), "9c n v");
  auto recent = it_test::Load(ItWriter().cwtv(0x0214));
  EXPECT_FALSE(recent->song->HasFlag(SongFlags::EmbedMidiConfig));
  EXPECT_STREQ(recent->song->m_Macros.Parametered(0), "F0F000z");
}

TEST(ItNames, PatternAndChannelNames) {
  // Pattern names take 32 bytes each, so 64 bytes hold two.
  std::vector<uint8_t> patternNames(64, 0);
  std::memcpy(patternNames.data(), "Intro", 5);
  std::memcpy(patternNames.data() + 32, "Verse", 5);
  std::vector<uint8_t> channelNames(60, 0);
  std::memcpy(channelNames.data(), "Drums", 5);
  // Offset 40 is the third 20-byte slot. The second stays blank but still counts towards the three
  // channels.
  std::memcpy(channelNames.data() + 40, "Pad", 3);
  auto song = it_test::Load(
      ItWriter().orders({0, 1}).chunk("PNAM", patternNames).chunk("CNAM", channelNames));
  EXPECT_EQ(quarvel_test::patterns(*song->song)[0].name, "Intro");
  EXPECT_EQ(quarvel_test::patterns(*song->song)[1].name, "Verse");
  EXPECT_EQ(song->song->GetNumChannels(), 3);  // named channels count even without notes
  EXPECT_STREQ(song->song->m_ChannelSettings[0].name, "Drums");
  EXPECT_STREQ(song->song->m_ChannelSettings[2].name, "Pad");
}

TEST(ItNames, ChannelNameChunkLongerThanTheFileClaimsNoChannels) {
  auto bytes = ItWriter().orders({}).numPatterns(0).build();
  // The length claims 2540 bytes, enough for 127 names, while 40 bytes follow. The claimed length
  // must not decide the channel count.
  const auto chunk = concat({bytes_of("CNAM"), le32(2540), std::vector<uint8_t>(40, 'x')});
  bytes.insert(bytes.end(), chunk.begin(), chunk.end());
  auto song = it_test::Load(bytes);
  ASSERT_TRUE(song->ok);
  EXPECT_EQ(song->song->GetNumChannels(), 2);
}

TEST(ItMessage, LineEndingsBecomeCarriageReturns) {
  struct Case {
    std::string stored, want;
  };
  // A CR LF pair gives one carriage return, not two. The last text is built with an explicit
  // length of 5 to keep its zeros: the inner one becomes a blank and the two at the end are
  // dropped.
  const Case cases[] = {
      {"one\r\ntwo\r\n", "one\rtwo\r"},
      {"one\ntwo", "one\rtwo"},
      {"one\rtwo", "one\rtwo"},
      {std::string("a\0b\0\0", 5), "a b"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.want);
    auto song = it_test::Load(ItWriter().message(c.stored));
    EXPECT_EQ(song->song->m_SongMessage, c.want);
  }
  // Setting special to 0x0004 leaves bit 0 clear, so the message is not loaded although its text
  // was given to the writer.
  auto noFlag = it_test::Load(ItWriter().message("hidden").special(0x0004));
  EXPECT_EQ(noFlag->song->m_SongMessage, "");
}

}  // namespace

// Which program wrote an IT file, from its version words, its reserved field and a few habits
// of the writers; and the playback rules that follow from it.
#include <gtest/gtest.h>

#include <functional>

#include "it_support.hpp"

using namespace Quarvel;
using quarvel_test::ItSampleSpec;
using quarvel_test::ItWriter;

namespace {

// One row of the detection table. The setup function gets a fresh writer and may change it or
// replace it, which lets a row set more than the version words. A lastSaved of 0 is expected where
// the detected program leaves no version of its own.
struct Case {
  const char *name;
  std::function<void(ItWriter &)> setup;
  const char *madeWith;
  uint32_t lastSaved;
};

// Starts a writer from the three header fields that most of the detection rests on. The reserved
// text can decide between equal version words: 0x0214 twice is Impulse Tracker 2.14 with "abcd"
// but ChibiTracker with "CHBI".
ItWriter Versions(uint16_t cwtv, uint16_t cmwt, const char *reserved = "") {
  ItWriter w;
  w.cwtv(cwtv).cmwt(cmwt).reserved(reserved);
  return w;
}

// Many version words carry the number in their hexadecimal digits, so 0x7123 reads as 1.2.3 and
// 0x5120 as 1.20. Schism Tracker words above 0x1050 count days instead: the names expected for
// 0x1051 and 0x1050 + 365 lie 364 days apart.
TEST(ItMadeWith, TrackerDetection) {
  const Case cases[] = {
      {"Impulse Tracker 2.14", [](ItWriter &w) { w = Versions(0x0214, 0x0214, "abcd"); }, "Impulse Tracker 2.14", 0},
      {"Impulse Tracker 2.00", [](ItWriter &w) { w = Versions(0x0200, 0x0200, "abcd"); }, "Impulse Tracker 2.00", 0},
      {"Impulse Tracker 1.06", [](ItWriter &w) { w = Versions(0x0106, 0x0100); }, "Impulse Tracker 1.06", 0},
      {"patched 2.14", [](ItWriter &w) { w = Versions(0x0217, 0x0214, "abcd"); }, "Impulse Tracker 2.14p3", 0},
      {"2.15", [](ItWriter &w) { w = Versions(0x0215, 0x0215); }, "Impulse Tracker 2.15", 0},
      {"compatible with an unknown later version", [](ItWriter &w) { w = Versions(0x0214, 0x0900); }, "Impulse Tracker",
       0},
      {"ChibiTracker", [](ItWriter &w) { w = Versions(0x0214, 0x0214, "CHBI"); }, "ChibiTracker", 0},
      {"CheeseTracker",
       [](ItWriter &w) {
         ItSampleSpec s = ItSampleSpec::pcm8({1});
         s.fileName = "XXXXXXXX.YYY";
         // Replaces the whole writer, so it must come before the calls that add the special flags
         // and the sample. The version words match those of Impulse Tracker 2.14, which leaves the
         // special flags and the sample's file name pattern to tell the two apart.
         w = Versions(0x0214, 0x0214);
         w.special(0x0004).sample(1, s);
       },
       "CheeseTracker", 0},
      {"OpenSPC",
       [](ItWriter &w) {
         // These version words also appear in the Sendrix alpha row, so the header values set next
         // are what make this a conversion.
         w = Versions(0x0214, 0x0200);
         w.flags(9).special(0).highlights(0, 0).orders({0, 255}).mixVolume(100).speed(1).separation(128);
       },
       "OpenSPC conversion", 0},
      {"Sendrix 1.00 alpha 5", [](ItWriter &w) { w = Versions(0x0214, 0x0200); }, "Sendrix Tracker 1.00a5",
       0x010000A5},
      {"2.14 compatible with 2.00", [](ItWriter &w) { w = Versions(0x0214, 0x0200, "abcd"); }, "Impulse Tracker 2.14",
       0},
      {"Sendrix b3.3", [](ItWriter &w) { w = Versions(0x0214, 0x0202); }, "Sendrix Tracker b3.3 - 1.09", 0x01090000},
      {"Sendrix 1.16",
       [](ItWriter &w) {
         w = Versions(0x0217, 0x0200);
         // The 1.17 export row uses the same version words. The pan of 0xFF on channel 40 is the
         // one difference that points to the older program.
         w.channelPan(40, 0xFF);
       },
       "Sendrix Tracker 1.09 - 1.16", 0x01160000},
      {"Quarvel 1.17 export", [](ItWriter &w) { w = Versions(0x0217, 0x0200); }, "Quarvel 1.17 (compatibility export)",
       0x01170000},
      {"Quarvel 1.17", [](ItWriter &w) { w = Versions(0x0888, 0x0888); }, "Quarvel 1.17", 0x01170000},
      {"Quarvel 1.17 by cmwt", [](ItWriter &w) { w = Versions(0x0214, 0x0888); }, "Quarvel 1.17", 0x01170000},
      {"Quarvel 1.20", [](ItWriter &w) { w = Versions(0x5120, 0x0888, "OQVL"); }, "Quarvel 1.20", 0x01200000},
      {"Quarvel 1.20 export", [](ItWriter &w) { w = Versions(0x5120, 0x0214); }, "Quarvel 1.20 (compatibility export)",
       0x01200000},
      {"Schism 0.50", [](ItWriter &w) { w = Versions(0x1050, 0x0214); }, "Schism Tracker 0.50", 0},
      {"Schism by date", [](ItWriter &w) { w = Versions(0x1051, 0x0214); }, "Schism Tracker 2009-11-01", 0},
      {"Schism a year later", [](ItWriter &w) { w = Versions(0x1050 + 365, 0x0214); }, "Schism Tracker 2010-10-31", 0},
      {"pyIT", [](ItWriter &w) { w = Versions(0x4110, 0x0214); }, "pyIT 1.10", 0},
      {"BeRoTracker", [](ItWriter &w) { w = Versions(0x6000, 0x0214); }, "BeRoTracker", 0},
      {"ITMCK", [](ItWriter &w) { w = Versions(0x7123, 0x0214); }, "ITMCK 1.2.3", 0},
      {"spc2it", [](ItWriter &w) { w = Versions(0xD000, 0x0214); }, "spc2it", 0},
      {"unknown writer", [](ItWriter &w) { w = Versions(0x3000, 0x0214); }, "Impulse Tracker", 0},
  };
  for (const Case &c : cases) {
    // Names the row in any failure below. The ASSERT after loading ends the whole test, so rows
    // after a failed load are not tried.
    SCOPED_TRACE(c.name);
    ItWriter w;
    c.setup(w);
    auto song = it_test::Load(w);
    ASSERT_TRUE(song->ok);
    EXPECT_EQ(song->song->m_MadeWithTracker, c.madeWith);
    EXPECT_EQ(song->song->m_LastSavedWithVersion, c.lastSaved);
  }
}

// Both files are compatible with 2.14 and keep other Impulse Tracker behaviour, as the arpeggio
// switch shows. The retrigger rule is off in both, while the linear mode rule depends on the
// version.
TEST(ItMadeWith, SchismFilesAvoidTwoImpulseTrackerRules) {
  auto early = it_test::Load(Versions(0x1050, 0x0214));
  EXPECT_FALSE(early->song->HasSwitch(PlaybackBehaviour::ItShortSampleRetrigger));
  EXPECT_FALSE(early->song->HasSwitch(PlaybackBehaviour::FrequencyInLinearMode));
  EXPECT_TRUE(early->song->HasSwitch(PlaybackBehaviour::ItArpeggio));
  // By the day count this is 0x17CC - 0x1050 = 1916 days after the early file, late enough for
  // frequencies in linear mode to be switched on.
  auto late = it_test::Load(Versions(0x17CC, 0x0214));
  EXPECT_FALSE(late->song->HasSwitch(PlaybackBehaviour::ItShortSampleRetrigger));
  EXPECT_TRUE(late->song->HasSwitch(PlaybackBehaviour::FrequencyInLinearMode));
}

TEST(ItMadeWith, OldImpulseTrackerEditingTime) {
  // Before 2.08 the reserved field holds the editing time as it is.
  auto old = it_test::Load(Versions(0x0200, 0x0200).reservedValue(1820));
  // Stops the test here if there is no entry, because the next lines read element 0.
  ASSERT_EQ(old->song->m_FileHistory.size(), 1u);
  EXPECT_EQ(old->song->m_FileHistory[0].openTime, 1820u);
  EXPECT_EQ(old->song->GetHistoryDate(), "");
  // An edit history of its own wins.
  auto withHistory = it_test::Load(Versions(0x0200, 0x0200).reservedValue(1820).history({{0x4A21, 0, 5}}));
  ASSERT_EQ(withHistory->song->m_FileHistory.size(), 1u);
  EXPECT_EQ(withHistory->song->m_FileHistory[0].openTime, 5u);
  // Other writers use the field for their signatures.
  auto chibi = it_test::Load(Versions(0x0214, 0x0214, "CHBI"));
  EXPECT_TRUE(chibi->song->m_FileHistory.empty());
}

}  // namespace

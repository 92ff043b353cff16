// Helpers the XM and IT readers share: song messages and version texts.
#include <gtest/gtest.h>

#include <string>

#include "soundlib/formats/S3MTools.h"
#include "soundlib/formats/XMTools.h"

using namespace Quarvel;

// Checks how stored song messages become text with carriage-return line ends, and how packed
// version numbers turn into text and back. Each message row feeds one run of the parameterised
// test, while the version checks call their helpers directly.
struct MessageCase {
  const char *stored;
  // Passed explicitly because the stored bytes may hold nulls, which would cut a strlen short.
  size_t length;
  LineEndingMode mode;
  const char *want;
};

class SongMessages : public ::testing::TestWithParam<MessageCase> {};

TEST_P(SongMessages, LinesEndInCarriageReturns) {
  const MessageCase &c = GetParam();
  EXPECT_EQ(ReadSongMessage(reinterpret_cast<const uint8_t *>(c.stored), c.length, c.mode), c.want);
}

// A break that the mode doesn't recognise becomes a space, as does an inner null, while trailing
// nulls are dropped. Mixed turns every CR and LF into its own break, so a CR+LF pair yields two.
INSTANTIATE_TEST_SUITE_P(
    Modes, SongMessages,
    ::testing::Values(MessageCase{"a\rb\nc\0d\0\0", 9, LineEndingMode::CR, "a\rb c d"},
                      MessageCase{"a\rb\nc", 5, LineEndingMode::LF, "a b\rc"},
                      MessageCase{"a\r\nb\nc", 6, LineEndingMode::CRLF, "a\rb\rc"},
                      MessageCase{"a\r\nb\nc", 6, LineEndingMode::Mixed, "a\r\rb\rc"},
                      // Detection: CR+LF pairs only, CRs only, LFs only, a mix, no breaks at all.
                      MessageCase{"a\r\nb\r\n", 6, LineEndingMode::AutoDetect, "a\rb\r"},
                      MessageCase{"a\rb\r", 4, LineEndingMode::AutoDetect, "a\rb\r"},
                      MessageCase{"a\nb\n", 4, LineEndingMode::AutoDetect, "a\rb\r"},
                      MessageCase{"a\nb\r\nc\r", 7, LineEndingMode::AutoDetect, "a\rb\r\rc\r"},
                      MessageCase{"abc\0", 4, LineEndingMode::AutoDetect, "abc"},
                      MessageCase{"\0\0", 2, LineEndingMode::AutoDetect, ""}));

// The low 16 bits are printed only when nonzero. Parsing reads each part as hex, so "1.2f" gives
// 0x012F0000, and ignores a fifth part.
TEST(VersionTexts, QuarvelVersions) {
  EXPECT_EQ(QuarvelVersionText(0x01200000), "1.20");
  EXPECT_EQ(QuarvelVersionText(0x01170000), "1.17");
  EXPECT_EQ(QuarvelVersionText(0x01200001), "1.20.00.01");
  EXPECT_EQ(QuarvelVersionText(0x1A0B0C0D), "1A.0B.0C.0D");
  EXPECT_EQ(ParseQuarvelVersion("1.20.00.00"), 0x01200000u);
  EXPECT_EQ(ParseQuarvelVersion("1.24.01.05  "), 0x01240105u);
  EXPECT_EQ(ParseQuarvelVersion("1.2f"), 0x012F0000u);
  EXPECT_EQ(ParseQuarvelVersion("1.22.07.19.99"), 0x01220719u);
  EXPECT_EQ(ParseQuarvelVersion(""), 0u);
}

// The top hex digit isn't printed: 0x1320 gives 3.20. Schism values above 0x4050 count days from
// 2009-10-31, so 0x4051 is the next day.
TEST(VersionTexts, TrackerAndSchismVersions) {
  EXPECT_EQ(TrackerVersionText("Scream Tracker", 0x1320), "Scream Tracker 3.20");
  EXPECT_EQ(TrackerVersionText("Impulse Tracker", 0x3205), "Impulse Tracker 2.05");
  EXPECT_EQ(SchismVersionText(0x1050), "Schism Tracker 0.50");
  EXPECT_EQ(SchismVersionText(0x4020), "Schism Tracker 0.20");
  EXPECT_EQ(SchismVersionText(0x4051), "Schism Tracker 2009-11-01");
  EXPECT_EQ(SchismVersionText(0x4050 + 1461), "Schism Tracker 2013-10-31");  // across a leap year
  EXPECT_EQ(SchismVersionText(0x4FFF), "Schism Tracker 2020-10-28");
}

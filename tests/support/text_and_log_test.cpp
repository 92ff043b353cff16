/*
 * Compares text conversion, template filling and log output with literal expected strings. The
 * conversion and template tests check return values, while the tests that write a log line first
 * redirect std::cerr into a string, because the logger prints there. Text outside ASCII is mostly
 * spelled as UTF-8 byte escapes, so what is compared does not depend on how an editor stores this
 * source.
 */
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>

#include "soundlib/model/Snd_defs.h"
#include "support/Logging.h"
#include "support/MessageTemplate.h"
#include "support/TextConversion.h"

using namespace Quarvel;

namespace {

// Captures what is written to std::cerr while it lives.
class CerrCapture {
public:
  // The rdbuf call installs the new buffer and returns the previous one in a single step. It reads
  // buffer_, so buffer_ has to stay declared before old_: members are initialised in declaration
  // order.
  CerrCapture() : old_(std::cerr.rdbuf(buffer_.rdbuf())) {}
  // The destructor body runs before the members are destroyed, so std::cerr is detached while
  // buffer_ still exists. Without this, later output would go to a dead buffer.
  ~CerrCapture() { std::cerr.rdbuf(old_); }
  std::string text() const { return buffer_.str(); }

private:
  std::ostringstream buffer_;
  std::streambuf *old_;
};

}  // namespace

// ---------------------------------------------------------------- byte encodings

struct ByteCase {
  Charset charset;
  unsigned char byte;
  std::string utf8;
};

TEST(TextConversion, ByteEncodings) {
  const std::vector<ByteCase> cases = {
      {Charset::CP437, 0x81, "\xC3\xBC"},          // u with diaeresis
      {Charset::Windows1252, 0x81, "\xC2\x81"},    // unassigned, its own value
      {Charset::ISO8859_1, 0x81, "\xC2\x81"},
      {Charset::ASCII, 0x81, "\xEF\xBF\xBD"},
      {Charset::ASCII, 0x41, "A"},
      {Charset::CP437, 0x01, "\x01"},              // control bytes stay control characters
      {Charset::CP437, 0x7F, "\xE2\x8C\x82"},      // U+2302
      {Charset::CP437, 0x80, "\xC3\x87"},          // U+00C7
      {Charset::CP437, 0xFF, "\xC2\xA0"},          // U+00A0
      {Charset::CP437, 0xB0, "\xE2\x96\x91"},      // U+2591 light shade
      {Charset::Windows1252, 0x80, "\xE2\x82\xAC"},  // euro sign
      {Charset::Windows1252, 0x9D, "\xC2\x9D"},
      {Charset::Windows1252, 0x9F, "\xC5\xB8"},    // U+0178
      {Charset::Windows1252, 0xE9, "\xC3\xA9"},
      {Charset::ISO8859_1, 0xFF, "\xC3\xBF"},
  };
  for (const auto &c : cases) {
    // Cast to int so that a failure prints the byte as a number, not as a raw character.
    SCOPED_TRACE(static_cast<int>(c.byte));
    EXPECT_EQ(BytesToUTF8(c.charset, std::string(1, static_cast<char>(c.byte))), c.utf8);
  }
}

TEST(TextConversion, WideToUtf8HandlesSurrogates) {
  // The pair combines to 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and this has to happen even
  // where wchar_t is wide enough for the whole code point.
  const std::wstring pair = {static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00)};
  EXPECT_EQ(ToUTF8(pair), "\xF0\x9F\x98\x80");
  const std::wstring lone = {static_cast<wchar_t>(0xD800), L'a'};
  // An unpaired surrogate is encoded as its own three bytes, not replaced. The literal is split
  // because the "a" would otherwise be read as another digit of the hex escape.
  EXPECT_EQ(ToUTF8(lone), "\xED\xA0\x80" "a");
  EXPECT_EQ(ToUTF8(std::wstring(1, static_cast<wchar_t>(0x1F600))), "\xF0\x9F\x98\x80");
}

TEST(TextConversion, Utf8RoundTripAndMalformedInput) {
  const std::string text = "A\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80z";
  EXPECT_EQ(ToUTF8(FromUTF8(text)), text);
  // A truncated sequence, a stray continuation byte, an overlong form: each becomes U+FFFD.
  EXPECT_EQ(ToUTF8(FromUTF8("\xE2\x82")), "\xEF\xBF\xBD");
  EXPECT_EQ(ToUTF8(FromUTF8("\x80q")), "\xEF\xBF\xBDq");
  // Here each of the two bytes gets its own replacement character, whereas the truncated two-byte
  // sequence above yields just one.
  EXPECT_EQ(ToUTF8(FromUTF8("\xC0\xAF")), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

// ---------------------------------------------------------------- templates

TEST(MessageTemplate, Placeholders) {
  using qvl::FormatTemplate;
  EXPECT_EQ(FormatTemplate("%1 %2.%3", std::string("Tracker"), 1, 26), "Tracker 1.26");
  EXPECT_EQ(FormatTemplate("100%% of %1", "it"), "100% of it");
  // A number with no matching argument expands to nothing.
  EXPECT_EQ(FormatTemplate("a%9b", "x"), "ab");
  // Only the digits 1 to 9 after a percent sign form a placeholder; "%x", "%0" and a final "%" are
  // copied unchanged.
  EXPECT_EQ(FormatTemplate("%x%0%", "x"), "%x%0%");
  EXPECT_EQ(FormatTemplate("%2%1", "a", "b"), "ba");
  EXPECT_EQ(FormatTemplate("[%3]", "a"), "[]");
  EXPECT_EQ(FormatTemplate("%1%2%3%4%5%6%7%8", "1", "2", "3", "4", "5", "6", "7", "8"), "12345678");
  EXPECT_EQ(FormatTemplate(std::wstring_view(L"%1 patterns"), 12), L"12 patterns");
}

// ---------------------------------------------------------------- logging

TEST(Logging, LevelNames) {
  EXPECT_STREQ(LogLevelToString(LogError), "error");
  EXPECT_STREQ(LogLevelToString(LogWarning), "warning");
  EXPECT_STREQ(LogLevelToString(LogNotification), "notify");
  EXPECT_STREQ(LogLevelToString(LogInformation), "info");
  EXPECT_STREQ(LogLevelToString(LogDebug), "debug");
  EXPECT_STREQ(LogLevelToString(static_cast<LogLevel>(0)), "unknown");
  EXPECT_STREQ(LogLevelToString(static_cast<LogLevel>(6)), "unknown");
}

TEST(Logging, DefaultLogWritesOneLine) {
  CerrCapture capture;
  // Line breaks around the message are stripped and a single one is added at the end, so an entry
  // stays on one line.
  qvl::log::DefaultLog({"soundlib\\Sndfile", 158, "Quarvel::CSoundFile::AddToLog"}, LogWarning, "soundlib",
                       L"\r\nsample \u00fc missing\n\n");
  EXPECT_EQ(capture.text(),
            "libquarvel: soundlib\\Sndfile(158): warning: sample \xC3\xBC missing [Quarvel::CSoundFile::AddToLog]\n");
}

TEST(Logging, DefaultLogDropsLevelsAboveTheFilter) {
  CerrCapture capture;
  qvl::log::DefaultLog({"f", 1, "g"}, static_cast<LogLevel>(6), "", L"hidden");
  EXPECT_EQ(capture.text(), "");
}

TEST(Logging, AssertionsAreReportedAndExecutionContinues) {
  CerrCapture capture;
  bool reached = false;
  // The macro reports the condition as its source text. The flag set afterwards shows that control
  // came back from the failed assertion.
  QUARVEL_ASSERT_AT(1 + 1 == 3, "soundlib\\Sndmix", 193, "Quarvel::CSoundFile::Read");
  reached = true;
  qvl::log::AssertionFailed({"x", 2, "y"}, "a", "why");
  EXPECT_TRUE(reached);
  EXPECT_EQ(capture.text(),
            "libquarvel: soundlib\\Sndmix(193): error: ASSERTION FAILED: 1 + 1 == 3 [Quarvel::CSoundFile::Read]\n"
            "libquarvel: x(2): error: ASSERTION FAILED: a (why) [y]\n");
}

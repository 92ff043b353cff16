// The parts of the library interface that need no song: the exception, the log sinks, the
// library information strings, and construction from data no reader accepts.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "library/log_sinks.h"
#include "quarvel/quarvel.hpp"
#include "soundlib/formats/FormatTable.h"
#include "soundlib/model/Snd_defs.h"

namespace {

// Turns a load into one comparable string: the text of the exception, or "(loaded)" if the
// constructor returns. Only quarvel::exception is caught, so an exception of another type escapes
// and fails the test. The caller owns the log and can look at it after the module is gone.
std::string LoadError(const std::string &bytes, std::ostringstream &log,
                      const std::map<std::string, std::string> &ctls = {}) {
  std::istringstream in(bytes);
  try {
    quarvel::module m(in, log, ctls);
  } catch (const quarvel::exception &e) {
    return e.what();
  }
  return "(loaded)";
}

}  // namespace

TEST(LibraryException, MessageAndCopies) {
  const quarvel::exception empty("");
  EXPECT_STREQ(empty.what(), "");
  quarvel::exception a("invalid subsong");
  quarvel::exception b = a;
  EXPECT_STREQ(b.what(), "invalid subsong");
  quarvel::exception c("x");
  c = a;
  EXPECT_STREQ(c.what(), "invalid subsong");
  // On two const char pointers EXPECT_NE compares addresses, not text. Both strings read the same,
  // so only separate storage passes.
  EXPECT_NE(c.what(), a.what());  // each holds its own copy
  const std::exception &base = a;
  EXPECT_STREQ(base.what(), "invalid subsong");
}

TEST(LibraryInfo, Strings) {
  EXPECT_EQ(quarvel::library_info("library_version"), "0.2.5857");
  EXPECT_EQ(quarvel::library_info("core_version"), "1.26.00.02-r5857");
  EXPECT_EQ(quarvel::library_info("build"), "2015-12-24 22:14:19");
  EXPECT_EQ(quarvel::library_info(""), "");
  EXPECT_EQ(quarvel::library_info("nonsense"), "");
  const std::string features = quarvel::library_info("library_features");
  ASSERT_FALSE(features.empty());
  EXPECT_EQ(features[0], '*');
  // An unknown key yields an empty string, as "nonsense" does, so a listed key with an empty
  // answer would look like one that does not exist.
  for (const auto &key : quarvel::library_info_keys())
    EXPECT_FALSE(quarvel::library_info(key).empty()) << key;
  EXPECT_NE(quarvel::library_info("license").find("Redistribution"), std::string::npos);
}

TEST(LibraryInfo, SupportedExtensions) {
  const auto extensions = quarvel::supported_extensions();
  ASSERT_FALSE(extensions.empty());
  for (const char *ext : {"mod", "s3m", "xm", "it", "qvlm"})
    EXPECT_NE(std::find(extensions.begin(), extensions.end(), ext), extensions.end()) << ext;
}

TEST(LibraryLog, StreamLogWritesOneLinePerMessage) {
  std::ostringstream out;
  quarvel::std_ostream_log log(out);
  log.log("first");
  log.log("second: \xC3\xBC");
  // The two bytes of the UTF-8 letter must come out unchanged, and each message gets its own
  // newline.
  EXPECT_EQ(out.str(), "first\nsecond: \xC3\xBC\n");
  // A stream in a failed state only keeps its state.
  out.setstate(std::ios::badbit);
  EXPECT_NO_THROW(log.log("lost"));
}

TEST(LibraryLog, ForwarderAndCollector) {
  struct capture final : quarvel::log_interface {
    // Mutable because the interface declares log() const.
    mutable std::vector<std::string> lines;
    void log(const std::string &message) const override { lines.push_back(message); }
  };
  auto sink = std::make_shared<capture>();
  quarvel::log_forwarder forwarder(sink);
  forwarder.AddToLog(Quarvel::LogInformation, L"sample 3 has no data");
  // A level without a name still gets through, with the prefix "unknown"; the wide text becomes
  // UTF-8, so U+00E9 turns into C3 A9.
  forwarder.AddToLog(static_cast<Quarvel::LogLevel>(9), L"\u00e9");
  EXPECT_EQ(sink->lines, (std::vector<std::string>{"info: sample 3 has no data", "unknown: \xC3\xA9"}));

  quarvel::loader_log collector;
  collector.AddToLog(Quarvel::LogWarning, L"a");
  collector.AddToLog(Quarvel::LogDebug, L"\u20ac");
  // Unlike the forwarder, the collector keeps level and text apart and adds no prefix.
  ASSERT_EQ(collector.messages().size(), 2u);
  EXPECT_EQ(collector.messages()[0].first, Quarvel::LogWarning);
  EXPECT_EQ(collector.messages()[1].second, "\xE2\x82\xAC");
}

TEST(LibraryConstruction, DataNoReaderAcceptsIsAnError) {
  // The fixed seed gives the same junk on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::vector<std::string> inputs = {"", "x", "M.K."};
  for (int i = 0; i < 20; i++) {
    // Lengths run from 0 to 4999 bytes.
    std::string junk(static_cast<std::size_t>(rng() % 5000), '\0');
    for (auto &c : junk)
      c = static_cast<char>(rng());
    inputs.push_back(junk);
  }
  for (const auto &bytes : inputs) {
    std::ostringstream log;
    EXPECT_EQ(LoadError(bytes, log), "error loading file");
    // Whatever the readers remarked while probing is dropped with the failed load.
    EXPECT_EQ(log.str(), "");
  }
}

TEST(LibraryConstruction, InitialControlsAreCheckedBeforeLoading) {
  std::ostringstream log;
  // The junk alone would give "error loading file"; seeing the control's error instead proves that
  // the check comes first.
  EXPECT_EQ(LoadError("junk", log, {{"", "3"}}), "empty ctl: := 3");
  // The trailing "!" makes an unknown key an error and is stripped from the message.
  EXPECT_EQ(LoadError("junk", log, {{"no.such.ctl!", "1"}}), "unknown ctl: no.such.ctl := 1");
  // Unknown keys are ignored among the initial controls unless marked.
  EXPECT_EQ(LoadError("junk", log, {{"no.such.ctl", "1"}, {"other?", "2"}}), "error loading file");
}

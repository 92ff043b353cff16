// The public module over real MOD files written in code: construction from seekable and
// unseekable streams, load options, metadata and the frame's state queries.
#include <gtest/gtest.h>

#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "common/mod_writer.hpp"
#include "library/module_core.h"
#include "quarvel/quarvel.hpp"
#include "soundlib/model/Sndfile.h"

using quarvel_test::ModSampleSpec;
using quarvel_test::ModWriter;

namespace {

// The title holds é as the single Latin-1 byte E9, and the letter t ends the first hex escape
// because it is not a hex digit. Two patterns in two orders give the other tests a second order to
// seek to.
std::string DemoMod() {
  const auto bytes = ModWriter("M.K.")
                         .title("demo \xE9t\xE9")
                         .sample(1, ModSampleSpec::square(256).looped(0, 256).named("lead"))
                         .sample(2, ModSampleSpec::ramp(64).named("ramp"))
                         .orders({0, 1})
                         .note(0, 0, 0, 61, 1)
                         .note(1, 0, 1, 49, 2)
                         .build();
  // Built from an iterator range, so the many zero bytes of a MOD file are kept. A C string would
  // stop at the first one.
  return std::string(bytes.begin(), bytes.end());
}

// A stream that cannot seek, like a pipe.
class PipeBuf : public std::streambuf {
public:
  explicit PipeBuf(std::string data) : data_(std::move(data)) {}

protected:
  // Hands out one byte per call. The get area is a single character long, so the stream comes back
  // here for each following byte. Seeks are not overridden, and the base class answers them with
  // failure, so a loader has to manage with forward reads.
  int_type underflow() override {
    if (pos_ >= data_.size())
      return traits_type::eof();
    ch_ = data_[pos_++];
    setg(&ch_, &ch_, &ch_ + 1);
    // The conversion goes through the traits so that a data byte of FF is not mistaken for the end
    // of the stream.
    return traits_type::to_int_type(ch_);
  }

private:
  std::string data_;
  std::size_t pos_ = 0;
  char ch_ = 0;
};

}  // namespace

TEST(ModuleFromMod, LoadsFromSeekableAndUnseekableStreams) {
  const std::string file = DemoMod();
  std::istringstream seekable(file);
  std::ostringstream log;
  quarvel::module a(seekable, log);
  PipeBuf pipe(file);
  std::istream unseekable(&pipe);
  quarvel::module b(unseekable, log);
  for (quarvel::module *m : {&a, &b}) {
    EXPECT_EQ(m->metadata_value("type"), "mod");
    // Metadata comes out as UTF-8: the byte E9 of the file turns into the pair C3 A9.
    EXPECT_EQ(m->metadata_value("title"), "demo \xC3\xA9t\xC3\xA9");
    // The message lists the sample names, one line for each of the 31 sample slots of a MOD: two
    // named ones and 29 empty lines.
    EXPECT_EQ(m->metadata_value("message"), std::string("lead\nramp\n") + std::string(29, '\n'));
    EXPECT_EQ(m->channel_count(), 4);
    EXPECT_EQ(m->order_count(), 2);
    EXPECT_EQ(m->pattern_count(), 2);
    EXPECT_EQ(m->pattern_rows(1), 64);
    // One row at speed 6 and tempo 125 lasts 6 * 2.5 / 125 = 0.12 s, so 64 rows take 7.68 s and
    // the two patterns twice that.
    EXPECT_NEAR(m->duration_seconds(), 2 * 7.68, 1e-6);
    EXPECT_EQ(m->format_cell(0, 0, 0, 13, true).substr(0, 6), "C-5 01");
  }
}

TEST(ModuleFromMod, LoadOptions) {
  const std::string file = DemoMod();
  // Loads the song with the given option text and tells whether sample 1 got its data. It uses
  // module_core because the check needs the engine's song object. An exception from the
  // constructor passes through to the caller, which the last check relies on.
  auto sampleLoaded = [&](const std::string &value) {
    std::istringstream in(file);
    std::ostringstream log;
    quarvel::module_core core(in, log, {{"load.skip_samples", value}});
    return core.sound_file().GetSample(1).HasData();
  };
  EXPECT_TRUE(sampleLoaded("0"));
  EXPECT_FALSE(sampleLoaded("1"));
  // Booleans are integers; text that is not a number is an error, not a silent 0.
  EXPECT_THROW(sampleLoaded("true"), quarvel::invalid_control);
}

TEST(ModuleFromMod, SubsongChoiceAndSeekOnALoadedFile) {
  const std::string file = DemoMod();
  std::istringstream in(file);
  quarvel::module m(in);
  // The value -1 selects all subsongs and is accepted. The file has one subsong, so 0 is its only
  // valid index and 1 has to throw.
  m.choose_subsong(-1);
  EXPECT_THROW(m.choose_subsong(1), quarvel::exception);
  m.choose_subsong(0);
  EXPECT_NEAR(m.seek_order_row(1, 0), 7.68, 1e-6);
  // Taken before the failing seek, to show that a refused position leaves the module exactly where
  // it was.
  const double before = m.position_seconds();
  EXPECT_THROW(m.seek_order_row(5, 0), quarvel::invalid_position);  // past the end
  EXPECT_EQ(m.position_seconds(), before);
  // 1024 frames at 44100 Hz last about 0.023 s, less than one row, so playback is still in order 1
  // when its state is read.
  std::vector<float> l(1024), r(1024);
  EXPECT_EQ(m.render(44100, l.size(), l.data(), r.data()), l.size());
  EXPECT_EQ(m.current_order(), 1);
  EXPECT_EQ(m.current_pattern(), 1);
  EXPECT_EQ(m.current_speed(), 6);
  EXPECT_EQ(m.current_tempo(), 125);
}

TEST(ModuleFromMod, TruncatedFilesFailCleanly) {
  const std::string file = DemoMod();
  // A tagged MOD header is 1084 bytes long. The lengths give no data at all, the title alone, a
  // cut among the sample headers, and a header that lacks the last byte of its tag.
  for (std::size_t len : {std::size_t{0}, std::size_t{20}, std::size_t{600}, std::size_t{1083}}) {
    std::istringstream in(file.substr(0, len));
    std::ostringstream log;
    try {
      quarvel::module m(in, log);
    } catch (const quarvel::exception &e) {
      EXPECT_STREQ(e.what(), "error loading file") << len;
    }
  }
}

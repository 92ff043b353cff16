// Loading never passes a failure off as a song: a stream that fails part way, an engine fault and
// running out of memory all end in "error loading file" with the reason in the log, and test
// programs see engine faults as the exceptions they are.
#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>

#include "common/mod_writer.hpp"
#include "library/log_sinks.h"
#include "library/module_core.h"
#include "quarvel/quarvel.hpp"
#include "soundlib/model/Sndfile.h"
#include "support/FileCursor.h"

using quarvel_test::ModSampleSpec;
using quarvel_test::ModWriter;

namespace {

std::string SongWithSamples() {
  const auto bytes = ModWriter("M.K.")
                         .sample(1, ModSampleSpec::square(4000).looped(0, 4000))
                         .sample(2, ModSampleSpec::ramp(4000))
                         .orders({0})
                         .note(0, 0, 0, 61, 1)
                         .note(0, 0, 1, 61, 2)
                         .build();
  return std::string(bytes.begin(), bytes.end());
}

// Hands out the bytes of a file, then throws once `failAt` bytes have gone, as the stream buffer
// of a failing medium may. Seekable or not, as asked.
class FailingBuf : public std::streambuf {
public:
  FailingBuf(std::string data, std::size_t failAt, bool seekable)
      : data_(std::move(data)), failAt_(failAt), seekable_(seekable) {}

protected:
  int_type underflow() override {
    if (pos_ >= data_.size())
      return traits_type::eof();
    if (pos_ >= failAt_)
      throw std::runtime_error("medium error");
    ch_ = data_[pos_++];
    setg(&ch_, &ch_, &ch_ + 1);
    return traits_type::to_int_type(ch_);
  }
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
    if (!seekable_)
      return pos_type(off_type(-1));
    const off_type here = static_cast<off_type>(pos_) - (egptr() - gptr());
    const off_type base = dir == std::ios_base::beg ? 0 : dir == std::ios_base::cur ? here : off_type(data_.size());
    if (base + off < 0 || base + off > off_type(data_.size()))
      return pos_type(off_type(-1));
    pos_ = static_cast<std::size_t>(base + off);
    setg(nullptr, nullptr, nullptr);
    return pos_type(base + off);
  }
  pos_type seekpos(pos_type p, std::ios_base::openmode which) override {
    return seekoff(off_type(p), std::ios_base::beg, which);
  }

private:
  std::string data_;
  std::size_t failAt_;
  bool seekable_;
  std::size_t pos_ = 0;
  char ch_ = 0;
};

// A source whose reads raise what an engine fault or a full memory would.
template <typename E>
class ThrowingSource final : public Quarvel::IFileDataContainer {
public:
  bool Valid() const override { return true; }
  const std::uint8_t *RawBytes() const override { throw E("from the source"); }
  std::uint32_t Size() const override { return 4096; }
  std::uint32_t ReadAt(void *, std::uint32_t, std::uint32_t) const override { throw E("from the source"); }
};
struct FakeBadAlloc : std::bad_alloc {
  explicit FakeBadAlloc(const char *) {}
};

// Restores the test programs' setting however a test ends.
struct InternalErrorsFatal {
  explicit InternalErrorsFatal(bool fatal) : before(quarvel::internal_errors_fatal()) {
    quarvel::set_internal_errors_fatal(fatal);
  }
  ~InternalErrorsFatal() { quarvel::set_internal_errors_fatal(before); }
  bool before;
};

// Collects what the loader reports at error level.
class Errors final : public Quarvel::ILog {
public:
  void AddToLog(Quarvel::LogLevel level, const std::wstring &text) const override {
    if (level == Quarvel::LogError)
      text_ += std::string(text.begin(), text.end()) + "\n";
  }
  mutable std::string text_;
};

}  // namespace

TEST(LoadFailures, AStreamFailingPartWayIsAnErrorNotAShorterSong) {
  const std::string file = SongWithSamples();
  ASSERT_GT(file.size(), 9000u);
  {
    std::istringstream whole(file);
    std::ostringstream log;
    EXPECT_NO_THROW(quarvel::module(whole, log));
  }
  struct Case {
    bool seekable;
    bool exceptionMask;  // the caller asked the stream to throw
    std::size_t failAt;
  };
  for (const Case c : {Case{true, false, 5000}, Case{false, false, 5000}, Case{true, true, 5000},
                       Case{false, true, 5000}, Case{true, false, 1500}, Case{false, false, 1500}}) {
    SCOPED_TRACE(testing::Message() << "seekable " << c.seekable << " mask " << c.exceptionMask << " at "
                                    << c.failAt);
    FailingBuf buf(file, c.failAt, c.seekable);
    std::istream in(&buf);
    if (c.exceptionMask)
      in.exceptions(std::ios::badbit);
    std::ostringstream log;
    try {
      quarvel::module mod(in, log);
      ADD_FAILURE() << "a song of " << mod.duration_seconds() << " s was built from a failing stream";
    } catch (const quarvel::exception &e) {
      EXPECT_STREQ(e.what(), "error loading file");
      EXPECT_NE(log.str().find("error: read error while loading"), std::string::npos) << log.str();
    }
  }
}

TEST(LoadFailures, EngineFaultsAreLoggedAndLoudWhereTestsRun) {
  const Quarvel::FileCursor file(std::make_shared<ThrowingSource<std::out_of_range>>());
  {
    InternalErrorsFatal setting(false);  // as for users
    Quarvel::CSoundFile song;
    Errors errors;
    try {
      quarvel::load_song(song, file, Quarvel::LoadFlags::LoadComplete, errors);
      ADD_FAILURE() << "no exception";
    } catch (const quarvel::exception &e) {
      EXPECT_STREQ(e.what(), "error loading file");
    }
    EXPECT_EQ(errors.text_, "internal error while loading: from the source\n");
  }
  {
    InternalErrorsFatal setting(true);  // as in test and fuzz programs
    Quarvel::CSoundFile song;
    Errors errors;
    EXPECT_THROW(quarvel::load_song(song, file, Quarvel::LoadFlags::LoadComplete, errors), std::out_of_range);
  }
}

TEST(LoadFailures, RunningOutOfMemoryIsAFailedLoadEvenWhereTestsRun) {
  InternalErrorsFatal setting(true);
  const Quarvel::FileCursor file(std::make_shared<ThrowingSource<FakeBadAlloc>>());
  Quarvel::CSoundFile song;
  Errors errors;
  EXPECT_THROW(quarvel::load_song(song, file, Quarvel::LoadFlags::LoadComplete, errors), quarvel::exception);
  EXPECT_EQ(errors.text_, "out of memory while loading\n");
}

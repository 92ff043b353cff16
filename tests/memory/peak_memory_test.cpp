// Memory stays bounded by what the input really holds: every operator new of this program is
// tracked, so a test can see the most memory that was alive at once during a load.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "common/it_writer.hpp"
#include "common/mod_writer.hpp"
#include "common/packers.hpp"
#include "common/xm_writer.hpp"
#include "soundlib/containers/UnpackJ2B.h"
#include "soundlib/model/Sndfile.h"
#include "support/FileCursor.h"

// After the song headers: zlib defines FAR, the name of a module type, as a macro.
#include <zlib.h>

namespace {

std::atomic<long long> liveBytes{0};
std::atomic<long long> peakBytes{0};

// Each block carries its size in front of it.
constexpr std::size_t kHeader = alignof(std::max_align_t);

void *Allocate(std::size_t size) {
  auto *block = static_cast<unsigned char *>(std::malloc(size + kHeader));
  if (!block)
    throw std::bad_alloc();
  *reinterpret_cast<std::size_t *>(block) = size;
  const long long now = liveBytes += static_cast<long long>(size);
  long long peak = peakBytes;
  while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
  }
  return block + kHeader;
}

void Release(void *p) {
  if (!p)
    return;
  auto *block = static_cast<unsigned char *>(p) - kHeader;
  liveBytes -= static_cast<long long>(*reinterpret_cast<std::size_t *>(block));
  std::free(block);
}

// The most memory alive at once while `action` ran, beyond what was alive before it.
template <typename F>
long long PeakDuring(F &&action) {
  const long long before = liveBytes;
  peakBytes = before;
  action();
  return peakBytes - before;
}

}  // namespace

// The replacement pairs use malloc and free on purpose.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void *operator new(std::size_t size) { return Allocate(size); }
void *operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void *p) noexcept { Release(p); }
void operator delete[](void *p) noexcept { Release(p); }
void operator delete(void *p, std::size_t) noexcept { Release(p); }
void operator delete[](void *p, std::size_t) noexcept { Release(p); }

using namespace Quarvel;
using quarvel_test::Bytes;

TEST(PeakMemory, J2bInflatePeaksAtItsOutput) {
  // A small file of compressed zeros that inflates to 8 MiB.
  const Bytes zeros(8u << 20, 0);
  const Bytes file = quarvel_test::j2b_wrap(zeros);
  ASSERT_LT(file.size(), 100000u);
  std::vector<uint8_t> out;
  const long long peak = PeakDuring([&] {
    FileCursor cursor = FileCursor::FromMemory(file.data(), file.size());
    ASSERT_TRUE(DecodeJ2B(cursor, &out));
  });
  EXPECT_EQ(out.size(), zeros.size());
  EXPECT_LE(peak, static_cast<long long>(zeros.size()) + (256 << 10));
}

namespace {

// A seekable stream holding `prefix` followed by zeros up to `length`, as a small file padded
// with a hole to a huge size is.
class SparseFileBuf : public std::streambuf {
public:
  SparseFileBuf(std::vector<uint8_t> prefix, std::uint64_t length) : prefix_(std::move(prefix)), length_(length) {}

protected:
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
    const off_type base = dir == std::ios_base::beg ? 0 : dir == std::ios_base::cur ? off_type(pos_) : off_type(length_);
    if (base + off < 0)
      return pos_type(off_type(-1));
    pos_ = static_cast<std::uint64_t>(base + off);
    setg(nullptr, nullptr, nullptr);
    return pos_type(off_type(pos_));
  }
  pos_type seekpos(pos_type p, std::ios_base::openmode which) override {
    return seekoff(off_type(p), std::ios_base::beg, which);
  }
  std::streamsize xsgetn(char *s, std::streamsize n) override {
    std::streamsize k = 0;
    for (; k < n && pos_ < length_; k++, pos_++)
      s[k] = static_cast<char>(pos_ < prefix_.size() ? prefix_[pos_] : 0);
    return k;
  }
  int_type underflow() override {
    if (pos_ >= length_)
      return traits_type::eof();
    one_ = static_cast<char>(pos_ < prefix_.size() ? prefix_[pos_] : 0);
    pos_++;
    setg(&one_, &one_, &one_ + 1);
    return traits_type::to_int_type(one_);
  }

private:
  std::vector<uint8_t> prefix_;
  std::uint64_t length_;
  std::uint64_t pos_ = 0;
  char one_ = 0;
};

}  // namespace

TEST(PeakMemory, SamplesOfAStreamAreReadWithoutCopyingTheFile) {
  const auto mod = quarvel_test::ModWriter("M.K.")
                       .sample(1, quarvel_test::ModSampleSpec::square(20000).looped(0, 20000))
                       .orders({0})
                       .note(0, 0, 0, 61, 1)
                       .build();
  SparseFileBuf buf(mod, 256u << 20);
  std::istream in(&buf);
  auto song = std::make_unique<CSoundFile>();
  bool loaded = false;
  const long long peak = PeakDuring([&] {
    FileCursor file = FileCursor::FromStream(in);
    loaded = song->LoadModule(file);
  });
  ASSERT_TRUE(loaded);
  ASSERT_TRUE(song->GetSample(1).HasData());
  EXPECT_EQ(song->GetSample(1).Data8()[0], quarvel_test::ModSampleSpec::square(20000).data[0]);
  EXPECT_LT(peak, 4 << 20);
}

TEST(PeakMemory, SongMessagesOfAStreamAreReadWithoutCopyingTheFile) {
  const auto it = quarvel_test::ItWriter()
                      .orders({0})
                      .message("read from a stream")
                      .sample(1, quarvel_test::ItSampleSpec::pcm8(std::vector<int8_t>(5000, 40)))
                      .cell(0, 0, 0, {.note = 60, .instr = 1})
                      .build();
  SparseFileBuf buf(it, 256u << 20);
  std::istream in(&buf);
  auto song = std::make_unique<CSoundFile>();
  bool loaded = false;
  const long long peak = PeakDuring([&] {
    FileCursor file = FileCursor::FromStream(in);
    loaded = song->LoadModule(file);
  });
  ASSERT_TRUE(loaded);
  EXPECT_EQ(song->m_SongMessage, "read from a stream");
  EXPECT_EQ(song->GetSample(1).Data8()[4999], 40);
  EXPECT_LT(peak, 4 << 20);
}

// Plain samples of a stream are copied and decoded a slice at a time: the copy stays small beside
// the decoded data, and delta-coded values carry across the slices.
TEST(PeakMemory, LongSamplesOfAStreamAreReadInSlices) {
  quarvel_test::XmSampleSpec wide, narrow;
  wide.type = 0x10;
  std::uint32_t noise = 12345;
  auto next = [&noise] { return noise = noise * 1103515245u + 12345u; };
  for (int i = 0; i < 150000; i++) wide.values.push_back(static_cast<int16_t>(next() >> 16));
  for (int i = 0; i < 70000; i++) narrow.values.push_back(static_cast<int16_t>(static_cast<int8_t>(next() >> 24)));
  quarvel_test::XmInstrumentSpec ins;
  ins.samples = {wide, narrow};
  const auto xm = quarvel_test::XmWriter().orders({0}).instrument(1, ins).build();
  std::istringstream in(std::string(xm.begin(), xm.end()));
  auto song = std::make_unique<CSoundFile>();
  bool loaded = false;
  const long long peak = PeakDuring([&] {
    FileCursor file = FileCursor::FromStream(in);
    loaded = song->LoadModule(file);
  });
  ASSERT_TRUE(loaded);
  const SongSample &w = song->GetSample(1), &n = song->GetSample(2);
  ASSERT_EQ(w.length, wide.values.size());
  ASSERT_EQ(n.length, narrow.values.size());
  bool same = true;
  for (size_t i = 0; i < wide.values.size(); i++) same = same && w.Data16()[i] == wide.values[i];
  for (size_t i = 0; i < narrow.values.size(); i++) same = same && n.Data8()[i] == narrow.values[i];
  EXPECT_TRUE(same);
  // The decoded data is not counted here (not made with operator new); a copy of the wide
  // sample's stored bytes would be 300 KB.
  EXPECT_LT(peak, 200 << 10);
}

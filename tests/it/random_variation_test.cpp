// Random volume and pan variations of IT instruments: every load of a song renders the same, in
// one process and in several threads at once, whatever else uses the runtime's rand().
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <thread>
#include <vector>

#include "it_support.hpp"
#include "quarvel/quarvel.hpp"
#include "soundlib/model/SongRandom.h"

using quarvel_test::ItInstrumentSpec;
using quarvel_test::ItSampleSpec;
using quarvel_test::ItWriter;

namespace {

std::string RandomisedSong(uint8_t randomVolume, uint8_t randomPan) {
  ItInstrumentSpec ins;
  ins.randomVolume = randomVolume;
  ins.randomPan = randomPan;
  std::vector<int8_t> square(256);
  for (size_t i = 0; i < square.size(); i++)
    square[i] = (i / 16) % 2 ? 90 : -90;
  ItSampleSpec smp = ItSampleSpec::pcm8(square);
  smp.flags |= 0x10;  // looped
  smp.loopStart = 0;
  smp.loopEnd = 256;
  ItWriter w;
  w.orders({0}).instrument(1, ins).sample(1, smp);
  for (int row = 0; row < 64; row += 2)
    w.cell(0, row, 0, {.note = 60, .instr = 1});
  const auto bytes = w.build();
  return std::string(bytes.begin(), bytes.end());
}

std::vector<float> Render(const std::string &file) {
  std::istringstream in(file);
  std::ostringstream log;
  quarvel::module mod(in, log);
  std::vector<float> all, left(4096), right(4096);
  while (std::size_t n = mod.render(44100, left.size(), left.data(), right.data())) {
    for (std::size_t i = 0; i < n; i++) {
      all.push_back(left[i]);
      all.push_back(right[i]);
    }
  }
  return all;
}

}  // namespace

TEST(ItRandomVariation, EveryLoadRendersTheSame) {
  const std::string file = RandomisedSong(60, 40);
  const std::vector<float> first = Render(file);
  ASSERT_GT(first.size(), 10000u);
  // The variations are there at all: without them the song sounds different.
  EXPECT_NE(first, Render(RandomisedSong(0, 0)));

  EXPECT_EQ(Render(file), first);
  std::srand(12345);  // a caller using rand() for its own ends
  for (int i = 0; i < 100; i++)
    (void)std::rand();
  EXPECT_EQ(Render(file), first);

  std::vector<std::vector<float>> results(4);
  std::vector<std::thread> threads;
  for (auto &r : results)
    threads.emplace_back([&file, &r] { r = Render(file); });
  for (auto &t : threads)
    t.join();
  for (const auto &r : results)
    EXPECT_EQ(r, first);
}

#ifdef __GLIBC__
TEST(ItRandomVariation, SongGeneratorGivesTheRuntimeSequenceOfAFreshProcess) {
  // So that songs render exactly as they did when the variations drew from rand() directly.
  std::srand(1);
  Quarvel::SongRandom random;
  for (int i = 0; i < 2000; i++)
    ASSERT_EQ(random.Next(), std::rand()) << i;
  random.Seed(1);
  std::srand(1);
  EXPECT_EQ(random.Next(), std::rand());
}
#endif

// The playlist shuffle and its generator.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "player/playlist.hpp"

using namespace quarvel123;

TEST(PlaylistRandom, KnownSequence) {
  // The classic 15-bit linear congruential sequence for seed 1.
  playlist_random r(1);
  const std::vector<int> expected = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358};
  for (int e : expected)
    EXPECT_EQ(r.next(), e);
  r.seed(1);
  EXPECT_EQ(r.next(), 41);
}

TEST(PlaylistShuffle, DrawsAsDescribed) {
  // Seed 1 draws 41, 18467, 6334, 26500: k = 1 swaps 1 with 41 mod 2 = 1 (stays), k = 2 swaps 2
  // with 18467 mod 3 = 2 (stays), k = 3 swaps 3 with 6334 mod 4 = 2, k = 4 swaps 4 with
  // 26500 mod 5 = 0.
  std::vector<std::string> list = {"a", "b", "c", "d", "e"};
  playlist_random r(1);
  shuffle_playlist(list, r);
  EXPECT_EQ(list, (std::vector<std::string>{"e", "b", "d", "c", "a"}));
}

TEST(PlaylistShuffle, IsAPermutationForEveryLength) {
  for (std::size_t n : {0u, 1u, 2u, 7u, 100u, 40000u}) {
    std::vector<int> v(n);
    std::iota(v.begin(), v.end(), 0);
    playlist_random r(12345);
    shuffle_playlist(v, r);
    std::vector<int> sorted = v;
    std::sort(sorted.begin(), sorted.end());
    std::vector<int> identity(n);
    std::iota(identity.begin(), identity.end(), 0);
    EXPECT_EQ(sorted, identity) << n;
    if (n >= 100) {
      EXPECT_NE(v, identity) << n;
    }
  }
}

TEST(PlaylistShuffle, LongListsReachTheirEnd) {
  // Beyond 32768 entries a draw joins two 15-bit results, so late elements can land far back.
  std::vector<int> v(70000);
  std::iota(v.begin(), v.end(), 0);
  playlist_random r(7);
  shuffle_playlist(v, r);
  const auto pos = static_cast<std::size_t>(std::find(v.begin(), v.end(), 69999) - v.begin());
  std::size_t moved_far = 0;
  for (std::size_t i = 0; i < 32768; ++i)
    if (v[i] >= 40000)
      ++moved_far;
  EXPECT_GT(moved_far, 1000u);
  EXPECT_LT(pos, v.size());
}

TEST(PlaylistShuffle, SameSeedSameOrder) {
  std::vector<int> a(50), b(50);
  std::iota(a.begin(), a.end(), 0);
  std::iota(b.begin(), b.end(), 0);
  playlist_random ra(99), rb(99);
  shuffle_playlist(a, ra);
  shuffle_playlist(b, rb);
  EXPECT_EQ(a, b);
}

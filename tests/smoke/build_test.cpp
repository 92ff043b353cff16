/*
 * Checks that the player binary exists at its expected path.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "common/paths.hpp"

TEST(Build, PlayerIsBuilt) { EXPECT_TRUE(std::filesystem::exists(quarvel_test::player_binary())); }

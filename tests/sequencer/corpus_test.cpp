// Real-world MOD files: the subsongs found by the walk against an independent player's figures,
// and the walked duration against what playback renders.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "common/paths.hpp"
#include "sequencer/sequencer_support.hpp"
#include "support/FileCursor.h"

namespace seqtest {
namespace {

struct PeerFigures {
  double seconds;
  size_t subsongs;
};

std::map<std::string, PeerFigures> ReadPeerFigures() {
  std::map<std::string, PeerFigures> figures;
  std::ifstream tsv(quarvel_test::corpus_dir() / "peer-durations.tsv");
  std::string line;
  std::getline(tsv, line);  // header
  while (std::getline(tsv, line)) {
    std::istringstream fields(line);
    std::string name;
    PeerFigures f{};
    if (std::getline(fields, name, '\t') && fields >> f.seconds >> f.subsongs) figures[name] = f;
  }
  return figures;
}

// The corpus files that load as MOD songs, with the peer's figures.
struct ModFile {
  std::string name;
  PeerFigures peer;
  std::vector<uint8_t> data;
};

std::vector<ModFile> ModFiles() {
  std::vector<ModFile> files;
  for (const auto& [name, peer] : ReadPeerFigures()) {
    std::ifstream in(quarvel_test::corpus_dir() / name, std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), {});
    CSoundFile probe;
    if (data.empty() || !probe.LoadModule(FileCursor::FromMemory(data.data(), data.size()))) continue;
    if (probe.GetType() != ModuleType::MOD) continue;
    files.push_back({name, peer, std::move(data)});
  }
  return files;
}

TEST(Corpus, ModSubsongsAgreeWithTheIndependentPlayer) {
  QUARVEL_REQUIRE_CORPUS();
  const auto files = ModFiles();
  if (files.empty()) GTEST_SKIP() << "no corpus file loads as MOD yet";
  for (const ModFile& f : files) {
    SCOPED_TRACE(f.name);
    CSoundFile song;
    ASSERT_TRUE(song.LoadModule(FileCursor::FromMemory(f.data.data(), f.data.size())));
    const auto results = song.WalkSong(AdjustMode::NoAdjust, LengthTarget::Subsongs().InSequence(0));
    ASSERT_FALSE(results.empty());
    EXPECT_EQ(results.size(), f.peer.subsongs);
    // The peer's figure is the first subsong's length.
    EXPECT_NEAR(results[0].duration, f.peer.seconds, f.peer.seconds * 0.01);
  }
}

TEST(Corpus, ModDurationsAreWhatPlaybackRenders) {
  QUARVEL_REQUIRE_CORPUS();
  const auto files = ModFiles();
  if (files.empty()) GTEST_SKIP() << "no corpus file loads as MOD yet";
  constexpr uint32_t kRate = 4000;  // low, to keep the renders short
  for (const ModFile& f : files) {
    SCOPED_TRACE(f.name);
    CSoundFile song;
    ASSERT_TRUE(song.LoadModule(FileCursor::FromMemory(f.data.data(), f.data.size())));
    Start(song, kRate);
    const double seconds = WalkDuration(song);
    const uint64_t frames = RenderAll(song, uint64_t(kRate) * 7200);
    EXPECT_EQ(frames, static_cast<uint64_t>(std::llround(seconds * kRate)) + kRate / 10);

    // Playing all subsongs plays what the subsong list adds up to.
    const auto subsongs = song.WalkSong(AdjustMode::NoAdjust, LengthTarget::Subsongs());
    if (subsongs.size() < 2) continue;
    uint64_t expected = kRate / 10;
    for (const LengthResult& r : subsongs) expected += static_cast<uint64_t>(std::llround(r.duration * kRate));
    song.m_SongFlagSet.set(SongFlags::PlayAllSubsongs);
    Start(song, kRate);
    EXPECT_EQ(RenderAll(song, uint64_t(kRate) * 7200), expected) << "all subsongs";
  }
}

}  // namespace
}  // namespace seqtest

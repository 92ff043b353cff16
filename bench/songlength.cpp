// Song-length walks mix nothing: measuring a song, listing its subsongs and seeking must cost a
// few milliseconds even for long songs. Reported per walk, with the song's length as a counter.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "soundlib/model/Sndfile.h"
#include "support/FileCursor.h"

using namespace Quarvel;

namespace {

// A 4-channel MOD-style song of about ten minutes: 80 patterns of 64 rows at speed 6 and
// tempo 125 (7.68 s each), busy with notes and effects, a loop and a few breaks.
std::unique_ptr<CSoundFile> TenMinuteSong(ModuleType type = ModuleType::MOD, CHANNELINDEX channels = 4) {
  auto song = std::make_unique<CSoundFile>();
  song->ResetForFormat(type);
  song->m_NumChannels = channels;
  std::mt19937 rng(42);
  const EffectCommand busy[] = {EffectCommand::VolumeSlide, EffectCommand::Vibrato, EffectCommand::PortamentoUp,
                                EffectCommand::Arpeggio, EffectCommand::Volume, EffectCommand::TonePortamento};
  constexpr PATTERNINDEX kPatterns = 80;
  for (PATTERNINDEX p = 0; p < kPatterns; p++) {
    song->m_Patterns.Insert(p, 64);
    Pattern& pat = song->m_Patterns[p];
    for (ROWINDEX r = 0; r < 64; r++) {
      for (CHANNELINDEX c = 0; c < channels; c++) {
        PatternCell& cell = pat.GetCell(r, c);
        if (rng() % 2) {
          cell.note = static_cast<uint8_t>(37 + rng() % 36);
          cell.instrument = 1;
        }
        cell.command = busy[rng() % 6];
        cell.param = static_cast<uint8_t>(rng());
      }
    }
    // A loop in every tenth pattern, compensated by a break so that the total stays near 10 min.
    if (p % 10 == 5) {
      pat.GetCell(16, 0) = PatternCell{.command = EffectCommand::ModExtended, .param = 0x60};
      pat.GetCell(31, 0) = PatternCell{.command = EffectCommand::ModExtended, .param = 0x61};
      pat.GetCell(47, 1) = PatternCell{.command = EffectCommand::PatternBreak, .param = 0};
    }
    song->Order()[p] = p;
  }
  song->FinishLoading();
  return song;
}

void BM_DurationOfTenMinuteSong(benchmark::State& state) {
  auto song = TenMinuteSong();
  for (auto _ : state) {
    auto results = song->WalkSong(AdjustMode::NoAdjust, LengthTarget::Whole());
    benchmark::DoNotOptimize(results.data());
  }
  state.counters["song_s"] = song->WalkSong(AdjustMode::NoAdjust, LengthTarget::Whole()).front().duration;
}
BENCHMARK(BM_DurationOfTenMinuteSong)->Unit(benchmark::kMillisecond);

void BM_SubsongListOfTenMinuteSong(benchmark::State& state) {
  auto song = TenMinuteSong();
  for (auto _ : state) {
    auto results = song->WalkSong(AdjustMode::NoAdjust, LengthTarget::Subsongs());
    benchmark::DoNotOptimize(results.data());
  }
}
BENCHMARK(BM_SubsongListOfTenMinuteSong)->Unit(benchmark::kMillisecond);

// A 32-channel song of the same length: the walk's cost grows with the cells per row.
void BM_DurationOf32ChannelSong(benchmark::State& state) {
  auto song = TenMinuteSong(ModuleType::IT, 32);
  for (auto _ : state) {
    auto results = song->WalkSong(AdjustMode::NoAdjust, LengthTarget::Whole());
    benchmark::DoNotOptimize(results.data());
  }
}
BENCHMARK(BM_DurationOf32ChannelSong)->Unit(benchmark::kMillisecond);

// Seeking to nine minutes: the two walks of a time seek, the second one adjusting the state.
void BM_SeekNineMinutesIntoTenMinuteSong(benchmark::State& state) {
  auto song = TenMinuteSong();
  for (auto _ : state) {
    const auto measured = song->WalkSong(AdjustMode::NoAdjust, LengthTarget::AtTime(540.0));
    const LengthResult& m = measured.back();
    auto adjusted = song->WalkSong(AdjustMode::Adjust, LengthTarget::AtPosition(m.targetOrder, m.targetRow));
    benchmark::DoNotOptimize(adjusted.data());
  }
}
BENCHMARK(BM_SeekNineMinutesIntoTenMinuteSong)->Unit(benchmark::kMillisecond);

// The longest MOD files of the corpus, when it is there and the MOD reader takes them.
void BM_CorpusModDurations(benchmark::State& state) {
  const std::filesystem::path dir = std::filesystem::path(QUARVEL_BENCH_CORPUS_DIR);
  std::vector<std::unique_ptr<CSoundFile>> songs;
  std::error_code ec;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, ec)) {
    std::string ext = entry.path().extension().string();
    for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (ext != ".mod") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), {});
    auto song = std::make_unique<CSoundFile>();
    if (song->LoadModule(FileCursor::FromMemory(data.data(), data.size())) && song->GetType() == ModuleType::MOD)
      songs.push_back(std::move(song));
  }
  if (songs.empty()) {
    state.SkipWithError("corpus or MOD reader not available");
    return;
  }
  for (auto _ : state) {
    for (auto& song : songs) {
      auto results = song->WalkSong(AdjustMode::NoAdjust, LengthTarget::Subsongs());
      benchmark::DoNotOptimize(results.data());
    }
  }
  double total = 0;
  for (auto& song : songs) {
    for (const LengthResult& r : song->WalkSong(AdjustMode::NoAdjust, LengthTarget::Subsongs())) total += r.duration;
  }
  state.counters["songs"] = static_cast<double>(songs.size());
  state.counters["song_s"] = total;
}
BENCHMARK(BM_CorpusModDurations)->Unit(benchmark::kMillisecond);

}  // namespace

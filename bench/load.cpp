// Whole-file load plus what "--info" asks of a song (its subsongs, duration and metadata), for the
// largest songs of the corpus: from a file stream as the player opens it, and from memory, so
// that the cost of reading the file shows as the difference. Reported per song, with the file
// size as bytes processed. Without the corpus nothing is measured.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "quarvel/quarvel.hpp"

namespace {

constexpr std::size_t kLargestSongs = 6;

std::vector<std::filesystem::path> LargestCorpusSongs() {
  std::vector<std::filesystem::path> songs;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(QUARVEL_BENCH_CORPUS_DIR, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const std::string ext = it->path().extension().string();
    if (it->is_regular_file() && ext != ".md" && ext != ".tsv")
      songs.push_back(it->path());
  }
  std::sort(songs.begin(), songs.end(), [](const auto &a, const auto &b) {
    return std::filesystem::file_size(a) > std::filesystem::file_size(b);
  });
  if (songs.size() > kLargestSongs)
    songs.resize(kLargestSongs);
  return songs;
}

// What the information mode needs of a loaded song.
void Inspect(quarvel::module &mod) {
  mod.choose_subsong(-1);
  benchmark::DoNotOptimize(mod.duration_seconds());
  for (const char *key : {"type", "title", "message", "warnings"})
    benchmark::DoNotOptimize(mod.metadata_value(key).size());
}

void LoadFromFile(benchmark::State &state, const std::filesystem::path &file) {
  for (auto _ : state) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream log;
    quarvel::module mod(in, log);
    Inspect(mod);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * std::filesystem::file_size(file)));
}

void LoadFromMemory(benchmark::State &state, const std::filesystem::path &file) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (auto _ : state) {
    std::istringstream memory(bytes);
    std::ostringstream log;
    quarvel::module mod(memory, log);
    Inspect(mod);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

const bool registered = [] {
  for (const auto &song : LargestCorpusSongs()) {
    const std::string name = song.parent_path().filename().string() + "/" + song.filename().string();
    benchmark::RegisterBenchmark(("BM_LoadAndInfo_File/" + name).c_str(), LoadFromFile, song)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_LoadAndInfo_Memory/" + name).c_str(), LoadFromMemory, song)
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace

// The header probe must be cheap enough for a file manager or a media framework's type finder to
// ask it about every file: one probe over the first probe_size bytes of each corpus file (and of
// the demo song when the corpus is absent), reported per file.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "quarvel/module.hpp"

namespace {

struct head {
  std::vector<unsigned char> bytes;
  std::int64_t size;
};

std::vector<head> Heads() {
  std::vector<head> heads;
  auto add = [&](const std::filesystem::path &path) {
    std::ifstream f(path, std::ios::binary);
    std::vector<unsigned char> b((std::istreambuf_iterator<char>(f)), {});
    const auto size = static_cast<std::int64_t>(b.size());
    b.resize(std::min(b.size(), quarvel::probe_size));
    heads.push_back({std::move(b), size});
  };
  const std::filesystem::path corpus = QUARVEL_BENCH_CORPUS_DIR;
  std::error_code ec;
  if (std::filesystem::is_directory(corpus, ec))
    for (const auto &e : std::filesystem::recursive_directory_iterator(corpus))
      if (e.is_regular_file() && e.path().extension() != ".md" && e.path().extension() != ".tsv")
        add(e.path());
  if (heads.empty())
    add(std::filesystem::path(QUARVEL_BENCH_SOURCE_DIR) / "examples/quarvel-demo.mod");
  return heads;
}

void BM_ProbeFirstBytes(benchmark::State &state) {
  const auto heads = Heads();
  std::size_t i = 0;
  for (auto _ : state) {
    const head &h = heads[i++ % heads.size()];
    benchmark::DoNotOptimize(quarvel::probe(h.bytes.data(), h.bytes.size(), h.size));
  }
  state.counters["files"] = static_cast<double>(heads.size());
}
BENCHMARK(BM_ProbeFirstBytes);

}  // namespace

// Runs a fuzz target's entry point over stored inputs, so that ordinary (and sanitized) test
// builds keep every seed and every input that once broke a reader working, without libFuzzer.
// Each file is also fed cut short at a spread of lengths, the commonest shape of damage.
//   replay_<target> DIR|FILE...
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

namespace {
void run(const std::filesystem::path &file, std::size_t &inputs) {
  std::ifstream in(file, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  ++inputs;
  for (std::size_t step = 1; step <= 16; ++step) {
    const std::size_t cut = bytes.size() * step / 17;
    std::vector<std::uint8_t> part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
    LLVMFuzzerTestOneInput(part.data(), part.size());
    ++inputs;
  }
}
}  // namespace

int main(int argc, char **argv) {
  std::size_t inputs = 0;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path root = argv[i];
    std::error_code ec;
    if (std::filesystem::is_regular_file(root, ec)) {
      run(root, inputs);
      continue;
    }
    if (!std::filesystem::is_directory(root, ec))
      continue;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(root))
      if (entry.is_regular_file())
        run(entry.path(), inputs);
  }
  std::printf("%zu inputs replayed\n", inputs);
  return 0;
}

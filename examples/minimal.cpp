// The smallest useful program on libquarvel: loads a module, prints what it knows about it and
// writes the whole song to standard output as raw 16-bit stereo PCM at 48 kHz.
//
//   c++ -std=c++17 minimal.cpp $(pkg-config --cflags --libs libquarvel) -o minimal
//   ./minimal song.mod > song.raw
#include <quarvel/quarvel.hpp>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <vector>

int main(int argc, char **argv) {
  if (argc != 2) {
    std::cerr << "usage: " << argv[0] << " MODULE > out.raw\n";
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  if (!file) {
    std::cerr << "cannot open " << argv[1] << "\n";
    return 1;
  }
  try {
    quarvel::module mod(file);
    std::cerr << "title: " << mod.metadata_value("title") << "\n"
              << "type: " << mod.metadata_value("type_long") << "\n"
              << "duration: " << mod.duration_seconds() << " s\n";
    constexpr std::size_t frames = 1024;
    std::vector<std::int16_t> left(frames), right(frames), interleaved(frames * 2);
    while (std::size_t n = mod.render(48000, frames, left.data(), right.data())) {
      for (std::size_t i = 0; i < n; ++i) {
        interleaved[2 * i] = left[i];
        interleaved[2 * i + 1] = right[i];
      }
      std::fwrite(interleaved.data(), sizeof(std::int16_t), n * 2, stdout);
    }
  } catch (const quarvel::exception &e) {
    std::cerr << "error: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

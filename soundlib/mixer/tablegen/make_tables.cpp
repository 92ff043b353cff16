// Writes the built-in eight-tap coefficient tables (default cutoff and window) as C++ source,
// so that the library carries them ready-made instead of computing them in every process.
//   make_tables OUTPUT.cpp
#include <cstdio>
#include <memory>

#include "soundlib/mixer/Resampler.h"

using namespace Quarvel;

namespace {

// Both groups of tables in one object, which main allocates on the heap so that they take no stack
// space.
struct Tables {
  SincTaps windowedFir[WindowedFirPhases];
  SincTaps kaiserSinc[3][KaiserSincPhases];
};

void WriteRows(std::FILE *out, const SincTaps *rows, uint32_t count) {
  for (uint32_t p = 0; p < count; p++) {
    // The outer brace opens the SincTaps and the inner one its array c, so a row reads
    // {{1,2,3,4,5,6,7,8}}, with a comma before each value but the first.
    std::fputs("{{", out);
    for (int j = 0; j < 8; j++) std::fprintf(out, j ? ",%d" : "%d", rows[p].c[j]);
    std::fputs("}},\n", out);
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_tables OUTPUT.cpp\n");
    return 2;
  }
  const ResamplerSettings defaults;
  auto t = std::make_unique<Tables>();
  ResamplerTables::BuildWindowedFirTable(t->windowedFir, defaults.cutoff, defaults.windowType);
  // Table 0 follows the default cutoff, while tables 1 and 2 take theirs from KaiserFixedCutoff.
  // The index k is also the first index of the written DefaultKaiserSincTables, so both loops must
  // keep the same order.
  for (int k = 0; k < 3; k++)
    ResamplerTables::BuildKaiserSincTable(t->kaiserSinc[k], ResamplerTables::KaiserBeta[k],
                                          k == 0 ? defaults.cutoff : ResamplerTables::KaiserFixedCutoff[k]);

  std::FILE *out = std::fopen(argv[1], "w");
  if (!out) {
    std::perror(argv[1]);
    return 1;
  }
  std::fputs("// Made by soundlib/mixer/tablegen/make_tables.cpp when the library is built.\n"
             "#include \"soundlib/mixer/Resampler.h\"\n\nnamespace Quarvel {\n\n"
             "alignas(64) constinit const SincTaps DefaultWindowedFirTable[WindowedFirPhases] = {\n",
             out);
  WriteRows(out, t->windowedFir, WindowedFirPhases);
  std::fputs("};\n\nalignas(64) constinit const SincTaps DefaultKaiserSincTables[3][KaiserSincPhases] = {\n", out);
  for (int k = 0; k < 3; k++) {
    std::fputs("{\n", out);
    WriteRows(out, t->kaiserSinc[k], KaiserSincPhases);
    std::fputs("},\n", out);
  }
  std::fputs("};\n\n}  // namespace Quarvel\n", out);
  // Closing writes out what is still buffered, so a failure at that point, such as a full disk,
  // still gives exit status 1.
  return std::fclose(out) == 0 ? 0 : 1;
}

// Entry point of quarvel123. Arguments arrive as UTF-8 here, so they are passed on unchanged.
#include <string>
#include <vector>

#include "player/driver.hpp"

int main(int argc, char **argv) {
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(argc > 0 ? argc : 0));
  for (int i = 0; i < argc; ++i)
    args.emplace_back(argv[i] ? argv[i] : "");
  if (args.empty())
    args.emplace_back("quarvel123");
  return quarvel123::player_main(args);
}

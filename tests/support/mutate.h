// Inputs for the in-process fuzz loops: a seed with one to four bytes
// replaced, cut out or grown by a piece of the grammar, or pieces strung
// together, so most inputs get past the first checks of a parser.
#pragma once
#include <cstddef>
#include <random>
#include <string>
#include <vector>

namespace testsupport {

// Even steps mutate a random seed; odd steps join up to max_pieces - 1 pieces.
inline std::string mutated_text(std::mt19937& rng, int step, const std::vector<std::string>& seeds,
                                const std::vector<const char*>& pieces, int max_pieces) {
  std::string s;
  if (step % 2 == 0) {
    s = seeds[rng() % seeds.size()];
    for (int m = 1 + rng() % 4; m > 0 && !s.empty(); --m) {
      size_t at = rng() % s.size();
      switch (rng() % 3) {
        case 0:
          s[at] = static_cast<char>(1 + rng() % 255);
          break;
        case 1:
          s.erase(at, 1 + rng() % 3);
          break;
        default:
          s.insert(at, pieces[rng() % pieces.size()]);
          break;
      }
    }
  } else {
    for (int n = rng() % max_pieces; n > 0; --n) s += pieces[rng() % pieces.size()];
  }
  return s;
}

}  // namespace testsupport

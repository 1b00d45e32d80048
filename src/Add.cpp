#include "Add.h"

#include <limits>

static_assert(std::numeric_limits<int>::digits == 31 && std::numeric_limits<unsigned>::digits == 32,
              "somma wraps modulo 2^32, so int must be 32 bits wide");

int somma(int x, int y) {
  // Signed overflow is undefined, unsigned arithmetic wraps, and since C++20 the conversion
  // back to int is modular too: the result is the low 32 bits of the exact sum on any build.
  return static_cast<int>(static_cast<unsigned>(x) + static_cast<unsigned>(y));
}

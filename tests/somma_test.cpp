#include "Add.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

struct Case {
  int x;
  int y;
  int sum;
};

// The low 32 bits of the exact sum, read as a signed value.
constexpr Case cases[] = {
    {3, 4, 7},
    {-5, -6, -11},
    {0, 0, 0},
    {-1, 1, 0},
    {INT_MAX, 1, INT_MIN},
    {INT_MIN, -1, INT_MAX},
    {INT_MAX, INT_MAX, -2},
    {INT_MIN, INT_MIN, 0},
    {INT_MIN, INT_MAX, -1},
    {INT_MAX, INT_MIN + 1, 0},
};

TEST(Somma, WrapsModulo2To32AndIgnoresOrder) {
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << " + " << c.y);
    EXPECT_EQ(somma(c.x, c.y), c.sum);
    EXPECT_EQ(somma(c.y, c.x), c.sum);
  }
}

} // namespace

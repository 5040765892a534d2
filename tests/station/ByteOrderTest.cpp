/*
 * Checks that the swaps reverse the bytes of each whole word, in place or into a second buffer,
 * and that the 64-bit one refuses null.
 */
#include "station/ByteOrder.h"

#include <gtest/gtest.h>

#include <array>

TEST(ByteOrder, WholeWordsOnly) {
  std::array<unsigned char, 10> b{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  ASSERT_TRUE(SwapBytes32(b.data(), 10));
  EXPECT_EQ(b, (std::array<unsigned char, 10>{3, 2, 1, 0, 7, 6, 5, 4, 8, 9}));

  // The odd fifth byte is not carried over: out ends in 0, not 4.
  std::array<unsigned char, 5> c{0, 1, 2, 3, 4}, out{};
  ASSERT_TRUE(SwapBytes16(c.data(), 5, out.data()));
  EXPECT_EQ(out, (std::array<unsigned char, 5>{1, 0, 3, 2, 0}));
  EXPECT_EQ(c, (std::array<unsigned char, 5>{0, 1, 2, 3, 4}));

  std::array<unsigned char, 8> d{1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_TRUE(SwapBytes64(d.data(), 8));
  EXPECT_EQ(d, (std::array<unsigned char, 8>{8, 7, 6, 5, 4, 3, 2, 1}));
  EXPECT_FALSE(SwapBytes64(nullptr, 8));
}

/*
 * Checks how pixel format names become bit masks and depths, and how formats are looked up,
 * compared and converted between alpha and padding variants. Formats obtained through FromName are
 * held against the named constants and the default constructor, so lookup and constants have to
 * agree.
 */
#include <gtest/gtest.h>

#include "imaging/PLPixelFormat.h"

namespace {

using PF = PLPixelFormat;

TEST(PixelFormat, ParsesChannelsMostSignificantFirst) {
  const PF& argb = PF::FromName("A8R8G8B8");
  EXPECT_EQ(argb.GetBitsPerPixel(), 32);
  EXPECT_EQ(argb.GetMask(PF::A), 0xff000000u);
  EXPECT_EQ(argb.GetMask(PF::R), 0x00ff0000u);
  EXPECT_EQ(argb.GetMask(PF::B), 0x000000ffu);

  // Channels narrower than a byte: B, G and R take 5 bits each from the low end, so R is 0x1f <<
  // 10 = 0x7c00 and A is left with bit 15.
  const PF& a1 = PF::FromName("A1R5G5B5");
  EXPECT_EQ(a1.GetMask(PF::A), 0x8000u);
  EXPECT_EQ(a1.GetMask(PF::R), 0x7c00u);
  EXPECT_EQ(a1.GetMask(PF::G), 0x03e0u);
  EXPECT_EQ(a1.GetMask(PF::B), 0x001fu);

  // R sits at bits 32 to 47 here, so masks need more than 32 bits.
  const PF& wide = PF::FromName("R16G16B16");
  EXPECT_EQ(wide.GetBitsPerPixel(), 48);
  EXPECT_EQ(wide.GetMask(PF::R), 0xffff00000000ull);
  EXPECT_EQ(wide.GetMask(PF::B), 0xffffull);

  // "Cbr" is a channel of its own, not "Cb" followed by "r8".
  const PF& lcbr = PF::FromName("L8Cbr8");
  EXPECT_EQ(lcbr.GetBitsPerPixel(), 16);
  EXPECT_EQ(lcbr.GetMask(PF::L), 0xff00u);
  EXPECT_EQ(lcbr.GetMask(PF::Cbr), 0x00ffu);
  EXPECT_EQ(lcbr.GetMask(PF::Cb), 0u);
}

TEST(PixelFormat, EmptyFormatAndRegistry) {
  const PF& empty = PF::FromName("");
  EXPECT_EQ(empty, PF::DONTCARE);
  EXPECT_EQ(empty.GetBitsPerPixel(), 0);
  for (int c = 0; c < PF::NumChannels; ++c) EXPECT_EQ(empty.GetMask(PF::Channel(c)), 0u);
  EXPECT_EQ(PF(), PF::DONTCARE);

  const char* names[] = {"A1R5G5B5", "A8B8G8R8", "A8R8G8B8", "B16G16R16", "B5G5R5A1", "B5G5R5X1",
                         "B5G6R5",   "B8G8R8",   "B8G8R8A8", "B8G8R8X8",  "",         "I8",
                         "L16",      "L1",       "L8",       "L8Cb8Cr8",  "L8Cbr8",   "R16G16B16",
                         "R5G6B5",   "R8G8B8",   "X1R5G5B5", "X8B8G8R8",  "X8R8G8B8"};
  for (const char* n : names) EXPECT_EQ(PF::FromName(n).GetName(), n);
  EXPECT_THROW(PF::FromName("Q8"), PF::UnsupportedPixelFormat);
  // All four letters are accepted above; with a width of 9 for B the name is still refused.
  EXPECT_THROW(PF::FromName("A8R8G8B9"), PF::UnsupportedPixelFormat);
  EXPECT_THROW(PF("R8Z8"), PF::UnsupportedPixelFormat);
  EXPECT_THROW(PF("R"), PF::UnsupportedPixelFormat);
}

TEST(PixelFormat, ComparesByNameAndSwapsAlpha) {
  // Equal depth does not make formats equal: channel order counts too.
  EXPECT_NE(PF::X8R8G8B8, PF::X8B8G8R8);
  EXPECT_EQ(PF::X8R8G8B8.GetBitsPerPixel(), PF::X8B8G8R8.GetBitsPerPixel());
  EXPECT_EQ(PF::A8B8G8R8.UseAlpha(false), PF::X8B8G8R8);
  EXPECT_EQ(PF::B5G5R5A1.UseAlpha(false), PF::B5G5R5X1);
  EXPECT_EQ(PF::X8R8G8B8.UseAlpha(true), PF::A8R8G8B8);
  // With neither A nor X in the name there is nothing to swap, so both arguments return the same
  // format.
  EXPECT_EQ(PF::B8G8R8.UseAlpha(true), PF::B8G8R8);
  EXPECT_EQ(PF::B8G8R8.UseAlpha(false), PF::B8G8R8);
  EXPECT_EQ(PF::L1.GetNumColours(), 2u);
  EXPECT_EQ(PF::I8.GetNumColours(), 256u);
  EXPECT_EQ(PF::L8.GetNumColours(), 256u);
  EXPECT_TRUE(PF::A8R8G8B8.HasAlpha());
  EXPECT_FALSE(PF::X8R8G8B8.HasAlpha());
}

}  // namespace

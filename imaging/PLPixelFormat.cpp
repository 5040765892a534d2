/*
 * Finds formats by a linear search of the registry and answers questions about a parsed format
 * from its channel masks.
 */
#include "imaging/PLPixelFormat.h"

#include <bit>

namespace {

// The registered formats, in the order the library registers them.
const PLPixelFormat* const kRegistry[] = {
    &PLPixelFormat::A1R5G5B5, &PLPixelFormat::A8B8G8R8,  &PLPixelFormat::A8R8G8B8, &PLPixelFormat::B16G16R16,
    &PLPixelFormat::B5G5R5A1, &PLPixelFormat::B5G5R5X1,  &PLPixelFormat::B5G6R5,   &PLPixelFormat::B8G8R8,
    &PLPixelFormat::B8G8R8A8, &PLPixelFormat::B8G8R8X8,  &PLPixelFormat::DONTCARE, &PLPixelFormat::I8,
    &PLPixelFormat::L16,      &PLPixelFormat::L1,        &PLPixelFormat::L8,       &PLPixelFormat::L8Cb8Cr8,
    &PLPixelFormat::L8Cbr8,   &PLPixelFormat::R16G16B16, &PLPixelFormat::R5G6B5,   &PLPixelFormat::R8G8B8,
    &PLPixelFormat::X1R5G5B5, &PLPixelFormat::X8B8G8R8,  &PLPixelFormat::X8R8G8B8,
};

}  // namespace

const PLPixelFormat& PLPixelFormat::FromName(std::string_view name) {
  for (const PLPixelFormat* f : kRegistry)
    if (f->Name() == name) return *f;
  throw UnsupportedPixelFormat(std::string(name));
}

// Each bit a channel owns is set in its mask, so the number of set bits is its width; an absent
// channel has mask 0 and gives 0.
int PLPixelFormat::GetChannelBits(Channel c) const { return std::popcount(m_masks[c]); }

std::uint64_t PLPixelFormat::GetNumColours() const {
  // X8R8G8B8 gives 32 - 8 + 0 = 24, while A8R8G8B8 gives 32 - 0 + 8 = 40.
  const int e = m_bitsPerPixel - GetChannelBits(X) + GetChannelBits(A);
  if (e >= 63) return std::uint64_t(1) << 63;
  return std::uint64_t(1) << e;
}

// The changed name is looked up again, so a counterpart that is not registered throws.
const PLPixelFormat& PLPixelFormat::UseAlpha(bool alpha) const {
  std::string name = GetName();
  if (HasAlpha() && !alpha) {
    name[name.find('A')] = 'X';
  } else if (HasUnusedBits() && alpha) {
    name[name.find('X')] = 'A';
  }
  return FromName(name);
}

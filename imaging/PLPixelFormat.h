/*
 * Turns a format name into one 64-bit mask per channel, at compile time for the constants at the
 * end. The constructor hands the name to Parse, which checks it, lays the channels out from the
 * top bit down and stores name, masks and total width. The other members only read that state, so
 * a format does not change after construction except by assignment. FromName and UseAlpha return
 * references to the shared constants instead of building new objects.
 */
#pragma once
// Pixel formats: a name such as "A8R8G8B8" read as channels with bit counts,
// the first channel in the most significant bits. Formats compare by name.
// The byte layout of pixels in memory depends on the bits per pixel alone.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

class PLPixelFormat {
 public:
  // Values index both m_masks and the name table in Parse, so the order here and there must match.
  // NumChannels stays last because it sizes those arrays.
  enum Channel { R, G, B, A, I, L, Cbr, Cb, Cr, C, M, Y, K, X, NumChannels };

  class UnsupportedPixelFormat : public std::runtime_error {
   public:
    explicit UnsupportedPixelFormat(const std::string& name)
        : std::runtime_error("Unsupported pixel format \"" + name + "\""), m_name(name) {}
    const std::string& GetName() const { return m_name; }

   private:
    std::string m_name;
  };

  constexpr PLPixelFormat() = default;
  // Parses a name; throws UnsupportedPixelFormat when it is not made of the
  // channel names followed by bit counts.
  constexpr explicit PLPixelFormat(std::string_view name) { Parse(name); }

  // The registered format of that name.
  static const PLPixelFormat& FromName(std::string_view name);

  std::string GetName() const { return std::string(m_name, m_nameLength); }
  // The view points into this object and must not outlive it; GetName makes a copy instead.
  std::string_view Name() const { return std::string_view(m_name, m_nameLength); }
  int GetBitsPerPixel() const { return m_bitsPerPixel; }
  // Bit 0 is the lowest bit of the pixel value: for R5G6B5 the mask of R is 0xF800, of G 0x07E0
  // and of B 0x001F.
  std::uint64_t GetMask(Channel c) const { return m_masks[c]; }
  int GetChannelBits(Channel c) const;
  bool HasAlpha() const { return m_masks[A] != 0; }
  bool HasUnusedBits() const { return m_masks[X] != 0; }
  // 2^(bits per pixel - bits of X + bits of A), saturated; sizes palettes of
  // formats of 8 bits or fewer.
  std::uint64_t GetNumColours() const;
  // Exchanges the first "A" for "X" (alpha false) or back (alpha true).
  const PLPixelFormat& UseAlpha(bool alpha) const;

  bool operator==(const PLPixelFormat& o) const { return Name() == o.Name(); }
  bool operator!=(const PLPixelFormat& o) const { return !(*this == o); }

  static const PLPixelFormat DONTCARE;
  static const PLPixelFormat A1R5G5B5, A8B8G8R8, A8R8G8B8, B16G16R16, B5G5R5A1, B5G5R5X1, B5G6R5, B8G8R8,
      B8G8R8A8, B8G8R8X8, I8, L16, L1, L8, L8Cb8Cr8, L8Cbr8, R16G16B16, R5G6B5, R8G8B8, X1R5G5B5, X8B8G8R8,
      X8R8G8B8;

 private:
  // Longest accepted name; the array has one more element, so the text stays zero-terminated.
  static constexpr int kMaxName = 23;
  constexpr void Parse(std::string_view name);
  // Throwing is not allowed in constant evaluation, so a malformed name in one of the constants
  // stops the build, while at run time it raises the exception.
  [[noreturn]] static void Reject(std::string_view name) { throw UnsupportedPixelFormat(std::string(name)); }

  char m_name[kMaxName + 1] = {};
  int m_nameLength = 0;
  int m_bitsPerPixel = 0;
  std::uint64_t m_masks[NumChannels] = {};
};

constexpr void PLPixelFormat::Parse(std::string_view name) {
  if (name.size() > std::size_t(kMaxName)) Reject(name);
  constexpr std::string_view names[NumChannels] = {"R", "G", "B", "A", "I", "L", "Cbr",
                                                   "Cb", "Cr", "C", "M", "Y", "K", "X"};
  int channels[NumChannels] = {};
  int bits[NumChannels] = {};
  int count = 0;
  std::size_t pos = 0;
  while (pos < name.size()) {
    std::size_t end = pos;
    // Letters are taken greedily up to the first other character, so "Cbr8" is matched as "Cbr"
    // and not as "C" or "Cb".
    while (end < name.size() && ((name[end] >= 'A' && name[end] <= 'Z') || (name[end] >= 'a' && name[end] <= 'z')))
      ++end;
    const std::string_view letters = name.substr(pos, end - pos);
    int channel = -1;
    for (int c = 0; c < NumChannels; ++c)
      if (names[c] == letters) channel = c;
    if (channel < 0 || count == NumChannels) Reject(name);
    int n = 0;
    std::size_t digits = end;
    // Stopping once n reaches 1000 keeps a long run of digits from overflowing; such a value is
    // above 64 and is rejected below.
    while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9' && n < 1000)
      n = n * 10 + (name[digits++] - '0');
    if (digits == end || n < 1 || n > 64) Reject(name);
    channels[count] = channel;
    bits[count] = n;
    ++count;
    pos = digits;
  }
  int total = 0;
  for (int i = 0; i < count; ++i) total += bits[i];
  // Masks are 64 bits wide; a larger total would push the first channels out of them.
  if (total > 64) Reject(name);
  int before = 0;
  for (int i = 0; i < count; ++i) {
    // Shifting a 64-bit value by 64 is undefined, so a channel of the full width gets its ones
    // separately.
    const std::uint64_t ones = bits[i] == 64 ? ~std::uint64_t(0) : ((std::uint64_t(1) << bits[i]) - 1);
    // In A8R8G8B8 the total is 32, so A is shifted by 32 - 0 - 8 = 24 and B, with 24 bits before
    // it, by 0. The OR lets a channel named twice keep both of its ranges.
    m_masks[channels[i]] |= ones << (total - before - bits[i]);
    before += bits[i];
  }
  for (std::size_t i = 0; i < name.size(); ++i) m_name[i] = name[i];
  m_nameLength = int(name.size());
  m_bitsPerPixel = total;
}

// Defined after the class because a constexpr object needs the complete type and the body of
// Parse. A new format needs a declaration in the class, a definition here and an entry in
// kRegistry, or FromName will not find it.
inline constexpr PLPixelFormat PLPixelFormat::DONTCARE{};
inline constexpr PLPixelFormat PLPixelFormat::A1R5G5B5{"A1R5G5B5"};
inline constexpr PLPixelFormat PLPixelFormat::A8B8G8R8{"A8B8G8R8"};
inline constexpr PLPixelFormat PLPixelFormat::A8R8G8B8{"A8R8G8B8"};
inline constexpr PLPixelFormat PLPixelFormat::B16G16R16{"B16G16R16"};
inline constexpr PLPixelFormat PLPixelFormat::B5G5R5A1{"B5G5R5A1"};
inline constexpr PLPixelFormat PLPixelFormat::B5G5R5X1{"B5G5R5X1"};
inline constexpr PLPixelFormat PLPixelFormat::B5G6R5{"B5G6R5"};
inline constexpr PLPixelFormat PLPixelFormat::B8G8R8{"B8G8R8"};
inline constexpr PLPixelFormat PLPixelFormat::B8G8R8A8{"B8G8R8A8"};
inline constexpr PLPixelFormat PLPixelFormat::B8G8R8X8{"B8G8R8X8"};
inline constexpr PLPixelFormat PLPixelFormat::I8{"I8"};
inline constexpr PLPixelFormat PLPixelFormat::L16{"L16"};
inline constexpr PLPixelFormat PLPixelFormat::L1{"L1"};
inline constexpr PLPixelFormat PLPixelFormat::L8{"L8"};
inline constexpr PLPixelFormat PLPixelFormat::L8Cb8Cr8{"L8Cb8Cr8"};
inline constexpr PLPixelFormat PLPixelFormat::L8Cbr8{"L8Cbr8"};
inline constexpr PLPixelFormat PLPixelFormat::R16G16B16{"R16G16B16"};
inline constexpr PLPixelFormat PLPixelFormat::R5G6B5{"R5G6B5"};
inline constexpr PLPixelFormat PLPixelFormat::R8G8B8{"R8G8B8"};
inline constexpr PLPixelFormat PLPixelFormat::X1R5G5B5{"X1R5G5B5"};
inline constexpr PLPixelFormat PLPixelFormat::X8B8G8R8{"X8B8G8R8"};
inline constexpr PLPixelFormat PLPixelFormat::X8R8G8B8{"X8R8G8B8"};

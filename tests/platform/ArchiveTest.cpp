/*
 * Checks the archive's byte format from both sides: values are stored and compared with exact
 * expected bytes, then read back through a loading archive. A default-constructed archive stores
 * into a buffer, and one built from bytes reads them in order, so reads must repeat the order and
 * types of the writes. Strings get the closest look: their length forms, the choice between
 * Windows-1252 and UTF-16LE, and damaged input, which must end in an exception. The system's iconv
 * serves as an independent reference for the character tables.
 */
#include "platform/archive/Archive.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <optional>
#include <string>

#include "tests/platform/TempFolder.h"

namespace {
std::vector<std::uint8_t> Stored(const std::string& s) {
  CArchive ar;
  ar << s;
  return ar.Buffer();
}

// The C library's own converter, as an outside judge of our tables. Empty
// when it refuses the input.
std::optional<std::string> Iconv(const char* from, const char* to, const std::string& in) {
  // iconv_open takes the target encoding first, the reverse of this helper's parameter order.
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  // Four output bytes per input byte cover the conversions used here: a Windows-1252 byte becomes
  // at most three bytes of UTF-8, and an ASCII byte two of UTF-16.
  std::string out(in.size() * 4 + 8, '\0');
  char* src = const_cast<char*>(in.data());
  char* dst = out.data();
  std::size_t srcLeft = in.size(), dstLeft = out.size();
  std::size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
  iconv_close(cd);
  if (rc == static_cast<std::size_t>(-1)) return std::nullopt;
  // iconv counts dstLeft down as it writes, so what remains is the unused tail to cut off.
  out.resize(out.size() - dstLeft);
  return out;
}

// A result of generic also stands for a read that did not throw, so callers should expect only the
// more specific causes.
CArchiveException::Cause CauseOf(const std::vector<std::uint8_t>& bytes) {
  CArchive in(bytes);
  try {
    in.ReadString();
  } catch (const CArchiveException& e) {
    return e.cause();
  }
  return CArchiveException::generic;
}
}  // namespace

TEST(Archive, StringLengthPrefixes) {
  struct Case { std::size_t length; std::vector<std::uint8_t> prefix; };
  // The lengths sit on the borders between forms. One byte holds up to 254; 0xFF then announces a
  // 16-bit length, which stops at 0xFFFD because 0xFFFE there marks a wide string and 0xFFFF
  // announces a 32-bit length.
  const Case cases[] = {
      {0, {0x00}},
      {254, {0xFE}},
      {255, {0xFF, 0xFF, 0x00}},
      {0xFFFD, {0xFF, 0xFD, 0xFF}},
      {0xFFFE, {0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00}},
  };
  for (const auto& c : cases) {
    const auto bytes = Stored(std::string(c.length, 'x'));
    // Must stop the test on a mismatch, since the comparison below reads as many stored bytes as
    // the prefix has.
    ASSERT_EQ(bytes.size(), c.prefix.size() + c.length) << c.length;
    EXPECT_TRUE(std::equal(c.prefix.begin(), c.prefix.end(), bytes.begin())) << c.length;
    CArchive in(bytes);
    EXPECT_EQ(in.ReadString().size(), c.length);
    EXPECT_EQ(in.Remaining(), 0u);
  }
}

TEST(Archive, Windows1252AndWideStrings) {
  // "é" and "€" fit Windows-1252; the Greek letter needs the wide marker.
  EXPECT_EQ(Stored("\xC3\xA9\xE2\x82\xAC"), (std::vector<std::uint8_t>{2, 0xE9, 0x80}));
  const auto wide = Stored("a\xCE\xB1");
  // Three marker bytes, a count of 2 UTF-16 units rather than bytes, then U+0061 and U+03B1 with
  // the low byte first.
  EXPECT_EQ(wide, (std::vector<std::uint8_t>{0xFF, 0xFE, 0xFF, 2, 'a', 0, 0xB1, 0x03}));
  CArchive in(wide);
  EXPECT_EQ(in.ReadString(), "a\xCE\xB1");
}

TEST(Archive, Windows1252MatchesTheCLibrary) {
  // Without this check a missing converter would go unnoticed, because the loop skips the
  // comparison whenever iconv gives no result.
  ASSERT_TRUE(Iconv("CP1252", "UTF-8", "a").has_value()) << "the C library has no CP1252 converter";
  for (int b = 0; b < 256; ++b) {
    const std::string byte(1, static_cast<char>(b));
    const std::string utf8 = Cp1252ToUtf8(byte);
    if (auto expected = Iconv("CP1252", "UTF-8", byte)) {
      EXPECT_EQ(utf8, *expected) << b;
    }
    // Every byte, the five undefined ones too, comes back as itself.
    std::string back;
    EXPECT_TRUE(Utf8ToCp1252(utf8, back)) << b;
    EXPECT_EQ(back, byte) << b;
  }
  // Text that needs the wide marker is UTF-16LE as the C library writes it.
  const std::string text = "\xCE\xB1\xE2\x82\xAC\xF0\x9F\x9B\xB0 x";  // alpha, euro, a satellite, space, x
  const auto utf16 = Iconv("UTF-8", "UTF-16LE", text);
  ASSERT_TRUE(utf16.has_value());
  const auto stored = Stored(text);
  // Four bytes precede the text: the marker and a one-byte count. The satellite lies outside the
  // 16-bit range and takes two units, so five characters give 6 units, 12 bytes of text and 16 in
  // all.
  ASSERT_EQ(stored.size(), 4 + utf16->size());
  EXPECT_EQ(std::string(stored.begin() + 4, stored.end()), *utf16);
  EXPECT_EQ(stored[3], utf16->size() / 2);
  CArchive in(stored);
  EXPECT_EQ(in.ReadString(), text);
}

TEST(Archive, MalformedUtf8IsKeptAsWindows1252Bytes) {
  struct Case {
    const char* utf8;
    std::vector<std::uint8_t> stored;
  } cases[] = {
      {"\xC0\x80", {2, 0xC0, 0x80}},                // an overlong NUL stays two bytes
      {"\xED\xA0\x80", {3, 0xED, 0xA0, 0x80}},      // a surrogate
      {"\xF4\x90\x80\x80", {4, 0xF4, 0x90, 0x80, 0x80}},  // past U+10FFFF
      {"\xE9t\xE9", {3, 0xE9, 't', 0xE9}},          // Latin-1 bytes, not UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(Stored(c.utf8), c.stored) << c.utf8;
}

TEST(Archive, WideStringsWrittenByTheFramework) {
  // The marker may be followed by any of the three length forms.
  std::vector<std::uint8_t> longForm = {0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0, 'h', 0, 'i', 0, 9};
  // After the marker, 0xFF and 0xFFFF lead to the 32-bit count 2. The final 9 belongs to whatever
  // follows the string and must stay unread.
  CArchive in(longForm);
  EXPECT_EQ(in.ReadString(), "hi");
  EXPECT_EQ(in.Remaining(), 1u);

  struct Case {
    std::vector<std::uint8_t> bytes;
    CArchiveException::Cause cause;
  } damaged[] = {
      {{0xFF, 0xFE, 0xFF, 0xFF, 0xFE, 0xFF, 0}, CArchiveException::badString},  // marker twice
      {{0xFF, 0xFE, 0xFF, 2, 'a', 0, 'b'}, CArchiveException::endOfFile},      // half a character
      {{0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, CArchiveException::endOfFile},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, CArchiveException::badString},  // 64-bit length
      {{0xFF, 0x10}, CArchiveException::endOfFile},
  };
  for (const auto& c : damaged) EXPECT_EQ(CauseOf(c.bytes), c.cause) << c.bytes.size();
}

TEST(Archive, ReadsAreBoundedByTheData) {
  CArchive shortString(std::vector<std::uint8_t>{5, 'a', 'b'});
  EXPECT_THROW(shortString.ReadString(), CArchiveException);
  CArchive shortInt(std::vector<std::uint8_t>{1, 2, 3});
  std::uint32_t v = 0;
  EXPECT_THROW(shortInt >> v, CArchiveException);
  // Announces 0x7FFFFFFF characters with no data behind the length.
  CArchive hugeLength(std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F});
  EXPECT_THROW(hugeLength.ReadString(), CArchiveException);
}

TEST(Archive, IntegersAreLittleEndianAndCountsExtend) {
  CArchive ar;
  ar << std::uint32_t{0x01020304} << std::int16_t{-2} << 1.5f;
  ar.WriteCount(3);
  ar.WriteCount(0x12345);
  // Counts start at 16 bits, unlike string lengths: 3 takes two bytes, while 0x12345 needs the
  // 0xFFFF escape and four more.
  EXPECT_EQ(ar.Buffer(), (std::vector<std::uint8_t>{4, 3, 2, 1, 0xFE, 0xFF, 0, 0, 0xC0, 0x3F, 3, 0, 0xFF, 0xFF,
                                                    0x45, 0x23, 0x01, 0x00}));
  CArchive in(ar.Buffer());
  std::uint32_t a; std::int16_t b; float c;
  in >> a >> b >> c;
  EXPECT_EQ(in.ReadCount(), 3u);
  EXPECT_EQ(in.ReadCount(), 0x12345u);
  EXPECT_EQ(b, -2);
}

TEST(Archive, TimesAndFloatingPoint) {
  CArchive ar;
  ar.WriteTime32(-1);
  ar.WriteTime32(0x7FFFFFFF);
  ar.WriteTime64(2208988800);  // 2040-01-01, past the 32-bit range
  ar.WriteTime64(-86400);
  ar << 1.0 << -2.0f;
  EXPECT_EQ(ar.Buffer(), (std::vector<std::uint8_t>{
                             0xFF, 0xFF, 0xFF, 0xFF,                          // time32 -1
                             0xFF, 0xFF, 0xFF, 0x7F,                          // time32 2038-01-19
                             0x80, 0x7E, 0xAA, 0x83, 0, 0, 0, 0,              // time64 2040
                             0x80, 0xAE, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // time64 -86400
                             0, 0, 0, 0, 0, 0, 0xF0, 0x3F,                    // double 1.0
                             0, 0, 0, 0xC0}));                                // float -2.0
  CArchive in(ar.Buffer());
  EXPECT_EQ(in.ReadTime32(), -1);  // sign-extended, a time before 1970
  EXPECT_EQ(in.ReadTime32(), 0x7FFFFFFF);
  EXPECT_EQ(in.ReadTime64(), 2208988800);
  EXPECT_EQ(in.ReadTime64(), -86400);
  double d = 0;
  float f = 0;
  in >> d >> f;
  EXPECT_EQ(d, 1.0);
  EXPECT_EQ(f, -2.0f);
  // The reads above used up all 36 bytes, so one more must throw.
  EXPECT_THROW(in.ReadTime64(), CArchiveException);
}

TEST(Archive, WholeFiles) {
  TempFolder temp;  // of its own: several builds may run the suite at once
  const std::string dir = temp.path();
  CArchive out;
  out << std::uint32_t{7};
  ASSERT_TRUE(out.SaveTo(dir + "/archive-test.bin"));
  CArchive in;
  ASSERT_TRUE(CArchive::LoadFile(dir + "/archive-test.bin", in));
  // Loading turns the default-constructed archive, which would otherwise store, into a reading
  // one.
  EXPECT_TRUE(in.IsLoading());
  EXPECT_EQ(in.Remaining(), 4u);
  // File failures are reported by the return value; an exception here would fail the test.
  EXPECT_FALSE(CArchive::LoadFile(dir + "/no-such-archive.bin", in));
  EXPECT_FALSE(CArchive::LoadFile(dir, in));  // a folder
  EXPECT_FALSE(out.SaveTo(dir + "/no-such-folder/x.bin"));
}

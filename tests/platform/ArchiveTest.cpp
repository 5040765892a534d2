#include "platform/archive/Archive.h"

#include <gtest/gtest.h>

#include <string>

namespace {
std::vector<std::uint8_t> Stored(const std::string& s) {
  CArchive ar;
  ar << s;
  return ar.Buffer();
}
}  // namespace

TEST(Archive, StringLengthPrefixes) {
  struct Case { std::size_t length; std::vector<std::uint8_t> prefix; };
  const Case cases[] = {
      {0, {0x00}},
      {254, {0xFE}},
      {255, {0xFF, 0xFF, 0x00}},
      {0xFFFD, {0xFF, 0xFD, 0xFF}},
      {0xFFFE, {0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00}},
  };
  for (const auto& c : cases) {
    const auto bytes = Stored(std::string(c.length, 'x'));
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
  EXPECT_EQ(wide, (std::vector<std::uint8_t>{0xFF, 0xFE, 0xFF, 2, 'a', 0, 0xB1, 0x03}));
  CArchive in(wide);
  EXPECT_EQ(in.ReadString(), "a\xCE\xB1");
}

TEST(Archive, ReadsAreBoundedByTheData) {
  CArchive shortString(std::vector<std::uint8_t>{5, 'a', 'b'});
  EXPECT_THROW(shortString.ReadString(), CArchiveException);
  CArchive shortInt(std::vector<std::uint8_t>{1, 2, 3});
  std::uint32_t v = 0;
  EXPECT_THROW(shortInt >> v, CArchiveException);
  CArchive hugeLength(std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F});
  EXPECT_THROW(hugeLength.ReadString(), CArchiveException);
}

TEST(Archive, IntegersAreLittleEndianAndCountsExtend) {
  CArchive ar;
  ar << std::uint32_t{0x01020304} << std::int16_t{-2} << 1.5f;
  ar.WriteCount(3);
  ar.WriteCount(0x12345);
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
  EXPECT_THROW(in.ReadTime64(), CArchiveException);
}

TEST(Archive, WholeFiles) {
  const std::string dir = ::testing::TempDir();
  CArchive out;
  out << std::uint32_t{7};
  ASSERT_TRUE(out.SaveTo(dir + "/archive-test.bin"));
  CArchive in;
  ASSERT_TRUE(CArchive::LoadFile(dir + "/archive-test.bin", in));
  EXPECT_TRUE(in.IsLoading());
  EXPECT_EQ(in.Remaining(), 4u);
  EXPECT_FALSE(CArchive::LoadFile(dir + "/no-such-archive.bin", in));
  EXPECT_FALSE(CArchive::LoadFile(dir, in));  // a folder
  EXPECT_FALSE(out.SaveTo(dir + "/no-such-folder/x.bin"));
}

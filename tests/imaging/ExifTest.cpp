/*
 * Checks that the EXIF reader turns raw APP1 blocks into keyed value texts, both on its own and
 * through the JPEG decoder. A small builder lays out blocks byte by byte in either byte order, so
 * each case can state a tag, format, count and value freely, including ones no real writer would
 * produce. Malformed directories must raise code 14, while a broken maker note may cost only its
 * own entries. The last test uses cjpeg and exiftool for real files, then splices built blocks
 * into plain JPEGs.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/PLAnyBmp.h"
#include "imaging/PLAnyPicDecoder.h"
#include "imaging/PLExif.h"
#include "imaging/PLJPEGDecoder.h"
#include "tests/imaging/ImageFileSupport.h"
#include "tests/platform/TempFolder.h"

namespace {

// The exit status is dropped, so a failing tool shows up only as output that differs from the
// expected text.
std::string ExiftoolSays(const std::string& command) {
  std::string out;
  RunTool(command, &out);
  return out;
}

// Nothing ties count or format to the size of value: Build() writes them as given, which is how
// the malformed cases declare 70000 elements with no bytes behind them.
struct Tag {
  std::uint16_t tag, format;
  std::uint32_t count;
  std::vector<std::uint8_t> value;  // in the block's byte order
};

// An APP1 EXIF block: the main directory and, when given, a sub directory
// (linked by tag 8769); values longer than four bytes follow the directories.
class ExifBlock {
 public:
  // `gap` bytes lie between the TIFF header and the main directory.
  explicit ExifBlock(bool bigEndian, std::uint32_t gap = 0) : m_big(bigEndian), m_gap(gap) {}
  // Multi-byte values must come from the same ExifBlock that builds the block, or their byte order
  // will not match the header's II or MM.
  std::vector<std::uint8_t> U16(unsigned v) const {
    return m_big ? std::vector<std::uint8_t>{std::uint8_t(v >> 8), std::uint8_t(v)}
                 : std::vector<std::uint8_t>{std::uint8_t(v), std::uint8_t(v >> 8)};
  }
  std::vector<std::uint8_t> U32(std::uint32_t v) const {
    std::vector<std::uint8_t> b(4);
    // Byte i counts from the least significant one, so it lands at index 3 - i for big endian:
    // 0x01020304 becomes 01 02 03 04 there and 04 03 02 01 otherwise.
    for (int i = 0; i < 4; ++i) b[std::size_t(m_big ? 3 - i : i)] = std::uint8_t(v >> (8 * i));
    return b;
  }
  std::vector<std::uint8_t> Rational(std::uint32_t n, std::uint32_t d) const {
    std::vector<std::uint8_t> b = U32(n), c = U32(d);
    b.insert(b.end(), c.begin(), c.end());
    return b;
  }
  // All sizes are worked out before anything is written, because directory entries need offsets to
  // data that comes later. The main tags are taken by value since the link to the sub directory is
  // added to them.
  std::vector<std::uint8_t> Build(std::vector<Tag> main, const std::vector<Tag>& sub) const {
    // A directory is a 2-byte entry count, 12 bytes per entry and a 4-byte link to the next one.
    // The link entry must be counted here although it is added two lines below; three tags plus
    // the link give 2 + 48 + 4 = 54 bytes.
    const std::uint32_t mainSize = 2 + 12 * std::uint32_t(main.size() + (sub.empty() ? 0 : 1)) + 4;
    // Offsets count from the TIFF header, not from the start of the block, so the 6 bytes of the
    // Exif signature are left out. The 8 is the TIFF header itself.
    const std::uint32_t subAt = 8 + m_gap + mainSize;
    if (!sub.empty()) main.push_back({0x8769, 4, 1, U32(subAt)});
    const std::uint32_t subSize = sub.empty() ? 0 : 2 + 12 * std::uint32_t(sub.size()) + 4;
    std::uint32_t dataAt = subAt + subSize;
    std::vector<std::uint8_t> tiff = m_big ? std::vector<std::uint8_t>{'M', 'M'} : std::vector<std::uint8_t>{'I', 'I'};
    Append(tiff, U16(42));
    Append(tiff, U32(8 + m_gap));
    // The filler is not zero on purpose of detection: a reader that ignored the header's offset
    // would find an entry count of 0xEEEE in either byte order.
    tiff.resize(tiff.size() + m_gap, 0xEE);
    std::vector<std::uint8_t> data;
    // Both calls share tiff and data, so the main directory has to be written first: subAt and
    // dataAt assume that order, and the long values of the sub directory queue up behind those of
    // the main one.
    const auto directory = [&](const std::vector<Tag>& tags) {
      Append(tiff, U16(unsigned(tags.size())));
      for (const Tag& t : tags) {
        Append(tiff, U16(t.tag));
        Append(tiff, U16(t.format));
        Append(tiff, U32(t.count));
        if (t.value.size() > 4) {
          Append(tiff, U32(dataAt + std::uint32_t(data.size())));
          Append(data, t.value);
        } else {
          std::vector<std::uint8_t> v = t.value;
          // Padding goes behind the value, since short values are left-justified in the 4-byte
          // field. A big-endian 16-bit 2 must read 00 02 00 00, not 00 00 00 02.
          v.resize(4, 0);
          Append(tiff, v);
        }
      }
      Append(tiff, U32(0));
    };
    directory(main);
    if (!sub.empty()) directory(sub);
    Append(tiff, data);
    // The signature is put in front only now, so that positions in tiff equal the offsets stored
    // in the directories.
    std::vector<std::uint8_t> block = {'E', 'x', 'i', 'f', 0, 0};
    Append(block, tiff);
    return block;
  }
  static std::vector<std::uint8_t> Text(const std::string& s) {
    std::vector<std::uint8_t> v(s.begin(), s.end());
    v.push_back(0);
    return v;
  }

 private:
  static void Append(std::vector<std::uint8_t>& to, const std::vector<std::uint8_t>& more) {
    to.insert(to.end(), more.begin(), more.end());
  }
  bool m_big;
  std::uint32_t m_gap;
};

TEST(ExifReader, EntriesGetTheirKeysAndValueTexts) {
  for (bool big : {true, false}) {
    SCOPED_TRACE(big ? "MM" : "II");
    ExifBlock b(big);
    const std::vector<std::uint8_t> block =
        b.Build({{0x010F, 2, 6, ExifBlock::Text("Nikon")},
                 {0x0128, 3, 1, b.U16(2)},
                 {0x011A, 5, 1, b.Rational(300, 1)}},
                {{0x829A, 5, 1, b.Rational(1, 250)},
                 {0x829D, 5, 1, b.Rational(28, 10)},
                 {0x9202, 5, 1, b.Rational(3, 1)},
                 {0x9201, 10, 1, b.Rational(8, 1)},
                 {0x9999, 3, 1, b.U16(7)},
                 {0x9207, 3, 1, b.U16(5)},
                 {0x9209, 3, 1, b.U16(99)},
                 {0x920A, 5, 1, b.Rational(35, 2)},
                 {0x9101, 7, 4, {1, 2, 3, 0}},
                 {0x9286, 7, 20, std::vector<std::uint8_t>(20, 0xC8)},
                 {0x9003, 2, 10, ExifBlock::Text("a\tb\x01z end")}});
    PLExifReader r;
    r.ReadFromBlock(block.data(), block.size());
    // Lookups ignore case, and a tag without a name is keyed by its hex number, as in Sub.9999.
    // The two APEX values are converted: aperture 3 gives 2^(3/2), about 2.8, and shutter speed 8
    // gives 2^-8, or 1/256 s. A metering or flash number without a known meaning stays a number,
    // long binary values stop after 16 bytes, and control characters are escaped.
    struct Case {
      const char* key;
      const char* value;
    } cases[] = {
        {"Main.Make", "Nikon"},
        {"main.make", "Nikon"},
        {"Main.ResUnit", "inch"},
        {"Main.XRes", "300/1"},
        {"Sub.Shutter", "1/250 s"},
        {"Sub.FStop", "f2.8"},
        {"Sub.Aperturea", "f2.8"},
        {"Sub.Shuttera", "1/256 s"},
        {"Sub.9999", "7"},
        {"Sub.Meter", "Multi-segment"},
        {"Sub.Flash", "99"},
        {"Sub.Focal", "17.5 mm"},
        {"Sub.CompConfig", "YCbCr"},
        {"Sub.User", "{ c8 c8 c8 c8 c8 c8 c8 c8 c8 c8 c8 c8 c8 c8 c8 c8 ... }"},
        {"Sub.OrigTime", "a\\tb\\0x01z end"},
        {"Sub.Missing", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(r.GetValueText(c.key), c.value) << c.key;
    // Three tags plus the 8769 link, which is kept as an entry of its own.
    EXPECT_EQ(r.GetMainEntries().size(), 4u);
    EXPECT_EQ(r.GetSubEntries().size(), 11u);
    ASSERT_NE(r.Find("SUB.FSTOP"), nullptr);
    EXPECT_STREQ(r.Find("Sub.FStop")->GetDescription(), "F-Stop");
  }
}

TEST(ExifReader, ExposureTimesAndResolutionUnits) {
  ExifBlock b(false);
  // Times of a second or more print as seconds, shorter ones are reduced to one over something
  // (10/2500 becomes 1/250), and a zero denominator must be printed without dividing by it.
  struct Case {
    Tag tag;
    const char* key;
    const char* value;
  } cases[] = {
      {{0x829A, 5, 1, b.Rational(2, 1)}, "Sub.Shutter", "2 s"},
      {{0x829A, 5, 1, b.Rational(10, 2500)}, "Sub.Shutter", "1/250 s"},
      {{0x829A, 5, 1, b.Rational(1, 0)}, "Sub.Shutter", "1/0 s"},
      {{0x0128, 3, 1, b.U16(5)}, "Main.ResUnit", "5"},
      {{0x0128, 3, 1, b.U16(3)}, "Main.ResUnit", "cm"},
  };
  for (const Case& c : cases) {
    // Picks the directory by tag number: 0x0128 goes to the main one and 0x829A to the sub one,
    // where the main directory then holds just the link.
    const bool main = c.tag.tag < 0x8000;
    const std::vector<std::uint8_t> block = main ? b.Build({c.tag}, {}) : b.Build({}, {c.tag});
    PLExifReader r;
    r.ReadFromBlock(block.data(), block.size());
    EXPECT_EQ(r.GetValueText(c.key), c.value) << c.value;
  }
}

TEST(ExifReader, MalformedBlocksOutsideTheMakerNoteFailWithCodeFourteen) {
  ExifBlock b(false);
  std::vector<std::uint8_t> farOffset = b.Build({{0x010F, 2, 40, std::vector<std::uint8_t>(40, 'x')}}, {});
  // 6 signature bytes, 8 of TIFF header and 2 of entry count put the first entry at 16, and its
  // value field 8 bytes further at 24. The offset changes from 26 to 240, while the block is only
  // 72 bytes long.
  farOffset[6 + 10 + 8] = 0xF0;  // the value offset points far beyond the block
  // Count and byte size are checked separately: 9000 elements are fewer than 70000, but at 8 bytes
  // each for format 12 they make 72000 bytes. The cut directory keeps 20 bytes, which end 4 bytes
  // into its first entry.
  struct Case {
    const char* what;
    std::vector<std::uint8_t> block;
    const char* error;  // null when it is read (or ignored) without error
  } cases[] = {
      {"format 13", b.Build({{0x010F, 13, 1, {1}}}, {}), "EXIF Tag format field not understood"},
      {"format 0 in the sub directory", b.Build({}, {{0x829A, 0, 1, {1}}}), "EXIF Tag format field not understood"},
      {"count too large", b.Build({{0x010F, 2, 70000, {}}}, {}), "EXIF NoComp field not understood"},
      {"size too large", b.Build({{0x010F, 12, 9000, {}}}, {}), "EXIF NoComp field not understood"},
      {"not Exif", {'J', 'F', 'I', 'F', 0, 0, 'I', 'I'}, nullptr},
      {"value outside the block", farOffset, nullptr},
      {"directory cut", std::vector<std::uint8_t>(farOffset.begin(), farOffset.begin() + 20), "EXIF data ends inside a directory"},
  };
  for (const Case& c : cases) {
    PLExifReader r;
    try {
      r.ReadFromBlock(c.block.data(), c.block.size());
      EXPECT_EQ(c.error, nullptr) << c.what;
    } catch (const PLTextException& e) {
      EXPECT_EQ(e.GetCode(), 14) << c.what;
      // If a case that should pass throws, the empty string stands in for its null error and makes
      // the comparison fail.
      EXPECT_STREQ(e.GetText(), c.error ? c.error : "") << c.what;
    }
  }
}

TEST(ExifReader, CanonMakerNotesAreExpandedAndBrokenOnesIgnored) {
  ExifBlock b(false);
  // Settings 1: element 1 (Macro) = 2, element 4 (Flash) = 3; custom functions: 2 entries.
  std::vector<std::uint8_t> set1;
  for (unsigned v : {10u, 2u, 0u, 0u, 3u, 0u}) {
    auto w = b.U16(v);
    set1.insert(set1.end(), w.begin(), w.end());
  }
  std::vector<std::uint8_t> custom;
  // Each word after the first packs a function number in the high byte and its setting in the low
  // byte: 0x0101 is function 1 set to 1, and 0x0E05 is function 14 set to 5.
  for (unsigned v : {6u, 0x0101u, 0x0E05u}) {
    auto w = b.U16(v);
    custom.insert(custom.end(), w.begin(), w.end());
  }
  // The maker note is itself a directory; its values sit after it, with offsets from the TIFF header.
  const auto note = [&](std::uint32_t noteAt) {
    std::vector<std::uint8_t> n = b.U16(4);
    // The value is appended without padding, so callers must pass exactly four bytes or the
    // following entries shift.
    const auto entry = [&](unsigned tag, unsigned format, std::uint32_t count, std::vector<std::uint8_t> value) {
      for (auto part : {b.U16(tag), b.U16(format), b.U32(count), value}) n.insert(n.end(), part.begin(), part.end());
    };
    const std::uint32_t valuesAt = noteAt + 2 + 4 * 12 + 4;
    entry(0x0001, 3, 6, b.U32(valuesAt));
    // The custom functions follow the six 16-bit settings, hence 12 bytes further on.
    entry(0x000F, 3, 3, b.U32(valuesAt + 12));
    // Shown with the last four digits split off: 1234567 / 10000 is 123, remainder 4567.
    entry(0x0008, 4, 1, b.U32(1234567));
    // The upper half prints as hex, 00A3, and the lower half as decimal: 0xC001 is 49153.
    entry(0x000C, 4, 1, b.U32(0x00A3C001));
    n.insert(n.end(), 4, 0);
    n.insert(n.end(), set1.begin(), set1.end());
    n.insert(n.end(), custom.begin(), custom.end());
    return n;
  };
  // Where the maker note's value lands: after both directories (2 main entries and the link, 1 sub entry).
  const std::uint32_t noteAt = 8 + (2 + 12 * 3 + 4) + (2 + 12 + 4) + 6;  // after the Make text
  std::vector<std::uint8_t> noteBytes = note(noteAt);
  const std::vector<std::uint8_t> block =
      b.Build({{0x010F, 2, 6, ExifBlock::Text("Canon")}, {0x0110, 2, 4, ExifBlock::Text("D30")}},
              {{0x927C, 7, std::uint32_t(noteBytes.size()), noteBytes}});
  PLExifReader r;
  r.ReadFromBlock(block.data(), block.size());
  EXPECT_EQ(r.GetValueText("Canon.CnSet1.Macro"), "2");
  EXPECT_EQ(r.GetValueText("Canon.CnSet1.Flash"), "3");
  EXPECT_EQ(r.GetValueText("CanonCFn.NoiseRed"), "1");
  EXPECT_EQ(r.GetValueText("CanonCFn.14"), "5");
  EXPECT_EQ(r.GetValueText("Canon.ImageNo"), "123-4567");
  EXPECT_EQ(r.GetValueText("Canon.SerialNo"), "00A349153");
  EXPECT_FALSE(r.GetMakerEntries().empty());

  // A maker note whose directory is broken costs only the maker entries.
  std::vector<std::uint8_t> broken = block;
  const std::size_t noteInBlock = 6 + noteAt;
  // Skips the note's entry count and the first tag. The low byte comes first in this little-endian
  // block, so format 3 becomes 99.
  broken[noteInBlock + 2 + 2] = 99;  // first entry's format
  PLExifReader r2;
  EXPECT_NO_THROW(r2.ReadFromBlock(broken.data(), broken.size()));
  EXPECT_TRUE(r2.GetMakerEntries().empty());
  EXPECT_EQ(r2.GetValueText("Main.Make"), "Canon");
  EXPECT_EQ(r2.GetValueText("Canon.CnSet1.Macro"), "");
}

// JPEG files with EXIF blocks made by exiftool decode, with their entries; a
// block with a bad format fails the decode with code 14.
TEST(ExifReader, JpegFilesOfExiftoolCarryTheirEntries) {
  TempFolder dir;
  WriteTestPpm(dir / "in.ppm", 8, 8);
  ASSERT_EQ(RunTool("cd " + Quote(dir.path()) +
                    " && cjpeg in.ppm > a.jpg && exiftool -q -overwrite_original -Make=FUJIFILM -Model=X "
                    "-ExposureTime=1/60 -FNumber=5.6 -ISO=200 -MeteringMode=Spot -FocalLength=35 a.jpg"),
            0);
  PLJPEGDecoder d;
  PLAnyBmp bmp;
  d.OpenFile(dir / "a.jpg");
  ASSERT_NE(d.GetExifData(), nullptr);
  const PLExifReader& exif = *d.GetExifData();
  EXPECT_EQ(exif.GetValueText("Main.Make"), "FUJIFILM");
  EXPECT_EQ(exif.GetValueText("Sub.Shutter"), "1/60 s");
  EXPECT_EQ(exif.GetValueText("Sub.FStop"), "f5.6");
  EXPECT_EQ(exif.GetValueText("Sub.Iso"), "200");
  EXPECT_EQ(exif.GetValueText("Sub.Meter"), "Spot");
  EXPECT_EQ(exif.GetValueText("Sub.Focal"), "35 mm");
  d.Close();

  // The main directory where the TIFF header says, not right after it: exiftool reads the same.
  RunTool("cjpeg " + Quote(dir / "in.ppm") + " > " + Quote(dir / "plain.jpg"));
  for (bool big : {false, true}) {
    ExifBlock far(big, 12);
    const std::vector<std::uint8_t> block = far.Build({{0x010F, 2, 6, ExifBlock::Text("Pentax")}},
                                                      {{0x829D, 5, 1, far.Rational(28, 10)}});
    std::vector<unsigned char> jpeg = ReadFileBytes(dir / "plain.jpg");
    // The segment length is big endian whatever the block's own byte order, and it counts its own
    // two bytes but not the FF E1 marker.
    std::vector<unsigned char> marker = {0xFF, 0xE1, (unsigned char)((block.size() + 2) >> 8), (unsigned char)(block.size() + 2)};
    marker.insert(marker.end(), block.begin(), block.end());
    // The first two bytes are the start-of-image marker, which must stay in front.
    jpeg.insert(jpeg.begin() + 2, marker.begin(), marker.end());
    WriteFileBytes(dir / "far.jpg", jpeg);
    EXPECT_EQ(ExiftoolSays("exiftool -s3 -Make -FNumber " + Quote(dir / "far.jpg")), "Pentax\n2.8\n");
    d.OpenFile(dir / "far.jpg");
    EXPECT_EQ(d.GetExifData()->GetValueText("Main.Make"), "Pentax");
    EXPECT_EQ(d.GetExifData()->GetValueText("Sub.FStop"), "f2.8");
    d.Close();
  }

  // Splice a block with format 13 in after the start of image.
  ExifBlock b(true);
  const std::vector<std::uint8_t> bad = b.Build({{0x010F, 13, 1, {1}}}, {});
  std::vector<unsigned char> jpeg = ReadFileBytes(dir / "in.jpg.none");
  RunTool("cjpeg " + Quote(dir / "in.ppm") + " > " + Quote(dir / "b.jpg"));
  jpeg = ReadFileBytes(dir / "b.jpg");
  std::vector<unsigned char> marker = {0xFF, 0xE1, (unsigned char)((bad.size() + 2) >> 8), (unsigned char)(bad.size() + 2)};
  marker.insert(marker.end(), bad.begin(), bad.end());
  jpeg.insert(jpeg.begin() + 2, marker.begin(), marker.end());
  PLAnyPicDecoder any;
  try {
    any.DecodeMemory(jpeg.data(), int(jpeg.size()), &bmp);
    FAIL();
  } catch (const PLTextException& e) {
    EXPECT_EQ(e.GetCode(), 14);
    EXPECT_STREQ(e.GetText(), "EXIF Tag format field not understood");
  }
  // The decoder must let go of its data source even when decoding ends in an exception.
  EXPECT_EQ(any.GetDataSource(), nullptr);
}

}  // namespace

/*
 * Exercises the reader of data definition text, where key:=value statements are grouped into
 * sub-images that each open with a "$" keyword. Most tests hand a whole text to a block through
 * ParseText and inspect the sub-images it built. Two drive a sub-image's Parse and
 * GetNextStatement directly, with one position variable that successive calls move along the text.
 */
#include "satdata/xrit/DataDefinition.h"

#include <gtest/gtest.h>

namespace {

TEST(DataDefinition, OneHalftoneSubImage) {
  CXRITDataDefinitionBlock block;
  // Five statements leave two table entries: the "$" statement supplies kind and value, and the
  // two keys with a leading underscore become name and unit.
  ASSERT_TRUE(block.ParseText("$HALFTONE:=8\r\n_NAME:=infrared\r\n_UNIT:=KELVIN\r\n0:=330.0\r\n1:=329.5\r\n"));
  ASSERT_EQ(block.GetSubImages().size(), 1u);
  const CXRITDataDefinitionSubImage& sub = block.GetSubImages()[0];
  EXPECT_EQ(sub.GetKind(), CXRITDataDefinitionSubImage::kindHalftone);
  EXPECT_EQ(sub.GetValue(), 8);
  EXPECT_EQ(sub.GetName(), "infrared");
  EXPECT_EQ(sub.GetUnit(), "KELVIN");
  EXPECT_EQ(sub.GetTable(), (std::map<std::int32_t, std::string>{{0, "330.0"}, {1, "329.5"}}));
}

TEST(DataDefinition, SubImagesKeysAndEnds) {
  struct Case {
    const char* what;
    std::string text;
    bool parses;
    // Compared with GetKind by number, so renumbering the kinds breaks these rows: 0 is $HALFTONE,
    // 1 is $DISCRETE and 2 is $OVERLAY.
    std::vector<std::int32_t> kinds;
    std::vector<std::size_t> tableSizes;
  };
  const Case cases[] = {
      {"two sub-images", "$HALFTONE:=10\r\n0:=1\r\n$DISCRETE:=2\r\n5:=x\r\n6:=y\r\n", true, {0, 1}, {1, 2}},
      {"statements before the first sub-image are skipped", "HEADER:=1\r\n$OVERLAY:=1\r\n1:=a\r\n", true, {2}, {1}},
      {"unknown keyword ends the block", "$HALFTONE:=8\r\n0:=1\r\n$PICTURE:=1\r\n1:=b\r\n", true, {0}, {1}},
      {"first sub-image unknown", "$PICTURE:=1\r\n1:=b\r\n$HALFTONE:=8\r\n", false, {}, {}},
      {"negative and non-numeric keys", "$HALFTONE:=8\n-5:=m\nA1:=x\n.5:=half\n", true, {0}, {2}},
      {"text without a further separator ends", "$HALFTONE:=8\r\n1:=a\r\ntrailing words\r\n", true, {0}, {1}},
      {"empty text", "", false, {}, {}},
      {"no statement at all", "plain words", false, {}, {}},
      {"last statement without terminator", "$HALFTONE:=4\r\n3:=  spaced value  ", true, {0}, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CXRITDataDefinitionBlock block;
    EXPECT_EQ(block.ParseText(c.text), c.parses);
    // Has to stop the test on a mismatch, because the loop below indexes the sub-images by the
    // expected count.
    ASSERT_EQ(block.GetSubImages().size(), c.kinds.size());
    for (std::size_t i = 0; i < c.kinds.size(); ++i) {
      EXPECT_EQ(block.GetSubImages()[i].GetKind(), c.kinds[i]);
      EXPECT_EQ(block.GetSubImages()[i].GetTable().size(), c.tableSizes[i]);
    }
  }
}

TEST(DataDefinition, TableKeysAndValues) {
  CXRITDataDefinitionBlock block;
  ASSERT_TRUE(block.ParseText("$HALFTONE:=8\n-5:=m\nA1:=x\n.5:=half\n3:=  spaced value  "));
  const auto& table = block.GetSubImages()[0].GetTable();
  EXPECT_EQ(table.at(-5), "m");
  // The key .5 is filed under 0, its fraction cut off.
  EXPECT_EQ(table.at(0), "half");
  EXPECT_EQ(table.at(3), "spaced value");
  EXPECT_EQ(table.count(1), 0u);
}

TEST(DataDefinition, SecondSubImageStartsAtItsOwnStatement) {
  const std::string text = "$HALFTONE:=10\r\n0:=1\r\n$DISCRETE:=2\r\n";
  CXRITDataDefinitionSubImage sub;
  std::size_t position = 0;
  ASSERT_TRUE(sub.Parse(text, position));
  // Position rests on the line end before "$DISCRETE", which trims away.
  std::string key, value;
  ASSERT_TRUE(sub.GetNextStatement(text, position, key, value));
  EXPECT_EQ(key, "$DISCRETE");
  EXPECT_EQ(value, "2");
  // The second keyword was the last statement, so a further call reports the end.
  EXPECT_FALSE(sub.GetNextStatement(text, position, key, value));
}

TEST(DataDefinition, StatementEndsAtFirstCarriageReturnElseLineFeed) {
  CXRITDataDefinitionSubImage reader;
  std::string key, value;
  std::size_t position = 0;
  const std::string mixed = "a:=1\nb:=2\rc:=3";
  // The carriage return at offset 9 wins over the earlier line feed at offset 4, which therefore
  // stays inside the value.
  ASSERT_TRUE(reader.GetNextStatement(mixed, position, key, value));
  EXPECT_EQ(value, "1\nb:=2");
  position = 0;
  ASSERT_TRUE(reader.GetNextStatement("a:=1\nb:=2", position, key, value));
  EXPECT_EQ(value, "1");
  // Without a carriage return the line feed at offset 4 ends the statement, and the position moves
  // one past it.
  EXPECT_EQ(position, 5u);
  position = 99;
  EXPECT_FALSE(reader.GetNextStatement(mixed, position, key, value));
}

TEST(DataDefinition, CopiesAreIndependent) {
  CXRITDataDefinitionBlock block;
  ASSERT_TRUE(block.ParseText("$HALFTONE:=8\r\n_NAME:=n\r\n0:=1\r\n$OVERLAY:=1\r\n"));
  CXRITDataDefinitionBlock copy;
  copy.Copy(block);
  // Clearing the source before reading the copy would expose storage shared between the two.
  block.Clear();
  ASSERT_EQ(copy.GetSubImages().size(), 2u);
  EXPECT_EQ(copy.GetSubImages()[0].GetName(), "n");
  EXPECT_EQ(copy.GetSubImages()[0].GetTable().size(), 1u);
  EXPECT_TRUE(block.GetSubImages().empty());
}

}  // namespace

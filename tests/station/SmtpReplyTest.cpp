/*
 * Tests that CSmtpReplyReader finds the same replies however the incoming bytes are divided, and
 * that it refuses input that never completes a line. Bytes go in through Feed, and finished
 * replies are taken out with Next until it returns false. The kept fuzz inputs go through the fuzz
 * target's own check.
 */
#include "station/SmtpReply.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "fuzz/SmtpReplyFuzzInput.h"
#include "tests/support/FuzzFixtures.h"

namespace {

std::vector<CSmtpReplyReader::Reply> ReadAll(const std::string& bytes, std::size_t piece) {
  CSmtpReplyReader reader;
  std::vector<CSmtpReplyReader::Reply> replies;
  CSmtpReplyReader::Reply r;
  // The last piece may be shorter. Replies are drained after every piece, so one that finishes
  // early is collected before more bytes arrive.
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    EXPECT_TRUE(reader.Feed(bytes.data() + at, std::min(piece, bytes.size() - at)));
    while (reader.Next(&r)) replies.push_back(r);
  }
  return replies;
}

// Every split of a dialogue's replies, down to single bytes, reads the same
// replies; a reply is whole only at its final line.
TEST(SmtpReplyReader, RepliesAreTheSameWhereverTheBytesAreSplit) {
  // Five replies: two with continuation lines, one ended by a bare line feed, and two without a
  // valid three-digit code.
  const std::string bytes =
      "220-mail.example.org\r\n220 ready\r\n"
      "250-mail.example.org\r\n250-SIZE 100\r\n250 AUTH LOGIN\r\n"
      "550 no\n"
      "abc\r\n"
      "25\r\n";
  for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, bytes.size()}) {
    SCOPED_TRACE(piece);
    const auto replies = ReadAll(bytes, piece);
    ASSERT_EQ(replies.size(), 5u);
    EXPECT_EQ(replies[0].code, 220);
    EXPECT_EQ(replies[0].lines, (std::vector<std::string>{"220-mail.example.org", "220 ready"}));
    EXPECT_EQ(replies[1].code, 250);
    EXPECT_EQ(replies[1].lines.size(), 3u);
    EXPECT_EQ(replies[2].code, 550);
    EXPECT_EQ(replies[3].code, 0);  // no code: a refusal
    EXPECT_EQ(replies[4].code, 0);
  }
  CSmtpReplyReader reader;
  // The 24 bytes stop inside the final line, after a complete continuation line, so no reply is
  // ready yet.
  reader.Feed("250-more to come\r\n250 la", 24);
  EXPECT_FALSE(reader.Next(nullptr));
  reader.Feed("st\r\n", 4);
  EXPECT_TRUE(reader.Next(nullptr));
}

TEST(SmtpReplyReader, AReplyThatNeverEndsIsCutOff) {
  CSmtpReplyReader reader;
  // Has no line end, so up to 100 feeds offer 100,000 bytes of a single line; the loop stops at
  // the first refusal.
  const std::string line(1000, '2');
  bool accepted = true;
  for (int i = 0; i < 100 && accepted; ++i) accepted = reader.Feed(line.data(), line.size());
  EXPECT_FALSE(accepted);
  EXPECT_TRUE(reader.Overflowed());
  EXPECT_FALSE(reader.Next(nullptr));
}

// Inputs kept from fuzzing, read as the fuzz target reads them.
TEST(SmtpReplyFuzzFixtures, EveryKeptInputReadsTheSameWhateverTheSplit) {
  const auto inputs = KeptFuzzInputs("smtp_reply");
  // With no inputs the loop below would pass without checking anything.
  ASSERT_FALSE(inputs.empty());
  for (const auto& [name, bytes] : inputs)
    EXPECT_TRUE(ReadSmtpReplyBytes(bytes.data(), bytes.size())) << name;
}

}  // namespace

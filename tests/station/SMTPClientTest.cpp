/*
 * Exercises an SMTP client, its message type and a base64 coder with GoogleTest, mostly over
 * connections to 127.0.0.1. The loopback tests talk to an aiosmtpd process and read back the
 * envelope and message it recorded, which shows what a real server makes of the mail. The scripted
 * tests use a server that answers each command with chosen pieces of text and logs what the client
 * sent, so replies, refusals and silence can be staged exactly. In both, the client gets host and
 * port first, then SendMail runs the dialogue, and its result code is compared with the server's
 * record. The last tests call the address, body and base64 functions directly, without a server.
 */
#include "station/SMTPClient.h"

#include <gtest/gtest.h>

#include <ctime>

#include "station/Base64.h"
#include "station/UtcTime.h"
#include "tests/station/SmtpTestSupport.h"

namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Returns one header line without its CR LF, or an empty string when the header is absent. The
// search runs backwards from the blank line that ends the headers, so body text that looks like a
// header can't match.
std::string HeaderLine(const std::string& message, const std::string& name) {
  std::size_t pos = message.rfind("\r\n" + name + ": ", message.find("\r\n\r\n"));
  // The first header has no CR LF before it, so the search above misses it and it needs its own
  // test. In the other case the 2 skips the CR LF that was matched in front of the name.
  if (message.rfind(name + ": ", 0) == 0) pos = 0;
  else if (pos == std::string::npos) return {};
  else pos += 2;
  return message.substr(pos, message.find("\r\n", pos) - pos);
}

// GoogleTest builds a new fixture for each test, so every test has its own server and client, and
// message numbers start again at 1. A skip in SetUp also keeps the test body from running, which
// is why a machine without aiosmtpd reports a skip instead of failures.
class LoopbackSmtpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!m_server.Running()) GTEST_SKIP() << "aiosmtpd could not be started with /usr/bin/python3";
    m_client.SetServer("127.0.0.1");
    m_client.SetPort(m_server.Port());
  }
  LoopbackSmtpServer m_server;
  CSMTPClient m_client;
};

// Envelope addresses are stripped, headers keep the display forms, the Date
// line parses and carries the local offset, and a body line of a lone "."
// arrives instead of ending the message.
TEST_F(LoopbackSmtpTest, MessageArrivesWithItsEnvelopeHeadersAndEveryBodyLine) {
  // Must be in place before SendMail and stay until the offset is computed below, because the Date
  // header and the expected offset have to come from the same zone.
  ScopedTimeZone tz(kZoneWithDaylightSaving);
  // Mixes CR LF and bare LF on purpose. The server must see CR LF after every line, the two lone
  // dots intact and "..two dots" with neither a dot lost nor one added.
  const std::string body = "Error: Insufficient disk space.\r\n.\r\n..two dots\n.\nlast line";
  ASSERT_EQ(m_client.SendMail("Halvane station <gvar@station.example.org>",
                              " Ops <ops@example.org> ,, duty@example.org ,", "Brenlow Halvane alarm", body),
            CSMTPClient::sent)
      << m_client.GetResultText();
  EXPECT_EQ(m_client.GetResultText(), "The email message was sent successfully.");
  // The recorded message is polled for, since it is written by the server and not by the client
  // whose call just returned.
  ASSERT_TRUE(WaitFor([&] { return m_server.Has(1); }));
  const std::string env = m_server.Envelope(1);
  EXPECT_TRUE(Contains(env, "helo station.example.org\n")) << env;
  EXPECT_TRUE(Contains(env, "from gvar@station.example.org\n")) << env;
  EXPECT_TRUE(Contains(env, "rcpt ops@example.org\nrcpt duty@example.org\n")) << env;
  const std::int64_t offset = GetTimeZoneBiasAt(static_cast<std::int64_t>(std::time(nullptr)));
  EXPECT_TRUE(Contains(env, "date_offset " + std::to_string(offset) + "\n")) << env;
  const std::size_t agePos = env.find("date_age ");
  ASSERT_NE(agePos, std::string::npos);
  // The 9 is the length of "date_age ", so the number after it is parsed. Up to 120 either way is
  // tolerated because the two clocks are read at different moments.
  const int age = std::atoi(env.c_str() + agePos + 9);
  EXPECT_LE(std::abs(age), 120) << env;

  const std::string message = m_server.Message(1);
  EXPECT_EQ(HeaderLine(message, "To"), "To: Ops <ops@example.org>, <duty@example.org>");
  EXPECT_EQ(HeaderLine(message, "From"), "From: Halvane station <gvar@station.example.org>");
  EXPECT_EQ(HeaderLine(message, "Subject"), "Subject: Brenlow Halvane alarm");
  EXPECT_TRUE(Contains(message, "\r\n\r\nError: Insufficient disk space.\r\n.\r\n..two dots\r\n.\r\nlast line\r\n"))
      << message;
}

TEST_F(LoopbackSmtpTest, AuthLoginWithTheRightPasswordSendsAndAWrongOneIsRefused) {
  m_client.SetAuthentication(true, "station", "s3cret:pa55");
  EXPECT_EQ(m_client.SendMail("gvar@example.org", "ops@example.org", "s", "b"), CSMTPClient::sent)
      << m_client.GetResultText();
  ASSERT_TRUE(WaitFor([&] { return m_server.Has(1); }));
  EXPECT_TRUE(Contains(m_server.Envelope(1), "auth station\n"));

  m_client.SetAuthentication(true, "station", "wrong");
  EXPECT_EQ(m_client.SendMail("gvar@example.org", "ops@example.org", "s", "b"), CSMTPClient::authenticationRefused);
  // This result has no wording of its own, so the text falls back to the general form with the
  // code's number in it.
  EXPECT_EQ(m_client.GetResultText(), "an unknown error (-34) occurred");
}

TEST_F(LoopbackSmtpTest, ARefusedRecipientFailsTheMailAndNothingIsDelivered) {
  // The first recipient is acceptable and the second is not. One refusal fails the whole mail, so
  // the accepted recipient gets nothing either.
  EXPECT_EQ(m_client.SendMail("gvar@example.org", "ops@example.org, refused@example.org", "s", "b"),
            CSMTPClient::recipientRefused);
  EXPECT_EQ(m_client.GetResultText(), "one or more of the recipients is invalid or could not be sent");
  // The next mail is the first the server records.
  EXPECT_EQ(m_client.SendMail("gvar@example.org", "ops@example.org", "s", "b"), CSMTPClient::sent);
  ASSERT_TRUE(WaitFor([&] { return m_server.Has(1); }));
  EXPECT_FALSE(m_server.Has(2));
}

// Replies cut into pieces (a multi-line greeting and EHLO answer split
// inside lines and codes), 251 for a recipient, and the exact commands.
TEST(ScriptedSmtp, SplitAndMultiLineRepliesKeepTheDialogueInStep) {
  auto replies = AcceptingReplies();
  // Joined, the pieces form three lines: two starting "220-", which announce more, and "220
  // ready", which ends the reply. The cuts fall inside a code and between CR and LF, so a client
  // that treats one read as one reply would send EHLO too early and stay out of step.
  replies["greeting"] = {"220-scripted.test", " ESMTP\r\n22", "0-more\r", "\n220 ready\r\n"};
  replies["EHLO"] = {"2", "50-scripted.test\r\n250-SIZE 100\r\n25", "0 AUTH LOGIN\r\n"};
  replies["AUTH"] = {"334 VXNlcm5hbWU6\r\n"};
  // AUTH LOGIN sends the user name and the password as separate base64 lines without a verb, so
  // the whole line serves as the key for its reply.
  replies["c3RhdGlvbg=="] = {"334 UGFzc3dvcmQ6\r\n"};
  replies["cHc="] = {"235 ok\r\n"};
  replies["RCPT"] = {"251 User not local; will forward\r\n"};
  replies["."] = {"250 ", "queued\r\n"};
  ScriptedSmtpServer server(replies);
  CSMTPClient client;
  client.SetServer("127.0.0.1");
  client.SetPort(server.Port());
  client.SetAuthentication(true, "station", "pw");
  EXPECT_EQ(client.SendMail("<gvar@example.org>", "a@example.org,b@example.org", "subject", "body\r\n"),
            CSMTPClient::sent)
      << client.GetResultText();
  const std::string sent = server.Received();
  // Comparing everything before DATA as one string fixes the order as well as the wording. The
  // EHLO name is the domain of the sender's address, and the angle brackets given with the sender
  // are not doubled.
  EXPECT_EQ(sent.substr(0, sent.find("DATA\r\n")),
            "EHLO example.org\r\nAUTH LOGIN\r\nc3RhdGlvbg==\r\ncHc=\r\nMAIL FROM:<gvar@example.org>\r\n"
            "RCPT TO:<a@example.org>\r\nRCPT TO:<b@example.org>\r\n");
  // A body ending in CR LF gets no second one; QUIT has no trailing blank.
  EXPECT_TRUE(Contains(sent, "\r\n\r\nbody\r\n.\r\nQUIT\r\n")) << sent;
  EXPECT_EQ(sent.substr(sent.size() - 6), "QUIT\r\n");
}

// Each case replaces one reply in an otherwise accepting dialogue, so the failure can come from
// that step alone. Without authentication the client greets with HELO, hence that key. A refused
// greeting or HELO counts as no connection, and a refused QUIT fails the call although the message
// was already accepted.
TEST(ScriptedSmtp, EachRefusedStepGivesItsCodeAndStillQuits) {
  struct Case {
    const char* verb;
    std::string reply;
    int result;
    const char* text;
  };
  const Case cases[] = {
      {"greeting", "554 no service\r\n", CSMTPClient::noConnection,
       "a connection to the SMTP server \"127.0.0.1\" could not be established"},
      {"HELO", "501 bad\r\n", CSMTPClient::noConnection,
       "a connection to the SMTP server \"127.0.0.1\" could not be established"},
      {"MAIL", "550 no\r\n", CSMTPClient::mailFromRefused, "the email transaction could not be initiated"},
      {"RCPT", "550 no\r\n", CSMTPClient::recipientRefused,
       "one or more of the recipients is invalid or could not be sent"},
      {"DATA", "554 no\r\n", CSMTPClient::bodyRefused, "the message body could not be sent"},
      {".", "552 too big\r\n", CSMTPClient::bodyRefused, "the message body could not be sent"},
      {"QUIT", "500 what\r\n", CSMTPClient::quitRefused,
       "the connection to the SMTP server \"127.0.0.1\" could not be closed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.verb);
    auto replies = AcceptingReplies();
    replies[c.verb] = {c.reply};
    ScriptedSmtpServer server(replies);
    CSMTPClient client;
    client.SetServer("127.0.0.1");
    client.SetPort(server.Port());
    EXPECT_EQ(client.SendMail("gvar@example.org", "a@example.org, b@example.org", "s", "b"), c.result);
    EXPECT_EQ(client.GetResultText(), c.text);
    const std::string sent = server.Received();
    EXPECT_EQ(sent.substr(sent.size() - 6), "QUIT\r\n") << sent;
    // The first refused recipient ends the recipients.
    EXPECT_FALSE(Contains(sent, "RCPT TO:<b@example.org>") && std::string(c.verb) == "RCPT");
  }
}

TEST(ScriptedSmtp, MessagesThatNeedNoServerFailBeforeConnecting) {
  ScriptedSmtpServer server(AcceptingReplies());
  CSMTPClient client;
  client.SetServer("127.0.0.1");
  client.SetPort(server.Port());
  EXPECT_EQ(client.Send(nullptr), CSMTPClient::noMessage);
  EXPECT_EQ(client.GetResultText(), "no message was supplied");
  // One bad field per tuple: sender, recipients, subject. The second has a bare LF, which must be
  // refused just like CR LF, since either could smuggle in an extra command or header.
  for (const auto& [sender, recipients, subject] :
       {std::tuple{"a@example.org\r\nRCPT TO:<x@evil>", "b@example.org", "s"},
        std::tuple{"a@example.org", "b@example.org, c@example.org\nDATA", "s"},
        std::tuple{"a@example.org", "b@example.org", "alarm\r\nBcc: x@evil"}}) {
    EXPECT_EQ(client.SendMail(sender, recipients, subject, "body"), CSMTPClient::lineBreakInHeader);
  }
  // Has to be checked before the next mail, because a message without recipients is noticed only
  // after connecting, as the QUIT below shows.
  EXPECT_EQ(server.Connections(), 0);
  // Only commas and blanks: no recipient and no RCPT command.
  EXPECT_EQ(client.SendMail("a@example.org", " , ,, ", "s", "b"), CSMTPClient::noRecipients);
  EXPECT_EQ(client.GetResultText(), "no recipients were specified");
  EXPECT_FALSE(Contains(server.Received(), "RCPT"));
  EXPECT_TRUE(Contains(server.Received(), "QUIT\r\n"));
}

TEST(ScriptedSmtp, SilentOrVanishingServersEndTheDialogue) {
  {
    ScriptedSmtpServer silent({}, true);
    CSMTPClient client;
    client.SetServer("127.0.0.1");
    client.SetPort(silent.Port());
    // Small limits keep the wait for a server that never answers short.
    client.SetTimeouts(2000, 200);
    EXPECT_EQ(client.SendMail("a@example.org", "b@example.org", "s", "b"), CSMTPClient::timedOut);
    EXPECT_EQ(client.GetResultText(), "the SMTP server \"127.0.0.1\" did not answer in time");
  }
  {
    // Cancelled from outside while it waits.
    ScriptedSmtpServer silent({}, true);
    CSMTPClient client;
    client.SetServer("127.0.0.1");
    client.SetPort(silent.Port());
    std::atomic<bool> cancel{false};
    client.SetCancelFlag(&cancel);
    // Waits for the connection before setting the flag, so the cancel interrupts a dialogue in
    // progress and not one that hasn't begun. Cancelling gives the same result code as a timeout.
    std::thread canceller([&] {
      WaitFor([&] { return silent.Connections() == 1; });
      cancel = true;
    });
    EXPECT_EQ(client.SendMail("a@example.org", "b@example.org", "s", "b"), CSMTPClient::timedOut);
    // The thread holds references to the flag and the server, so it must end before they go out of
    // scope; destroying a joinable std::thread would also terminate the program.
    canceller.join();
  }
  {
    // Closed in the middle of a reply.
    auto replies = AcceptingReplies();
    // The hyphen promises another line that never comes. The wait may end through a closed
    // connection or through the time limit, so both results are accepted below.
    replies["HELO"] = {"250-half a reply\r\n"};
    replies["MAIL"] = {};
    ScriptedSmtpServer server(replies);
    CSMTPClient client;
    client.SetServer("127.0.0.1");
    client.SetPort(server.Port());
    client.SetTimeouts(2000, 300);
    int result = client.SendMail("a@example.org", "b@example.org", "s", "b");
    EXPECT_TRUE(result == CSMTPClient::noConnection || result == CSMTPClient::timedOut) << result;
  }
  // Nobody listening, and a host that does not resolve.
  int closedPort;
  {
    // Started just to obtain a port number that was really in use; leaving the block destroys the
    // server, so the connection attempt below finds no listener.
    ScriptedSmtpServer gone(AcceptingReplies());
    closedPort = gone.Port();
  }
  CSMTPClient client;
  client.SetServer("127.0.0.1");
  client.SetPort(closedPort);
  EXPECT_EQ(client.SendMail("a@example.org", "b@example.org", "s", "b"), CSMTPClient::noConnection);
  client.SetServer("");
  EXPECT_EQ(client.SendMail("a@example.org", "b@example.org", "s", "b"), CSMTPClient::noConnection);
}

// An address with "<" and a later ">" is kept as written when formatted; anything else is wrapped
// whole. "> x < y" has both signs in the wrong order, so it is wrapped, and stripping it leaves
// nothing because the text is cut at the leading ">".
TEST(MailMessage, AddressesAreStrippedFormattedAndSplit) {
  struct Case {
    const char* text;
    const char* stripped;
    const char* formatted;
  };
  const Case cases[] = {
      {"Ops <ops@example.org>", "ops@example.org", "Ops <ops@example.org>"},
      {"ops@example.org", "ops@example.org", "<ops@example.org>"},
      {"<ops@example.org>", "ops@example.org", "<ops@example.org>"},
      {"ops@example.org> tail", "ops@example.org", "<ops@example.org> tail>"},
      {"> x < y", "", "<> x < y>"},
      {"", "", "<>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CMailMessage::StripAddress(c.text), c.stripped) << c.text;
    EXPECT_EQ(CMailMessage::FormatAddress(c.text), c.formatted) << c.text;
  }
  // Splitting trims blanks and tabs and drops empty entries but keeps each address as typed.
  // Brackets are added when GetRecipients joins the list.
  CMailMessage m("s", "  a@x ,\t,Name <b@y>,, ", "subj", "body");
  ASSERT_EQ(m.GetRecipientList(), (std::vector<std::string>{"a@x", "Name <b@y>"}));
  EXPECT_EQ(m.GetRecipients(", "), "<a@x>, Name <b@y>");
  EXPECT_EQ(CMailMessage("s", "", "", "").GetRecipients(";"), "");
}

// A line holding a single dot ends the message in SMTP, so a dot at the start of a line gets a
// second one: "..x" becomes "...x", while the dot in " x." stays single. CR LF, LF and a lone CR
// each count as one line end, and a final line end is added only where it is missing.
TEST(MailMessage, BodyLinesEndInCrLfAndLeadingDotsAreDoubled) {
  struct Case {
    const char* body;
    const char* encoded;
  };
  const Case cases[] = {
      {"", "\r\n"},
      {"text", "text\r\n"},
      {"text\r\n", "text\r\n"},
      {".", "..\r\n"},
      {"a\r\n.\r\nb", "a\r\n..\r\nb\r\n"},
      {"a\n.\nb\n", "a\r\n..\r\nb\r\n"},
      {"a\r.\rb", "a\r\n..\r\nb\r\n"},
      {"..x\r\n x.", "...x\r\n x.\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(CSMTPClient::EncodeBody(c.body), c.encoded) << c.body;
}

// RFC 4648 section 10, and decoding back with white space inside.
TEST(Base64, PublishedVectorsEncodeAndDecode) {
  const std::pair<const char*, const char*> vectors[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"}};
  // One object serves all the vectors, so output left from an earlier call would show up as a
  // mismatch.
  CBase64 b;
  for (const auto& [plain, coded] : vectors) {
    b.Encode(std::string(plain));
    EXPECT_STREQ(b.GetOutput(), coded);
    b.Decode(std::string(coded));
    // Decoded data may contain zero bytes, so it is read by length and not as a C string.
    EXPECT_EQ(std::string(b.GetOutput(), b.GetOutputLength()), plain);
  }
  b.Decode(std::string("Zm9v\r\n Ym\tFy"));
  EXPECT_EQ(std::string(b.GetOutput(), b.GetOutputLength()), "foobar");
  // Every byte value, and more than one buffer's worth.
  std::string all;
  // 40 rounds of 256 give 10240 bytes, one more than a multiple of 3, so the padding path is taken
  // too. The expected size is (10240 + 2) / 3 * 4 = 3414 * 4 = 13656; the integer division must
  // come before the multiplication.
  for (int round = 0; round < 40; ++round)
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  b.Encode(all);
  const std::string coded(b.GetOutput(), b.GetOutputLength());
  EXPECT_EQ(coded.size(), (all.size() + 2) / 3 * 4);
  b.Decode(coded);
  EXPECT_EQ(std::string(b.GetOutput(), b.GetOutputLength()), all);
}

}  // namespace

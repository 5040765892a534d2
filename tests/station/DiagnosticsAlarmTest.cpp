#include <gtest/gtest.h>

#include <sstream>

#include "station/AlarmMailer.h"
#include "station/Diagnostics.h"
#include "tests/station/SmtpTestSupport.h"

namespace {

int CountOf(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++n;
  return n;
}

class DiagnosticsAlarmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_diag = std::make_unique<CDiagnostics>();
    m_diag->SetLogEnabled(true);
    m_diag->SetLogBaseFolder(m_dir.path());
    m_diag->SetLogFileName("Halvane log.txt");
    m_diag->SetAlarmEnabled(true);
    m_diag->SetSmtpHost("127.0.0.1");
    m_diag->SetSender("Halvane <gvar@station.example.org>");
    m_diag->SetRecipients("ops@example.org");
    m_diag->SetSubject("Brenlow Halvane alarm");
  }
  std::string LogText() const { return ReadText(m_dir / "Log files/Halvane log (today).txt"); }

  TempFolder m_dir;
  std::unique_ptr<CDiagnostics> m_diag;
};

TEST_F(DiagnosticsAlarmTest, AnAlarmIsMailedWithTheSettingsSubjectAndText) {
  LoopbackSmtpServer server;
  if (!server.Running()) GTEST_SKIP() << "aiosmtpd could not be started with /usr/bin/python3";
  m_diag->SetSmtpPort(server.Port());
  EXPECT_TRUE(m_diag->SendAlarm("The Halvane software has been shut down."));
  EXPECT_TRUE(m_diag->SendAlarm("Error: Could not close temporary raw file."));
  m_diag.reset();  // the queued alarms go out before the object is gone
  ASSERT_TRUE(server.Has(2));
  EXPECT_NE(server.Message(1).find("Subject: Brenlow Halvane alarm\r\n"), std::string::npos);
  EXPECT_NE(server.Message(1).find("\r\n\r\nThe Halvane software has been shut down.\r\n"), std::string::npos);
  EXPECT_NE(server.Message(2).find("\r\n\r\nError: Could not close temporary raw file.\r\n"), std::string::npos);
  EXPECT_NE(server.Envelope(2).find("rcpt ops@example.org\n"), std::string::npos);
  EXPECT_FALSE(Exists(m_dir / "Log files/Halvane log (today).txt"));  // nothing failed, nothing logged
}

TEST_F(DiagnosticsAlarmTest, AlarmsOffContactNoServer) {
  ScriptedSmtpServer server(AcceptingReplies());
  m_diag->SetSmtpPort(server.Port());
  m_diag->SetAlarmEnabled(false);
  EXPECT_TRUE(m_diag->SendAlarm("nothing"));
  m_diag.reset();
  EXPECT_EQ(server.Connections(), 0);
}

TEST_F(DiagnosticsAlarmTest, AFailedAlarmIsLoggedOnceAndNotRetried) {
  auto replies = AcceptingReplies();
  replies["RCPT"] = {"550 no such user\r\n"};
  ScriptedSmtpServer server(replies);
  m_diag->SetSmtpPort(server.Port());
  EXPECT_TRUE(m_diag->SendAlarm("Error: Insufficient disk space."));
  m_diag.reset();
  EXPECT_EQ(server.Connections(), 1);
  const std::string log = LogText();
  EXPECT_EQ(CountOf(log, "\r\n"), 1) << log;
  EXPECT_NE(log.find(" Could not send e-mail alarm because one or more of the recipients is invalid or could not be "
                     "sent (Brenlow Halvane alarm: Error: Insufficient disk space.)\r\n"),
            std::string::npos)
      << log;
}

// A silent server holds the first dialogue; every raiser still returns at
// once, in the order of a bounded queue, and a full queue refuses (and
// logs) instead of waiting.
TEST_F(DiagnosticsAlarmTest, RaisersNeverWaitForASilentServer) {
  ScriptedSmtpServer silent({}, true);
  m_diag->SetSmtpPort(silent.Port());
  ASSERT_TRUE(m_diag->SendAlarm("first"));
  ASSERT_TRUE(WaitFor([&] { return silent.Connections() == 1; }));
  // The server still holds the connection and has answered nothing.
  for (std::size_t i = 1; i <= CAlarmMailer::kDefaultCapacity; ++i)
    EXPECT_TRUE(m_diag->SendAlarm("queued " + std::to_string(i)));
  EXPECT_EQ(silent.Connections(), 1);
  EXPECT_EQ(m_diag->PendingAlarms(), CAlarmMailer::kDefaultCapacity + 1);
  EXPECT_FALSE(m_diag->SendAlarm("one too many"));
  EXPECT_NE(LogText().find("Could not send e-mail alarm because too many alarms are waiting to be sent "
                           "(Brenlow Halvane alarm: one too many)\r\n"),
            std::string::npos);
  // Once the server lets go every queued alarm is tried in turn, each
  // failure logged once.
  silent.Release();
  ASSERT_TRUE(WaitFor([&] { return m_diag->PendingAlarms() == 0; }));
  EXPECT_EQ(silent.Connections(), static_cast<int>(CAlarmMailer::kDefaultCapacity) + 1);
  EXPECT_EQ(CountOf(LogText(), "Could not send e-mail alarm because a connection to the SMTP server \"127.0.0.1\""),
            static_cast<int>(CAlarmMailer::kDefaultCapacity) + 1);
}

// At exit the queue gets a bounded time; what cannot go out is reported.
TEST(AlarmMailer, StopCancelsTheDialogueUnderWayAndReportsWhatIsDropped) {
  ScriptedSmtpServer silent({}, true);
  std::mutex mutex;
  std::vector<std::string> reasons;
  CAlarmMailer mailer([&](const AlarmMail&, const std::string& reason) {
    std::lock_guard<std::mutex> lock(mutex);
    reasons.push_back(reason);
  });
  AlarmMail mail;
  mail.host = "127.0.0.1";
  mail.port = silent.Port();
  mail.sender = "a@example.org";
  mail.recipients = "b@example.org";
  ASSERT_TRUE(mailer.Post(mail));
  ASSERT_TRUE(mailer.Post(mail));
  ASSERT_TRUE(WaitFor([&] { return silent.Connections() == 1; }));
  mailer.Stop(50);
  EXPECT_FALSE(mailer.Post(mail));
  EXPECT_EQ(reasons, (std::vector<std::string>{"the SMTP server \"127.0.0.1\" did not answer in time",
                                               "the program ended before it could be sent"}));
}

// A server that answers every step, slowly but each time within the reply
// time-out, is given one deadline for the whole mail: the alarm is reported
// with its subject and text when it passes, and the next alarm is tried.
TEST(AlarmMailer, ASlowServerHoldsAMailNoLongerThanItsSessionDeadline) {
  ScriptedSmtpServer slow(AcceptingReplies());
  slow.SetReplyDelay(std::chrono::milliseconds(150));
  std::mutex mutex;
  std::vector<std::string> failed;
  CAlarmMailer mailer([&](const AlarmMail& mail, const std::string& reason) {
    std::lock_guard<std::mutex> lock(mutex);
    failed.push_back(mail.body + ": " + reason);
  });
  AlarmMail mail;
  mail.host = "127.0.0.1";
  mail.port = slow.Port();
  mail.sender = "a@example.org";
  mail.recipients = "b@example.org";
  mail.subject = "alarm";
  // Seven replies of 150 ms each: the dialogue needs over a second.
  mail.sessionTimeoutMs = 500;
  mail.body = "first";
  ASSERT_TRUE(mailer.Post(mail));
  mail.body = "second";
  ASSERT_TRUE(mailer.Post(mail));
  ASSERT_TRUE(WaitFor([&] { return mailer.Pending() == 0; }));
  EXPECT_EQ(slow.Connections(), 2);
  EXPECT_EQ(failed, (std::vector<std::string>{"first: the SMTP server \"127.0.0.1\" did not answer in time",
                                              "second: the SMTP server \"127.0.0.1\" did not answer in time"}));
  // The same server with time enough takes the mail.
  mail.sessionTimeoutMs = CSMTPClient::kSessionTimeoutMs;
  ASSERT_TRUE(mailer.Post(mail));
  ASSERT_TRUE(WaitFor([&] { return mailer.Pending() == 0; }));
  EXPECT_EQ(failed.size(), 2u);
  EXPECT_NE(slow.Received().find("Subject: alarm\r\n"), std::string::npos);
}

}  // namespace

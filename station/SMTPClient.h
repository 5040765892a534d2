#pragma once
// A small SMTP client: one call sends one message, from connection to QUIT,
// in plain SMTP without encryption. Connecting, every reply and the whole
// dialogue are bounded in time, and a waiting dialogue can be cancelled from
// another thread.
#include <atomic>
#include <string>

#include "station/MailMessage.h"
#include "station/SmtpReply.h"

class CSMTPClient {
 public:
  enum Result {
    sent = 0,
    noMessage = -10,
    lineBreakInHeader = -15,  // CR or LF in an address or the subject
    noSocket = -20,
    noConnection = -30,
    authenticationRefused = -34,
    mailFromRefused = -40,
    noRecipients = -50,
    recipientRefused = -60,
    bodyRefused = -70,
    quitRefused = -80,
    timedOut = -90,  // no answer in time, or cancelled while waiting
  };
  static constexpr unsigned kConnectTimeoutMs = 10000;
  static constexpr unsigned kReplyTimeoutMs = 30000;
  // A server slow at every step would otherwise hold one mail for minutes.
  static constexpr unsigned kSessionTimeoutMs = 60000;

  CSMTPClient() = default;
  ~CSMTPClient();
  CSMTPClient(const CSMTPClient&) = delete;
  CSMTPClient& operator=(const CSMTPClient&) = delete;

  void SetServer(const std::string& host) { m_server = host; }
  void SetPort(int port) { m_port = port; }
  void SetAuthentication(bool use, const std::string& user, const std::string& password);
  void SetTimeouts(unsigned connectMs, unsigned replyMs);
  void SetSessionTimeout(unsigned ms) { m_sessionTimeoutMs = ms; }
  // While the flag is set, every wait ends at once as a time-out.
  void SetCancelFlag(const std::atomic<bool>* flag) { m_cancel = flag; }

  int SendMail(const std::string& sender, const std::string& recipients, const std::string& subject,
               const std::string& body);
  int Send(CMailMessage* message);
  int GetLastResult() const { return m_lastResult; }
  std::string GetResultText() const;

  // The body as DATA carries it: every line ended by CR LF (a lone CR or LF
  // counts as a line end), a line beginning with "." given a second one.
  static std::string EncodeBody(const std::string& body);

 private:
  int Connect();
  int Authenticate();
  int MailFrom();
  int RcptTo();
  int Data();
  int Quit();
  bool SendCommand(const std::string& text);
  bool ReadReply(int expected, int alternative = 0);
  // Waits for the socket; false on time-out, cancellation or error.
  bool Wait(short events, long long deadlineMs);
  void Close();

  std::string m_server;
  int m_port = 25;
  bool m_useAuthentication = false;
  std::string m_userName;
  std::string m_password;
  int m_socket = -1;
  CMailMessage* m_message = nullptr;
  CSmtpReplyReader m_reply;
  int m_lastResult = 0;
  unsigned m_connectTimeoutMs = kConnectTimeoutMs;
  unsigned m_replyTimeoutMs = kReplyTimeoutMs;
  unsigned m_sessionTimeoutMs = kSessionTimeoutMs;
  long long m_sessionDeadline = 0;
  const std::atomic<bool>* m_cancel = nullptr;
  bool m_timedOut = false;
};

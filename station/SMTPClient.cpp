/*
 * Sends one mail message per call as an SMTP dialogue over a non-blocking socket. Send checks the
 * message, sets the session deadline and runs the protocol steps in order, each returning sent or
 * its own failure code; the first failure skips the steps that are left. The steps write through
 * SendCommand and read through ReadReply, and both leave waiting to Wait, which applies the
 * deadlines and the cancel flag and notes a time-out in m_timedOut. The socket, the message
 * pointer and the buffered reply bytes are shared by the steps, so one object can carry only one
 * dialogue at a time.
 */
#include "station/SMTPClient.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>

#include "station/Base64.h"
#include "station/UtcTime.h"

namespace {

// The steady clock keeps deadlines unaffected when the system time is changed during a dialogue.
long long nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool hasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

// Replaces the first "%s" as plain text rather than through printf, so a percent sign in the
// server name has no effect.
std::string withServer(const char* format, const std::string& server) {
  std::string text = format;
  std::size_t pos = text.find("%s");
  if (pos != std::string::npos) text.replace(pos, 2, server);
  return text;
}

}  // namespace

CSMTPClient::~CSMTPClient() { Close(); }

void CSMTPClient::SetAuthentication(bool use, const std::string& user, const std::string& password) {
  m_useAuthentication = use;
  m_userName = user;
  m_password = password;
}

void CSMTPClient::SetTimeouts(unsigned connectMs, unsigned replyMs) {
  m_connectTimeoutMs = connectMs;
  m_replyTimeoutMs = replyMs;
}

int CSMTPClient::SendMail(const std::string& sender, const std::string& recipients, const std::string& subject,
                          const std::string& body) {
  CMailMessage message(sender, recipients, subject, body);
  return Send(&message);
}

int CSMTPClient::Send(CMailMessage* message) {
  m_timedOut = false;
  // Drops bytes and an overflow mark left by an earlier dialogue; either would spoil the first
  // reply of this one.
  m_reply.Clear();
  if (!message) {
    Close();
    return m_lastResult = noMessage;
  }
  // A line break would end a command or header line early and let the rest
  // pass as commands or headers of its own.
  bool broken = hasLineBreak(message->GetSender()) || hasLineBreak(message->GetSubject());
  // Each recipient goes into a RCPT command of its own. The body is not checked, because line
  // breaks belong there and EncodeBody settles them.
  for (const std::string& r : message->GetRecipientList()) broken = broken || hasLineBreak(r);
  if (broken) return m_lastResult = lineBreakInHeader;

  // Borrowed for this call only: the steps read it, and both ways out below set it back to null.
  m_message = message;
  // Must be set before Connect, since Wait cuts each deadline down to this one.
  m_sessionDeadline = nowMs() + m_sessionTimeoutMs;
  int result = Connect();
  // No descriptor was obtained, so there is nothing to say QUIT on or to close.
  if (result == noSocket) {
    m_message = nullptr;
    return m_lastResult = result;
  }
  if (result == sent && m_useAuthentication) result = Authenticate();
  if (result == sent) result = MailFrom();
  if (result == sent) result = RcptTo();
  if (result == sent) result = Data();
  if (result == sent) {
    result = Quit();
  } else if (m_socket >= 0) {
    if (m_timedOut) {
      SendCommand("QUIT\r\n");  // a server that does not answer is not waited for again
    } else {
      // The result is ignored so that the code of the step that failed first is kept.
      Quit();
    }
  }
  // A step reports a time-out as its own failure. A silent server at RCPT TO gives
  // recipientRefused (-60), which becomes timedOut (-90) here.
  if (m_timedOut) result = timedOut;
  Close();
  m_message = nullptr;
  return m_lastResult = result;
}

// Tries the resolved addresses in turn, then reads the greeting and says hello. When the greeting
// or hello fails, the socket stays open and Send still takes leave with QUIT.
int CSMTPClient::Connect() {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const std::string port = std::to_string(m_port);
  if (m_server.empty() || ::getaddrinfo(m_server.c_str(), port.c_str(), &hints, &list) != 0 || !list)
    return noConnection;
  bool created = false;
  // One deadline for all addresses together: of 10000 ms, a first address that fails after 4000
  // leaves 6000 for the rest.
  const long long deadline = nowMs() + m_connectTimeoutMs;
  for (addrinfo* a = list; a && m_socket < 0; a = a->ai_next) {
    // Non-blocking, so that connect, send and recv return at once and the time is spent in Wait,
    // where it is bounded.
    int s = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (s < 0) continue;
    created = true;
    int size = 4096;
    ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    // Stored before connecting because Wait polls m_socket.
    m_socket = s;
    if (::connect(s, a->ai_addr, a->ai_addrlen) == 0) break;
    bool connected = false;
    if (errno == EINPROGRESS && Wait(POLLOUT, deadline)) {
      // Writable means only that the attempt has ended; SO_ERROR tells whether it succeeded.
      int error = 0;
      socklen_t len = sizeof error;
      connected = ::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
    }
    if (!connected) {
      // Sets m_socket back to -1, which lets the loop go on to the next address.
      Close();
      // The shared deadline has passed or the dialogue was cancelled, so another address would
      // fail in the same way.
      if (m_timedOut) break;
    }
  }
  ::freeaddrinfo(list);
  if (!created) return noSocket;
  if (m_socket < 0) return noConnection;

  if (!ReadReply(220)) return noConnection;
  std::string domain = CMailMessage::StripAddress(m_message->GetSender());
  std::size_t at = domain.find('@');
  if (at != std::string::npos) domain = domain.substr(at + 1);
  // AUTH is an extension of SMTP and needs EHLO; without authentication HELO is enough. A sender
  // "me@host" gives "HELO host", and a sender without "@" is used whole.
  if (!SendCommand(std::string(m_useAuthentication ? "EHLO" : "HELO") + " " + domain + "\r\n")) return noConnection;
  if (!ReadReply(250)) return noConnection;
  return sent;
}

// The server asks twice with 334, first for the user name and then for the password, and accepts
// with 235. Each answer is one Base64 line.
int CSMTPClient::Authenticate() {
  CBase64 base64;
  if (!SendCommand("AUTH LOGIN\r\n")) return noConnection;
  if (!ReadReply(334)) return authenticationRefused;
  base64.Encode(m_userName);
  if (!SendCommand(std::string(base64.GetOutput()) + "\r\n")) return noConnection;
  if (!ReadReply(334)) return authenticationRefused;
  base64.Encode(m_password);
  if (!SendCommand(std::string(base64.GetOutput()) + "\r\n")) return noConnection;
  if (!ReadReply(235)) return authenticationRefused;
  return sent;
}

int CSMTPClient::MailFrom() {
  if (!SendCommand("MAIL FROM:<" + CMailMessage::StripAddress(m_message->GetSender()) + ">\r\n")) return mailFromRefused;
  return ReadReply(250) ? sent : mailFromRefused;
}

// One refused recipient ends the dialogue before DATA, so the message then goes to nobody, not
// even to those already accepted.
int CSMTPClient::RcptTo() {
  const auto& recipients = m_message->GetRecipientList();
  if (recipients.empty()) return noRecipients;
  for (const std::string& r : recipients) {
    if (!SendCommand("RCPT TO:<" + CMailMessage::StripAddress(r) + ">\r\n")) return recipientRefused;
    // 251 is also an acceptance: the server will forward the mail for a user who is not local.
    if (!ReadReply(250, 251)) return recipientRefused;
  }
  return sent;
}

// The receiver removes the doubled dot again; undoubled, a body line of a single "." would end the
// message early. For example, "a", LF, ".b" becomes "a", CR LF, "..b", CR LF.
std::string CSMTPClient::EncodeBody(const std::string& body) {
  std::string out;
  out.reserve(body.size() + body.size() / 16 + 4);
  bool lineStart = true;
  for (std::size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (c == '\r' || c == '\n') {
      // Skips the LF of a CR LF pair, which would otherwise count as a second, empty line.
      if (c == '\r' && i + 1 < body.size() && body[i + 1] == '\n') ++i;
      out += "\r\n";
      lineStart = true;
      continue;
    }
    if (lineStart && c == '.') out += '.';
    out += c;
    lineStart = false;
  }
  // Ends an unfinished last line and turns an empty body into one empty line, so that the closing
  // "." in Data stands on a line of its own.
  if (!lineStart || out.empty()) out += "\r\n";
  return out;
}

int CSMTPClient::Data() {
  if (!SendCommand("DATA\r\n") || !ReadReply(354)) return bodyRefused;
  // One time value serves both the date and its offset, so the two agree even around a
  // daylight-saving change.
  const CUtcTime now(static_cast<std::int64_t>(std::time(nullptr)));
  std::string header = "Date: " + now.FormatLocal("%a, %d %b %Y %H:%M:%S") + " " +
                       FormatTimeZoneOffset(GetTimeZoneBiasAt(now.GetTime()), "%c%02d%02d") + "\r\n";
  header += "To: " + m_message->GetRecipients(", ") + "\r\n";
  header += "From: " + CMailMessage::FormatAddress(m_message->GetSender()) + "\r\n";
  header += "Subject: " + m_message->GetSubject() + "\r\n\r\n";
  if (!SendCommand(header) || !SendCommand(EncodeBody(m_message->GetBody())) || !SendCommand(".\r\n"))
    return bodyRefused;
  return ReadReply(250) ? sent : bodyRefused;
}

int CSMTPClient::Quit() {
  if (!SendCommand("QUIT\r\n")) return quitRefused;
  return ReadReply(221) ? sent : quitRefused;
}

bool CSMTPClient::Wait(short events, long long deadline) {
  // With 30 s allowed for a reply but 10 s left in the session, the wait is 10 s.
  if (deadline > m_sessionDeadline) deadline = m_sessionDeadline;
  for (;;) {
    // Tested before the first poll too, so a flag already set ends the wait even when data is
    // ready.
    if (m_cancel && m_cancel->load()) {
      m_timedOut = true;
      return false;
    }
    long long left = deadline - nowMs();
    if (left <= 0) {
      m_timedOut = true;
      return false;
    }
    // Short slices, so that a cancellation is seen soon.
    pollfd p{m_socket, events, 0};
    // With 250 ms left the slices are 100, 100 and about 50 ms.
    int n = ::poll(&p, 1, static_cast<int>(left < 100 ? left : 100));
    // A real poll error leaves m_timedOut alone, so the step's own code stands.
    if (n < 0 && errno != EINTR) return false;
    // May also mean an error or hang-up; the caller's next socket call finds that out.
    if (n > 0) return true;
  }
}

bool CSMTPClient::SendCommand(const std::string& text) {
  if (m_socket < 0) return false;
  // Covers the whole text, however many partial sends it takes, and is looked at only when the
  // socket cannot take more.
  const long long deadline = nowMs() + m_replyTimeoutMs;
  std::size_t done = 0;
  while (done < text.size()) {
    // MSG_NOSIGNAL makes a closed connection an error return instead of a SIGPIPE, which by
    // default ends the process.
    ssize_t n = ::send(m_socket, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && Wait(POLLOUT, deadline)) continue;
    return false;
  }
  return true;
}

bool CSMTPClient::ReadReply(int expected, int alternative) {
  if (m_socket < 0) return false;
  const long long deadline = nowMs() + m_replyTimeoutMs;
  CSmtpReplyReader::Reply reply;
  // Asks the reader before waiting, since an earlier recv may already have brought this reply.
  while (!m_reply.Next(&reply)) {
    if (!Wait(POLLIN, deadline)) return false;
    char buffer[4096];
    ssize_t n = ::recv(m_socket, buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) return false;  // closed before a whole reply
    if (!m_reply.Feed(buffer, static_cast<std::size_t>(n))) return false;
  }
  return reply.code == expected || (alternative > 0 && reply.code == alternative);
}

void CSMTPClient::Close() {
  if (m_socket >= 0) ::close(m_socket);
  // Makes a repeated call harmless; the old number may by then belong to another descriptor.
  m_socket = -1;
}

std::string CSMTPClient::GetResultText() const {
  switch (m_lastResult) {
    case sent: return "The email message was sent successfully.";
    case noMessage: return "no message was supplied";
    case lineBreakInHeader: return "an address or the subject contains a line break";
    case noSocket: return "the socket could not be created";
    case noConnection: return withServer("a connection to the SMTP server \"%s\" could not be established", m_server);
    case mailFromRefused: return "the email transaction could not be initiated";
    case noRecipients: return "no recipients were specified";
    case recipientRefused: return "one or more of the recipients is invalid or could not be sent";
    case bodyRefused: return "the message body could not be sent";
    case quitRefused: return withServer("the connection to the SMTP server \"%s\" could not be closed", m_server);
    case timedOut: return withServer("the SMTP server \"%s\" did not answer in time", m_server);
    default: return "an unknown error (" + std::to_string(m_lastResult) + ") occurred";
  }
}

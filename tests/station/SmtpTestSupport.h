#pragma once
// Servers for the mail tests: the aiosmtpd loopback server (a real SMTP
// implementation nobody here wrote), and a small scripted server of our own
// for what a real one will not do on demand: replies cut into pieces, odd
// codes, silence.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/station/StationTestSupport.h"

// /usr/bin/python3 running tests/fixtures/smtp/loopback_smtp.py on a free
// port; messages land in a folder of their own.
class LoopbackSmtpServer {
 public:
  LoopbackSmtpServer() {
    int out[2];
    if (::pipe(out) != 0) return;
    const std::string script = std::string(HALVANE_FIXTURES) + "/smtp/loopback_smtp.py";
    m_pid = ::fork();
    if (m_pid == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      ::execl("/usr/bin/python3", "python3", script.c_str(), m_dir.path().c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    m_port = std::atoi(line.c_str());
  }
  ~LoopbackSmtpServer() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGTERM);
      ::waitpid(m_pid, nullptr, 0);
    }
  }
  LoopbackSmtpServer(const LoopbackSmtpServer&) = delete;
  LoopbackSmtpServer& operator=(const LoopbackSmtpServer&) = delete;

  int Port() const { return m_port; }
  bool Running() const { return m_port > 0; }
  // Message n (from 1): its envelope lines and its text as received.
  std::string Envelope(int n) const { return ReadText(m_dir / (std::to_string(n) + ".env")); }
  std::string Message(int n) const { return ReadText(m_dir / (std::to_string(n) + ".eml")); }
  bool Has(int n) const { return Exists(m_dir / (std::to_string(n) + ".env")); }

 private:
  TempFolder m_dir;
  pid_t m_pid = -1;
  int m_port = 0;
};

// A scripted server on 127.0.0.1. Each reply is a list of pieces, sent with
// separate writes and a pause between them, so that the client sees them in
// separate reads. Replies are chosen by the command's first word ("greeting"
// on connection, "." after the message). A silent server never answers and
// holds every connection until Release.
class ScriptedSmtpServer {
 public:
  using Pieces = std::vector<std::string>;

  explicit ScriptedSmtpServer(std::map<std::string, Pieces> replies, bool silent = false)
      : m_replies(std::move(replies)), m_silent(silent) {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_listen, 8) != 0 ||
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    m_port = ntohs(a.sin_port);
    m_thread = std::thread([this] { Serve(); });
  }
  ~ScriptedSmtpServer() {
    Release();
    ::shutdown(m_listen, SHUT_RDWR);
    ::close(m_listen);
    if (m_thread.joinable()) m_thread.join();
  }
  ScriptedSmtpServer(const ScriptedSmtpServer&) = delete;
  ScriptedSmtpServer& operator=(const ScriptedSmtpServer&) = delete;

  int Port() const { return m_port; }
  int Connections() const { return m_connections.load(); }
  // Everything the clients sent, in order.
  std::string Received() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
  }
  // A slow server: every reply (the greeting too) waits this long first.
  void SetReplyDelay(std::chrono::milliseconds delay) { m_delayMs = static_cast<int>(delay.count()); }
  // Ends the silence: held connections are closed.
  void Release() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_released = true;
    m_changed.notify_all();
  }

 private:
  void Serve() {
    for (;;) {
      int c = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      ++m_connections;
      int one = 1;
      ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      if (m_silent) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_released; });
      } else {
        Converse(c);
      }
      ::close(c);
    }
  }

  void Reply(int c, const std::string& key) {
    auto it = m_replies.find(key);
    if (it == m_replies.end()) return;
    if (m_delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(m_delayMs.load()));
    for (std::size_t i = 0; i < it->second.size(); ++i) {
      if (i) std::this_thread::sleep_for(std::chrono::milliseconds(30));
      const std::string& piece = it->second[i];
      if (::send(c, piece.data(), piece.size(), MSG_NOSIGNAL) < 0) return;
    }
  }

  void Converse(int c) {
    Reply(c, "greeting");
    std::string pending;
    bool inData = false;
    char buffer[4096];
    for (;;) {
      std::size_t lf;
      while ((lf = pending.find('\n')) != std::string::npos) {
        std::string line = pending.substr(0, lf + 1);
        pending.erase(0, lf + 1);
        if (inData) {
          if (line == ".\r\n") {
            inData = false;
            Reply(c, ".");
          }
          continue;
        }
        std::string verb = line.substr(0, line.find_first_of(" :\r\n"));
        Reply(c, verb);
        if (verb == "DATA" && m_replies.count("DATA") && m_replies["DATA"].size() &&
            m_replies["DATA"].back().rfind("354", 0) == 0)
          inData = true;
        if (verb == "QUIT") return;
      }
      ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      pending.append(buffer, static_cast<std::size_t>(n));
      std::lock_guard<std::mutex> lock(m_mutex);
      m_received.append(buffer, static_cast<std::size_t>(n));
    }
  }

  std::map<std::string, Pieces> m_replies;
  bool m_silent;
  int m_listen = -1;
  int m_port = 0;
  std::atomic<int> m_connections{0};
  std::atomic<int> m_delayMs{0};
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_released = false;
  std::string m_received;
  std::thread m_thread;
};

// The replies of a server that accepts everything, each in one piece.
inline std::map<std::string, ScriptedSmtpServer::Pieces> AcceptingReplies() {
  return {{"greeting", {"220 scripted.test ready\r\n"}},
          {"HELO", {"250 scripted.test\r\n"}},
          {"EHLO", {"250-scripted.test\r\n250 AUTH LOGIN\r\n"}},
          {"MAIL", {"250 OK\r\n"}},
          {"RCPT", {"250 OK\r\n"}},
          {"DATA", {"354 go ahead\r\n"}},
          {".", {"250 queued\r\n"}},
          {"QUIT", {"221 bye\r\n"}}};
}

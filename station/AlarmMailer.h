#pragma once
// Mails alarms on a worker thread of its own, one SMTP dialogue at a time and
// in the order they were posted, so that whoever raises an alarm (the scan
// thread among them) never waits on the network. The queue is bounded: when
// it is full a new alarm is refused at once.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "platform/threads/Thread.h"
#include "station/SMTPClient.h"

struct AlarmMail {
  std::string host;
  int port = 25;
  std::string sender;
  std::string recipients;  // comma-separated
  std::string subject;
  std::string body;
  // The whole dialogue, from connecting to QUIT.
  unsigned sessionTimeoutMs = CSMTPClient::kSessionTimeoutMs;
};

class CAlarmMailer {
 public:
  static constexpr std::size_t kDefaultCapacity = 16;
  // Called on the worker thread for each failed or dropped mail, with the
  // reason.
  using FailureSink = std::function<void(const AlarmMail& mail, const std::string& reason)>;

  explicit CAlarmMailer(FailureSink onFailure, std::size_t capacity = kDefaultCapacity);
  ~CAlarmMailer();  // Stop(0)
  CAlarmMailer(const CAlarmMailer&) = delete;
  CAlarmMailer& operator=(const CAlarmMailer&) = delete;

  // False when the queue is full or stopped; the mail is then not sent.
  bool Post(AlarmMail mail);
  // Closes the queue and lets the worker send what is queued for up to
  // waitMs; then the dialogue under way is cancelled, the rest is dropped
  // (each reported) and the worker joined.
  void Stop(unsigned waitMs);
  // Mails queued or being sent.
  std::size_t Pending() const;

 private:
  void Run();

  FailureSink m_onFailure;
  const std::size_t m_capacity;
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<AlarmMail> m_queue;
  bool m_sending = false;
  bool m_closed = false;
  std::atomic<bool> m_cancel{false};
  CThread m_thread;
};

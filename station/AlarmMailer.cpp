/*
 * Hands mails from the posting threads to one worker through a queue guarded by m_mutex. Post
 * starts the worker when needed, Run takes mails out and sends them unlocked, and Stop closes the
 * queue, waits, cancels and joins.
 */
#include "station/AlarmMailer.h"

#include <chrono>


CAlarmMailer::CAlarmMailer(FailureSink onFailure, std::size_t capacity)
    : m_onFailure(std::move(onFailure)), m_capacity(capacity ? capacity : 1) {}

CAlarmMailer::~CAlarmMailer() { Stop(0); }

bool CAlarmMailer::Post(AlarmMail mail) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_closed || m_queue.size() >= m_capacity) return false;
  // The worker starts with the first alarm: copies of the settings that
  // never mail never hold a thread.
  if (!m_thread.IsRunning() && !m_thread.Start([this] { Run(); })) return false;
  m_queue.push_back(std::move(mail));
  m_changed.notify_all();
  return true;
}

std::size_t CAlarmMailer::Pending() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  // A mail being sent has already left the queue, so it is added.
  return m_queue.size() + (m_sending ? 1 : 0);
}

void CAlarmMailer::Stop(unsigned waitMs) {
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_closed = true;
    m_changed.notify_all();
    // Waiting releases the mutex, which the worker needs to make progress.
    m_changed.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return m_queue.empty() && !m_sending; });
    m_cancel = true;
    m_changed.notify_all();
  }
  // Joined without the lock, as Run must take it again to finish.
  m_thread.Join();
}

void CAlarmMailer::Run() {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    m_changed.wait(lock, [this] { return !m_queue.empty() || m_closed; });
    if (m_queue.empty()) return;
    AlarmMail mail = std::move(m_queue.front());
    m_queue.pop_front();
    if (m_cancel) {
      lock.unlock();
      if (m_onFailure) m_onFailure(mail, "the program ended before it could be sent");
      lock.lock();
      continue;
    }
    // Set under the same lock as the removal, so Stop cannot find the mailer idle in between.
    m_sending = true;
    lock.unlock();
    CSMTPClient client;
    client.SetServer(mail.host);
    client.SetPort(mail.port);
    client.SetSessionTimeout(mail.sessionTimeoutMs);
    client.SetCancelFlag(&m_cancel);
    if (client.SendMail(mail.sender, mail.recipients, mail.subject, mail.body) != CSMTPClient::sent && m_onFailure)
      m_onFailure(mail, client.GetResultText());
    lock.lock();
    m_sending = false;
    m_changed.notify_all();
  }
}

#pragma once
// The station's event log and alarm sender. Log appends one line to the
// day's log file, which rolls over into a rolling archive at the first event
// of a new local day; SendAlarm hands an alarm to a mail worker and returns
// without waiting on the network. Both are off until switched on.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/registry/Registry.h"
#include "station/RollingArchive.h"
#include "station/TimedLock.h"

class CAlarmMailer;
struct AlarmMail;

class CDiagnostics {
 public:
  static constexpr unsigned kLockTimeoutMs = 2000;
  // How long the destructor lets queued alarms (the shut-down alarm among
  // them) go out before it cancels them.
  static constexpr unsigned kShutdownMailWaitMs = 20000;

  CDiagnostics();
  virtual ~CDiagnostics();
  CDiagnostics(const CDiagnostics& other);
  // Copies the ten settings (not the archive, the locks or the mail queue),
  // holding this object's log lock and then its mail lock; when either is
  // not obtained in time nothing is copied.
  CDiagnostics& operator=(const CDiagnostics& other);

  // True when written or when logging is off.
  bool Log(const std::string& text);
  // True when handed to the mail worker or when alarms are off; false when
  // the lock was not obtained or the queue is full (the alarm is then
  // logged as not sent).
  bool SendAlarm(const std::string& text);

  bool Load(HKEY root, const std::string& subkey);
  bool Save(HKEY root, const std::string& subkey);

  // The settings. Each takes the lock of its half.
  bool IsLogEnabled() const;
  void SetLogEnabled(bool on);
  std::string GetLogBaseFolder() const;
  void SetLogBaseFolder(const std::string& folder);
  std::string GetLogFileName() const;
  void SetLogFileName(const std::string& name);
  int GetLogArchiveType() const;
  void SetLogArchiveType(int type);
  std::string GetLogFolderName() const;
  void SetLogFolderName(const std::string& name);
  bool IsAlarmEnabled() const;
  void SetAlarmEnabled(bool on);
  std::string GetRecipients() const;
  void SetRecipients(const std::string& recipients);
  std::string GetSender() const;
  void SetSender(const std::string& sender);
  std::string GetSubject() const;
  void SetSubject(const std::string& subject);
  std::string GetSmtpHost() const;
  void SetSmtpHost(const std::string& host);
  // The SMTP port (25; not stored), for a server that listens elsewhere.
  void SetSmtpPort(int port);

  // The current log file ("... (today).txt" in the log folder).
  std::string GetCurrentLogPath() const;
  // Seconds since 1970 for "now"; tests set a clock of their own.
  void SetClock(std::function<std::int64_t()> clock);
  // Mails queued or being sent.
  std::size_t PendingAlarms() const;

 private:
  void LogUnsentAlarm(const AlarmMail& mail, const std::string& reason);

  struct Fields {
    bool logEnabled = false;
    std::string logBaseFolder;
    std::string logFileName = "Event log.txt";
    int logArchiveType = 1;
    std::string logFolderName = "Log files";
    bool alarmsEnabled = false;
    std::string recipients;
    std::string sender;
    std::string subject = "Brenlow software alarm";
    std::string smtpHost;
  };
  std::int64_t Now() const;
  bool RotateIfOld(const std::string& logFolder, const std::string& currentName, const std::string& currentPath,
                   std::int64_t lastWrite, std::vector<std::string>* notices);

  Fields m_fields;
  int m_smtpPort = 25;
  CRollingArchive m_archive;
  mutable CTimedCriticalSection m_logLock;
  mutable CTimedCriticalSection m_mailLock;
  std::function<std::int64_t()> m_clock;
  // Last member: stopped and joined first, while the log still stands.
  std::unique_ptr<CAlarmMailer> m_mailer;
};

// The log and alarm sinks of the acquisition and the scanner, bound to one
// CDiagnostics that must outlive them.
std::function<void(const std::string&)> MakeLogSink(CDiagnostics& diagnostics);
std::function<void(const std::string&)> MakeAlarmSink(CDiagnostics& diagnostics);

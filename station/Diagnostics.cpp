#include "station/Diagnostics.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "station/AlarmMailer.h"
#include "station/Paths.h"
#include "station/RegistryHelpers.h"

namespace {

bool writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Appends to the file, creating it when missing; the advisory lock keeps a
// second process that writes the same log from cutting into a line. The
// file's last write is dated by the log's own clock, which the roll-over
// compares with.
bool appendToFile(const std::string& path, const std::string& text, std::int64_t when = -1) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  ::flock(fd, LOCK_EX);
  bool ok = writeAll(fd, text);
  if (when >= 0) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(when);
    times[1].tv_nsec = 0;
    ::futimens(fd, times);
  }
  if (::close(fd) != 0) ok = false;
  return ok;
}

// A clock stepped back across midnight must not roll the log over to a date
// it has had already: only a later date starts a new file.
bool laterLocalDate(std::int64_t later, std::int64_t earlier) {
  return ArchiveDateOfFile(later, true) > ArchiveDateOfFile(earlier, true);
}

// Moves the file under a new name; when that name is taken already its
// content is appended there, so that nothing is overwritten, and the file
// keeps the date it stands for.
bool keepUnder(const std::string& from, const std::string& to, std::int64_t dated) {
  struct stat st {};
  if (::lstat(to.c_str(), &st) != 0) return ::rename(from.c_str(), to.c_str()) == 0;
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  std::string content;
  char buffer[65536];
  ssize_t n;
  while ((n = ::read(in, buffer, sizeof buffer)) > 0) content.append(buffer, static_cast<std::size_t>(n));
  ::close(in);
  if (n < 0 || !appendToFile(to, content, dated)) return false;
  return ::unlink(from.c_str()) == 0;
}

}  // namespace

CDiagnostics::CDiagnostics() = default;

CDiagnostics::CDiagnostics(const CDiagnostics& other) {
  if (other.m_logLock.Lock(kLockTimeoutMs)) {
    if (other.m_mailLock.Lock(kLockTimeoutMs)) {
      m_fields = other.m_fields;
      m_smtpPort = other.m_smtpPort;
      other.m_mailLock.Unlock();
    }
    other.m_logLock.Unlock();
  }
}

CDiagnostics::~CDiagnostics() {
  if (m_mailer) m_mailer->Stop(kShutdownMailWaitMs);
}

CDiagnostics& CDiagnostics::operator=(const CDiagnostics& other) {
  if (this == &other) return *this;
  // The source is read under its own locks first, so that the two objects'
  // locks are never held together.
  Fields copy;
  int port = 25;
  {
    CTimedLockGuard log(other.m_logLock, kLockTimeoutMs);
    if (!log) return *this;
    CTimedLockGuard mail(other.m_mailLock, kLockTimeoutMs);
    if (!mail) return *this;
    copy = other.m_fields;
    port = other.m_smtpPort;
  }
  CTimedLockGuard log(m_logLock, kLockTimeoutMs);
  if (!log) return *this;
  CTimedLockGuard mail(m_mailLock, kLockTimeoutMs);
  if (!mail) return *this;
  m_fields = std::move(copy);
  m_smtpPort = port;
  return *this;
}

std::int64_t CDiagnostics::Now() const {
  return m_clock ? m_clock() : static_cast<std::int64_t>(std::time(nullptr));
}

void CDiagnostics::SetClock(std::function<std::int64_t()> clock) {
  CTimedLockGuard log(m_logLock, kLockTimeoutMs);
  if (log) m_clock = std::move(clock);
}

std::string CDiagnostics::GetCurrentLogPath() const {
  CTimedLockGuard log(m_logLock, kLockTimeoutMs);
  if (!log) return {};
  CRollingArchive names;
  names.SetSuffixFormat(" (today)");
  std::string folder = MakePath(m_fields.logBaseFolder.empty() ? "." : m_fields.logBaseFolder, m_fields.logFolderName);
  return MakePath(folder, names.GetArchiveFileName(m_fields.logFileName, CUtcTime(Now()), true));
}

bool CDiagnostics::Log(const std::string& text) {
  CTimedLockGuard guard(m_logLock, kLockTimeoutMs);
  if (!guard) return false;
  if (!m_fields.logEnabled) return true;

  const std::int64_t now = Now();
  m_archive.SetSuffixFormat(" (today)");
  const std::string currentName = m_archive.GetArchiveFileName(m_fields.logFileName, CUtcTime(now), true);
  std::string logFolder, currentPath;
  if (!CheckFolder(m_fields.logBaseFolder, m_fields.logFolderName, &logFolder, true)) return false;
  if (!CheckFolder(logFolder, currentName, &currentPath, true)) return false;

  std::vector<std::string> notices;
  struct stat st {};
  if (::stat(currentPath.c_str(), &st) == 0 && laterLocalDate(now, st.st_mtime))
    RotateIfOld(logFolder, currentName, currentPath, st.st_mtime, &notices);

  const std::string stamp = CUtcTime(now).FormatLocal("%d/%m/%Y %H:%M:%S ");
  std::string lines;
  for (const std::string& notice : notices) lines += stamp + notice + "\r\n";
  return appendToFile(currentPath, lines + stamp + text + "\r\n", now);
}

// Yesterday's file goes into the archive under the date of its last write.
// It is deleted only once the copy stands; without an archive, or when the
// copy fails, it stays in the log folder under its dated name.
bool CDiagnostics::RotateIfOld(const std::string& logFolder, const std::string& currentName,
                               const std::string& currentPath, std::int64_t lastWrite,
                               std::vector<std::string>* notices) {
  if (!m_archive.SetMode(m_fields.logArchiveType)) m_archive.SetMode(CRollingArchive::off);
  m_archive.SetBaseFolder(logFolder);
  // An empty base folder is the current folder, as for the log itself.
  m_archive.SetRootFolder(m_fields.logBaseFolder.empty() ? "." : m_fields.logBaseFolder);
  m_archive.SetWeeklyFolder(m_fields.logFolderName);
  m_archive.SetSuffixFormat(" (%d-%m-%Y)");
  const CUtcTime written(lastWrite);
  bool copied = false;
  if (m_archive.GetMode() != CRollingArchive::off) {
    // A date rolled over before (the clock was set back since) keeps its
    // copy: the file is added to it.
    const std::string dated = MakePath(m_archive.GetPeriodFolder(written, true),
                                       m_archive.GetArchiveFileName(m_fields.logFileName, written, true));
    struct stat st {};
    if (::lstat(dated.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (keepUnder(currentPath, dated, lastWrite)) return true;
      notices->push_back("Could not add the log file \"" + currentPath + "\" to \"" + dated + "\"");
      return false;
    }
    std::string folder, name;
    copied = m_archive.ArchiveFile(currentName, "", m_fields.logFileName, written, true, &folder, &name);
    *notices = m_archive.GetCleaning().LogLines("old archived log file");
    if (copied) return ::unlink(currentPath.c_str()) == 0;
  }
  const std::string datedPath = MakePath(logFolder, m_archive.GetArchiveFileName(m_fields.logFileName, written, true));
  bool kept = keepUnder(currentPath, datedPath, lastWrite);
  if (m_archive.GetMode() != CRollingArchive::off)
    notices->push_back(kept ? "Could not archive the log file; it is kept as \"" + datedPath + "\" (" +
                                  m_archive.GetLastError() + ")"
                            : "Could not archive the log file \"" + currentPath + "\" (" +
                                  m_archive.GetLastError() + ")");
  return kept;
}

bool CDiagnostics::SendAlarm(const std::string& text) {
  CTimedLockGuard guard(m_mailLock, kLockTimeoutMs);
  if (!guard) return false;
  if (!m_fields.alarmsEnabled) return true;
  if (!m_mailer)
    m_mailer = std::make_unique<CAlarmMailer>(
        [this](const AlarmMail& mail, const std::string& reason) { LogUnsentAlarm(mail, reason); });
  AlarmMail mail;
  mail.host = m_fields.smtpHost;
  mail.port = m_smtpPort;
  mail.sender = m_fields.sender;
  mail.recipients = m_fields.recipients;
  mail.subject = m_fields.subject;
  mail.body = text;
  if (m_mailer->Post(mail)) return true;
  LogUnsentAlarm(mail, "too many alarms are waiting to be sent");
  return false;
}

// Each alarm that does not go out is named, so the operator learns from the
// log what the mail would have said.
void CDiagnostics::LogUnsentAlarm(const AlarmMail& mail, const std::string& reason) {
  std::string alarm = mail.subject + ": " + mail.body;
  for (char& c : alarm)
    if (c == '\r' || c == '\n') c = ' ';
  Log("Could not send e-mail alarm because " + reason + " (" + alarm + ")");
}

std::size_t CDiagnostics::PendingAlarms() const {
  CTimedLockGuard guard(m_mailLock, kLockTimeoutMs);
  return guard && m_mailer ? m_mailer->Pending() : 0;
}

bool CDiagnostics::Load(HKEY root, const std::string& subkey) {
  CTimedLockGuard log(m_logLock, kLockTimeoutMs);
  if (!log) return false;
  CTimedLockGuard mail(m_mailLock, kLockTimeoutMs);
  if (!mail) return false;
  HKEY key = nullptr;
  if (RegistryOpenKey(root, subkey, &key, nullptr, true) != 0 || !key) {
    m_fields.logEnabled = false;
    m_fields.logFileName = "Event log.txt";
    m_fields.logFolderName = "Log files";
    m_fields.alarmsEnabled = false;
    m_fields.recipients.clear();
    m_fields.sender.clear();
    m_fields.subject = "Brenlow software alarm";
    m_fields.smtpHost.clear();
    return false;
  }
  const Fields d;
  DWORD value = 0;
  RegistryReadDword(key, "Create log file", &value, d.logEnabled ? 1 : 0);
  m_fields.logEnabled = value != 0;
  RegistryReadString(key, "Log file path", &m_fields.logBaseFolder, d.logBaseFolder);
  RegistryReadDword(key, "Log file archive type", &value, static_cast<DWORD>(d.logArchiveType));
  m_fields.logArchiveType = static_cast<int>(value);
  RegistryReadString(key, "Log file archive folder", &m_fields.logFolderName, d.logFolderName);
  RegistryReadString(key, "Log file name", &m_fields.logFileName, d.logFileName);
  RegistryReadDword(key, "E-mail fault notifications", &value, d.alarmsEnabled ? 1 : 0);
  m_fields.alarmsEnabled = value != 0;
  RegistryReadString(key, "E-mail to", &m_fields.recipients, d.recipients);
  RegistryReadString(key, "E-mail from", &m_fields.sender, d.sender);
  RegistryReadString(key, "E-mail subject", &m_fields.subject, d.subject);
  RegistryReadString(key, "E-mail SMTP host", &m_fields.smtpHost, d.smtpHost);
  RegCloseKey(key);
  return true;
}

bool CDiagnostics::Save(HKEY root, const std::string& subkey) {
  Fields f;
  {
    CTimedLockGuard log(m_logLock, kLockTimeoutMs);
    CTimedLockGuard mail(m_mailLock, kLockTimeoutMs);
    if (!log || !mail) return false;
    f = m_fields;
  }
  HKEY key = nullptr;
  if (RegistryOpenKey(root, subkey, &key, nullptr, true) != 0 || !key) return false;
  bool ok = RegistryWriteDword(key, "Create log file", f.logEnabled ? 1 : 0) == 0;
  ok = RegistryWriteString(key, "Log file path", f.logBaseFolder) == 0 && ok;
  ok = RegistryWriteDword(key, "Log file archive type", static_cast<DWORD>(f.logArchiveType)) == 0 && ok;
  ok = RegistryWriteString(key, "Log file archive folder", f.logFolderName) == 0 && ok;
  ok = RegistryWriteString(key, "Log file name", f.logFileName) == 0 && ok;
  ok = RegistryWriteDword(key, "E-mail fault notifications", f.alarmsEnabled ? 1 : 0) == 0 && ok;
  ok = RegistryWriteString(key, "E-mail to", f.recipients) == 0 && ok;
  ok = RegistryWriteString(key, "E-mail from", f.sender) == 0 && ok;
  ok = RegistryWriteString(key, "E-mail subject", f.subject) == 0 && ok;
  ok = RegistryWriteString(key, "E-mail SMTP host", f.smtpHost) == 0 && ok;
  RegCloseKey(key);
  return ok;
}

// Settings accessors: the log half under the log lock, the mail half under
// the mail lock. A lock not obtained in time reads as the default and drops
// the change.
#define DIAG_FIELD(Getter, Setter, Type, Param, field, lock) \
  Type CDiagnostics::Getter() const {                        \
    CTimedLockGuard guard(lock, kLockTimeoutMs);             \
    return guard ? m_fields.field : Fields().field;          \
  }                                                          \
  void CDiagnostics::Setter(Param value) {                   \
    CTimedLockGuard guard(lock, kLockTimeoutMs);             \
    if (guard) m_fields.field = value;                       \
  }
DIAG_FIELD(IsLogEnabled, SetLogEnabled, bool, bool, logEnabled, m_logLock)
DIAG_FIELD(GetLogBaseFolder, SetLogBaseFolder, std::string, const std::string&, logBaseFolder, m_logLock)
DIAG_FIELD(GetLogFileName, SetLogFileName, std::string, const std::string&, logFileName, m_logLock)
DIAG_FIELD(GetLogArchiveType, SetLogArchiveType, int, int, logArchiveType, m_logLock)
DIAG_FIELD(GetLogFolderName, SetLogFolderName, std::string, const std::string&, logFolderName, m_logLock)
DIAG_FIELD(IsAlarmEnabled, SetAlarmEnabled, bool, bool, alarmsEnabled, m_mailLock)
DIAG_FIELD(GetRecipients, SetRecipients, std::string, const std::string&, recipients, m_mailLock)
DIAG_FIELD(GetSender, SetSender, std::string, const std::string&, sender, m_mailLock)
DIAG_FIELD(GetSubject, SetSubject, std::string, const std::string&, subject, m_mailLock)
DIAG_FIELD(GetSmtpHost, SetSmtpHost, std::string, const std::string&, smtpHost, m_mailLock)
#undef DIAG_FIELD

void CDiagnostics::SetSmtpPort(int port) {
  CTimedLockGuard guard(m_mailLock, kLockTimeoutMs);
  if (guard) m_smtpPort = port;
}

std::function<void(const std::string&)> MakeLogSink(CDiagnostics& diagnostics) {
  return [&diagnostics](const std::string& line) { diagnostics.Log(line); };
}

std::function<void(const std::string&)> MakeAlarmSink(CDiagnostics& diagnostics) {
  return [&diagnostics](const std::string& text) { diagnostics.SendAlarm(text); };
}

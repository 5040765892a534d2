#include "station/RollingArchive.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include "platform/files/FileSearch.h"
#include "platform/files/SetJournal.h"
#include "platform/files/TempFiles.h"
#include "station/Paths.h"

namespace {

struct Entry {
  std::string name;
  bool isFolder = false;  // a real folder, not a link to one
  bool isFile = false;    // a regular file, not a link to one
  std::int64_t modified = 0;
};

// The entries of a folder as they are: a symbolic link is an entry of its
// own and never leads out of the tree.
bool listFolder(const std::string& folder, std::vector<Entry>* entries) {
  entries->clear();
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return false;
  int dfd = ::dirfd(dir);
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    entries->push_back({name, S_ISDIR(st.st_mode), S_ISREG(st.st_mode), static_cast<std::int64_t>(st.st_mtime)});
  }
  ::closedir(dir);
  return true;
}

std::string join(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// A calendar date as one comparable number: year, month and day, in local
// time or in UTC.
int calendarDate(std::int64_t t, bool isLocal) {
  time_t tt = static_cast<time_t>(t);
  std::tm tm{};
  if (!(isLocal ? localtime_r(&tt, &tm) : gmtime_r(&tt, &tm))) return 0;
  return (tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
}

constexpr std::int64_t kArchiveClockSlack = 86400;

// A time more than a day ahead of the clock comes from a damaged frame time:
// the archive takes it as now, so that it neither names nor cleans the folder
// of a day that has not come.
CUtcTime boundedArchiveTime(const CUtcTime& time) {
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  return time.GetTime() > now + kArchiveClockSlack ? CUtcTime(now) : time;
}

bool writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::string failureText(const std::string& what, int error) {
  return what + ": " + std::strerror(error != 0 ? error : EIO);
}

// Copies through a temporary file beside the target and renames it over the
// target, so that a failed copy never leaves a half file under the real name.
// The copy takes the source's permissions, its access time and the given
// modification time. A failure is described in failure.
bool copyFile(const std::string& source, const std::string& target, std::int64_t modified, std::string* failure) {
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    *failure = failureText("the file " + source + " could not be read", errno);
    return false;
  }
  struct stat st {};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int error = !S_ISREG(st.st_mode) && st.st_mode != 0 ? (S_ISDIR(st.st_mode) ? EISDIR : EINVAL) : errno;
    *failure = failureText("the file " + source + " could not be read", error);
    ::close(in);
    return false;
  }
  // Named as the saves name their temporary files, which the cleaning of a
  // period folder knows; locked, so that no save's clean-up takes it.
  const std::size_t slash = target.find_last_of('/');
  std::string temp;
  errno = 0;
  int out = slash == std::string::npos ? OpenLockedTempFile(".", target + ".", &temp)
                                       : OpenLockedTempFile(target.substr(0, slash), target.substr(slash + 1) + ".", &temp);
  if (out < 0) {
    *failure = failureText("the copy " + target + " could not be written", errno);
    ::close(in);
    return false;
  }
  int error = 0;
  std::vector<char> buffer(1 << 20);
  for (;;) {
    ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *failure = failureText("the file " + source + " could not be read", errno);
      error = errno;
    }
    if (n <= 0) break;
    if (!writeAll(out, buffer.data(), static_cast<std::size_t>(n))) {
      error = errno != 0 ? errno : EIO;
      *failure = failureText("the copy " + target + " could not be written", error);
      break;
    }
  }
  ::close(in);
  if (error == 0) {
    // Times and permissions are a courtesy: the copy stands without them.
    ::fchmod(out, st.st_mode & 07777);
    struct timespec times[2];
    times[0] = st.st_atim;
    times[1].tv_sec = static_cast<time_t>(modified);
    times[1].tv_nsec = 0;
    ::futimens(out, times);
  }
  if (::close(out) != 0 && error == 0) {
    error = errno;
    *failure = failureText("the copy " + target + " could not be written", error);
  }
  if (error == 0 && ::rename(temp.c_str(), target.c_str()) != 0) {
    error = errno;
    *failure = failureText("the copy " + target + " could not be put in place", error);
  }
  if (error != 0) ::unlink(temp.c_str());
  return error == 0;
}

// The name with the suffix inserted before its extension (the last dot of
// its last component).
std::string insertSuffix(const std::string& name, const std::string& suffix) {
  std::size_t sep = name.find_last_of("/\\");
  std::size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return name + suffix;
  return name.substr(0, dot) + suffix + name.substr(dot);
}

// A name as a pattern: its own '%' stands for itself.
std::string escapePercent(const std::string& name) {
  std::string escaped;
  for (char c : name) {
    escaped += c;
    if (c == '%') escaped += '%';
  }
  return escaped;
}

// One piece of an archive name pattern.
struct PatternPart {
  enum Kind { kChar, kAnyRun, kAnyChar, kConversion } kind = kChar;
  char c = 0;  // the character, or the time conversion
};

std::vector<PatternPart> parsePattern(const std::string& pattern) {
  std::vector<PatternPart> parts;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '*') {
      parts.push_back({PatternPart::kAnyRun, 0});
    } else if (c == '?') {
      parts.push_back({PatternPart::kAnyChar, 0});
    } else if (c == '%' && i + 1 < pattern.size()) {
      ++i;
      if (pattern[i] == '%') {
        parts.push_back({PatternPart::kChar, '%'});
        continue;
      }
      // The C library's flags and widths change what a conversion gives:
      // such a one may give any text.
      bool plain = true;
      while (i + 1 < pattern.size() && std::strchr("EO#_-0^123456789", pattern[i])) {
        plain = plain && (pattern[i] == 'E' || pattern[i] == 'O');
        ++i;
      }
      parts.push_back(plain ? PatternPart{PatternPart::kConversion, pattern[i]} : PatternPart{PatternPart::kAnyRun, 0});
    } else {
      parts.push_back({PatternPart::kChar, c});
    }
  }
  return parts;
}

bool isNumber(const std::string& text, std::size_t at, std::size_t digits, int lowest, int highest) {
  if (at + digits > text.size()) return false;
  int value = 0;
  for (std::size_t i = at; i < at + digits; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return value >= lowest && value <= highest;
}

// The length of the text at `at` that a time conversion gives in the C
// locale for some time, 0 when it gives none of it; -1 for a conversion
// that may give any text.
int conversionLength(char conversion, const std::string& text, std::size_t at) {
  static const char* const kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  static const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                        "July",    "August",   "September", "October", "November", "December"};
  static const char* const kHalves[] = {"AM", "PM"};
  // One of the words, or of their first `length` letters.
  auto oneOf = [&](const auto& words, std::size_t length) {
    for (const char* word : words) {
      const std::size_t size = length ? length : std::strlen(word);
      if (text.compare(at, size, word, size) == 0) return static_cast<int>(size);
    }
    return 0;
  };
  switch (conversion) {
    case 'H': return isNumber(text, at, 2, 0, 23) ? 2 : 0;
    case 'I': return isNumber(text, at, 2, 1, 12) ? 2 : 0;
    case 'M': return isNumber(text, at, 2, 0, 59) ? 2 : 0;
    case 'S': return isNumber(text, at, 2, 0, 60) ? 2 : 0;
    case 'd': return isNumber(text, at, 2, 1, 31) ? 2 : 0;
    case 'e':
      return isNumber(text, at, 2, 10, 31) || (at < text.size() && text[at] == ' ' && isNumber(text, at + 1, 1, 1, 9))
                 ? 2
                 : 0;
    case 'm': return isNumber(text, at, 2, 1, 12) ? 2 : 0;
    case 'y':
    case 'C': return isNumber(text, at, 2, 0, 99) ? 2 : 0;
    case 'Y': return isNumber(text, at, 4, 1000, 9999) ? 4 : 0;
    case 'j': return isNumber(text, at, 3, 1, 366) ? 3 : 0;
    case 'w': return isNumber(text, at, 1, 0, 6) ? 1 : 0;
    case 'u': return isNumber(text, at, 1, 1, 7) ? 1 : 0;
    case 'A': return oneOf(kDays, 0);
    case 'a': return oneOf(kDays, 3);
    case 'B': return oneOf(kMonths, 0);
    case 'b':
    case 'h': return oneOf(kMonths, 3);
    case 'p': return oneOf(kHalves, 0);
    default: return -1;
  }
}

// Whether name is one the pattern gives: its characters as they stand (in
// their case), '*' any run and '?' any one character of the caller's name,
// and each time conversion only what it gives for some time.
bool matchArchiveName(const std::vector<PatternPart>& parts, const std::string& name) {
  const std::size_t n = name.size();
  // reach[i]: the parts so far can give the first i characters.
  std::vector<char> reach(n + 1, 0), next(n + 1, 0);
  reach[0] = 1;
  for (const PatternPart& part : parts) {
    std::fill(next.begin(), next.end(), 0);
    bool any = false, seen = false;
    for (std::size_t i = 0; i <= n; ++i) {
      seen = seen || reach[i];
      if (part.kind == PatternPart::kAnyRun) {
        next[i] = seen;
        any = any || seen;
        continue;
      }
      if (!reach[i]) continue;
      int length = 0;
      if (part.kind == PatternPart::kChar)
        length = i < n && name[i] == part.c ? 1 : 0;
      else if (part.kind == PatternPart::kAnyChar)
        length = i < n ? 1 : 0;
      else
        length = conversionLength(part.c, name, i);
      if (length < 0) {
        std::fill(next.begin() + static_cast<std::ptrdiff_t>(i), next.end(), 1);
        any = true;
        break;
      }
      if (length > 0) {
        next[i + static_cast<std::size_t>(length)] = 1;
        any = true;
      }
    }
    if (!any) return false;
    reach.swap(next);
  }
  return reach[n] != 0;
}

// One of the archive's names, or the temporary file or backup of one in the
// form that the archive's own copies and saves give them (or gave them in
// earlier builds: the archive's names are its own in either form).
bool isArchivedName(const std::string& name, const std::vector<std::vector<PatternPart>>& patterns) {
  const std::string target = TargetOfTemporaryNameOfAnyBuild(name);
  for (const std::vector<PatternPart>& pattern : patterns)
    if (!pattern.empty() && (matchArchiveName(pattern, name) || (!target.empty() && matchArchiveName(pattern, target))))
      return true;
  return false;
}

}  // namespace

std::int64_t ArchiveFileTime(const CUtcTime& timeIn, bool isLocal) {
  const CUtcTime time = boundedArchiveTime(timeIn);
  if (isLocal) return time.GetTime();
  return time.GetTime() - GetTimeZoneBiasAt(time.GetTime());
}

// A UTC time t was written as t - offset(t): t is fileTime + o for an offset
// o in force at fileTime + o. The offset at the file time itself is the
// wrong one when a change of daylight saving lies between the two. Where a
// change lets two times give the same file time, the later counts, so that
// a copy is never taken for older than it is.
std::int64_t ArchiveTimeOfFile(std::int64_t fileTime, bool isLocal) {
  if (isLocal) return fileTime;
  // No zone lies further from UTC; 15 hours leave room on both sides.
  constexpr std::int64_t kReach = 15 * 3600;
  std::vector<std::int64_t> offsets = {GetTimeZoneBiasAt(fileTime - kReach), GetTimeZoneBiasAt(fileTime),
                                       GetTimeZoneBiasAt(fileTime + kReach)};
  // A change within reach: every offset in force there, hour by hour (no
  // zone keeps one for less than an hour).
  if (offsets[0] != offsets[1] || offsets[1] != offsets[2])
    for (std::int64_t at = fileTime - kReach + 3600; at < fileTime + kReach; at += 3600)
      offsets.push_back(GetTimeZoneBiasAt(at));
  bool found = false;
  std::int64_t latest = 0;
  for (std::int64_t offset : offsets) {
    const std::int64_t time = fileTime + offset;
    if (GetTimeZoneBiasAt(time) != offset || (found && time <= latest)) continue;
    latest = time;
    found = true;
  }
  // A file time that no time gives (not written by this rule) is read with
  // the offset in force at it.
  return found ? latest : fileTime + offsets[1];
}

int ArchiveDateOfFile(std::int64_t fileTime, bool isLocal) {
  return calendarDate(ArchiveTimeOfFile(fileTime, isLocal), isLocal);
}

bool CRollingArchive::SetMode(int mode) {
  if (mode < 0 || mode > 3) return false;
  m_mode = mode;
  return true;
}

std::string CRollingArchive::Format(const CUtcTime& time, bool isLocal, const std::string& format) const {
  return isLocal ? time.FormatLocal(format) : time.FormatUtc(format);
}

std::string CRollingArchive::GetPeriodFolder(const CUtcTime& timeIn, bool isLocal) const {
  const CUtcTime time = boundedArchiveTime(timeIn);
  switch (m_mode) {
    case weekly:
      return join(join(m_rootFolder, m_weeklyFolder), Format(time, isLocal, m_weekdayFormat));
    case monthly:
      return join(join(m_rootFolder, m_monthlyFolder), Format(time, isLocal, m_dayFormat));
    case yearly:
      return join(join(join(m_rootFolder, m_yearlyFolder), Format(time, isLocal, m_monthFormat)),
                  Format(time, isLocal, m_dayFormat));
    default:
      return m_rootFolder;
  }
}

std::vector<std::string> CRollingArchive::GetTreeFolders() const {
  return {join(m_rootFolder, m_weeklyFolder), join(m_rootFolder, m_monthlyFolder), join(m_rootFolder, m_yearlyFolder)};
}

std::string CRollingArchive::GetArchiveFileName(const std::string& name, const CUtcTime& time, bool isLocal) const {
  return insertSuffix(name, Format(boundedArchiveTime(time), isLocal, m_suffixFormat));
}

std::string CRollingArchive::GetArchiveNamePattern(const std::string& name) const {
  return insertSuffix(escapePercent(name), m_suffixFormat);
}

std::vector<std::string> CRollingArchive::GetArchiveNamePatterns(const std::string& stem,
                                                                 const std::vector<std::string>& endings) const {
  std::vector<std::string> patterns;
  for (const std::string& ending : endings) patterns.push_back(GetArchiveNamePattern(stem + "." + ending));
  return patterns;
}

// Only the archive's own files go, those of an earlier day than the time's
// and of another day of the month; the day is the time's local day, or its
// UTC day when the time is UTC, and a copy's day is read back from its file
// time as that was written. Files of the time's day or later stay: a frame time
// from a damaged stream must not take newer copies with it. What else lies
// in a period folder (an operator's notes, another program's folder, a link)
// is not the archive's to delete.
void CRollingArchive::CleanFolder(const std::string& folder, const std::vector<std::string>& names,
                                  const CUtcTime& time, bool isLocal) {
  std::vector<Entry> entries;
  if (!listFolder(folder, &entries)) {
    m_cleaning.Failed(folder, errno);
    return;
  }
  const int date = calendarDate(time.GetTime(), isLocal);
  std::vector<std::vector<PatternPart>> patterns;
  for (const std::string& name : names) patterns.push_back(parsePattern(name));
  for (const Entry& e : entries) {
    if (!e.isFile || !isArchivedName(e.name, patterns)) continue;
    const int fileDate = ArchiveDateOfFile(e.modified, isLocal);
    if (fileDate >= date || fileDate % 100 == date % 100) continue;
    const std::string path = join(folder, e.name);
    if (::unlink(path.c_str()) == 0)
      m_cleaning.Deleted(path);
    else
      m_cleaning.Failed(path, errno);
  }
}

bool CRollingArchive::Fail(const std::string& what, int error) {
  m_lastError = failureText(what, error);
  return false;
}

bool CRollingArchive::PrepareCopy(const std::string& subFolder, const std::string& targetName,
                                  const CUtcTime& timeIn, bool isLocal, std::string* outFolder, std::string* outName) {
  m_cleaning = DeletedFiles();
  m_lastError.clear();
  if (m_mode == off) return true;
  if (outFolder) outFolder->clear();
  if (outName) outName->clear();
  // Without a root the period tree would grow wherever the process stands.
  if (m_rootFolder.empty()) {
    m_lastError = "no archive folder is set";
    return false;
  }
  const CUtcTime time = boundedArchiveTime(timeIn);
  m_currentFolder = GetPeriodFolder(time, isLocal);
  std::vector<std::string> names = m_archivedNames;
  names.push_back(GetArchiveNamePattern(targetName));

  // A folder that cannot be cleaned of every old file still takes the copy:
  // what could not be deleted is reported, and the copy has a name of its own.
  std::string targetFolder;
  errno = 0;
  if (!CheckFolder(m_currentFolder, "", &targetFolder, true))
    return Fail("the folder " + m_currentFolder + " could not be made", errno);
  CleanFolder(m_currentFolder, names, time, isLocal);
  if (!subFolder.empty()) {
    const std::string folder = join(m_currentFolder, subFolder);
    errno = 0;
    if (!CheckFolder(folder, "", &targetFolder, true)) return Fail("the folder " + folder + " could not be made", errno);
    CleanFolder(folder, names, time, isLocal);
  }
  const std::string archiveName = GetArchiveFileName(targetName, time, isLocal);
  if (archiveName.empty()) return Fail("the copy of " + targetName + " has no name", EINVAL);
  if (outFolder) *outFolder = targetFolder;
  if (outName) *outName = archiveName;
  return true;
}

bool CRollingArchive::ArchiveFile(const std::string& source, const std::string& subFolder,
                                  const std::string& targetName, const CUtcTime& timeIn, bool isLocal,
                                  std::string* outFolder, std::string* outName) {
  std::string targetFolder, archiveName;
  const bool prepared = PrepareCopy(subFolder, targetName, timeIn, isLocal, &targetFolder, &archiveName);
  if (m_mode == off) return prepared;
  if (outFolder) outFolder->clear();
  if (outName) outName->clear();
  if (!prepared) return false;
  std::string sourcePath = source;
  if (!m_baseFolder.empty() && !source.empty() && source[0] != '/') {
    errno = 0;
    if (!CheckFolder(m_baseFolder, source, &sourcePath, false))
      return Fail("the folder " + m_baseFolder + " could not be found", errno != 0 ? errno : ENOENT);
  }
  std::string failure;
  if (!copyFile(sourcePath, targetFolder + archiveName, ArchiveFileTime(timeIn, isLocal), &failure)) {
    m_lastError = failure;
    return false;
  }
  if (outFolder) *outFolder = targetFolder;
  if (outName) *outName = archiveName;
  return true;
}

bool CRollingArchive::DeleteArchive(const std::string& folder, const std::string& pattern, const CUtcTime& limit,
                                    bool isLocal, bool recurse) {
  return DeleteOlder(folder, pattern, boundedArchiveTime(limit).GetTime(), isLocal, recurse);
}

bool CRollingArchive::DeleteOlder(const std::string& folderIn, const std::string& pattern, std::int64_t limit,
                                  bool isLocal, bool recurse) {
  std::string folder;
  if (!CheckFolder(folderIn, "", &folder, true)) return false;
  std::vector<Entry> entries;
  if (!listFolder(folder, &entries)) return false;
  bool ok = true;
  for (const Entry& e : entries) {
    if (e.isFolder || !MatchWildcard(pattern, e.name) || ArchiveTimeOfFile(e.modified, isLocal) >= limit) continue;
    if (::unlink(join(folder, e.name).c_str()) != 0) ok = false;
  }
  if (recurse) {
    for (const Entry& e : entries) {
      if (!e.isFolder) continue;
      const std::string sub = join(folder, e.name);
      if (!DeleteOlder(sub, pattern, limit, isLocal, true)) ok = false;
      ::rmdir(sub.c_str());  // only an emptied folder goes
    }
  }
  return ok;
}

#pragma once
// Copies of output files kept in period folders that repeat (one per weekday,
// per day of the month, or per month and day), and deletion of old files from
// a folder tree. Objects are cheap locals configured for each use.
//
// Every operation that takes a time also takes isLocal: true uses the time as
// it is, formatted in local time; false takes it as a UTC time, formatted in
// UTC, and moves it back by the local offset wherever it is compared with or
// written as a file time, so that file times show the UTC clock reading.
// A time more than a day ahead of the clock (a damaged frame time) is taken
// as now by every operation, so that names, folders and file times agree.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "station/DeletedFiles.h"
#include "station/UtcTime.h"

class CRollingArchive {
 public:
  enum Mode { off = 0, weekly = 1, monthly = 2, yearly = 3 };

  CRollingArchive() = default;
  virtual ~CRollingArchive() = default;

  // False, keeping the mode, for a value above 3.
  bool SetMode(int mode);
  int GetMode() const { return m_mode; }
  // The folder in which relative source names are found.
  void SetBaseFolder(const std::string& folder) { m_baseFolder = folder; }
  // The folder under which the period tree lies.
  void SetRootFolder(const std::string& folder) { m_rootFolder = folder; }
  void SetWeeklyFolder(const std::string& name) { m_weeklyFolder = name; }
  void SetSuffixFormat(const std::string& format) { m_suffixFormat = format; }
  // The period folder of the last ArchiveFile.
  const std::string& GetCurrentPeriodFolder() const { return m_currentFolder; }

  // The period folder of a time (the root folder itself in mode 0).
  std::string GetPeriodFolder(const CUtcTime& time, bool isLocal) const;
  // The folders under the root that hold the weekly, monthly and yearly
  // period folders.
  std::vector<std::string> GetTreeFolders() const;
  // The name with the formatted suffix inserted before its extension.
  std::string GetArchiveFileName(const std::string& name, const CUtcTime& time, bool isLocal) const;
  // The same with a wildcard in the suffix's place: the archive's names of
  // the name at any time.
  std::string GetArchiveNamePattern(const std::string& name) const;
  // GetArchiveNamePattern of stem + "." + each ending (stem may hold wildcards).
  std::vector<std::string> GetArchiveNamePatterns(const std::string& stem,
                                                  const std::vector<std::string>& endings) const;
  // Names (Windows wildcards, as GetArchiveNamePattern makes them) of the
  // other files that the caller puts into period folders beside its copies,
  // such as a document's companions.
  void SetArchivedNames(std::vector<std::string> patterns) { m_archivedNames = std::move(patterns); }

  // Copies source (relative to the base folder when one is set) into the
  // period folder of the time, below subFolder, as GetArchiveFileName of
  // targetName, after clearing the period folder (and subFolder) of the
  // archive's own files of earlier days (of another day of the month): the
  // copies of targetName, the archived names and their temporaries. Files
  // of the time's day or later stay; no other file is touched and no other
  // folder entered. A file that cannot be deleted does not stop the copy.
  // The copy's modification time is the time. Mode 0 copies nothing; a mode
  // without a root folder copies nothing and fails.
  bool ArchiveFile(const std::string& source, const std::string& subFolder, const std::string& targetName,
                   const CUtcTime& time, bool isLocal, std::string* outFolder, std::string* outName);
  // ArchiveFile without the copy, for a caller that writes its copy itself
  // (a set of files, all put in place together or none): the folder made
  // and cleaned as for a copy of targetName, and the copy's folder and name
  // reported.
  bool PrepareCopy(const std::string& subFolder, const std::string& targetName, const CUtcTime& time, bool isLocal,
                   std::string* outFolder, std::string* outName);
  // What the cleaning of the last ArchiveFile deleted and could not delete.
  const DeletedFiles& GetCleaning() const { return m_cleaning; }
  // Why the last ArchiveFile failed: the step, its path and the system's reason.
  const std::string& GetLastError() const { return m_lastError; }

  // Deletes the files of folder matching pattern (Windows wildcards, any
  // case) whose file times stand for a time strictly before limit (as
  // ArchiveTimeOfFile reads them); with recurse, also in every subfolder,
  // removing subfolders left empty (never folder itself). Symbolic links are
  // never followed.
  bool DeleteArchive(const std::string& folder, const std::string& pattern, const CUtcTime& limit, bool isLocal,
                     bool recurse);

 private:
  void CleanFolder(const std::string& folder, const std::vector<std::string>& names, const CUtcTime& time,
                   bool isLocal);
  bool Fail(const std::string& what, int error);
  bool DeleteOlder(const std::string& folder, const std::string& pattern, std::int64_t limit, bool isLocal,
                   bool recurse);
  std::string Format(const CUtcTime& time, bool isLocal, const std::string& format) const;

  int m_mode = 0;
  std::string m_baseFolder;
  std::string m_rootFolder;
  std::string m_currentFolder;
  std::string m_weeklyFolder = "Weekly";
  std::string m_monthlyFolder = "Monthly";
  std::string m_yearlyFolder = "Yearly";
  std::string m_monthFormat = "%m %B";
  std::string m_dayFormat = "Day %d";
  std::string m_weekdayFormat = "%w %A";
  std::string m_suffixFormat = " [%H-%M]";
  std::vector<std::string> m_archivedNames;
  DeletedFiles m_cleaning;
  std::string m_lastError;
};

// The file time that stands for a time: the time itself when local, else
// moved back by the local offset in force at that time.
std::int64_t ArchiveFileTime(const CUtcTime& time, bool isLocal);
// The time that a file time written by ArchiveFileTime stands for, read back
// with the offset that was in force at that time (not at the file time), so
// that a copy counts for its own time across changes of daylight saving.
std::int64_t ArchiveTimeOfFile(std::int64_t fileTime, bool isLocal);
// The calendar date (year * 10000 + month * 100 + day) of ArchiveTimeOfFile,
// in local time or in UTC by the flag: the day a copy counts for.
int ArchiveDateOfFile(std::int64_t fileTime, bool isLocal);

#pragma once
// Shared by the event log, archive and mail tests: time zones, file times,
// waiting for a worker, reading files.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "tests/support/Waiting.h"
#include "station/UtcTime.h"
#include "tests/platform/TempFolder.h"

// Sets TZ for a scope; the C library reads it anew.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const std::string& tz) : m_env(std::in_place, "TZ", tz) { tzset(); }
  ~ScopedTimeZone() {
    m_env.reset();
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<ScopedEnv> m_env;
};

inline constexpr const char* kZoneWithDaylightSaving = "CET-1CEST,M3.5.0,M10.5.0/3";

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline bool SetModified(const std::string& path, std::int64_t seconds) {
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(seconds);
  times[0].tv_nsec = times[1].tv_nsec = 0;
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

inline std::int64_t Modified(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_mtime) : -1;
}

inline bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Polls until the condition holds; false after the limit (a hung worker
// fails the test instead of hanging it).

// Local wall-clock fields to seconds, in the zone in force.
inline std::int64_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
  CUtcTime t;
  t.SetDateTime(year, month, day, hour, minute, second, -1, true);
  return t.GetTime();
}

// Switches the whole C library to German (day and month names, decimal
// comma) for a scope: the system's de_DE.UTF-8, else one compiled with
// localedef into a temporary folder. Active() is false when neither works.
class ScopedGermanLocale {
 public:
  ScopedGermanLocale() {
    const char* old = std::setlocale(LC_ALL, nullptr);
    m_saved = old ? old : "C";
    m_active = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    if (!m_active) {
      const std::string cmd = "localedef -i de_DE -f UTF-8 '" + (m_dir / "de_DE.UTF-8") + "' >/dev/null 2>&1";
      if (std::system(cmd.c_str()) == 0) {
        m_locpath.emplace("LOCPATH", m_dir.path());
        m_active = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
      }
    }
  }
  ~ScopedGermanLocale() { std::setlocale(LC_ALL, m_saved.c_str()); }
  ScopedGermanLocale(const ScopedGermanLocale&) = delete;
  ScopedGermanLocale& operator=(const ScopedGermanLocale&) = delete;
  bool Active() const { return m_active; }

 private:
  TempFolder m_dir;
  std::optional<ScopedEnv> m_locpath;
  std::string m_saved;
  bool m_active = false;
};

#pragma once
// Stores bytes as the ten Diagnostics registry values (each of any type, or
// missing) and loads them as the program does at start-up. Whatever the store
// holds, loading must succeed, and what is saved must load back the same.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/registry/Registry.h"
#include "station/Diagnostics.h"

inline constexpr const char* kDiagnosticsFuzzKey = "Software\\Brenlow\\GVAR\\Diagnostics";

// The registry store must already point at a scratch folder. False when
// loading failed or a saved value did not load back unchanged.
inline bool LoadDiagnosticsFromBytes(const std::uint8_t* data, std::size_t size) {
  static const char* const names[] = {"Create log file", "Log file path", "Log file archive type",
                                      "Log file archive folder", "Log file name", "E-mail fault notifications",
                                      "E-mail to", "E-mail from", "E-mail subject", "E-mail SMTP host"};
  RegDeleteKey(HKEY_CURRENT_USER, kDiagnosticsFuzzKey);
  HKEY key = nullptr;
  if (RegCreateKeyEx(HKEY_CURRENT_USER, kDiagnosticsFuzzKey, &key, nullptr) != 0) return false;
  std::size_t at = 0;
  for (const char* name : names) {
    // One byte of type (0 missing, 1 string, 3 binary, 4 DWORD), one of
    // length, then the value's bytes.
    const std::uint8_t type = at < size ? data[at++] % 5 : 0;
    const std::size_t length = at < size ? data[at++] : 0;
    const std::size_t n = length < size - at ? length : size - at;
    if (type == 1 || type == 3 || type == 4)
      RegSetValueEx(key, name, type, data + at, n);
    else
      RegDeleteValue(key, name);
    at += n;
  }
  RegCloseKey(key);

  CDiagnostics a;
  if (!a.Load(HKEY_CURRENT_USER, kDiagnosticsFuzzKey)) return false;
  (void)a.GetCurrentLogPath();
  if (!a.Save(HKEY_CURRENT_USER, kDiagnosticsFuzzKey)) return false;
  CDiagnostics b;
  if (!b.Load(HKEY_CURRENT_USER, kDiagnosticsFuzzKey)) return false;
  return a.IsLogEnabled() == b.IsLogEnabled() && a.GetLogBaseFolder() == b.GetLogBaseFolder() &&
         a.GetLogFileName() == b.GetLogFileName() && a.GetLogArchiveType() == b.GetLogArchiveType() &&
         a.GetLogFolderName() == b.GetLogFolderName() && a.IsAlarmEnabled() == b.IsAlarmEnabled() &&
         a.GetRecipients() == b.GetRecipients() && a.GetSender() == b.GetSender() &&
         a.GetSubject() == b.GetSubject() && a.GetSmtpHost() == b.GetSmtpHost();
}

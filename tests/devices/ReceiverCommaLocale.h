#pragma once
// A comma-decimal locale for LC_NUMERIC while the object lives.
#include <clocale>
#include <cstdlib>
#include <optional>
#include <string>

#include "tests/platform/TempFolder.h"

// A German locale built on the fly, so that printf would write "1691,0000".
class CommaLocale {
 public:
  CommaLocale() {
    const std::string cmd = "localedef -i de_DE -f ISO-8859-1 " + m_dir / "de_DE" + " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return;
    m_locpath.emplace("LOCPATH", m_dir.path());
    m_ok = std::setlocale(LC_NUMERIC, "de_DE") != nullptr;
  }
  ~CommaLocale() { std::setlocale(LC_NUMERIC, "C"); }
  bool ok() const { return m_ok; }

 private:
  TempFolder m_dir;
  std::optional<ScopedEnv> m_locpath;
  bool m_ok = false;
};

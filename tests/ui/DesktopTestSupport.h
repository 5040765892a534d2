#pragma once
// The desktop of a station without a desktop environment, as xdg-open (from
// xdg-utils) sees it: no display, no session, no mailcap rules; it opens an
// address with the browser named by BROWSER, here a script that keeps the
// addresses it was given and answers as told, at once or after a while.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QStandardPaths>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/platform/TempFolder.h"

class FakeBrowser {
 public:
  explicit FakeBrowser(bool opens, int answerAfterSeconds = 0) {
    EXPECT_FALSE(QStandardPaths::findExecutable("xdg-open").isEmpty()) << "xdg-utils is not installed";
    const std::string script = m_folder / "browser";
    {
      std::ofstream out(script);
      out << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << (m_folder / "opened") << "'\nsleep " << answerAfterSeconds
          << "\nexit " << (opens ? 0 : 1) << "\n";
    }
    ::chmod(script.c_str(), 0755);
    std::ofstream(m_folder / "mailcap");
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION",
                             "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID",
                             "LXQT_SESSION_CONFIG", "DESKTOP"})
      m_env.push_back(std::make_unique<ScopedEnv>(name, ""));
    m_env.push_back(std::make_unique<ScopedEnv>("MAILCAPS", m_folder / "mailcap"));
    m_env.push_back(std::make_unique<ScopedEnv>("BROWSER", script));
  }

  // The addresses the browser was started with, in order.
  std::vector<std::string> Opened() const {
    std::vector<std::string> lines;
    std::ifstream in(m_folder / "opened");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  TempFolder m_folder;
  std::vector<std::unique_ptr<ScopedEnv>> m_env;
};

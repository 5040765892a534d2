/*
 * Creates folder trees with stat and mkdir, and finds the user's folders from environment
 * variables, where a value not starting with '/' counts as unset.
 */
#include "platform/files/Folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

bool MakeDirectories(const std::string& folder) {
  if (folder.empty()) return false;
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  // Create each missing level from the top down.
  std::string path;
  std::size_t pos = 0;
  // Searching from pos + 1 passes over a leading '/': "/a/b" gives "/a", then "/a/b" once find
  // returns npos, which also ends the loop.
  while (pos != std::string::npos) {
    pos = folder.find('/', pos + 1);
    path = folder.substr(0, pos);
    if (path.empty() || path == "/") continue;
    // EEXIST covers levels already there; a plain file in the way fails the next mkdir or the
    // final stat.
    if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) return false;
  }
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

static std::string absoluteEnv(const char* name) {
  const char* v = std::getenv(name);
  if (v && v[0] == '/') return v;
  return {};
}

std::string HomeFolder() {
  std::string home = absoluteEnv("HOME");
  if (home.empty()) {
    std::vector<char> buf(16384);
    struct passwd pw {};
    struct passwd* found = nullptr;
    // getpwuid_r returns 0 with found null when the user has no entry, so both are checked.
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
      home = found->pw_dir;
    else
      home = "/tmp";
  }
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  return home;
}

std::string ConfigHomeFolder() {
  std::string v = absoluteEnv("XDG_CONFIG_HOME");
  return v.empty() ? HomeFolder() + "/.config" : v;
}

std::string DataHomeFolder() {
  std::string v = absoluteEnv("XDG_DATA_HOME");
  return v.empty() ? HomeFolder() + "/.local/share" : v;
}

std::string ApplicationDataFolder() { return DataHomeFolder() + "/Brenlow/GVAR"; }

std::string RuntimeFolder() { return absoluteEnv("XDG_RUNTIME_DIR"); }

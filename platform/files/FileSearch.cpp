/*
 * Lists the entries of one folder whose names match a wildcard pattern, without regard to ASCII
 * case. FindFiles passes each name to MatchWildcard, looks up type, size and time for the matches,
 * and sorts the result.
 */
#include "platform/files/FileSearch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <strings.h>

namespace {

char fold(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Iterative matcher with one back-tracking point per '*': linear in practice
// and never recursive, whatever the pattern.
bool match(const char* p, const char* n) {
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*n) {
    if (*p == '*') {
      star = p++;
      resume = n;
    } else if (*p == '?' || (*p && fold(*p) == fold(*n))) {
      ++p;
      // On a later mismatch the last star takes one more character and matching restarts behind
      // it: "*ab" on "aab" fails at the second "a", resumes there and succeeds.
      ++n;
    } else if (star) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (*p == '*') ++p;
  return *p == '\0';
}

}  // namespace

bool MatchWildcard(const std::string& pattern, const std::string& name) {
  if (match(pattern.c_str(), name.c_str())) return true;
  // As on Windows, a closing ".*" also accepts names without a dot: "*.*" finds "README".
  if (pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0 &&
      name.find('.') == std::string::npos)
    return match(pattern.substr(0, pattern.size() - 2).c_str(), name.c_str());
  return false;
}

bool FindFiles(const std::string& folder, const std::string& pattern, std::vector<FoundFile>* found) {
  if (!found) return false;
  found->clear();
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return false;
  int dfd = ::dirfd(dir);
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == ".." || !MatchWildcard(pattern, name)) continue;
    FoundFile f;
    f.name = name;
    struct stat st {};
    // Links are followed, so a link to a folder counts as a folder. An entry that cannot be
    // examined is still listed.
    if (::fstatat(dfd, e->d_name, &st, 0) == 0) {
      f.isFolder = S_ISDIR(st.st_mode);
      f.size = f.isFolder ? 0 : static_cast<std::uint64_t>(st.st_size);
      f.modified = st.st_mtime;
    } else if (e->d_type == DT_DIR) {
      f.isFolder = true;
    }
    found->push_back(std::move(f));
  }
  ::closedir(dir);
  std::sort(found->begin(), found->end(), [](const FoundFile& a, const FoundFile& b) {
    int c = ::strcasecmp(a.name.c_str(), b.name.c_str());
    // Names that differ only in case are ordered by their bytes, so the order is fixed.
    return c != 0 ? c < 0 : a.name < b.name;
  });
  return true;
}

#pragma once
// File search with Windows wildcards: '*' any run of characters, '?' any one,
// letters compared without regard to case, and a pattern ending in ".*" also
// matching names with no dot ("*.*" matches every name, "a.*" matches "a").
#include <cstdint>
#include <string>
#include <vector>

bool MatchWildcard(const std::string& pattern, const std::string& name);

struct FoundFile {
  std::string name;  // without the folder
  bool isFolder = false;
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // seconds since 1970 UTC
};

// The entries of folder whose names match pattern ("." and ".." never), in
// name order without regard to case. False when the folder cannot be read.
bool FindFiles(const std::string& folder, const std::string& pattern, std::vector<FoundFile>* found);

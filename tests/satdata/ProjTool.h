#pragma once
// Runs PROJ's command-line tool (proj-bin) over lines of coordinates: the
// reference the navigation tests compare against.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/platform/TempFolder.h"

inline bool HaveProjTool() { return std::system("command -v proj >/dev/null 2>&1") == 0; }

// proj with the given options and definition over the input lines; one
// output line per input line ("*" pairs for a point PROJ cannot map).
inline std::vector<std::string> RunProjTool(const std::string& options, const std::string& definition,
                                            const std::vector<std::string>& lines) {
  TempFolder folder;
  const std::string input = folder / "in.txt";
  {
    std::ofstream file(input);
    for (const auto& l : lines) file << l << "\n";
  }
  std::vector<std::string> output;
  FILE* pipe = popen(("proj " + options + " " + definition + " " + input + " 2>/dev/null").c_str(), "r");
  if (!pipe) return output;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe)) output.emplace_back(buffer);
  pclose(pipe);
  return output;
}

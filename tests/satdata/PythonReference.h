#pragma once
// Runs reference programs with Debian's Python modules (python3-sgp4,
// python3-pyorbital, python3-ephem): the independent computations the orbit
// and pass-map tests compare against.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/platform/TempFolder.h"

namespace python_reference {

constexpr const char* kPython = "/usr/bin/python3";

// Whether `import <module>` works with the system's Python.
inline bool HaveModule(const std::string& module) {
  return std::system((std::string(kPython) + " -c 'import " + module + "' >/dev/null 2>&1").c_str()) == 0;
}

// Runs a Python program; one output line per result.
inline std::vector<std::string> Run(const std::string& program) {
  TempFolder folder;
  const std::string path = folder / "reference.py";
  std::ofstream(path) << program;
  std::vector<std::string> lines;
  FILE* pipe = popen((std::string(kPython) + " " + path + " 2>/dev/null").c_str(), "r");
  if (!pipe) return lines;
  char buffer[1024];
  while (std::fgets(buffer, sizeof buffer, pipe)) lines.emplace_back(buffer);
  pclose(pipe);
  return lines;
}

}  // namespace python_reference

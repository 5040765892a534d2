/*
 * Makes overlay vector files by running gmt, reading its text dump and turning that into binary
 * records. MakeWorldOverlays runs one gmt command per overlay and hands the output to
 * ConvertGmtDump, which gathers points and lets Flush write them out at each segment marker and at
 * the end. The first failure stops the run, but files saved before it stay in the result.
 */
#include "tools/dwfmake/DwfMake.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "platform/files/SafeSave.h"
#include "satdata/overlays/OverlayVectorFile.h"
#include "satdata/overlays/Overlays.h"

namespace {

// A segment of 40000 points becomes a record of points 0 to 32766 and one of points 32766 to
// 39999; sharing the point keeps the line unbroken. A segment with a single point draws nothing
// and is dropped.
void Flush(std::vector<DWF_POINT>& segment, std::vector<std::uint8_t>* dwf) {
  std::size_t at = 0;
  while (segment.size() - at >= 2) {
    const std::size_t n = std::min<std::size_t>(segment.size() - at, 32767);
    COverlayVectorFile::AppendRecord(dwf, 0, segment.data() + at, n);
    at += n - 1;  // the next record starts where this one ended
    if (n < 32767) break;
  }
  segment.clear();
}

// What a command writes on its standard output; false when it fails.
bool RunAndRead(const std::string& command, std::string* out) {
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return false;
  char buffer[1 << 16];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out->append(buffer, n);
  const int status = ::pclose(p);
  // A shell that cannot find the program still starts normally, so only the exit status reveals
  // the failure.
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool ConvertGmtDump(std::istream& dump, std::vector<std::uint8_t>* dwf) {
  dwf->clear();
  std::vector<DWF_POINT> segment;
  bool any = false;
  std::string line;
  while (std::getline(dump, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '>') {
      Flush(segment, dwf);
      // Points without any marker line are still converted, but the result is then false, since
      // the input was not a segment dump.
      any = true;
      continue;
    }
    std::istringstream fields(line);
    fields.imbue(std::locale::classic());
    double longitude = 0, latitude = 0;
    if (!(fields >> longitude >> latitude)) continue;
    // Brings 190 to -170, while 180 itself stays as it is.
    if (longitude > 180.0) longitude -= 360.0;
    // The dump gives longitude first, the record latitude first.
    segment.push_back(DWF_POINT{float(latitude), float(longitude)});
  }
  Flush(segment, dwf);
  return any && !dwf->empty();
}

DwfMakeResult MakeWorldOverlays(const std::string& folder, bool replace) {
  DwfMakeResult result;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (!std::filesystem::is_directory(folder, ec)) {
    result.error = "cannot create " + folder;
    return result;
  }
  // gmt leaves its history file in the folder it runs in.
  std::string scratch = (std::filesystem::temp_directory_path() / "dwfmake-XXXXXX").string();
  if (!::mkdtemp(scratch.data())) {
    result.error = "cannot create a scratch folder";
    return result;
  }
  const struct {
    const char* name;
    const char* features;
  } files[] = {{COverlays::kCoastlines, "-W"}, {COverlays::kPoliticalBoundaries, "-N1"}};
  for (const auto& f : files) {
    const std::string path = folder + "/" + f.name + ".dwf";
    if (!replace && std::filesystem::exists(path, ec)) continue;
    std::string dump;
    if (!RunAndRead("cd '" + scratch + "' && gmt coast -Rd -Dl " + f.features + " -M 2>/dev/null", &dump)) {
      result.error = "gmt coast failed for " + std::string(f.name) + " (are gmt and gmt-gshhg-low installed?)";
      // Leaves the loop rather than the function, so that the scratch folder is still removed
      // below.
      break;
    }
    std::istringstream in(dump);
    std::vector<std::uint8_t> dwf;
    if (!ConvertGmtDump(in, &dwf)) {
      result.error = "gmt coast gave no lines for " + std::string(f.name);
      break;
    }
    if (!SaveFileSafely(path, dwf.data(), dwf.size())) {
      result.error = "cannot write " + path;
      break;
    }
    result.written.push_back(path);
  }
  std::filesystem::remove_all(scratch, ec);
  return result;
}

#pragma once
// Scans bytes as a recorded level 0 file, through the acquisition and the
// scanner as the program runs a file scan. The first byte also picks the
// view (grey channel, colour composite, re-scan of an area), so one input
// reaches every drawing path.
#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

#include "imaging/PLAnyBmp.h"
#include "ingest/Gvarscan.h"

// False only when the scan could not be run at all (file not written, scan
// not started); whatever the bytes hold, the scan itself must end cleanly.
inline bool ScanLevel0Bytes(const std::uint8_t* data, std::size_t size, const std::string& folder) {
  const std::string path = folder + "/input.gl0";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool written = size == 0 || std::fwrite(data, 1, size, f) == size;
  if (std::fclose(f) != 0 || !written) return false;

  const unsigned view = size > 0 ? data[0] : 0;
  const int grey = static_cast<int>(view % 7);
  const int red = grey == 0 ? 1 + static_cast<int>((view >> 3) % 6) : 0;
  CGvarscan scanner;
  scanner.SetApplicationLog([](const std::string&) {});
  PLAnyBmp display, copy;
  bool started;
  if (view & 0x80) {
    GVAR_MACRO_SCAN macro;
    macro.referenceLevel0File = "GV_13_00001001280000100600_75.gl0";
    macro.width = 48 + static_cast<int>(view & 0x0F);
    macro.height = 40;
    macro.firstLine = 1 + static_cast<int>((view >> 4) & 3) * 8;
    macro.lastLine = macro.firstLine + 60;
    macro.firstPixel = 1 + static_cast<int>(view & 3) * 100;
    macro.lastPixel = macro.firstPixel + 299;
    macro.redChannel = static_cast<std::int16_t>(red);
    macro.greenChannel = 1;
    macro.blueChannel = 4;
    macro.greyChannel = static_cast<std::int16_t>(grey);
    macro.animation = (view & 0x40) ? 1 : 0;
    macro.frameSource = (view & 0x20) ? 1 : 0;
    macro.outputType = (view & 0x10) ? 1 : 0;
    started = scanner.StartMacroScan(folder, path, macro, &display);
  } else {
    started = scanner.Start(2, "", folder, path, red, 1, 4, grey, &copy, &display, nullptr);
  }
  if (!started) {
    ::unlink(path.c_str());
    return false;
  }
  // What the main window reads while blocks arrive.
  while (!scanner.IsStopped()) {
    CGVARNavigation navigation;
    scanner.FillFinishedNavigation(&navigation);
    bool flags[4];
    int counts[4];
    scanner.GetCounters(&flags[0], &flags[1], &flags[2], &flags[3], &counts[0], &counts[1], &counts[2], &counts[3]);
    (void)scanner.GetText();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  scanner.Stop();
  FILESNODE* record = nullptr;
  while (scanner.GetFinishedImage(&record)) {
  }
  delete record;
  ::unlink(path.c_str());
  return true;
}

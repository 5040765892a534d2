#pragma once
// Soak run of the main window: many frames from the simulated USB GVAR
// interface, at many times the GVAR rate, through the live ingest and the post-processing of
// every finished image with the archive and the retention on; afterwards
// every frame must have its level 0 file and its quicklook document, the
// old files must be gone, and resident memory must not have grown.
#include <cstdint>
#include <string>
#include <vector>

struct AppSoakOptions {
  int frames = 60;
  // Times the GVAR rate; the acquisition takes one 256 KiB half every 20 ms,
  // so the box may run up to about 40 times faster before it overflows.
  double speedUp = 10.0;
  // Resident memory may grow by this much from half-way to the end.
  double allowedGrowthMiB = 8.0;
  std::string folder;  // the station's home; a temporary folder when empty
  bool keep = false;   // leave the folder for a look afterwards
};

struct AppSoakResult {
  bool ok = false;
  int framesExpected = 0, framesFound = 0;
  int blocksSent = 0;  // by the simulated interface
  int quicklooksFound = 0;
  int archiveCopiesFound = 0;
  int oldFilesLeft = 0;
  int temporaryFilesLeft = 0;
  // Blocks lost: halves of the interface's buffer that overflowed, and
  // blocks dropped for a full queue.
  int interfaceOverflows = 0, queueOverflows = 0;
  // The longest time between two reads of the interface, and the most bytes
  // one half of its buffer held (it holds 262,144).
  double longestReadGapMs = 0.0;
  int fullestHalfBytes = 0;
  // Resident memory as the ingest starts, half-way and at the end.
  double startRssMiB = 0.0, earlyRssMiB = 0.0, lateRssMiB = 0.0;
  double seconds = 0.0;
  std::vector<std::string> problems;
};

// Needs a QApplication.
AppSoakResult RunAppSoak(const AppSoakOptions& options);

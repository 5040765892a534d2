// appsoak: many frames at a high pace through the main window's live ingest
// and post-processing; exits 1 when a frame lost a file or memory grew.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/locale/CLocale.h"
#include "tools/appsoak/AppSoak.h"

// Turns the command line into soak options, runs the soak once and prints its figures, with a line
// for each problem found. The exit code is 0 for a pass, 1 for a failed soak and 2 for a bad
// command line. An option that lacks its value falls through to the usage text, just as an unknown
// one does.
int main(int argc, char** argv) {
  AppSoakOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--frames" && i + 1 < argc) {
      // atoi gives 0 for text that is not a number, so such input runs one frame instead of none.
      options.frames = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--speed-up" && i + 1 < argc) {
      options.speedUp = std::max(0.1, std::atof(argv[++i]));
    } else if (arg == "--growth-mib" && i + 1 < argc) {
      options.allowedGrowthMiB = std::atof(argv[++i]);
    } else if (arg == "--folder" && i + 1 < argc) {
      options.folder = argv[++i];
    } else if (arg == "--keep") {
      options.keep = true;
    } else {
      std::fprintf(stderr,
                   "usage: appsoak [--frames N (60)] [--speed-up X (10)] [--growth-mib M (8)] [--folder DIR] [--keep]\n"
                   "Runs N frames above 5 MiB from the simulated USB GVAR interface through the\n"
                   "window's live ingest with the archive and retention on (offscreen).\n");
      return 2;
    }
  }
  // Must come before the QApplication, which picks its platform plugin as it is constructed. The
  // final 0 keeps a value already set in the environment, so a run can still be watched on a real
  // display.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication application(argc, argv);
  // Comes after the QApplication because on Unix its constructor adopts the locale of the
  // environment, which would undo an earlier call.
  ApplyCLocaleForNumbersAndTimes();
  const AppSoakResult r = RunAppSoak(options);
  std::printf(
      "frames %d of %d with level 0 files, %d with quicklooks, %d archive copies; old files left %d, temporary files "
      "left %d\n",
      r.framesFound, r.framesExpected, r.quicklooksFound, r.archiveCopiesFound, r.oldFilesLeft, r.temporaryFilesLeft);
  std::printf("resident memory %.1f MiB at the start, %.1f MiB half-way, %.1f MiB at the end; %.1f s\n",
              r.startRssMiB, r.earlyRssMiB, r.lateRssMiB, r.seconds);
  std::printf("%d blocks sent at %.0f times the GVAR rate; lost: %d interface buffer overflows, %d for a full queue; longest gap between reads %.1f ms, "
              "fullest half %d bytes\n",
              r.blocksSent, options.speedUp, r.interfaceOverflows, r.queueOverflows, r.longestReadGapMs, r.fullestHalfBytes);
  for (const std::string& p : r.problems) std::printf("problem: %s\n", p.c_str());
  std::printf("%s\n", r.ok ? "soak passed" : "soak FAILED");
  return r.ok ? 0 : 1;
}

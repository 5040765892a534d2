// The one offscreen Qt application of the benchmarks that draw or show
// widgets; made on first use unless one exists already.
#pragma once

#include <stdlib.h>

#include <QApplication>

namespace bench {

inline void EnsureApplication() {
  if (QCoreApplication::instance()) return;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static int argc = 1;
  static char name[] = "halvane_bench";
  static char* argv[] = {name, nullptr};
  static QApplication app(argc, argv);
}

}  // namespace bench

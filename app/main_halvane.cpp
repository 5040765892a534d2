// halvane: the ingest program of the GVAR ground station.
#include <QApplication>
#include <QEventLoop>

#include "app/TessmirApp.h"
#include "platform/process/EndOfSession.h"
#include "platform/locale/CLocale.h"
#include "station/MessagePump.h"
#include "ui/ProgramIcon.h"

int main(int argc, char** argv) {
  // Before anything else, so that a stop notice at any time ends the program
  // through its own exit.
  InstallEndOfSessionSignals();
  QApplication application(argc, argv);
  QApplication::setWindowIcon(ProgramIcon());
  ApplyCLocaleForNumbersAndTimes();
  SetMessagePumpHook([](int maxCount) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, maxCount);
    return 0;
  });
  CTessmirApp app;
  app.InitInstance();
  return app.ExitInstance();
}

// halvane: the ingest program of the GVAR ground station.
#include <QApplication>
#include <QEventLoop>

#include "app/TessmirApp.h"
#include "platform/locale/CLocale.h"
#include "station/MessagePump.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  ApplyCLocaleForNumbersAndTimes();
  SetMessagePumpHook([](int maxCount) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, maxCount);
    return 0;
  });
  CTessmirApp app;
  app.InitInstance();
  return app.ExitInstance();
}

// One QApplication for the whole test program, with the C locale for numbers
// and times and the message pump that waiting workers use.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <memory>

#include "platform/locale/CLocale.h"
#include "station/MessagePump.h"

namespace {

class AppEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (QCoreApplication::instance()) return;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "test_app";
    static char* argv[] = {name, nullptr};
    m_app = std::make_unique<QApplication>(argc, argv);
    ApplyCLocaleForNumbersAndTimes();
    SetMessagePumpHook([](int maxCount) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, maxCount);
      return 0;
    });
  }
  void TearDown() override {
    SetMessagePumpHook(nullptr);
    m_app.reset();
  }

 private:
  std::unique_ptr<QApplication> m_app;
};

[[maybe_unused]] ::testing::Environment* const g_app = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

}  // namespace

// One QApplication for the whole test program: the controls are widgets.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <memory>

#include "platform/locale/CLocale.h"

namespace {

class UiEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (QCoreApplication::instance()) return;
    // The 0 keeps a platform already chosen in the environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // QApplication keeps referring to argc and argv for its whole life, hence static.
    static int argc = 1;
    static char name[] = "test_ui";
    static char* argv[] = {name, nullptr};
    m_app = std::make_unique<QApplication>(argc, argv);
    // Comes after the QApplication, whose construction sets the locale from the environment on
    // Unix.
    ApplyCLocaleForNumbersAndTimes();
  }
  void TearDown() override { m_app.reset(); }

 private:
  std::unique_ptr<QApplication> m_app;
};

// gtest takes ownership and deletes it.
[[maybe_unused]] ::testing::Environment* const g_ui = ::testing::AddGlobalTestEnvironment(new UiEnvironment);

}  // namespace

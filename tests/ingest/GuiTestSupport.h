#pragma once
// Text needs fonts, and fonts a GUI application: tests that draw text derive
// their fixture from this one.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QGuiApplication>

class GuiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (QCoreApplication::instance()) return;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "test_ingest";
    static char* argv[] = {name, nullptr};
    s_app = new QGuiApplication(argc, argv);
  }
  static void TearDownTestSuite() {
    delete s_app;
    s_app = nullptr;
  }
  static inline QGuiApplication* s_app = nullptr;
};

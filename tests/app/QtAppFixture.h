#pragma once
// A test suite that runs on the one QApplication the dialogs need, headless.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>

class QtAppFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (QCoreApplication::instance()) return;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "test_app";
    static char* argv[] = {name, nullptr};
    s_app = new QApplication(argc, argv);
  }
  static void TearDownTestSuite() {
    delete s_app;
    s_app = nullptr;
  }

 private:
  static inline QApplication* s_app = nullptr;
};

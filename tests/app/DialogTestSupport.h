#pragma once
// Support for the dialog tests: one QApplication on the offscreen platform,
// and message boxes read and closed while an action runs.
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <cstdlib>

inline void EnsureTestApplication() {
  if (QCoreApplication::instance()) return;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static int argc = 1;
  static char name[] = "test_app";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);
}

struct ShownMessages {
  QString title, text;  // of the last one
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  int count = 0;
};

// Runs action; each message box that comes up meanwhile is read and closed
// with its OK button.
template <class Action>
ShownMessages AnswerMessages(Action action) {
  ShownMessages shown;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    shown.title = box->windowTitle();
    shown.text = box->text();
    shown.icon = box->icon();
    ++shown.count;
    QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
  });
  poll.start(10);
  action();
  poll.stop();
  return shown;
}

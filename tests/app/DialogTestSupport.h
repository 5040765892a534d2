#pragma once
// Message boxes read and closed while a dialog test's action runs.
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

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

// Runs answer on the next modal dialog of type Dialog that comes up while
// action runs (once); false when none came up.
template <class Dialog, class Answer, class Action>
bool AnswerModal(Answer answer, Action action) {
  bool answered = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
    if (!dialog || answered) return;
    answered = true;
    answer(dialog);
  });
  poll.start(10);
  action();
  poll.stop();
  return answered;
}

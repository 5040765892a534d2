#pragma once
// Shared pieces of the dialog tests: real clicks, answering the next modal
// window (message box, nested dialog) from inside its event loop, and a
// registry in a temporary folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>

#include "platform/registry/Registry.h"
#include "tests/platform/TempFolder.h"

inline void ClickWidget(QWidget* w, QPoint at = QPoint(-1, -1)) {
  ASSERT_NE(w, nullptr);
  if (at.x() < 0) at = w->rect().center();
  QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, at);
}

// Runs `act` on the next modal widget once it is shown (polled from the
// event loop that shows it); the widget found is kept for the caller.
class ModalAnswer {
 public:
  explicit ModalAnswer(std::function<void(QWidget*)> act) : m_act(std::move(act)) {
    m_timer.setInterval(5);
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
      QWidget* modal = QApplication::activeModalWidget();
      if (!modal || modal == m_ignore || !modal->isVisible()) return;
      m_timer.stop();
      m_seen = true;
      if (auto* box = qobject_cast<QMessageBox*>(modal)) m_text = box->text().toStdString();
      m_act(modal);
    });
    m_ignore = QApplication::activeModalWidget();
    m_timer.start();
  }
  bool Seen() const { return m_seen; }
  const std::string& Text() const { return m_text; }

 private:
  std::function<void(QWidget*)> m_act;
  QTimer m_timer;
  QWidget* m_ignore = nullptr;
  bool m_seen = false;
  std::string m_text;
};

// Answers the next message box with the given button.
inline std::unique_ptr<ModalAnswer> AnswerMessageBox(QMessageBox::StandardButton button) {
  return std::make_unique<ModalAnswer>([button](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    if (!box) return;
    if (QAbstractButton* b = box->button(button))
      QTest::mouseClick(b, Qt::LeftButton);
    else
      box->done(button);
  });
}

// The registry store in a temporary folder for the test's lifetime.
class ScratchRegistry {
 public:
  ScratchRegistry() : m_env("XDG_CONFIG_HOME", m_folder.path()) { RegistryReopenStore(); }
  ~ScratchRegistry() { RegistryReopenStore(); }
  const TempFolder& Folder() const { return m_folder; }

 private:
  TempFolder m_folder;
  ScopedEnv m_env;
};

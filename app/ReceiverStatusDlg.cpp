/*
 * Shows a receiver's status text in a read-only box, with buttons to query it again and to copy
 * it. The first show queues one query and later ones come from the button; both go through
 * UpdateStatus, which creates a receiver for that one call and blocks until it answers. The type,
 * settings and mode must be set before then; without settings a query ends in the error message.
 */
#include "app/ReceiverStatusDlg.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>

#include "devices/receivers/Receiver.h"

CReceiverStatusDlg::CReceiverStatusDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Receiver status");
  m_text = new QPlainTextEdit(this);
  m_text->setObjectName("statusText");
  m_text->setReadOnly(true);
  m_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  m_update = new QPushButton("Update status", this);
  m_update->setObjectName("updateStatus");
  m_update->setAutoDefault(false);
  m_copy = new QPushButton("Copy", this);
  m_copy->setObjectName("copy");
  m_copy->setAutoDefault(false);
  m_close = new QPushButton("Close", this);
  m_close->setObjectName("close");
  m_close->setDefault(true);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(m_update);
  buttons->addWidget(m_copy);
  buttons->addStretch(1);
  buttons->addWidget(m_close);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_text, 1);
  layout->addLayout(buttons);
  resize(540, 350);

  connect(m_update, &QPushButton::clicked, this, [this] { UpdateStatus(); });
  connect(m_copy, &QPushButton::clicked, this, &CReceiverStatusDlg::CopyStatus);
  connect(m_close, &QPushButton::clicked, this, &CReceiverStatusDlg::reject);
}

std::string CReceiverStatusDlg::GetStatusText() const { return m_text->toPlainText().toStdString(); }

void CReceiverStatusDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Showing the dialog again keeps the last text; from then on the button does the querying.
  if (m_updatedOnce) return;
  m_updatedOnce = true;
  m_text->clear();
  // After the dialog has painted, so the operator sees it while the receiver answers.
  QTimer::singleShot(0, this, [this] { UpdateStatus(); });
}

bool CReceiverStatusDlg::UpdateStatus() {
  bool ok = false;
  std::string text;
  if (m_settings) {
    m_text->setPlainText("Updating status...");
    // The query below holds up the event loop, so the placeholder has to be painted at once.
    repaint();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // No receiver and a failed query both leave ok false and end in the same message.
    if (auto receiver = CreateReceiver(m_receiverType, m_settings, m_mode)) ok = receiver->GetStatusText(&text, 3);
    QApplication::restoreOverrideCursor();
  }
  if (!ok) {
    m_text->clear();
    QMessageBox box(QMessageBox::Warning, "Brenlow Halvane", "The receiver status could not be updated.",
                    QMessageBox::Ok, this);
    box.setObjectName("receiverStatusError");
    box.exec();
    return false;
  }
  // The receivers end lines with CR LF.
  QString shown = QString::fromStdString(text);
  shown.replace("\r\n", "\n");
  m_text->setPlainText(shown);
  return true;
}

void CReceiverStatusDlg::CopyStatus() {
  m_text->selectAll();
  // QTextCursor::selectedText separates lines with U+2029, which other programs may not take as a
  // line break.
  QApplication::clipboard()->setText(m_text->textCursor().selectedText().replace(QChar::ParagraphSeparator, '\n'));
  // Drops the highlight that selectAll left.
  QTextCursor cursor = m_text->textCursor();
  cursor.clearSelection();
  m_text->setTextCursor(cursor);
}

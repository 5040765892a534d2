#include "app/SettingsStoreNotice.h"

#include <QMessageBox>
#include <QTimer>

#include "app/AppStrings.h"

void ShowSettingsStoreNotice(QWidget* window, const std::string& text) {
  if (text.empty()) return;
  // Not modal: an unattended station goes on ingesting until someone reads it.
  auto* box = new QMessageBox(QMessageBox::Warning, kAppTitle, QString::fromStdString(text), QMessageBox::Ok, window);
  box->setObjectName("settingsStoreNotice");
  box->setWindowModality(Qt::NonModal);
  box->setAttribute(Qt::WA_DeleteOnClose);
  QTimer::singleShot(0, box, [box] { box->show(); });
}

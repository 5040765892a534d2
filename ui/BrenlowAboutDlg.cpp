/*
 * Builds the About dialog in its constructor: labels, two links, a tab with the acknowledgements
 * page and the buttons, arranged in nested layouts. The texts come from the constants below and
 * from VersionText, which reads the version of the running executable. Widgets are parented to the
 * dialog or its tabs, so Qt deletes them with it and the member pointers own nothing. The text
 * getters read the labels back and so return what is displayed.
 */
#include "ui/BrenlowAboutDlg.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QTabWidget>
#include <QVBoxLayout>

#include "ingest/ImageDocumentHeader.h"
#include "station/Paths.h"
#include "ui/BrenlowAboutAcknowledgmentsDlg.h"
#include "ui/ProgramIcon.h"
#include "ui/XHyperLink.h"

namespace {

constexpr const char* kProgramName = "Brenlow Halvane";
constexpr const char* kRights =
    "Copyright (C) Brenlow. All rights reserved. This program is protected by copyright law; unauthorised "
    "copying or distribution of it, or of any part of it, is prohibited.";
constexpr const char* kPostalAddress = "Brenlow\nSatellite ground station systems";
constexpr const char* kTelephone = "Support: see the web site for telephone numbers";
constexpr const char* kMailText = "support@brenlow.example";
constexpr const char* kWebText = "www.brenlow.example";
constexpr int kIconSize = 64;
constexpr QSize kPictureSize(160, 64);

}  // namespace

// Needs the application object to exist, since the path of the executable comes from it. The file
// format number is a compile-time constant of the document header and is independent of the
// program version.
QString CBrenlowAboutDlg::VersionText() {
  FileVersion version;
  GetFileVersion(QCoreApplication::applicationFilePath().toStdString(), &version);
  return "Version " + QString::fromStdString(FormatVersion(version)) +
         QString(" (file format v%1)").arg(CImageDocumentHeader::kVersion);
}

CBrenlowAboutDlg::CBrenlowAboutDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle("About");
  m_icon = new QLabel(this);
  m_icon->setObjectName("icon");
  // The size is in logical pixels. With a device pixel ratio of 2, up to 128 x 128 real pixels are
  // requested, so the icon stays sharp on dense screens.
  m_icon->setPixmap(ProgramIcon().pixmap(QSize(kIconSize, kIconSize), devicePixelRatioF()));

  m_picture = new QLabel(this);
  m_picture->setObjectName("picture");
  m_picture->setPixmap(AboutPicture().pixmap(kPictureSize, devicePixelRatioF()));

  // The application's name stands in if kProgramName is ever left empty.
  const QString name = QString(kProgramName).isEmpty() ? QApplication::applicationName() : QString(kProgramName);
  m_program = new QLabel(name, this);
  m_program->setObjectName("program");
  // The font is changed on a copy and set back, because font() gives no way to alter the label's
  // own font.
  QFont bold = m_program->font();
  bold.setBold(true);
  m_program->setFont(bold);
  m_version = new QLabel(VersionText(), this);
  m_version->setObjectName("version");
  m_rights = new QLabel(kRights, this);
  m_rights->setObjectName("rights");
  m_rights->setWordWrap(true);

  auto* address = new QLabel(kPostalAddress, this);
  auto* telephone = new QLabel(kTelephone, this);
  m_mail = new CXHyperLink(kMailText, this);
  m_mail->setObjectName("mailLink");
  m_web = new CXHyperLink(kWebText, this);
  m_web->setObjectName("webLink");
  for (CXHyperLink* link : {m_mail, m_web}) {
    link->SetFitToText(false);
    link->Attach();
    link->SetUnderlineMode(1);
    // The three colours are equal, so a link stays blue in whichever of these states it is.
    link->SetLinkColours(RGB(0, 0, 255), RGB(0, 0, 255), RGB(0, 0, 255));
  }
  // The targets are built from the displayed texts, so changing kMailText or kWebText changes
  // label and target together. Those constants must therefore hold no scheme of their own.
  m_mail->SetTarget("mailto:" + m_mail->text().toStdString());
  m_web->SetTarget("https://" + m_web->text().toStdString());

  m_tabs = new QTabWidget(this);
  m_tabs->setObjectName("tabs");
  m_page = new CBrenlowAboutAcknowledgmentsDlg(m_tabs);
  m_tabs->addTab(m_page, "Acknowledgements");

  // There is nothing to apply or undo here: both buttons close the dialog and differ only in its
  // result code.
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* head = new QGridLayout;
  head->addWidget(m_icon, 0, 0, 3, 1, Qt::AlignTop);
  head->addWidget(m_program, 0, 1);
  head->addWidget(m_version, 1, 1);
  head->addWidget(m_rights, 2, 1);
  // The text column takes the spare width, which gives the word-wrapped rights notice room; the
  // icon column keeps its own size.
  head->setColumnStretch(1, 1);
  auto* contact = new QGridLayout;
  contact->addWidget(m_picture, 0, 0, 2, 1, Qt::AlignTop);
  contact->addWidget(address, 0, 1, 2, 1, Qt::AlignTop);
  contact->addWidget(telephone, 0, 2);
  auto* links = new QHBoxLayout;
  links->addWidget(m_mail);
  links->addSpacing(16);
  links->addWidget(m_web);
  links->addStretch(1);
  // The links share the third column with the telephone text above them, while picture and address
  // span both rows.
  contact->addLayout(links, 1, 2);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(head);
  // A stretch of 1 here and none on the neighbours sends extra height to the tabs when the dialog
  // grows.
  layout->addWidget(m_tabs, 1);
  layout->addLayout(contact);
  layout->addWidget(buttons);
  resize(520, 420);
}

QString CBrenlowAboutDlg::GetProgramText() const { return m_program->text(); }
QString CBrenlowAboutDlg::GetVersionText() const { return m_version->text(); }
QString CBrenlowAboutDlg::GetRightsText() const { return m_rights->text(); }

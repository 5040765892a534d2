/*
 * Builds a read-only text page from two static functions, one listing the bundled libraries with
 * their versions and one giving the map projection references. The constructor joins the two with
 * a blank line, and GetText reads the result back from the edit control.
 */
#include "ui/BrenlowAboutAcknowledgmentsDlg.h"

#include <gif_lib.h>
#include <cstdio>
#include <jpeglib.h>
#include <lz4.h>
#include <png.h>
#include <tiffvers.h>
#include <zlib.h>

#include <QPlainTextEdit>
#include <QVBoxLayout>

CBrenlowAboutAcknowledgmentsDlg::CBrenlowAboutAcknowledgmentsDlg(QWidget* parent) : QWidget(parent) {
  m_edit = new QPlainTextEdit(this);
  m_edit->setObjectName("acknowledgements");
  m_edit->setReadOnly(true);
  m_edit->setPlainText(LibrariesText() + "\n\n" + ReferencesText());
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_edit);
  // The themed tab-page background.
  ThemeHelper().EnableThemeDialogTexture(this, 6);
}

QString CBrenlowAboutAcknowledgmentsDlg::GetText() const { return m_edit->toPlainText(); }

QString CBrenlowAboutAcknowledgmentsDlg::LibrariesText() {
  QStringList lines;
  lines << "This program includes:";
#ifdef LIBJPEG_TURBO_VERSION
// Two steps are needed because # does not expand its argument: the outer macro expands the version
// first, then the inner one quotes it. Bare tokens such as 1.2.3 thus become "1.2.3", where a
// single step would print the macro's name.
#define HALVANE_STR2(x) #x
#define HALVANE_STR(x) HALVANE_STR2(x)
  lines << QString("- the JPEG library of the Independent JPEG Group (libjpeg-turbo %1)")
               .arg(HALVANE_STR(LIBJPEG_TURBO_VERSION));
#else
  lines << QString("- the JPEG library of the Independent JPEG Group (version %1)").arg(JPEG_LIB_VERSION);
#endif
  lines << "- the Halvane image library";
  lines << QString("- libpng %1").arg(PNG_LIBPNG_VER_STRING);
  // The libtiff string holds several lines. The first is kept and then cut after "Version ", so
  // "LIBTIFF, Version 1.2.3" becomes "1.2.3".
  lines << QString("- libtiff %1").arg(QString(TIFFLIB_VERSION_STR).section('\n', 0, 0).section("Version ", 1).trimmed());
  lines << QString("- giflib %1.%2.%3").arg(GIFLIB_MAJOR).arg(GIFLIB_MINOR).arg(GIFLIB_RELEASE);
  lines << QString("- zlib %1").arg(ZLIB_VERSION);
  // This asks the linked library at run time, unlike the other versions, which are header
  // constants fixed at compile time.
  lines << QString("- LZ4 %1").arg(LZ4_versionString());
  return lines.join("\n");
}

QString CBrenlowAboutAcknowledgmentsDlg::ReferencesText() {
  return "Map projections use the General Cartographic Transformation Package (GCTP) of the U.S. Geological "
         "Survey.\n"
         "Snyder, J. P., 1987, Map Projections - A Working Manual: U.S. Geological Survey Professional Paper 1395.\n"
         "Snyder, J. P., and Voxland, P. M., 1989, An Album of Map Projections: U.S. Geological Survey "
         "Professional Paper 1453.";
}

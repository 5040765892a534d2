/*
 * Extends Qt's file dialog with a panel showing the details and preview of the chosen document.
 * Both a changed list selection and a typed name end in OnSelectionChanged, which has
 * ReadDocumentDetails load the document's header and then fills or hides the panel. The panel is
 * created in the constructor but opened at the first show, when the dialog is also widened and
 * centred.
 */
#include "ui/BrenlowFileDialog.h"

#include <QDir>
#include <QGridLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QScreen>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QShowEvent>
#include <QTreeView>

#include "ingest/ImageDocumentHeader.h"
#include "station/Paths.h"
#include "station/UtcTime.h"

// A previewKind other than 1 is stored as 0. Empty strings and null button texts leave Qt's
// defaults in place.
CBrenlowFileDialog::CBrenlowFileDialog(bool open, const QString& defaultExtension, const QString& fileName,
                                       const char* okText, const char* cancelText, const QString& filter,
                                       QWidget* parent, int previewKind)
    : QFileDialog(parent), m_previewKind(previewKind == 1 ? 1 : 0) {
  // The panel, the layout access and the findChild calls below depend on Qt's own widgets; a
  // native dialog would offer none of them.
  setOption(QFileDialog::DontUseNativeDialog);
  setAcceptMode(open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
  setFileMode(open ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  if (!defaultExtension.isEmpty()) setDefaultSuffix(defaultExtension);
  if (!fileName.isEmpty()) selectFile(fileName);
  if (!filter.isEmpty()) setNameFilters(NameFilters(filter));
  if (okText) setLabelText(QFileDialog::Accept, okText);
  if (cancelText) setLabelText(QFileDialog::Reject, cancelText);
  m_panel = new CFileInformationDlg(this);
  // Columns count from zero, so columnCount() is the first free one: in a grid of 3 columns the
  // panel goes into column 3, and it spans the existing rows.
  if (auto* grid = qobject_cast<QGridLayout*>(layout()))
    grid->addWidget(m_panel, 0, grid->columnCount(), grid->rowCount(), 1);
  connect(this, &QFileDialog::currentChanged, this, &CBrenlowFileDialog::OnSelectionChanged);
  // The list's detail view sizes its Size column from the bare text of an
  // example size, without the cell's margins: real sizes came out cut.
  if (auto* tree = findChild<QTreeView*>("treeView"))
    tree->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  // A name typed into the file-name box selects its file without making it
  // the list's current item: the preview follows the box as well.
  if (auto* edit = findChild<QLineEdit*>("fileNameEdit"))
    connect(edit, &QLineEdit::textChanged, this, &CBrenlowFileDialog::OnFileNameEdited);
}

// A relative name is looked up in the folder being shown. A name that is not an existing file is
// passed on as an empty string, which hides the details while the user is still typing.
void CBrenlowFileDialog::OnFileNameEdited(const QString& text) {
  const QString typed = text.trimmed();
  if (typed.isEmpty() || typed.startsWith('"')) return;  // nothing, or several names
  const QFileInfo file(QDir::isAbsolutePath(typed) ? typed : directory().filePath(typed));
  OnSelectionChanged(file.isFile() ? file.absoluteFilePath() : QString());
}

// The filter is a list of description and pattern pairs divided by bars. The descriptions alone
// are kept, as Qt reads the pattern from their brackets: "Images (*.qvd)|*.qvd||" gives "Images
// (*.qvd)", and the empty pair at the end is dropped.
QStringList CBrenlowFileDialog::NameFilters(const QString& filter) {
  const QStringList parts = filter.split('|');
  QStringList filters;
  for (int i = 0; i + 1 < parts.size(); i += 2)
    if (!parts[i].isEmpty()) filters << parts[i];
  return filters;
}

void CBrenlowFileDialog::showEvent(QShowEvent* e) {
  // Done at the first show only, so a dialog that is hidden and shown again keeps the size and
  // place the user gave it.
  if (!m_set) {
    m_set = true;
    m_panel->SetTempFolder(QDir::tempPath().toStdString());
    // Opened before the measuring below, which relies on the panel's width and on the layout's
    // minimum size. A dialog 700 wide with a panel of 200 becomes 900, or wider if the layout
    // needs more.
    m_panel->Open();
    const QSize least = layout() ? layout()->totalMinimumSize() : QSize();
    resize(std::max(width() + m_panel->width(), least.width()), std::max(height(), least.height()));
    // Widened by the panel, the dialog is centred again, its frame and all.
    if (QScreen* desktop = screen()) {
      const QSize frame = frameGeometry().size();
      move(desktop->availableGeometry().center() - QPoint(frame.width() / 2, frame.height() / 2));
    }
  }
  QFileDialog::showEvent(e);
}

// Returns false without touching the outputs if the name is unsuitable or the header does not
// load. True can still come with an empty previewFile, when the document stores no usable picture
// name.
bool CBrenlowFileDialog::ReadDocumentDetails(const std::string& selected, int previewKind, CFileDetails* d,
                                             std::string* previewFile, bool* animation) {
  if (selected.empty()) return false;
  std::string document = selected;
  bool isAnimation = false;
  std::string extension;
  GetExtension(selected, &extension);
  for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
  // Kind 1 describes the .qvd document beside the selected file, whatever that file's own
  // extension: "pass.abc" leads to "pass.qvd". The last three characters are replaced, hence the
  // length test. Otherwise the selection itself must be a .qvm animation or a .qvd image.
  if (previewKind == 1) {
    if (document.size() < 3) return false;
    document.replace(document.size() - 3, 3, "qvd");
  } else if (extension == "qvm") {
    isAnimation = true;
  } else if (extension != "qvd") {
    return false;
  }
  CImageDocumentHeader header;
  if (!header.Load(document, true)) return false;
  // The document's own time is its local time: formatted as it stands.
  const CUtcTime local(header.localTime);
  std::int64_t bias = 0;
  bool known = true;
  // With a stored UTC time the offset comes from the two stored times and may turn out to be
  // unknown. Without one it is taken from the time zone rules for the local time.
  if (header.utcTime != 0)
    known = GetStoredTimeOffset(header.localTime, header.utcTime, &bias);
  else
    bias = GetTimeZoneBiasAt(header.localTime);
  const std::string offset = known ? FormatTimeZoneOffset(bias, "GMT%c%d:%02d") : "GMT offset unknown";
  d->date = local.FormatUtc("%a, %-d %b %Y");
  const std::string time = local.FormatUtc("%X");
  if (previewKind == 1) {
    d->time = time + " (" + offset + ")";
  } else {
    // Kind 1 leaves an empty date or time as it is, while the other kind replaces it with
    // "(unknown)".
    if (d->date.empty()) d->date = "(unknown)";
    d->time = time.empty() ? "(unknown)" : time + " (" + offset + ")";
  }
  if (const CNavigation* nav = header.GetNavigation())
    d->size = std::to_string(nav->GetWidth()) + " x " + std::to_string(nav->GetHeight());
  else
    d->size = "(unknown)";
  d->satellite = header.GetSatelliteName();
  d->format = header.GetFormatName(true, true) + (isAnimation ? " animation" : " image");
  d->type = header.GetImageTypeName(true, true);
  // Only the file-name part of the stored name is joined to the document's
  // folder: a stored name never leads the preview elsewhere.
  std::string folder, name;
  GetFolderFromPath(document, &folder);
  const std::string stored = isAnimation ? header.String(8) : header.String(2);
  // "." and ".." are refused because they name a folder, not a picture in it.
  if (!stored.empty() && GetFileNameFromPath(stored, &name) && !name.empty() && name != "." && name != "..")
    *previewFile = MakePath(folder, name);
  else
    previewFile->clear();
  *animation = isAnimation;
  return true;
}

void CBrenlowFileDialog::OnSelectionChanged(const QString& current) {
  // The constructor sets ExistingFile or AnyFile, so the branch for several files matters only if
  // the file mode is changed later. With one file or none selected, the name passed in is used.
  QStringList files = fileMode() == QFileDialog::ExistingFiles ? selectedFiles() : QStringList();
  if (files.size() <= 1) files = QStringList(current);
  if (fileMode() == QFileDialog::ExistingFiles && files.size() > 1) {
    m_panel->ShowDetails(false);
    return;
  }
  CFileDetails details;
  std::string preview;
  bool animation = false;
  const std::string selected = files.isEmpty() ? std::string() : files.first().toStdString();
  // The order of the tests matters: an empty name or a folder is ruled out before the header is
  // read. Hiding the panel keeps the details of an earlier file from staying beside the new
  // selection.
  if (selected.empty() || QFileInfo(QString::fromStdString(selected)).isDir() ||
      !ReadDocumentDetails(selected, m_previewKind, &details, &preview, &animation)) {
    m_panel->ShowDetails(false);
    return;
  }
  m_panel->SetDetails(details);
  m_panel->ShowDetails(true);
  // The preview name may be empty here, as details are shown even for a document without a picture
  // name.
  m_panel->ShowPreview(preview, animation);
}

// Saving an image document: the header (".qvd") and its companions, the
// image and data views, the information file, the overlay metafile and the
// enhancement file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "imaging/PLBmp.h"
#include "imaging/PLBmpEncoder.h"
#include "imaging/PLTextException.h"
#include "ingest/DocumentInfoFile.h"
#include "ingest/Gvarmacros.h"
#include "platform/archive/Archive.h"
#include "platform/files/SafeSave.h"
#include "station/Paths.h"
#include "station/RollingArchive.h"
#include "station/UtcTime.h"

namespace {

// Writes an image document as companion files plus a definition that names them. SaveDocument
// fills the shared m_header, stages the parts in a CSafeFileSet and commits them together.
// StageView can start encoding a view on another thread beforehand; the save then collects it by
// its path, or encodes the view itself if there is none. LinkDocumentCopy makes a second document
// out of files already saved, by link or by copying bytes, so it has to follow a successful save
// of the same record with the overlay metafile still as it was.
int SatelliteCode(int satellite) {
  switch (satellite) {
    case 9: return 18;
    case 10: return 19;
    case 11: return 23;
    case 12: return 20;
    case 13: return 24;
    case 14: return 32;
    case 15: return 33;
    default: return 1024;
  }
}

// The companion's name: the document name without its last three characters
// ("qvd") and the given ending.
std::string Companion(const std::string& documentName, const std::string& ending) {
  // The dot survives the cut: "scan.qvd" with "hsi" becomes "scan.hsi". A name shorter than three
  // characters is dropped altogether.
  const std::size_t keep = documentName.size() >= 3 ? documentName.size() - 3 : 0;
  return documentName.substr(0, keep) + ending;
}

// Cuts at the last dot, not at a fixed length: "a.b.qvd" becomes "a.b.enh", and a name without a
// dot just gets the ending.
std::string EnhancementName(const std::string& documentName) {
  const std::size_t dot = documentName.rfind('.');
  return (dot == std::string::npos ? documentName : documentName.substr(0, dot)) + ".enh";
}

// The chosen file gets the extension ".qvd" in place of whatever followed
// its last '.', or appended when it has none.
std::string WithDocumentExtension(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  return (dot == std::string::npos ? name : name.substr(0, dot)) + ".qvd";
}

// Null means that no link could be made; LinkDocumentCopy then falls back to CopiedFile.
std::unique_ptr<CSafeFile> LinkedFile(const std::string& target, const std::string& existing) {
  auto file = std::make_unique<CSafeFile>();
  return file->OpenAsLinkTo(target, existing) ? std::move(file) : nullptr;
}

// A file of its own with the bytes of the existing one; null, with errno
// set, when either cannot be read or written.
std::unique_ptr<CSafeFile> CopiedFile(const std::string& target, const std::string& existing) {
  const int in = ::open(existing.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return nullptr;
  auto file = std::make_unique<CSafeFile>();
  bool ok = file->Open(target);
  int error = ok ? 0 : file->Error();
  std::vector<char> buffer(1 << 20);
  while (ok) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    // A read interrupted by a signal is no failure and is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Zero bytes mark the end of the file, the one good way out of the loop; a negative count
      // keeps its errno before close() can change it.
      ok = n == 0;
      if (!ok) error = errno;
      break;
    }
    ok = file->Write(buffer.data(), static_cast<std::size_t>(n));
    if (!ok) error = file->Error();
  }
  ::close(in);
  if (ok && file->Finish()) return file;
  // The first known cause wins: the saved error, then the file's own, then EIO, so the caller does
  // not find errno at zero after a failure.
  errno = error ? error : file->Error() ? file->Error() : EIO;
  return nullptr;
}

// Ends the wait cursor on whichever way the scope is left, exceptions included. A null prompt
// makes it do nothing.
class WaitCursor {
 public:
  explicit WaitCursor(IPromptService* prompt) : m_prompt(prompt) {
    if (m_prompt) m_prompt->BeginWaitCursor();
  }
  ~WaitCursor() {
    if (m_prompt) m_prompt->EndWaitCursor();
  }

 private:
  IPromptService* m_prompt;
};

}  // namespace

// Colour takes precedence over the channel. Grey channels 4, 5 and 6 share one image type, and a
// channel outside 1 to 6 leaves imageType as the header had it.
void CGvarmacros::SetDocumentCodes(CImageDocumentHeader* header, const FILESNODE& record) {
  CImageDocumentHeader& h = *header;
  h.satelliteCode = SatelliteCode(record.satellite);
  h.formatCode = 7;
  if (record.colour) {
    h.imageType = 5;
  } else {
    switch (record.greyChannel) {
      case 1: h.imageType = 1; break;
      case 2: h.imageType = 6; break;
      case 3: h.imageType = 3; break;
      case 4: case 5: case 6: h.imageType = 2; break;
      default: break;
    }
  }
}

// The names must come out the same here for staging, saving and copying, because staged views are
// found by path and copies are made from the saved names. For "x.qvd" the views are x.hmi and
// x.hmd in colour, x.hsi and x.hsd otherwise. An empty metafile name means that the document has
// no overlay file.
CGvarmacros::DocumentNames CGvarmacros::NamesOf(const std::string& documentName, bool colour, bool metafile) {
  DocumentNames names;
  names.image = Companion(documentName, colour ? "hmi" : "hsi");
  names.data = Companion(documentName, colour ? "hmd" : "hsd");
  names.info = Companion(documentName, "inf");
  names.metafile = metafile ? Companion(documentName, "nmf") : std::string();
  names.enhancement = EnhancementName(documentName);
  return names;
}

// Works on m_header, which is reused from one document to the next, so what an earlier document
// left there has to be overwritten or cleared here. Nothing is written to disk. Callers drop the
// navigation again when they are done.
CGvarmacros::DocumentNames CGvarmacros::FillDocumentHeader(FILESNODE* record, const std::string& folder,
                                                           const std::string& documentName) {
  CImageDocumentHeader& h = m_header;
  SetDocumentCodes(&h, *record);
  h.SetImageTime(record->imageTime.GetTime());
  // The header gets a navigation object of its own, made with the record's type and then assigned,
  // so it does not point into the record.
  auto navigation = CNavigation::CreateSameType(&record->navigation);
  if (navigation) *navigation = record->navigation;
  h.SetNavigation(std::move(navigation));

  const bool colour = record->colour != 0;
  const DocumentNames names = NamesOf(documentName, colour, HasOverlayMetafile());
  h.String(1) = folder;
  h.String(2) = names.image;
  h.String(3) = names.data;
  h.String(4) = names.info;
  h.String(6) = names.metafile;
  h.String(10) = names.enhancement;
  // These strings have no use in this document; clearing them keeps values of an earlier one out
  // of the definition.
  for (int i : {5, 7, 8, 9, 11, 12}) h.String(i).clear();

  h.overlays = m_currentMacro.overlays;
  h.overlaysPresent = 1;
  // Without this, a grey document saved after a colour one would keep the calibrations of planes 1
  // and 2.
  h.calibrations.RemoveAll();
  for (int plane = 0; plane < (colour ? 3 : 1); ++plane) {
    auto calibration = CCalibration::CreateSameType(&record->calibrations[plane]);
    if (!calibration) continue;
    calibration->CopyFrom(&record->calibrations[plane]);
    h.calibrations.SetCalibration(plane, std::move(calibration));
  }
  return names;
}

// The definition is written anew, since it holds the copy's folder and names; the other parts take
// their bytes from the document saved as name in folder. A failure is logged and noted here, so
// the caller need not report it.
bool CGvarmacros::LinkDocumentCopy(const std::string& folder, const std::string& name, FILESNODE* record,
                                   const std::string& copyFolder, const std::string& copyName,
                                   const CUtcTime& archiveTime) {
  if (!record) return false;
  SetStatusText("Saving image...");
  const std::string path = MakePath(copyFolder, copyName);
  // The file of the copy that could not be written, and why.
  std::string failed, reason;
  try {
    // Both sets of names depend on HasOverlayMetafile(), which must answer as it did during the
    // save, or the list of parts would not match the files in the folder.
    const DocumentNames original = NamesOf(name, record->colour != 0, HasOverlayMetafile());
    const DocumentNames names = FillDocumentHeader(record, copyFolder, copyName);
    const std::int64_t archiveFileTime = ArchiveFileTime(archiveTime, false);
    const int archiveDate = ArchiveDateOfFile(archiveFileTime, false);
    // The parts in the order the document's save writes them.
    const std::pair<const char*, const std::string DocumentNames::*> parts[] = {
        {"overlays", &DocumentNames::metafile}, {"enhancement", &DocumentNames::enhancement},
        {"imageview", &DocumentNames::image},   {"dataview", &DocumentNames::data},
        {"information", &DocumentNames::info}};
    CSafeFileSet set;
    set.SetModificationTime(archiveFileTime);
    auto add = [&](const std::string& target, std::unique_ptr<CSafeFile> file) {
      if (file) {
        set.Add(std::move(file));
        return true;
      }
      // Noting the target here is what later skips the definition and the commit. The reason comes
      // from errno, so it must still be that of the step that failed.
      failed = target;
      reason = std::strerror(errno ? errno : EIO);
      return false;
    };
    for (const auto& [label, part] : parts) {
      // Only the metafile name can be empty, when there are no overlays.
      if ((names.*part).empty()) continue;
      const std::string target = MakePath(copyFolder, names.*part);
      const std::string existing = MakePath(folder, original.*part);
      Log(std::string("[MACR]   -  ") + label + "  - " + target);
      // A second name shares the saved file's time, which must not change:
      // where that time stands for another day than the archive's, or the
      // file system gives no second names, the copy gets bytes of its own.
      struct stat st {};
      const bool sameDay = ::stat(existing.c_str(), &st) == 0 && ArchiveDateOfFile(st.st_mtime, false) == archiveDate;
      std::unique_ptr<CSafeFile> file = sameDay ? LinkedFile(target, existing) : nullptr;
      // A refused link may have left its error behind; only the copy's error should be reported.
      errno = 0;
      if (!add(target, file ? std::move(file) : CopiedFile(target, existing))) break;
    }
    if (failed.empty()) {
      Log("[MACR]   -  definition  - " + path);
      CArchive ar;
      m_header.Serialize(ar);
      errno = 0;
      // The commit runs only once the definition is staged. If staging fails, add() has already
      // recorded the path and the reason.
      if (add(path, ar.StageTo(path)) && !set.Commit()) {
        failed = set.FailedPath();
        reason = std::strerror(set.Error());
      }
    }
  } catch (const std::exception& e) {
    failed = path;
    reason = *e.what() ? e.what() : "unknown exception";
  }
  // Reached after success and failure alike, so the header does not hold on to the navigation
  // copy.
  m_header.SetNavigation(nullptr);
  SetStatusText("Idle");
  if (failed.empty()) return true;
  LogWriteError(failed, reason);
  Log("[MACR]   -  Error: Document not saved - " + path);
  NoteProductError("Document not saved - " + path, true);
  return false;
}

namespace {

// Runs on the thread started by StageView. An image library error becomes null, which the save
// treats like a view that was not staged and encodes again, this time logging the error. Other
// exceptions travel through the future to whoever calls get().
std::unique_ptr<CSafeFile> EncodeStagedView(const std::string& path, PLBmp* bitmap) {
  try {
    PLBmpEncoder encoder;
    return encoder.EncodeFinishedFile(path, bitmap);
  } catch (const PLTextException&) {
    return nullptr;
  }
}

}  // namespace

// Only the pointer goes to the encoding thread, so the bitmap must stay alive and unchanged until
// the view is taken or discarded. A null bitmap just drops what was staged under the path.
void CGvarmacros::StageView(const std::string& path, PLBmp* bitmap) {
  if (const auto it = m_stagedViews.find(path); it != m_stagedViews.end()) {
    // Two encoders must not work on the same path at once, so the earlier one is waited for.
    it->second.wait();
    m_stagedViews.erase(it);
  }
  if (!bitmap) return;
  try {
    // launch::async makes the work start at once; the default policy could put it off until get().
    m_stagedViews[path] = std::async(std::launch::async, EncodeStagedView, path, bitmap);
  } catch (const std::system_error&) {
    // No thread to be had: the save writes the view itself.
    m_stagedViews.erase(path);
  }
}

// Waits for the encoder if it is still running. Null means that nothing was staged under this path
// or that the encoding failed; the caller need not tell them apart.
std::unique_ptr<CSafeFile> CGvarmacros::TakeStagedView(const std::string& path) {
  const auto it = m_stagedViews.find(path);
  if (it == m_stagedViews.end()) return nullptr;
  std::future<std::unique_ptr<CSafeFile>> staged = std::move(it->second);
  // Removed before get(), so an exception from the encoder leaves no spent future in the map.
  m_stagedViews.erase(it);
  return staged.valid() ? staged.get() : nullptr;
}

// Waits for the encoders still running, so that afterwards none of them reads a bitmap the caller
// is about to change.
void CGvarmacros::DiscardStagedViews() {
  for (auto& [path, staged] : m_stagedViews) {
    try {
      if (staged.valid()) staged.get();
    } catch (const std::exception&) {
      // A view that could not be made is not wanted either.
    }
  }
  m_stagedViews.clear();
}

// Passes no modification time, so the set is not given one.
bool CGvarmacros::SaveImage(bool silent, std::string* folder, const std::string& name, std::string* outPath,
                            FILESNODE* record) {
  return SaveDocument(silent, folder, name, outPath, record, std::nullopt);
}

// Same save as SaveImage, but without dialogs and with the set's modification time derived from
// archiveTime.
bool CGvarmacros::SaveArchiveCopy(std::string* folder, const std::string& name, std::string* outPath,
                                  FILESNODE* record, const CUtcTime& archiveTime) {
  return SaveDocument(true, folder, name, outPath, record, ArchiveFileTime(archiveTime, false));
}

// Returns true only when the whole set has been committed. outPath is emptied first and filled
// only on success. With silent unset, the user's choice replaces name and *folder, and *folder
// keeps that choice even if the save then fails.
bool CGvarmacros::SaveDocument(bool silent, std::string* folder, const std::string& name, std::string* outPath,
                               FILESNODE* record, std::optional<std::int64_t> modified) {
  if (outPath) outPath->clear();
  PLBmp* product = m_productBitmap;
  if (!product && m_imageControl) product = m_imageControl->GetImage();
  if (!record) record = m_currentRecord;
  if (!record || !product || !m_workBitmap || !folder) return false;

  std::string documentName = name;
  if (!silent) {
    std::string chosen;
    // A save that needs the dialog cannot be done from the macro thread; it ends here, as when the
    // user cancels.
    if (!m_prompt || OnMacroThread() ||
        !m_prompt->AskSaveFileName("Save as", "Urvo images (*.qvd)|*.qvd||", *folder, &chosen))
      return false;
    std::string chosenFolder, chosenName;
    GetFolderFromPath(chosen, &chosenFolder);
    GetFileNameFromPath(chosen, &chosenName);
    *folder = chosenFolder;
    documentName = WithDocumentExtension(chosenName);
  }
  // Whatever the caller passed, the document and its companions stay in the folder.
  if (documentName.empty() || !IsUsableMacroFileName(documentName)) {
    LogFileError("Document not saved - \"" + documentName + "\" cannot be a file name in " + *folder);
    return false;
  }
  const std::string path = MakePath(*folder, documentName);
  // A worker never touches the cursor.
  WaitCursor cursor(OnMacroThread() ? nullptr : m_prompt);
  SetStatusText("Saving image...");

  bool result = false;
  try {
    const DocumentNames names = FillDocumentHeader(record, *folder, documentName);
    const std::string& imageName = names.image;
    const std::string& dataName = names.data;
    const std::string& infoName = names.info;
    const std::string& metafileName = names.metafile;
    const std::string& enhancementName = names.enhancement;

    m_enhancement.stretchType = m_currentMacro.enhancementType;
    // The product's enhancement counted this very bitmap a moment ago.
    if (m_histogramOf != m_workBitmap) m_enhancement.ComputeHistogram(m_workBitmap);
    m_enhancement.BuildAllTables();

    // Every file of the set is written beside its place first and the set is
    // put in place only when all are complete, the definition last: a failure
    // leaves the previous document whole.
    CSafeFileSet set;
    if (modified) set.SetModificationTime(*modified);
    // The first part that cannot be written ends the save: nothing of it is left.
    auto add = [&](std::unique_ptr<CSafeFile> finished) {
      // The message is empty because the step that failed has logged its own cause; the handler
      // below logs only a text that is not empty.
      if (!finished) throw std::runtime_error(std::string());
      set.Add(std::move(finished));
    };

    if (HasOverlayMetafile()) {
      const std::string metafilePath = MakePath(*folder, metafileName);
      Log("[MACR]   -  overlays  - " + metafilePath);
      // Cleared so that an older error is not logged; EIO stands in when the staging sets none.
      errno = 0;
      std::unique_ptr<CSafeFile> finished =
          StageFileSafely(metafilePath, m_overlayMetafile.data(), m_overlayMetafile.size());
      if (!finished) LogSystemError(errno ? errno : EIO);
      add(std::move(finished));
    }

    const std::string enhancementPath = MakePath(*folder, enhancementName);
    Log("[MACR]   -  enhancement  - " + enhancementPath);
    {
      CArchive ar;
      m_enhancement.Serialize(ar);
      std::unique_ptr<CSafeFile> finished = ar.StageTo(enhancementPath);
      if (!finished) Log("[MACR]   -  Error: Failed to open file for writing.");
      add(std::move(finished));
    }

    auto encodeView = [&](const std::string& viewPath, PLBmp* bitmap) {
      std::unique_ptr<CSafeFile> finished;
      try {
        PLBmpEncoder encoder;
        finished = encoder.EncodeFinishedFile(viewPath, bitmap);
      } catch (const PLTextException& e) {
        // The pointer stays null after this, so add() ends the save.
        LogImageError(e.what());
      }
      add(std::move(finished));
    };
    const std::string imagePath = MakePath(*folder, imageName);
    Log("[MACR]   -  imageview  - " + imagePath);
    // No size test is needed for a staged view: MakeDocumentProduct stages the product only when
    // it is as large as the work bitmap.
    if (std::unique_ptr<CSafeFile> staged = TakeStagedView(imagePath)) {
      add(std::move(staged));
    } else if (product->GetWidth() == m_workBitmap->GetWidth() && product->GetHeight() == m_workBitmap->GetHeight()) {
      encodeView(imagePath, product);
    } else {
      // The control kept an image of another size: the view is made from the data.
      Log("[MACR]   -  ERROR IN IMAGE SIZE - MAKING IMAGE FROM DATA - " + imagePath);
      encodeView(imagePath, m_workBitmap);
    }

    const std::string dataPath = MakePath(*folder, dataName);
    Log("[MACR]   -  dataview  - " + dataPath);
    if (std::unique_ptr<CSafeFile> staged = TakeStagedView(dataPath))
      add(std::move(staged));
    else
      encodeView(dataPath, m_workBitmap);
    // Views still staged belong to other paths and are not part of this document.
    DiscardStagedViews();

    const std::string infoPath = MakePath(*folder, infoName);
    Log("[MACR]   -  information  - " + infoPath);
    const std::vector<BYTE> info = DocumentInfoFile::Build(record);
    errno = 0;
    std::unique_ptr<CSafeFile> infoFile = StageFileSafely(infoPath, info.data(), info.size());
    if (!infoFile) LogFileError(std::strerror(errno ? errno : EIO));
    add(std::move(infoFile));

    Log("[MACR]   -  definition  - " + path);
    {
      CArchive ar;
      m_header.Serialize(ar);
      errno = 0;
      std::unique_ptr<CSafeFile> finished = ar.StageTo(path);
      if (!finished) LogWriteError(path, errno);
      add(std::move(finished));
    }

    if (!set.Commit()) {
      LogWriteError(set.FailedPath(), set.Error());
      // Thrown empty, since the path and the error have just been logged.
      throw std::runtime_error(std::string());
    }
    result = true;
  } catch (const std::exception& e) {
    // A part may have failed while views were still being encoded; this waits for them before the
    // caller gets its bitmaps back.
    DiscardStagedViews();
    if (*e.what()) LogFileError(e.what());
    Log("[MACR]   -  Error: Document not saved - " + path);
    NoteProductError("Document not saved - " + path, true);
    result = false;
  }
  if (!result && !silent && m_prompt && !OnMacroThread()) m_prompt->ShowError("The image could not be saved - " + path);
  // The navigation copy made by FillDocumentHeader is dropped whether or not the save succeeded.
  m_header.SetNavigation(nullptr);
  SetStatusText("Idle");
  if (result && outPath) *outPath = path;
  return result;
}

// Needs a work bitmap of at least one pixel and a scanner. The name is passed empty because the
// dialog supplies it, and the null record makes the save use the current one.
bool CGvarmacros::SaveImageAs(std::string* folder, std::string* outPath) {
  if (!m_workBitmap || m_workBitmap->GetWidth() < 1 || m_workBitmap->GetHeight() < 1 || !m_scanner) {
    if (outPath) outPath->clear();
    return false;
  }
  return SaveImage(false, folder, std::string(), outPath, nullptr);
}

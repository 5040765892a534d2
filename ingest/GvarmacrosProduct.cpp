// The product of one post-ingest macro from its re-scan: undrawn lines are
// rebuilt, then the macro's output is made, an image document (with its
// archive copy and animation frame) or a CineSat set. The macro thread
// renames the level 0 file whatever happens here.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "imaging/PLDIBSection.h"
#include "imaging/PLTextException.h"
#include "ingest/CinesatExporter.h"
#include "ingest/Gvarmacros.h"
#include "station/Paths.h"
#include "station/RollingArchive.h"

namespace {

constexpr unsigned kDisplayLockTimeoutMs = 5000;

// One line of the work bitmap rebuilt between the drawn lines above (p) and
// below (q): step m of the k + 1 steps between them.
void Interpolate(PLBYTE* line, const PLBYTE* p, const PLBYTE* q, int m, int k, int bytes, int bytesPerPixel) {
  const auto between = [&](int i) {
    const float offset = static_cast<float>(m) * static_cast<float>(q[i] - p[i]) / static_cast<float>(k + 1);
    return static_cast<PLBYTE>(p[i] + static_cast<int>(offset));
  };
  if (bytesPerPixel == 4) {
    for (int i = 0; i + 3 < bytes; i += 4) {
      line[i] = between(i);
      line[i + 1] = between(i + 1);
      line[i + 2] = between(i + 2);
      line[i + 3] = 255;
    }
  } else {
    for (int i = 0; i < bytes; ++i) line[i] = between(i);
  }
}

void SetUpArchive(CRollingArchive* archive, int type, const std::string& folder) {
  const std::string root = MakePath(folder, "");
  archive->SetMode(type);
  archive->SetRootFolder(root);
  archive->SetBaseFolder(root);
}

// A CineSat set's header file: the set's name with "hdr" for its last three characters.
std::string CineSatHeaderName(const std::string& setName) {
  return setName.size() >= 3 ? setName.substr(0, setName.size() - 3) + "hdr" : setName;
}

}  // namespace

std::string CGvarmacros::OutputFolder(const std::string& defaultFolder) const {
  return m_currentMacro.ownPath && !m_currentMacro.outputPath.empty() ? m_currentMacro.outputPath : defaultFolder;
}

void CGvarmacros::MakeProduct() {
  FILESNODE* record = m_currentRecord;
  auto* work = dynamic_cast<PLDIBSection*>(m_workBitmap);
  if (!record || !work || !work->GetHandle()) return;
  RepairLines(record, work);
  if (m_currentMacro.resolveBands) SetStatusText("Resolving bands...");
  switch (m_currentMacro.outputType) {
    case 0: MakeDocumentProduct(record, work); break;
    case 1: MakeCineSatProduct(record, work); break;
    default: break;
  }
}

void CGvarmacros::RepairLines(FILESNODE* record, PLBmp* work) {
  PLBYTE** lines = work->GetLineArray();
  if (!lines) return;
  // The record's size is trusted only as far as the bitmap and the row
  // lists reach: a record of a larger frame must not write past them.
  const int height = std::min({static_cast<int>(record->height), work->GetHeight(),
                               static_cast<int>(record->drawnRows.size()),
                               static_cast<int>(record->rowRecords.size())});
  const int width = std::min(static_cast<int>(record->width), work->GetWidth());
  if (width < 1 || height < 1) return;
  const int bytesPerPixel = std::max(1, work->GetBitsPerPixel() / 8);
  const int bytes = bytesPerPixel == 4 ? width * 4 : static_cast<int>((static_cast<std::int64_t>(width) * work->GetBitsPerPixel() + 7) / 8);
  int last = 0;
  for (int n = 0; n < height; ++n) {
    if (record->drawnRows[n]) {
      last = n;
      continue;
    }
    int next = n + 1;
    while (next < height && !record->drawnRows[next]) ++next;
    // No drawn line below: the rest stays as it is.
    if (next >= height) break;
    const int k = next - last - 1;
    if (k >= 1) {
      if (n == 1 || n % 10 == 0) {
        char text[48];
        std::snprintf(text, sizeof text, "Cleaning line %d...", n);
        SetStatusText(text);
      }
      for (int m = 1; m <= k; ++m) {
        const int j = last + m;
        if (m_currentMacro.repair) Interpolate(lines[j], lines[last], lines[next], m, k, bytes, bytesPerPixel);
        record->rowRecords[j] = record->rowRecords[last];
      }
    }
    n = next - 1;  // the drawn line itself comes next
  }
}

void CGvarmacros::MakeDocumentProduct(FILESNODE* record, PLDIBSection* work) {
  // Anything but the image library's exception (memory, a failing control)
  // leaves no product worth saving; the macro thread goes on with the next
  // macro.
  const auto abandon = [this](const std::string& what) {
    Log("[MACRO] -- ERROR, Cannot copy image output! (" + what + ")");
    NoteProductError("Cannot copy image output (" + what + ")");
    Alarm("-- ERROR, Cannot copy image output!.");
  };
  SetStatusText("Copying and enhancing...");
  // The work bitmap may change before the next product.
  struct ForgetWork {
    CGvarmacros* processor;
    ~ForgetWork() {
      processor->m_histogramOf = nullptr;
      processor->DiscardStagedViews();
      processor->ForgetAnimationUpdate();
    }
  } forget{this};
  m_histogramOf = nullptr;
  std::string folder = OutputFolder(m_imageFolder);
  const std::string name = (m_currentMacro.name.empty() ? std::string("Untitled") : m_currentMacro.name) + ".qvd";
  const DocumentNames views = NamesOf(name, record->colour != 0, false);
  if (m_currentMacro.save) StageView(MakePath(folder, views.data), work);
  try {
    PLBmp* product = nullptr;
    if (m_imageControl) {
      if (m_imageControl->Lock(kDisplayLockTimeoutMs)) {
        try {
          m_imageControl->CreateImage(work->GetWidth(), work->GetHeight(), work->GetBitsPerPixel());
        } catch (...) {
          m_imageControl->Unlock();
          throw;
        }
        m_productBitmap = product = m_imageControl->GetImage();
        m_imageControl->Unlock();
      }
    } else if (m_productBitmap) {
      m_productBitmap->Create(work->GetWidth(), work->GetHeight(), work->GetPixelFormat());
      product = m_productBitmap;
    }
    if (product) {
      if (!record->colour) product->AssignFrom(*work);
      if (m_enhancement.Enhance(m_currentMacro.enhancementType, work, product)) m_histogramOf = work;
      if (m_currentMacro.save && product->GetWidth() == work->GetWidth() && product->GetHeight() == work->GetHeight())
        StageView(MakePath(folder, views.image), product);
    }
    if (m_imageControl) m_imageControl->Refresh();
  } catch (const PLTextException&) {
    Log("[MACRO] -- ERROR, Cannot copy image output!");
    NoteProductError("Cannot copy image output");
    Alarm("-- ERROR, Cannot copy image output!.");
  } catch (const std::exception& e) {
    abandon(e.what());
    return;
  } catch (...) {
    abandon("unknown exception");
    return;
  }

  if (m_currentMacro.overlay) {
    SetStatusText("Creating overlays...");
    if (!MakeOverlayMetafile(record)) NoteProductError("Could not make the map overlays");
  } else {
    ReleaseOverlayMetafile();
  }
  if (!m_currentMacro.save) return;

  // The animation is brought up to date while the disk takes the document
  // and its archive copy.
  if (m_currentMacro.animation && m_productBitmap) StartAnimationUpdate(record, folder);
  SetStatusText("Saving Urvo document...");
  const bool saved = SaveImage(true, &folder, name, nullptr, record);
  DiscardStagedViews();

  if (m_currentMacro.archiveType >= 1) {
    SetStatusText("Archiving Urvo document...");
    CRollingArchive archive;
    SetUpArchive(&archive, m_currentMacro.archiveType, folder);
    // The archive holds the documents of every macro that writes there.
    archive.SetArchivedNames(archive.GetArchiveNamePatterns("*", kDocumentEndings));
    // The copy is written as one set, its definition with the files it
    // names, into the period folder made and cleaned for it: a copy that
    // fails, or is cut short by a crash, leaves no definition alone there.
    std::string periodFolder, archiveName;
    const bool prepared = archive.PrepareCopy("", name, record->imageTime, false, &periodFolder, &archiveName);
    for (const std::string& line : archive.GetCleaning().LogLines("old archive file")) Log("[MACR] " + line);
    if (prepared && !periodFolder.empty()) {
      // The copy shares the saved document's files where it can: the same
      // bytes without writing them again.
      if (saved)
        LinkDocumentCopy(folder, name, record, periodFolder, archiveName, record->imageTime);
      else
        SaveArchiveCopy(&periodFolder, archiveName, nullptr, record, record->imageTime);
    } else {
      LogFileError("Could not archive " + MakePath(folder, name) + ": " + archive.GetLastError());
    }
  }

  if (m_currentMacro.animation) FinishAnimationUpdate(record, work, folder);
}

void CGvarmacros::MakeCineSatProduct(FILESNODE* record, PLDIBSection* work) {
  if (!m_currentMacro.save) return;
  SetStatusText("Saving CineSat image...");
  CGVARNavigation& n = record->navigation;
  n.firstColumn = static_cast<std::int16_t>(m_currentMacro.firstPixel);
  n.lastColumn = static_cast<std::int16_t>(m_currentMacro.lastPixel);
  n.firstLine = static_cast<std::int16_t>(m_currentMacro.firstLine);
  n.lastLine = static_cast<std::int16_t>(m_currentMacro.lastLine);

  const std::string folder = OutputFolder(m_cinesatFolder);
  const std::string name = CCinesatExporter::MakeFileName(record);
  CCinesatExporter exporter;
  exporter.SetLogSink([this](const std::string& text) { LogFileError(text); });
  if (!exporter.WriteImage(MakePath(folder, name), work, record)) {
    NoteProductError("CineSat image not saved - " + MakePath(folder, name), true);
    return;
  }

  if (m_currentMacro.archiveType >= 1) {
    SetStatusText("Archiving CineSat image...");
    CRollingArchive archive;
    SetUpArchive(&archive, m_currentMacro.archiveType, folder);
    const std::string headerName = CineSatHeaderName(name);
    std::vector<std::string> names;
    for (const std::string& pattern : archive.GetArchiveNamePatterns("*", {"pgm", "cal", "prj", "hdr"}))
      names.push_back(CCinesatExporter::SetFileName(pattern));
    archive.SetArchivedNames(std::move(names));
    // The set is written straight into the period folder made and cleaned
    // for it, whole or not at all.
    std::string periodFolder;
    const bool prepared = archive.PrepareCopy("", headerName, record->imageTime, false, &periodFolder, nullptr);
    for (const std::string& line : archive.GetCleaning().LogLines("old archive file")) Log("[MACR] " + line);
    if (prepared && !periodFolder.empty()) {
      const std::string archivedName = archive.GetArchiveFileName(name, record->imageTime, false);
      if (!exporter.WriteImage(MakePath(periodFolder, archivedName), work, record,
                               ArchiveFileTime(record->imageTime, false)))
        NoteProductError("CineSat image not saved - " + MakePath(periodFolder, archivedName), true);
    } else {
      LogFileError("Could not archive " + MakePath(folder, name) + ": " + archive.GetLastError());
    }
  }
}

// The rolling animation of a document macro: the product shrunk into a
// frame with its overlays and legends, added to the macro's frame store
// (".qva"), and the animation document (".qvm") that names the store.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <future>
#include <memory>
#include <system_error>
#include <vector>

#include "imaging/PLDIBSection.h"
#include "ingest/AnimationFile.h"
#include "ingest/Gvarmacros.h"
#include "platform/gdi/Metafile.h"
#include "station/Paths.h"
#include "station/UtcTime.h"

namespace {

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The unreadable store's new name, one that says so and is not taken yet;
// false, with errno, when it cannot be renamed.
bool SetStoreAside(const std::string& path, std::string* aside) {
  constexpr int kMostSetAside = 99;
  for (int n = 1; n <= kMostSetAside; ++n) {
    *aside = path + ".unreadable" + (n == 1 ? std::string() : "-" + std::to_string(n));
    struct stat st {};
    if (::lstat(aside->c_str(), &st) == 0) continue;
    return std::rename(path.c_str(), aside->c_str()) == 0;
  }
  errno = EEXIST;
  return false;
}

int DividedSide(int side, int divisor) {
  const int value = divisor == 0 ? side : static_cast<std::int16_t>(side / divisor);
  return value < 1 ? 1 : value;
}

}  // namespace

void CGvarmacros::DrawAnimationFrame(FILESNODE* record, PLDIBSection* canvas) {
  PLBmp* product = m_productBitmap;
  if (!product) throw std::runtime_error("no product for the animation frame");
  const int width = DividedSide(product->GetWidth(), m_currentMacro.frameDivisor);
  const int height = DividedSide(product->GetHeight(), m_currentMacro.frameDivisor);
  // A bitmap that is not a DIB section is drawn through a copy that is.
  std::unique_ptr<PLDIBSection> copy;
  auto* source = dynamic_cast<PLWinBmp*>(product);
  if (!source) {
    copy = std::make_unique<PLDIBSection>();
    copy->AssignFrom(*product);
    source = copy.get();
  }
  canvas->Create(width, height, canvas->PixelLayoutForBitCount(32));

  HDC dc = CreateCompatibleDC(nullptr);
  if (!dc) throw std::runtime_error("no drawing context for the animation frame");
  HGDIOBJ old = SelectObject(dc, canvas->GetHandle());
  SetStretchBltMode(dc, HALFTONE);
  source->StretchDraw(dc, 0, 0, width, height, SRCCOPY);
  copy.reset();
  if (m_overlayMetafileHandle) {
    const RECT frame{0, 0, width, height};
    PlayEnhMetaFile(dc, m_overlayMetafileHandle, &frame);
  }
  if (m_currentMacro.legends) {
    const double grid = m_currentMacro.overlays.m_gridFrequency;
    DrawLatLonLegends(dc, canvas, grid > 0 ? static_cast<int>(grid) : 5, record);
  }
  SelectObject(dc, old);
  DeleteDC(dc);
}

std::vector<std::string> CGvarmacros::StoreAnimationFrame(FILESNODE* record, PLDIBSection* canvas,
                                                         const std::string& folder) {
  std::vector<std::string> errors;
  const std::string base = MakePath(folder, m_currentMacro.name.empty() ? std::string("Untitled") : m_currentMacro.name);
  const std::string storePath = base + ".qva";
  const std::string moviePath = base + ".mov";
  const std::string documentPath = base + ".qvm";

  CAnimationFile store;
  try {
    DrawAnimationFrame(record, canvas);

    const bool movieExisted = FileExists(moviePath);
    bool imported = false;
    // An older animation kept as a movie becomes the start of the new store.
    if (!FileExists(storePath) && movieExisted) imported = store.ImportQuickTime(moviePath, storePath, "", true, 0);
    if (!store.IsOpen()) store.Open(storePath, true);
    // A store left damaged (by a crash, or by an earlier build on a full
    // disk) would keep the animation from changing ever again: it is kept
    // under a name of its own and the animation starts afresh.
    if (!store.IsOpen() && store.WasRefused()) {
      std::string aside;
      if (SetStoreAside(storePath, &aside)) {
        errors.push_back("The animation " + storePath + " could not be read; it is kept as " + aside +
                         " and a new animation is started");
        store.Open(storePath, true);
      } else {
        errors.push_back("The animation " + storePath + " could not be read nor set aside: " + std::strerror(errno));
      }
    }
    if (!store.IsOpen()) {
      errors.push_back("Could not open the animation " + storePath);
      return errors;
    }

    CAnimationFrame frame;
    if (!frame.Create(canvas->GetWidth(), canvas->GetHeight(), store.HasCaptionBand(), 24, 0) ||
        !frame.CopyImage(canvas, RECT{}, RECT{})) {
      errors.push_back("Could not make the animation frame for " + storePath);
      return errors;
    }
    frame.SetTime(record->imageTime, 0);
    if (!store.AddFrame(&frame, m_currentMacro.maximumFrames, true)) {
      errors.push_back("Could not add the frame to " + storePath);
      return errors;
    }
    // Until the store is closed whole the frame is not safely in it, and an
    // imported movie stays.
    if (!store.Close(true)) {
      errors.push_back("Could not close the animation " + storePath);
      return errors;
    }

    CImageDocumentHeader document;
    if (!document.Load(documentPath, true)) document.SetDefaults();
    SetDocumentCodes(&document, *record);
    // Local time as in force at the image time, as the image documents have it.
    document.SetImageTime(record->imageTime.GetTime());
    std::string storeName;
    GetFileNameFromPath(storePath, &storeName);
    document.String(8) = storeName;
    if (!document.Save(documentPath, true)) {
      errors.push_back("Could not write the animation document " + documentPath);
      return errors;
    }
    // The movie goes only once its frames are safely in the store.
    if (movieExisted && imported && std::remove(moviePath.c_str()) != 0) errors.push_back("Could not delete " + moviePath);
  } catch (const std::exception& e) {
    errors.push_back(std::string("Could not update the animation ") + storePath + " - " + e.what());
  }
  return errors;
}

void CGvarmacros::StartAnimationUpdate(FILESNODE* record, const std::string& folder) {
  m_animationFrame = std::make_unique<PLDIBSection>();
  try {
    m_animationUpdate = std::async(std::launch::async, [this, record, folder] {
      return StoreAnimationFrame(record, m_animationFrame.get(), folder);
    });
  } catch (const std::system_error&) {
    // No thread to be had: the frame is drawn and stored afterwards.
    m_animationFrame.reset();
  }
}

void CGvarmacros::ForgetAnimationUpdate() {
  if (m_animationUpdate.valid()) m_animationUpdate.wait();
  m_animationUpdate = std::future<std::vector<std::string>>();
  m_animationFrame.reset();
}

void CGvarmacros::FinishAnimationUpdate(FILESNODE* record, PLDIBSection* work, const std::string& folder) {
  SetStatusText("Updating animation...");
  std::vector<std::string> errors;
  if (m_animationUpdate.valid()) {
    std::future<std::vector<std::string>> update = std::move(m_animationUpdate);
    errors = update.get();
  } else if (m_productBitmap) {
    // Drawn into the work bitmap, which the product no longer needs.
    errors = StoreAnimationFrame(record, work, folder);
  }
  for (const std::string& error : errors) LogFileError(error);
  ForgetAnimationUpdate();
}

/*
 * Finds a numbered bitmap in a module's folder, or under ":/bitmaps" when no module is named, and
 * turns the file into a packed DIB: info header, colour table and pixel lines in one run. The
 * loader asks the path builder for the name, checks header and offsets against the file's size,
 * then joins the two parts. The output is emptied before any check, so a failed load leaves it
 * empty.
 */
#include <QFile>
#include <cstring>

#include "platform/gdi/Gdi.h"

namespace {

constexpr std::size_t kFileHeader = 14;

DWORD Read32(const QByteArray& b, std::size_t at) {
  DWORD v = 0;
  std::memcpy(&v, b.constData() + at, 4);
  return v;
}

}  // namespace

std::string GdiBitmapResourcePath(HMODULE module, int id) {
  std::string folder = module && *module ? module : ":/bitmaps";
  if (folder.back() != '/') folder += '/';
  return folder + std::to_string(id) + ".bmp";
}

bool GdiLoadBitmapResource(HMODULE module, int id, std::vector<BYTE>* packedDib) {
  if (!packedDib) return false;
  packedDib->clear();
  QFile file(QString::fromStdString(GdiBitmapResourcePath(module, id)));
  // No bitmap the program could hold comes near this; anything larger is not ours.
  constexpr qint64 kMaxFile = (qint64(1) << 30) + 2048;
  if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxFile) return false;
  const QByteArray bytes = file.readAll();
  const std::size_t size = std::size_t(bytes.size());
  if (size < kFileHeader + sizeof(BITMAPINFOHEADER) || bytes[0] != 'B' || bytes[1] != 'M') return false;
  BITMAPINFOHEADER h;
  std::memcpy(&h, bytes.constData() + kFileHeader, sizeof h);
  if (h.biSize != sizeof(BITMAPINFOHEADER)) return false;
  std::size_t colours = 0;
  // A biClrUsed of 0 stands for the full table: 4 bits per pixel give 16 entries, ending at 14 +
  // 40 + 64 = 118.
  if (h.biBitCount <= 8) colours = h.biClrUsed ? std::size_t(h.biClrUsed) : std::size_t(1) << h.biBitCount;
  if (colours > 256) return false;
  const std::size_t table = kFileHeader + sizeof h + 4 * colours;
  const std::size_t lines = Read32(bytes, 10);
  if (table > size || lines < table || lines > size) return false;
  // The lines may stand apart from the colour table in a file; a resource keeps them together.
  packedDib->reserve(table - kFileHeader + size - lines);
  packedDib->assign(bytes.constData() + kFileHeader, bytes.constData() + table);
  packedDib->insert(packedDib->end(), bytes.constData() + lines, bytes.constData() + size);
  return true;
}

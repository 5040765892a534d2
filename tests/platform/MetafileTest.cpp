/*
 * Checks the metafile code from both ends: what a recording contains, and what playing it paints.
 * Drawings are recorded through Record, then their records are compared one by one, converted to
 * SVG by an outside tool, or played onto a Canvas whose pixels are read back. Files built by hand
 * with Put32, EmfWriter or WmfBuilder cover what a recording would not produce, such as broken
 * sizes and counts. The damage tables apply one fault at a time to a fresh copy of good bytes and
 * state whether the result must load. Metafile handles belong to the test that obtained them,
 * except that ExpectAcceptedAndPlayed deletes the one it is given.
 */
#include "platform/gdi/Metafile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "platform/gdi/EmfWriter.h"
#include "tests/platform/MetafileSupport.h"
#include "tests/platform/TempFolder.h"

using namespace metafile_test;

namespace {

// Two texts, each ended by a null; the literal's own terminator supplies the second null in a row
// that closes an EMF description.
const char kDescription[] = "Brenlow(UK)\0GVAR overlay\0";

// Copies a record into its struct, which also avoids reading through a misaligned pointer. A
// record shorter than T leaves the remaining fields zero, and a longer one is cut to T, so
// variable data after the struct has to be read separately.
template <class T>
T RecordAt(const std::vector<BYTE>& bytes, const EmfRecordView& r) {
  T out{};
  std::memcpy(&out, bytes.data() + r.offset, std::min(sizeof out, r.size));
  return out;
}

// The calls an overlay drawing makes, on a 200 x 100 display.
void OverlayLikeDrawing(HDC dc) {
  HRGN clip = CreateRectRgn(0, 0, 200, 100);
  SelectClipRgn(dc, clip);
  // The context keeps its own copy of the region, so the handle can go at once.
  DeleteObject(clip);
  SetMapMode(dc, MM_TEXT);
  SetBkMode(dc, TRANSPARENT);
  HPEN black = CreatePen(PS_SOLID, 0, RGB(0, 0, 0));
  HGDIOBJ old = SelectObject(dc, black);
  // The two zero-length lines mark opposite corners of the display. They take the recorded bounds
  // to (0,0) and (199,99), whatever is drawn between them.
  MoveToEx(dc, 0, 0, nullptr);
  LineTo(dc, 0, 0);
  MoveToEx(dc, 199, 99, nullptr);
  LineTo(dc, 199, 99);
  SelectObject(dc, old);
  DeleteObject(black);
  LOGBRUSH brush;
  brush.lbColor = RGB(0, 255, 0);
  // Dashes of 20 units with gaps of 25, written into the pen record after its fixed fields.
  const DWORD dashes[] = {20, 25};
  HPEN dashed = ExtCreatePen(PS_GEOMETRIC | PS_USERSTYLE, 5, &brush, 2, dashes);
  old = SelectObject(dc, dashed);
  BeginPath(dc);
  MoveToEx(dc, 10, 10, nullptr);
  LineTo(dc, 150, 10);
  LineTo(dc, 150, 80);
  EndPath(dc);
  StrokePath(dc);
  BeginPath(dc);
  Ellipse(dc, 20, 20, 40, 40);
  EndPath(dc);
  StrokePath(dc);
  SelectObject(dc, old);
  DeleteObject(dashed);
  // Lifting the clip is recorded too, as a clip record without region data.
  SelectClipRgn(dc, nullptr);
}

// Records in memory when `file` is null, otherwise into that file. Closing the context ends the
// recording and gives the handle, which the caller must delete; null means the recording could not
// be started.
HENHMETAFILE Record(const std::function<void(HDC)>& draw, const char* file = nullptr) {
  HDC dc = CreateEnhMetaFile(nullptr, file, nullptr, kDescription);
  if (!dc) return nullptr;
  draw(dc);
  return CloseEnhMetaFile(dc);
}

TEST(Metafile, RecordingWritesOneRecordPerCallWithHeaderAndHandles) {
  HENHMETAFILE m = Record(OverlayLikeDrawing);
  ASSERT_NE(m, nullptr);
  const std::vector<BYTE> bytes = Bytes(m);
  // The positions in this list serve as indices further down and in the damage cases: 1 and 26 are
  // the clip records, 5 selects the black pen, 7 is the first LINETO, 11 deletes the black pen and
  // 12 creates the dashed one. A call added to or removed from OverlayLikeDrawing shifts them.
  // Creating and deleting the region leaves no record of its own.
  const std::vector<DWORD> want = {
      EMR_HEADER,     EMR_EXTSELECTCLIPRGN, EMR_SETMAPMODE, EMR_SETBKMODE,   EMR_CREATEPEN,  EMR_SELECTOBJECT,
      EMR_MOVETOEX,   EMR_LINETO,           EMR_MOVETOEX,   EMR_LINETO,      EMR_SELECTOBJECT, EMR_DELETEOBJECT,
      EMR_EXTCREATEPEN, EMR_SELECTOBJECT,   EMR_BEGINPATH,  EMR_MOVETOEX,    EMR_LINETO,     EMR_LINETO,
      EMR_ENDPATH,    EMR_STROKEPATH,       EMR_BEGINPATH,  EMR_ELLIPSE,     EMR_ENDPATH,    EMR_STROKEPATH,
      EMR_SELECTOBJECT, EMR_DELETEOBJECT,   EMR_EXTSELECTCLIPRGN, EMR_EOF};
  EXPECT_EQ(RecordTypes(bytes), want);

  EmfParsed parsed;
  ASSERT_TRUE(ParseEnhMetaFile(bytes.data(), bytes.size(), &parsed, nullptr));
  const ENHMETAHEADER& h = parsed.header;
  EXPECT_EQ(h.nBytes, bytes.size());
  EXPECT_EQ(h.nRecords, want.size());
  // Slot 0 is reserved for the metafile itself. The two pens are never alive together, so one
  // further slot can serve both.
  EXPECT_GE(h.nHandles, 2);
  EXPECT_EQ(h.rclBounds.left, 0);
  EXPECT_EQ(h.rclBounds.top, 0);
  EXPECT_EQ(h.rclBounds.right, 199);
  EXPECT_EQ(h.rclBounds.bottom, 99);
  // 199 pixels at 96 per inch are 5265.2 hundredths of a millimetre.
  EXPECT_EQ(h.rclFrame.right, 5265);
  EXPECT_EQ(parsed.description, (std::vector<std::string>{"Brenlow(UK)", "GVAR overlay"}));
  EXPECT_EQ(GetEnhMetaFileDescriptionTexts(m), parsed.description);

  // The stock pen goes back by its stock index; the dashed pen keeps its pattern.
  const auto stock = RecordAt<EMRDWORD>(bytes, parsed.records[10]);
  EXPECT_EQ(stock.value, ENHMETA_STOCK_OBJECT | BLACK_PEN);
  const auto ext = RecordAt<EMREXTCREATEPEN>(bytes, parsed.records[12]);
  EXPECT_EQ(ext.elpPenStyle, DWORD(PS_GEOMETRIC | PS_USERSTYLE));
  EXPECT_EQ(ext.elpWidth, 5u);
  EXPECT_EQ(ext.elpColor, RGB(0, 255, 0));
  ASSERT_EQ(ext.elpNumEntries, 2u);
  DWORD entries[2];
  // The dash lengths follow the fixed part of the record, directly after the struct as declared
  // here.
  std::memcpy(entries, bytes.data() + parsed.records[12].offset + sizeof ext, sizeof entries);
  EXPECT_EQ(entries[0], 20u);
  EXPECT_EQ(entries[1], 25u);
  const auto clip = RecordAt<EMREXTSELECTCLIPRGN>(bytes, parsed.records[1]);
  EXPECT_EQ(clip.iMode, DWORD(RGN_COPY));
  // One rectangle is enough for this clip: a region header followed by a single RECT.
  EXPECT_EQ(clip.cbRgnData, sizeof(RGNDATAHEADER) + sizeof(RECT));
  EXPECT_EQ(RecordAt<EMREXTSELECTCLIPRGN>(bytes, parsed.records[26]).cbRgnData, 0u);
  DeleteEnhMetaFile(m);
}

TEST(Metafile, Emf2svgReadsTheRecordedLinesWhereTheyWereDrawn) {
  TempFolder tmp;
  HENHMETAFILE m = Record(OverlayLikeDrawing, (tmp / "overlay.emf").c_str());
  ASSERT_NE(m, nullptr);
  // Deleting the handle leaves the file on disk, where the converter reads it next.
  DeleteEnhMetaFile(m);
  const std::vector<SvgPath> paths = Emf2SvgPaths(tmp / "overlay.emf", tmp / "overlay.svg");
  // Without emf2svg-conv the list is empty and the test stops here. The first three paths are the
  // two corner dots and the dashed line; the ellipse is not checked.
  ASSERT_GE(paths.size(), 3u);
  EXPECT_EQ(paths[0].points, (std::vector<std::pair<double, double>>{{0, 0}, {0, 0}}));
  EXPECT_EQ(paths[1].points, (std::vector<std::pair<double, double>>{{199, 99}, {199, 99}}));
  EXPECT_EQ(paths[2].points, (std::vector<std::pair<double, double>>{{10, 10}, {150, 10}, {150, 80}}));
  EXPECT_EQ(paths[2].stroke, "#00FF00");
}

// Each case draws the same way directly and through a recording.
struct DrawCase {
  const char* name;
  std::function<void(HDC)> draw;
};

// Clipped to the display, with a dot at each end, the recording spans
// exactly the display, as the overlay drawing makes it.
void Corners(HDC dc, int w, int h) {
  HRGN r = CreateRectRgn(0, 0, w, h);
  SelectClipRgn(dc, r);
  DeleteObject(r);
  MoveToEx(dc, 0, 0, nullptr);
  // LineTo leaves out its end point, so each of these lines paints one pixel. At 120 x 90 they are
  // (0,0) and (119,89).
  LineTo(dc, 1, 0);
  MoveToEx(dc, w - 1, h - 1, nullptr);
  LineTo(dc, w, h - 1);
}

TEST(Metafile, PlayingARecordingAtItsSizeGivesTheSamePixelsAsDrawing) {
  const int w = 120, h = 90;
  const DrawCase cases[] = {
      {"thin lines", [](HDC dc) {
         MoveToEx(dc, 5, 5, nullptr);
         LineTo(dc, 100, 60);
         LineTo(dc, 20, 80);
       }},
      {"thick red pen with round ends", [](HDC dc) {
         HPEN p = CreatePen(PS_SOLID, 10, RGB(255, 0, 0));
         HGDIOBJ old = SelectObject(dc, p);
         MoveToEx(dc, 20, 20, nullptr);
         LineTo(dc, 90, 40);
         SelectObject(dc, old);
         DeleteObject(p);
       }},
      {"dashed geometric pen in a path", [](HDC dc) {
         LOGBRUSH b;
         b.lbColor = RGB(0, 0, 255);
         const DWORD dashes[] = {20, 25};
         HPEN p = ExtCreatePen(PS_GEOMETRIC | PS_USERSTYLE, 5, &b, 2, dashes);
         HGDIOBJ old = SelectObject(dc, p);
         BeginPath(dc);
         MoveToEx(dc, 10, 70, nullptr);
         LineTo(dc, 110, 70);
         LineTo(dc, 110, 10);
         EndPath(dc);
         StrokePath(dc);
         SelectObject(dc, old);
         DeleteObject(p);
       }},
      {"filled rectangle and ellipse", [](HDC dc) {
         HBRUSH b = CreateSolidBrush(RGB(0, 128, 0));
         HGDIOBJ old = SelectObject(dc, b);
         Rectangle(dc, 10, 10, 50, 40);
         Ellipse(dc, 60, 20, 100, 80);
         // With the null brush only the outline of the next ellipse is drawn. `old` still holds
         // the brush from before, so the context ends as it began.
         SelectObject(dc, GetStockObject(NULL_BRUSH));
         Ellipse(dc, 5, 45, 45, 85);
         SelectObject(dc, old);
         DeleteObject(b);
       }},
      {"clip region", [](HDC dc) {
         // This clip replaces the one set by Corners. Of the line across the picture only x 30 to
         // 69 may appear.
         HRGN r = CreateRectRgn(30, 30, 70, 60);
         SelectClipRgn(dc, r);
         DeleteObject(r);
         HPEN p = CreatePen(PS_SOLID, 6, RGB(200, 0, 200));
         HGDIOBJ old = SelectObject(dc, p);
         MoveToEx(dc, 0, 45, nullptr);
         LineTo(dc, 119, 45);
         SelectObject(dc, old);
         DeleteObject(p);
         SelectClipRgn(dc, nullptr);
       }},
      {"polyline and pixels", [](HDC dc) {
         const POINT pts[] = {{3, 3}, {60, 10}, {30, 50}, {110, 85}};
         Polyline(dc, pts, 4);
         // A colour close to black but not equal to it shows whether the pixel keeps its own
         // colour or takes the pen's.
         SetPixel(dc, 70, 70, RGB(1, 2, 3));
       }},
  };
  for (const DrawCase& c : cases) {
    Canvas direct(w, h), played(w, h);
    // The direct canvas gets the corner dots as well, since the recording holds them and the
    // comparison covers each pixel.
    Corners(direct.dc(), w, h);
    c.draw(direct.dc());
    HENHMETAFILE m = Record([&](HDC dc) {
      Corners(dc, w, h);
      c.draw(dc);
    });
    ASSERT_NE(m, nullptr) << c.name;
    // The target has the size of the recorded bounds, so nothing is scaled and the pixels can be
    // compared exactly.
    RECT r{0, 0, w, h};
    ASSERT_TRUE(PlayEnhMetaFile(played.dc(), m, &r)) << c.name;
    EXPECT_EQ(played.Differences(direct), 0) << c.name;
    // Two blank canvases would also match. Of 10800 pixels fewer than 10796 may be white, so at
    // least five are painted, more than the two corner dots account for.
    EXPECT_LT(direct.CountColour(RGB(255, 255, 255)), w * h - 4) << c.name;
    DeleteEnhMetaFile(m);
  }
}

TEST(Metafile, PlayingIntoALargerRectangleScalesThePicture) {
  HENHMETAFILE m = Record([](HDC dc) {
    Corners(dc, 40, 20);
    HBRUSH b = CreateSolidBrush(RGB(255, 0, 0));
    HGDIOBJ old = SelectObject(dc, b);
    // Without an outline the box consists of the red fill alone, and its edges are easier to place
    // after scaling. A stock pen needs no deletion.
    SelectObject(dc, GetStockObject(NULL_PEN));
    Rectangle(dc, 10, 5, 20, 15);
    SelectObject(dc, old);
    DeleteObject(b);
  });
  Canvas c(80, 40);
  RECT r{0, 0, 80, 40};
  ASSERT_TRUE(PlayEnhMetaFile(c.dc(), m, &r));
  // At twice the size the box from (10,5) to (20,15) covers about (20,10) to (40,30). The probes
  // lie just inside two opposite corners, then just left, right and below. The right edge itself
  // is not probed, because a box without a pen ends a little short of it.
  EXPECT_EQ(c.At(21, 11), RGB(255, 0, 0));
  EXPECT_EQ(c.At(37, 27), RGB(255, 0, 0));
  EXPECT_EQ(c.At(18, 11), RGB(255, 255, 255));
  EXPECT_EQ(c.At(41, 11), RGB(255, 255, 255));
  EXPECT_EQ(c.At(21, 31), RGB(255, 255, 255));
  DeleteEnhMetaFile(m);
}

TEST(Metafile, RecordingToAFileWritesTheSameBytesAsMemory) {
  TempFolder tmp;
  const std::string path = tmp / "GVM1.tmp";
  HENHMETAFILE a = Record(OverlayLikeDrawing, path.c_str());
  // The file is complete by now, because Record closed the context. `a` is the recorder's own
  // handle and `b` is what a reader gets from disk.
  HENHMETAFILE b = GetEnhMetaFile(path.c_str());
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(Bytes(a), Bytes(b));
  HENHMETAFILE c = CopyEnhMetaFile(b, (tmp / "copy.emf").c_str());
  EXPECT_EQ(ReadText(tmp / "copy.emf").size(), Bytes(a).size());
  ENHMETAHEADER h{};
  EXPECT_EQ(GetEnhMetaFileHeader(c, sizeof h, &h), sizeof h);
  EXPECT_EQ(h.dSignature, ENHMETA_SIGNATURE);
  for (HENHMETAFILE m : {a, b, c}) DeleteEnhMetaFile(m);
  // A folder that does not exist makes the recording fail at creation, and a missing file gives a
  // null handle.
  EXPECT_EQ(CreateEnhMetaFile(nullptr, (tmp / "no/such/folder.emf").c_str(), nullptr, nullptr), nullptr);
  EXPECT_EQ(GetEnhMetaFile((tmp / "missing.emf").c_str()), nullptr);
}

// ---- Damaged enhanced metafiles ---------------------------------------------

std::vector<BYTE> Valid() {
  HENHMETAFILE m = Record(OverlayLikeDrawing);
  std::vector<BYTE> b = Bytes(m);
  // Bytes has already copied the contents, so the result outlives the handle.
  DeleteEnhMetaFile(m);
  return b;
}

// Overwrites four bytes in the machine's byte order. It does not grow the vector, so `at` + 4 must
// lie within it.
void Put32(std::vector<BYTE>& b, std::size_t at, DWORD v) { std::memcpy(b.data() + at, &v, 4); }

struct DamageCase {
  const char* name;
  std::function<void(std::vector<BYTE>&)> damage;
  // True when the file must load and play in spite of the damage, false when it must be refused.
  bool accepted;
};

// A damaged file is refused, or played (under the sanitizers: within its bytes).
void ExpectAcceptedAndPlayed(HENHMETAFILE m, bool accepted, const char* name) {
  // A refusal is a null handle and ends the check there. An accepted file has to play with
  // success, even if single records in it cannot be carried out. The handle is deleted here, so
  // callers pass it in directly.
  EXPECT_EQ(m != nullptr, accepted) << name;
  if (!m) return;
  Canvas canvas(50, 40);
  RECT r{0, 0, 50, 40};
  EXPECT_TRUE(PlayEnhMetaFile(canvas.dc(), m, &r)) << name;
  DeleteEnhMetaFile(m);
}

TEST(Metafile, DamagedEnhancedMetafilesAreRefusedOrPlayedWithinTheirBytes) {
  const std::vector<BYTE> good = Valid();
  EmfParsed parsed;
  ASSERT_TRUE(ParseEnhMetaFile(good.data(), good.size(), &parsed, nullptr));
  // Record 0 is the header, so this is the first one after it. The offsets come from the undamaged
  // bytes and hold for each case because each starts from a copy of them.
  const std::size_t firstRecord = parsed.records[1].offset;
  const std::size_t lastRecord = parsed.records.back().offset;
  // Fixed offsets below 108 are header fields: 4 is the header's size, 40 the signature, 48 the
  // total size and 64 the offset of the description. Within a record the type is at 0 and the size
  // at 4. The size 0xFFFFFFF0 is a multiple of four, so only its length can rule it out; added to
  // an offset of 200 in 32 bits it would wrap round to 184 and seem to fit.
  const DamageCase cases[] = {
      {"empty", [](std::vector<BYTE>& b) { b.clear(); }, false},
      {"shorter than a header", [](std::vector<BYTE>& b) { b.resize(87); }, false},
      {"wrong signature", [](std::vector<BYTE>& b) { b[40] ^= 1; }, false},
      {"header size beyond the bytes", [&](std::vector<BYTE>& b) { Put32(b, 4, DWORD(b.size() + 4)); }, false},
      {"header size not a multiple of four", [](std::vector<BYTE>& b) { Put32(b, 4, 110); }, false},
      {"total size beyond the bytes", [](std::vector<BYTE>& b) { Put32(b, 48, DWORD(b.size() + 8)); }, false},
      {"description beyond the header", [](std::vector<BYTE>& b) { Put32(b, 64, 0x7FFFFFFF); }, false},
      {"record of size zero", [&](std::vector<BYTE>& b) { Put32(b, firstRecord + 4, 0); }, false},
      {"record running past the end", [&](std::vector<BYTE>& b) { Put32(b, firstRecord + 4, 0xFFFFFFF0); }, false},
      {"second header", [&](std::vector<BYTE>& b) { Put32(b, firstRecord, EMR_HEADER); }, false},
      {"cut inside the last record", [&](std::vector<BYTE>& b) {
         // Six bytes remain of the EOF record, too few for its type and size. The stated total is
         // corrected so that the cut record is the fault under test, not the total.
         b.resize(lastRecord + 6);
         Put32(b, 48, DWORD(b.size()));
       }, false},
      {"no EOF record", [&](std::vector<BYTE>& b) {
         // The cut falls between two records, so the chain stays whole. The header still counts
         // one record more than there are, which must not cause a refusal.
         b.resize(lastRecord);
         Put32(b, 48, DWORD(b.size()));
       }, true},
      {"bytes after the stated total", [](std::vector<BYTE>& b) { b.resize(b.size() + 100, 0xAB); }, true},
      // A record too short for its type keeps the chain whole; the player skips it.
      {"line record without its point", [&](std::vector<BYTE>& b) {
         const std::size_t at = parsed.records[7].offset;  // LINETO, 16 bytes
         Put32(b, at, EMR_GDICOMMENT);
         Put32(b, at + 8, EMR_LINETO);
         Put32(b, at + 12, 8);
       }, true},
      {"pen with a huge count of style entries", [&](std::vector<BYTE>& b) {
         // Offset 48 is the count of dash entries. The record still holds two, so the count has to
         // be checked against the record's size before anything is read.
         Put32(b, parsed.records[12].offset + 48, 0xFFFFFFFF);
       }, true},
      {"selecting handles that do not exist", [&](std::vector<BYTE>& b) {
         // Offset 8 holds the object index in both the select and the delete record; neither value
         // names a slot in the table.
         Put32(b, parsed.records[5].offset + 8, 0x7FFFFFFF);
         Put32(b, parsed.records[11].offset + 8, 0xFFFF);
       }, true},
      {"clip region with a huge rectangle count", [&](std::vector<BYTE>& b) {
         // The region data starts at 16 and its rectangle count is 8 bytes further on. 0x40000000
         // rectangles of 16 bytes come to 0 in 32-bit arithmetic, so a size check done in 32 bits
         // would let the count through.
         Put32(b, parsed.records[1].offset + 16 + 8, 0x40000000);
       }, true},
  };
  for (const DamageCase& c : cases) {
    std::vector<BYTE> b = good;
    c.damage(b);
    EmfParsed p;
    std::string why;
    // The parser alone and the call that makes a handle must agree on each case; `why` adds the
    // parser's reason to a failure message.
    EXPECT_EQ(ParseEnhMetaFile(b.data(), b.size(), &p, &why), c.accepted) << c.name << ": " << why;
    ExpectAcceptedAndPlayed(SetEnhMetaFileBits(UINT(b.size()), b.data()), c.accepted, c.name);
  }
}

// A clip path far taller than any device still clips: only the inside of
// the path is painted where it crosses the picture.
TEST(Metafile, AClipPathTallerThanAnyDeviceStillClips) {
  // 108 bytes is the full enhanced header. Fields that are not set below stay zero.
  std::vector<BYTE> b(108, 0);
  const auto add = [&b](DWORD type, std::initializer_list<std::int32_t> values) {
    const std::size_t at = b.size();
    b.resize(at + 8 + 4 * values.size());
    Put32(b, at, type);
    Put32(b, at + 4, DWORD(8 + 4 * values.size()));
    std::size_t i = at + 8;
    // Writes at the current position and moves on by four in one step.
    for (std::int32_t v : values) Put32(b, (i += 4) - 4, DWORD(v));
  };
  // Header: a 64 x 48 picture at one pixel per millimetre.
  Put32(b, 0, EMR_HEADER);
  Put32(b, 4, 108);
  // Bounds are inclusive pixels, 0 to 63 and 0 to 47. The frame is in hundredths of a millimetre,
  // so 6300 is 63 mm. The device is given as 64 x 48 in pixels and again in millimetres.
  for (const auto& [at, v] : {std::pair{16, 63}, {20, 47}, {32, 6300}, {36, 4700}, {72, 64}, {76, 48}, {80, 64}, {84, 48}})
    Put32(b, at, DWORD(v));
  Put32(b, 40, 0x464D4520);
  Put32(b, 44, 0x10000);
  b[56] = 1;
  add(EMR_BEGINPATH, {});
  add(EMR_ELLIPSE, {10, -300000, 30, 300000});
  add(EMR_ENDPATH, {});
  add(EMR_SELECTCLIPPATH, {RGN_COPY});
  // The box reaches past the picture on each side, so its black outline stays out of sight and
  // only the white fill can show.
  add(EMR_RECTANGLE, {-5, -5, 70, 55});  // black pen, white brush
  // The last value repeats the EOF record's own size, 8 + 3 * 4 = 20.
  add(EMR_EOF, {0, 0, 20});
  // The total is known only after the last record. The count of 7 is the header and the six
  // records added; a new record needs it raised.
  Put32(b, 48, DWORD(b.size()));
  Put32(b, 52, 7);
  HENHMETAFILE m = SetEnhMetaFileBits(UINT(b.size()), b.data());
  ASSERT_NE(m, nullptr);
  Canvas canvas(64, 48, RGB(0, 0, 0));
  const RECT r{0, 0, 64, 48};
  EXPECT_TRUE(PlayEnhMetaFile(canvas.dc(), m, &r));
  DeleteEnhMetaFile(m);
  // Near y 0 the ellipse has its full width, x 10 to 30, over the whole visible height. So x 20 is
  // painted white at the top as well as in the middle, while 5 and 40 keep the black background.
  EXPECT_EQ(canvas.At(20, 24), RGB(255, 255, 255));
  EXPECT_EQ(canvas.At(20, 2), RGB(255, 255, 255));
  EXPECT_EQ(canvas.At(5, 24), RGB(0, 0, 0));
  EXPECT_EQ(canvas.At(40, 24), RGB(0, 0, 0));
}

// Each drawing record lands where the mapping of its own moment puts it:
// the origin moved and given back, then a scale, between lines.
TEST(Metafile, LinesFollowTheMappingInForceWhenEachIsDrawn) {
  EmfWriter w;
  // Matches the 64 x 48 rectangle played into below, so device positions in the comments are
  // canvas pixels.
  w.IncludeBounds(RECT{0, 0, 63, 47});
  const auto line = [&w](int x0, int y0, int x1, int y1) {
    w.AddPoint(EMR_MOVETOEX, x0, y0);
    w.AddPoint(EMR_LINETO, x1, y1);
  };
  line(5, 5, 30, 5);
  w.AddEmpty(EMR_SAVEDC);
  w.AddPoint(EMR_SETVIEWPORTORGEX, 0, 20);
  line(5, 5, 30, 5);  // at y 25
  // -1 goes back to the state saved last, which takes the viewport origin to 0 again.
  w.AddDword(EMR_RESTOREDC, DWORD(-1));
  w.AddEmpty(EMR_BEGINPATH);
  // This line joins the path before the scale is set, and the path is stroked after it. Its points
  // therefore have to be converted as they are added: at stroking time y 10 would become 20.
  line(5, 10, 30, 10);
  w.AddDword(EMR_SETMAPMODE, MM_ANISOTROPIC);
  w.AddPoint(EMR_SETWINDOWEXTEX, 1, 1);
  w.AddPoint(EMR_SETVIEWPORTEXTEX, 2, 2);
  line(15, 20, 25, 20);  // at y 40, from x 30 to 50
  w.AddEmpty(EMR_ENDPATH);
  w.AddEmpty(EMR_STROKEPATH);
  const std::vector<BYTE> bytes = w.Finish(nullptr, {}, 1);
  HENHMETAFILE m = SetEnhMetaFileBits(UINT(bytes.size()), bytes.data());
  ASSERT_NE(m, nullptr);
  Canvas canvas(64, 48);
  const RECT r{0, 0, 64, 48};
  ASSERT_TRUE(PlayEnhMetaFile(canvas.dc(), m, &r));
  DeleteEnhMetaFile(m);
  // One point on each of the four lines, in the order they were added.
  for (const auto& [x, y] : {std::pair{20, 5}, {20, 25}, {20, 10}, {40, 40}})
    EXPECT_EQ(canvas.At(x, y), RGB(0, 0, 0)) << x << "," << y;
  // Places a wrong mapping would paint: (20,30) if the origin were not given back, (20,20) if the
  // path were scaled as a whole or not at all. (40,10) and (20,40) lie past the ends of the two
  // path lines.
  for (const auto& [x, y] : {std::pair{20, 15}, {20, 30}, {20, 20}, {40, 10}, {20, 40}})
    EXPECT_EQ(canvas.At(x, y), RGB(255, 255, 255)) << x << "," << y;
}

// ---- Windows metafiles ------------------------------------------------------

// A picture of 1440 x 720 logical units: a blue box filling the left half
// with a red outline pen, a black line along the bottom.
WmfBuilder Picture() {
  WmfBuilder w;
  // Parameters are stored in reverse, so a point is y before x and the extent {720, 1440} is 1440
  // wide and 720 high. The rectangle further down reads bottom, right, top, left.
  w.Add(META_SETWINDOWORG, {0, 0});
  w.Add(META_SETWINDOWEXT, {720, 1440});
  // Created objects take the lowest free slot. The font is there so that a player which skipped it
  // would be one off in each later index.
  w.Add(META_CREATEFONTINDIRECT, {-12, 0, 0, 0, 400, 0, 0, 0, 0});  // takes slot 0
  w.Add(META_CREATEBRUSHINDIRECT, {0, 0, 0xFF, 0});                  // slot 1: solid blue (BS_SOLID, 0x00FF0000)
  w.Add(META_CREATEPENINDIRECT, {0, 0, 0, 0xFF, 0});                 // slot 2: red, cosmetic
  w.Add(META_SELECTOBJECT, {1});
  w.Add(META_SELECTOBJECT, {2});
  w.Add(META_SELECTOBJECT, {0});
  w.Add(META_RECTANGLE, {720, 720, 0, 0});
  // Frees slot 2, which the next pen then takes, so selecting 2 now means the black pen.
  w.Add(META_DELETEOBJECT, {2});
  w.Add(META_CREATEPENINDIRECT, {0, 0, 0, 0, 0});  // slot 2 again: black
  w.Add(META_SELECTOBJECT, {2});
  // At y 690 of 720 the line lands on row 690 * 48 / 720 = 46 of the 48-row canvas.
  w.Add(META_MOVETO, {690, 0});
  w.Add(META_LINETO, {690, 1440});
  return w;
}

TEST(Metafile, WindowsMetafilesWithAndWithoutPlaceableHeaderPlayAsEnhancedOnes) {
  for (const bool placeable : {true, false}) {
    // Placeable: 1440 units per inch make 96 x 48 pixels. Plain: the window
    // extent in pixels, played into 96 x 48.
    const std::vector<BYTE> wmf = Picture().Bytes(placeable, 1440, 720);
    HENHMETAFILE m = SetWinMetaFileBits(UINT(wmf.size()), wmf.data(), nullptr, nullptr);
    ASSERT_NE(m, nullptr) << placeable;
    ENHMETAHEADER h{};
    GetEnhMetaFileHeader(m, sizeof h, &h);
    if (placeable) {
      // Bounds are inclusive: 1440 units at 1440 per inch are one inch, 96 pixels, so the last
      // column is 95.
      EXPECT_EQ(h.rclBounds.right, 95);
      EXPECT_EQ(h.rclBounds.bottom, 47);
    } else {
      EXPECT_EQ(h.rclBounds.right, 1439);
    }
    Canvas c(96, 48);
    RECT r{0, 0, 96, 48};
    ASSERT_TRUE(PlayEnhMetaFile(c.dc(), m, &r));
    // The box ends at half the width, column 48. Column 20 shows its fill, column 0 its outline,
    // column 70 the untouched right half and row 46 the black line. The pens have width 0 and stay
    // visible even when the plain file is shrunk fifteen times.
    EXPECT_EQ(c.At(20, 20), RGB(0, 0, 255)) << placeable;
    EXPECT_EQ(c.At(0, 20), RGB(255, 0, 0)) << placeable;
    EXPECT_EQ(c.At(70, 20), RGB(255, 255, 255)) << placeable;
    EXPECT_EQ(c.At(70, 46), RGB(0, 0, 0)) << placeable;
    DeleteEnhMetaFile(m);
  }
}

TEST(Metafile, WindowsMetafileFilesAreFoundAndKeptAsRead) {
  TempFolder tmp;
  const std::vector<BYTE> wmf = Picture().Bytes(true, 1440, 720);
  {
    std::ofstream out(tmp / "chart.wmf", std::ios::binary);
    out.write(reinterpret_cast<const char*>(wmf.data()), std::streamsize(wmf.size()));
  }
  HMETAFILE m = GetMetaFile((tmp / "chart.wmf").c_str());
  ASSERT_NE(m, nullptr);
  std::vector<BYTE> back(GetMetaFileBitsEx(m, 0, nullptr));
  ASSERT_EQ(back.size(), wmf.size());
  GetMetaFileBitsEx(m, UINT(back.size()), back.data());
  // The placeable header comes back too, since the bytes are kept as read.
  EXPECT_EQ(back, wmf);
  DeleteMetaFile(m);
  // The enhanced reader refuses a Windows metafile instead of converting it.
  EXPECT_EQ(GetEnhMetaFile((tmp / "chart.wmf").c_str()), nullptr);
}

TEST(Metafile, DamagedWindowsMetafilesAreRefusedOrPlayedWithinTheirBytes) {
  const std::vector<BYTE> good = Picture().Bytes(false);
  // Without a placeable header the bytes start with the 18-byte file header: its size in words is
  // at 2, and the first record's size is at 18. That record has two parameters, 10 bytes, so a cut
  // at 28 falls on a record boundary and the file must still load without its end record.
  const DamageCase cases[] = {
      {"empty", [](std::vector<BYTE>& b) { b.clear(); }, false},
      {"placeable key without the rest", [](std::vector<BYTE>& b) { b = {0xD7, 0xCD, 0xC6, 0x9A, 0}; }, false},
      {"header size not nine words", [](std::vector<BYTE>& b) { b[2] = 8; }, false},
      {"record size of zero", [](std::vector<BYTE>& b) { Put32(b, 18, 0); }, false},
      {"record size past the end", [](std::vector<BYTE>& b) { Put32(b, 18, 0x7FFFFFFF); }, false},
      {"cut after a whole record", [](std::vector<BYTE>& b) { b.resize(18 + 10); }, true},
      {"polyline count beyond its record", [](std::vector<BYTE>& b) {
         WmfBuilder w;
         // Claims 30000 points and stores one. The next record claims two polygons of 30000 points
         // each and again stores a single point.
         w.Add(META_POLYLINE, {30000, 1, 2});
         w.Add(META_POLYPOLYGON, {2, 30000, 30000, 1, 1});
         // Stored as 16 bits, -1 is the index 0xFFFF, far beyond the table.
         w.Add(META_SELECTOBJECT, {-1});
         w.Add(META_DELETEOBJECT, {30000});
         b = w.Bytes(false);
       }, true},
      {"more objects than the table holds", [](std::vector<BYTE>& b) {
         WmfBuilder w;
         // The file header states 4 slots, so the later pens do not fit and slot 9 names none of
         // them. The file must load and play all the same.
         for (int i = 0; i < 10; ++i) w.Add(META_CREATEPENINDIRECT, {0, 1, 0, 0, 0});
         w.Add(META_SELECTOBJECT, {9});
         w.Add(META_LINETO, {5, 5});
         b = w.Bytes(false);
       }, true},
  };
  for (const DamageCase& c : cases) {
    std::vector<BYTE> b = good;
    c.damage(b);
    // The conversion gives an enhanced metafile, so the same check serves both formats.
    ExpectAcceptedAndPlayed(SetWinMetaFileBits(UINT(b.size()), b.data(), nullptr, nullptr), c.accepted, c.name);
  }
}

}  // namespace

/*
 * Reduces a bitmap to 8-bit indices with a 256-entry palette. Run picks or builds the palette,
 * counting colours first when it is derived from the picture, and then sends each pixel, dithered
 * or not, through Map. The histogram cells have two uses: their counts feed the palette builders,
 * and their indices cache what Map found. Those indices fit one palette only, so the histogram is
 * reset for each run. ApplyTo is const but writes this shared state, so one filter object must not
 * run on two threads at once.
 */
#include "imaging/PLFilterQuantize.h"

#include <algorithm>
#include <new>

#include "imaging/PLAnyBmp.h"

namespace {

constexpr int kCells = 32768;

// Drops the low three bits of each channel and packs blue in bits 0-4, green in 5-9 and red in
// 10-14, so (255, 0, 8) gives 31744 + 1 = 31745. ShrinkBox and Popularity spell out the same
// layout and must change with it.
int CellIndex(int r, int g, int b) { return (b >> 3) + ((g >> 3) << 5) + ((r >> 3) << 10); }

std::array<PLPixel32, 256> MakeDefaultPalette() {
  std::array<PLPixel32, 256> p{};
  const int first[16][3] = {{0, 0, 0},       {0, 0, 191},     {0, 191, 0},     {0, 191, 191},
                            {191, 0, 0},     {191, 0, 191},   {191, 191, 0},   {192, 192, 192},
                            {192, 220, 192}, {240, 202, 166}, {0, 0, 128},     {0, 128, 0},
                            {0, 128, 128},   {128, 0, 0},     {128, 0, 128},   {128, 128, 0}};
  for (int i = 0; i < 16; ++i) p[std::size_t(i)] = PLPixel32(PLBYTE(first[i][0]), PLBYTE(first[i][1]), PLBYTE(first[i][2]), 0);
  const int levels[6] = {0, 81, 133, 177, 217, 255};
  int n = 16;
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b) {
        // Seven of the 216 cube colours are left out, six with neither red nor green and white, so
        // n ends at 225, just where the greys start.
        if ((r == 0 && g == 0) || (r == 5 && g == 5 && b == 5)) continue;
        p[std::size_t(n++)] = PLPixel32(PLBYTE(levels[r]), PLBYTE(levels[g]), PLBYTE(levels[b]), 0);
      }
  p[63].b = 55;  // as the palette has always had it
  for (int i = 0; i < 20; ++i) {
    const PLBYTE v = PLBYTE(196 + 3 * i);
    p[std::size_t(225 + i)] = PLPixel32(v, v, v, 0);
  }
  const int last[11][3] = {{207, 207, 155}, {240, 251, 255}, {164, 160, 160}, {128, 128, 128},
                           {0, 0, 255},     {0, 255, 0},     {0, 255, 255},   {255, 0, 0},
                           {255, 0, 255},   {255, 255, 0},   {255, 255, 255}};
  for (int i = 0; i < 11; ++i)
    p[std::size_t(245 + i)] = PLPixel32(PLBYTE(last[i][0]), PLBYTE(last[i][1]), PLBYTE(last[i][2]), 0);
  return p;
}

const int kOrdered[16] = {-7, 1, -5, 3, 5, -3, 7, -1, -4, 4, -6, 2, 8, 0, 6, -2};

// Errors and offsets can push a channel outside 0-255, which would give CellIndex a wrong or
// negative cell.
PLBYTE Clamp(int v) { return PLBYTE(v < 0 ? 0 : (v > 255 ? 255 : v)); }

void Report(PLIProgressNotification* progress, double done) {
  if (progress) progress->OnProgress(done);
}

// Corner i of the 5-bit cube: red from bit 2, green bit 1, blue bit 0.
void Corner(int i, int* bgr) {
  bgr[0] = (i & 1) ? 31 : 0;
  bgr[1] = (i & 2) ? 31 : 0;
  bgr[2] = (i & 4) ? 31 : 0;
}

}  // namespace

const PLPixel32* PLFilterQuantize::GetDefaultPalette() {
  static const std::array<PLPixel32, 256> palette = MakeDefaultPalette();
  return palette.data();
}

PLFilterQuantize::PLFilterQuantize(int paletteType, int ditherType)
    : m_PaletteType(paletteType), m_DitherType(ditherType) {
  m_Boxes.reset(new (std::nothrow) Box[256]);
  if (!m_Boxes) throw PLTextException(PL_ERR_NO_MEMORY, "Out of memory");
}

PLFilterQuantize::~PLFilterQuantize() = default;

void PLFilterQuantize::ApplyTo(const PLBmp* source, PLBmp* destination, PLIProgressNotification* progress) const {
  if (!source || !destination) return;
  if (source->GetBitsPerPixel() != 32) {
    // The histogram and the mapping read 4-byte pixels.
    PLAnyBmp wide;
    wide.CopyInFormat(*source, PLPixelFormat::X8R8G8B8);
    Run(wide, *destination, progress);
  } else {
    Run(*source, *destination, progress);
  }
}

void PLFilterQuantize::Run(const PLBmp& source, PLBmp& destination, PLIProgressNotification* progress) const {
  const int width = source.GetWidth(), height = source.GetHeight();
  // The source is still to be read after this, so source and destination must be different
  // bitmaps.
  destination.Create(width, height, PLPixelFormat::I8, nullptr, 0, source.GetResolution());
  m_Histogram.assign(kCells, Cell{});
  PLPixel32** src = source.GetLineArray32();

  if (m_PaletteType == PLDTHPAL_MEDIAN || m_PaletteType == PLDTHPAL_POPULARITY) {
    for (int y = 0; y < height; ++y) {
      const PLPixel32* line = src[y];
      for (int x = 0; x < width; ++x) {
        Cell& c = m_Histogram[std::size_t(CellIndex(line[x].r, line[x].g, line[x].b))];
        // The counter has 16 bits and stops at its top; wrapping to 0 would make the commonest
        // colour look absent.
        if (c.count < 65535) ++c.count;
      }
      Report(progress, double(y) / height);
    }
    Report(progress, 1.0);
  }

  PLPixel32 palette[256];
  switch (m_PaletteType) {
    case PLDTHPAL_MEDIAN:
      MedianCut(palette, progress);
      break;
    case PLDTHPAL_POPULARITY:
      Popularity(palette, progress);
      break;
    case PLDTHPAL_USERDEFINED:
      if (m_pUserPal) {
        std::copy(m_pUserPal, m_pUserPal + 256, palette);
        Report(progress, 1.0);
        break;
      }
      [[fallthrough]];
    default:
      std::copy(GetDefaultPalette(), GetDefaultPalette() + 256, palette);
      Report(progress, 0.5);
      Report(progress, 1.0);
      break;
  }
  destination.SetPalette(palette);

  PLBYTE** dst = destination.GetLineArray();
  if (m_DitherType == PLDTH_FS) {
    // Errors carried to this line and the next, per channel, with a margin of one pixel each side.
    std::vector<int> cur(std::size_t(width + 2) * 3, 0), next(std::size_t(width + 2) * 3, 0);
    for (int y = 0; y < height; ++y) {
      std::fill(next.begin(), next.end(), 0);
      // Rows alternate direction, and dir mirrors the weights with them, so the largest share goes
      // to the pixel visited next.
      const bool ltr = (y % 2) == 0;
      const int dir = ltr ? 1 : -1;
      for (int i = 0; i < width; ++i) {
        const int x = ltr ? i : width - 1 - i;
        const PLPixel32& p = src[y][x];
        int* e = &cur[std::size_t(x + 1) * 3];
        const int b = Clamp(p.b + e[0]), g = Clamp(p.g + e[1]), r = Clamp(p.r + e[2]);
        const PLBYTE index = Map(r, g, b, palette);
        dst[y][x] = index;
        const int diff[3] = {b - palette[index].b, g - palette[index].g, r - palette[index].r};
        for (int c = 0; c < 3; ++c) {
          const int part = diff[c];
          // Each share is truncated towards zero, so a little error is lost: a difference of 10
          // passes on 4, 1, 3 and 0, 8 in all.
          cur[std::size_t(x + 1 + dir) * 3 + std::size_t(c)] += part * 7 / 16;
          next[std::size_t(x + 1 - dir) * 3 + std::size_t(c)] += part * 3 / 16;
          next[std::size_t(x + 1) * 3 + std::size_t(c)] += part * 5 / 16;
          next[std::size_t(x + 1 + dir) * 3 + std::size_t(c)] += part / 16;
        }
      }
      std::swap(cur, next);
    }
  } else {
    for (int y = 0; y < height; ++y) {
      const PLPixel32* line = src[y];
      for (int x = 0; x < width; ++x) {
        int r = line[x].r, g = line[x].g, b = line[x].b;
        if (m_DitherType == PLDTH_ORDERED) {
          const int c = width - 1 - x;
          const int t = 2 * kOrdered[(c % 4) * 4 + (y % 4)];
          r = Clamp(r + t);
          g = Clamp(g + t);
          b = Clamp(b + t);
        }
        dst[y][x] = Map(r, g, b, palette);
      }
    }
  }
}

// Finds the palette entry at the smallest squared distance, the lowest index winning a tie. The
// answer is stored for the whole cell, so the first colour to reach a cell decides for the others
// in it, and the result can depend on the order of the pixels.
PLBYTE PLFilterQuantize::Map(int r, int g, int b, const PLPixel32* palette) const {
  Cell& cell = m_Histogram[std::size_t(CellIndex(r, g, b))];
  if (cell.index >= 0) return PLBYTE(cell.index);
  int best = 0;
  int bestDistance = 1 << 30;
  for (int i = 0; i < 256; ++i) {
    const int db = palette[i].b - b, dg = palette[i].g - g, dr = palette[i].r - r;
    const int d = db * db + dg * dg + dr * dr;
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  }
  cell.index = std::int16_t(best);
  return PLBYTE(best);
}

// Tightens a box to the occupied cells inside it and recomputes its weighted mean and its count. A
// box with no pixels comes out with min 31, max 0 and count 0.
void PLFilterQuantize::ShrinkBox(Box& box) const {
  int lo[3] = {31, 31, 31}, hi[3] = {0, 0, 0};
  std::int64_t sum[3] = {0, 0, 0};
  std::int64_t total = 0;
  for (int r = box.min[2]; r <= box.max[2]; ++r)
    for (int g = box.min[1]; g <= box.max[1]; ++g)
      for (int b = box.min[0]; b <= box.max[0]; ++b) {
        const int n = m_Histogram[std::size_t(b + (g << 5) + (r << 10))].count;
        if (n == 0) continue;
        const int v[3] = {b, g, r};
        for (int c = 0; c < 3; ++c) {
          lo[c] = std::min(lo[c], v[c]);
          hi[c] = std::max(hi[c], v[c]);
          sum[c] += std::int64_t(n) * v[c];
        }
        total += n;
      }
  for (int c = 0; c < 3; ++c) {
    box.min[c] = lo[c];
    box.max[c] = hi[c];
    box.mean[c] = total ? int(sum[c] / total) : 0;
  }
  box.count = int(std::min<std::int64_t>(total, 65535));
  // A single cell cannot be split, whatever its pixel count; a count of 1 keeps MedianCut from
  // picking it.
  if (total && lo[0] == hi[0] && lo[1] == hi[1] && lo[2] == hi[2]) box.count = 1;
}

// Entries 0-7 are the cube's corners and stay fixed. Box 8 starts as the whole cube, and each
// round splits the box with the most pixels until 256 exist or none can be split.
void PLFilterQuantize::MedianCut(PLPixel32* palette, PLIProgressNotification* progress) const {
  Box* boxes = m_Boxes.get();
  for (int i = 0; i < 8; ++i) {
    int corner[3];
    Corner(i, corner);
    for (int c = 0; c < 3; ++c) boxes[i].min[c] = boxes[i].max[c] = boxes[i].mean[c] = corner[c];
    boxes[i].count = 1;
  }
  Box& whole = boxes[8];
  for (int c = 0; c < 3; ++c) {
    whole.min[c] = 0;
    whole.max[c] = 31;
  }
  ShrinkBox(whole);
  for (int n = 9; n < 256; ++n) {
    int pick = 8;
    for (int i = 9; i < n; ++i)
      if (boxes[i].count > boxes[pick].count) pick = i;
    // From 2 upwards a box spans at least two occupied cells, so some axis can be cut. The unused
    // entries become black.
    if (boxes[pick].count < 2) {
      for (int i = n; i < 256; ++i) boxes[i] = Box{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, 0};
      break;
    }
    Box& old = boxes[pick];
    Box& added = boxes[n];
    added = old;
    const int range[3] = {old.max[0] - old.min[0], old.max[1] - old.min[1], old.max[2] - old.min[2]};
    int axis;  // 0 blue, 1 green, 2 red
    if (range[2] >= range[1] && range[2] >= range[0])
      axis = 2;
    else if (range[1] >= range[0])
      axis = 1;
    else
      axis = 0;
    if (range[axis] + 1 == 2) {
      added.max[axis] = old.min[axis];
      old.min[axis] = old.max[axis];
    } else {
      // The mean is rounded down and both ends of the range are occupied, so each part keeps some
      // pixels: range 4-12 with mean 6 becomes 4-6 and 7-12.
      const int m = old.mean[axis];
      if (m == old.max[axis]) {
        old.max[axis] = m - 1;
        added.min[axis] = m;
      } else {
        old.max[axis] = m;
        added.min[axis] = m + 1;
      }
    }
    // The cut leaves both boxes with old counts and perhaps empty margins, and the next pick
    // relies on the counts.
    ShrinkBox(old);
    ShrinkBox(added);
    Report(progress, double(n) / 256);
  }
  // min + max is twice the box's centre, hence 62 for 2 * 31: a range of 4-6 gives 10 * 255 / 62 =
  // 41.
  for (int i = 0; i < 256; ++i) {
    const Box& b = boxes[i];
    palette[i] = PLPixel32(PLBYTE((b.min[2] + b.max[2]) * 255 / 62), PLBYTE((b.min[1] + b.max[1]) * 255 / 62),
                           PLBYTE((b.min[0] + b.max[0]) * 255 / 62), 0);
  }
}

// Keeps the 248 fullest cells in entries 8-255, sorted by falling count, behind the eight fixed
// corners. With fewer colours the rest stay black.
void PLFilterQuantize::Popularity(PLPixel32* palette, PLIProgressNotification* progress) const {
  struct Entry {
    int r = 0, g = 0, b = 0, count = 0;
  };
  Entry entries[256];
  for (int i = 0; i < 8; ++i) {
    int corner[3];
    Corner(i, corner);
    entries[i] = Entry{corner[2], corner[1], corner[0], 0};
  }
  for (int r = 0; r < 32; ++r) {
    for (int g = 0; g < 32; ++g)
      for (int b = 0; b < 32; ++b) {
        const int n = m_Histogram[std::size_t(b + (g << 5) + (r << 10))].count;
        // Entry 255 has the lowest count kept, so a cell that does not beat it is dropped; equal
        // counts leave the earlier cell in place.
        if (n == 0 || n <= entries[255].count) continue;
        int pos = 255;
        while (pos > 8 && entries[pos - 1].count < n) {
          entries[pos] = entries[pos - 1];
          --pos;
        }
        entries[pos] = Entry{r, g, b, n};
      }
    Report(progress, double(r) / 31);
  }
  for (int i = 0; i < 256; ++i)
    palette[i] = PLPixel32(PLBYTE(entries[i].r * 255 / 31), PLBYTE(entries[i].g * 255 / 31),
                           PLBYTE(entries[i].b * 255 / 31), 0);
}

/*
 * Turns imager blocks into rows of the display image. UnpackLine keeps a block's packed ten-bit
 * samples in one of three planes, with a snapshot of the detector records. AddLineToImage creates
 * the image once the frame size is known, works out the line number and maps it to display rows.
 * DrawRow skips rows already drawn, and DrawLine samples the planes into the bitmap. A block has
 * to be unpacked before its line is added, since drawing takes its samples and records from the
 * planes and snapshots. RecordLineCalibration stores with a row the detector records its samples
 * came from.
 */
#include "ingest/Gvarscan.h"

#include "ingest/GvarscanInternal.h"

// Imager lines: the samples of each block and their rows in the display image.

using namespace gvarscan;

// Blocks 1 and 2 each fill a plane of their own; blocks 3 to 10 share plane 2, so each of them
// replaces the line before it. A sample count that is zero or too large leaves the plane as it
// was, though the snapshot is still taken.
void CGvarscan::UnpackLine(int id) {
  if (id < 1 || id > 10) return;
  int samples = std::max(0, m_samplesPerLine[id]);
  // Blocks 1 and 2 hold four detector lines end to end, which SampleOf numbers 1 to 4.
  if (id <= 2) samples *= 4;
  const int planeIndex = id == 1 ? 0 : (id == 2 ? 1 : 2);
  if (samples >= 1 && samples < kLineBufferSize) {
    PlaneLine& plane = m_planes[planeIndex];
    // Whole groups of four samples in five bytes, as far as the block carries them.
    const int bytes = std::min(m_dataLength / 5, samples / 4) * 5;
    // With an owner the bytes stay where they are and the owner is kept beside the pointer;
    // otherwise they are copied, as plane.packed is read after this call.
    if (m_blockOwner) {
      plane.owner = m_blockOwner;
      plane.packed = m_blockData;
    } else {
      plane.owner = nullptr;
      std::memcpy(plane.copy.data(), m_blockData, static_cast<std::size_t>(bytes));
      plane.packed = plane.copy.data();
    }
    plane.bytes = bytes;
    plane.samples = samples;
  }
  m_snapshots[planeIndex] = m_detectorRecords;
}

WORD CGvarscan::SampleAt(int planeIndex, int index) const {
  const PlaneLine& plane = m_planes[planeIndex];
  if (index < 0 || index >= plane.samples) return 0;
  const int group = index / 4;
  if (5 * group + 5 > plane.bytes) return 0;
  return TenBitSampleOfGroup(plane.packed + 5 * group, index % 4);
}

// Picks one sample per output pixel, without averaging: with start 100 and step 2.5, pixel 3 lies
// at 107.5 and takes sample 107. Infra-red planes 0 and 1 are inverted, so a sample of 0 shows as
// 255.
void CGvarscan::SampleRow(int planeIndex, double start, double step, int width, BYTE* values) const {
  const PlaneLine& plane = m_planes[planeIndex];
  // Samples from index 0 up to limit are in the line; any other reads 0.
  const int limit = std::min({plane.samples, kLineBufferSize, plane.bytes / 5 * 4});
  const BYTE zero = planeIndex < 2 ? 255 : 0;
  const BYTE invert = planeIndex < 2 ? 255 : 0;
  const BYTE* packed = plane.packed;
  for (int i = 0; i < width; ++i) {
    const double position = start + i * step;
    // The negated test also catches a NaN position, and it comes before the conversion to int,
    // which is undefined for values out of range.
    if (!(position >= 0.0 && position < limit)) {
      values[i] = zero;
      continue;
    }
    const int index = static_cast<int>(position);
    const BYTE* p = packed + 5 * (index >> 2);
    // The top eight of the ten bits.
    BYTE top;
    // Sample k starts at bit 10k of the group. Sample 1 starts two bits into p[1], so its top
    // eight bits are the low six of p[1] and the high two of p[2].
    switch (index & 3) {
      case 0: top = p[0]; break;
      case 1: top = static_cast<BYTE>(((p[1] & 0x3F) << 2) | (p[2] >> 6)); break;
      case 2: top = static_cast<BYTE>(((p[2] & 0x0F) << 4) | (p[3] >> 4)); break;
      default: top = static_cast<BYTE>(((p[3] & 0x03) << 6) | (p[4] >> 2)); break;
    }
    values[i] = static_cast<BYTE>(top ^ invert);
  }
}

// Also sets m_colour: a zero m_grey means a colour image, for which channel 1 decides the blocks
// and the line scale.
int CGvarscan::GetDisplayChannel() {
  m_colour = m_grey == 0;
  return m_grey == 0 ? 1 : m_grey;
}

int CGvarscan::LineNumber(bool* overrun) {
  if (overrun) *overrun = false;
  const int id = m_currentBlockId;
  if (id < 3 || id > 10) return m_line;
  const NavigationFields nav = CurrentNavigationFields();
  const int n = m_scanCount[id];
  const int l = nav.lastLine;
  int line = m_line;
  if (nav.valid && n > 0 && n <= l) line = id + 8 * n - 10;
  if (line > l) {
    if (overrun) *overrun = true;
  } else {
    m_line = line;
  }
  return m_line;
}

// Has to agree with the planes in SampleOf: block 1 fills plane 0 and block 2 plane 1. Satellites
// 12 to 15 have channels 2 and 3 in block 1, the others in block 2.
bool CGvarscan::CarriesDisplayChannel(int id) const {
  const int c = m_displayChannel;
  if (c == 1) return id >= 3 && id <= 10;
  if (m_satellite >= 12 && m_satellite <= 15) {
    if (c == 2 || c == 3) return id == 1;
    if (c >= 4 && c <= 6) return id == 2;
    return false;
  }
  if (c == 2 || c == 3) return id == 2;
  if (c == 4 || c == 5) return id == 1;
  return false;
}

bool CGvarscan::CreateDisplayImage() {
  const int bits = m_colour ? 32 : 8;
  if (m_imageControl) {
    if (!m_imageControl->Lock(kDisplayTimeoutMs)) {
      // True without a bitmap is not a failure: AddLineToImage leaves m_imageCreated false and
      // tries again with a later line.
      m_displayBitmap = nullptr;
      return true;
    }
    try {
      m_imageControl->CreateImage(m_width, m_height, bits);
      m_displayBitmap = m_imageControl->GetImage();
    } catch (const PLTextException&) {
      m_imageControl->Unlock();
      return false;
    }
    m_imageControl->Unlock();
    m_imageControl->Refresh();
  } else if (m_displayBitmap) {
    if (!m_displayBitmap->Lock(kDisplayTimeoutMs)) return true;
    try {
      m_displayBitmap->Create(m_width, m_height, PLPixelFormat::FromName(m_colour ? "X8B8G8R8" : "I8"));
      BYTE** lines = m_displayBitmap->GetLineArray();
      const std::size_t bytesPerLine = static_cast<std::size_t>(m_width) * bits / 8;
      // Opaque black: the fourth byte of each pixel 0xFF.
      BYTE pixel[4] = {0, 0, 0, 0xFF};
      std::uint32_t black;
      std::memcpy(&black, pixel, 4);
      for (int y = 0; y < m_height; ++y) {
        if (m_colour) {
          std::uint32_t* row = reinterpret_cast<std::uint32_t*>(lines[y]);
          std::fill_n(row, m_width, black);
        } else {
          std::memset(lines[y], 0, bytesPerLine);
        }
      }
    } catch (const PLTextException&) {
      m_displayBitmap->Unlock();
      return false;
    }
    m_displayBitmap->Unlock();
  }
  return true;
}

bool CGvarscan::AddLineToImage(int id) {
  int satellite = 0;
  GetSpacecraftName(nullptr, &satellite);
  m_satellite = satellite;
  if (!CarriesDisplayChannel(id)) return true;

  if (!m_imageCreated && m_frameLines > 0 && m_lineWidth[4] > 0) {
    int width = 0, height = 0;
    float columnScale = 1.0f, rowScale = 1.0f;
    if (!m_macroScan) {
      width = 600;
      // With 12000 pixels per line and 8000 lines, columnScale is 20 and the height 8000 / 20 *
      // 1.748, cut to 699 rows.
      columnScale = static_cast<float>(m_lineWidth[4]) / 600.0f;
      const double h = (m_frameLines / columnScale) * 1.748;
      height = static_cast<int>(std::clamp(h, 0.0, static_cast<double>(kGvarMaxDisplayRows)));
    } else {
      width = m_macro.width;
      height = std::clamp(m_macro.height, 0, kGvarMaxDisplayRows);
      if (width > 0)
        columnScale = static_cast<float>((static_cast<double>(m_macro.lastPixel) - m_macro.firstPixel + 1) / width);
    }
    // An empty image has no rows to draw into and would divide by zero.
    if (width > 0 && height > 0 && columnScale > 0.0f) {
      rowScale = m_macroScan ? columnScale / 1.748f : static_cast<float>(m_frameLines) / height;
      // The scales so far count visible pixels and lines. An infra-red sample covers four of each,
      // so a scale of 20 becomes 5.
      if (IsInfraredChannel(m_displayChannel, m_satellite)) {
        columnScale *= 0.25f;
        rowScale *= 0.25f;
      }
      m_width = width;
      m_height = height;
      m_columnScale = columnScale;
      m_rowScale = rowScale;
      m_currentRow = 0;
      m_highestRow = -1;
      if (m_macroScan && m_macro.outputType == 1) m_colour = true;
      m_firstScrollRow = (!m_macroScan && m_imageControl) ? m_imageControl->GetClientHeight() : 0;
      if (!CreateDisplayImage()) return false;
      if (m_displayBitmap) {
        m_imageCreated = true;
        std::fill(m_drawn.begin(), m_drawn.end(), 0);
        m_displayUpdated = true;
      }
    }
  }

  bool overrun = false;
  // Called even when there is no image yet, because it also moves m_line on.
  int line = LineNumber(&overrun);
  if (!m_imageCreated || overrun) return true;
  char status[40];
  std::snprintf(status, sizeof status, "Scanning line: %d...", line);
  SetStatusText(status);

  if (m_macroScan) {
    const std::int64_t shifted = static_cast<std::int64_t>(line) + m_frameFirstLine - m_macro.firstLine;
    if (shifted < 0 || shifted > INT32_MAX - 1) return true;
    line = static_cast<int>(shifted);
  }
  const bool infrared = IsInfraredChannel(m_displayChannel, m_satellite);
  // Rounds down for negative lines too: -1 and -4 give -1, and -5 gives -2, where plain division
  // would give 0, -1 and -1.
  if (infrared) line = line >= 0 ? line / 4 : -((-line + 3) / 4);

  int channels[3];
  if (m_colour) {
    channels[0] = m_red;
    channels[1] = m_green;
    channels[2] = m_blue;
  } else {
    channels[0] = channels[1] = channels[2] = m_grey;
  }
  const bool secondPass = infrared && HasSecondPass(m_displayChannel, m_satellite);
  // A single detector's line stands for both lines of its pair.
  const int linesPerDraw = infrared && !secondPass ? 2 : 1;
  const float lastRow = m_height - 1.0f;
  // Past the frame's last line: visible lines count from 1, infra-red from 0.
  const int endLine = infrared ? m_frameLines / 4 : m_frameLines + 1;
  const auto drawRowOf = [&](int l) {
    // Clamped before the conversion: a tiny row scale puts far lines beyond int.
    const float row = std::clamp(std::trunc(l / m_rowScale), 0.0f, lastRow);
    // The window's scanner draws the line into every row up to the next
    // line's, and the frame's last line down to the last row, so that a
    // frame of fewer lines than rows shows no gaps; a re-scan duplicates a
    // row as its products expect.
    float last = row;
    if (!m_macroScan) {
      last = l + linesPerDraw >= endLine
                 ? lastRow
                 : std::clamp(std::trunc(static_cast<float>(l + linesPerDraw) / m_rowScale) - 1.0f, row, lastRow);
    }
    DrawRow(static_cast<int>(row), static_cast<int>(last), channels);
  };
  drawRowOf(line);
  if (secondPass) drawRowOf(line + 1);
  return true;
}

// Draws a row once: of several lines that fall on it, the first wins.
void CGvarscan::DrawRow(int row, int lastRow, const int channels[3]) {
  if (m_drawn[row]) return;
  // An undrawn row numbered below m_highestRow means the lines have stepped back up the image; the
  // flags after it are cleared so that those rows are drawn afresh.
  if (row < m_highestRow) std::fill(m_drawn.begin() + row + 1, m_drawn.end(), 0);
  std::fill(m_drawn.begin() + row, m_drawn.begin() + lastRow + 1, 1);
  m_highestRow = lastRow;
  m_currentRow = lastRow;

  // The re-scan's duplicate row is not marked as drawn, so a line that belongs there still
  // overwrites it.
  const int copies = m_macroScan ? (m_rowScale < 1.0f ? 1 : 0) : lastRow - row;
  if (m_imageControl) {
    if (m_imageControl->Lock(kDisplayTimeoutMs)) {
      m_displayBitmap = m_imageControl->GetImage();
      if (m_displayBitmap) DrawLine(m_colour, channels, row, m_width, m_columnScale, copies);
      const bool scroll = !m_macroScan && lastRow >= m_firstScrollRow;
      if (scroll) m_imageControl->ScrollTo(0, lastRow - m_firstScrollRow + 1);
      m_imageControl->Unlock();
      if (!scroll) m_imageControl->Refresh();
    }
  } else if (m_displayBitmap && m_displayBitmap->Lock(kDisplayTimeoutMs)) {
    DrawLine(m_colour, channels, row, m_width, m_columnScale, copies);
    m_displayBitmap->Unlock();
  }
  // Has to follow DrawLine, which fills the records stored here.
  for (int r = row; r <= lastRow; ++r) RecordLineCalibration(r);
  m_displayUpdated = true;
}

void CGvarscan::DrawLine(bool colour, const int channels[3], int row, int width, float columnScale, int copies) {
  PLBmp* bitmap = m_displayBitmap;
  if (!bitmap) return;
  const int bitmapWidth = bitmap->GetWidth();
  const int bitmapHeight = bitmap->GetHeight();
  const int bits = bitmap->GetBitsPerPixel();
  if (row < 0 || row >= bitmapHeight) return;
  if ((colour && bits != 32) || (!colour && bits != 8)) return;
  width = std::max(0, std::min(width, bitmapWidth));
  for (auto& values : m_rowValues)
    if (values.size() < static_cast<std::size_t>(width)) values.resize(static_cast<std::size_t>(width));
  BYTE** lines = bitmap->GetLineArray();
  BYTE* target = lines[row];

  const int components = colour ? 3 : 1;
  ChannelSample samples[3];
  double starts[3] = {0.0, 0.0, 0.0}, steps[3] = {0.0, 0.0, 0.0};
  // Where each component's values lie: its own buffer, or that of an
  // earlier component of the same channel (whose own buffer may be unfilled).
  const BYTE* componentValues[3] = {nullptr, nullptr, nullptr};
  for (int c = 0; c < components; ++c) {
    const ChannelSample s = SampleOf(channels[c], m_satellite, m_currentBlockId);
    samples[c] = s;
    GVAR_DETECTOR_RECORD& record = m_componentRecords[c];
    if (s.plane >= 0 && s.record >= 0) {
      record = m_snapshots[s.plane][s.record];
    } else {
      record = GVAR_DETECTOR_RECORD{};
    }
    // Components of the same channel show the same values: sampled once.
    BYTE* own = m_rowValues[c].data();
    const BYTE* values = own;
    int same = -1;
    for (int k = 0; k < c && same < 0; ++k)
      if (samples[k].plane == s.plane && samples[k].detectorLine == s.detectorLine) same = k;
    if (s.plane < 0) {
      std::memset(own, 0, static_cast<std::size_t>(width));
    } else {
      const bool infrared = s.plane < 2;
      const int block = s.plane == 0 ? 1 : (s.plane == 1 ? 2 : 3);
      double start = static_cast<double>(s.detectorLine - 1) * std::max(0, m_samplesPerLine[block]);
      if (m_macroScan)
        start += (static_cast<double>(m_macro.firstPixel) - m_frameFirstColumn) * (infrared ? 0.25 : 1.0);
      // AddLineToImage has already quartered m_columnScale when the display channel is infra-red.
      // A colour row may mix visible and infra-red components, so there the factor is applied to
      // each one.
      const double step = columnScale * ((infrared && colour) ? 0.25 : 1.0);
      starts[c] = start;
      steps[c] = step;
      if (same >= 0 && starts[same] == start && steps[same] == step)
        values = componentValues[same];
      else
        SampleRow(s.plane, start, step, width, own);
    }
    componentValues[c] = values;
    if (colour) {
      const int byteIndex = 2 - c;
      for (int i = 0; i < width; ++i) target[4 * i + byteIndex] = values[i];
    } else {
      std::memcpy(target, values, static_cast<std::size_t>(width));
    }
  }
  // The rows below take the same values (the fourth byte of a colour pixel
  // is the same in every row the image was created with).
  const std::size_t rowBytes = static_cast<std::size_t>(width) * (colour ? 4 : 1);
  for (int r = row + 1; r <= row + copies && r < bitmapHeight; ++r) std::memcpy(lines[r], target, rowBytes);
  // A grey row fills only the first record; the copies give RecordLineCalibration a full set of
  // three.
  if (!colour) {
    m_componentRecords[1] = m_componentRecords[0];
    m_componentRecords[2] = m_componentRecords[0];
  }
}

void CGvarscan::RecordLineCalibration(int row) {
  if (row >= 0 && row < kGvarMaxDisplayRows) m_rowRecords[row] = m_componentRecords;
}

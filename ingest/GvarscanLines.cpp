#include "ingest/Gvarscan.h"

#include "ingest/GvarscanInternal.h"

// Imager lines: the samples of each block and their rows in the display image.

using namespace gvarscan;

void CGvarscan::UnpackLine(int id) {
  if (id < 1 || id > 10) return;
  int samples = std::max(0, m_samplesPerLine[id]);
  if (id <= 2) samples *= 4;
  const int plane = id == 1 ? 0 : (id == 2 ? 1 : 2);
  if (samples >= 1 && samples < kLineBufferSize) {
    // Whole groups of four samples in five bytes, as far as the block carries them.
    const int bytes = std::min(m_dataLength / 5, samples / 4) * 5;
    std::memcpy(m_packedLines[plane].data(), m_blockData, static_cast<std::size_t>(bytes));
    m_packedBytes[plane] = bytes;
    m_packedSamples[plane] = samples;
  }
  m_snapshots[plane] = m_detectorRecords;
}

WORD CGvarscan::SampleAt(int plane, int index) const {
  if (index < 0 || index >= m_packedSamples[plane]) return 0;
  const int group = index / 4;
  if (5 * group + 5 > m_packedBytes[plane]) return 0;
  return TenBitSampleOfGroup(m_packedLines[plane].data() + 5 * group, index % 4);
}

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
      const int bytesPerLine = m_width * bits / 8;
      for (int y = 0; y < m_height; ++y) {
        if (m_colour) {
          for (int x = 0; x < m_width; ++x) {
            BYTE* p = lines[y] + 4 * x;
            p[0] = p[1] = p[2] = 0;
            p[3] = 0xFF;
          }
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
  if (infrared) line = line >= 0 ? line / 4 : -((-line + 3) / 4);

  int channels[3];
  if (m_colour) {
    channels[0] = m_red;
    channels[1] = m_green;
    channels[2] = m_blue;
  } else {
    channels[0] = channels[1] = channels[2] = m_grey;
  }
  const auto drawRowOf = [&](int l) {
    // Clamped before the conversion: a tiny row scale puts far lines beyond int.
    const float row = std::clamp(std::trunc(l / m_rowScale), 0.0f, m_height - 1.0f);
    DrawRow(static_cast<int>(row), channels);
  };
  drawRowOf(line);
  if (infrared && HasSecondPass(m_displayChannel, m_satellite)) drawRowOf(line + 1);
  return true;
}

void CGvarscan::DrawRow(int row, const int channels[3]) {
  if (m_drawn[row]) return;
  m_drawn[row] = 1;
  if (row < m_highestRow) std::fill(m_drawn.begin() + row + 1, m_drawn.end(), 0);
  m_highestRow = row;
  m_currentRow = row;

  const bool duplicate = m_macroScan && m_rowScale < 1.0f;
  if (m_imageControl) {
    if (m_imageControl->Lock(kDisplayTimeoutMs)) {
      m_displayBitmap = m_imageControl->GetImage();
      if (m_displayBitmap) DrawLine(m_colour, channels, row, m_width, m_columnScale, duplicate);
      const bool scroll = !m_macroScan && row >= m_firstScrollRow;
      if (scroll) m_imageControl->ScrollTo(0, row - m_firstScrollRow + 1);
      m_imageControl->Unlock();
      if (!scroll) m_imageControl->Refresh();
    }
  } else if (m_displayBitmap && m_displayBitmap->Lock(kDisplayTimeoutMs)) {
    DrawLine(m_colour, channels, row, m_width, m_columnScale, duplicate);
    m_displayBitmap->Unlock();
  }
  RecordLineCalibration(row);
  m_displayUpdated = true;
}

void CGvarscan::DrawLine(bool colour, const int channels[3], int row, int width, float columnScale,
                         bool duplicate) {
  PLBmp* bitmap = m_displayBitmap;
  if (!bitmap) return;
  const int bitmapWidth = bitmap->GetWidth();
  const int bitmapHeight = bitmap->GetHeight();
  const int bits = bitmap->GetBitsPerPixel();
  if (row < 0 || row >= bitmapHeight) return;
  if ((colour && bits != 32) || (!colour && bits != 8)) return;
  width = std::min(width, bitmapWidth);
  BYTE** lines = bitmap->GetLineArray();
  BYTE* target = lines[row];
  BYTE* next = (duplicate && row + 1 < bitmapHeight) ? lines[row + 1] : nullptr;

  const int components = colour ? 3 : 1;
  for (int c = 0; c < components; ++c) {
    const ChannelSample s = SampleOf(channels[c], m_satellite, m_currentBlockId);
    GVAR_DETECTOR_RECORD& record = m_componentRecords[c];
    if (s.plane >= 0 && s.record >= 0) {
      record = m_snapshots[s.plane][s.record];
    } else {
      record = GVAR_DETECTOR_RECORD{};
    }
    const int byteIndex = colour ? 2 - c : 0;
    if (s.plane < 0) {
      for (int i = 0; i < width; ++i) {
        if (colour) {
          target[4 * i + byteIndex] = 0;
          if (next) next[4 * i + byteIndex] = 0;
        } else {
          target[i] = 0;
          if (next) next[i] = 0;
        }
      }
      continue;
    }
    const bool infrared = s.plane < 2;
    const int block = s.plane == 0 ? 1 : (s.plane == 1 ? 2 : 3);
    double start = static_cast<double>(s.detectorLine - 1) * std::max(0, m_samplesPerLine[block]);
    if (m_macroScan)
      start += (static_cast<double>(m_macro.firstPixel) - m_frameFirstColumn) * (infrared ? 0.25 : 1.0);
    const double step = columnScale * ((infrared && colour) ? 0.25 : 1.0);
    for (int i = 0; i < width; ++i) {
      const double position = start + i * step;
      const int sample = (position >= 0.0 && position < kLineBufferSize) ? SampleAt(s.plane, static_cast<int>(position)) : 0;
      int value = sample / 4;
      if (infrared) value = 255 - value;
      if (colour) {
        target[4 * i + byteIndex] = static_cast<BYTE>(value);
        if (next) next[4 * i + byteIndex] = static_cast<BYTE>(value);
      } else {
        target[i] = static_cast<BYTE>(value);
        if (next) next[i] = static_cast<BYTE>(value);
      }
    }
  }
  if (!colour) {
    m_componentRecords[1] = m_componentRecords[0];
    m_componentRecords[2] = m_componentRecords[0];
  }
}

void CGvarscan::RecordLineCalibration(int row) {
  if (row >= 0 && row < kGvarMaxDisplayRows) m_rowRecords[row] = m_componentRecords;
}

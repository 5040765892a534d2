/*
 * Decodes portable greymaps and pixmaps, in their text and binary forms. Both Open methods use
 * ReadPnmHeader, which leaves the source at the first sample, and keep the form and the maximum
 * value. DecodePixels reads on from there line by line and brings samples to the range 0 to 255
 * with Scale. The same ReadNumber serves the header and the text samples.
 */
#include "imaging/PLPNMDecoder.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace {

bool IsSpace(int c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t' || c == '\v' || c == '\f'; }

// The "P" header of portable greymaps and pixmaps: width, height, maximum.
struct PnmHeader {
  int width = 0, height = 0, maxValue = 255;
  bool binary = false;
};

// A number after optional white space and comments; the character after it is consumed.
int ReadNumber(PLDataSource* src, const char* who) {
  int c = src->ReadByte();
  for (;;) {
    // A comment runs to the end of its line; the line end is then skipped as white space, so
    // several comments may follow each other.
    if (c == '#') {
      while (c != '\n' && c != '\r') c = src->ReadByte();
    } else if (IsSpace(c)) {
      c = src->ReadByte();
    } else {
      break;
    }
  }
  if (c < '0' || c > '9') PLPicDecoder::RaiseError(PL_ERR_BAD_HEADER, std::string(who) + ": Unexpected character.");
  // 64 bits hold one more digit on top of the largest accepted value, so the check after each
  // digit comes in time.
  std::int64_t v = 0;
  while (c >= '0' && c <= '9') {
    v = v * 10 + (c - '0');
    if (v > 0x7fffffff) PLPicDecoder::RaiseError(PL_ERR_BAD_HEADER, std::string(who) + ": Number too large.");
    // The last sample of a file may end without a separator.
    if (src->GetBytesLeft() == 0) return int(v);
    c = src->ReadByte();
  }
  return int(v);
}

// Accepts either of the two type characters and reports which one was found; who and identifier
// just fill the error messages.
PnmHeader ReadPnmHeader(PLDataSource* src, char text, char binary, const char* who, const char* identifier) {
  const PLBYTE* magic = src->ReadNBytes(2);
  if (magic[0] != 'P' || (magic[1] != text && magic[1] != binary))
    PLPicDecoder::RaiseError(PL_ERR_BAD_HEADER, std::string(who) + ": Is not the correct identifier " + identifier + ".");
  PnmHeader h;
  h.binary = magic[1] == binary;
  h.width = ReadNumber(src, who);
  h.height = ReadNumber(src, who);
  h.maxValue = ReadNumber(src, who);
  // The lower bound also keeps Scale from dividing by zero.
  if (h.maxValue < 1 || h.maxValue > 65535)
    PLPicDecoder::RaiseError(PL_ERR_BAD_HEADER, std::string(who) + ": Maximum value out of range.");
  if (h.width < 1 || h.height < 1) PLPicDecoder::RaiseError(PL_ERR_BAD_HEADER, std::string(who) + ": Illegal image size.");
  return h;
}

}  // namespace

// Small maxima round down: 7 of 15 gives 1785 / 15 = 119. Larger ones round to nearest: 500 of
// 1000 gives 128000 / 1000 = 128, and values at or above the maximum give 255.
PLBYTE PLPNMDecoder::Scale(int v) const {
  if (m_MaxValue <= 255) return PLBYTE(v * 255 / m_MaxValue);
  if (v >= m_MaxValue) return 255;
  return PLBYTE((std::int64_t(v) * 255 + m_MaxValue / 2) / m_MaxValue);
}

void PLPGMDecoder::Open(PLDataSource* source) {
  const PnmHeader h = ReadPnmHeader(source, '2', '5', "PGM decoder", "P5 or P2");
  m_Binary = h.binary;
  m_MaxValue = h.maxValue;
  // At least one byte per sample.
  if (std::int64_t(h.width) * h.height * (m_Binary ? SampleBytes() : 1) > source->GetBytesLeft() + 1)
    PLDataSource::RaiseEndOfFile();
  SetDescription(h.width, h.height, PLPoint{0, 0}, PLPixelFormat::L8);
}

void PLPGMDecoder::DecodePixels(PLBmp* bmp) {
  const int width = GetWidth();
  for (int y = 0; y < GetHeight(); ++y) {
    PLBYTE* out = bmp->GetLineArray()[y];
    if (m_Binary) {
      const int bytes = SampleBytes();
      // One read covers a whole line, so a file that is too short fails before that line is
      // touched.
      const PLBYTE* in = m_pDataSrc->ReadNBytes(width * bytes);
      for (int x = 0; x < width; ++x) out[x] = Scale(BinarySample(in + x * bytes));
    } else {
      // The cap keeps the product v * 255 in Scale within an int, as a text number may be as large
      // as 2147483647.
      for (int x = 0; x < width; ++x) out[x] = Scale(std::min(ReadNumber(m_pDataSrc, "PGM decoder"), 65535));
    }
  }
}

void PLPPMDecoder::Open(PLDataSource* source) {
  const PnmHeader h = ReadPnmHeader(source, '3', '6', "PPM decoder", "P3 or P6");
  m_Binary = h.binary;
  m_MaxValue = h.maxValue;
  if (std::int64_t(h.width) * h.height * 3 * (m_Binary ? SampleBytes() : 1) > source->GetBytesLeft() + 1)
    PLDataSource::RaiseEndOfFile();
  SetDescription(h.width, h.height, PLPoint{0, 0}, PLPixelFormat::X8R8G8B8);
}

void PLPPMDecoder::DecodePixels(PLBmp* bmp) {
  const int width = GetWidth();
  const int bytes = SampleBytes();
  // Text samples up to 255 keep only their low byte.
  const int textMask = m_MaxValue > 255 ? 0xFFFF : 0xFF;
  for (int y = 0; y < GetHeight(); ++y) {
    PLPixel32* out = reinterpret_cast<PLPixel32*>(bmp->GetLineArray()[y]);
    // With a maximum of 255, scaling would change nothing, so the bytes are taken as they are.
    if (m_Binary && m_MaxValue == 255) {
      const PLBYTE* in = m_pDataSrc->ReadNBytes(3 * width);
      for (int x = 0; x < width; ++x) out[x] = PLPixel32(in[3 * x], in[3 * x + 1], in[3 * x + 2], 255);
    } else if (m_Binary) {
      const PLBYTE* in = m_pDataSrc->ReadNBytes(3 * width * bytes);
      // Each pixel is three samples of the same size, and in moves on by all three.
      for (int x = 0; x < width; ++x, in += 3 * bytes)
        out[x] = PLPixel32(Scale(BinarySample(in)), Scale(BinarySample(in + bytes)), Scale(BinarySample(in + 2 * bytes)), 255);
    } else {
      for (int x = 0; x < width; ++x) {
        // Three separate statements fix the reading order. As arguments of a single call, the
        // reads could run in any order and mix up the colours.
        const int r = std::min(ReadNumber(m_pDataSrc, "PPM decoder") & textMask, 65535);
        const int g = std::min(ReadNumber(m_pDataSrc, "PPM decoder") & textMask, 65535);
        const int b = std::min(ReadNumber(m_pDataSrc, "PPM decoder") & textMask, 65535);
        out[x] = PLPixel32(Scale(r), Scale(g), Scale(b), 255);
      }
    }
  }
}

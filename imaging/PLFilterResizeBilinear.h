#pragma once
// Two-pass bilinear resize (kernel width 0.64, weights in 1/256).
#include <vector>

#include "imaging/PLFilter.h"

class PLFilterResize : public PLFilter {
 public:
  PLFilterResize(int newWidth, int newHeight) : m_NewXSize(newWidth), m_NewYSize(newHeight) {}
  int GetNewWidth() const { return m_NewXSize; }
  int GetNewHeight() const { return m_NewYSize; }

 protected:
  int m_NewXSize;
  int m_NewYSize;
};

class PLFilterResizeBilinear : public PLFilterResize {
 public:
  PLFilterResizeBilinear(int newWidth, int newHeight) : PLFilterResize(newWidth, newHeight) {}
  // Sources of 24 and 32 bits are scaled as they are (a 32-bit one with all
  // four bytes); others through a 32-bit copy, converted back to their
  // format (palette images keep their palette, pixels take the nearest entry).
  void ApplyTo(const PLBmp* source, PLBmp* destination, PLIProgressNotification* progress = nullptr) const override;
};

// The contributions of one pass from n inputs to m outputs: for each output,
// the first input and the weights (1/256) of the inputs from there on.
struct PLContribution {
  int left = 0;
  std::vector<int> weights;
};

class PLContribDef {
 public:
  explicit PLContribDef(double width) : m_Width(width) {}
  virtual ~PLContribDef() = default;
  virtual double GetValue(double distance) const = 0;
  double GetWidth() const { return m_Width; }

 private:
  double m_Width;
};

class PLBilinearContribDef : public PLContribDef {
 public:
  PLBilinearContribDef() : PLContribDef(0.64) {}
  double GetValue(double distance) const override {
    const double d = distance < 0 ? -distance : distance;
    return d < GetWidth() ? GetWidth() - d : 0.0;
  }
};

// Computes the contributions of a pass; exposed for tests. Both throw
// PLTextException 9 when the pass's weights would take too much memory.
std::vector<PLContribution> PLCalcContributions(int inputSize, int outputSize, const PLContribDef& kernel);
void PLCheckContributions(int inputSize, int outputSize, const PLContribDef& kernel);

// Pixels as the two-pass scaler reads them: every byte is a channel.
struct CDataRGBA_UBYTE {
  static constexpr int kChannels = 4;
};
struct CDataRGB_UBYTE {
  static constexpr int kChannels = 3;
};

// Scales lines first, into a buffer of the source's height, then columns.
template <class DataClass>
class C2PassScale {
 public:
  explicit C2PassScale(const PLContribDef& kernel) : m_Kernel(kernel) {}
  // Throws PLTextException 10 when the buffer cannot be had.
  void Scale(const PLBYTE* const* srcLines, int srcWidth, int srcHeight, PLBYTE* const* dstLines, int dstWidth,
             int dstHeight) const;

 private:
  void ScaleLines(const PLBYTE* const* inLines, int inWidth, int height, int outWidth, PLBYTE* const* outLines) const;
  void ScaleColumns(const PLBYTE* const* inLines, int inHeight, int width, int outHeight, PLBYTE* const* outLines) const;

  const PLContribDef& m_Kernel;
};

extern template class C2PassScale<CDataRGBA_UBYTE>;
extern template class C2PassScale<CDataRGB_UBYTE>;

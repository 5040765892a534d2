#pragma once
// A bitmap in plain memory: one block holding all lines, top line first,
// no padding between lines.
#include <cstddef>

#include "imaging/PLBmp.h"

class PLAnyBmp : public PLBmp {
 public:
  PLAnyBmp();
  PLAnyBmp(const PLAnyBmp& other);
  ~PLAnyBmp() override;
  PLAnyBmp& operator=(const PLBmp& other) {
    AssignFrom(other);
    return *this;
  }
  PLAnyBmp& operator=(const PLAnyBmp& other) {
    AssignFrom(other);
    return *this;
  }

  std::int64_t GetMemoryUsed() const override;
  int GetBytesPerLine() const override;
  PLBYTE* GetPixels() const { return m_pBits; }

 protected:
  void AllocateBits(int width, int height, const PLPixelFormat& pf) override;
  void BuildLineArray() override;
  void FreeMembers() override;

 private:
  PLBYTE* m_pBits = nullptr;
  std::size_t m_bitsBytes = 0;
};

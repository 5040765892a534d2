#pragma once
// Filters change a bitmap as a whole. A filter overrides Apply (in place) or
// ApplyTo (source into destination); each base runs through the other.
#include "imaging/PLBmp.h"

class PLFilter : public PLObject {
 public:
  virtual void Apply(PLBmp* bmp, PLIProgressNotification* progress = nullptr) const;
  virtual void ApplyTo(const PLBmp* source, PLBmp* destination, PLIProgressNotification* progress = nullptr) const;
};

class PLInPlaceFilter : public PLFilter {
 public:
  void Apply(PLBmp* bmp, PLIProgressNotification* progress = nullptr) const override {
    ApplyInPlace(bmp, progress);
  }
  virtual void ApplyInPlace(PLBmp* bmp, PLIProgressNotification* progress) const = 0;
};

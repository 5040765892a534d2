/*
 * Supplies each of Apply and ApplyTo through the other by way of a copy, so a filter must override
 * at least one or the calls never end.
 */
#include "imaging/PLFilter.h"

#include "imaging/PLAnyBmp.h"

void PLFilter::Apply(PLBmp* bmp, PLIProgressNotification* progress) const {
  if (!bmp) return;
  PLAnyBmp tmp;
  ApplyTo(bmp, &tmp, progress);
  if (bmp->GetPalette() && tmp.GetPalette() && tmp.GetBitsPerPixel() == bmp->GetBitsPerPixel())
    tmp.SetPalette(bmp->GetPalette());
  bmp->CopyInFormat(tmp, tmp.GetPixelFormat());
}

void PLFilter::ApplyTo(const PLBmp* source, PLBmp* destination, PLIProgressNotification* progress) const {
  if (!source || !destination) return;
  destination->AssignFrom(*source);
  Apply(destination, progress);
}

#pragma once
// Text that stays readable on any picture: the controls' captions and the
// latitude/longitude legends of the products both draw it.
#include <string>

#include "platform/gdi/Gdi.h"

// Text drawn in `textColour` over a one-pixel outline in `outlineColour`;
// the context's background mode and text colour are left as found.
void DrawOutlinedText(HDC dc, int x, int y, COLORREF textColour, const std::string& text, COLORREF outlineColour);
void DrawOutlinedText(HDC dc, int x, int y, COLORREF textColour, const char* text, COLORREF outlineColour);

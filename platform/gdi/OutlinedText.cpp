/*
 * Stamps the text eight times around its position in the outline colour, then once on top in its
 * own colour.
 */
#include "platform/gdi/OutlinedText.h"

void DrawOutlinedText(HDC dc, int x, int y, COLORREF textColour, const std::string& text, COLORREF outlineColour) {
  if (!dc) return;
  const int mode = GetBkMode(dc);
  const COLORREF colour = GetTextColor(dc);
  // An opaque background would let each copy paint over the ones before it.
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, outlineColour);
  static const int offsets[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};
  for (const auto& o : offsets) TextOut(dc, x + o[0], y + o[1], text.c_str(), int(text.size()));
  SetTextColor(dc, textColour);
  TextOut(dc, x, y, text.c_str(), int(text.size()));
  SetBkMode(dc, mode);
  SetTextColor(dc, colour);
}

void DrawOutlinedText(HDC dc, int x, int y, COLORREF textColour, const char* text, COLORREF outlineColour) {
  // A null pointer is drawn as empty text.
  DrawOutlinedText(dc, x, y, textColour, std::string(text ? text : ""), outlineColour);
}

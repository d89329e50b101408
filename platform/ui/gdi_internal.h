// The objects behind GDI handles and the drawing helpers the controls share.
#pragma once

#include <memory>
#include <string_view>

#include "platform/ui/image.h"
#include "platform/ui/wingdi.h"

namespace plat::ui::detail {

inline uint32_t ToPixel(COLORREF c) {
    return (uint32_t{GetRValue(c)} << 16) | (uint32_t{GetGValue(c)} << 8) | GetBValue(c);
}
inline COLORREF ToColor(uint32_t p) {
    return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
}

// The bitmap's pixels and bit depth, or null when the handle is no bitmap.
std::shared_ptr<Image> BitmapBits(HGDIOBJ bitmap);
bool FontOfHandle(HGDIOBJ font, LOGFONTA& out);
LOGFONTA DialogLogFont();
// A font the system keeps for every window that uses it: like a stock object, deleting it does nothing.
HFONT SharedFont(const LOGFONTA& font);

// Plain drawing in a DC's coordinates, clipped as the DC is.
void Fill(HDC dc, const RECT& rect, COLORREF color);
void Frame(HDC dc, const RECT& rect, COLORREF color);
void Line(HDC dc, int x0, int y0, int x1, int y1, COLORREF color);
// The classic raised (or sunken) 3-D edge, two pixels wide.
void Edge3D(HDC dc, const RECT& rect, bool sunken);
void Text(HDC dc, int x, int y, std::string_view text, COLORREF color);

// A screen-compatible bitmap of the caller's holding a copy of image, as a loaded resource is.
HBITMAP BitmapOf(const Image& image);

// A DC over a window's surface in the surface's own coordinates, drawing only inside clip: the
// system's own painting of a window's frame. DeleteDC ends it.
HDC SurfaceDc(const std::shared_ptr<Image>& surface, const RECT& clip);

}  // namespace plat::ui::detail

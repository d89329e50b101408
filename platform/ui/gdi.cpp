/*
 * Carries out GDI calls in software on shared pixel images. Objects and DCs live in two handle
 * tables under one lock; a drawing call first copies its DC's state into a Target, with the clip
 * cut to the surface, and then paints after the lock is released. A window DC draws on the surface
 * ViewOf gives, shifted by its origin, while a memory DC draws on the bitmap selected into it. A
 * bitmap has to be deselected, or its DC deleted, before DeleteObject will remove it. Stock and
 * shared objects stay in the table for good.
 */
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "platform/ui/gdi_internal.h"
#include "platform/ui/screen.h"
#include "platform/ui/text_render.h"
#include "platform/ui/window_internal.h"
#include "platform/win32/resource_failure.h"

namespace {

using plat::ui::Image;
using namespace plat::ui::detail;

enum class Kind { Bitmap, Font, Brush, Pen };

// One record serves all kinds, and kind decides which fields count: bits and bitsPerPixel for
// bitmaps, font for fonts, color and style for brushes and pens.
struct Object {
    Kind kind = Kind::Bitmap;
    // Set for stock objects and for fonts from SharedFont. DeleteObject then reports success but
    // keeps the object, and GdiObjectCount leaves it out.
    bool stock = false;
    // Shared with the DCs and Targets that draw on it, so the pixels outlive the table entry while
    // a drawing call still uses them.
    std::shared_ptr<Image> bits;
    // The nominal format only: the pixels are held as 32-bit values in each case, and 1 switches
    // on the monochrome rules in StretchBlt.
    int bitsPerPixel = 32;
    LOGFONTA font{};
    COLORREF color = 0;
    // A PS_ value for pens. For brushes, 1 marks the one that paints nothing.
    int style = 0;
    int selectedIn = 0;  // DCs that hold the bitmap selected
};

// The origin is added to DC coordinates to reach surface coordinates, and the clip is already in
// surface coordinates.
struct Dc {
    std::shared_ptr<Image> surface;
    POINT origin{};
    RECT clip{};
    bool memory = false;
    HWND window = nullptr;
    // Stays null on DCs that are not memory DCs, so DeleteDC has no selection to give back for
    // them.
    HGDIOBJ bitmap = nullptr;
    // A null font, brush or pen stands for the default: the dialog font, white and black.
    HGDIOBJ font = nullptr;
    HGDIOBJ brush = nullptr;
    HGDIOBJ pen = nullptr;
    COLORREF text = RGB(0, 0, 0);
    COLORREF background = RGB(255, 255, 255);
    int mode = OPAQUE;
    POINT current{};
};

// Recursive because functions that hold it call others that take it again, as SelectObject does
// with Stock.
std::recursive_mutex g_lock;
// Built on first use, so it does not depend on the order of static initialisation. A std::map also
// keeps its elements in place, so an Object pointer stays good while other objects are added.
std::map<HGDIOBJ, Object>& Objects() {
    static std::map<HGDIOBJ, Object> objects;
    return objects;
}
std::map<HDC, Dc>& Dcs() {
    static std::map<HDC, Dc> dcs;
    return dcs;
}
// One counter serves objects and DCs, so their handles never coincide. It starts far above 31,
// which keeps real handles apart from the system colour values BrushColor accepts; the first
// handle is 0x1004.
ULONG_PTR g_next = 0x1000;
constexpr int kDefaultBitmap = 99;  // the 1x1 monochrome bitmap of a new memory DC

template <typename H>
H NewHandle() {
    // The caller must hold g_lock, since the counter has no protection of its own.
    g_next += 4;
    return reinterpret_cast<H>(g_next);
}

// A new object of the caller's; null when one was made to fail.
HGDIOBJ Insert(Object object) {
    // Asked before a handle is used up, so a failed attempt leaves the table and the counter as
    // they were.
    if (plat::win32::UserAttemptFails(plat::win32::UserResource::Gdi)) return nullptr;
    std::lock_guard guard(g_lock);
    HGDIOBJ handle = NewHandle<HGDIOBJ>();
    Objects().emplace(handle, std::move(object));
    return handle;
}

// Call with g_lock held; the pointer is good only until the lock is released or the object is
// erased. An unknown or null handle gives null.
Object* FindObject(HGDIOBJ handle) {
    auto it = Objects().find(handle);
    return it == Objects().end() ? nullptr : &it->second;
}
Dc* FindDc(HDC handle) {
    auto it = Dcs().find(handle);
    return it == Dcs().end() ? nullptr : &it->second;
}

// Each stock object is made at the first request and the same handle is returned from then on.
// They do not go through Insert, so they are not subject to its failure check. An unknown index
// gives null and is not remembered.
HGDIOBJ Stock(int index) {
    static std::map<int, HGDIOBJ> stock;
    std::lock_guard guard(g_lock);
    if (auto it = stock.find(index); it != stock.end()) return it->second;
    Object o{};
    o.stock = true;
    switch (index) {
        case WHITE_BRUSH:
            o.kind = Kind::Brush;
            o.color = RGB(255, 255, 255);
            break;
        case LTGRAY_BRUSH:
            o.kind = Kind::Brush;
            o.color = RGB(192, 192, 192);
            break;
        case GRAY_BRUSH:
            o.kind = Kind::Brush;
            o.color = RGB(128, 128, 128);
            break;
        case BLACK_BRUSH:
            o.kind = Kind::Brush;
            o.color = RGB(0, 0, 0);
            break;
        case NULL_BRUSH:
            o.kind = Kind::Brush;
            // Marks the brush as painting nothing; BrushColor refuses it and GetObjectA reports
            // the style.
            o.style = 1;
            break;
        case WHITE_PEN:
            o.kind = Kind::Pen;
            o.color = RGB(255, 255, 255);
            break;
        case BLACK_PEN:
            o.kind = Kind::Pen;
            o.color = RGB(0, 0, 0);
            break;
        case NULL_PEN:
            o.kind = Kind::Pen;
            o.style = PS_NULL;
            break;
        case DEFAULT_GUI_FONT:
            o.kind = Kind::Font;
            o.font = DialogLogFont();
            break;
        case kDefaultBitmap:
            o.kind = Kind::Bitmap;
            o.bitsPerPixel = 1;
            o.bits = std::make_shared<Image>(1, 1, 0);
            break;
        default: return nullptr;
    }
    HGDIOBJ handle = NewHandle<HGDIOBJ>();
    Objects().emplace(handle, std::move(o));
    stock[index] = handle;
    return handle;
}

// A brush handle may also be a system colour plus one, as window classes give it.
bool BrushColor(HBRUSH brush, COLORREF& color) {
    auto value = reinterpret_cast<ULONG_PTR>(brush);
    // Values 1 to 31 stand for system colours 0 to 30: COLOR_BTNFACE + 1 is 16 and yields colour
    // 15. False tells the caller that there is nothing to paint with.
    if (value > 0 && value <= 31) {
        color = GetSysColor(static_cast<int>(value - 1));
        return true;
    }
    std::lock_guard guard(g_lock);
    Object* o = FindObject(brush);
    if (!o || o->kind != Kind::Brush || o->style == 1) return false;
    color = o->color;
    return true;
}

RECT Intersect(const RECT& a, const RECT& b) {
    RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
           std::min(a.bottom, b.bottom)};
    // Rectangles that do not meet become empty, not inverted: spans 0 to 10 and 20 to 30 give left
    // 20 and right 10, and right is raised to 20.
    if (r.right < r.left) r.right = r.left;
    if (r.bottom < r.top) r.bottom = r.top;
    return r;
}

// The DC's target and clip in surface coordinates, copied out under the lock.
struct Target {
    std::shared_ptr<Image> surface;
    POINT origin;
    RECT clip;
    // A copy, so colours, font and mode all come from the same moment even if the DC changes while
    // drawing goes on.
    Dc state;
    bool monochrome;  // a memory DC over a 1-bit bitmap
};
bool TargetOf(HDC dc, Target& t) {
    std::lock_guard guard(g_lock);
    Dc* d = FindDc(dc);
    if (!d || !d->surface) return false;
    t.surface = d->surface;
    t.origin = d->origin;
    // Cutting the clip to the surface is what keeps the drawing code inside the image: the pixel
    // loops test only against this clip.
    t.clip = Intersect(d->clip, RECT{0, 0, d->surface->width, d->surface->height});
    t.state = *d;
    t.monochrome = false;
    if (d->memory)
        if (Object* o = FindObject(d->bitmap)) t.monochrome = o->bitsPerPixel == 1;
    return true;
}

void FillSurface(const Target& t, RECT r, uint32_t pixel) {
    // From DC to surface coordinates: with an origin of (10, 20), the rectangle 0, 0, 5, 5 becomes
    // 10, 20, 15, 25.
    r = RECT{r.left + t.origin.x, r.top + t.origin.y, r.right + t.origin.x, r.bottom + t.origin.y};
    r = Intersect(r, t.clip);
    // An empty result has to leave here, because its corner may lie outside the image and must not
    // be addressed.
    if (r.right <= r.left || r.bottom <= r.top) return;
    // One row filled, the others copied from it.
    const size_t n = static_cast<size_t>(r.right - r.left);
    const uint32_t* first = &t.surface->At(r.left, r.top);
    std::fill_n(&t.surface->At(r.left, r.top), n, pixel);
    for (LONG y = r.top + 1; y < r.bottom; ++y)
        std::memcpy(&t.surface->At(r.left, y), first, n * sizeof pixel);
}

// Makes no failure check of its own; CreateCompatibleDC does that before calling.
HDC NewDc(Dc dc) {
    std::lock_guard guard(g_lock);
    HDC handle = NewHandle<HDC>();
    Dcs().emplace(handle, std::move(dc));
    return handle;
}

LOGFONTA FontOfDc(const Dc& dc) {
    LOGFONTA font = DialogLogFont();
    // A font can be deleted while a DC still names it; FontOfHandle then changes nothing and the
    // default is used.
    if (dc.font) FontOfHandle(dc.font, font);
    return font;
}

}  // namespace

namespace plat::ui::detail {

LOGFONTA DialogLogFont() {
    LOGFONTA font{};
    font.lfHeight = -11;  // 8 points at 96 dots an inch
    font.lfWeight = FW_NORMAL;
    std::strcpy(font.lfFaceName, "MS Sans Serif");
    return font;
}

// The static initialisers run once, the LOGFONT before the font that is made from it, so later
// calls return the same handle.
HFONT DialogFont() {
    static const LOGFONTA logFont = DialogLogFont();
    static HFONT font = [] {
        const plat::win32::UserInjectionPause system;
        return SharedFont(logFont);
    }();
    return font;
}

HFONT SharedFont(const LOGFONTA& logFont) {
    HFONT font = CreateFontIndirectA(&logFont);
    std::lock_guard guard(g_lock);
    // Marked after creation, so callers may pass the font to DeleteObject without taking it from
    // its other users. If creation failed, the null handle finds nothing here.
    if (Object* o = FindObject(font)) o->stock = true;
    return font;
}

// Hands out the bitmap's own pixels, not a copy, so what is drawn through one holder is seen by
// the others. Null for other kinds of object.
std::shared_ptr<Image> BitmapBits(HGDIOBJ bitmap) {
    std::lock_guard guard(g_lock);
    Object* o = FindObject(bitmap);
    return o && o->kind == Kind::Bitmap ? o->bits : nullptr;
}

// Writes to the output only on success; callers rely on this by putting a default there first.
bool FontOfHandle(HGDIOBJ font, LOGFONTA& out) {
    std::lock_guard guard(g_lock);
    Object* o = FindObject(font);
    if (!o || o->kind != Kind::Font) return false;
    out = o->font;
    return true;
}

void Fill(HDC dc, const RECT& rect, COLORREF color) {
    Target t;
    if (TargetOf(dc, t)) FillSurface(t, rect, ToPixel(color));
}

// A one-pixel outline that lies inside the rectangle. Right and bottom are exclusive, hence the
// strips at right - 1 and bottom - 1.
void Frame(HDC dc, const RECT& r, COLORREF color) {
    Fill(dc, RECT{r.left, r.top, r.right, r.top + 1}, color);
    Fill(dc, RECT{r.left, r.bottom - 1, r.right, r.bottom}, color);
    Fill(dc, RECT{r.left, r.top, r.left + 1, r.bottom}, color);
    Fill(dc, RECT{r.right - 1, r.top, r.right, r.bottom}, color);
}

void Line(HDC dc, int x0, int y0, int x1, int y1, COLORREF color) {
    Target t;
    if (!TargetOf(dc, t)) return;
    uint32_t pixel = ToPixel(color);
    int dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1;
    int dy = -std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
    // Bresenham's method with one error term for all directions. From (0, 0) to (3, 1), dx is 3,
    // dy is -1 and err starts at 2; the pixels set are (0, 0), (1, 0) and (2, 1).
    int err = dx + dy;
    // The end point is not drawn, as LineTo leaves it.
    while (x0 != x1 || y0 != y1) {
        int px = x0 + t.origin.x, py = y0 + t.origin.y;
        // Tested for each pixel and not used to stop the loop, so a line that starts outside the
        // clip still shows the part that crosses it.
        if (px >= t.clip.left && px < t.clip.right && py >= t.clip.top && py < t.clip.bottom)
            t.surface->At(px, py) = pixel;
        int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
}

// Two nested one-pixel rings, each with one colour for top and left and another for bottom and
// right. Sunken swaps the impression of light.
void Edge3D(HDC dc, const RECT& r, bool sunken) {
    COLORREF outerLight = sunken ? GetSysColor(COLOR_BTNSHADOW) : GetSysColor(COLOR_BTNHIGHLIGHT);
    COLORREF outerDark = sunken ? GetSysColor(COLOR_BTNHIGHLIGHT) : GetSysColor(COLOR_3DDKSHADOW);
    COLORREF innerLight = sunken ? GetSysColor(COLOR_3DDKSHADOW) : GetSysColor(COLOR_BTNFACE);
    COLORREF innerDark = sunken ? RGB(212, 208, 200) : GetSysColor(COLOR_BTNSHADOW);
    // The top and left strips stop one pixel short, which leaves the top-right and bottom-left
    // corners to the dark colour.
    Fill(dc, RECT{r.left, r.top, r.right - 1, r.top + 1}, outerLight);
    Fill(dc, RECT{r.left, r.top, r.left + 1, r.bottom - 1}, outerLight);
    Fill(dc, RECT{r.left, r.bottom - 1, r.right, r.bottom}, outerDark);
    Fill(dc, RECT{r.right - 1, r.top, r.right, r.bottom}, outerDark);
    Fill(dc, RECT{r.left + 1, r.top + 1, r.right - 2, r.top + 2}, innerLight);
    Fill(dc, RECT{r.left + 1, r.top + 1, r.left + 2, r.bottom - 2}, innerLight);
    Fill(dc, RECT{r.left + 1, r.bottom - 2, r.right - 1, r.bottom - 1}, innerDark);
    Fill(dc, RECT{r.right - 2, r.top + 1, r.right - 1, r.bottom - 1}, innerDark);
}

// Takes its colour from the caller, not from the DC, and fills no background whatever the DC's
// mode.
void Text(HDC dc, int x, int y, std::string_view text, COLORREF color) {
    Target t;
    if (!TargetOf(dc, t)) return;
    DrawString(*t.surface, t.clip, x + t.origin.x, y + t.origin.y, FontOfDc(t.state), text, color);
}

// A DC over a window, for GetDC and BeginPaint (painting.cpp).
HDC WindowDc(HWND window) {
    SurfaceView view = ViewOf(window);
    // Without a surface there is nothing to draw on, and the caller gets no DC.
    if (!view.surface) return nullptr;
    Dc dc;
    dc.surface = view.surface;
    dc.origin = view.origin;
    dc.clip = view.clip;
    dc.window = window;
    // A window DC begins with the window's own font, and with the button face as its background
    // colour where Dc has white.
    dc.font = FontOf(window);
    dc.background = GetSysColor(COLOR_BTNFACE);
    return NewDc(std::move(dc));
}

HBITMAP BitmapOf(const Image& image) {
    // The limit on each side bounds the memory: 16384 by 16384 pixels at 4 bytes each is already 1
    // GiB. CreateBitmap and CreateCompatibleBitmap keep the same limit.
    if (image.width <= 0 || image.height <= 0 || image.width > 16384 || image.height > 16384) return nullptr;
    Object o;
    o.kind = Kind::Bitmap;
    o.bits = std::make_shared<Image>(image);
    return Insert(std::move(o));
}

// The origin stays at zero, so DC coordinates are surface coordinates, and with no font set the
// dialog font is used.
HDC SurfaceDc(const std::shared_ptr<Image>& surface, const RECT& clip) {
    Dc dc;
    dc.surface = surface;
    dc.clip = clip;
    dc.background = GetSysColor(COLOR_BTNFACE);
    return NewDc(std::move(dc));
}

}  // namespace plat::ui::detail

HDC GetDC(HWND window) {
    return plat::ui::detail::WindowDc(window);
}

// GetDC makes a new DC on each call, so releasing one deletes it along with the colours and
// objects set in it. The window argument is not needed.
int ReleaseDC(HWND, HDC dc) {
    return DeleteDC(dc);
}

// The reference DC is ignored. The new DC draws on a single monochrome pixel until a bitmap is
// selected, and that also sets the clip to the bitmap's size.
HDC CreateCompatibleDC(HDC) {
    if (plat::win32::UserAttemptFails(plat::win32::UserResource::Gdi)) return nullptr;
    Dc dc;
    dc.memory = true;
    dc.bitmap = Stock(kDefaultBitmap);
    dc.surface = BitmapBits(dc.bitmap);
    dc.clip = RECT{0, 0, 1, 1};
    return NewDc(std::move(dc));
}

BOOL DeleteDC(HDC dc) {
    std::lock_guard guard(g_lock);
    Dc* d = FindDc(dc);
    if (!d) return FALSE;
    // Gives the selected bitmap back, so that DeleteObject can remove it once the DC is gone.
    if (d->bitmap)
        if (Object* o = FindObject(d->bitmap)) --o->selectedIn;
    Dcs().erase(dc);
    return TRUE;
}

HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height) {
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return nullptr;
    Object o;
    o.kind = Kind::Bitmap;
    // A memory DC gives the format of the bitmap selected in it: a new one's is monochrome.
    {
        std::lock_guard guard(g_lock);
        if (Dc* d = FindDc(dc); d && d->memory)
            if (Object* b = FindObject(d->bitmap); b && b->bitsPerPixel == 1) o.bitsPerPixel = 1;
    }
    o.bits = std::make_shared<Image>(width, height, 0);
    return Insert(std::move(o));
}

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits) {
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384 || planes != 1) return nullptr;
    // Other depths are refused, since the loop below can read only these three.
    if (bitsPerPixel != 1 && bitsPerPixel != 24 && bitsPerPixel != 32) return nullptr;
    Object o;
    o.kind = Kind::Bitmap;
    o.bitsPerPixel = static_cast<int>(bitsPerPixel);
    o.bits = std::make_shared<Image>(width, height, 0);
    if (bits) {
        auto* bytes = static_cast<const unsigned char*>(bits);
        // Source rows are padded to 16 bits. Three pixels at 24 bits take 72 bits, (72 + 15) / 16
        // is 5, and twice that is 10 bytes for 9 bytes of colour.
        size_t stride = ((static_cast<size_t>(width) * bitsPerPixel + 15) / 16) * 2;
        for (int y = 0; y < height; ++y) {
            const unsigned char* row = bytes + stride * y;
            for (int x = 0; x < width; ++x) {
                uint32_t p;
                // In 1-bit rows the leftmost pixel is the highest bit: x = 10 is read from byte 1
                // after a shift by 5, and a set bit is white. Deeper rows hold blue, green and red
                // in that order; the fourth byte of a 32-bit pixel is dropped.
                if (bitsPerPixel == 1)
                    p = (row[x / 8] >> (7 - x % 8)) & 1 ? 0xFFFFFF : 0;
                else if (bitsPerPixel == 24)
                    p = (uint32_t{row[x * 3 + 2]} << 16) | (uint32_t{row[x * 3 + 1]} << 8) | row[x * 3];
                else
                    p = (uint32_t{row[x * 4 + 2]} << 16) | (uint32_t{row[x * 4 + 1]} << 8) | row[x * 4];
                o.bits->At(x, y) = p;
            }
        }
    }
    return Insert(std::move(o));
}

HFONT CreateFontIndirectA(const LOGFONTA* font) {
    if (!font) return nullptr;
    Object o;
    o.kind = Kind::Font;
    o.font = *font;
    // Forces an end to the face name, in case the caller filled the whole array.
    o.font.lfFaceName[LF_FACESIZE - 1] = 0;
    return Insert(std::move(o));
}

HBRUSH CreateSolidBrush(COLORREF color) {
    Object o;
    o.kind = Kind::Brush;
    o.color = color;
    return Insert(std::move(o));
}

// The width is not kept: lines are drawn one pixel wide, and any style other than PS_NULL draws
// solid.
HPEN CreatePen(int style, int width, COLORREF color) {
    Object o;
    o.kind = Kind::Pen;
    o.color = color;
    o.style = style;
    (void)width;
    return Insert(std::move(o));
}

HGDIOBJ GetStockObject(int index) {
    return Stock(index);
}

// Returns the object that was selected before, for the caller to put back later. Null means that
// nothing was changed.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
    std::lock_guard guard(g_lock);
    Dc* d = FindDc(dc);
    Object* o = FindObject(object);
    if (!d || !o) return nullptr;
    HGDIOBJ previous = nullptr;
    switch (o->kind) {
        case Kind::Bitmap:
            // Only a memory DC takes a bitmap, and a bitmap sits in one DC at a time.
            if (!d->memory || (!o->stock && o->selectedIn > 0 && d->bitmap != object)) return nullptr;
            previous = d->bitmap;
            // The old bitmap is let go before the new one is counted, so selecting the same bitmap
            // again takes its count from 1 to 0 and back to 1.
            if (Object* p = FindObject(previous)) --p->selectedIn;
            ++o->selectedIn;
            d->bitmap = object;
            // The DC now draws straight into the bitmap's pixels, and the clip grows or shrinks to
            // its size.
            d->surface = o->bits;
            d->clip = RECT{0, 0, o->bits->width, o->bits->height};
            return previous;
        case Kind::Font:
            previous = d->font;
            d->font = object;
            break;
        case Kind::Brush:
            previous = d->brush;
            d->brush = object;
            break;
        case Kind::Pen:
            previous = d->pen;
            d->pen = object;
            break;
    }
    // The first selection finds no earlier font, brush or pen; the stock object that matches the
    // default is returned, so that the usual restore works.
    return previous ? previous
                    : Stock(o->kind == Kind::Font  ? DEFAULT_GUI_FONT
                            : o->kind == Kind::Pen ? BLACK_PEN
                                                   : WHITE_BRUSH);
}

BOOL DeleteObject(HGDIOBJ object) {
    std::lock_guard guard(g_lock);
    Object* o = FindObject(object);
    if (!o) return FALSE;
    if (o->stock) return TRUE;
    if (o->selectedIn > 0) return FALSE;  // still selected into a DC, as GDI refuses it
    // Only bitmaps are counted as selected, so a font, brush or pen goes at once even if a DC
    // names it. After that the font falls back to the default, and a missing brush or pen paints
    // nothing.
    Objects().erase(object);
    return TRUE;
}

// Returns the number of bytes written, or the size needed when the buffer is null. Zero means
// failure.
int GetObjectA(HGDIOBJ object, int size, LPVOID buffer) {
    std::lock_guard guard(g_lock);
    Object* o = FindObject(object);
    if (!o) return 0;
    switch (o->kind) {
        case Kind::Bitmap: {
            if (!buffer) return sizeof(BITMAP);
            if (size < static_cast<int>(sizeof(BITMAP))) return 0;
            BITMAP bm{};
            bm.bmWidth = o->bits->width;
            bm.bmHeight = o->bits->height;
            bm.bmPlanes = 1;
            bm.bmBitsPixel = static_cast<WORD>(o->bitsPerPixel);
            bm.bmWidthBytes = ((o->bits->width * o->bitsPerPixel + 15) / 16) * 2;
            std::memcpy(buffer, &bm, sizeof bm);
            return sizeof bm;
        }
        case Kind::Font: {
            if (!buffer) return sizeof(LOGFONTA);
            // A font record may be copied in part, cut to the caller's size, while bitmap and
            // brush records are given whole or not at all.
            int n = std::min<int>(size, sizeof(LOGFONTA));
            if (n <= 0) return 0;
            std::memcpy(buffer, &o->font, n);
            return n;
        }
        case Kind::Brush: {
            if (!buffer) return sizeof(LOGBRUSH);
            if (size < static_cast<int>(sizeof(LOGBRUSH))) return 0;
            LOGBRUSH lb{o->style == 1 ? 1u : 0u, o->color, 0};
            std::memcpy(buffer, &lb, sizeof lb);
            return sizeof lb;
        }
        case Kind::Pen: return 0;
    }
    return 0;
}

// The background colour fills behind opaque text and also steers blits between colour and
// monochrome in StretchBlt.
COLORREF SetBkColor(HDC dc, COLORREF color) {
    std::lock_guard guard(g_lock);
    Dc* d = FindDc(dc);
    if (!d) return CLR_INVALID;
    return std::exchange(d->background, color);
}

COLORREF GetBkColor(HDC dc) {
    std::lock_guard guard(g_lock);
    Dc* d = FindDc(dc);
    return d ? d->background : CLR_INVALID;
}

COLORREF SetTextColor(HDC dc, COLORREF color) {
    std::lock_guard guard(g_lock);
    Dc* d = FindDc(dc);
    if (!d) return CLR_INVALID;
    return std::exchange(d->text, color);
}

int SetBkMode(HDC dc, int mode) {
    std::lock_guard guard(g_lock);
    Dc* d = FindDc(dc);
    // A mode other than these two is refused and the old one stays.
    if (!d || (mode != OPAQUE && mode != TRANSPARENT)) return 0;
    return std::exchange(d->mode, mode);
}

COLORREF GetPixel(HDC dc, int x, int y) {
    Target t;
    if (!TargetOf(dc, t)) return CLR_INVALID;
    int px = x + t.origin.x, py = y + t.origin.y;
    // A point outside the clip has no colour to report, even if the surface has a pixel there.
    if (px < t.clip.left || px >= t.clip.right || py < t.clip.top || py >= t.clip.bottom) return CLR_INVALID;
    return ToColor(t.surface->At(px, py));
}

COLORREF SetPixel(HDC dc, int x, int y, COLORREF color) {
    Target t;
    if (!TargetOf(dc, t)) return CLR_INVALID;
    FillSurface(t, RECT{x, y, x + 1, y + 1}, ToPixel(color));
    return color;
}

// Scales by picking the nearest earlier source pixel, without blending. Sizes must be positive, so
// nothing is mirrored. An unsupported raster operation is refused before any pixel changes.
BOOL StretchBlt(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy, int sw, int sh,
                DWORD rop) {
    Target d;
    if (!TargetOf(dest, d) || width <= 0 || height <= 0) return FALSE;
    switch (rop) {
        case SRCCOPY:
        case SRCAND:
        case SRCPAINT:
        case SRCINVERT:
        case NOTSRCCOPY:
        case BLACKNESS:
        case WHITENESS: break;
        default: return FALSE;
    }
    Target s;
    // BLACKNESS and WHITENESS read no source, so the source DC may be null for them.
    bool needsSource = rop != BLACKNESS && rop != WHITENESS;
    if (needsSource && (!TargetOf(source, s) || sw <= 0 || sh <= 0)) return FALSE;
    // Between colour and monochrome: into a 1-bit bitmap, the source's background colour gives 1 and
    // every other colour 0; out of one, 0 takes the target's text colour and 1 its background colour.
    const bool toMono = needsSource && d.monochrome && !s.monochrome;
    const bool fromMono = needsSource && s.monochrome && !d.monochrome;
    // Setting the source's background to a key colour before copying into a 1-bit bitmap gives a
    // mask that is white where that colour was.
    const uint32_t sourceBack = needsSource ? ToPixel(s.state.background) : 0;
    const uint32_t destText = ToPixel(d.state.text), destBack = ToPixel(d.state.background);
    // Copied out first when it is the target too, so a blit within one surface reads the pixels as
    // they were.
    Image copy;
    const Image* from = needsSource ? s.surface.get() : nullptr;
    // Surfaces are compared, not DC handles, because two DCs can draw on one image.
    if (needsSource && s.surface == d.surface) {
        copy = *s.surface;
        from = &copy;
    }
    for (int j = 0; j < height; ++j) {
        int py = y + j + d.origin.y;
        if (py < d.clip.top || py >= d.clip.bottom) continue;
        for (int i = 0; i < width; ++i) {
            int px = x + i + d.origin.x;
            if (px < d.clip.left || px >= d.clip.right) continue;
            uint32_t& out = d.surface->At(px, py);
            uint32_t src = 0;
            if (needsSource) {
                // Integer division maps target to source: 2 pixels stretched to 4 read columns 0,
                // 0, 1, 1, and 4 shrunk to 2 read columns 0 and 2, skipping the others.
                int qx = sx + i * sw / width + s.origin.x, qy = sy + j * sh / height + s.origin.y;
                // Where the source has no pixel, the target keeps what it had.
                if (qx < s.clip.left || qy < s.clip.top || qx >= s.clip.right || qy >= s.clip.bottom)
                    continue;
                // The top byte is dropped so that the comparison with the background looks at
                // colour alone.
                src = from->At(qx, qy) & 0xFFFFFF;
                if (toMono)
                    src = src == sourceBack ? 0xFFFFFF : 0;
                else if (fromMono)
                    src = src ? destBack : destText;
            }
            switch (rop) {
                case SRCCOPY: out = src; break;
                case SRCAND: out &= src; break;
                case SRCPAINT: out |= src; break;
                case SRCINVERT: out ^= src; break;
                case NOTSRCCOPY: out = ~src & 0xFFFFFF; break;
                case BLACKNESS: out = 0; break;
                case WHITENESS: out = 0xFFFFFF; break;
            }
            // A 1-bit bitmap holds black or white only.
            if (d.monochrome) out = out ? 0xFFFFFF : 0;
        }
    }
    return TRUE;
}

// With equal sizes on both sides the scaling reads one source pixel for each target pixel.
BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int sx, int sy, DWORD rop) {
    return StretchBlt(dest, x, y, width, height, source, sx, sy, width, height, rop);
}

// Accepts a real brush or a system colour plus one. Returns 0 when the brush has no colour to
// paint.
int FillRect(HDC dc, const RECT* rect, HBRUSH brush) {
    COLORREF color;
    if (!rect || !BrushColor(brush, color)) return 0;
    Fill(dc, *rect, color);
    return 1;
}

int FrameRect(HDC dc, const RECT* rect, HBRUSH brush) {
    COLORREF color;
    if (!rect || !BrushColor(brush, color)) return 0;
    Frame(dc, *rect, color);
    return 1;
}

namespace {
// False means there is no outline to draw: an unknown DC, a null pen or a deleted one. A DC
// without a selected pen draws in black.
bool PenColor(HDC dc, COLORREF& color) {
    std::lock_guard guard(g_lock);
    Dc* d = FindDc(dc);
    if (!d) return false;
    if (!d->pen) {
        color = RGB(0, 0, 0);
        return true;
    }
    Object* o = FindObject(d->pen);
    if (!o || o->style == PS_NULL) return false;
    color = o->color;
    return true;
}
bool DcBrushColor(HDC dc, COLORREF& color) {
    HGDIOBJ brush;
    {
        std::lock_guard guard(g_lock);
        Dc* d = FindDc(dc);
        if (!d) return false;
        brush = d->brush;
    }
    // No brush was ever selected, so the default white applies.
    if (!brush) {
        color = RGB(255, 255, 255);
        return true;
    }
    return BrushColor(brush, color);
}
}  // namespace

BOOL Rectangle(HDC dc, int left, int top, int right, int bottom) {
    COLORREF color;
    // The inside is filled first, so the outline drawn next stays visible on top.
    if (DcBrushColor(dc, color)) Fill(dc, RECT{left, top, right, bottom}, color);
    if (PenColor(dc, color)) Frame(dc, RECT{left, top, right, bottom}, color);
    return TRUE;
}

BOOL Ellipse(HDC dc, int left, int top, int right, int bottom) {
    COLORREF fill = 0, pen = 0;
    bool hasFill = DcBrushColor(dc, fill), hasPen = PenColor(dc, pen);
    // The centre lies between pixels for an even width: from 0 to 10 it is 4.5 with a radius of 5,
    // so columns 0 and 9 are both 4.5 away and the shape is symmetrical.
    double cx = (left + right - 1) / 2.0, cy = (top + bottom - 1) / 2.0;
    double rx = (right - left) / 2.0, ry = (bottom - top) / 2.0;
    // An empty or inverted box leaves before the divisions by the radii.
    if (rx <= 0 || ry <= 0) return FALSE;
    Target t;
    if (!TargetOf(dc, t)) return TRUE;
    const uint32_t penPixel = ToPixel(pen), fillPixel = ToPixel(fill);
    for (int y = top; y < bottom; ++y) {
        const int py = y + t.origin.y;
        if (py < t.clip.top || py >= t.clip.bottom) continue;
        for (int x = left; x < right; ++x) {
            const int px = x + t.origin.x;
            if (px < t.clip.left || px >= t.clip.right) continue;
            double nx = (x - cx) / rx, ny = (y - cy) / ry, d = nx * nx + ny * ny;
            if (d > 1.0) continue;
            // Tests a point one pixel further from the centre on both axes; if that lies outside,
            // this pixel belongs to the outline. In a 10 by 10 box at row 4, column 0 gives 1.21 +
            // 0.09 and takes the pen, while column 1 gives 0.81 + 0.09 and takes the fill.
            double inner = ((std::abs(x - cx) + 1) / rx) * ((std::abs(x - cx) + 1) / rx) +
                           ((std::abs(y - cy) + 1) / ry) * ((std::abs(y - cy) + 1) / ry);
            // Without a pen, the outline pixels take the fill colour too, so the shape keeps its
            // full size.
            if (hasPen && inner > 1.0)
                t.surface->At(px, py) = penPixel;
            else if (hasFill)
                t.surface->At(px, py) = fillPixel;
        }
    }
    return TRUE;
}

BOOL MoveToEx(HDC dc, int x, int y, POINT* previous) {
    std::lock_guard guard(g_lock);
    Dc* d = FindDc(dc);
    if (!d) return FALSE;
    if (previous) *previous = d->current;
    d->current = POINT{x, y};
    return TRUE;
}

BOOL LineTo(HDC dc, int x, int y) {
    POINT from;
    {
        std::lock_guard guard(g_lock);
        Dc* d = FindDc(dc);
        if (!d) return FALSE;
        from = d->current;
        // The position moves even if the pen draws nothing, so a chain of LineTo calls keeps its
        // shape.
        d->current = POINT{x, y};
    }
    COLORREF color;
    if (PenColor(dc, color)) Line(dc, from.x, from.y, x, y, color);
    return TRUE;
}

namespace {
// A negative length means the text runs to its terminating zero; null text is treated as empty.
std::string_view Span(LPCSTR text, int length) {
    if (!text) return {};
    return length < 0 ? std::string_view(text) : std::string_view(text, static_cast<size_t>(length));
}
}  // namespace

BOOL TextOutA(HDC dc, int x, int y, LPCSTR text, int length) {
    Target t;
    if (!TargetOf(dc, t)) return FALSE;
    auto s = Span(text, length);
    LOGFONTA font = FontOfDc(t.state);
    // The background goes down before the glyphs, over the width of the text and one line height.
    if (t.state.mode == OPAQUE) {
        FontMetrics m = MetricsOf(font);
        FillSurface(t, RECT{x, y, x + TextWidth(font, s), y + m.height}, ToPixel(t.state.background));
    }
    DrawString(*t.surface, t.clip, x + t.origin.x, y + t.origin.y, font, s, t.state.text);
    return TRUE;
}

BOOL GetTextExtentPoint32A(HDC dc, LPCSTR text, int length, SIZE* size) {
    Target t;
    if (!size || !TargetOf(dc, t)) return FALSE;
    LOGFONTA font = FontOfDc(t.state);
    // Measured with the same TextWidth that TextOutA and DrawTextA use, so layouts built on this
    // match what they draw.
    size->cx = TextWidth(font, Span(text, length));
    size->cy = MetricsOf(font).height;
    return TRUE;
}

BOOL GetTextMetricsA(HDC dc, TEXTMETRICA* metrics) {
    Target t;
    if (!metrics || !TargetOf(dc, t)) return FALSE;
    LOGFONTA font = FontOfDc(t.state);
    // Both leading values are reported as zero, and the widest character is taken as twice the
    // average.
    FontMetrics m = MetricsOf(font);
    *metrics =
        TEXTMETRICA{m.height, m.ascent, m.descent, 0, 0, m.averageWidth, m.averageWidth * 2, font.lfWeight};
    return TRUE;
}

// Splits the text into lines, then either measures them or draws them, and returns the total
// height of the lines. DT_VCENTER and DT_BOTTOM count only together with DT_SINGLELINE.
int DrawTextA(HDC dc, LPCSTR text, int length, LPRECT rect, UINT format) {
    Target t;
    if (!rect || !TargetOf(dc, t)) return 0;
    LOGFONTA font = FontOfDc(t.state);
    FontMetrics m = MetricsOf(font);
    std::string_view all = Span(text, length);
    // Lines: broken at newlines, and at blanks to fit the width with DT_WORDBREAK.
    std::vector<std::string> lines;
    if (format & DT_SINGLELINE) {
        lines.emplace_back(all);
    } else {
        size_t start = 0;
        // The comparison includes the end, so empty text still gives one line, and text that ends
        // in a newline gives an empty last line.
        while (start <= all.size()) {
            size_t end = all.find('\n', start);
            std::string_view para =
                all.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
            if (format & DT_WORDBREAK) {
                std::string line;
                size_t i = 0;
                while (i < para.size()) {
                    size_t blank = para.find(' ', i);
                    std::string word(
                        para.substr(i, blank == std::string_view::npos ? std::string_view::npos : blank - i));
                    std::string candidate = line.empty() ? word : line + " " + word;
                    // Words are added while they fit. At 6 pixels a character and a width of 50,
                    // "aaa bbb" takes 42 and stays together, but adding "ccc" would take 66, so it
                    // starts a new line. A word too wide by itself stays whole, because an empty
                    // line takes any word.
                    if (!line.empty() && TextWidth(font, candidate) > rect->right - rect->left) {
                        lines.push_back(line);
                        line = word;
                    } else {
                        line = candidate;
                    }
                    if (blank == std::string_view::npos) break;
                    // Two blanks in a row yield an empty word between them, which keeps both
                    // blanks inside the line.
                    i = blank + 1;
                }
                lines.push_back(line);
            } else {
                lines.emplace_back(para);
            }
            if (end == std::string_view::npos) break;
            start = end + 1;
        }
    }
    int height = static_cast<int>(lines.size()) * m.height;
    // Only right and bottom are changed, and nothing is drawn: the caller gets the rectangle the
    // text needs.
    if (format & DT_CALCRECT) {
        int width = 0;
        for (auto& l : lines) width = std::max(width, TextWidth(font, l));
        rect->right = rect->left + width;
        rect->bottom = rect->top + height;
        return height;
    }
    int y = rect->top;
    if (format & DT_SINGLELINE) {
        // A 13-pixel line in a rectangle 21 pixels high starts 4 pixels below the top.
        if (format & DT_VCENTER)
            y = rect->top + (rect->bottom - rect->top - m.height) / 2;
        else if (format & DT_BOTTOM)
            y = rect->bottom - m.height;
    }
    // A copy whose clip is narrowed to the rectangle, so text and background that reach beyond it
    // are cut off.
    Target clipped = t;
    RECT r{rect->left + t.origin.x, rect->top + t.origin.y, rect->right + t.origin.x,
           rect->bottom + t.origin.y};
    clipped.clip = Intersect(t.clip, r);
    for (auto& l : lines) {
        int w = TextWidth(font, l);
        int x = rect->left;
        // A line wider than the rectangle gets a start to the left of it, and the clip then trims
        // both ends.
        if (format & DT_CENTER)
            x = rect->left + (rect->right - rect->left - w) / 2;
        else if (format & DT_RIGHT)
            x = rect->right - w;
        // The background covers only the width of the line itself, not the rest of the rectangle.
        if (t.state.mode == OPAQUE)
            FillSurface(clipped, RECT{x, y, x + w, y + m.height}, ToPixel(t.state.background));
        DrawString(*t.surface, clipped.clip, x + t.origin.x, y + t.origin.y, font, l, t.state.text);
        y += m.height;
    }
    return height;
}

namespace plat::ui {

// Counts live DCs and the objects callers have made. If the number is the same before and after a
// piece of work, that work has released as many as it created.
size_t GdiObjectCount() {
    std::lock_guard guard(g_lock);
    size_t count = Dcs().size();
    for (const auto& [handle, object] : Objects()) count += object.stock ? 0 : 1;
    return count;
}

}  // namespace plat::ui

// The standard and common controls: static, button, edit, combo box, trackbar, up-down and tab.
#include <strings.h>
#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "platform/ui/gdi_internal.h"
#include "platform/ui/resources.h"
#include "platform/ui/text_render.h"
#include "platform/ui/window_internal.h"
#include "platform/win32/resource_failure.h"

namespace plat::ui::detail {
namespace {

// Sends WM_COMMAND to the parent with the control's id in the low word and the code in the high
// word. The parent's handler runs before this returns, so callers change their own state first. A
// control without a parent notifies nobody.
void Notify(const WindowPtr& w, WORD code) {
    if (w->parent)
        SendMessageA(w->parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(w->id), code),
                     reinterpret_cast<LPARAM>(w->handle));
}

RECT Client(HWND hwnd) {
    RECT r;
    GetClientRect(hwnd, &r);
    return r;
}

COLORREF TextColor(const WindowPtr& w) {
    return w->enabled ? GetSysColor(COLOR_BTNTEXT) : GetSysColor(COLOR_GRAYTEXT);
}

// A disabled label is drawn twice: a highlight copy one pixel down and to the right, then the grey
// text on top, which looks engraved. The copy must come first or it would cover the text. The DC
// keeps the transparent mode and the last text colour.
void DrawLabel(HDC dc, const WindowPtr& w, RECT r, UINT format) {
    SetBkMode(dc, TRANSPARENT);
    if (!w->enabled) {
        SetTextColor(dc, GetSysColor(COLOR_BTNHIGHLIGHT));
        RECT shadow{r.left + 1, r.top + 1, r.right + 1, r.bottom + 1};
        DrawTextA(dc, w->text.c_str(), -1, &shadow, format);
    }
    SetTextColor(dc, TextColor(w));
    DrawTextA(dc, w->text.c_str(), -1, &r, format);
}

// Copies the whole bitmap at its own size, with its top left corner at x, y. Nothing is drawn when
// BitmapBits yields nothing for the handle. The old object goes back into the memory DC before
// that is deleted, so the bitmap does not stay selected there.
void BlitBitmap(HDC dc, HGDIOBJ bitmap, int x, int y) {
    auto bits = BitmapBits(bitmap);
    if (!bits) return;
    const plat::win32::UserInjectionPause system;
    HDC memory = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(dc, x, y, bits->width, bits->height, memory, 0, 0, SRCCOPY);
    SelectObject(memory, old);
    DeleteDC(memory);
}

// --- static ---
void PaintStatic(const WindowPtr& w, HDC dc) {
    RECT r = Client(w->handle);
    // The type bits choose one kind of drawing, and the image, icon and frame types return early.
    // What falls through is drawn as a text label.
    DWORD type = w->style & SS_TYPEMASK;
    if (type == SS_BITMAP) {
        if (auto bits = BitmapBits(w->image)) {
            int x = 0, y = 0;
            if (w->style & SS_CENTERIMAGE) {
                // A bitmap 20 pixels wide in a client area 100 wide starts at x = 40. One that is
                // 120 wide starts at -10, so its middle stays in the middle.
                x = (r.right - bits->width) / 2;
                y = (r.bottom - bits->height) / 2;
            }
            BlitBitmap(dc, w->image, x, y);
        }
        return;
    }
    if (type == SS_ICON) {
        if (w->icon) DrawIcon(dc, 0, 0, w->icon);
        return;
    }
    if (type == SS_ETCHEDFRAME) {
        // The highlight frame lies one pixel down and to the right of the shadow frame, which
        // reads as a groove. Each is one pixel smaller than the client area, so the pair just fits
        // in it.
        Frame(dc, RECT{r.left, r.top, r.right - 1, r.bottom - 1}, GetSysColor(COLOR_BTNSHADOW));
        Frame(dc, RECT{r.left + 1, r.top + 1, r.right, r.bottom}, GetSysColor(COLOR_BTNHIGHLIGHT));
        return;
    }
    if (type == SS_BLACKRECT) {
        Fill(dc, r, 0);
        return;
    }
    if (w->style & SS_SUNKEN) {
        Frame(dc, r, GetSysColor(COLOR_BTNSHADOW));
        // The text gets the inset rectangle so that it keeps clear of the frame just drawn.
        r = RECT{r.left + 2, r.top + 1, r.right - 2, r.bottom - 1};
    }
    UINT format = DT_WORDBREAK | DT_NOPREFIX;
    if (type == SS_CENTER) format |= DT_CENTER;
    if (type == SS_RIGHT) format |= DT_RIGHT;
    DrawLabel(dc, w, r, format);
}

// Returns nullopt for a message it does not handle, and ControlProc then gives that message to
// DefWindowProcA. The other message functions follow the same convention.
std::optional<LRESULT> StaticMessage(const WindowPtr& w, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case STM_SETIMAGE: {
            HGDIOBJ previous = nullptr;
            if (wParam == IMAGE_BITMAP) {
                // The previous handle goes back to the sender and is not deleted here, so the
                // sender stays responsible for both the old image and the new one.
                previous = std::exchange(w->image, reinterpret_cast<HGDIOBJ>(lParam));
                // A bitmap static takes its image's size.
                if (auto bits = BitmapBits(w->image); bits && !(w->style & SS_CENTERIMAGE))
                    w->rect = RECT{w->rect.left, w->rect.top, w->rect.left + bits->width,
                                   w->rect.top + bits->height};
            } else if (wParam == IMAGE_ICON) {
                previous = reinterpret_cast<HGDIOBJ>(std::exchange(w->icon, reinterpret_cast<HICON>(lParam)));
            }
            InvalidateRect(w->handle, nullptr, TRUE);
            return reinterpret_cast<LRESULT>(previous);
        }
        case STM_GETIMAGE:
            return wParam == IMAGE_BITMAP ? reinterpret_cast<LRESULT>(w->image)
                                          : reinterpret_cast<LRESULT>(w->icon);
        case STM_SETICON: {
            HICON previous = std::exchange(w->icon, reinterpret_cast<HICON>(wParam));
            InvalidateRect(w->handle, nullptr, TRUE);
            return reinterpret_cast<LRESULT>(previous);
        }
        case STM_GETICON: return reinterpret_cast<LRESULT>(w->icon);
        default: return std::nullopt;
    }
}

// --- button ---
DWORD ButtonType(const WindowPtr& w) {
    return w->style & BS_TYPEMASK;
}

void PaintButton(const WindowPtr& w, HDC dc) {
    RECT r = Client(w->handle);
    // The line height is used by the group box. f starts as the dialog font, so it describes a
    // font even if FontOfHandle leaves it as it is.
    FontMetrics m = MetricsOf([&] {
        LOGFONTA f = DialogLogFont();
        FontOfHandle(FontOf(w->handle), f);
        return f;
    }());
    switch (ButtonType(w)) {
        case BS_GROUPBOX: {
            // The frame's top edge runs through the middle of the caption line: a font height of
            // 13 puts it 6 pixels down.
            int mid = m.height / 2;
            RECT frame{r.left, r.top + mid, r.right, r.bottom};
            Frame(dc, RECT{frame.left, frame.top, frame.right - 1, frame.bottom - 1},
                  GetSysColor(COLOR_BTNSHADOW));
            Frame(dc, RECT{frame.left + 1, frame.top + 1, frame.right, frame.bottom},
                  GetSysColor(COLOR_BTNHIGHLIGHT));
            if (!w->text.empty()) {
                SIZE size;
                GetTextExtentPoint32A(dc, w->text.c_str(), -1, &size);
                // Wipes the frame line where the caption goes, from two pixels before the text to
                // two pixels after it. It has to come after the frames and before the label.
                Fill(dc, RECT{r.left + 7, r.top, r.left + 9 + size.cx + 2, r.top + m.height},
                     GetSysColor(COLOR_BTNFACE));
                DrawLabel(dc, w, RECT{r.left + 9, r.top, r.right, r.top + m.height},
                          DT_SINGLELINE | DT_NOPREFIX);
            }
            return;
        }
        case BS_CHECKBOX:
        case BS_AUTOCHECKBOX: {
            // The 13 pixel box is centred vertically: a client height of 21 gives top = 4. The
            // fill below starts two pixels inside the box so that the sunken edge stays visible.
            int top = (r.bottom - 13) / 2;
            RECT box{0, top, 13, top + 13};
            Edge3D(dc, box, true);
            Fill(dc, RECT{2, top + 2, 11, top + 11},
                 w->enabled ? GetSysColor(COLOR_WINDOW) : GetSysColor(COLOR_BTNFACE));
            if (w->check == BST_CHECKED) {
                for (int i = 0; i < 7; ++i) {
                    // The tick is seven columns, each three pixels tall. For i from 0 to 6, y is
                    // top + 7, 8, 9, 8, 7, 6, 5: a short stroke down, then a long one up. x runs
                    // from 3 to 9, which stays within the box's filled inside.
                    int x = 3 + i, y = i < 2 ? top + 7 + i - 2 + 2 : (i < 3 ? top + 9 : top + 9 - (i - 2));
                    Fill(dc, RECT{x, y - 2, x + 1, y + 1}, TextColor(w));
                }
            }
            DrawLabel(dc, w, RECT{17, 0, r.right, r.bottom}, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
            return;
        }
        case BS_RADIOBUTTON:
        case BS_AUTORADIOBUTTON: {
            int top = (r.bottom - 12) / 2;
            SelectObject(dc, GetStockObject(NULL_PEN));
            const plat::win32::UserInjectionPause system;
            HBRUSH shadow = CreateSolidBrush(GetSysColor(COLOR_BTNSHADOW));
            HBRUSH white = CreateSolidBrush(GetSysColor(COLOR_WINDOW));
            HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW));
            SelectObject(dc, pen);
            SelectObject(dc, white);
            Ellipse(dc, 0, top, 12, top + 12);
            if (w->check == BST_CHECKED) {
                HBRUSH dot = CreateSolidBrush(TextColor(w));
                HPEN none = static_cast<HPEN>(GetStockObject(NULL_PEN));
                // Without a pen the dot has no outline and is just the brush's disc in the text
                // colour.
                SelectObject(dc, none);
                SelectObject(dc, dot);
                Ellipse(dc, 4, top + 4, 8, top + 8);
                SelectObject(dc, GetStockObject(WHITE_BRUSH));
                DeleteObject(dot);
            }
            // Stock objects replace the created brush and pen before those are deleted, because
            // GDI does not delete a pen or brush that is still selected into a DC.
            SelectObject(dc, GetStockObject(WHITE_BRUSH));
            SelectObject(dc, GetStockObject(BLACK_PEN));
            DeleteObject(shadow);
            DeleteObject(white);
            DeleteObject(pen);
            DrawLabel(dc, w, RECT{16, 0, r.right, r.bottom}, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
            return;
        }
        default: {
            Fill(dc, r, GetSysColor(COLOR_BTNFACE));
            RECT edge = r;
            // The default button has a black frame one pixel wide, and its 3D edge moves inwards
            // by that pixel so that the frame is not painted over.
            if (ButtonType(w) == BS_DEFPUSHBUTTON) {
                Frame(dc, r, 0);
                edge = RECT{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
            }
            Edge3D(dc, edge, w->pushed);
            RECT text = r;
            // The label moves one pixel down and to the right together with the sunken edge.
            if (w->pushed) text = RECT{r.left + 1, r.top + 1, r.right + 1, r.bottom + 1};
            DrawLabel(dc, w, text, DT_SINGLELINE | DT_CENTER | DT_VCENTER | DT_NOPREFIX);
            return;
        }
    }
}

// The common path of BM_CLICK and the space key. The auto types change their check before the
// notification, so a parent that asks for it in its BN_CLICKED handler gets the new state. Other
// types only notify and leave the check to the parent. A disabled button does nothing.
void ClickButton(const WindowPtr& w) {
    if (!w->enabled) return;
    DWORD type = ButtonType(w);
    if (type == BS_AUTOCHECKBOX) {
        // Every state but BST_CHECKED turns into checked, so an indeterminate box becomes checked
        // too.
        w->check = static_cast<int>(w->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED);
        InvalidateRect(w->handle, nullptr, TRUE);
    } else if (type == BS_AUTORADIOBUTTON) {
        // The others of its group go out.
        HWND item = w->handle;
        // The group search wraps around, so coming back to this button ends the walk, and a null
        // result ends it as well. Only auto radio buttons that were on are changed and repainted.
        while ((item = GetNextDlgGroupItem(w->parent, item, FALSE)) && item != w->handle) {
            WindowPtr other = Find(item);
            if (other && (ButtonType(other) == BS_AUTORADIOBUTTON) && other->check) {
                other->check = BST_UNCHECKED;
                InvalidateRect(item, nullptr, TRUE);
            }
        }
        if (w->check != BST_CHECKED) {
            w->check = BST_CHECKED;
            InvalidateRect(w->handle, nullptr, TRUE);
        }
    }
    Notify(w, BN_CLICKED);
}

std::optional<LRESULT> ButtonMessage(const WindowPtr& w, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
        case BM_GETCHECK: return w->check;
        case BM_SETCHECK:
            // Push buttons and group boxes hold no check, so the message leaves them unchanged and
            // causes no repaint.
            if (ButtonType(w) == BS_PUSHBUTTON || ButtonType(w) == BS_DEFPUSHBUTTON ||
                ButtonType(w) == BS_GROUPBOX)
                return 0;
            // BST_INDETERMINATE, which is 2, is the highest state stored; a wParam of 3 is stored
            // as unchecked.
            w->check = static_cast<int>(wParam > BST_INDETERMINATE ? BST_UNCHECKED : wParam);
            InvalidateRect(w->handle, nullptr, TRUE);
            return 0;
        // The pushed flag is added to the check value: a checked button that is held down answers
        // 1 | 4 = 5.
        case BM_GETSTATE: return w->check | (w->pushed ? 4 : 0);
        case BM_SETSTATE:
            w->pushed = wParam != 0;
            InvalidateRect(w->handle, nullptr, TRUE);
            return 0;
        case BM_SETSTYLE:
            // Replaces only the low 16 bits, where the button styles are. The window styles in the
            // high word, such as WS_VISIBLE, survive whatever the sender passes.
            w->style = (w->style & ~0xFFFFu) | static_cast<DWORD>(wParam & 0xFFFF);
            InvalidateRect(w->handle, nullptr, TRUE);
            return 0;
        case BM_CLICK: ClickButton(w); return 0;
        case WM_KEYDOWN:
            if (wParam == VK_SPACE) ClickButton(w);
            return 0;
        default: return std::nullopt;
    }
}

// --- edit ---
void PaintEdit(const WindowPtr& w, HDC dc) {
    RECT r = Client(w->handle);
    // A read-only edit gets the grey background but keeps the normal text colour, while a disabled
    // one is grey in both.
    bool editable = w->enabled && !(w->style & ES_READONLY);
    Fill(dc, r, editable ? GetSysColor(COLOR_WINDOW) : GetSysColor(COLOR_BTNFACE));
    if ((w->style & WS_BORDER) || (w->exStyle & WS_EX_CLIENTEDGE)) Edge3D(dc, r, true);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, w->enabled ? GetSysColor(COLOR_WINDOWTEXT) : GetSysColor(COLOR_GRAYTEXT));
    RECT text{r.left + 3, r.top, r.right - 3, r.bottom};
    // The two lowest style bits hold the alignment: 1 is ES_CENTER, 2 is ES_RIGHT, and other
    // values draw to the left.
    UINT align = (w->style & 3) == ES_RIGHT ? DT_RIGHT : (w->style & 3) == ES_CENTER ? DT_CENTER : DT_LEFT;
    DrawTextA(dc, w->text.c_str(), -1, &text, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | align);
}

// Declared ahead because EditMessage hands arrow keys to an up-down, whose functions come further
// down.
HWND UpDownOf(const WindowPtr& edit);

std::optional<LRESULT> EditMessage(const WindowPtr& w, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_SETTEXT:
            // Replaces the text as given: the read-only, digit and length rules below apply to
            // typed characters only. A null pointer clears the text. The parent gets EN_CHANGE
            // here just as it does for typing.
            w->text = lParam ? reinterpret_cast<LPCSTR>(lParam) : "";
            InvalidateRect(w->handle, nullptr, TRUE);
            Notify(w, EN_CHANGE);
            return TRUE;
        case EM_SETREADONLY:
            if (wParam)
                w->style |= ES_READONLY;
            else
                w->style &= ~ES_READONLY;
            InvalidateRect(w->handle, nullptr, TRUE);
            return TRUE;
        // Zero means no limit. Text that is already longer is not cut; the limit only stops
        // further typing.
        case EM_LIMITTEXT: w->textLimit = wParam; return 0;
        // Typing works at the end of the text: a character is appended and a backspace removes the
        // last one. The backspace skips the digit and length tests, so a full field can still be
        // shortened. With a limit of 3, "123" takes no fourth character, and a refused character
        // sends no EN_CHANGE.
        case WM_CHAR: {
            if (!w->enabled || (w->style & ES_READONLY)) return 0;
            char c = static_cast<char>(wParam);
            if (c == '\b') {
                if (!w->text.empty()) w->text.pop_back();
            } else {
                if ((w->style & ES_NUMBER) && (c < '0' || c > '9')) return 0;
                if (w->textLimit && w->text.size() >= w->textLimit) return 0;
                w->text.push_back(c);
            }
            InvalidateRect(w->handle, nullptr, TRUE);
            Notify(w, EN_CHANGE);
            return 0;
        }
        case UIM_TYPE: {
            // Takes ownership of the string: the sender must allocate it with new and not touch it
            // afterwards, since it is deleted when this case ends.
            std::unique_ptr<std::string> text(reinterpret_cast<std::string*>(lParam));
            // Each byte goes through WM_CHAR, so typed text meets the same rules as single keys
            // and the parent hears of each accepted character. The unsigned cast keeps bytes above
            // 127 from being sign-extended.
            for (char c : *text) EditMessage(w, WM_CHAR, static_cast<unsigned char>(c), 0);
            return 0;
        }
        // The up arrow asks for one step forward and the down arrow for one step back; UIM_SPIN
        // decides from the range whether forward means a larger number.
        case WM_KEYDOWN:
            // An up-down with arrow keys over its buddy takes them.
            if (wParam == VK_UP || wParam == VK_DOWN)
                if (HWND spin = UpDownOf(w))
                    SendMessageA(spin, UIM_SPIN, wParam == VK_UP ? 1 : static_cast<WPARAM>(-1), 0);
            return 0;
        case WM_KILLFOCUS: Notify(w, EN_KILLFOCUS); return 0;
        default: return std::nullopt;
    }
}

// --- combo box (drop-down list) ---
void PaintCombo(const WindowPtr& w, HDC dc) {
    RECT all = Client(w->handle);
    FontMetrics m = MetricsOf([&] {
        LOGFONTA f = DialogLogFont();
        FontOfHandle(FontOf(w->handle), f);
        return f;
    }());
    // A combo's window height can include its drop-down part, so only a strip at the top is drawn
    // as the field. A font height of 13 in a window 100 high gives a strip of 21 pixels.
    RECT r{0, 0, all.right, std::min<LONG>(all.bottom, m.height + 8)};
    Fill(dc, r, w->enabled ? GetSysColor(COLOR_WINDOW) : GetSysColor(COLOR_BTNFACE));
    Edge3D(dc, r, true);
    RECT button{r.right - 2 - 16, 2, r.right - 2, r.bottom - 2};
    Fill(dc, button, GetSysColor(COLOR_BTNFACE));
    Edge3D(dc, button, false);
    int cx = (button.left + button.right) / 2, cy = (button.top + button.bottom) / 2 - 1;
    // The arrow is four rows that lose a pixel at both ends each time: 7, 5, 3 and 1 pixels wide.
    for (int i = 0; i < 4; ++i) Fill(dc, RECT{cx - 3 + i, cy + i, cx + 4 - i, cy + i + 1}, TextColor(w));
    // With no selection cursel is -1 and the field stays blank; the test also guards the index
    // into items.
    if (w->cursel >= 0 && w->cursel < static_cast<int>(w->items.size())) {
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, TextColor(w));
        RECT text{4, 2, button.left - 2, r.bottom - 2};
        DrawTextA(dc, w->items[w->cursel].c_str(), -1, &text, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    }
}

// Serves both CB_ADDSTRING and CB_INSERTSTRING and returns the index where the item ended up,
// which can differ from the one asked for. An index outside the list appends, and null text is
// stored as an empty string.
int InsertItem(const WindowPtr& w, int index, const char* text) {
    std::string s = text ? text : "";
    if (index < 0 || index > static_cast<int>(w->items.size())) index = static_cast<int>(w->items.size());
    // Sorting overrides the requested index. The new item goes after the entries that are smaller
    // or equal when case is ignored, so duplicates keep their order of arrival: "b" added to a, B,
    // c gets index 2. This relies on the list being sorted already.
    if (w->style & CBS_SORT) {
        index = 0;
        while (index < static_cast<int>(w->items.size()) &&
               strcasecmp(w->items[index].c_str(), s.c_str()) <= 0)
            ++index;
    }
    w->items.insert(w->items.begin() + index, s);
    // Keeps the same entry selected when something goes in at or before it: a selection at 1 moves
    // to 2 after an insertion at 1. A cursel of -1 is below each possible index and stays.
    if (w->cursel >= index) ++w->cursel;
    return index;
}

// A choice made by the user: unlike CB_SETCURSEL it is refused while the control is disabled, and
// it sends CBN_SELCHANGE. An index outside the list is ignored, so callers can pass cursel + 1
// without checking for the end. Choosing the current entry again still notifies.
void UserSelect(const WindowPtr& w, int index) {
    if (!w->enabled || index < 0 || index >= static_cast<int>(w->items.size())) return;
    w->cursel = index;
    InvalidateRect(w->handle, nullptr, TRUE);
    Notify(w, CBN_SELCHANGE);
}

std::optional<LRESULT> ComboMessage(const WindowPtr& w, UINT message, WPARAM wParam, LPARAM lParam) {
    // Read before a message changes the list, which is why CB_DELETESTRING returns count - 1 for
    // the number of entries left.
    const int count = static_cast<int>(w->items.size());
    switch (message) {
        case CB_ADDSTRING: return InsertItem(w, -1, reinterpret_cast<const char*>(lParam));
        case CB_INSERTSTRING: {
            int index = static_cast<int>(static_cast<INT_PTR>(wParam));
            // Only an index beyond the end fails. An index equal to count appends, and so does -1,
            // through InsertItem.
            if (index > count) return CB_ERR;
            return InsertItem(w, index, reinterpret_cast<const char*>(lParam));
        }
        case CB_DELETESTRING: {
            int index = static_cast<int>(wParam);
            if (index < 0 || index >= count) return CB_ERR;
            w->items.erase(w->items.begin() + index);
            // Deleting the selected entry leaves nothing selected. Deleting an earlier one moves
            // the index down so that it still names the same entry: a selection at 3 becomes 2
            // when entry 1 goes.
            if (w->cursel == index)
                w->cursel = -1;
            else if (w->cursel > index)
                --w->cursel;
            InvalidateRect(w->handle, nullptr, TRUE);
            return count - 1;
        }
        case CB_RESETCONTENT:
            w->items.clear();
            w->cursel = -1;
            InvalidateRect(w->handle, nullptr, TRUE);
            return 0;
        case CB_GETCOUNT: return count;
        case CB_GETCURSEL: return w->cursel;
        case CB_SETCURSEL: {
            int index = static_cast<int>(static_cast<INT_PTR>(wParam));
            // An index without an entry clears the selection, and says so.
            w->cursel = index >= 0 && index < count ? index : -1;
            InvalidateRect(w->handle, nullptr, TRUE);
            return w->cursel == index ? index : CB_ERR;
        }
        case CB_GETLBTEXTLEN: {
            int index = static_cast<int>(wParam);
            return index >= 0 && index < count ? static_cast<LRESULT>(w->items[index].size()) : CB_ERR;
        }
        case CB_GETLBTEXT: {
            int index = static_cast<int>(wParam);
            if (index < 0 || index >= count || !lParam) return CB_ERR;
            // The terminating zero is copied too, and the message carries no buffer size, so the
            // sender's buffer must hold the length from CB_GETLBTEXTLEN plus one.
            std::memcpy(reinterpret_cast<char*>(lParam), w->items[index].c_str(), w->items[index].size() + 1);
            return static_cast<LRESULT>(w->items[index].size());
        }
        case CB_FINDSTRINGEXACT: {
            const char* s = reinterpret_cast<const char*>(lParam);
            int start = static_cast<int>(static_cast<INT_PTR>(wParam));
            // The search starts after the given index and wraps around, testing that index last:
            // with 4 entries and a start of 1 the order is 2, 3, 0, 1. A negative start searches
            // from 0 upwards. Null text finds nothing.
            for (int k = 1; k <= count && s; ++k) {
                int i = (start + k) % count;
                if (start < 0) i = k - 1;
                if (strcasecmp(w->items[i].c_str(), s) == 0) return i;
            }
            return CB_ERR;
        }
        case UIM_SELECT: UserSelect(w, static_cast<int>(wParam)); return 0;
        case WM_KEYDOWN:
            if (wParam == VK_DOWN) UserSelect(w, w->cursel + 1);
            // With nothing selected the up arrow picks the first entry. On the first entry it asks
            // for -1, which UserSelect ignores.
            if (wParam == VK_UP) UserSelect(w, w->cursel < 0 ? 0 : w->cursel - 1);
            return 0;
        default: return std::nullopt;
    }
}

// --- trackbar ---
bool Vertical(const WindowPtr& w) {
    return (w->style & TBS_VERT) != 0;
}

// Keeps a position within the range. std::clamp requires low <= high, so a maximum below the
// minimum counts as the minimum: a range of 10 to 5 gives 10 for each position. The wide parameter
// lets a large value be clamped before it is narrowed to int.
int ClampPos(const WindowPtr& w, LONG_PTR pos) {
    return static_cast<int>(std::clamp<LONG_PTR>(pos, w->rangeMin, std::max(w->rangeMin, w->rangeMax)));
}

void PaintTrackbar(const WindowPtr& w, HDC dc) {
    RECT r = Client(w->handle);
    const bool vertical = Vertical(w);
    const int length = vertical ? r.bottom : r.right;
    const int breadth = vertical ? r.right : r.bottom;
    // The thumb is 21 pixels across the track, or 4 less than the control's breadth when that is
    // under 21: a breadth of 20 gives 16.
    const int thumbLong = 11, thumbShort = 21 > breadth ? breadth - 4 : 21;
    const int margin = 8;
    // Both span and range are kept at 1 or more. range is a divisor below, and a control shorter
    // than its two margins would otherwise get a negative track.
    const int span = std::max(length - 2 * margin, 1);
    const int range = std::max(w->rangeMax - w->rangeMin, 1);
    // Turns a value into a pixel along the track. With a range of 0 to 100 and a length of 116,
    // span is 100 and the value 50 lands at 58. The product is formed as long long because a wide
    // range times the span can exceed an int.
    auto at = [&](int value) {
        return margin + static_cast<int>(static_cast<long long>(value - w->rangeMin) * span / range);
    };
    const int centre = breadth / 2;
    // The channel
    RECT channel = vertical ? RECT{centre - 2, margin - 2, centre + 2, length - margin + 2}
                            : RECT{margin - 2, centre - 2, length - margin + 2, centre + 2};
    Edge3D(dc, channel, true);
    // Tick marks
    if ((w->style & TBS_AUTOTICKS) && !(w->style & TBS_NOTICKS)) {
        // A step of zero would keep the tick loop below from ending.
        int freq = std::max(w->tickFreq, 1);
        auto tick = [&](int value, int size) {
            int p = at(value);
            bool both = (w->style & TBS_BOTH) != 0;
            bool topLeft = both || (w->style & TBS_TOP);
            bool bottomRight = both || !(w->style & TBS_TOP);
            // Ticks start two pixels beyond the thumb's edge so that the thumb does not cover
            // them: a thumb of 21 puts them 12 pixels from the centre.
            int off = thumbShort / 2 + 2;
            if (vertical) {
                if (topLeft) Fill(dc, RECT{centre - off - size, p, centre - off, p + 1}, 0);
                if (bottomRight) Fill(dc, RECT{centre + off, p, centre + off + size, p + 1}, 0);
            } else {
                if (topLeft) Fill(dc, RECT{p, centre - off - size, p + 1, centre - off}, 0);
                if (bottomRight) Fill(dc, RECT{p, centre + off, p + 1, centre + off + size}, 0);
            }
        };
        for (int v = w->rangeMin; v <= w->rangeMax; v += freq) tick(v, 3);
        // The two ends get longer marks of their own. This also marks a maximum that the step
        // misses: 0 to 10 in steps of 4 gives 0, 4 and 8, and then 10 from here.
        tick(w->rangeMin, 4);
        tick(w->rangeMax, 4);
    }
    // The thumb
    int p = at(w->pos);
    // Right and bottom edges are exclusive, hence the + 1: a length of 11 runs from p - 5 to p + 6
    // and has p in its middle.
    RECT thumb = vertical ? RECT{centre - thumbShort / 2, p - thumbLong / 2, centre + thumbShort / 2 + 1,
                                 p + thumbLong / 2 + 1}
                          : RECT{p - thumbLong / 2, centre - thumbShort / 2, p + thumbLong / 2 + 1,
                                 centre + thumbShort / 2 + 1};
    Fill(dc, thumb, GetSysColor(COLOR_BTNFACE));
    Edge3D(dc, thumb, false);
}

// The orientation decides between WM_VSCROLL and WM_HSCROLL. Only the low 16 bits of the position
// fit into the message, so a parent with a wider range has to ask with TBM_GETPOS.
void NotifyScroll(const WindowPtr& w, UINT code) {
    if (!w->parent) return;
    SendMessageA(w->parent, Vertical(w) ? WM_VSCROLL : WM_HSCROLL,
                 MAKEWPARAM(static_cast<WORD>(code), static_cast<WORD>(w->pos)),
                 reinterpret_cast<LPARAM>(w->handle));
}

// Each change of the range clamps the position again at once, so the thumb is not left outside it.
// For the position and range messages wParam says whether to repaint. They do not notify the
// parent; UIM_SETPOS and the arrow keys, which stand for the user, do.
std::optional<LRESULT> TrackbarMessage(const WindowPtr& w, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case TBM_GETPOS: return w->pos;
        case TBM_GETRANGEMIN: return w->rangeMin;
        case TBM_GETRANGEMAX: return w->rangeMax;
        case TBM_SETPOS:
            w->pos = ClampPos(w, lParam);
            if (wParam) InvalidateRect(w->handle, nullptr, TRUE);
            return 0;
        case TBM_SETRANGE:
            // The minimum is in the low word and the maximum in the high word. The cast to short
            // restores the sign: 0xFFF6 becomes -10.
            w->rangeMin = static_cast<short>(LOWORD(static_cast<DWORD_PTR>(lParam)));
            w->rangeMax = static_cast<short>(HIWORD(static_cast<DWORD_PTR>(lParam)));
            w->pos = ClampPos(w, w->pos);
            if (wParam) InvalidateRect(w->handle, nullptr, TRUE);
            return 0;
        case TBM_SETRANGEMIN:
            w->rangeMin = static_cast<int>(lParam);
            w->pos = ClampPos(w, w->pos);
            if (wParam) InvalidateRect(w->handle, nullptr, TRUE);
            return 0;
        case TBM_SETRANGEMAX:
            w->rangeMax = static_cast<int>(lParam);
            w->pos = ClampPos(w, w->pos);
            if (wParam) InvalidateRect(w->handle, nullptr, TRUE);
            return 0;
        case TBM_SETTICFREQ:
            w->tickFreq = std::max(static_cast<int>(wParam), 1);
            InvalidateRect(w->handle, nullptr, TRUE);
            return 0;
        case TBM_SETPAGESIZE: return std::exchange(w->pageSize, static_cast<int>(lParam));
        case UIM_SETPOS:
            // A drag to the position: the thumb moves, then the release.
            if (!w->enabled) return 0;
            w->pos = ClampPos(w, static_cast<LONG_PTR>(static_cast<INT_PTR>(wParam)));
            InvalidateRect(w->handle, nullptr, TRUE);
            // The position is already final when the first of the three codes goes out, so the
            // parent reads the same value in each of them unless it changes the value itself.
            NotifyScroll(w, TB_THUMBTRACK);
            NotifyScroll(w, TB_THUMBPOSITION);
            NotifyScroll(w, TB_ENDTRACK);
            return 0;
        case WM_KEYDOWN: {
            // Down and right raise the value, up and left lower it, and other keys are swallowed.
            // At the end of the range the position stays, but the parent still gets both codes.
            int step = wParam == VK_DOWN || wParam == VK_RIGHT ? 1
                       : wParam == VK_UP || wParam == VK_LEFT  ? -1
                                                               : 0;
            if (!step) return 0;
            w->pos = ClampPos(w, w->pos + step);
            InvalidateRect(w->handle, nullptr, TRUE);
            NotifyScroll(w, step > 0 ? TB_LINEDOWN : TB_LINEUP);
            NotifyScroll(w, TB_ENDTRACK);
            return 0;
        }
        default: return std::nullopt;
    }
}

// --- up-down ---
HWND UpDownOf(const WindowPtr& edit) {
    // The link between the two is stored in the up-down's buddy field, so the edit's siblings are
    // searched for an up-down that names it. One without UDS_ARROWKEYS is passed over, and the
    // first match wins.
    if (!edit->parent) return nullptr;
    WindowPtr parent = Find(edit->parent);
    if (!parent) return nullptr;
    for (HWND c : parent->children)
        if (WindowPtr s = Find(c);
            s && s->kind == ControlKind::UpDown && s->buddy == edit->handle && (s->style & UDS_ARROWKEYS))
            return c;
    return nullptr;
}

// Shows pos as decimal text in the buddy. ReadBuddy tests the same two conditions, so without
// UDS_SETBUDDYINT the buddy's text is neither written nor read.
void WriteBuddy(const WindowPtr& w) {
    if (!(w->style & UDS_SETBUDDYINT) || !w->buddy) return;
    SetWindowTextA(w->buddy, std::to_string(w->pos).c_str());
}

// The handle is stored even when it is null or names no window, and then nothing is moved. Null
// therefore detaches the up-down from its buddy.
void AttachBuddy(const WindowPtr& w, HWND buddy) {
    w->buddy = buddy;
    WindowPtr b = Find(buddy);
    if (!b) return;
    if (w->style & (UDS_ALIGNRIGHT | UDS_ALIGNLEFT)) {
        // The buddy gives up the width the arrows take, and the arrows sit where it ended.
        LONG width = w->rect.right - w->rect.left;
        if (width <= 0) width = 16;
        RECT br = b->rect;
        if (w->style & UDS_ALIGNRIGHT) {
            // With a buddy from 0 to 100 and arrows 16 wide, the buddy now ends at 86 and the
            // arrows take 84 to 100, so they overlap by two pixels.
            b->rect.right = br.right - width + 2;
            w->rect = RECT{b->rect.right - 2, br.top, br.right, br.bottom};
        } else {
            // The mirror image: the same buddy starts at 14 and the arrows take 0 to 16.
            b->rect.left = br.left + width - 2;
            w->rect = RECT{br.left, br.top, b->rect.left + 2, br.bottom};
        }
        InvalidateRect(buddy, nullptr, TRUE);
    }
}

void PaintUpDown(const WindowPtr& w, HDC dc) {
    RECT r = Client(w->handle);
    RECT up{0, 0, r.right, r.bottom / 2}, down{0, r.bottom / 2, r.right, r.bottom};
    for (auto [box, pointsUp] : {std::pair{up, true}, std::pair{down, false}}) {
        Fill(dc, box, GetSysColor(COLOR_BTNFACE));
        Edge3D(dc, box, false);
        int cx = (box.left + box.right) / 2, cy = (box.top + box.bottom) / 2;
        for (int i = 0; i < 3; ++i) {
            // Row i is 2i + 1 pixels wide, so the tip is drawn first. The up arrow starts at cy -
            // 1 and widens downwards; the down arrow starts at cy + 1 and widens upwards.
            int y = pointsUp ? cy - 1 + i : cy + 1 - i;
            Fill(dc, RECT{cx - i, y, cx + i + 1, y + 1}, TextColor(w));
        }
    }
}

// Takes over what the user typed into the buddy. On false the text was not a whole number within
// the range, and pos keeps its last value. Without a buddy to read, pos itself is the answer and
// the result is true.
bool ReadBuddy(const WindowPtr& w) {
    if (!(w->style & UDS_SETBUDDYINT) || !w->buddy) return true;
    char text[32] = {};
    GetWindowTextA(w->buddy, text, sizeof text);
    int value = 0;
    auto [end, ec] = std::from_chars(text, text + std::strlen(text), value);
    int low = std::min(w->rangeMin, w->rangeMax), high = std::max(w->rangeMin, w->rangeMax);
    // The test on end refuses trailing characters: "12a" parses as 12 but stops at the a. Empty
    // text, a leading space or a plus sign already fails in from_chars.
    if (ec != std::errc() || *end != 0 || value < low || value > high) return false;
    w->pos = value;
    return true;
}

std::optional<LRESULT> UpDownMessage(const WindowPtr& w, UINT message, WPARAM wParam, LPARAM lParam) {
    // Sorted limits for clamping, since rangeMin may be the larger of the two. The stored order is
    // left alone because UIM_SPIN takes the direction from it.
    int low = std::min(w->rangeMin, w->rangeMax), high = std::max(w->rangeMin, w->rangeMax);
    switch (message) {
        case UDM_SETRANGE:
            // Here the low word is the maximum and the high word the minimum, the reverse of
            // TBM_SETRANGE. The position is not clamped until it is next set or spun.
            w->rangeMax = static_cast<short>(LOWORD(static_cast<DWORD_PTR>(lParam)));
            w->rangeMin = static_cast<short>(HIWORD(static_cast<DWORD_PTR>(lParam)));
            return 0;
        case UDM_SETRANGE32:
            w->rangeMin = static_cast<int>(static_cast<INT_PTR>(wParam));
            w->rangeMax = static_cast<int>(lParam);
            return 0;
        case UDM_GETRANGE: return MAKELONG(static_cast<WORD>(w->rangeMax), static_cast<WORD>(w->rangeMin));
        case UDM_GETRANGE32:
            if (wParam) *reinterpret_cast<int*>(wParam) = w->rangeMin;
            if (lParam) *reinterpret_cast<int*>(lParam) = w->rangeMax;
            return 0;
        case UDM_SETPOS:
        case UDM_SETPOS32: {
            int value = message == UDM_SETPOS ? static_cast<short>(LOWORD(static_cast<DWORD_PTR>(lParam)))
                                              : static_cast<int>(lParam);
            int previous = w->pos;
            w->pos = std::clamp(value, low, high);
            // The buddy shows the clamped value, not the requested one. The parent gets no
            // WM_VSCROLL for a position set by message.
            WriteBuddy(w);
            return previous;
        }
        case UDM_GETPOS: {
            bool ok = ReadBuddy(w);
            // The high word is 1 when the buddy's text could not be used; the low word then still
            // carries the last good position. Only 16 bits of it fit here, while UDM_GETPOS32
            // returns all of it.
            return MAKELONG(static_cast<WORD>(w->pos), ok ? 0 : 1);
        }
        case UDM_GETPOS32: {
            bool ok = ReadBuddy(w);
            // The flag reports an error, so it is the opposite of ReadBuddy's result.
            if (lParam) *reinterpret_cast<BOOL*>(lParam) = ok ? FALSE : TRUE;
            return w->pos;
        }
        case UDM_SETBUDDY: {
            HWND previous = w->buddy;
            AttachBuddy(w, reinterpret_cast<HWND>(wParam));
            return reinterpret_cast<LRESULT>(previous);
        }
        case UDM_GETBUDDY: return reinterpret_cast<LRESULT>(w->buddy);
        case UIM_SPIN: {
            if (!w->enabled) return 0;
            // Spinning continues from the number now in the buddy. If that text is unusable, it
            // continues from the last good position.
            ReadBuddy(w);
            int steps = static_cast<int>(static_cast<INT_PTR>(wParam));
            // With a range that runs downwards, such as 100 to 0, a step forward lowers the
            // number: 5 becomes 4.
            int direction = w->rangeMax >= w->rangeMin ? 1 : -1;
            long long value = w->pos + static_cast<long long>(steps) * direction;
            if (w->style & UDS_WRAP) {
                long long span = high - low + 1;
                // In a range of 0 to 9, one step up from 9 gives 10 and wraps to 0. The remainder
                // of a negative number is negative in C++, so span is added before the second %:
                // -1 becomes 9.
                value = low + (((value - low) % span) + span) % span;
            }
            w->pos = static_cast<int>(std::clamp<long long>(value, low, high));
            WriteBuddy(w);
            // Sent after the buddy's text is written, so a handler finds the position and the text
            // in agreement.
            if (w->parent)
                SendMessageA(w->parent, WM_VSCROLL, MAKEWPARAM(TB_THUMBPOSITION, static_cast<WORD>(w->pos)),
                             reinterpret_cast<LPARAM>(w->handle));
            return 0;
        }
        default: return std::nullopt;
    }
}

// --- tab control ---
struct TabLayout {
    // One rectangle for each entry of items, in the same order, so an index means the same tab in
    // both.
    std::vector<RECT> tabs;
    RECT body;
};

// Measures with the font selected in dc, so that must be the font the tabs are drawn with. Each
// tab is 12 pixels wider than its text and starts where the one before ends: texts 30 and 20 wide
// give 2 to 44 and 44 to 76.
TabLayout LayoutTabs(const WindowPtr& w, HDC dc) {
    TabLayout layout;
    RECT r = Client(w->handle);
    TEXTMETRICA tm;
    GetTextMetricsA(dc, &tm);
    int height = tm.tmHeight + 6;
    int x = 2;
    for (auto& item : w->items) {
        SIZE size;
        GetTextExtentPoint32A(dc, item.c_str(), -1, &size);
        layout.tabs.push_back(RECT{x, 2, x + size.cx + 12, 2 + height});
        x += size.cx + 12;
    }
    layout.body = RECT{0, 2 + height, r.right, r.bottom};
    return layout;
}

void PaintTab(const WindowPtr& w, HDC dc) {
    TabLayout layout = LayoutTabs(w, dc);
    Fill(dc, Client(w->handle), GetSysColor(COLOR_BTNFACE));
    // The page's edge is drawn before the tabs because the selected tab has to paint over part of
    // it.
    Edge3D(dc, layout.body, false);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    for (size_t i = 0; i < layout.tabs.size(); ++i) {
        RECT t = layout.tabs[i];
        bool selected = static_cast<int>(i) == w->cursel;
        // The selected tab grows by two pixels to the left, right and top, and by one at the
        // bottom. That last pixel covers the page's top edge, so the tab and the page look joined.
        if (selected) t = RECT{t.left - 2, t.top - 2, t.right + 2, t.bottom + 1};
        Fill(dc, t, GetSysColor(COLOR_BTNFACE));
        Fill(dc, RECT{t.left, t.top + 1, t.left + 1, t.bottom}, GetSysColor(COLOR_BTNHIGHLIGHT));
        Fill(dc, RECT{t.left + 1, t.top, t.right - 1, t.top + 1}, GetSysColor(COLOR_BTNHIGHLIGHT));
        Fill(dc, RECT{t.right - 2, t.top + 1, t.right - 1, t.bottom}, GetSysColor(COLOR_BTNSHADOW));
        Fill(dc, RECT{t.right - 1, t.top + 2, t.right, t.bottom}, GetSysColor(COLOR_3DDKSHADOW));
        RECT text{t.left, t.top + 2, t.right, t.bottom};
        DrawTextA(dc, w->items[i].c_str(), -1, &text, DT_SINGLELINE | DT_CENTER | DT_NOPREFIX);
    }
}

// The path of a user's choice. The parent is asked first with TCN_SELCHANGING, and a nonzero
// answer keeps the old tab. TCN_SELCHANGE follows once cursel is new, so its handler can read the
// new index. An index outside the tabs, or the current one, sends nothing, which also stops the
// arrow keys at both ends.
LRESULT SelectTab(const WindowPtr& w, int index) {
    if (index < 0 || index >= static_cast<int>(w->items.size()) || index == w->cursel) return 0;
    NMHDR hdr{w->handle, static_cast<UINT_PTR>(w->id), TCN_SELCHANGING};
    if (w->parent &&
        SendMessageA(w->parent, WM_NOTIFY, static_cast<WPARAM>(w->id), reinterpret_cast<LPARAM>(&hdr)))
        return 0;
    w->cursel = index;
    InvalidateRect(w->handle, nullptr, TRUE);
    hdr.code = TCN_SELCHANGE;
    if (w->parent)
        SendMessageA(w->parent, WM_NOTIFY, static_cast<WPARAM>(w->id), reinterpret_cast<LPARAM>(&hdr));
    return 0;
}

}  // namespace

// The layout of the item that lParam points to in TCM_INSERTITEMA. The sender fills in this
// memory, so the order and types of the fields must not change, even though only pszText is read
// here.
struct TCITEMA_ {
    UINT mask;
    DWORD dwState;
    DWORD dwStateMask;
    LPSTR pszText;
    int cchTextMax;
    int iImage;
    LPARAM lParam;
};

std::optional<LRESULT> TabMessage(const WindowPtr& w, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case TCM_INSERTITEMA: {
            auto* item = reinterpret_cast<const TCITEMA_*>(lParam);
            // An index past the end appends, and a negative one inserts at the front.
            int index = std::clamp(static_cast<int>(wParam), 0, static_cast<int>(w->items.size()));
            w->items.insert(w->items.begin() + index, item && item->pszText ? item->pszText : "");
            // As soon as there is a tab, one is selected; the parent is not notified of this.
            if (w->cursel < 0) w->cursel = 0;
            InvalidateRect(w->handle, nullptr, TRUE);
            return index;
        }
        case TCM_GETITEMCOUNT: return static_cast<LRESULT>(w->items.size());
        case TCM_GETCURSEL: return w->cursel;
        // Selects without the TCN messages that UIM_SELECT and the arrow keys send, so the caller
        // has to switch its page itself. An index outside the tabs returns -1 and changes nothing.
        case TCM_SETCURSEL: {
            int index = static_cast<int>(wParam);
            if (index < 0 || index >= static_cast<int>(w->items.size())) return -1;
            int previous = w->cursel;
            w->cursel = index;
            InvalidateRect(w->handle, nullptr, TRUE);
            return previous;
        }
        case UIM_SELECT: return SelectTab(w, static_cast<int>(wParam));
        case WM_KEYDOWN:
            if (wParam == VK_RIGHT) SelectTab(w, w->cursel + 1);
            if (wParam == VK_LEFT) SelectTab(w, w->cursel - 1);
            return 0;
        default: return std::nullopt;
    }
}

// The window procedure of all the controls here: the window's kind picks the painter for WM_PAINT
// and the message function for the rest. A handle that Find does not know gets 0.
LRESULT ControlProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    WindowPtr w = Find(hwnd);
    if (!w) return 0;
    if (message == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        if (dc) {
            switch (w->kind) {
                case ControlKind::Static: PaintStatic(w, dc); break;
                case ControlKind::Button: PaintButton(w, dc); break;
                case ControlKind::Edit: PaintEdit(w, dc); break;
                case ControlKind::Combo: PaintCombo(w, dc); break;
                case ControlKind::Trackbar: PaintTrackbar(w, dc); break;
                case ControlKind::UpDown: PaintUpDown(w, dc); break;
                case ControlKind::Tab: PaintTab(w, dc); break;
                default: break;
            }
        }
        // Runs even when BeginPaint gave no DC, so that each begin has its end.
        EndPaint(hwnd, &ps);
        return 0;
    }
    if (message == WM_CREATE && w->kind == ControlKind::UpDown && (w->style & UDS_AUTOBUDDY)) {
        // The buddy is the window just before this one among its siblings, so it has to exist
        // before the up-down is created.
        if (HWND previous = GetWindow(hwnd, GW_HWNDPREV)) AttachBuddy(w, previous);
        return 0;
    }
    if (message == WM_CREATE && w->kind == ControlKind::Trackbar) {
        // Gives a new trackbar the range 0 to 100 until a range message changes it.
        w->rangeMin = 0;
        w->rangeMax = 100;
        return 0;
    }
    if (message == WM_CREATE && w->kind == ControlKind::UpDown) {
        w->rangeMin = 100;  // the control's own default range runs downwards
        w->rangeMax = 0;
        return 0;
    }
    std::optional<LRESULT> r;
    switch (w->kind) {
        case ControlKind::Static: r = StaticMessage(w, message, wParam, lParam); break;
        case ControlKind::Button: r = ButtonMessage(w, message, wParam, lParam); break;
        case ControlKind::Edit: r = EditMessage(w, message, wParam, lParam); break;
        case ControlKind::Combo: r = ComboMessage(w, message, wParam, lParam); break;
        case ControlKind::Trackbar: r = TrackbarMessage(w, message, wParam, lParam); break;
        case ControlKind::UpDown: r = UpDownMessage(w, message, wParam, lParam); break;
        case ControlKind::Tab: r = TabMessage(w, message, wParam, lParam); break;
        default: break;
    }
    // A handled message may well return 0, so only an empty optional, not a zero, leads on to
    // DefWindowProcA.
    if (r) return *r;
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

}  // namespace plat::ui::detail

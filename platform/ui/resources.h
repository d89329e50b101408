// Resources as the project's own data: a module registers a table of dialog templates, strings,
// bitmaps and icons under its instance handle, and LoadStringA, LoadBitmapA, LoadIconA and the dialog
// calls find them there.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/ui/image.h"
#include "platform/ui/wingdi.h"

namespace plat::ui {

// One control of a dialog template, placed in dialog units; it is made visible, as the resource
// compiler makes a template's controls.
struct DialogItem {
    std::string className;  // "BUTTON", "STATIC", "EDIT", "COMBOBOX", TRACKBAR_CLASSA, UPDOWN_CLASSA
    int id = IDC_STATIC;
    DWORD style = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    std::string text;
    WORD image = 0;  // the bitmap (SS_BITMAP) or icon (SS_ICON) resource a static shows
};

struct DialogTemplate {
    WORD id = 0;
    DWORD style = 0;
    short cx = 0, cy = 0;
    std::string title;
    std::string faceName = "MS Sans Serif";
    WORD pointSize = 8;
    std::vector<DialogItem> items;
    // The strings a combo box is filled with when the dialog is made, by control id.
    std::vector<std::pair<int, std::vector<std::string>>> initData;
};

struct StringResource {
    UINT id;
    std::string text;
};

struct BitmapResource {
    WORD id;
    Image image;
};

struct IconResource {
    WORD id;
    std::vector<Image> images;  // each size the group holds, e.g. 32x32 and 16x16
    int colors = 16;
};

struct ResourceTable {
    std::vector<DialogTemplate> dialogs;
    std::vector<StringResource> strings;
    std::vector<BitmapResource> bitmaps;
    std::vector<IconResource> icons;
};

// The table must outlive its registration.
void RegisterResources(HINSTANCE instance, const ResourceTable* table);
void UnregisterResources(HINSTANCE instance);
const ResourceTable* FindResources(HINSTANCE instance);

// An icon's images, largest first, or null when the handle is no icon.
const IconResource* IconOf(HICON icon);

}  // namespace plat::ui

int LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int size);
HBITMAP LoadBitmapA(HINSTANCE instance, LPCSTR name);
HICON LoadIconA(HINSTANCE instance, LPCSTR name);
BOOL DestroyIcon(HICON icon);

// The simulated user in front of the screen: what tests and the rig use to look at windows and act
// on them. Each action is posted to the window's thread, as input is, and takes effect when that
// thread's message loop runs; a picture is taken on the window's thread after it has painted.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/image.h"
#include "platform/ui/winuser.h"

namespace plat::ui {

// Top-level windows of every thread, oldest first.
std::vector<HWND> TopLevelWindows();
// The first top-level window with this caption, or null.
HWND FindTopLevel(std::string_view caption);

bool Click(HWND control);                  // a button, check box or radio button
bool SelectItem(HWND control, int index);  // a combo box's list entry or a tab
bool MoveSlider(HWND trackbar, int position);
bool Spin(HWND updown, int steps);  // positive: the up arrow, negative: the down arrow
bool TypeText(HWND edit, std::string_view text);
bool PressKey(HWND window, WPARAM virtualKey);  // to the focused window of the window's thread, or this one
bool PressCloseBox(HWND topLevel);

// The window as it shows now, after its pending painting; an empty image when there is no window.
Image Capture(HWND window);
// Runs look on the window's thread between two of its messages, and returns once it has run (at
// once when there is no window): what the look reads of that thread's windows is of one moment,
// for one message to the thread instead of one for each question.
void Look(HWND window, const std::function<void()>& look);

struct MessageBoxCall {
    std::string text;
    std::string caption;
    UINT type = 0;
    bool hasOwner = false;
};
// The answer to every MessageBoxA; without one the box takes its first button (IDOK for MB_OK).
void SetMessageBoxHandler(std::function<int(const MessageBoxCall&)> handler);
std::vector<MessageBoxCall> MessageBoxesShown();
void ClearMessageBoxesShown();

// GDI objects and device contexts alive now, stock objects left out: what the programs hold.
size_t GdiObjectCount();

}  // namespace plat::ui

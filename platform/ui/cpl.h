// The Control Panel applet interface: the messages a Control Panel sends to CPlApplet and the packed
// record an applet fills at CPL_INQUIRE.
#pragma once

#include "platform/ui/winuser.h"

constexpr UINT CPL_INIT = 1;
constexpr UINT CPL_GETCOUNT = 2;
constexpr UINT CPL_INQUIRE = 3;
constexpr UINT CPL_SELECT = 4;
constexpr UINT CPL_DBLCLK = 5;
constexpr UINT CPL_STOP = 6;
constexpr UINT CPL_EXIT = 7;
constexpr UINT CPL_NEWINQUIRE = 8;
constexpr UINT CPL_STARTWPARMSA = 9;

#pragma pack(push, 1)
struct CPLINFO {
    int idIcon;
    int idName;
    int idInfo;
    LONG_PTR lData;
};
#pragma pack(pop)
static_assert(sizeof(CPLINFO) == 12 + sizeof(LONG_PTR));

using APPLET_PROC = LONG (*)(HWND window, UINT message, LPARAM parameter1, LPARAM parameter2);

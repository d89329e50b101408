// Resource and control ids of the applet.
#pragma once

constexpr int IDD_MAIN_PAGE = 103;
constexpr int IDD_TUNER_PAGE = 161;
constexpr int IDD_SYSTEM_PAGE = 162;
constexpr unsigned IDS_CPL_NAME = 106;
constexpr unsigned IDS_CPL_INFO = 107;
constexpr unsigned IDS_SHEET_CAPTION = 108;
constexpr int IDI_CPL = 152;

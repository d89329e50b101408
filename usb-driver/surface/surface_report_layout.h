// Where the control surface's 21-byte report keeps each control: byte offsets and bits.
#pragma once

#include "platform/kernel/ntdef.h"

// Byte offsets. A button or status bit is 1 while held; an encoder byte is a free-running counter.
constexpr ULONG REPORT_FADER_COUNT = 4;  // faders 1-4 in bytes 0-3; bytes 4-7 are not read
constexpr ULONG REPORT_MASTER_FADER = 8;
constexpr ULONG REPORT_FADER_BYTES = 9;
constexpr ULONG REPORT_BUTTON_FIRST = 9;  // bytes 9-15
constexpr ULONG REPORT_BUTTON_BYTES = 7;
constexpr ULONG REPORT_TRANSPORT = 9;
constexpr ULONG REPORT_MODE = 10;
constexpr ULONG REPORT_BANDS = 11;
constexpr ULONG REPORT_SEL = 12;
constexpr ULONG REPORT_MUTE = 13;
constexpr ULONG REPORT_STATUS = 14;
constexpr ULONG REPORT_AUX = 15;
constexpr ULONG REPORT_ENCODER_FIRST = 16;  // GAIN, FREQ, Q, PAN, DATA
constexpr ULONG REPORT_ENCODER_COUNT = 5;
constexpr ULONG REPORT_BYTES = REPORT_ENCODER_FIRST + REPORT_ENCODER_COUNT;
static_assert(REPORT_BYTES == 21);

// Byte 9.
constexpr UCHAR BIT_RECORD = 0x01;
constexpr UCHAR BIT_PLAY = 0x02;
constexpr UCHAR BIT_STOP = 0x04;
constexpr UCHAR BIT_FFWD = 0x08;
constexpr UCHAR BIT_REW = 0x10;
constexpr UCHAR BIT_SOLO = 0x20;
constexpr UCHAR BIT_REC = 0x40;
constexpr UCHAR BIT_NULL = 0x80;
// Byte 10.
constexpr UCHAR BIT_MON = 0x01;
constexpr UCHAR BIT_BANKL = 0x02;
constexpr UCHAR BIT_BANKR = 0x04;
constexpr UCHAR BIT_SET = 0x20;
constexpr UCHAR BIT_ANA = 0x80;
// Byte 11: the band buttons HI, HIMID, LOMID, LO.
constexpr UCHAR BAND_BITS_SHIFT = 2;
constexpr UCHAR BAND_BITS = 0x3C;
// Byte 14.
constexpr UCHAR STATUS_BITS = 0x07;  // INACTIVE, BIT, SLIP

enum ReportEncoder : UCHAR { ENCODER_GAIN, ENCODER_FREQ, ENCODER_Q, ENCODER_PAN, ENCODER_DATA };

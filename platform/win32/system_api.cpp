/*
 * Copies a fixed path and wraps C string functions with null checks; the string copies take no
 * size, so the destination must have room for the result and its NUL.
 */
#include "platform/win32/system_api.h"

#include <cstring>

UINT GetSystemDirectoryA(LPSTR buffer, UINT size) {
    const UINT length = static_cast<UINT>(std::strlen(kSystemDirectory));
    // The path has 19 characters: a size of 19 returns 20, and a size of 20 is enough.
    if (!buffer || size <= length) return length + 1;
    std::memcpy(buffer, kSystemDirectory, length + 1);
    return length;
}

// As kernel32's, null for a null argument instead of a fault.
LPSTR lstrcpyA(LPSTR destination, LPCSTR source) {
    if (!destination || !source) return nullptr;
    return std::strcpy(destination, source);
}

LPSTR lstrcatA(LPSTR destination, LPCSTR source) {
    if (!destination || !source) return nullptr;
    return std::strcat(destination, source);
}

int lstrlenA(LPCSTR text) {
    return text ? static_cast<int>(std::strlen(text)) : 0;
}

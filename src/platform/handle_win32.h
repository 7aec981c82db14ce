// How the Windows sources keep a system handle in a TPlatformHandle. Kernel handles (events,
// files, devices, sockets) carry only 32 significant bits, also in a 64-bit process, so the
// value is kept sign-extended in the int: INVALID_HANDLE_VALUE becomes NoPlatformHandle.
#pragma once

// winsock2.h must come before windows.h.
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <string>

#include "platform/readiness.h"

namespace vantor {

inline HANDLE HandleFromPlatform(TPlatformHandle handle) {
    return reinterpret_cast<HANDLE>(static_cast<INT_PTR>(handle));
}
inline TPlatformHandle PlatformFromHandle(HANDLE handle) {
    return static_cast<TPlatformHandle>(reinterpret_cast<INT_PTR>(handle));
}

// Shared by the Windows file sources (defined in output_file_win32.cpp): the errno value a
// Win32 error stands for, and a UTF-8 path as the system's UTF-16 (empty when it is not UTF-8).
int ErrnoFromWin32(DWORD error);
std::wstring WidePath(const std::string& path);

}  // namespace vantor

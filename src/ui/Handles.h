#pragma once
#include <windows.h>
#include <objbase.h>

#include <utility>

// Owns one handle and frees it once. `Free` is the system call that frees it.
template <typename T, auto Free>
class TOwned {
public:
    TOwned() = default;
    explicit TOwned(T handle) : FHandle(handle) {}
    TOwned(TOwned&& other) noexcept : FHandle(std::exchange(other.FHandle, T{})) {}
    TOwned& operator=(TOwned&& other) noexcept
    {
        Reset(std::exchange(other.FHandle, T{}));
        return *this;
    }
    TOwned(const TOwned&) = delete;
    TOwned& operator=(const TOwned&) = delete;
    ~TOwned() { Reset(); }

    T Get() const { return FHandle; }
    explicit operator bool() const { return FHandle != T{}; }
    T Release() { return std::exchange(FHandle, T{}); }
    void Reset(T handle = T{})
    {
        if (FHandle != T{})
            Free(FHandle);
        FHandle = handle;
    }

private:
    T FHandle{};
};

namespace handles_detail {
inline void DeleteGdiObject(HGDIOBJ object) { ::DeleteObject(object); }
} // namespace handles_detail

template <typename T>
void ReleaseComObject(T* object)
{
    object->Release();
}
// What the shell hands out (item-identifier lists, paths) goes back to the COM allocator.
inline void FreeCoTaskMemory(void* list) { ::CoTaskMemFree(list); }

using TOwnedHandle = TOwned<HANDLE, &::CloseHandle>;
using TOwnedWindow = TOwned<HWND, &::DestroyWindow>;
using TOwnedMenu = TOwned<HMENU, &::DestroyMenu>;
using TOwnedIcon = TOwned<HICON, &::DestroyIcon>;
using TOwnedEnhMetaFile = TOwned<HENHMETAFILE, &::DeleteEnhMetaFile>;
using TOwnedFont = TOwned<HFONT, &handles_detail::DeleteGdiObject>;
using TOwnedBitmap = TOwned<HBITMAP, &handles_detail::DeleteGdiObject>;
using TOwnedBrush = TOwned<HBRUSH, &handles_detail::DeleteGdiObject>;
using TOwnedDC = TOwned<HDC, &::DeleteDC>;

// Selects a GDI object into a DC for one scope.
class TSelectObject {
public:
    TSelectObject(HDC dc, HGDIOBJ object) : FDC(dc), FOld(::SelectObject(dc, object)) {}
    ~TSelectObject() { ::SelectObject(FDC, FOld); }
    TSelectObject(const TSelectObject&) = delete;
    TSelectObject& operator=(const TSelectObject&) = delete;

private:
    HDC FDC;
    HGDIOBJ FOld;
};

// A DC for painting one window outside WM_PAINT: its client area, or with `frame` all of it.
class TWindowDC {
public:
    explicit TWindowDC(HWND window, bool frame = false)
        : FWindow(window), FDC(frame ? ::GetWindowDC(window) : ::GetDC(window)) {}
    ~TWindowDC() { ::ReleaseDC(FWindow, FDC); }
    TWindowDC(const TWindowDC&) = delete;
    TWindowDC& operator=(const TWindowDC&) = delete;
    HDC Get() const { return FDC; }

private:
    HWND FWindow;
    HDC FDC;
};

// A window of ours that is never shown (a timer's, or one that other programs
// send messages to), of a class registered on first use. `self` is kept in
// GWLP_USERDATA for `proc`.
HWND CreateHiddenWindow(const wchar_t* className, WNDPROC proc, const wchar_t* title, DWORD exStyle, HWND parent,
                        void* self);

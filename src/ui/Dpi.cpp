/*
 * Gives monitor scale, work areas and window frame sizes, preferring newer system functions where
 * they exist. MonitorDpi() and AdjustWindowRectForDpi() each look their function up once through
 * SystemFunction(), keep the pointer in a static, and fall back to an older call when it is null
 * or fails.
 */
#include "Dpi.h"
#include "Handles.h"

namespace {

template <typename Function>
Function SystemFunction(const wchar_t* module, const char* name)
{
    // A module loaded here is not freed, since callers keep the returned pointer. The result is
    // null when the module or the name is missing.
    HMODULE loaded = ::GetModuleHandleW(module);
    if (!loaded)
        loaded = ::LoadLibraryW(module);
    const FARPROC found = loaded ? ::GetProcAddress(loaded, name) : nullptr;
    // Through void (*)(), which any function pointer may be cast to and from.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(found));
}

BOOL CALLBACK AddWorkArea(HMONITOR monitor, HDC, LPRECT, LPARAM areas)
{
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (::GetMonitorInfoW(monitor, &info))
        reinterpret_cast<std::vector<TRect>*>(areas)->push_back(
            {info.rcWork.left, info.rcWork.top, info.rcWork.right, info.rcWork.bottom});
    // TRUE continues the enumeration, so a monitor that can't be queried is left out without
    // losing the rest.
    return TRUE;
}

} // namespace

int MonitorDpi(const RECT& rect)
{
    // Windows 8.1 and later.
    using TGetDpiForMonitor = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
    static const auto getDpiForMonitor = SystemFunction<TGetDpiForMonitor>(L"shcore.dll", "GetDpiForMonitor");
    UINT dpiX = 0, dpiY = 0;
    if (getDpiForMonitor &&
        SUCCEEDED(getDpiForMonitor(::MonitorFromRect(&rect, MONITOR_DEFAULTTONEAREST), 0 /* effective */, &dpiX,
                                   &dpiY)) &&
        dpiX > 0)
        return static_cast<int>(dpiX);
    // A single value for the screen, whatever monitor `rect` is on.
    const TWindowDC screen(nullptr);
    return ::GetDeviceCaps(screen.Get(), LOGPIXELSX);
}

std::vector<TRect> WorkAreas()
{
    std::vector<TRect> areas;
    ::EnumDisplayMonitors(nullptr, nullptr, &AddWorkArea, reinterpret_cast<LPARAM>(&areas));
    return areas;
}

void AdjustWindowRectForDpi(RECT& rect, DWORD style, DWORD exStyle, int dpi)
{
    // Windows 10, version 1607 and later.
    using TAdjust = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
    static const auto adjustForDpi = SystemFunction<TAdjust>(L"user32.dll", "AdjustWindowRectExForDpi");
    if (!adjustForDpi || !adjustForDpi(&rect, style, FALSE, exStyle, static_cast<UINT>(dpi)))
        ::AdjustWindowRectEx(&rect, style, FALSE, exStyle);
}

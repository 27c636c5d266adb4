// The least a drop window needs: a registered class and a white, borderless
// 119 x 119 window. Built twice: bench_window (start-up and idle baseline)
// and, with BENCH_BLINK, bench_blink, which also blinks a 48 x 48 picture
// every 400 ms the way Quorvane does while a tool runs: a timer toggles the
// picture's visibility and invalidates its rectangle (erased, then drawn or
// not); nothing else wakes it.
// Usage: bench_window [LEFT TOP]   (default 197 112, where Quorvane opens)
#include <windows.h>

#include <cstdlib>

// bench_window_trace marks its steps as Quorvane's traced build does.
#ifdef BENCH_WINDOW_TRACE
#include "batch/Trace.h"
#else
#define QV_TRACE(...) ((void)0)
#endif

namespace {

#ifdef BENCH_BLINK
// Where Quorvane's picture sits in its client area.
const RECT kPicture{36, 34, 36 + 48, 34 + 48};
bool PictureVisible = true;
HICON Picture = nullptr;
#endif

LRESULT CALLBACK WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
#ifdef BENCH_BLINK
    case WM_TIMER:
        PictureVisible = !PictureVisible;
        ::InvalidateRect(window, &kPicture, TRUE);
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = ::BeginPaint(window, &ps);
        if (PictureVisible) // centred in its box, at the icon's own size, as Quorvane draws it
            ::DrawIconEx(dc, kPicture.left + 8, kPicture.top + 8, Picture, 32, 32, 0, nullptr, DI_NORMAL);
        ::EndPaint(window, &ps);
        return 0;
    }
#endif
    case WM_DESTROY:
        ::PostQuitMessage(0);
        return 0;
    default:
        return ::DefWindowProcA(window, message, wParam, lParam);
    }
}

} // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    const int left = __argc > 2 ? std::atoi(__argv[1]) : 197;
    const int top = __argc > 2 ? std::atoi(__argv[2]) : 112;
    WNDCLASSA wc{};
    wc.lpfnWndProc = WndProc;
    wc.hInstance = instance;
    wc.hCursor = ::LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    wc.hbrBackground = static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH));
    wc.lpszClassName = "BenchWindow";
    QV_TRACE("cursor");
    if (!::RegisterClassA(&wc))
        return 1;
    QV_TRACE("class");
    HWND window = ::CreateWindowExA(0, wc.lpszClassName, "bench window", WS_POPUP, left, top, 119, 119,
                                    nullptr, nullptr, instance, nullptr);
    if (!window)
        return 1;
    QV_TRACE("window");
#ifdef BENCH_BLINK
    Picture = ::LoadIconA(nullptr, reinterpret_cast<LPCSTR>(IDI_APPLICATION));
    ::SetTimer(window, 1, 400, nullptr);
#endif
    ::ShowWindow(window, SW_SHOWNORMAL);
    QV_TRACE("shown");
    MSG msg;
    while (::GetMessageA(&msg, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&msg);
        ::DispatchMessageA(&msg);
    }
    return 0;
}

#pragma once
// The display's scale as the system tells it. Functions newer than the
// oldest Windows we run on are looked up when first needed; without them a
// window is laid out at the system's DPI (96 unless the display is scaled).
#include "Scaling.h"

#include <windows.h>

#include <vector>

// The DPI of the monitor that holds most of `rect`, or the nearest one.
int MonitorDpi(const RECT& rect);
// Every monitor's work area, in physical pixels.
std::vector<TRect> WorkAreas();
// AdjustWindowRectEx for a window at `dpi`: caption and frame sizes follow it.
void AdjustWindowRectForDpi(RECT& rect, DWORD style, DWORD exStyle, int dpi);

#pragma once
// Where the drop window opens, free of Windows.
#include "ui/Scaling.h"

#include <vector>

// Where a window at `window` goes so that the user can reach it: where it is
// while at least `reach` x `reach` pixels of it lie on one work area (a
// monitor less its taskbar), else inside the work area nearest to it. A
// borderless window the user cannot reach leaves no way in.
TRect WithinReach(const TRect& window, const std::vector<TRect>& workAreas, int reach);

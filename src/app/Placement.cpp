#include "Placement.h"

#include <algorithm>
#include <limits>

TRect WithinReach(const TRect& window, const std::vector<TRect>& workAreas, int reach)
{
    const TRect* nearest = nullptr;
    long long nearestDistance = std::numeric_limits<long long>::max();
    for (const TRect& area : workAreas) {
        const int across = std::min(window.Right, area.Right) - std::max(window.Left, area.Left);
        const int down = std::min(window.Bottom, area.Bottom) - std::max(window.Top, area.Top);
        if (across >= reach && down >= reach)
            return window;
        // How far apart the two are, along each axis (0 where they overlap).
        const long long dx = std::max({0, area.Left - window.Right, window.Left - area.Right});
        const long long dy = std::max({0, area.Top - window.Bottom, window.Top - area.Bottom});
        if (dx * dx + dy * dy < nearestDistance) {
            nearestDistance = dx * dx + dy * dy;
            nearest = &area;
        }
    }
    if (!nearest)
        return window;
    // Inside it, as near as can be to where it was; a window wider than the
    // area keeps its left edge on screen.
    const int left = std::max(nearest->Left, std::min(window.Left, nearest->Right - window.Width()));
    const int top = std::max(nearest->Top, std::min(window.Top, nearest->Bottom - window.Height()));
    return {left, top, left + window.Width(), top + window.Height()};
}

#pragma once

// A rectangle on the desktop in the toolkit's logical pixels, so the same rule holds at any scale.
struct ScreenRect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;

    bool operator==(const ScreenRect&) const = default;
};

// Where a window opens: at its designed place where that lies inside the screen's free area, else moved
// just far enough to lie inside it. A window larger than the area along one side keeps its top or left
// edge on the area there, so its title and first controls stay in reach. The size is never changed.
ScreenRect PlaceWindow(const ScreenRect& designed, const ScreenRect& available);

#pragma once
// The pixels of the rounded rectangles a page draws, as the rows of a window shape: what a window without a
// compositing manager is cut to, so that its transparent rest shows the desktop rather than black.

#include <span>
#include <vector>

#include "platform/window.hpp"

namespace shell {

// One rectangle per pixel row of each rounded rectangle, in the same pixels, rows with the same span merged. A
// pixel belongs when its centre lies in the shape.
std::vector<platform::Frame> drawn_rows(std::span<const platform::DrawnRect> rects);

} // namespace shell

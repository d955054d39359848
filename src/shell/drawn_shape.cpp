/*
 * Turns rounded rectangles into window-shape rows by testing pixel centres. For each rectangle,
 * add_rows walks the pixel rows, narrows those beside the corner arcs, and appends to one shared
 * list. Overlapping rectangles keep their own rows.
 */
#include "shell/drawn_shape.hpp"

#include <algorithm>
#include <cmath>

namespace shell {
namespace {

// The pixels [first, last) whose centres lie in [from, to).
struct Span {
    double first;
    double last;
};
// Half-open, so rectangles sharing an edge never both claim a pixel: 0.5 to 3.5 gives pixels 0, 1
// and 2.
Span centres_within(double from, double to) {
    return {std::ceil(from - 0.5), std::ceil(to - 0.5)};
}

void add_rows(const platform::DrawnRect& r, std::vector<platform::Frame>& rows) {
    const double left = r.x;
    const double top = r.y;
    const double width = r.width;
    const double height = r.height;
    const double radius = std::clamp(r.radius, 0.0, std::min(width, height) / 2);
    const Span vertical = centres_within(top, top + height);
    const std::size_t first_row = rows.size();
    for (double y = vertical.first; y < vertical.last; ++y) {
        // How far the corner arcs pull this row's ends in, at the row's centre.
        const double above = top + radius - (y + 0.5);
        const double below = (y + 0.5) - (top + height - radius);
        const double d = std::max({above, below, 0.0});
        // For an 8 by 8 square at 0 with radius 4, row 0 has d = 3.5 and inset about 2.06, leaving
        // pixels 2 to 5.
        const double inset = d > 0 ? radius - std::sqrt(std::max(radius * radius - d * d, 0.0)) : 0.0;
        const Span horizontal = centres_within(left + inset, left + width - inset);
        if (horizontal.last <= horizontal.first) {
            continue;
        }
        const platform::Frame row{platform::to_pixels(horizontal.first), platform::to_pixels(y),
                                  static_cast<std::uint32_t>(horizontal.last - horizontal.first), 1};
        // Starting at first_row keeps a row from merging into the previous rectangle's last one.
        platform::Frame* previous = rows.size() > first_row ? &rows.back() : nullptr;
        if (previous && previous->x == row.x && previous->width == row.width &&
            previous->y + static_cast<std::int64_t>(previous->height) == row.y) {
            ++previous->height;
        } else {
            rows.push_back(row);
        }
    }
}

} // namespace

std::vector<platform::Frame> drawn_rows(std::span<const platform::DrawnRect> rects) {
    std::vector<platform::Frame> rows;
    for (const auto& rect : rects) {
        add_rows(rect, rows);
    }
    return rows;
}

} // namespace shell

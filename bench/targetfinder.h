#pragma once

#include "xclient.h"

#include <optional>
#include <vector>

namespace moxabench {

// Tells the target's square from the rectangles of the repaint that showed
// it, as the X server's damage reports them.
class TargetFinder
{
public:
    static constexpr int kSide = 32;

    explicit TargetFinder(XClient &x) : m_x(x) {}

    // `repainted` the repaint's rectangles, `area` the window's, `old` the
    // last target's place (shown again elsewhere, the target repaints its
    // old place too). None when the target cannot be told.
    std::optional<Rect> find(const std::vector<Rect> &repainted, const Rect &area, const std::optional<Rect> &old);

    // The smallest rectangle holding them all; `rects` is not empty.
    static Rect boundsOf(const std::vector<Rect> &rects);

    // Whether the rectangles together cover every pixel of `square`.
    static bool covered(const std::vector<Rect> &rects, const Rect &square);

private:
    std::vector<Rect> wholeSquares(const std::vector<Rect> &repainted, const Rect &area,
                                   const std::optional<Rect> &old) const;
    std::vector<Rect> bandedSquares(const std::vector<Rect> &repainted, const Rect &area,
                                    const std::optional<Rect> &old) const;
    Rect mostColourful(const std::vector<Rect> &candidates);
    std::optional<Rect> byColour(const std::vector<Rect> &repainted, const Rect &area);

    XClient &m_x;
};

} // namespace moxabench

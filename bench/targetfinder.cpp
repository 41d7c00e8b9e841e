/*
 * Locates the target's 32-pixel square among one repaint's damage rectangles, trying in turn: a
 * rectangle of exactly the square's size, then a square whose top left is a rectangle's corner and
 * which the rectangles cover together, then a search of the repainted pixels for colours foreign
 * to the label. Squares at the last target's place are passed over, since a moved target repaints
 * its old place too. Pixels are read back through the XClient.
 */
#include "targetfinder.h"

#include <algorithm>

namespace moxabench {

Rect TargetFinder::boundsOf(const std::vector<Rect> &rects)
{
    // Starting from the first rectangle is why `rects` must not be empty; 0,0 10x10 and 20,5 4x4
    // give 0,0 24x10.
    Rect b = rects.front();
    for (const Rect &r : rects) {
        const int x0 = std::min(b.x, r.x), y0 = std::min(b.y, r.y);
        const int x1 = std::max(b.x + b.w, r.x + r.w), y1 = std::max(b.y + b.h, r.y + r.h);
        b = {x0, y0, x1 - x0, y1 - y0};
    }
    return b;
}

namespace {

Rect clipped(const Rect &r, const Rect &to)
{
    const int x0 = std::max(r.x, to.x), y0 = std::max(r.y, to.y);
    const int x1 = std::min(r.x + r.w, to.x + to.w), y1 = std::min(r.y + r.h, to.y + to.h);
    // Width or height come out zero or negative when the two do not overlap.
    return {x0, y0, x1 - x0, y1 - y0};
}

bool samePlace(const Rect &r, const std::optional<Rect> &old)
{
    // Only the corner is compared: a square at the old corner is the old target being erased.
    return old && r.x == old->x && r.y == old->y;
}

} // namespace

std::optional<Rect> TargetFinder::find(const std::vector<Rect> &repainted, const Rect &area,
                                       const std::optional<Rect> &old)
{
    if (repainted.empty())
        return std::nullopt;
    std::vector<Rect> candidates = wholeSquares(repainted, area, old);
    if (candidates.empty())
        candidates = bandedSquares(repainted, area, old);
    for (const Rect &r : candidates)
        DEBUG("  candidate %d,%d\n", r.x, r.y);
    // Several candidates are told apart by colour count, the picture having more colours than the
    // plain background.
    if (candidates.size() > 1)
        return mostColourful(candidates);
    if (candidates.size() == 1)
        return candidates.front();
    return byColour(repainted, area);
}

bool TargetFinder::covered(const std::vector<Rect> &rects, const Rect &square)
{
    // Tested pixel by pixel, 1024 pixels for a 32x32 square, each against every rectangle.
    for (int y = square.y; y < square.y + square.h; ++y)
        for (int x = square.x; x < square.x + square.w; ++x) {
            const auto holds = [&](const Rect &r) { return x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h; };
            if (std::none_of(rects.begin(), rects.end(), holds))
                return false;
        }
    return true;
}

std::vector<Rect> TargetFinder::wholeSquares(const std::vector<Rect> &repainted, const Rect &area,
                                             const std::optional<Rect> &old) const
{
    std::vector<Rect> found;
    for (const Rect &r : repainted)
        if (r.w == kSide && r.h == kSide && area.contains(r) && !samePlace(r, old))
            found.push_back(r);
    return found;
}

// Repainted together with the label, the target's square is cut into bands;
// its top band starts at its top left corner.
std::vector<Rect> TargetFinder::bandedSquares(const std::vector<Rect> &repainted, const Rect &area,
                                              const std::optional<Rect> &old) const
{
    std::vector<Rect> found;
    for (const Rect &r : repainted) {
        const Rect square{r.x, r.y, kSide, kSide};
        // A band is never larger than the square, and the square it implies must lie wholly in the
        // window.
        if (r.w <= kSide && r.h <= kSide && area.contains(square) && !samePlace(square, old)
            && covered(repainted, square))
            found.push_back(square);
    }
    return found;
}

// Still more than one: the picture has more colours than the background.
Rect TargetFinder::mostColourful(const std::vector<Rect> &candidates)
{
    std::size_t most = 0;
    Rect best = candidates.front();
    for (const Rect &r : candidates)
        if (const std::size_t n = m_x.coloursIn(r); n > most) {
            most = n;
            best = r;
        }
    return best;
}

// Wholly inside the label's repaint: the picture's own colours tell it.
std::optional<Rect> TargetFinder::byColour(const std::vector<Rect> &repainted, const Rect &area)
{
    const auto box = m_x.foreignBox(clipped(boundsOf(repainted), area));
    // A box more than two pixels wider or taller than the square is more than the target, so none
    // is returned.
    if (!box || box->w > kSide + 2 || box->h > kSide + 2)
        return std::nullopt;
    // The square is centred on the box: a box at 100,50 of 30x34 gives 100+15-16 = 99 and 50+17-16
    // = 51.
    const Rect square{box->x + box->w / 2 - kSide / 2, box->y + box->h / 2 - kSide / 2, kSide, kSide};
    DEBUG("  found by colour at %d,%d\n", square.x, square.y);
    return square;
}

} // namespace moxabench

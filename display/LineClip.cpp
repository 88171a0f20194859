/*
 * Cuts a polyline to a box and returns the visible stretches as separate runs. ClipLine walks the
 * points once, gives each segment between two finite neighbours to Clip and turns the resulting
 * fractions into points with At. The open run grows while the line stays inside and is closed
 * through endRun where the line leaves the box or breaks.
 */
#include "display/LineClip.h"

#include <cmath>

namespace {
using Point = std::pair<double, double>;

bool Inside(const Point& p, const ChartBox& box) {
    return p.first >= box.left && p.first <= box.right && p.second >= box.low && p.second <= box.high;
}

// Liang-Barsky: the part of a -> b inside the box, as fractions of the way from a.
bool Clip(const Point& a, const Point& b, const ChartBox& box, double& from, double& to) {
    const double dx = b.first - a.first;
    const double dy = b.second - a.second;
    from = 0;
    to = 1;
    const double p[] = {-dx, dx, -dy, dy};
    const double q[] = {a.first - box.left, box.right - a.first, a.second - box.low, box.high - a.second};
    for (int i = 0; i < 4; ++i) {
        // Parallel to this edge: there is no crossing to divide for, so the segment is out if it
        // starts beyond the edge and unaffected otherwise.
        if (p[i] == 0) {
            if (q[i] < 0) return false;
            continue;
        }
        const double t = q[i] / p[i];
        // Negative means heading inward across this edge. From x 0 to 10 with a box from 2 to 8,
        // left gives -2/-10 = 0.2 for `from` and right 8/10 = 0.8 for `to`.
        if (p[i] < 0)
            from = std::max(from, t);
        else
            to = std::min(to, t);
        if (from > to) return false;
    }
    return true;
}

Point At(const Point& a, const Point& b, double t) {
    if (t == 0) return a;
    if (t == 1) return b;
    return {a.first + t * (b.first - a.first), a.second + t * (b.second - a.second)};
}
}  // namespace

std::vector<std::vector<Point>> ClipLine(const std::vector<double>& xs, const std::vector<double>& ys,
                                         const ChartBox& box) {
    std::vector<std::vector<Point>> runs;
    std::vector<Point> run;
    const auto endRun = [&] {
        if (!run.empty()) runs.push_back(std::move(run));
        run.clear();
    };
    const size_t n = std::min(xs.size(), ys.size());
    bool previousFinite = false;
    for (size_t i = 0; i < n; ++i) {
        const Point p{xs[i], ys[i]};
        const bool finite = std::isfinite(p.first) && std::isfinite(p.second);
        if (!finite) {
            endRun();
            previousFinite = false;
            continue;
        }
        const bool lone =
            !previousFinite && (i + 1 == n || !std::isfinite(xs[i + 1]) || !std::isfinite(ys[i + 1]));
        previousFinite = true;
        if (lone) {
            endRun();
            if (Inside(p, box)) runs.push_back({p});
            continue;
        }
        if (i == 0 || !std::isfinite(xs[i - 1]) || !std::isfinite(ys[i - 1])) continue;
        const Point a{xs[i - 1], ys[i - 1]};
        double from = 0;
        double to = 1;
        if (!Clip(a, p, box, from, to)) {
            endRun();
            continue;
        }
        if (from > 0) endRun();
        // A run still open here already ends at `a`, so only a new run needs its start point.
        if (run.empty()) run.push_back(At(a, p, from));
        run.push_back(At(a, p, to));
        if (to < 1) endRun();
    }
    endRun();
    return runs;
}

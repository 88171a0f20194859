#pragma once

#include <utility>
#include <vector>

#include "display/ChartViewState.h"

// The parts of a line through the points (xs[i], ys[i]) that lie inside `box`, each a run of points to
// join: segments are cut where they cross the box's edge, so a value beyond a fixed or zoomed range
// leaves the plot at its edge instead of being drawn somewhere else. A point that is not a finite
// number breaks the line.
std::vector<std::vector<std::pair<double, double>>> ClipLine(const std::vector<double>& xs,
                                                             const std::vector<double>& ys,
                                                             const ChartBox& box);

#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>
#include <functional>

class QPainter;

// What the console and its SVG module (SvgImageModule.cpp) share: both are built from this tree, so the
// request may hold C++ types.
struct SvgImageRequest {
    QSize size;
    int resolution = 96;
    QString title;
    std::function<void(QPainter&)> paint;
};

// Renders the request's picture as an SVG document into `bytes`.
using SvgImageEntry = void (*)(const SvgImageRequest& request, QByteArray& bytes);
inline constexpr const char* kSvgImageEntryName = "tolvane_svg_image";

// The module that holds Qt Svg, loaded by SvgWriter at the first SVG save: linked to the program, Qt
// Svg was mapped and relocated at every start for a save that most runs never make.
#include <QBuffer>
#include <QPainter>
#include <QRect>
#include <QSvgGenerator>
#include <type_traits>

#include "platform/views/SvgImageEntry.h"

extern "C" __attribute__((visibility("default"))) void tolvane_svg_image(const SvgImageRequest& request,
                                                                         QByteArray& bytes) {
    static_assert(std::is_same_v<decltype(&tolvane_svg_image), SvgImageEntry>);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QSvgGenerator svg;
    svg.setOutputDevice(&buffer);
    svg.setSize(request.size);
    svg.setViewBox(QRect(QPoint(0, 0), request.size));
    svg.setResolution(request.resolution);
    svg.setTitle(request.title);
    QPainter painter(&svg);
    request.paint(painter);
}

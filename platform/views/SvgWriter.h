#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>
#include <functional>

class QPainter;

// The picture `paint` draws, as an SVG document of `size` at `resolution` dots per inch. Qt Svg is in
// a module of our own, loaded at the first call from the program's library folder and kept; raises
// Exception, naming the module and the loader's reason, when it cannot be loaded or lacks its entry. A
// failed load is tried again at the next call.
QByteArray WriteSvg(QSize size, int resolution, const QString& title,
                    const std::function<void(QPainter&)>& paint);

#pragma once

#include <QFont>
#include <QHash>
#include <QStaticText>
#include <QString>

class QPainter;
class QRect;

// The chart's texts (axis labels, title) laid out once and kept while the font stays: a live trace
// draws the same few labels ten times a second, and shaping them anew each time was most of what its
// redraws cost.
class ChartTexts {
public:
    // Forgets every kept text when `font` is another than they were laid out in.
    void UseFont(const QFont& font);
    int Width(const QString& text);
    // As QPainter::drawText with Qt::AlignRight | Qt::AlignVCenter in `box`, one line.
    void DrawRightAligned(QPainter& painter, const QRect& box, const QString& text);
    // Centred in `box`, one line.
    void DrawCentred(QPainter& painter, const QRect& box, const QString& text);

private:
    struct Kept {
        QStaticText text;
        int width = 0;
    };
    const Kept& Of(const QString& text);

    // Labels come and go as the range moves; past this many the kept ones start over.
    static constexpr qsizetype kMostKept = 256;
    QFont m_font;
    int m_height = 0;
    QHash<QString, Kept> m_kept;
};

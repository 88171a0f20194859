/*
 * Caches laid-out texts with their widths, keyed by the string. UseFont has to run before
 * measuring or drawing, since it sets the font and line height the other methods rely on.
 */
#include "platform/views/ChartTexts.h"

#include <QFontMetrics>
#include <QPainter>
#include <QRect>

void ChartTexts::UseFont(const QFont& font) {
    // The height test makes the first call measure even when the font equals the default one.
    if (font == m_font && m_height > 0) return;
    m_font = font;
    m_height = QFontMetrics(font).height();
    m_kept.clear();
}

const ChartTexts::Kept& ChartTexts::Of(const QString& text) {
    if (const auto found = m_kept.constFind(text); found != m_kept.constEnd()) return *found;
    // Clearing ends the life of references handed out earlier, so callers use one result before
    // asking for the next.
    if (m_kept.size() >= kMostKept) m_kept.clear();
    Kept kept{QStaticText(text), QFontMetrics(m_font).horizontalAdvance(text)};
    kept.text.setTextFormat(Qt::PlainText);
    kept.text.setPerformanceHint(QStaticText::AggressiveCaching);
    kept.text.prepare(QTransform(), m_font);
    return *m_kept.insert(text, std::move(kept));
}

int ChartTexts::Width(const QString& text) {
    return Of(text).width;
}

void ChartTexts::DrawRightAligned(QPainter& painter, const QRect& box, const QString& text) {
    const Kept& kept = Of(text);
    painter.drawStaticText(
        QPointF(box.x() + box.width() - kept.width, box.y() + (box.height() - m_height) / 2), kept.text);
}

void ChartTexts::DrawCentred(QPainter& painter, const QRect& box, const QString& text) {
    const Kept& kept = Of(text);
    painter.drawStaticText(
        QPointF(box.x() + (box.width() - kept.width) / 2, box.y() + (box.height() - m_height) / 2),
        kept.text);
}

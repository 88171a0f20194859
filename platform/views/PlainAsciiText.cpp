#include "platform/views/PlainAsciiText.h"

#include <QFont>
#include <QGlyphRun>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>

bool PlainAsciiText::UseFont(const QFont& font, QPaintDevice* device) {
    m_usable = false;
    // Lines and marks the layout would add to the glyphs themselves.
    if (font.underline() || font.overline() || font.strikeOut()) return false;

    // Every ordered pair of characters side by side, so kerning between any two of them shows.
    QString probe;
    probe.reserve(static_cast<qsizetype>(2 * kCount * kCount));
    for (char16_t a = kFirst; a < kEnd; ++a) {
        for (char16_t b = kFirst; b < kEnd; ++b) {
            probe += QChar(a);
            probe += QChar(b);
        }
    }
    QTextLayout layout(probe, font, device);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine row = layout.createLine();
    if (row.isValid()) row.setPosition(QPointF(0, 0));
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    if (runs.isEmpty()) return false;

    m_raw = runs.front().rawFont();
    QString characters;
    for (char16_t c = kFirst; c < kEnd; ++c) characters += QChar(c);
    const QList<quint32> glyphs = m_raw.glyphIndexesForString(characters);
    if (static_cast<size_t>(glyphs.size()) != kCount) return false;
    for (size_t i = 0; i < kCount; ++i) {
        if (glyphs[static_cast<qsizetype>(i)] == 0) return false;  // another font would stand in
        m_glyphs[i] = glyphs[static_cast<qsizetype>(i)];
    }

    // The layout's glyphs must be the characters' own glyphs, one each in order on one baseline, and
    // each pair must step the same wherever it stands.
    std::vector<bool> known(kCount * kCount);
    qsizetype at = 0;
    qreal previousX = 0;
    for (const QGlyphRun& run : runs) {
        if (run.rawFont() != m_raw) return false;
        const QList<quint32> indexes = run.glyphIndexes();
        const QList<QPointF> positions = run.positions();
        if (indexes.size() != positions.size()) return false;
        for (qsizetype k = 0; k < indexes.size(); ++k, ++at) {
            if (at >= probe.size()) return false;
            const size_t c = probe[at].unicode() - kFirst;
            if (indexes[k] != m_glyphs[c]) return false;
            const QPointF p = positions[k];
            if (at == 0) {
                m_start = p;
            } else {
                if (p.y() != m_start.y()) return false;
                const size_t pair = (probe[at - 1].unicode() - kFirst) * kCount + c;
                // Positions are in 64ths of a pixel, which a float holds exactly.
                const float step = static_cast<float>(p.x() - previousX);
                if (!known[pair]) {
                    m_steps[pair] = step;
                    known[pair] = true;
                } else if (m_steps[pair] != step) {
                    return false;
                }
            }
            previousX = p.x();
        }
    }
    if (at != probe.size()) return false;
    if (std::find(known.begin(), known.end(), false) != known.end()) return false;
    m_usable = true;
    return true;
}

void PlainAsciiText::Draw(QPainter& painter, const QPointF& origin, const QString& text) const {
    if (text.isEmpty()) return;
    m_runGlyphs.resize(text.size());
    m_runPositions.resize(text.size());
    qreal x = origin.x() + m_start.x();
    const qreal y = origin.y() + m_start.y();
    size_t previous = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const size_t c = text[i].unicode() - kFirst;
        if (i > 0) x += m_steps[previous * kCount + c];
        m_runGlyphs[i] = m_glyphs[c];
        m_runPositions[i] = QPointF(x, y);
        previous = c;
    }
    QGlyphRun run;
    run.setRawFont(m_raw);
    run.setGlyphIndexes(m_runGlyphs);
    run.setPositions(m_runPositions);
    painter.drawGlyphRun(QPointF(0, 0), run);
}

#pragma once

#include <QList>
#include <QPointF>
#include <QRawFont>
#include <QString>
#include <array>
#include <cstdint>
#include <vector>

class QFont;
class QPaintDevice;
class QPainter;

// Draws a row of printable ASCII the way QTextLayout would, without shaping it: each character is its
// font's glyph, and the step from one character to the next depends on that pair alone (its advance,
// kerned). A log following a fast board draws a screenful of new lines ten times a second, and shaping
// them was most of what that cost.
//
// Only for a font whose own layout of printable ASCII is exactly that, which UseFont checks against
// QTextLayout with every ordered pair of characters: a font that joins characters into ligatures,
// positions them by more than their neighbour or lacks one of them (so another font stands in) is not
// usable, and its lines are shaped.
class PlainAsciiText {
public:
    // Learns `font` as laid out for `device`. Returns whether the font is usable.
    bool UseFont(const QFont& font, QPaintDevice* device);
    bool Usable() const { return m_usable; }
    // `text`, all printable ASCII, as a one-row QTextLayout of it drawn at `origin` draws it, in the
    // painter's pen.
    void Draw(QPainter& painter, const QPointF& origin, const QString& text) const;

private:
    static constexpr char16_t kFirst = 0x20;
    static constexpr char16_t kEnd = 0x7F;
    static constexpr size_t kCount = kEnd - kFirst;

    bool m_usable = false;
    QRawFont m_raw;
    std::array<quint32, kCount> m_glyphs{};
    // From a character to the next, by pair: [first * kCount + second].
    std::vector<float> m_steps = std::vector<float>(kCount * kCount);
    // Where the layout puts the first glyph of a row it draws at (0, 0): its left edge and baseline.
    QPointF m_start;
    // Kept between draws so a paint allocates nothing per line.
    mutable QList<quint32> m_runGlyphs;
    mutable QList<QPointF> m_runPositions;
};

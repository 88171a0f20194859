#include <QImage>
#include <QPainter>
#include <QTextLayout>
#include <QtTest>

#include "platform/views/PlainAsciiText.h"

namespace {
QFont FontOf(const QString& family, int pixels, bool kerning = true) {
    QFont font(family);
    font.setPixelSize(pixels);
    font.setKerning(kerning);
    return font;
}

QImage Blank() {
    QImage image(900, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    return image;
}

// What the log drew before it drew plainly: the text laid out on one row at (4, 3).
QImage LaidOut(const QFont& font, const QString& text) {
    QImage image = Blank();
    QTextLayout layout(text, font, &image);
    layout.beginLayout();
    layout.createLine().setLineWidth(880);
    layout.endLayout();
    QPainter painter(&image);
    painter.setPen(Qt::black);
    layout.draw(&painter, QPointF(4, 3));
    return image;
}

QImage Plain(const PlainAsciiText& plain, const QString& text) {
    QImage image = Blank();
    QPainter painter(&image);
    painter.setPen(Qt::black);
    plain.Draw(painter, QPointF(4, 3), text);
    return image;
}

QString AllPrintable() {
    QString text;
    for (char16_t c = 0x20; c < 0x7F; ++c) text += QChar(c);
    return text;
}
}  // namespace

class PlainAsciiTextTest : public QObject {
    Q_OBJECT
private slots:
    // A font it takes draws every line exactly as the layout would, pixel for pixel; a font whose
    // layout is more than the advances is refused, so its lines are shaped as before.
    void drawsAsTheLayoutDoes_data() {
        QTest::addColumn<QFont>("font");
        QTest::addColumn<bool>("usable");
        // The log's own font where the designed face is missing: it kerns, pair by pair.
        QTest::newRow("Liberation Sans 11 px") << FontOf("Liberation Sans", 11) << true;
        QTest::newRow("Liberation Sans 11 px, no kerning") << FontOf("Liberation Sans", 11, false) << true;
        QTest::newRow("DejaVu Sans 13 px: joins fi, fl") << FontOf("DejaVu Sans", 13) << false;
        QTest::newRow("DejaVu Sans Mono 12 px") << FontOf("DejaVu Sans Mono", 12) << true;
        QFont underlined = FontOf("DejaVu Sans Mono", 12);
        underlined.setUnderline(true);
        QTest::newRow("underlined") << underlined << false;
        QFont capitals = FontOf("DejaVu Sans Mono", 12);
        capitals.setCapitalization(QFont::AllUppercase);
        QTest::newRow("all capitals") << capitals << false;
    }
    void drawsAsTheLayoutDoes() {
        QFETCH(QFont, font);
        QFETCH(bool, usable);
        if (QFontInfo(font).family() != font.family())
            QSKIP(qPrintable("the font is not installed: " + font.family()));
        QImage device = Blank();
        PlainAsciiText plain;
        QCOMPARE(plain.UseFont(font, &device), usable);
        QCOMPARE(plain.Usable(), usable);
        if (!usable) return;
        for (const QString& text : {AllPrintable(), QString("#V1234;"),
                                    QString("  AV To Wa ff fi LT P. \"A\" y, 7/4 "), QString("~")}) {
            QVERIFY2(Plain(plain, text) == LaidOut(font, text), qPrintable(text));
        }
    }
};

QTEST_MAIN(PlainAsciiTextTest)
#include "PlainAsciiTextTest.moc"

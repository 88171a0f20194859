#include <QClipboard>
#include <QPainter>
#include <QScopeGuard>
#include <QScrollBar>
#include <QStyleHints>
#include <QTextLayout>
#include <QtTest>

#include "platform/views/LogView.h"
#include "platform/controls/TApplication.h"
#include "platform/controls/TForm.h"
#include "platform/views/TMemo.h"
#include "support/ContextMenuPick.h"

namespace {
// Where line `row` of the view (0 the top line in sight) has its middle.
int RowMiddle(const LogView* view, int row) {
    const int height = view->fontMetrics().lineSpacing();
    return 4 + row * height + height / 2;
}

// A left-button drag on the viewport, as the mouse gives it: press, moves with the button held, release.
void Drag(LogView* view, QPoint from, QPoint to) {
    QWidget* target = view->viewport();
    const auto send = [target](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, target->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(target, &event);
    };
    send(QEvent::MouseButtonPress, from, Qt::LeftButton);
    send(QEvent::MouseMove, (from + to) / 2, Qt::LeftButton);
    send(QEvent::MouseMove, to, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, to, Qt::NoButton);
}

QString CopiedWithKeys(LogView* view) {
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    return QGuiApplication::clipboard()->text();
}
}  // namespace

// The log as the operator uses it: selecting, copying, reading back while lines come and go.
class LogViewTest : public QObject {
    Q_OBJECT
    std::unique_ptr<TForm> m_form;
    TMemo* m_memo = nullptr;
    int m_next = 0;

    LogView* View() const { return m_memo->View(); }
    void AddLines(int count) {
        // Appended rather than "L" + to_string, on which GCC 12's -O3 warns falsely (-Wrestrict).
        for (int i = 0; i < count; ++i, ++m_next)
            m_memo->Lines()->Add(std::string("L").append(std::to_string(m_next)));
        m_memo->Lines()->Flush();
    }
    QString TopLine() const { return View()->LineAt(QPoint(10, RowMiddle(View(), 0))); }

private slots:
    void init() {
        m_form = std::make_unique<TForm>(nullptr);
        m_form->SetClientSize(400, 300);
        m_memo = new TMemo(m_form.get());
        m_memo->SetBounds(16, 16, 137, 257);
        m_form->Show();
        QVERIFY(QTest::qWaitForWindowExposed(m_form->Handle()));
        m_next = 0;
    }
    void cleanup() { m_form.reset(); }

    // A drag selects from where it starts to where it ends, across lines, upwards as well as down;
    // Ctrl+C copies that.
    void dragSelectsAcrossLines_data() {
        QTest::addColumn<int>("fromRow");
        QTest::addColumn<bool>("fromLineStart");
        QTest::addColumn<int>("toRow");
        QTest::addColumn<bool>("toLineStart");
        QTest::addColumn<QString>("selected");
        QTest::newRow("down over three lines") << 2 << true << 4 << false << "L2\nL3\nL4";
        QTest::newRow("up over three lines") << 4 << false << 2 << true << "L2\nL3\nL4";
        QTest::newRow("down to the start of a line") << 1 << true << 3 << true << "L1\nL2\n";
        QTest::newRow("within one line") << 5 << true << 5 << false << "L5";
        QTest::newRow("a click selects nothing") << 5 << true << 5 << true << "";
        QTest::newRow("below the last line") << 7 << true << 40 << true << "L7\nL8\nL9";
    }
    void dragSelectsAcrossLines() {
        QFETCH(int, fromRow);
        QFETCH(bool, fromLineStart);
        QFETCH(int, toRow);
        QFETCH(bool, toLineStart);
        QFETCH(QString, selected);
        AddLines(10);
        const int end = View()->viewport()->width() - 2;
        Drag(View(), QPoint(fromLineStart ? 1 : end, RowMiddle(View(), fromRow)),
             QPoint(toLineStart ? 1 : end, RowMiddle(View(), toRow)));
        QCOMPARE(View()->SelectedText(), selected);
        QGuiApplication::clipboard()->setText("before");
        View()->setFocus();
        QTest::keyClick(View(), Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), selected.isEmpty() ? QString("before") : selected);
    }

    // Plain ASCII lines are drawn without a layout, others with one: both look as laid-out text, row
    // under row, whichever is in sight.
    void linesLookAsLaidOut() {
        m_form->SetFont("MS Sans Serif", 11);  // as the console's window
        TLineDisplay pictures;
        pictures.Show(0x01, u'\u2401');
        m_memo->SetLineDisplay(pictures);
        for (const char* line : {"AV To Wa 7/4", "#V1234;", "L\x01", "", " lead and trail ", "Tolvane",
                                 "a line long enough to wrap at least once in so narrow a log", "y,"})
            m_memo->Lines()->Add(line);
        m_memo->Lines()->Flush();
        View()->clearFocus();  // no caret
        QWidget* port = View()->viewport();
        QImage expected(port->size(), QImage::Format_ARGB32_Premultiplied);
        expected.fill(port->palette().color(QPalette::Base));
        QPainter painter(&expected);
        painter.setPen(View()->palette().color(QPalette::Text));
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        const int lineSpacing = View()->fontMetrics().lineSpacing();
        int top = 4;
        for (int index = View()->verticalScrollBar()->value(); index < View()->ShownCount(); ++index) {
            QTextLayout layout(View()->ShownLine(index), View()->font(), port);
            layout.setTextOption(option);
            layout.beginLayout();
            for (int y = 0; layout.createLine().isValid(); y += lineSpacing) {
                QTextLine row = layout.lineAt(layout.lineCount() - 1);
                row.setLineWidth(port->width() - 8);
                row.setPosition(QPointF(0, y));
            }
            layout.endLayout();
            layout.draw(&painter, QPointF(4, top));
            top += std::max(1, layout.lineCount()) * lineSpacing;
        }
        painter.end();
        QVERIFY(top > 4 + 3 * lineSpacing);
        QCOMPARE(port->grab().toImage().convertToFormat(expected.format()), expected);
    }

    // Ctrl+A, Ctrl+C: exactly the lines held, oldest first, one per line, control bytes as their
    // pictures; up to the full log of 50,000 lines.
    void selectAllCopiesTheLinesHeld_data() {
        QTest::addColumn<int>("maxLines");
        QTest::addColumn<int>("maxCharacters");
        QTest::addColumn<int>("added");
        QTest::addColumn<int>("firstKept");
        QTest::newRow("under the bounds") << 100 << 100000 << 5 << 0;
        QTest::newRow("past the line bound") << 100 << 100000 << 250 << 150;
        // Lines L100..L249 take 5 characters each with their line end.
        QTest::newRow("past the character bound") << 1000 << 5 * 40 << 250 << 210;
        QTest::newRow("a full log") << 50000 << 2000000 << 60000 << 10000;
    }
    void selectAllCopiesTheLinesHeld() {
        QFETCH(int, maxLines);
        QFETCH(int, maxCharacters);
        QFETCH(int, added);
        QFETCH(int, firstKept);
        TLineDisplay pictures;
        pictures.Show(0x01, u'\u2401');
        m_memo->SetLineDisplay(pictures);
        m_memo->Lines()->SetMaxCount(maxLines);
        m_memo->Lines()->SetMaxCharacters(maxCharacters);
        AddLines(added - 1);
        m_memo->Lines()->Add(std::string("L\x01"));
        m_memo->Lines()->Flush();
        QStringList expected;
        for (int i = firstKept; i < added - 1; ++i) expected.append("L" + QString::number(i));
        expected.append(QString::fromUtf8("L\u2401"));
        View()->setFocus();
        QCOMPARE(CopiedWithKeys(View()), expected.join('\n'));
    }

    // Scrolled up, the view keeps its top line and its selection while older lines are dropped; a
    // selection whose lines have all gone copies nothing.
    void scrolledUpViewKeepsItsLinesWhileOldOnesGo() {
        m_memo->Lines()->SetMaxCount(100);
        AddLines(100);
        QScrollBar* bar = View()->verticalScrollBar();
        bar->setValue(50);
        QVERIFY(!View()->Following());
        QCOMPARE(TopLine(), QString("L50"));
        Drag(View(), QPoint(1, RowMiddle(View(), 0)), QPoint(1, RowMiddle(View(), 2)));
        QCOMPARE(View()->SelectedText(), QString("L50\nL51\n"));
        for (int round = 0; round < 5; ++round) {
            AddLines(9);
            QCOMPARE(TopLine(), QString("L50"));
            QCOMPARE(View()->SelectedText(), QString("L50\nL51\n"));
        }
        AddLines(10);
        QCOMPARE(TopLine(), QString("L55"));
        QCOMPARE(View()->SelectedText(), QString());
    }

    // At its end the view follows the newest line; the keys move the caret and scroll the view as a
    // text field's do, and Ctrl+End brings it back to following.
    void followsTheEndAndScrollsByKeys() {
        AddLines(200);
        // The lowest line in sight.
        const auto bottomLine = [this] {
            for (int y = View()->viewport()->height() - 1; y >= 0; --y)
                if (const QString line = View()->LineAt(QPoint(10, y)); !line.isEmpty()) return line;
            return QString();
        };
        QVERIFY(View()->Following());
        QCOMPARE(bottomLine(), QString("L199"));
        AddLines(5);
        QCOMPARE(bottomLine(), QString("L204"));
        // A caret put at the very end moves on with the newest line.
        const int rows = View()->verticalScrollBar()->pageStep();
        QTest::mouseClick(View()->viewport(), Qt::LeftButton, {},
                          QPoint(View()->viewport()->width() - 2, RowMiddle(View(), rows - 1)));
        QCOMPARE(View()->Caret(), std::make_pair(204, 4));
        AddLines(5);
        QCOMPARE(View()->Caret(), std::make_pair(209, 4));
        QCOMPARE(bottomLine(), QString("L209"));
        // Up moves the caret; the view scrolls once the caret passes its top line.
        const QString top = TopLine();
        for (int i = 0; i < rows - 1; ++i) QTest::keyClick(View(), Qt::Key_Up);
        QCOMPARE(TopLine(), top);
        QVERIFY(View()->Following());
        QTest::keyClick(View(), Qt::Key_Up);
        QCOMPARE(TopLine(), "L" + QString::number(top.mid(1).toInt() - 1));
        QVERIFY(!View()->Following());
        QTest::keyClick(View(), Qt::Key_PageUp);
        QCOMPARE(TopLine(), "L" + QString::number(top.mid(1).toInt() - 1 - rows));
        QTest::keyClick(View(), Qt::Key_PageDown);
        QCOMPARE(TopLine(), "L" + QString::number(top.mid(1).toInt() - 1));
        QTest::keyClick(View(), Qt::Key_Home, Qt::ControlModifier);
        QCOMPARE(TopLine(), QString("L0"));
        QCOMPARE(View()->Caret(), std::make_pair(0, 0));
        AddLines(5);
        QCOMPARE(TopLine(), QString("L0"));
        QTest::keyClick(View(), Qt::Key_End, Qt::ControlModifier);
        QVERIFY(View()->Following());
        AddLines(5);
        QCOMPARE(bottomLine(), QString("L219"));
    }

    // Following, the newest lines show whole and none is cut at the top, whether the lines fit the
    // width with room to spare, exactly, or wrap once or more.
    void endShowsWholeLines_data() {
        QTest::addColumn<char>("character");
        QTest::addColumn<int>("beyondFitting");
        QTest::newRow("narrow, short") << 'i' << -3;
        QTest::newRow("widest, as many as fit") << 'W' << 0;
        QTest::newRow("widest, one more") << 'W' << 1;
        QTest::newRow("widest, twice the width") << 'W' << 1000;
    }
    void endShowsWholeLines() {
        QFETCH(char, character);
        QFETCH(int, beyondFitting);
        const int fitting = (View()->viewport()->width() - 2 * 4) /
                            View()->fontMetrics().horizontalAdvance(QChar::fromLatin1(character));
        const int length = beyondFitting == 1000 ? 2 * fitting : fitting + beyondFitting;
        AddLines(30);
        for (int i = 0; i < 30; ++i) {
            m_memo->Lines()->Add(std::string(static_cast<size_t>(length), character));
            m_memo->Lines()->Add(std::string("N").append(std::to_string(i)));
        }
        m_memo->Lines()->Flush();
        QVERIFY(View()->Following());
        QCOMPARE(View()->LineAt(QPoint(10, 3)), QString());
        const int bottom = View()->viewport()->height() - 4;
        QString newest;
        for (int y = bottom - 1; y >= 0 && newest.isEmpty(); --y) newest = View()->LineAt(QPoint(10, y));
        QCOMPARE(newest, QString("N29"));
    }

    // The operator edits the log as a plain text field: what the keys do to the lines held, which are
    // what Save Log As writes. The caret starts at the start of line `row`, or at its end.
    void editsAsATextField_data() {
        QTest::addColumn<int>("row");
        QTest::addColumn<bool>("atEnd");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("typing inserts at the caret")
            << 1 << true << QStringList{"type:x y"} << QStringList{"L0", "L1x y", "L2", "L3"};
        QTest::newRow("Enter splits a line") << 1 << false << QStringList{"Right", "Return", "type:-"}
                                             << QStringList{"L0", "L", "-1", "L2", "L3"};
        QTest::newRow("Backspace at a line's start joins it to the line above")
            << 2 << false << QStringList{"Backspace"} << QStringList{"L0", "L1L2", "L3"};
        QTest::newRow("Backspace at the log's start does nothing")
            << 0 << false << QStringList{"Backspace"} << QStringList{"L0", "L1", "L2", "L3"};
        QTest::newRow("Delete at a line's end joins the next")
            << 0 << true << QStringList{"Del"} << QStringList{"L0L1", "L2", "L3"};
        QTest::newRow("Delete at the log's end does nothing")
            << 3 << true << QStringList{"Del"} << QStringList{"L0", "L1", "L2", "L3"};
        QTest::newRow("typing replaces a selection across lines")
            << 0 << false << QStringList{"Right", "Shift+Down", "Shift+Down", "type:z"}
            << QStringList{"Lz2", "L3"};
        QTest::newRow("cut and paste move text")
            << 0 << false << QStringList{"Shift+End", "Ctrl+X", "Ctrl+End", "Ctrl+V"}
            << QStringList{"", "L1", "L2", "L3L0"};
        QTest::newRow("pasting lines adds lines") << 2 << false << QStringList{"clip:a\r\nb\nc", "Ctrl+V"}
                                                  << QStringList{"L0", "L1", "a", "b", "cL2", "L3"};
        QTest::newRow("a control picture typed is its byte")
            << 3 << true << QStringList{QString::fromUtf8("type:\u2401")}
            << QStringList{"L0", "L1", "L2", "L3\x01"};
    }
    void editsAsATextField() {
        QFETCH(int, row);
        QFETCH(bool, atEnd);
        QFETCH(QStringList, keys);
        QFETCH(QStringList, lines);
        TLineDisplay pictures;
        pictures.Show(0x01, u'\u2401');
        m_memo->SetLineDisplay(pictures);
        AddLines(4);
        QTest::mouseClick(View()->viewport(), Qt::LeftButton, {},
                          QPoint(atEnd ? View()->viewport()->width() - 2 : 1, RowMiddle(View(), row)));
        for (const QString& key : keys) {
            if (key.startsWith("type:"))
                for (const QChar c : key.mid(5))
                    QTest::sendKeyEvent(QTest::Click, View(), Qt::Key_unknown, c, {});
            else if (key.startsWith("clip:"))
                QGuiApplication::clipboard()->setText(key.mid(5));
            else
                QTest::keySequence(View(), QKeySequence(key));
        }
        QStringList held;
        for (int i = 0; i < m_memo->Lines()->Count(); ++i)
            held.append(QString::fromLatin1(m_memo->Lines()->Strings(i)));
        QCOMPARE(held.join('|'), lines.join('|'));
        QCOMPARE(View()->ShownCount(), lines.size());
    }

    // An edit stays on its line while older lines go and newer ones come, and the caret with it; the
    // context menu offers a text field's entries and cuts.
    void editsKeepTheirPlaceWhileLinesGo() {
        m_memo->Lines()->SetMaxCount(30);
        AddLines(30);
        View()->verticalScrollBar()->setValue(10);
        QTest::mouseClick(View()->viewport(), Qt::LeftButton, {},
                          QPoint(View()->viewport()->width() - 2, RowMiddle(View(), 2)));
        QTest::keyClicks(View(), "!");
        AddLines(5);
        QTest::keyClicks(View(), "?");
        QCOMPARE(m_memo->Lines()->Strings(7), std::string("L12!?"));
        QCOMPARE(View()->ShownLine(7), QString("L12!?"));
        QCOMPARE(m_memo->Lines()->Strings(29), std::string("L34"));
        QTest::keySequence(View(), QKeySequence("Shift+Home"));
        const QString cut = "Cu&t\t" + QKeySequence(QKeySequence::Cut).toString(QKeySequence::NativeText);
        QStringList entries = PickFromContextMenu(View(), cut);
        // The shortcuts shown are the desktop's.
        for (QString& entry : entries) entry.remove(QRegularExpression("\t[^ ]*"));
        QCOMPARE(entries, (QStringList{"&Undo (off)", "&Redo (off)", "-", "Cu&t", "&Copy", "&Paste", "Delete",
                                       "-", "Select All"}));
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("L12!?"));
        QCOMPARE(m_memo->Lines()->Strings(7), std::string());
    }

    // A blink repaints the caret where a whole paint puts it: below wrapped lines, on a wrapped row,
    // after scrolling and while lines come.
    void caretBlinksWhereItStands() {
        QStyleHints* hints = QGuiApplication::styleHints();
        const int flash = hints->cursorFlashTime();
        const auto restore = qScopeGuard([&] { hints->setCursorFlashTime(flash); });
        hints->setCursorFlashTime(40);
        for (int i = 0; i < 40; ++i, ++m_next)
            m_memo->Lines()->Add((i % 3 ? "L" : "a line long enough to wrap, ") + std::to_string(i));
        m_memo->Lines()->Flush();
        QWidget* window = m_form->Handle();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        View()->setFocus();
        View()->verticalScrollBar()->setValue(10);
        QTest::mouseClick(View()->viewport(), Qt::LeftButton, {}, QPoint(20, RowMiddle(View(), 3)));
        QVERIFY(View()->hasFocus());
        QWidget* viewport = View()->viewport();
        const auto onScreen = [&] {
            QCoreApplication::sendPostedEvents();
            const QPoint at = viewport->mapTo(window, QPoint(0, 0));
            return window->screen()
                ->grabWindow(window->winId(), at.x(), at.y(), viewport->width(), viewport->height())
                .toImage();
        };
        for (int step = 0; step < 6; ++step) {
            if (step == 2) View()->verticalScrollBar()->setValue(8);
            if (step == 4) AddLines(3);
            // The caret blinks every 20 ms.
            QTest::qWait(50);
            const QImage blinked = onScreen();
            viewport->repaint();
            QCOMPARE(blinked, onScreen());
        }
    }
};

int main(int argc, char** argv) {
    TApplication application(argc, argv);
    LogViewTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "LogViewTest.moc"

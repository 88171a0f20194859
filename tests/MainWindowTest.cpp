/*
 * Checks the window reached through Form1 against a fixed design: the place, class and text of its
 * controls, the order its components are listed in, the Tab order, and the state it starts in.
 * CreateMainWindow must have run before a test touches Form1, so building and tearing down the
 * window is left to init and cleanup. The tests look at the window from two sides: as Qt widgets
 * found by object name under Handle(), and as components with captions, positions and counts.
 * Apart from focus, Tab presses and resizing, they only read.
 */
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QtTest>

#include "link/LastQuery.h"
#include "platform/views/LogView.h"
#include "support/ConsoleFixture.h"

class MainWindowTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls init and cleanup around each data row as well as each plain test, so the 17
    // rows of controlTable build 17 windows and no row sees changes left by another.
    void init() { CreateMainWindow(); }
    void cleanup() { DestroyMainWindow(); }

    void controlTable_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("widgetClass");
        QTest::addColumn<QRect>("geometry");
        // What this column holds depends on the widget: the caption of a label or button, the
        // content of an edit, the lines of a LogView, or "value of minimum..maximum" for a scroll
        // bar. Plain QWidget rows leave it empty.
        QTest::addColumn<QString>("text");
        QTest::newRow("Label1") << "Label1"
                                << "QLabel" << QRect(408, 88, 67, 13) << "Servo position";
        QTest::newRow("Label2") << "Label2"
                                << "QLabel" << QRect(168, 232, 27, 13) << "PWM";
        QTest::newRow("lbPWM") << "lbPWM"
                               << "QLabel" << QRect(352, 232, 35, 13) << "lbPWM";
        QTest::newRow("btConnect") << "btConnect"
                                   << "QPushButton" << QRect(16, 16, 137, 25) << "Open COMx";
        QTest::newRow("btDOL_1") << "btDOL_1"
                                 << "QPushButton" << QRect(168, 16, 65, 25) << "DOL02021";
        QTest::newRow("btDOL_0") << "btDOL_0"
                                 << "QPushButton" << QRect(240, 16, 65, 25) << "DOL02020";
        QTest::newRow("btDIL") << "btDIL"
                               << "QPushButton" << QRect(168, 48, 137, 25) << "DIL0200";
        QTest::newRow("mmResponse") << "mmResponse"
                                    << "LogView" << QRect(16, 48, 137, 257) << "mmResponse";
        QTest::newRow("bfDOF") << "bfDOF"
                               << "QPushButton" << QRect(168, 80, 75, 25) << "bfDOF";
        QTest::newRow("ScrollBar1") << "ScrollBar1"
                                    << "QScrollBar" << QRect(256, 88, 145, 17) << "90 of 0..180";
        QTest::newRow("btDIF") << "btDIF"
                               << "QPushButton" << QRect(168, 112, 75, 25) << "btDIF";
        QTest::newRow("Chart1") << "Chart1"
                                << "QWidget" << QRect(16, 312, 465, 137) << "";
        QTest::newRow("btAutoRepeat") << "btAutoRepeat"
                                      << "QPushButton" << QRect(232, 192, 97, 25) << "AutoRepeat OFF";
        QTest::newRow("lbedTime") << "lbedTime"
                                  << "QLineEdit" << QRect(168, 192, 33, 21) << "800";
        QTest::newRow("UpDown1") << "UpDown1"
                                 << "QWidget" << QRect(201, 192, 17, 21) << "";
        QTest::newRow("btAIS") << "btAIS"
                               << "QPushButton" << QRect(168, 144, 75, 25) << "AIS";
        QTest::newRow("ScrollBar2") << "ScrollBar2"
                                    << "QScrollBar" << QRect(208, 224, 137, 17) << "50 of 0..100";
    }
    void controlTable() {
        QFETCH(QString, name);
        QFETCH(QString, widgetClass);
        QFETCH(QRect, geometry);
        QFETCH(QString, text);
        auto* widget = Form1->Handle()->findChild<QWidget*>(name);
        QVERIFY(widget);
        // className() gives the exact class, not a base, so a row saying "QWidget" fails once that
        // control becomes a subclass with its own Q_OBJECT.
        QCOMPARE(QString(widget->metaObject()->className()), widgetClass);
        // Self-sizing labels take their text's width in the face at hand; the rest is as designed.
        if (name == "Label1" || name == "lbPWM") {
            QCOMPARE(widget->pos(), geometry.topLeft());
            QCOMPARE(widget->height(), geometry.height());
            QCOMPARE(widget->width(), widget->sizeHint().width());
            // Eight pixels either way are allowed for the font: Label1, designed 67 wide, passes
            // from 59 to 75.
            QVERIFY(qAbs(widget->width() - geometry.width()) <= 8);
        } else {
            QCOMPARE(widget->geometry(), geometry);
        }
        QVERIFY(widget->isVisible());
        // At most one of the casts below succeeds. A widget that matches none, such as Chart1 or
        // UpDown1, keeps this string empty and so matches its row.
        QString shown;
        if (auto* label = qobject_cast<QLabel*>(widget)) shown = label->text();
        if (auto* button = qobject_cast<QPushButton*>(widget)) shown = button->text();
        if (auto* edit = qobject_cast<QLineEdit*>(widget)) shown = edit->text();
        if (auto* memo = qobject_cast<LogView*>(widget))
            for (int i = 0; i < memo->ShownCount(); ++i) shown += (i ? "\n" : "") + memo->ShownLine(i);
        if (auto* bar = qobject_cast<QScrollBar*>(widget)) {
            QCOMPARE(bar->orientation(), Qt::Horizontal);
            QCOMPARE(bar->singleStep(), 1);
            QCOMPARE(bar->pageStep(), 1);
            shown = QString("%1 of %2..%3").arg(bar->value()).arg(bar->minimum()).arg(bar->maximum());
        }
        QCOMPARE(shown, text);
    }

    void windowAsDesigned() {
        QCOMPARE(Form1->Caption(), std::string("Tolvane test"));
        QWidget* window = Form1->Handle();
        // For a top-level widget pos() includes the window frame, so this is the corner of the
        // frame, not of the client area.
        QCOMPARE(window->pos(), QPoint(455, 233));
        // Every control fits inside the client area.
        for (QWidget* child : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            QVERIFY2(window->rect().contains(child->geometry()), qPrintable(child->objectName()));
        QCOMPARE(window->findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly) != nullptr, true);
        auto* edit = window->findChild<QLineEdit*>("lbedTime");
        // The "ms" label is found by its text, since it has no row in controlTable and is not
        // among the names that Components() must return.
        const QLabel* ms = nullptr;
        for (auto* label : window->findChildren<QLabel*>())
            if (label->text() == "ms") ms = label;
        QVERIFY(ms);
        QCOMPARE(ms->pos(), QPoint(168, 176));
        QCOMPARE(ms->height(), 13);
        QVERIFY(ms->width() >= 13 && ms->width() >= ms->sizeHint().width());
        QCOMPARE(ms->buddy(), edit);
    }

    void componentsInDeclarationOrderOfCreation() {
        QStringList names;
        for (TComponent* component : Form1->Components())
            names.append(QString::fromStdString(component->Name()));
        // The comparison is exact, so adding, removing or reordering a component means editing
        // this list. Series1, ComPort1 and Timer1 appear here but not in controlTable.
        QCOMPARE(names, (QStringList{"Label1",  "Label2", "lbPWM",      "btConnect",    "btDOL_1",
                                     "btDOL_0", "btDIL",  "mmResponse", "bfDOF",        "ScrollBar1",
                                     "btDIF",   "Chart1", "Series1",    "btAutoRepeat", "lbedTime",
                                     "UpDown1", "btAIS",  "ScrollBar2", "ComPort1",     "Timer1"}));
    }

    void tabOrderAndFirstFocus() {
        // Focus may arrive only after the window system has activated the window, hence the
        // retrying compare.
        QTRY_COMPARE(QApplication::focusWidget(), Form1->btConnect->Handle());
        // Thirteen Tab presses starting at btConnect: the list begins with the control after it
        // and ends with btConnect again, which proves the chain closes. UpDown1 is not a stop.
        const QStringList expected{"btDOL_1",    "btDOL_0",    "btDIL",    "mmResponse",   "bfDOF",
                                   "ScrollBar1", "btDIF",      "Chart1",   "btAutoRepeat", "lbedTime",
                                   "btAIS",      "ScrollBar2", "btConnect"};
        QStringList visited;
        QWidget* start = Form1->btConnect->Handle();
        start->setFocus();
        for (int i = 0; i < expected.size(); ++i) {
            // Each press goes to whichever widget has focus now, so a control that kept Tab for
            // itself, as a text view might, would show up as a repeated name.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            visited.append(QApplication::focusWidget()->objectName());
        }
        QCOMPARE(visited, expected);
    }

    void resizingMovesNothing() {
        QWidget* window = Form1->Handle();
        QMap<QString, QRect> before;
        // The pointer in the key keeps children with equal or empty object names apart; it stays
        // valid because the same widgets live through the whole test.
        for (QWidget* child : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            before[child->objectName() + QString::number(quintptr(child))] = child->geometry();
        window->resize(900, 700);
        QTRY_COMPARE(window->size(), QSize(900, 700));
        window->showMaximized();
        QTest::qWait(20);
        // This is smaller than the layout, where Chart1 alone reaches x = 481 and y = 449, so
        // controls are cut off but must still not move.
        window->resize(200, 150);
        QTRY_COMPARE(window->size(), QSize(200, 150));
        for (QWidget* child : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            QCOMPARE(child->geometry(), before[child->objectName() + QString::number(quintptr(child))]);
    }

    void startUpRunsNoHandlerButFormCreate() {
        QCOMPARE(Form1->Label1->Caption(), std::string("Servo position"));
        QCOMPARE(Form1->lbPWM->Caption(), std::string("lbPWM"));
        QCOMPARE(Form1->lbedTime->Text(), std::string("800"));
        QCOMPARE(Form1->btAutoRepeat->Caption(), std::string("AutoRepeat OFF"));
        QVERIFY(!Form1->Timer1->Enabled());
        QVERIFY(!Form1->Timer1->Active());
        QCOMPARE(Form1->Timer1->Interval(), 1000u);
        QCOMPARE(LastQuery[0], '\0');
        QVERIFY(!Form1->ComPort1->Connected());
        QCOMPARE(Form1->ScrollBar1->Position(), 90);
        QCOMPARE(Form1->ScrollBar2->Position(), 50);
        // Matches the "800" in lbedTime: the edit and the up-down must start out in agreement.
        QCOMPARE(Form1->UpDown1->Position(), 800);
        QCOMPARE(Form1->mmResponse->Lines()->Count(), 1);
        // FormCreate: 200 points at 0, X from 0 to 199.
        QCOMPARE(Form1->Series1->Count(), 200);
        for (int k = 0; k < 200; ++k) {
            QCOMPARE(Form1->Series1->XValues.Value(k), double(k));
            // QCOMPARE on doubles allows a tiny relative error, but against 0.0 that margin
            // vanishes, so each Y must be exactly zero.
            QCOMPARE(Form1->Series1->YValues.Value(k), 0.0);
        }
    }
};

// Because the Q_OBJECT class is declared in a .cpp file, its generated moc code has to be included
// after it.
TOLVANE_GUI_TEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"

#pragma once

#include <QtTest>
#include <cmath>
#include <memory>

#include "console/Unit1.h"
#include "platform/controls/TApplication.h"

// Builds the real main window the way the entry function does, and shows it.
inline void CreateMainWindow() {
    Application->CreateForm(Form1);
    Form1->Show();
    QVERIFY(QTest::qWaitForWindowExposed(Form1->Handle()));
}

inline void DestroyMainWindow() {
    Application->DestroyForms();
}

// The value the chart draws at index k, or NaN while it draws fewer points: the chart's first drawing
// comes up to one display tick after the window is made, and a fast test can look before that.
inline double DrawnValue(int k) {
    const std::vector<double>& drawn = Form1->Chart1->Drawn().ys;
    return k < static_cast<int>(drawn.size()) ? drawn[static_cast<size_t>(k)] : std::nan("");
}

// A QtTest main that creates the application object first.
#define TOLVANE_GUI_TEST_MAIN(TestClass)        \
    int main(int argc, char** argv) {           \
        TApplication application(argc, argv);   \
        TestClass test;                         \
        return QTest::qExec(&test, argc, argv); \
    }

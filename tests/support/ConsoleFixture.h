#pragma once

#include <QtTest>
#include <memory>

#include "console/Unit1.h"
#include "platform/TApplication.h"

// Builds the real main window the way the entry function does, and shows it.
inline void CreateMainWindow() {
    Application->CreateForm(Form1);
    Form1->Show();
    QVERIFY(QTest::qWaitForWindowExposed(Form1->Handle()));
}

inline void DestroyMainWindow() {
    Application->DestroyForms();
}

// A QtTest main that creates the application object first.
#define TOLVANE_GUI_TEST_MAIN(TestClass)        \
    int main(int argc, char** argv) {           \
        TApplication application(argc, argv);   \
        TestClass test;                         \
        return QTest::qExec(&test, argc, argv); \
    }

#pragma once

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>
#include <QtTest>

#include "support/ModalBoxes.h"

// Answers the next file dialog with `path`, typed as an operator types it; a dialog that stays open
// (the path refused) is cancelled, so the test goes on to check what the operator was told.
inline void AnswerFileDialog(ModalBoxes& boxes, const QString& path) {
    boxes.answerWhen = [] { return !qobject_cast<QFileDialog*>(QApplication::activeModalWidget()); };
    boxes.onBox = [path](QWidget* box) {
        auto* dialog = qobject_cast<QFileDialog*>(box);
        if (!dialog) return;
        if (auto* name = dialog->findChild<QLineEdit*>("fileNameEdit"))
            name->setText(path);
        else
            dialog->selectFile(path);
        QTimer::singleShot(0, dialog, [dialog] {
            QTest::keyClick(dialog, Qt::Key_Return);
            if (dialog->isVisible()) dialog->reject();
        });
    };
}

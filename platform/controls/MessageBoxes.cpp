/*
 * Builds each box on the stack and returns once the operator has closed it. Errors use Qt's stock
 * message box; information gets a dialog laid out by hand, which ShowMessage heads with the
 * application's title.
 */
#include "platform/controls/MessageBoxes.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "platform/controls/CentreOnScreen.h"
#include "platform/controls/TApplication.h"

void MessageBoxes::ShowError(const std::string& title, const std::string& text) {
    QMessageBox box(QMessageBox::Critical, QString::fromStdString(title), QString::fromStdString(text),
                    QMessageBox::Ok);
    box.setObjectName("ErrorBox");
    // Messages quote what the operator typed; it is shown as typed, never as markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void MessageBoxes::ShowInformation(const std::string& title, const std::string& text,
                                   const std::string& detail) {
    QDialog dialog;
    dialog.setObjectName("InformationBox");
    dialog.setWindowTitle(QString::fromStdString(title));
    auto* label = new QLabel(QString::fromStdString(text), &dialog);
    label->setObjectName("Text");
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    // Half the screen's free width is the limit: on an area 1920 pixels wide the text wraps at 960
    // at the latest.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        label->setMaximumWidth(screen->availableGeometry().width() / 2);
    auto* ok = new QPushButton("OK", &dialog);
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(label);
    if (!detail.empty()) {
        auto* why = new QLabel(QString::fromStdString(detail), &dialog);
        why->setObjectName("Detail");
        why->setWordWrap(true);
        why->setTextFormat(Qt::PlainText);
        why->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // Both texts share one limit; without a screen the label still has Qt's default maximum,
        // so neither is narrowed.
        why->setMaximumWidth(label->maximumWidth());
        layout->addWidget(why);
    }
    layout->addLayout(buttons);
    // QDialog already closes on Esc, which makes "OK" the cancel button too.
    dialog.adjustSize();
    // Centring goes by the current size, so it follows adjustSize; the other way round the box
    // would be resized off centre.
    CentreOnScreen(dialog);
    dialog.exec();
}

void ShowMessage(const std::string& text, const std::string& detail) {
    // Before the application object exists, or after it is gone, the title is empty.
    MessageBoxes::ShowInformation(Application ? Application->Title() : std::string(), text, detail);
}

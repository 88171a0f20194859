/*
 * Builds a throwaway dialog on the stack, runs its own event loop with exec and hands back what
 * the OK handler stored. The two radio buttons decide whether the limit fields can be edited;
 * ReadVerticalRange judges the typed text only when OK is pressed with Fixed chosen. The result is
 * filled in just before the dialog is accepted, so a cancelled dialog never returns a half-made
 * choice.
 */
#include "platform/views/RangeDialog.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "display/ValueExport.h"
#include "display/VerticalRange.h"
#include "platform/controls/CentreOnScreen.h"

std::optional<VerticalRangeChoice> AskVerticalRange(const std::optional<ValueRange>& fixed,
                                                    const ValueRange& shown) {
    QDialog dialog(QApplication::activeWindow());
    dialog.setObjectName("VerticalRangeDialog");
    dialog.setWindowTitle("Vertical Range");
    dialog.setModal(true);

    auto* automatic = new QRadioButton("Automatic", &dialog);
    automatic->setObjectName("Automatic");
    auto* fixedButton = new QRadioButton("Fixed", &dialog);
    fixedButton->setObjectName("Fixed");
    const ValueRange start = fixed.value_or(shown);
    auto* minimum = new QLineEdit(QString::fromStdString(FormatValue(start.low)), &dialog);
    minimum->setObjectName("Minimum");
    auto* maximum = new QLineEdit(QString::fromStdString(FormatValue(start.high)), &dialog);
    maximum->setObjectName("Maximum");
    auto* error = new QLabel(&dialog);
    error->setObjectName("Error");
    error->setStyleSheet("color: #b00000");
    error->setWordWrap(true);
    error->hide();
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);

    auto* limits = new QFormLayout;
    limits->addRow("Minimum", minimum);
    limits->addRow("Maximum", maximum);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(automatic);
    layout->addWidget(fixedButton);
    layout->addLayout(limits);
    layout->addWidget(error);
    layout->addWidget(buttons);

    // Captures the widget pointers by value. Going back to Automatic also hides an error about
    // limits that no longer count.
    const auto showFixed = [=](bool on) {
        minimum->setEnabled(on);
        maximum->setEnabled(on);
        if (!on) error->hide();
    };
    QObject::connect(fixedButton, &QRadioButton::toggled, &dialog, showFixed);
    (fixed ? fixedButton : automatic)->setChecked(true);
    // Called by hand because checking Automatic leaves Fixed unchecked as it was, so no toggled
    // signal comes and the fields would stay editable.
    showFixed(fixed.has_value());

    VerticalRangeChoice choice;
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // OK is not wired straight to accept, so the handler can refuse: returning early leaves exec
    // running.
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, [&] {
        choice.automatic = automatic->isChecked();
        if (!choice.automatic) {
            const VerticalRangeInput input =
                ReadVerticalRange(minimum->text().toStdString(), maximum->text().toStdString());
            if (!input.range) {
                error->setText(QString::fromStdString(input.error));
                // The focus goes to the field at fault, told by how the message begins: "The
                // maximum" picks the maximum, other wording the minimum.
                error->show();
                (input.error.rfind("The maximum", 0) == 0 ? maximum : minimum)->setFocus();
                return;
            }
            choice.range = *input.range;
        }
        dialog.accept();
    });

    CentreOnScreen(dialog);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return choice;
}

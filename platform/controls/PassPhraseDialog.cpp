/*
 * Opens a password prompt over the owner's window and returns at once. The answer comes later
 * through a Qt signal, whose handler runs the callback inside Application->Dispatch, so an error
 * thrown there is shown instead of escaping into Qt.
 */
#include "platform/controls/PassPhraseDialog.h"

#include <QInputDialog>
#include <QLineEdit>

#include "platform/controls/TApplication.h"
#include "platform/controls/TForm.h"

void AskPassPhrase(TForm& owner, const std::string& reason, std::function<void(const std::string&)> given) {
    auto* dialog = new QInputDialog(owner.Handle());
    dialog->setObjectName("PassPhraseDialog");
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QString::fromStdString(Application->Title()));
    dialog->setLabelText(QString::fromStdString(reason + "\n\nPass phrase:"));
    dialog->setTextEchoMode(QLineEdit::Password);
    dialog->setInputMode(QInputDialog::TextInput);
    // The callback moves into the handler because this function has returned by the time the
    // operator confirms.
    QObject::connect(dialog, &QInputDialog::textValueSelected, dialog,
                     [given = std::move(given)](const QString& text) {
                         const std::string phrase = text.toStdString();
                         Application->Dispatch([&] { given(phrase); });
                     });
    // Window-modal but not a loop of its own: the port and the timers go on as before.
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
}

/*
 * Shows a caption in a plain-text Qt label and reads it back from the widget itself, keeping no
 * copy.
 */
#include "platform/controls/TLabel.h"

#include <QLabel>

TLabel::TLabel(TComponent* AOwner) : TControl(AOwner, new QLabel(ParentWidget(AOwner))) {
    Label()->setTextFormat(Qt::PlainText);
}

QLabel* TLabel::Label() const {
    return static_cast<QLabel*>(Handle());
}

void TLabel::SetCaption(const std::string& caption) {
    Label()->setText(QString::fromStdString(caption));
    // After setText, since the size hint depends on the text.
    if (AutoSize) Label()->resize(Label()->sizeHint().width(), Label()->height());
}

std::string TLabel::Caption() const {
    return Label()->text().toStdString();
}

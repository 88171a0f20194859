/*
 * Joins a line edit, which is the control's handle, to a caption label under the same parent
 * widget. Qt does not tie their positions, so PlaceLabel must run again whenever the edit moves or
 * the label's height or spacing changes.
 */
#include "platform/controls/TLabeledEdit.h"

#include <QLabel>
#include <QLineEdit>
#include <algorithm>

TLabeledEdit::TLabeledEdit(TComponent* AOwner)
    : TControl(AOwner, new QLineEdit(ParentWidget(AOwner))), m_label(new QLabel(ParentWidget(AOwner))) {
    m_label->setTextFormat(Qt::PlainText);
    m_label->setBuddy(Edit());
    m_label->show();
}

TLabeledEdit::~TLabeledEdit() {
    delete m_label;
}

QLineEdit* TLabeledEdit::Edit() const {
    return static_cast<QLineEdit*>(Handle());
}

void TLabeledEdit::SetText(const std::string& text) {
    Edit()->setText(QString::fromStdString(text));
}

std::string TLabeledEdit::Text() const {
    return Edit()->text().toStdString();
}

void TLabeledEdit::SetEditLabel(const std::string& caption, int width, int height, int spacing) {
    m_label->setText(QString::fromStdString(caption));
    // Sizes itself to the caption, as the designed width assumed the designed face.
    m_label->resize(std::max(width, m_label->sizeHint().width()), height);
    m_spacing = spacing;
    PlaceLabel();
}

void TLabeledEdit::PlaceLabel() {
    // An edit at top 100, spacing 3 and a label 17 high put the label at 80.
    m_label->move(Left(), Top() - m_spacing - m_label->height());
}

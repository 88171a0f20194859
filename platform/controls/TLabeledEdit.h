#pragma once

#include <string>

#include "platform/controls/TComponent.h"

class QLabel;
class QLineEdit;

// A one-line edit with its caption label placed above it.
class TLabeledEdit : public TControl {
public:
    explicit TLabeledEdit(TComponent* AOwner);
    ~TLabeledEdit() override;

    void SetText(const std::string& text);
    std::string Text() const;
    void SetEditLabel(const std::string& caption, int width, int height, int spacing);
    QLabel* EditLabel() const { return m_label; }
    QLineEdit* Edit() const;
    // Re-places the label after the edit moved.
    void PlaceLabel();

private:
    QLabel* m_label = nullptr;
    int m_spacing = 3;
};

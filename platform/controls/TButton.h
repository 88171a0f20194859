#pragma once

#include <string>

#include "platform/controls/TComponent.h"

class QPushButton;

class TButton : public TControl {
public:
    explicit TButton(TComponent* AOwner);

    void SetCaption(const std::string& caption);
    std::string Caption() const;

    // Mouse click, or Space/Enter while focused.
    TNotifyEvent OnClick;
    // Clicks it as the operator would, OnClick and all.
    void Click();

private:
    QPushButton* Button() const;
};

#pragma once

#include <string>

#include "platform/controls/TComponent.h"

class QLabel;

class TLabel : public TControl {
public:
    explicit TLabel(TComponent* AOwner);

    void SetCaption(const std::string& caption);
    std::string Caption() const;
    // A self-sizing label takes the width of each new caption.
    bool AutoSize = true;

private:
    QLabel* Label() const;
};

#pragma once

#include "platform/controls/TComponent.h"

class QScrollBar;

// Horizontal scroll bar; OnChange follows every real change of Position, also one made by the program.
class TScrollBar : public TControl {
public:
    explicit TScrollBar(TComponent* AOwner);

    void SetParams(int position, int min, int max);
    void SetPosition(int position);
    int Position() const;
    int Min() const;
    int Max() const;
    void SetSmallChange(int step);
    void SetLargeChange(int step);

    TNotifyEvent OnChange;

private:
    QScrollBar* Bar() const;
};

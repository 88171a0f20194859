#pragma once

#include <functional>
#include <string>

#include "platform/controls/TComponent.h"

class TLabeledEdit;

using TUDChangingEvent = std::function<void(TObject* Sender, bool& AllowChange)>;
// Reads the edit's text as a number; false when the text is no number by the owner's rule.
using TUDReadNumber = std::function<bool(const std::string& text, int& value)>;

// Vertical arrows attached to the right edge of an edit. OnChanging comes before each step, while the
// edit still shows the previous number; after the step the position is written into the edit.
class TUpDown : public TControl {
public:
    explicit TUpDown(TComponent* AOwner);

    void SetRange(int min, int max);
    void SetPosition(int position);
    int Position() const { return m_position; }
    int Min() const { return m_min; }
    int Max() const { return m_max; }
    void SetIncrement(int increment) { m_increment = increment; }
    // Attaches to the edit: sits at its right edge, takes its Up and Down keys, shows the position in it.
    void SetAssociate(TLabeledEdit* edit);

    // One step request, as from an arrow click or key: +1 up, -1 down.
    void Step(int direction);

    TUDChangingEvent OnChanging;
    // A step starts from the number this reads from the edit, kept within the range; from Position when
    // it is unset or refuses the text.
    TUDReadNumber ReadNumber;

private:
    void ShowPosition();

    TLabeledEdit* m_associate = nullptr;
    int m_min = 0;
    int m_max = 100;
    int m_position = 0;
    int m_increment = 1;
};

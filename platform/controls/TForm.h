#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/controls/TComponent.h"

class QWidget;
class TControl;

// A top-level window whose controls keep their designed positions: nothing is laid out at run time.
class TForm : public TComponent {
public:
    explicit TForm(TComponent* AOwner);
    ~TForm() override;

    QWidget* Handle() const { return m_window; }

    void SetCaption(const std::string& caption);
    std::string Caption() const;
    void SetClientSize(int width, int height);
    void SetPosition(int left, int top);
    // Font height in pixels at 96 dots per inch; the family falls back to a sans-serif face.
    void SetFont(const std::string& family, int pixelHeight);
    void SetTabOrder(const std::vector<TControl*>& controls);
    // Shows the window at its designed place, or as near to it as keeps it on its screen's free area.
    void Show();
    // Moves the window, frame included, as little as brings it inside its screen's free area.
    void PlaceOnScreen();
    void Close();
    // Keys that act anywhere in the window ("Ctrl+T"); the handler runs as any event handler does.
    void AddShortcut(const std::string& keys, std::function<void()> onPress);

    TNotifyEvent OnCreate;

protected:
    // Runs OnCreate the way the message loop runs any handler: an error is shown, start-up goes on.
    void DoCreate();

private:
    QWidget* m_window = nullptr;
};

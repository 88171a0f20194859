#pragma once

#include <QObject>
#include <QPoint>
#include <functional>
#include <string>
#include <vector>

class QAction;
class TControl;

// Entries of a control's context menu, added after the control's own standard ones if it has any.
// Their handlers run like any event handler: an error is shown in the error box.
class ContextMenu : public QObject {
public:
    enum class Shortcut { None, Save };

    explicit ContextMenu(TControl& control);

    // `enabled` is asked each time the menu opens; the shortcut acts while the control has the focus.
    void Add(const std::string& caption, std::function<void()> onClick, std::function<bool()> enabled = {},
             Shortcut shortcut = Shortcut::None);
    // An entry whose caption is asked each time the menu opens.
    void AddChanging(std::function<std::string()> caption, std::function<void()> onClick,
                     std::function<bool()> enabled = {});
    void AddSeparator();

private:
    struct Entry {
        std::string caption;
        std::function<std::string()> changingCaption;
        bool separator = false;
        std::function<void()> onClick;
        std::function<bool()> enabled;
        Shortcut shortcut = Shortcut::None;
    };
    void Show(const QPoint& position);
    static void Run(const std::function<void()>& onClick);

    TControl& m_control;
    std::vector<Entry> m_entries;
};

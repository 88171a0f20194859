/*
 * Collects menu entries for a control and builds a fresh menu from them on every request, so
 * captions and enabled states are current. Show finds the chosen entry by its position in a list
 * that runs parallel to m_entries. An entry with a shortcut also gets a lasting action on the
 * widget, which works without the menu. Both routes end in Run.
 */
#include "platform/views/ContextMenu.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <algorithm>
#include <memory>

#include "platform/views/LogView.h"
#include "platform/controls/TApplication.h"
#include "platform/controls/TComponent.h"

namespace {
QKeySequence KeysOf(ContextMenu::Shortcut shortcut) {
    return shortcut == ContextMenu::Shortcut::Save ? QKeySequence(QKeySequence::Save) : QKeySequence();
}
}  // namespace

// The widget becomes the QObject parent and deletes this object with itself.
ContextMenu::ContextMenu(TControl& control) : QObject(control.Handle()), m_control(control) {
    QWidget* widget = control.Handle();
    widget->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(widget, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) { Show(at); });
}

void ContextMenu::Add(const std::string& caption, std::function<void()> onClick,
                      std::function<bool()> enabled, Shortcut shortcut) {
    // The entry takes copies, because the shortcut's action below moves the originals into its
    // handler.
    m_entries.push_back(Entry{caption, {}, false, onClick, enabled, shortcut});
    if (shortcut == Shortcut::None) return;
    auto* action = new QAction(QString::fromStdString(caption), this);
    action->setShortcut(KeysOf(shortcut));
    action->setShortcutContext(Qt::WidgetShortcut);
    connect(action, &QAction::triggered, this, [onClick = std::move(onClick), when = std::move(enabled)] {
        // The condition is asked again at the key press, as no menu has been opened to grey the
        // entry out.
        if (!when || when()) Run(onClick);
    });
    m_control.Handle()->addAction(action);
}

void ContextMenu::AddChanging(std::function<std::string()> caption, std::function<void()> onClick,
                              std::function<bool()> enabled) {
    m_entries.push_back(Entry{{}, std::move(caption), false, std::move(onClick), std::move(enabled)});
}

void ContextMenu::AddSeparator() {
    m_entries.push_back(Entry{{}, {}, true, {}, {}});
}

void ContextMenu::Show(const QPoint& position) {
    QWidget* widget = m_control.Handle();
    std::unique_ptr<QMenu> menu;
    if (auto* log = qobject_cast<LogView*>(widget))
        menu.reset(log->CreateStandardContextMenu(widget));
    else
        menu = std::make_unique<QMenu>();
    menu->setObjectName("ContextMenu");
    if (!menu->isEmpty()) menu->addSeparator();
    std::vector<QAction*> actions;
    for (const Entry& entry : m_entries) {
        if (entry.separator) {
            // Separators take a place too; without it, an entry after one would run its
            // neighbour's handler.
            actions.push_back(menu->addSeparator());
            continue;
        }
        const std::string caption = entry.changingCaption ? entry.changingCaption() : entry.caption;
        QAction* action = menu->addAction(QString::fromStdString(caption));
        action->setShortcut(KeysOf(entry.shortcut));
        action->setEnabled(!entry.enabled || entry.enabled());
        actions.push_back(action);
    }
    QAction* chosen = menu->exec(widget->mapToGlobal(position));
    // A standard action or a dismissed menu is not found and gives actions.size(), so no handler
    // of ours runs. The search must precede the menu's destruction, which deletes the actions.
    const auto picked = std::find(actions.begin(), actions.end(), chosen) - actions.begin();
    menu.reset();
    // Run after the menu has gone, so a dialog the handler opens is not stacked on it.
    if (chosen && picked < static_cast<long>(actions.size()) &&
        !m_entries[static_cast<size_t>(picked)].separator)
        Run(m_entries[static_cast<size_t>(picked)].onClick);
}

void ContextMenu::Run(const std::function<void()>& onClick) {
    Application->Dispatch([&] { onClick(); });
}

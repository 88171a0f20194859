#pragma once

#include <QAbstractScrollArea>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTimer>
#include <QtTest>

// The widget that gets a right click: a scroll area's viewport.
inline QWidget* ClickTarget(QWidget* widget) {
    auto* area = qobject_cast<QAbstractScrollArea*>(widget);
    return area ? area->viewport() : widget;
}

// Right-clicks the control and picks `caption`; returns every entry the menu showed, "-" for a
// separator and a trailing "(off)" for a disabled one.
inline QStringList PickFromContextMenu(QWidget* widget, const QString& caption) {
    QStringList entries;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        poll.stop();
        QAction* pick = nullptr;
        for (QAction* action : menu->actions()) {
            entries.append(action->isSeparator() ? "-"
                                                 : action->text() + (action->isEnabled() ? "" : " (off)"));
            if (!action->isSeparator() && action->text() == caption && action->isEnabled()) pick = action;
        }
        if (pick) {
            menu->setActiveAction(pick);
            QTest::keyClick(menu, Qt::Key_Return);
        } else {
            QTest::keyClick(menu, Qt::Key_Escape);
        }
    });
    poll.start();
    QWidget* target = ClickTarget(widget);
    const QPoint at(10, 10);
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, target->mapToGlobal(at));
    QApplication::sendEvent(target, &click);
    return entries;
}

#pragma once

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <QtTest>
#include <functional>

// Plays the operator in front of modal boxes: notes each box that opens and closes it with Enter.
class ModalBoxes : public QObject {
public:
    struct Box {
        QString objectName;
        QString title;
        QString text;
        // The information box's line below its text, if any.
        QString detail;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        Qt::TextFormat format = Qt::AutoText;
    };

    explicit ModalBoxes(QObject* parent = nullptr) : QObject(parent) {
        m_poll.setInterval(5);
        connect(&m_poll, &QTimer::timeout, this, [this] { Check(); });
        m_poll.start();
    }

    // Boxes stay open, noted but unanswered, until this returns true; by default they are answered at once.
    std::function<bool()> answerWhen;
    // Runs on each new box before it is answered, e.g. to pick items in a dialog.
    std::function<void(QWidget*)> onBox;

    const QList<Box>& Seen() const { return m_seen; }
    int MostOpenAtOnce() const { return m_mostOpen; }
    void Clear() {
        m_seen.clear();
        m_mostOpen = 0;
    }

    static Box Describe(QWidget* widget) {
        Box box{widget->objectName(), widget->windowTitle(), {}, {}, QMessageBox::NoIcon, Qt::AutoText};
        if (auto* message = qobject_cast<QMessageBox*>(widget)) {
            box.text = message->text();
            box.icon = message->icon();
            box.format = message->textFormat();
        } else if (auto* label = widget->findChild<QLabel*>("Text")) {
            box.text = label->text();
            box.format = label->textFormat();
            if (auto* detail = widget->findChild<QLabel*>("Detail")) box.detail = detail->text();
        }
        return box;
    }

private:
    void Check() {
        int open = 0;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->isVisible() && widget->isModal()) ++open;
        m_mostOpen = std::max(m_mostOpen, open);
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) return;
        if (modal != m_last) {
            m_last = modal;
            m_seen.append(Describe(modal));
            if (onBox) onBox(modal);
            // onBox may have answered it already.
            if (QApplication::activeModalWidget() != modal) {
                m_last = nullptr;
                return;
            }
        }
        if (!answerWhen || answerWhen()) {
            m_last = nullptr;
            QTest::keyClick(modal, Qt::Key_Return);
        }
    }

    QTimer m_poll;
    QList<Box> m_seen;
    QWidget* m_last = nullptr;
    int m_mostOpen = 0;
};

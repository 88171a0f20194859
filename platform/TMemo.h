#pragma once

#include <QStringList>
#include <QTimer>
#include <string>

#include "platform/TComponent.h"

class QPlainTextEdit;
class TMemo;

// The memo's lines. Add is cheap: lines are queued and reach the widget together at display rate,
// while Count and Strings see them at once.
class TStrings {
public:
    explicit TStrings(TMemo& memo) : m_memo(memo) {}

    void Add(const std::string& line);
    int Count() const;
    // A line as its bytes arrived: Latin-1, control characters as they came.
    std::string Strings(int index) const;
    // The newest lines are kept; older ones are dropped past this many.
    int MaxCount() const { return m_maxCount; }
    void SetMaxCount(int maxCount);
    // Pushes queued lines into the widget now.
    void Flush();

private:
    friend class TMemo;
    // The timer's flush: as many queued lines as fit in a short time.
    void FlushSome();

    TMemo& m_memo;
    QStringList m_pending;
    int m_maxCount = 50000;
};

// Multi-line text, editable by the operator, with a vertical scroll bar and word wrap.
class TMemo : public TControl {
public:
    explicit TMemo(TComponent* AOwner);
    ~TMemo() override;

    TStrings* Lines() { return &m_lines; }
    QPlainTextEdit* Editor() const;

private:
    friend class TStrings;
    TStrings m_lines{*this};
    QTimer m_flushTimer;
};

#pragma once

#include <QStringList>
#include <array>
#include <limits>
#include <string>
#include <unordered_map>

#include "platform/DisplayTick.h"
#include "platform/TComponent.h"

class QPlainTextEdit;
class TMemo;

// How a memo shows a line: each byte as one character, Latin-1 unless told otherwise. The memo reads
// a shown character back as its byte, so every byte should be given a character of its own.
class TLineDisplay {
public:
    void Show(unsigned char byte, char16_t shown);

    QString Text(const std::string& line) const;
    std::string Bytes(const QString& text) const;

private:
    static std::array<char16_t, 256> Latin1();

    std::array<char16_t, 256> m_shown = Latin1();
    // Only the characters that differ from Latin-1.
    std::unordered_map<char16_t, unsigned char> m_bytes;
};

// The memo's lines. Add is cheap: lines are queued and reach the widget together at display rate,
// while Count and Strings see them at once.
class TStrings {
public:
    explicit TStrings(TMemo& memo) : m_memo(memo) {}

    void Add(const std::string& line);
    int Count() const;
    // A line's bytes as they were added.
    std::string Strings(int index) const;
    // The newest lines are kept; older ones are dropped past this many. Unbounded until set.
    int MaxCount() const { return m_maxCount; }
    void SetMaxCount(int maxCount);
    // Also older lines go while the shown lines hold more characters than this, a line end counting as
    // one; the newest line always stays. Unbounded until set.
    qsizetype MaxCharacters() const { return m_maxCharacters; }
    void SetMaxCharacters(qsizetype maxCharacters);
    // Pushes queued lines into the widget now.
    void Flush();

private:
    friend class TMemo;
    // The timer's flush: as many queued lines as fit in a short time.
    void FlushSome();
    void TrimPending();

    TMemo& m_memo;
    QStringList m_pending;
    qsizetype m_pendingCharacters = 0;  // line ends included
    int m_maxCount = std::numeric_limits<int>::max();
    qsizetype m_maxCharacters = std::numeric_limits<qsizetype>::max();
};

// Multi-line text, editable by the operator, with a vertical scroll bar and word wrap.
class TMemo : public TControl {
public:
    explicit TMemo(TComponent* AOwner);
    ~TMemo() override;

    TStrings* Lines() { return &m_lines; }
    QPlainTextEdit* Editor() const;
    // Set before lines are added: the lines already shown are read back through the new rule too.
    void SetLineDisplay(const TLineDisplay& display) { m_display = display; }

private:
    friend class TStrings;
    TStrings m_lines{*this};
    TLineDisplay m_display;
    DisplayTick m_flushTick;
};

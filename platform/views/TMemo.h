#pragma once

#include <QtGlobal>
#include <cstddef>
#include <string>

#include "display/LineRing.h"
#include "platform/eventloop/DisplayTick.h"
#include "platform/controls/TComponent.h"
#include "platform/views/TLineDisplay.h"

class LogView;
class TMemo;

// The memo's lines. Add is cheap: Count and Strings see a line at once, the view takes it in at
// display rate.
class TStrings {
public:
    explicit TStrings(TMemo& memo) : m_memo(memo) {}

    void Add(const std::string& line) { Add(line.data(), line.size()); }
    void Add(const char* text, size_t length);
    int Count() const;
    // A line's bytes as they were added.
    std::string Strings(int index) const;
    // The number the next line added gets: the lines added so far, dropped ones included (an operator's
    // edit that splits or joins lines moves it by the difference).
    uint64_t EndNumber() const;
    // The newest lines are kept; older ones are dropped past this many. Unbounded until set.
    int MaxCount() const;
    void SetMaxCount(int maxCount);
    // Also older lines go while the lines hold more characters than this, a line end counting as one;
    // the newest line always stays. Unbounded until set.
    qsizetype MaxCharacters() const;
    void SetMaxCharacters(qsizetype maxCharacters);
    // Characters held now, line ends included.
    qsizetype Characters() const;
    // Shows the lines added so far now, ahead of the display tick.
    void Flush();

private:
    TMemo& m_memo;
};

// What the memo's view shows; a base of the memo, so that it is whole before the view is made.
struct TMemoContent {
    LineRing m_ring;
    TLineDisplay m_display;
};

// The response log: lines to read, select and copy, with a vertical scroll bar; long lines wrap.
class TMemo : private TMemoContent, public TControl {
public:
    explicit TMemo(TComponent* AOwner);
    ~TMemo() override;

    TStrings* Lines() { return &m_lines; }
    LogView* View() const;
    // How each byte looks; the lines keep their bytes, so this may be set at any time.
    void SetLineDisplay(const TLineDisplay& display);

private:
    friend class TStrings;
    TStrings m_lines{*this};
    DisplayTick m_flushTick;
    // Saves asking the tick's timer once per line of a stream.
    bool m_tickRequested = false;
};

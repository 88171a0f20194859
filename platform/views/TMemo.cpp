/*
 * Feeds a log view from a line ring at display rate. TStrings::Add stores the line at once and
 * asks for a tick; the tick calls Flush, where the view syncs with the ring, so a burst of lines
 * costs one sync.
 */
#include "platform/views/TMemo.h"

#include <algorithm>
#include <limits>

#include "platform/views/LogView.h"

TMemo::TMemo(TComponent* AOwner)
    : TControl(AOwner, new LogView(m_ring, m_display, ParentWidget(AOwner))),
      m_flushTick(View(), [this] { m_lines.Flush(); }) {}

TMemo::~TMemo() = default;

LogView* TMemo::View() const {
    return static_cast<LogView*>(Handle());
}

void TMemo::SetLineDisplay(const TLineDisplay& display) {
    m_display = display;
    View()->viewport()->update();
}

void TStrings::Add(const char* text, size_t length) {
    m_memo.m_ring.Add(text, length);
    if (m_memo.m_tickRequested) return;
    m_memo.m_tickRequested = true;
    m_memo.m_flushTick.Request();
}

int TStrings::Count() const {
    return static_cast<int>(m_memo.m_ring.Count());
}

std::string TStrings::Strings(int index) const {
    return index < 0 ? std::string() : m_memo.m_ring.Line(static_cast<size_t>(index));
}

uint64_t TStrings::EndNumber() const {
    return m_memo.m_ring.EndNumber();
}

int TStrings::MaxCount() const {
    // A ring limit above what int holds is capped; a bare cast could turn it negative.
    return static_cast<int>(std::min<size_t>(m_memo.m_ring.MaxLines(), std::numeric_limits<int>::max()));
}

void TStrings::SetMaxCount(int maxCount) {
    // Zero or less becomes 1; a negative number cast to size_t would be a huge limit.
    m_memo.m_ring.SetMaxLines(static_cast<size_t>(std::max(1, maxCount)));
    m_memo.m_flushTick.Request();
}

qsizetype TStrings::MaxCharacters() const {
    return static_cast<qsizetype>(
        std::min<size_t>(m_memo.m_ring.MaxCharacters(), std::numeric_limits<qsizetype>::max()));
}

void TStrings::SetMaxCharacters(qsizetype maxCharacters) {
    m_memo.m_ring.SetMaxCharacters(static_cast<size_t>(std::max<qsizetype>(1, maxCharacters)));
    m_memo.m_flushTick.Request();
}

qsizetype TStrings::Characters() const {
    return static_cast<qsizetype>(m_memo.m_ring.Characters());
}

void TStrings::Flush() {
    // Cleared so that the next Add asks for a tick again; left set, later lines would wait for
    // some other request.
    m_memo.m_tickRequested = false;
    m_memo.m_flushTick.Drawn();
    m_memo.View()->Sync();
}

#include "platform/TMemo.h"

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>

#include "platform/SteadyScrollBar.h"

namespace {
// While the view follows the newest line, a timed flush hands lines over in slices and stops after its
// budget, so a flood of lines never holds up the GUI thread for long; the rest follows at the next tick.
constexpr qint64 kFlushBudgetMs = 10;
// A slice ends at this many lines or characters, whichever comes first: long lines cost by their length.
constexpr qsizetype kFlushSliceLines = 1000;
constexpr qsizetype kFlushSliceChars = 32 * 1024;

int ShownCount(const QPlainTextEdit* editor) {
    const QTextDocument* document = editor->document();
    return document->isEmpty() ? 0 : document->blockCount();
}

// Removes the first `count` lines. Cut by position inside an edit block, so that nothing is laid out:
// the document's own limit walks the lines one by one and lays each out first, which costs more than
// appending them did.
void CutFirstLines(QTextDocument* document, qsizetype count) {
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    cursor.setPosition(document->findBlockByNumber(static_cast<int>(count)).position(),
                       QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    cursor.endEditBlock();
}

// How many of the first lines must go so that `adding` more characters fit in `maxCharacters`.
qsizetype LinesOverCharacters(const QTextDocument* document, qsizetype adding, qsizetype maxCharacters) {
    const qsizetype over = document->characterCount() + adding - maxCharacters;
    if (over <= 0) return 0;
    if (over >= document->characterCount()) return document->blockCount();
    return document->findBlock(static_cast<int>(over - 1)).blockNumber() + 1;
}

// Puts `count` lines, joined by LF, at the end of an editor that keeps at most `maxCount` lines and
// `maxCharacters` characters; `follow`: the editor is shown and scrolled to its end.
void AppendLines(QPlainTextEdit* editor, const QString& text, qsizetype count, int maxCount,
                 qsizetype maxCharacters, bool follow) {
    QTextDocument* document = editor->document();
    if (!document->isEmpty() &&
        (count >= maxCount ||
         LinesOverCharacters(document, text.size() + 1, maxCharacters) >= document->blockCount()))
        editor->clear();
    if (document->isEmpty()) {
        editor->setPlainText(text);
        return;
    }
    const qsizetype excess = std::max(document->blockCount() + count - maxCount,
                                      LinesOverCharacters(document, text.size() + 1, maxCharacters));
    // A view scrolled up keeps showing the lines it showed while the oldest go above it: the editor
    // would keep its first visible line number, and so move on by as many lines as were dropped.
    QScrollBar* bar = editor->verticalScrollBar();
    const bool keepPlace = !follow && excess > 0;
    const QTextBlock top = keepPlace ? document->findBlockByLineNumber(bar->value()) : QTextBlock();
    const int topInner = keepPlace ? bar->value() - top.firstLineNumber() : 0;
    const qsizetype topNumber = keepPlace ? top.blockNumber() : 0;
    // The editor's own append would lay out the first line, and a first line narrower than the widest
    // one ever seen makes the layout measure every line of the document.
    if (excess > 0) CutFirstLines(document, excess);
    const QTextCursor current = editor->textCursor();
    QTextCursor end(document);
    end.beginEditBlock();
    end.setPosition(document->characterCount() - 1);
    end.insertBlock(current.blockFormat(), current.charFormat());
    end.insertText(text);
    end.endEditBlock();
    if (keepPlace) {
        const qsizetype kept = topNumber - excess;
        bar->setValue(
            kept >= 0 ? document->findBlockByNumber(static_cast<int>(kept)).firstLineNumber() + topInner : 0);
    }
    // Reclaims the dropped text, as the document's own limit would have.
    if (excess > 0) document->setUndoRedoEnabled(false);
}
}  // namespace

std::array<char16_t, 256> TLineDisplay::Latin1() {
    std::array<char16_t, 256> shown{};
    for (size_t byte = 0; byte < shown.size(); ++byte) shown[byte] = static_cast<char16_t>(byte);
    return shown;
}

void TLineDisplay::Show(unsigned char byte, char16_t shown) {
    const auto previous = m_bytes.find(m_shown[byte]);
    if (previous != m_bytes.end() && previous->second == byte) m_bytes.erase(previous);
    m_shown[byte] = shown;
    if (shown != byte) m_bytes[shown] = byte;
}

QString TLineDisplay::Text(const std::string& line) const {
    QString text = QString::fromLatin1(line.data(), static_cast<qsizetype>(line.size()));
    if (!m_bytes.empty())
        for (QChar& c : text) c = QChar(m_shown[c.unicode()]);
    return text;
}

std::string TLineDisplay::Bytes(const QString& text) const {
    std::string bytes;
    bytes.reserve(static_cast<size_t>(text.size()));
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const auto moved = m_bytes.find(u);
        if (moved != m_bytes.end())
            bytes += static_cast<char>(moved->second);
        else
            bytes += u < 0x100 ? static_cast<char>(u) : '?';
    }
    return bytes;
}

TMemo::TMemo(TComponent* AOwner)
    : TControl(AOwner, new QPlainTextEdit(ParentWidget(AOwner))),
      m_flushTick(Editor(), [this] { m_lines.FlushSome(); }) {
    Editor()->setVerticalScrollBar(new SteadyScrollBar(Qt::Vertical));
    Editor()->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Editor()->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Editor()->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Editor()->setMaximumBlockCount(m_lines.m_maxCount);
    Editor()->setUndoRedoEnabled(false);
    Editor()->setTabChangesFocus(true);
}

TMemo::~TMemo() = default;

QPlainTextEdit* TMemo::Editor() const {
    return static_cast<QPlainTextEdit*>(Handle());
}

void TStrings::Add(const std::string& line) {
    m_pending.append(m_memo.m_display.Text(line));
    m_pendingCharacters += m_pending.last().size() + 1;
    TrimPending();
    m_memo.m_flushTick.Request();
}

int TStrings::Count() const {
    const int shown = ShownCount(m_memo.Editor());
    return std::min<int>(shown + static_cast<int>(m_pending.size()), m_maxCount);
}

std::string TStrings::Strings(int index) const {
    const int shown = ShownCount(m_memo.Editor());
    const int total = shown + static_cast<int>(m_pending.size());
    const int j = index + (total - Count());
    if (index < 0 || j >= total) return {};
    const QString text =
        j < shown ? m_memo.Editor()->document()->findBlockByNumber(j).text() : m_pending.at(j - shown);
    return m_memo.m_display.Bytes(text);
}

void TStrings::SetMaxCount(int maxCount) {
    m_maxCount = std::max(1, maxCount);
    m_memo.Editor()->setMaximumBlockCount(m_maxCount);
    TrimPending();
}

// Lines that could not stay anyway leave the queue at once, so a flood waiting for the display stays within
// the log's bounds too.
void TStrings::TrimPending() {
    while (m_pending.size() > 1 && (m_pending.size() > m_maxCount || m_pendingCharacters > m_maxCharacters)) {
        m_pendingCharacters -= m_pending.first().size() + 1;
        m_pending.removeFirst();
    }
}

void TStrings::SetMaxCharacters(qsizetype maxCharacters) {
    m_maxCharacters = std::max<qsizetype>(1, maxCharacters);
    TrimPending();
}

void TStrings::Flush() {
    m_memo.m_flushTick.Drawn();
    if (m_pending.isEmpty()) return;
    QPlainTextEdit* editor = m_memo.Editor();
    QScrollBar* bar = editor->verticalScrollBar();
    const bool follow = bar->value() == bar->maximum();
    // One append for the whole batch: a layout per line cannot keep up with a fast board.
    AppendLines(editor, m_pending.join(QLatin1Char('\n')), m_pending.size(), m_maxCount, m_maxCharacters,
                follow && editor->isVisible());
    m_pending.clear();
    m_pendingCharacters = 0;
    if (follow) bar->setValue(bar->maximum());
}

void TStrings::FlushSome() {
    QPlainTextEdit* editor = m_memo.Editor();
    QScrollBar* bar = editor->verticalScrollBar();
    // The editor moves a scrolled-up view once per append, so such a view gets the batch in one piece.
    if (bar->value() != bar->maximum() || !editor->isVisible()) {
        Flush();
        return;
    }
    QElapsedTimer spent;
    spent.start();
    while (!m_pending.isEmpty() && spent.elapsed() < kFlushBudgetMs) {
        const qsizetype sliceChars = std::min(kFlushSliceChars, m_maxCharacters);
        qsizetype n = 0;
        qsizetype chars = 0;
        for (; n < std::min(kFlushSliceLines, m_pending.size()); ++n) {
            const qsizetype next = m_pending.at(n).size() + 1;
            if (chars + next > sliceChars && n > 0) break;
            chars += next;
        }
        AppendLines(editor, m_pending.first(n).join(QLatin1Char('\n')), n, m_maxCount, m_maxCharacters, true);
        m_pending.remove(0, n);
        m_pendingCharacters -= chars;
        bar->setValue(bar->maximum());
    }
    m_memo.m_flushTick.Drawn();
    if (!m_pending.isEmpty()) m_memo.m_flushTick.Request();
}

#include "platform/TMemo.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <algorithm>

namespace {
// Bytes as Latin-1, one character each; control characters become their visible pictures so that
// a line never breaks in two.
QString DisplayLine(const std::string& line) {
    QString text = QString::fromLatin1(line.data(), static_cast<qsizetype>(line.size()));
    for (QChar& c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 && u != '\t')
            c = QChar(char16_t(0x2400 + u));
        else if (u == 0x7F)
            c = QChar(char16_t(0x2421));
    }
    return text;
}

constexpr int kFlushIntervalMs = 30;

int ShownCount(const QPlainTextEdit* editor) {
    const QTextDocument* document = editor->document();
    return document->isEmpty() ? 0 : document->blockCount();
}
}  // namespace

TMemo::TMemo(TComponent* AOwner) : TControl(AOwner, new QPlainTextEdit(ParentWidget(AOwner))) {
    Editor()->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Editor()->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Editor()->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Editor()->setMaximumBlockCount(m_lines.m_maxCount);
    Editor()->setUndoRedoEnabled(false);
    Editor()->setTabChangesFocus(true);
    m_flushTimer.setSingleShot(true);
    m_flushTimer.setInterval(kFlushIntervalMs);
    QObject::connect(&m_flushTimer, &QTimer::timeout, Editor(), [this] { m_lines.Flush(); });
}

TMemo::~TMemo() = default;

QPlainTextEdit* TMemo::Editor() const {
    return static_cast<QPlainTextEdit*>(Handle());
}

void TStrings::Add(const std::string& line) {
    m_pending.append(DisplayLine(line));
    if (m_pending.size() > m_maxCount) m_pending.removeFirst();
    if (!m_memo.m_flushTimer.isActive()) m_memo.m_flushTimer.start();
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
    return text.toLatin1().toStdString();
}

void TStrings::SetMaxCount(int maxCount) {
    m_maxCount = std::max(1, maxCount);
    m_memo.Editor()->setMaximumBlockCount(m_maxCount);
    while (m_pending.size() > m_maxCount) m_pending.removeFirst();
}

void TStrings::Flush() {
    m_memo.m_flushTimer.stop();
    if (m_pending.isEmpty()) return;
    QPlainTextEdit* editor = m_memo.Editor();
    QScrollBar* bar = editor->verticalScrollBar();
    const bool follow = bar->value() == bar->maximum();
    if (m_pending.size() >= m_maxCount) editor->clear();
    // One append for the whole batch: a layout per line cannot keep up with a fast board.
    const QString batch = m_pending.join(QLatin1Char('\n'));
    m_pending.clear();
    if (editor->document()->isEmpty())
        editor->setPlainText(batch);
    else
        editor->appendPlainText(batch);
    if (follow) bar->setValue(bar->maximum());
}

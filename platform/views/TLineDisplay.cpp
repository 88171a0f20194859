/*
 * Translates between the raw bytes of a line and the characters they are shown as. The m_shown
 * table answers for bytes on their way to the screen; m_bytes is its reverse, consulted first when
 * typed text turns back into bytes. Show keeps the two in step.
 */
#include "platform/views/TLineDisplay.h"

#include <algorithm>

std::array<char16_t, 256> TLineDisplay::Latin1() {
    std::array<char16_t, 256> shown{};
    for (size_t byte = 0; byte < shown.size(); ++byte) shown[byte] = static_cast<char16_t>(byte);
    return shown;
}

void TLineDisplay::Show(unsigned char byte, char16_t shown) {
    // The reverse entry for the byte's old character goes only if it still names this byte, since
    // a later Show may have given that character to another. After Show(0x80, 0x20AC), U+20AC
    // types as 0x80 and U+0080 as '?'.
    const auto previous = m_bytes.find(m_shown[byte]);
    if (previous != m_bytes.end() && previous->second == byte) m_bytes.erase(previous);
    m_shown[byte] = shown;
    if (shown != byte) m_bytes[shown] = byte;
}

std::string TLineDisplay::Bytes(const QString& text) const {
    std::string bytes;
    bytes.reserve(static_cast<size_t>(text.size()));
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (const auto moved = m_bytes.find(u); moved != m_bytes.end())
            bytes += static_cast<char>(moved->second);
        else
            bytes += u < 0x100 && m_shown[u] == u ? static_cast<char>(u) : '?';
    }
    return bytes;
}

QString TLineDisplay::Text(const char* data, size_t size) const {
    QString text;
    AppendText(data, size, text);
    return text;
}

void TLineDisplay::AppendText(const char* data, size_t size, QString& text) const {
    const qsizetype from = text.size();
    text.resize(from + static_cast<qsizetype>(size));
    QChar* to = text.data() + from;
    for (size_t i = 0; i < size; ++i) to[i] = QChar(m_shown[static_cast<unsigned char>(data[i])]);
}

bool TLineDisplay::ShowsAsPrintableAscii(const char* data, size_t size) const {
    return std::all_of(data, data + size, [this](char byte) {
        const char16_t shown = m_shown[static_cast<unsigned char>(byte)];
        return shown >= 0x20 && shown < 0x7F;
    });
}

/*
 * Turns the raw bytes of a line into text through a 256-entry table, one UTF-16 unit per byte, so
 * text columns match byte offsets.
 */
#include "platform/TLineDisplay.h"

std::array<char16_t, 256> TLineDisplay::Latin1() {
    std::array<char16_t, 256> shown{};
    for (size_t byte = 0; byte < shown.size(); ++byte) shown[byte] = static_cast<char16_t>(byte);
    return shown;
}

void TLineDisplay::Show(unsigned char byte, char16_t shown) {
    m_shown[byte] = shown;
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
    // Where char is signed, bytes from 0x80 up would otherwise become negative indexes.
    for (size_t i = 0; i < size; ++i) to[i] = QChar(m_shown[static_cast<unsigned char>(data[i])]);
}

#pragma once

#include <QString>
#include <array>
#include <cstddef>
#include <string>
#include <unordered_map>

// How a memo shows a line: each byte as one character, Latin-1 unless told otherwise. The memo keeps
// the bytes themselves; this is only how they look (and how they copy as text).
class TLineDisplay {
public:
    void Show(unsigned char byte, char16_t shown);

    QString Text(const std::string& line) const { return Text(line.data(), line.size()); }
    QString Text(const char* data, size_t size) const;
    // Appends to `text`, saving a string per line when many lines become one text.
    void AppendText(const char* data, size_t size, QString& text) const;
    // Whether every byte shows as a printable ASCII character.
    bool ShowsAsPrintableAscii(const char* data, size_t size) const;
    // What the operator typed, as the bytes it shows: each character the byte shown as it, '?' for a
    // character no byte is shown as.
    std::string Bytes(const QString& text) const;

private:
    static std::array<char16_t, 256> Latin1();

    std::array<char16_t, 256> m_shown = Latin1();
    // Only the characters that differ from Latin-1.
    std::unordered_map<char16_t, unsigned char> m_bytes;
};

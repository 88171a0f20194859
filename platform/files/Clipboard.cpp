/*
 * Sets the system clipboard through Qt, one character per byte, embedded zeros included.
 */
#include "platform/files/Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

void Clipboard::SetText(const std::string& text) {
    QGuiApplication::clipboard()->setText(
        QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size())));
}

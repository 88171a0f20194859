#pragma once

#include <string>

namespace Clipboard {
// Puts plain text, read as Latin-1, on the system clipboard.
void SetText(const std::string& text);
}  // namespace Clipboard

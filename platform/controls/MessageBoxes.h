#pragma once

#include <string>

// Modal boxes; both run their own event loop, so timers and port events go on meanwhile.
namespace MessageBoxes {
// Error icon, one OK button.
void ShowError(const std::string& title, const std::string& text);
// The information box: no icon, word-wrapped text with its line breaks, "OK" for Enter and Esc.
void ShowInformation(const std::string& title, const std::string& text);
}  // namespace MessageBoxes

void ShowMessage(const std::string& text);

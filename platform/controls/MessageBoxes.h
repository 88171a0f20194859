#pragma once

#include <string>

// Modal boxes; both run their own event loop, so timers and port events go on meanwhile.
namespace MessageBoxes {
// Error icon, one OK button.
void ShowError(const std::string& title, const std::string& text);
// The information box: no icon, word-wrapped text with its line breaks, "OK" for Enter and Esc. A
// `detail` (why something failed, as the system said it) stands below the text, selectable for copying.
void ShowInformation(const std::string& title, const std::string& text, const std::string& detail = {});
}  // namespace MessageBoxes

void ShowMessage(const std::string& text, const std::string& detail = {});

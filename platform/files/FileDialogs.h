#pragma once

#include <optional>
#include <string>
#include <vector>

// The toolkit's standard file dialogs, modal, with their overwrite confirmation.
namespace FileDialogs {
struct FileType {
    std::string name;    // "CSV file"
    std::string suffix;  // "csv", added when the operator types a name without one
};
// The chosen path, or none when the operator cancels. `types` must not be empty; the first is preselected.
std::optional<std::string> AskSaveFileName(const std::string& title, const std::vector<FileType>& types);
// An existing file to read; none when the operator cancels.
std::optional<std::string> AskOpenFileName(const std::string& title, const std::vector<FileType>& types);
}  // namespace FileDialogs

/*
 * Runs Qt's file dialogs for saving and opening, each in a nested event loop until the operator
 * decides. Both build their name filters from the given types and return the chosen path as bytes
 * in the file system's encoding, or nullopt on cancel.
 */
#include "platform/files/FileDialogs.h"

#include <QFile>
#include <QFileDialog>
#include <QStringList>

std::optional<std::string> FileDialogs::AskSaveFileName(const std::string& title,
                                                        const std::vector<FileType>& types) {
    QStringList filters;
    // A type {"CSV file", "csv"} becomes the filter "CSV file (*.csv)".
    for (const FileType& type : types)
        filters << QString::fromStdString(type.name + " (*." + type.suffix + ")");
    QFileDialog dialog(nullptr, QString::fromStdString(title));
    dialog.setObjectName("SaveFileDialog");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(filters);
    // Reads the first type, hence the rule that `types` is not empty.
    dialog.setDefaultSuffix(QString::fromStdString(types.front().suffix));
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&](const QString& filter) {
        // Filters and types share one order, so the filter's index finds its suffix; a name typed
        // without one then follows the filter selected last.
        const auto at = filters.indexOf(filter);
        if (at >= 0) dialog.setDefaultSuffix(QString::fromStdString(types[static_cast<size_t>(at)].suffix));
    });
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return QFile::encodeName(dialog.selectedFiles().constFirst()).toStdString();
}

std::optional<std::string> FileDialogs::AskOpenFileName(const std::string& title,
                                                        const std::vector<FileType>& types) {
    QStringList filters;
    for (const FileType& type : types)
        filters << QString::fromStdString(type.name + " (*." + type.suffix + ")");
    filters << "All files (*)";
    QFileDialog dialog(nullptr, QString::fromStdString(title));
    dialog.setObjectName("OpenFileDialog");
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters(filters);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return QFile::encodeName(dialog.selectedFiles().constFirst()).toStdString();
}

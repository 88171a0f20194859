/*
 * Holds a QTemporaryDir and its path in file-system encoding. The destructor is defined here,
 * where QTemporaryDir is a complete type that unique_ptr can delete.
 */
#include "platform/files/TemporaryFolder.h"

#include <QFile>
#include <QTemporaryDir>

#include "platform/files/Files.h"

TemporaryFolder::TemporaryFolder() : m_folder(std::make_unique<QTemporaryDir>()) {
    if (!m_folder->isValid())
        throw EInOutError("Cannot make a temporary folder: " + m_folder->errorString().toStdString(), 0);
    m_path = QFile::encodeName(m_folder->path()).toStdString();
}

TemporaryFolder::~TemporaryFolder() = default;

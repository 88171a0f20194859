#pragma once

#include <memory>
#include <string>

class QTemporaryDir;

// A new folder of this user's under the system's temporary folder, removed with its files when
// destroyed. Throws EInOutError when it cannot be made.
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    std::string Path() const { return m_path; }

private:
    std::unique_ptr<QTemporaryDir> m_folder;
    std::string m_path;
};

#include "platform/views/SvgWriter.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/eventloop/Exception.h"
#include "platform/eventloop/LoaderError.h"
#include "platform/views/SvgImageEntry.h"

namespace {
// Beside the program, by the way from its folder to the module's that the build gives: the same in
// the build tree and installed, and never a folder that the environment names.
std::string ModulePath() {
    std::string program(4096, '\0');
    const ssize_t length = readlink("/proc/self/exe", program.data(), program.size());
    if (length < 0 || static_cast<size_t>(length) >= program.size())
        throw Exception("Saving as SVG needs the program's folder, which /proc/self/exe did not give: " +
                        std::string(length < 0 ? std::strerror(errno) : "the path is too long"));
    program.resize(static_cast<size_t>(length));
    return program.substr(0, program.rfind('/') + 1) + TOLVANE_SVG_MODULE_DIR "/" TOLVANE_SVG_MODULE_FILE;
}

SvgImageEntry Load() {
    const std::string path = ModulePath();
    // Kept to the end: a later save needs it again, and Qt's libraries are not made to be unloaded.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module)
        throw Exception("Saving as SVG needs the module " + path +
                        ", which cannot be loaded: " + LoaderError());
    auto entry = reinterpret_cast<SvgImageEntry>(dlsym(module, kSvgImageEntryName));
    if (!entry) {
        const std::string reason = LoaderError();
        dlclose(module);
        throw Exception("Saving as SVG needs " + std::string(kSvgImageEntryName) + " in the module " + path +
                        ", which lacks it: " + reason);
    }
    return entry;
}
}  // namespace

QByteArray WriteSvg(QSize size, int resolution, const QString& title,
                    const std::function<void(QPainter&)>& paint) {
    // A failed load leaves it unset, so the next save tries again.
    static const SvgImageEntry entry = Load();
    QByteArray bytes;
    entry(SvgImageRequest{size, resolution, title, paint}, bytes);
    return bytes;
}

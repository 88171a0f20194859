/*
 * Puts a filter in front of Qt's message handler that swallows one warning and passes everything
 * else to the handler it replaced.
 */
#include "platform/startup/RuntimeDirWarning.h"

#include <QString>
#include <QtGlobal>

namespace {
QtMessageHandler g_previous = nullptr;
bool g_installed = false;

void Filter(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtWarningMsg && message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")))
        return;
    if (g_previous) g_previous(type, context, message);
}
}  // namespace

void DropRuntimeDirWarning() {
    // Installing twice would make Filter its own predecessor and recurse without end; g_installed
    // prevents that.
    if (g_installed || !qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) return;
    g_installed = true;
    g_previous = qInstallMessageHandler(Filter);
}

#pragma once

// Without XDG_RUNTIME_DIR (root on a console, ssh, a service) Qt's start-up asks for its runtime folder,
// takes /tmp/runtime-<user> instead and says so on standard error at every start, once per board in a
// batch. The console keeps nothing there (its port folder has its own fallback), so that one warning is
// dropped; every other message goes where it went. Safe to call more than once.
void DropRuntimeDirWarning();

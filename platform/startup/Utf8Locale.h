#pragma once

// Qt reads text in the locale's character set and needs it to be UTF-8. Started in the plain C locale
// (a minimal shell, a service, `env -i`, a LANG naming a locale that is not installed), newer Qt
// switches to C.UTF-8 by itself but reports the switch on standard error every time. This makes the
// same switch quietly before any Qt application object exists. A non-UTF-8 locale the user chose
// (de_DE.ISO-8859-1) is left as it is, for Qt to report. Safe to call more than once.
void PreferUtf8Locale();

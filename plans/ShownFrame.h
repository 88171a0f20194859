#pragma once

#include <string>
#include <string_view>

// A frame's bytes as the response log shows them, in UTF-8: each byte its Latin-1 character, a control
// character its picture (U+2400 to U+241F, U+2421 for DEL), tab itself. Any bytes give printable text
// that stays on one line.
std::string ShownFrame(std::string_view frame);

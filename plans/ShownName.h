#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// A name that came from outside (a port folder's entry, an advert) as printed in lines meant for a
// terminal or a log: its UTF-8 kept, a control character shown as the response log shows it (its
// picture, U+2400 to U+241F, U+2421 for DEL; a tab too), so that a name can neither break a line nor send a
// terminal a code. A C1 control and a byte that is not UTF-8 become U+FFFD.
std::string ShownName(std::string_view name);

// How many characters `text`, as ShownName gives it, takes on a line.
size_t ShownWidth(std::string_view text);

#include "display/ValueExport.h"

#include <charconv>

std::string FormatValue(double value) {
    char text[32];
    // -0 comes out as "-0"; an empty window holds +0 only, so this shows what was plotted.
    return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

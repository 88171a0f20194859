#pragma once

#include <cstdint>
#include <string>

// Converts a control's text to an integer: leading spaces, an optional sign, then decimal digits or
// hexadecimal digits after "$", "x", "X", "0x" or "0X", and nothing else; the value must fit 32 bits.
// Raises EConvertError "'<text>' is not a valid integer value".
int32_t StrToInt(const std::string& text);
// The same reading without the error: false for a text StrToInt refuses, leaving value as it was.
bool TryStrToInt(const std::string& text, int32_t& value);

#pragma once

#include <string>

#include "link/ValueFrame.h"

// The value window as text, oldest first: one value per line, or CSV "index,value" with a header.
// Values are whole numbers and are written without a fraction.
template <class ValueList>
std::string ValuesAsLines(const ValueList& values);
template <class ValueList>
std::string ValuesAsCsv(const ValueList& values);

// One value as the export writes it: shortest round-trip form, "1234" for 1234.0.
std::string FormatValue(double value);

template <class ValueList>
std::string ValuesAsLines(const ValueList& values) {
    std::string text;
    for (int k = 0; k < kValueWindowSize; ++k) text += FormatValue(values.Value(k)) + '\n';
    return text;
}

template <class ValueList>
std::string ValuesAsCsv(const ValueList& values) {
    std::string text = "index,value\n";
    for (int k = 0; k < kValueWindowSize; ++k)
        text += std::to_string(k) + ',' + FormatValue(values.Value(k)) + '\n';
    return text;
}

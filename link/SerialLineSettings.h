#pragma once

#include <cstdint>

// The line settings chosen in Setup, as a served port needs them on the wire.
struct SerialLineSettings {
    std::uint32_t baud = 9600;
    int dataBits = 8;
    enum class Parity { None, Odd, Even, Mark, Space } parity = Parity::None;
    enum class StopBits { One, OneAndHalf, Two } stopBits = StopBits::One;
    enum class Flow { None, XonXoff, Hardware } flow = Flow::None;
};

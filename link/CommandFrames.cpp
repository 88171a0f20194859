/*
 * Builds the frames that carry a number, scaling the servo position in integers before printing it
 * as four hex digits.
 */
#include "link/CommandFrames.h"

#include <cstdio>

int ServoValue(int position) {
    if (position == 0) return 500;
    // Position 9 gives 5399 / 9 = 599; position -45 gives -1 / 9, floored to -1.
    const long long numerator = 100LL * position + 4499;
    // Floor, also for positions below 0, which the scroll bar never gives.
    return static_cast<int>(numerator >= 0 ? numerator / 9 : -((-numerator + 8) / 9));
}

std::string ServoCommand(int position) {
    char frame[100];
    std::snprintf(frame, sizeof frame, "#DOF20%04X%04X\r", static_cast<unsigned>(ServoValue(position)),
                  static_cast<unsigned>(CommandFrames::kServoPeriod));
    return frame;
}

std::string PwmCommand(int percent) {
    char frame[100];
    std::snprintf(frame, sizeof frame, "#PWM30%03d0\r", percent);
    return frame;
}

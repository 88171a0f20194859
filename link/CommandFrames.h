#pragma once

#include <string>

// The command frames the board understands: "#", a mnemonic, fixed parameters, CR.
namespace CommandFrames {
inline constexpr char DOL_1[] = "#DOL02021\r";
inline constexpr char DOL_0[] = "#DOL02020\r";
inline constexpr char DIL[] = "#DIL0200\r";
inline constexpr char DOF[] = "#DOF2020001000\r";
inline constexpr char DIF[] = "#DIF10\r";
inline constexpr char AIS[] = "#AIS4004\r";
inline constexpr int kServoPeriod = 10000;

// The designed command buttons by caption, with the frame each sends; a query button also makes its
// frame the last query. The window takes its captions from here and plans press them by these names.
struct Button {
    const char* caption;
    const char* frame;
    bool query;
};
inline constexpr Button kButtons[] = {
    {"DOL02021", DOL_1, false}, {"DOL02020", DOL_0, false}, {"DIL0200", DIL, true},
    {"bfDOF", DOF, false},      {"btDIF", DIF, true},       {"AIS", AIS, true},
};
// The caption of the button that sends a frame of the table above.
constexpr const char* CaptionOf(const char* frame) {
    for (const Button& button : kButtons)
        if (button.frame == frame) return button.caption;
    return "";
}
inline constexpr int kServoMax = 180;
inline constexpr int kPwmMax = 100;
}  // namespace CommandFrames

// Servo value for a scroll position: 500 at 0, floor((100 p + 4499) / 9) above. Integer arithmetic on
// purpose: the board expects 599 at position 9, which a double computation rounds up to 600.
int ServoValue(int position);
// "#DOF20%04X%04X\r" with the servo value and the period.
std::string ServoCommand(int position);
// "#PWM30%03d0\r" with the duty percentage.
std::string PwmCommand(int percent);

/*
 * Places and labels the ticks of a time axis, with times as milliseconds in doubles. Make divides
 * the span by the number of ticks wanted, has StepFor round that up to a step of the ladder, and
 * walks the multiples of the step that lie in the range. The same step then goes to ElapsedLabel
 * or WallClockLabel, so the digits shown fit the spacing. The functions keep no state between
 * calls.
 */
#include "display/TimeTicks.h"

#include <array>
#include <cmath>
#include <cstdio>

namespace TimeTicks {
namespace {
constexpr double kSecond = 1000;
constexpr double kMinute = 60 * kSecond;
constexpr double kHour = 60 * kMinute;
constexpr double kDay = 24 * kHour;

// Digits after the seconds' point a step needs.
int Decimals(double stepMs) {
    if (stepMs >= kSecond) return 0;
    if (stepMs >= 100) return 1;
    if (stepMs >= 10) return 2;
    return 3;
}

std::string Seconds(double seconds, int decimals, bool pad) {
    char text[32];
    // The width covers two digits of seconds, the point and the decimals: with one decimal it is
    // 4, and 3.5 becomes "03.5".
    const int width = pad ? 2 + (decimals > 0 ? decimals + 1 : 0) : 0;
    std::snprintf(text, sizeof text, "%0*.*f", width, decimals, seconds);
    return text;
}
}  // namespace

double StepFor(double rough) {
    static constexpr std::array<double, 26> kSteps = {1,
                                                      2,
                                                      5,
                                                      10,
                                                      20,
                                                      50,
                                                      100,
                                                      200,
                                                      500,
                                                      kSecond,
                                                      2 * kSecond,
                                                      5 * kSecond,
                                                      10 * kSecond,
                                                      15 * kSecond,
                                                      30 * kSecond,
                                                      kMinute,
                                                      2 * kMinute,
                                                      5 * kMinute,
                                                      10 * kMinute,
                                                      15 * kMinute,
                                                      30 * kMinute,
                                                      kHour,
                                                      2 * kHour,
                                                      3 * kHour,
                                                      6 * kHour,
                                                      12 * kHour};
    // The steps must stay in rising order, since the first one large enough is taken.
    for (double s : kSteps)
        if (s >= rough) return s;
    // Days beyond: 1, 2, 5, 10... days.
    double day = kDay;
    // A rough step of three days passes over 1 and 2 days and gives 5.
    for (;;) {
        for (double f : {1.0, 2.0, 5.0})
            if (f * day >= rough) return f * day;
        day *= 10;
        // Ends the loop for a rough step that no comparison can satisfy, such as infinity or NaN.
        if (day > 1e15) return day;
    }
}

std::string ElapsedLabel(double ms, double stepMs) {
    const int decimals = Decimals(stepMs);
    const bool negative = ms < 0;
    double rest = std::fabs(ms);
    // Rounded once to what is shown, so 59.99 s does not read "0:60".
    const double unit = std::pow(10.0, -decimals) * kSecond;
    // Rounding comes before the choice of form: at a step of 100 ms, 59990 becomes 60000 and reads
    // "1:00.0".
    rest = std::round(rest / unit) * unit;
    std::string out = negative ? "-" : "";
    // With steps of a minute or more, even times under a minute take the colon form, so zero reads
    // "0:00" beside "1:00".
    if (stepMs < kMinute && rest < kMinute) return out + Seconds(rest / kSecond, decimals, false) + " s";
    // 3723500 ms at a step of 500 splits into 1 hour, 2 minutes and 3.5 seconds: "1:02:03.5".
    const int64_t hours = static_cast<int64_t>(rest / kHour);
    rest -= static_cast<double>(hours) * kHour;
    const int minutes = static_cast<int>(rest / kMinute);
    rest -= minutes * kMinute;
    char text[48];
    if (hours > 0)
        std::snprintf(text, sizeof text, "%lld:%02d:", static_cast<long long>(hours), minutes);
    else
        std::snprintf(text, sizeof text, "%d:", minutes);
    return out + text + Seconds(rest / kSecond, decimals, true);
}

std::string WallClockLabel(const LocalTime& t, int millisecond, double stepMs) {
    char text[48];
    if (stepMs >= kDay) {
        std::snprintf(text, sizeof text, "%04d-%02d-%02d", t.year, t.month, t.day);
    } else if (stepMs >= kMinute) {
        std::snprintf(text, sizeof text, "%02d:%02d", t.hour, t.minute);
    } else {
        const int decimals = Decimals(stepMs);
        std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.hour, t.minute, t.second);
        std::string out = text;
        if (decimals > 0) {
            std::snprintf(text, sizeof text, ".%03d", millisecond);
            // The three digits are cut, not rounded, so .960 shows as ".9" at a step of 100 ms and
            // never has to carry into the seconds.
            out.append(text, static_cast<size_t>(1 + decimals));
        }
        return out;
    }
    return text;
}

std::vector<Tick> Make(double fromMs, double toMs, int maxTicks, Form form, int64_t originMs,
                       const BreakDown& breakDown) {
    std::vector<Tick> out;
    // Written as a negation so that NaN, for which every comparison is false, is refused too.
    if (!(toMs > fromMs) || maxTicks < 1 || !std::isfinite(fromMs) || !std::isfinite(toMs)) return out;
    const double step = StepFor((toMs - fromMs) / maxTicks);
    // Round moments of the form shown: from the start for elapsed times, of the local day for the clock.
    double zero = static_cast<double>(originMs);
    if (form == Form::WallClock && breakDown) {
        const int64_t seconds = static_cast<int64_t>(std::floor(fromMs / kSecond));
        // Local time is UTC plus the offset, so multiples of the step counted from minus the
        // offset are round on the local clock: at +01:00, daily ticks fall at 23:00 UTC, which is
        // local midnight.
        zero = -breakDown(seconds).utcOffsetSeconds * kSecond;
    }
    // Each place is computed from the whole number k, not by adding steps up, so rounding errors
    // do not pile up. A span of 10 s with maxTicks 4 asks for 2500 ms and gets 5000, hence ticks
    // at 0, 5 and 10 s. The size limit only bounds the loop.
    for (double k = std::ceil((fromMs - zero) / step); out.size() < static_cast<size_t>(2 * maxTicks + 2);
         ++k) {
        const double at = zero + k * step;
        if (at > toMs) break;
        Tick tick{at, {}};
        if (form == Form::Elapsed || !breakDown) {
            tick.label = ElapsedLabel(at - static_cast<double>(originMs), step);
        } else {
            const int64_t ms = static_cast<int64_t>(std::llround(at));
            int64_t seconds = 0;
            int millisecond = 0;
            SplitUnixMs(ms, seconds, millisecond);
            tick.label = WallClockLabel(breakDown(seconds), millisecond, step);
        }
        out.push_back(std::move(tick));
    }
    return out;
}
}  // namespace TimeTicks

#pragma once

// A moment of the wall clock as the local calendar shows it.
struct LocalTime {
    int year = 1970;
    int month = 1;  // 1..12
    int day = 1;    // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;  // 0..60, a leap second included
    int utcOffsetSeconds = 0;
};

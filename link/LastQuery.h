#pragma once

// The last query command sent, as NUL-terminated text; empty until the first query button.
inline constexpr int kLastQuerySize = 1010;
extern char LastQuery[kLastQuerySize];

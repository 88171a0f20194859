#pragma once

// Keeps Qt's raster painting of large areas on the thread that paints. Qt shares a fill of more than
// about a hundred rows out to a pool of threads of its own and waits for them: the first such fill (the
// log's scroll bar, in the first frame) waited 1.5–2 ms for the pool's threads to be made and to start,
// and every later one for them to wake, while each piece is a few microseconds of work on areas the
// size of this program's widgets. The pixels are the same either way. Qt reads the setting once, at its
// first fill, so this must run before the application object exists and before any thread starts; a
// setting already in the environment is left as it is. Qt 6.8 reads it; Qt 6.4 has no such setting and
// shares the fills out as before.
void KeepFillsOnCallingThread();

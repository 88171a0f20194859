#pragma once

class QWidget;

// Moves a top-level window, frame included, to the middle of the primary screen's free area. The frame
// is only known once the window is shown; before that its client area is centred.
void CentreOnScreen(QWidget& window);

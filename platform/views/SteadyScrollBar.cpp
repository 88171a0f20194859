#include "platform/views/SteadyScrollBar.h"

#include <QStyle>
#include <QStyleOptionSlider>

SteadyScrollBar::SteadyScrollBar(Qt::Orientation orientation, QWidget* parent)
    : QScrollBar(orientation, parent) {}

SteadyScrollBar::Look SteadyScrollBar::Current() const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    // Styles grey out the arrow at an end, so reaching or leaving one is a change too.
    return {style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
            value() == minimum(), value() == maximum()};
}

// A range change and the value change that follows it pass through a picture that is never shown, so
// the bar is compared with what it shows once the changes of this turn of the event loop are done.
void SteadyScrollBar::sliderChange(SliderChange change) {
    if (change == SliderOrientationChange || !m_painted) {
        QScrollBar::sliderChange(change);
        return;
    }
    if (m_checkPosted) return;
    m_checkPosted = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_checkPosted = false;
            if (!(Current() == m_shown)) update();
        },
        Qt::QueuedConnection);
}

void SteadyScrollBar::paintEvent(QPaintEvent* event) {
    m_shown = Current();
    m_painted = true;
    QScrollBar::paintEvent(event);
}

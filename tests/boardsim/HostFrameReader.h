#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <utility>

// The console's receive rule, written independently of the simulator's own splitter: a frame runs
// from '#' to CR, anything between a CR and the next '#' is ignored, overlong frames are dropped.
class HostFrameReader {
public:
    static constexpr qsizetype kMaxFrame = 64;

    void push(QByteArrayView bytes) {
        for (const char c : bytes) {
            if (c == '#') {
                m_frame = QByteArray(1, '#');
                m_inFrame = true;
                m_overflow = false;
            } else if (!m_inFrame) {
                continue;
            } else if (c == '\r') {
                if (m_overflow) {
                    ++m_overlongFrames;
                } else {
                    m_frames.append(m_frame);
                }
                m_inFrame = false;
            } else if (m_frame.size() < kMaxFrame) {
                m_frame.append(c);
            } else {
                m_overflow = true;
            }
        }
    }

    QList<QByteArray> takeFrames() { return std::exchange(m_frames, {}); }
    int overlongFrames() const { return m_overlongFrames; }

private:
    QByteArray m_frame;
    QList<QByteArray> m_frames;
    bool m_inFrame = false;
    bool m_overflow = false;
    int m_overlongFrames = 0;
};

#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDeadlineTimer>
#include <QString>

// The console's end of a simulated port: a non-blocking raw tty with deadline-bounded I/O, so a
// misbehaving board fails a test instead of hanging it.
class PtyClient {
public:
    PtyClient() = default;
    ~PtyClient();
    PtyClient(const PtyClient&) = delete;
    PtyClient& operator=(const PtyClient&) = delete;

    bool open(const QString& path);
    // Becomes the master of a new pty instead, for a board that serves the slave as its device.
    bool openMaster(QString& slavePath);
    void close();
    // Bytes written before the deadline (a full port stops the count early), -1 on error.
    qsizetype write(QByteArrayView data, QDeadlineTimer deadline);
    bool writeAll(QByteArrayView data, QDeadlineTimer deadline) {
        return write(data, deadline) == data.size();
    }
    // Waits until some bytes arrive or the deadline passes; empty on timeout.
    QByteArray readSome(QDeadlineTimer deadline);
    // Reads until the other end hangs up as at a pulled cable (read gives 0 or EIO) or the deadline.
    bool waitForHangUp(QDeadlineTimer deadline);

private:
    int m_fd = -1;
};

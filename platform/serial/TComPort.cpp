#include "platform/serial/TComPort.h"

// termios2 carries any baud rate; glibc's <termios.h> would clash with it, so it stays out.
#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <utility>

#include "link/AdvertisedPorts.h"
#include "link/NetworkAddress.h"
#include "platform/controls/TForm.h"
#include "platform/eventloop/Exception.h"
#include "platform/eventloop/TerminationSignals.h"
#include "platform/network/NetworkError.h"
#include "platform/serial/PortRegistry.h"
#include "platform/serial/TComSetupDialog.h"

namespace {
// Looking up, connecting and taking a network port; past this, the open fails.
constexpr int kNetworkOpenMs = 5000;

struct KernelRate {
    unsigned rate;
    unsigned code;
};

constexpr KernelRate kKernelRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

unsigned RateOf(TBaudRate rate, int custom) {
    static constexpr unsigned kRates[] = {0,     110,   300,   600,   1200,  2400,   4800,   9600,
                                          14400, 19200, 38400, 56000, 57600, 115200, 128000, 256000};
    if (rate == brCustom) return custom > 0 ? static_cast<unsigned>(custom) : 0;
    if (static_cast<int>(rate) < brCustom || static_cast<int>(rate) > br256000) return 0;
    return kRates[rate];
}

// Standard rates keep their classic code, which every driver knows; the rest need BOTHER.
unsigned SpeedCode(unsigned rate) {
    for (const KernelRate& entry : kKernelRates)
        if (entry.rate == rate) return entry.code;
    return BOTHER;
}

void GetAttributes(int fd, termios2& attributes, TComErrorCode code) {
    if (::ioctl(fd, TCGETS2, &attributes) < 0) RaiseComError(code, errno);
}

// Sets and reads back: drivers drop what they cannot do without failing, so a value that did not
// stick is refused here.
template <class Same>
void SetAttributes(int fd, const termios2& wanted, TComErrorCode code, Same same) {
    if (::ioctl(fd, TCSETS2, &wanted) < 0) RaiseComError(code, errno);
    termios2 got{};
    GetAttributes(fd, got, code);
    if (!same(got)) RaiseComError(code, EINVAL);
}

// A hung-up line fails with EIO. A USB serial device being unplugged fails a write with ENODEV for a
// moment before its driver hangs the line up (measured on cdc_acm); the board has gone either way.
bool LineGone(int error) {
    return error == EIO || error == ENODEV;
}

}  // namespace

TFlowControl TComFlowControl::FlowControl() const {
    const bool rtsHandshaking = ControlRTS == rtsHandshake;
    if (rtsHandshaking && OutCTSFlow && !XonXoffIn && !XonXoffOut) return fcHardware;
    if (!rtsHandshaking && !OutCTSFlow && XonXoffIn && XonXoffOut) return fcSoftware;
    if (!rtsHandshaking && !OutCTSFlow && !XonXoffIn && !XonXoffOut) return fcNone;
    return fcCustom;
}

void TComFlowControl::SetFlowControl(TFlowControl choice) {
    if (choice != fcHardware && choice != fcSoftware && choice != fcNone) return;
    const bool hardware = choice == fcHardware;
    if (hardware)
        ControlRTS = rtsHandshake;
    else if (ControlRTS == rtsHandshake)
        ControlRTS = rtsDisable;
    OutCTSFlow = hardware;
    XonXoffIn = XonXoffOut = choice == fcSoftware;
}

TComPort::TComPort(TComponent* AOwner) : TComponent(AOwner) {
    m_rxEvents.OnHangUp = [this] { NoteHangUp(); };
    m_openEnd.setSingleShot(true);
    QObject::connect(&m_openEnd, &QTimer::timeout, &m_openEnd, [this] { NetworkOpenEnded(); });
    m_noticeDue.setSingleShot(true);
    QObject::connect(&m_noticeDue, &QTimer::timeout, &m_noticeDue, [this] {
        for (const std::string& notice : std::exchange(m_notices, {}))
            if (OnNotice) OnNotice(notice);
    });
    m_hangUpNotice.setSingleShot(true);
    QObject::connect(&m_hangUpNotice, &QTimer::timeout, &m_hangUpNotice, [this] {
        if (m_hungUp && OnHangUp) OnHangUp(this);
    });
}

void TComPort::NoteHangUp() {
    m_rxEvents.Stop();
    if (m_hungUp) return;
    m_hungUp = true;
    m_hangUpNotice.start(0);
}

TComPort::~TComPort() {
    m_opening.reset();
    if (!Connected()) return;
    if (m_network) {
        ReleaseDevice();
        return;
    }
    // Unsent output would otherwise hold up close() on a flow-controlled line.
    ::ioctl(m_fd, TCFLSH, TCIOFLUSH);
    ReleaseDevice();
}

void TComPort::SetBaudRate(TBaudRate rate) {
    m_baudRate = rate;
    if (Connected()) ApplyLineSettings();
}

void TComPort::SetDataBits(TDataBits bits) {
    m_dataBits = bits;
    if (Connected()) ApplyLineSettings();
}

void TComPort::SetStopBits(TStopBits bits) {
    m_stopBits = bits;
    if (Connected()) ApplyLineSettings();
}

void TComPort::SetParityBits(TParityBits bits) {
    Parity.Bits = bits;
    if (Connected()) ApplyLineSettings();
}

void TComPort::Open(OpenEnded ended) {
    if (Connected()) return;
    // A newer open gives up the one under way, whose connection is closed before anything else starts.
    m_opening.reset();
    m_openEnd.stop();
    m_openEnded = nullptr;
    const PortRegistry::NetworkLinkTarget link = PortRegistry::NetworkLinkOf(Port);
    if (!link.refusal.empty())
        throw EComPort(ceOpen, std::string(ComErrorText(ceOpen)) + ": " + link.refusal, EINVAL);
    if (!link.address.empty()) {
        OpenNetwork(Port, std::move(ended));
        return;
    }
    const std::string path = PortRegistry::DevicePath(Port);
    if (path.empty()) RaiseComError(ceOpen, ENOENT);
    // Before the open: opening a line already in use would disturb it (modem lines, bytes taken).
    if (const int error = m_lock.Acquire(path)) RaiseComError(ceOpen, error);
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        m_lock.Release();
        RaiseComError(ceOpen, error);
    }
    m_fd = fd;
    m_openedPath = path;
    m_hungUp = false;
    try {
        // flock holds against root and against any other path to the same device; TIOCEXCL does not.
        if (::flock(m_fd, LOCK_EX | LOCK_NB) < 0) RaiseComError(ceOpen, errno);
        if (::ioctl(m_fd, TIOCEXCL) < 0) RaiseComError(ceOpen, errno);
        m_exclusive = true;
        PrepareDevice();
        ApplyLineSettings();
        ApplyTimeouts();
    } catch (...) {
        ReleaseDevice();
        throw;
    }
    m_rxEvents.Start(m_fd);
}

namespace {
// TLS files named in a link are the link's: relative to the folder it lives in, not to wherever the
// console was started.
std::string InFolder(const std::string& path, const std::string& folder) {
    return path.empty() || path.front() == '/' || folder.empty() ? path : folder + "/" + path;
}
}  // namespace

void TComPort::OpenNetwork(const std::string& name, OpenEnded ended) {
    const std::string failed = std::string(ComErrorText(ceOpen)) + ": ";
    const PortRegistry::NetworkLinkTarget link = PortRegistry::NetworkLinkOf(name);
    std::string why;
    std::optional<NetworkAddress> parsed = ParseNetworkAddress(link.address, &why);
    if (!parsed) throw EComPort(ceOpen, failed + link.address + ": " + why, EINVAL);
    parsed->caFile = InFolder(parsed->caFile, link.folder);
    parsed->certFile = InFolder(parsed->certFile, link.folder);
    parsed->keyFile = InFolder(parsed->keyFile, link.folder);
    m_openFailure.reset();
    m_opening = std::make_unique<NetworkPort>(*parsed);
    m_openEnded = std::move(ended);
    // Ended from the loop: whoever hears of it may close or reopen the port, which ends this NetworkPort.
    m_opening->OnReady = [this] { m_openEnd.start(0); };
    m_opening->OnFailed = [this, failed](const ENetwork& error) {
        m_openFailure.emplace(ceOpen, failed + error.Message(), error.OsError());
        m_passPhraseWanted = error.PassPhraseWanted();
        m_openEnd.start(0);
    };
    m_opening->OnNotice = [this](const std::string& notice) {
        // At most a few: one per request the server contradicts.
        if (m_notices.size() < 16) m_notices.push_back(notice);
        m_noticeDue.start(0);
    };
    m_opening->Begin(LineSettings(), kNetworkOpenMs, m_passPhrase);
}

void TComPort::NetworkOpenEnded() {
    std::unique_ptr<NetworkPort> port = std::move(m_opening);
    const OpenEnded ended = std::move(m_openEnded);
    m_openEnded = nullptr;
    if (!port) return;
    if (m_openFailure) {
        const EComPort failure = *m_openFailure;
        m_openFailure.reset();
        port.reset();
        if (ended) ended(&failure);
        return;
    }
    m_passPhraseWanted = false;
    m_network = std::move(port);
    m_fd = m_network->DataFd();
    m_openedPath = PortRegistry::DevicePath(Port);
    m_hungUp = false;
    m_rxEvents.Start(m_fd);
    if (ended) ended(nullptr);
}

std::string TComPort::NetworkPeer() const {
    return m_network ? m_network->Address().Display() : std::string();
}

SerialLineSettings TComPort::LineSettings() const {
    using Line = SerialLineSettings;
    Line line;
    line.baud = RateOf(m_baudRate, CustomBaudRate);
    line.dataBits = 5 + static_cast<int>(m_dataBits);
    static constexpr Line::Parity kParities[] = {Line::Parity::None, Line::Parity::Odd, Line::Parity::Even,
                                                 Line::Parity::Mark, Line::Parity::Space};
    line.parity =
        Parity.Bits >= prNone && Parity.Bits <= prSpace ? kParities[Parity.Bits] : Line::Parity::None;
    line.stopBits = m_stopBits == sbTwoStopBits    ? Line::StopBits::Two
                    : m_stopBits == sbOne5StopBits ? Line::StopBits::OneAndHalf
                                                   : Line::StopBits::One;
    if (FlowControl.OutCTSFlow || FlowControl.ControlRTS == rtsHandshake)
        line.flow = Line::Flow::Hardware;
    else if (FlowControl.XonXoffIn || FlowControl.XonXoffOut)
        line.flow = Line::Flow::XonXoff;
    return line;
}

void TComPort::Close() {
    m_opening.reset();
    m_openEnd.stop();
    m_openEnded = nullptr;
    if (!Connected()) return;
    if (m_network) {
        ReleaseDevice();
        return;
    }
    // ENOTTY/EINVAL: nothing to purge; EIO: the line has hung up, which is no reason to stay open. A line
    // known to have hung up is not asked at all: whatever its driver answers, its device must be let go.
    if (!m_hungUp && ::ioctl(m_fd, TCFLSH, TCIOFLUSH) < 0 && errno != ENOTTY && errno != EINVAL &&
        errno != EIO)
        RaiseComError(cePurgeComm, errno);
    ReleaseDevice();
}

void TComPort::ReleaseDevice() noexcept {
    m_rxEvents.Stop();
    m_reader.Stop();
    if (m_network) {
        // Unsent bytes still go out: closing a connection sends what it holds before the end.
        m_network.reset();
        m_fd = -1;
        m_hungUp = false;
        m_hangUpNotice.stop();
        return;
    }
    // Another descriptor of the tty would otherwise keep it locked against non-root opens.
    if (m_exclusive) ::ioctl(m_fd, TIOCNXCL);
    m_exclusive = false;
    ::flock(m_fd, LOCK_UN);
    ::close(m_fd);
    m_fd = -1;
    m_lock.Release();
    m_hungUp = false;
    m_hangUpNotice.stop();
}

void TComPort::PrepareDevice() {
    // The kernel's buffers have fixed sizes; only nonsense is refused.
    if (Buffer.InputSize <= 0 || Buffer.OutputSize <= 0) RaiseComError(ceSetupComm, EINVAL);
    termios2 raw{};
    GetAttributes(m_fd, raw, ceSetupComm);
    raw.c_iflag &=
        ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | IUCLC);
    raw.c_oflag &= ~OPOST;
    raw.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    const tcflag_t lflags = raw.c_lflag;
    SetAttributes(m_fd, raw, ceSetupComm, [&](const termios2& got) {
        return (got.c_lflag & (ICANON | ECHO | ISIG)) == (lflags & (ICANON | ECHO | ISIG)) &&
               (got.c_oflag & OPOST) == 0;
    });
}

void TComPort::ApplyLineSettings() {
    // A socket:// port carries bytes alone: the line settings are the server's. An rfc2217 port is
    // set as it is opened; the console changes settings only on a closed port.
    if (m_network) return;
    const unsigned rate = RateOf(m_baudRate, CustomBaudRate);
    const int dataBits = m_dataBits, parity = Parity.Bits;
    const bool known = dataBits >= dbFive && dataBits <= dbEight && parity >= prNone && parity <= prSpace &&
                       (m_stopBits == sbOneStopBit || m_stopBits == sbTwoStopBits);
    // Termios has no 1.5 stop bits, DSR flow, DTR handshaking, RTS toggling or parity error replacement.
    const bool expressible = !FlowControl.OutDSRFlow && !FlowControl.DSRSensitivity &&
                             FlowControl.ControlDTR != dtrHandshake && FlowControl.ControlRTS != rtsToggle &&
                             !Parity.Replace;
    if (rate == 0 || !known || !expressible) RaiseComError(ceSetCommState, EINVAL);

    termios2 line{};
    GetAttributes(m_fd, line, ceSetCommState);
    line.c_cflag &= ~(CBAUD | CIBAUD | CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS);
    line.c_cflag |= SpeedCode(rate) | CLOCAL | CREAD;
    line.c_ispeed = line.c_ospeed = rate;
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    line.c_cflag |= kSizes[m_dataBits];
    if (m_stopBits == sbTwoStopBits) line.c_cflag |= CSTOPB;
    if (Parity.Bits != prNone) line.c_cflag |= PARENB;
    if (Parity.Bits == prOdd || Parity.Bits == prMark) line.c_cflag |= PARODD;
    if (Parity.Bits == prMark || Parity.Bits == prSpace) line.c_cflag |= CMSPAR;
    if (FlowControl.OutCTSFlow || FlowControl.ControlRTS == rtsHandshake) line.c_cflag |= CRTSCTS;
    line.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
    if (FlowControl.XonXoffOut) line.c_iflag |= IXON;
    if (FlowControl.XonXoffIn) line.c_iflag |= IXOFF;
    if (Parity.Check && Parity.Bits != prNone) line.c_iflag |= INPCK;
    line.c_cc[VSTART] = static_cast<cc_t>(FlowControl.XonChar);
    line.c_cc[VSTOP] = static_cast<cc_t>(FlowControl.XoffChar);

    SetAttributes(m_fd, line, ceSetCommState, [&](const termios2& got) {
        tcflag_t kept = CSIZE | CSTOPB | PARENB | CRTSCTS;
        if (line.c_cflag & PARENB) kept |= PARODD | CMSPAR;
        const bool xonXoff = line.c_iflag & (IXON | IXOFF);
        // Drivers may report the rate their divisor really gives; a UART tolerates a few percent.
        const unsigned deviation = got.c_ospeed > rate ? got.c_ospeed - rate : rate - got.c_ospeed;
        return (got.c_cflag & kept) == (line.c_cflag & kept) &&
               (got.c_iflag & (IXON | IXOFF)) == (line.c_iflag & (IXON | IXOFF)) &&
               (!xonXoff || (got.c_cc[VSTART] == line.c_cc[VSTART] && got.c_cc[VSTOP] == line.c_cc[VSTOP])) &&
               deviation <= rate / 33;
    });
    ApplyModemLines();
}

void TComPort::ApplyModemLines() {
    // Lines a pseudo-terminal lacks (ENOTTY, EINVAL) are no error.
    const auto set = [&](int line, bool active) {
        if (::ioctl(m_fd, active ? TIOCMBIS : TIOCMBIC, &line) < 0 && errno != ENOTTY && errno != EINVAL)
            RaiseComError(ceSetCommState, errno);
    };
    set(TIOCM_DTR, FlowControl.ControlDTR == dtrEnable);
    // With RTS handshaking the driver drives RTS itself.
    if (FlowControl.ControlRTS != rtsHandshake) set(TIOCM_RTS, FlowControl.ControlRTS == rtsEnable);
}

void TComPort::ApplyTimeouts() {
    // Reads never wait: ReadStr takes what has arrived and OnRxChar says when something has.
    termios2 timing{};
    GetAttributes(m_fd, timing, ceSetCommTimeouts);
    timing.c_cc[VMIN] = 0;
    timing.c_cc[VTIME] = 0;
    SetAttributes(m_fd, timing, ceSetCommTimeouts,
                  [](const termios2& got) { return got.c_cc[VMIN] == 0 && got.c_cc[VTIME] == 0; });
}

int TComPort::WriteStr(const std::string& data) {
    if (data.empty()) return 0;
    if (m_opening) {
        try {
            m_opening->Write(data);
        } catch (const ENetwork& error) {
            RaiseComError(ceWriteFile, error.OsError());
        }
        return static_cast<int>(std::min<size_t>(data.size(), INT_MAX));
    }
    if (!Connected()) RaiseComError(ceWriteFile, EBADF);
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(WriteTimeoutMs(data.size()));
    if (m_network) {
        // Queued for the connection, which takes it as the server reads; a server that stops reading
        // is a loss.
        try {
            m_network->Write(data);
        } catch (const ENetwork& error) {
            NoteHangUp();
            RaiseComError(ceWriteFile, error.OsError());
        }
        return static_cast<int>(std::min<size_t>(data.size(), INT_MAX));
    }

    size_t done = 0;
    while (done < data.size()) {
        const ssize_t written = ::write(m_fd, data.data() + done, data.size() - done);
        if (written > 0) {
            done += static_cast<size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && errno != EAGAIN) {
            const int error = errno;
            if (LineGone(error)) NoteHangUp();
            RaiseComError(ceWriteFile, error);
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // The program is asked to end: its loop takes the signal once this write returns.
        if (left <= 0 || TerminationSignals::Pending()) break;
        // Waits on the descriptor alone, so no other handler runs meanwhile. A pty may not report
        // POLLOUT when room appears, hence the short slices and a fresh attempt after each.
        pollfd wait{m_fd, POLLOUT, 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(std::min<int64_t>(left, 50)));
        if (ready < 0 && errno != EINTR) RaiseComError(ceWriteFile, errno);
        if (ready > 0 && (wait.revents & (POLLERR | POLLHUP | POLLNVAL)) && !(wait.revents & POLLOUT)) {
            NoteHangUp();
            RaiseComError(ceWriteFile, EIO);
        }
    }
    // Taken is not sent: a Close right after the write purges what the driver still holds.
    const size_t queued = WaitUntilSent(deadline);
    return static_cast<int>(std::min<size_t>(done - std::min(queued, done), INT_MAX));
}

int64_t TComPort::WriteTimeoutMs(size_t size) const {
    const int64_t perByte = std::max(Timeouts.WriteTotalMultiplier, 0);
    const int64_t count = static_cast<int64_t>(std::min<size_t>(size, INT_MAX));
    return std::min<int64_t>(std::max(Timeouts.WriteTotalConstant, 0) + perByte * count, INT64_C(1) << 40);
}

size_t TComPort::WaitUntilSent(std::chrono::steady_clock::time_point deadline) {
    using Clock = std::chrono::steady_clock;
    const unsigned rate = std::max(RateOf(m_baudRate, CustomBaudRate), 50u);
    for (;;) {
        int queued = 0;
        if (::ioctl(m_fd, TIOCOUTQ, &queued) < 0) {
            // Nothing to wait for on a device without an output queue.
            if (errno == ENOTTY || errno == EINVAL) return 0;
            if (errno != EINTR) RaiseComError(ceWriteFile, errno);
            continue;
        }
        unsigned lineStatus = TIOCSER_TEMT;
        // The UART's own FIFO is not counted in the queue; only its transmitter knows when it is empty.
        if (queued <= 0 && ::ioctl(m_fd, TIOCSERGETLSR, &lineStatus) < 0) lineStatus = TIOCSER_TEMT;
        if (queued <= 0 && (lineStatus & TIOCSER_TEMT)) return 0;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || TerminationSignals::Pending()) return static_cast<size_t>(std::max(queued, 0));
        // About the time the queue takes at ten bit times a byte, in slices short enough to notice the
        // end soon and long enough not to spin.
        const int64_t expected = (static_cast<int64_t>(std::max(queued, 1)) * 10000) / rate;
        const int64_t pause = std::clamp<int64_t>(expected, 1, std::min<int64_t>(left, 20));
        ::poll(nullptr, 0, static_cast<int>(pause));
    }
}

void TComPort::StartReaderThread() {
    m_reader.Start(m_fd);
    if (m_reader.Running()) m_rxEvents.Watch(m_reader.EventFd(), [this] { return ReaderWaiting(); });
}

int TComPort::ReaderWaiting() {
    const LineReaderThread::Look now = m_reader.Now();
    if (now.waiting > 0) return static_cast<int>(std::min<size_t>(now.waiting, INT_MAX));
    switch (now.state) {
        case LineReaderThread::State::Reading:
            return 0;
        case LineReaderThread::State::Retired: {
            ReaderHasBytes();
            int waiting = 0;
            return ::ioctl(m_fd, FIONREAD, &waiting) < 0 ? 1 : waiting;
        }
        case LineReaderThread::State::HungUp:
            return -1;
        case LineReaderThread::State::Failed:
            // The next read raises the error, as a read on this thread would.
            return 1;
    }
    return 0;
}

bool TComPort::ReaderHasBytes() {
    if (!m_reader.Running()) return false;
    if (const LineReaderThread::Look now = m_reader.Now();
        now.waiting > 0 || now.state != LineReaderThread::State::Retired)
        return true;
    // A line that slowed down is read here again, paced, after every byte the thread read.
    m_reader.Stop();
    m_rxEvents.Watch(m_fd, nullptr);
    return false;
}

std::span<char> TComPort::TakeFromReader(size_t limit) {
    std::span<char> taken = m_reader.Take(limit);
    if (taken.empty()) {
        // A reader that ended just now hands over its last bytes before its end: those come first.
        const LineReaderThread::Look now = m_reader.Now();
        if (now.waiting > 0) {
            taken = m_reader.Take(limit);
        } else if (now.state != LineReaderThread::State::Reading &&
                   now.state != LineReaderThread::State::Retired) {
            const int error = m_reader.Error();
            if (LineGone(error)) NoteHangUp();
            RaiseComError(ceReadFile, error);
        }
    }
    m_rxEvents.CountRead(taken.size());
    return taken;
}

std::span<char> TComPort::ReadAvailable() {
    if (!Connected()) RaiseComError(ceReadFile, EBADF);
    if (ReaderHasBytes()) {
        std::span<char> taken = TakeFromReader(LineReaderThread::kBufferSize);
        if (OnBytesRead) OnBytesRead(taken.data(), taken.size());
        if (DiscardNull)
            taken = taken.first(
                static_cast<size_t>(std::remove(taken.begin(), taken.end(), '\0') - taken.begin()));
        return taken;
    }
    if (!m_readBuffer) m_readBuffer.reset(new char[kReadBurst]);
    char* const buffer = m_readBuffer.get();
    size_t got = 0;
    while (got < kReadBurst) {
        const ssize_t n = ::read(m_fd, buffer + got, kReadBurst - got);
        if (n > 0) {
            got += static_cast<size_t>(n);
            continue;
        }
        // Nothing more for now: a tty with VMIN and VTIME at 0 gives 0 then, not EAGAIN. A hang-up
        // reads the same; the event pump tells the two apart.
        if (n == 0) break;
        if (errno == EINTR) continue;
        if (errno == EAGAIN) break;
        const int error = errno;
        if (LineGone(error)) NoteHangUp();
        // The bytes that came first are handed on; the error comes again with the next read.
        if (got > 0) break;
        RaiseComError(ceReadFile, error);
    }
    m_rxEvents.CountRead(got);
    if (OnBytesRead) OnBytesRead(buffer, got);
    // The thread is started after this burst, so it reads only what came after it.
    if (got == kReadBurst && !m_network && !m_hungUp) StartReaderThread();
    if (DiscardNull) got = static_cast<size_t>(std::remove(buffer, buffer + got, '\0') - buffer);
    return {buffer, got};
}

int TComPort::ReadStr(std::string& data, int Count) {
    if (!Connected()) RaiseComError(ceReadFile, EBADF);
    data.clear();
    if (Count <= 0) return 0;
    if (ReaderHasBytes()) {
        // Raises for a reader that ended with nothing left; bytes taken before are kept.
        if (m_reader.Waiting() == 0) TakeFromReader(0);
        while (data.size() < static_cast<size_t>(Count) && m_reader.Waiting() > 0) {
            const std::span<char> taken = TakeFromReader(static_cast<size_t>(Count) - data.size());
            data.append(taken.data(), taken.size());
        }
        if (OnBytesRead) OnBytesRead(data.data(), data.size());
        if (DiscardNull) data.erase(std::remove(data.begin(), data.end(), '\0'), data.end());
        return static_cast<int>(data.size());
    }
    int waiting = 0;
    if (::ioctl(m_fd, FIONREAD, &waiting) < 0) {
        const int error = errno;
        if (error == EIO) m_rxEvents.Stop();
        RaiseComError(ceReadFile, error);
    }
    // Bounded by what the kernel holds, whatever Count says.
    const size_t wanted = static_cast<size_t>(std::min(Count, std::max(waiting, 0)));
    data.resize(wanted);
    size_t got = 0;
    while (got < wanted) {
        const ssize_t n = ::read(m_fd, data.data() + got, wanted - got);
        if (n > 0) {
            got += static_cast<size_t>(n);
            continue;
        }
        if (n == 0) {
            m_rxEvents.Stop();
            break;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN) break;
        const int error = errno;
        data.resize(got);
        m_rxEvents.CountRead(got);
        if (error == EIO) m_rxEvents.Stop();
        RaiseComError(ceReadFile, error);
    }
    data.resize(got);
    m_rxEvents.CountRead(got);
    if (OnBytesRead) OnBytesRead(data.data(), data.size());
    if (DiscardNull) data.erase(std::remove(data.begin(), data.end(), '\0'), data.end());
    return static_cast<int>(data.size());
}

void TComPort::ShowSetupDialog() {
    std::vector<std::string> ports;
    try {
        ports = PortRegistry::PortNames();
    } catch (const Exception& error) {
        throw Exception("Error reading Combo1.ComProperty: " + error.Message());
    }
    // The window the port sits on gives the dialog its face.
    const TForm* form = nullptr;
    for (const TComponent* owner = Owner(); owner && !form; owner = owner->Owner())
        form = dynamic_cast<const TForm*>(owner);
    // Boards that the network advertises come and go while the box is open.
    AdvertisedPorts& advertised = PortRegistry::Advertised();
    const auto follow = [&advertised](TComSetupDialog* dialog) {
        advertised.OnChanged = nullptr;
        if (!dialog) return;
        advertised.OnChanged = [dialog] {
            try {
                dialog->SetPorts(PortRegistry::PortNames());
            } catch (const Exception&) {
                // The folder could not be read now: the box keeps what it lists.
            }
        };
    };
    if (const std::optional<TComSettings> chosen =
            TComSetupDialog::Execute(Settings(), ports, form ? form->Handle() : nullptr, follow))
        ApplySettings(*chosen);
}

TComSettings TComPort::Settings() const {
    return {Port, m_baudRate, m_dataBits, m_stopBits, Parity.Bits, FlowControl.FlowControl()};
}

void TComPort::ApplySettings(const TComSettings& settings) {
    Port = settings.Port;
    SetBaudRate(settings.BaudRate);
    SetDataBits(settings.DataBits);
    SetStopBits(settings.StopBits);
    SetParityBits(settings.Parity);
    FlowControl.SetFlowControl(settings.FlowControl);
    if (Connected()) ApplyLineSettings();
}

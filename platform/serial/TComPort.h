#pragma once

#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/controls/TComponent.h"
#include "platform/eventloop/Exception.h"
#include "platform/network/NetworkPort.h"
#include "platform/serial/ComErrors.h"
#include "platform/serial/DeviceLock.h"
#include "platform/serial/LineReaderThread.h"
#include "platform/serial/RxEventPump.h"

enum TBaudRate {
    brCustom,
    br110,
    br300,
    br600,
    br1200,
    br2400,
    br4800,
    br9600,
    br14400,
    br19200,
    br38400,
    br56000,
    br57600,
    br115200,
    br128000,
    br256000
};
enum TDataBits { dbFive, dbSix, dbSeven, dbEight };
enum TStopBits { sbOneStopBit, sbOne5StopBits, sbTwoStopBits };
enum TParityBits { prNone, prOdd, prEven, prMark, prSpace };
enum TFlowControl { fcHardware, fcSoftware, fcNone, fcCustom };
enum TDTRFlowControl { dtrDisable, dtrEnable, dtrHandshake };
enum TRTSFlowControl { rtsDisable, rtsEnable, rtsHandshake, rtsToggle };

struct TComParity {
    TParityBits Bits = prNone;
    bool Check = false;
    bool Replace = false;
};

struct TComFlowControl {
    bool OutCTSFlow = false;
    bool OutDSRFlow = false;
    TDTRFlowControl ControlDTR = dtrDisable;
    TRTSFlowControl ControlRTS = rtsDisable;
    bool XonXoffOut = false;
    bool XonXoffIn = false;
    bool DSRSensitivity = false;
    bool TxContinueOnXoff = false;
    char XonChar = 17;
    char XoffChar = 19;

    // The dialog's view of the flags above: Hardware, Software, None, or Custom for any other mix.
    TFlowControl FlowControl() const;
    // Custom leaves the flags as they are.
    void SetFlowControl(TFlowControl choice);
};

struct TComTimeouts {
    int ReadInterval = -1;
    int ReadTotalMultiplier = 0;
    int ReadTotalConstant = 0;
    int WriteTotalMultiplier = 100;
    int WriteTotalConstant = 1000;
};

struct TComBuffer {
    int InputSize = 1024;
    int OutputSize = 1024;
};

// The six choices of the setup dialog, as a plain value.
struct TComSettings {
    std::string Port;
    TBaudRate BaudRate = br9600;
    TDataBits DataBits = dbEight;
    TStopBits StopBits = sbOneStopBit;
    TParityBits Parity = prNone;
    TFlowControl FlowControl = fcNone;
};

// Serial port on POSIX termios. Every failure raises EComPort; events arrive on the GUI thread.
class TComPort : public TComponent {
public:
    explicit TComPort(TComponent* AOwner);
    ~TComPort() override;

    // A name from the port folder, else a device under /dev; an absolute path opens as it is. A port
    // folder link whose target is a network address ("rfc2217://rack3:2001", "socket://...") opens that.
    std::string Port = "COM1";
    TComParity Parity;
    TComFlowControl FlowControl;
    TComTimeouts Timeouts;
    TComBuffer Buffer;
    int CustomBaudRate = 9600;
    bool DiscardNull = false;

    // Line settings apply at once while the port is open.
    void SetBaudRate(TBaudRate rate);
    TBaudRate BaudRate() const { return m_baudRate; }
    void SetDataBits(TDataBits bits);
    TDataBits DataBits() const { return m_dataBits; }
    void SetStopBits(TStopBits bits);
    TStopBits StopBits() const { return m_stopBits; }
    void SetParityBits(TParityBits bits);

    // A device is open before Open returns; refused (EBUSY) when a live lock file in /run/lock or another
    // process the console can see holds it, before the device is touched; then held with a lock file,
    // flock and TIOCEXCL. A network port is reached while the event loop goes on: Open returns at once
    // with Opening() true, and `ended` follows from the event loop, with the failure (whose message says
    // why) or null once the port is open. Writes meanwhile are sent once it is open, in order, or never
    // if it fails. A Close, another Open or the port's end gives the attempt up and closes its connection
    // at once; `ended` then never comes. What is wrong at once (a device that cannot be had, a link
    // that holds no address the console can use) raises EComPort.
    using OpenEnded = std::function<void(const EComPort* failure)>;
    void Open(OpenEnded ended = {});
    void Close();
    bool Connected() const { return m_fd >= 0; }
    bool Opening() const { return static_cast<bool>(m_opening); }
    // The last open failed because a TLS port's client key wants a pass phrase (none given, or a wrong
    // one). One given here is used by the opens that follow.
    bool PassPhraseWanted() const { return m_passPhraseWanted; }
    void SetPassPhrase(std::string phrase) { m_passPhrase = std::move(phrase); }
    // What the operator should know that ends nothing: a server's answer that contradicts the request for
    // DTR or RTS. From the event loop.
    std::function<void(const std::string&)> OnNotice;
    // "rack3:2001" while open on a network port, else empty.
    std::string NetworkPeer() const;
    // The path Open used for Port (the port folder's entry, /dev/<name> or the path as given).
    const std::string& OpenedPath() const { return m_openedPath; }
    // The open device has hung up: a pulled cable, a board that reset. Reads give nothing more and
    // writes fail; the port stays open until Close, which frees the device's name for its return.
    bool HungUp() const { return m_hungUp; }
    // Blocks until all bytes have left the driver's queue or the write's time-out (1000 ms + 100 ms per
    // byte) has passed; returns the count sent. A termination signal ends the wait at once.
    int WriteStr(const std::string& data);
    // The write's time-out for that many bytes, from Timeouts.
    int64_t WriteTimeoutMs(size_t size) const;
    // What has arrived, without waiting, at most Count bytes.
    int ReadStr(std::string& data, int Count);
    // What has arrived, read until the line would block, at most kReadBurst bytes, so that a line that
    // never pauses still lets other events through. The bytes are the port's own and may be changed in
    // place; they stay valid until the next read or Close. A read error after some bytes came keeps those
    // and is raised by the next read. A device line that fills a whole burst is from then on drained by
    // a reader thread (LineReaderThread) until it slows down, and a read takes the oldest buffer that
    // thread read, up to LineReaderThread::kBufferSize bytes; the order of the bytes is the line's.
    static constexpr size_t kReadBurst = 32 * 1024;
    std::span<char> ReadAvailable();
    // While true, arriving bytes are announced at once rather than gathered into fuller reads, so that
    // their arrival is known to the millisecond. Kept across Close and Open.
    void SetPromptReads(bool prompt) { m_rxEvents.SetPrompt(prompt); }

    // Modal, in the face of the window that owns the port; on OK stores the six choices in order.
    void ShowSetupDialog();

    TComSettings Settings() const;
    void ApplySettings(const TComSettings& settings);

    TRxCharEvent OnRxChar;
    // Every byte a read hands on, as it came (before DiscardNull), on the GUI thread: for checks that
    // compare what the program shows with what it was handed.
    std::function<void(const char* bytes, size_t size)> OnBytesRead;
    // Once per open, from the event loop after the handler that met the hang-up has returned.
    TNotifyEvent OnHangUp;

private:
    void OpenNetwork(const std::string& name, OpenEnded ended);
    void NetworkOpenEnded();
    // The settings as an rfc2217 server is asked for them.
    SerialLineSettings LineSettings() const;
    void PrepareDevice();
    void ApplyLineSettings();
    void ApplyModemLines();
    void ApplyTimeouts();
    void ReleaseDevice() noexcept;
    void NoteHangUp();
    void StartReaderThread();
    // The pump's view of the line while the reader thread drains it.
    int ReaderWaiting();
    // Whether reads come from the reader thread; a retired thread with nothing left is stopped here and
    // the line read directly again.
    bool ReaderHasBytes();
    std::span<char> TakeFromReader(size_t limit);
    // Bytes still in the output queue when the deadline passed; 0 once all have gone out.
    size_t WaitUntilSent(std::chrono::steady_clock::time_point deadline);

    int m_fd = -1;
    DeviceLock m_lock;
    // TIOCEXCL is a flag of the tty, so only the port that set it may clear it.
    bool m_exclusive = false;
    TBaudRate m_baudRate = br9600;
    TDataBits m_dataBits = dbEight;
    TStopBits m_stopBits = sbOneStopBit;
    // Allocated at the first read; pages the reads never reach cost no memory.
    std::unique_ptr<char[]> m_readBuffer;
    // Stopped before the descriptor it reads is closed.
    LineReaderThread m_reader;
    RxEventPump m_rxEvents{this, &OnRxChar};
    std::string m_openedPath;
    bool m_hungUp = false;
    QTimer m_hangUpNotice;
    // Open on a network port: the data come from its relay descriptor, m_fd.
    std::unique_ptr<NetworkPort> m_network;
    // A network port being reached; its end is taken from the event loop, never inside its own calls.
    std::unique_ptr<NetworkPort> m_opening;
    OpenEnded m_openEnded;
    std::optional<EComPort> m_openFailure;
    QTimer m_openEnd;
    std::vector<std::string> m_notices;
    QTimer m_noticeDue;
    bool m_passPhraseWanted = false;
    std::optional<std::string> m_passPhrase;
};

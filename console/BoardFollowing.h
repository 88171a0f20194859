#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "link/BoardIdentity.h"
#include "link/NetworkRetry.h"
#include "link/ReturnPolicy.h"
#include "platform/serial/FolderWatch.h"

class TForm1;
class TTimer;

// Follows the board through an unplug, a reset or a move to another socket. When the open device hangs
// up, the replies so far are kept, the device is closed at once (so the returning board gets its old
// name back) and the console waits, without a box, for a device of the same identity; it reopens that
// with the same line settings and the same checks as an operator's open. Open COMx ends a wait.
// What it does is told to whoever listens: the loss, the return, and any change in the wait.
class BoardFollowing {
public:
    explicit BoardFollowing(TForm1& form);
    ~BoardFollowing();
    BoardFollowing(const BoardFollowing&) = delete;
    BoardFollowing& operator=(const BoardFollowing&) = delete;

    // After an operator's open: notes what identifies the board.
    void Opened();
    // The operator takes over: no more waiting.
    void Stop();

    bool Waiting() const { return m_waiting; }
    // Waiting, or about to: the line has hung up under a board that will be waited for once the
    // handler that met the hang-up returns.
    bool Away() const;
    // While waiting: the port (a network port's address), since when, and why a board that is there is not
    // taken yet (empty while it is simply away).
    std::string WaitingPort() const { return ShownName(); }
    int64_t WaitingSinceUnixMs() const { return m_sinceUnixMs; }
    const std::string& WaitingReason() const { return m_policy.Reason(); }
    // The error a command meets while waiting.
    std::string NotConnectedMessage() const;

    // The line hung up under the board on this port.
    std::function<void(const std::string& port)> OnLost;
    // The board is open again, under this port name.
    std::function<void(const std::string& port)> OnBack;
    // A wait may have begun or ended, or its reason changed.
    std::function<void()> OnWaitChange;

private:
    void Lost();
    void TryReturn();
    // A return attempt has ended: the port is open again, or not (outcome says how).
    void ReturnEnded(const std::string& device, ReturnPolicy::Outcome outcome);
    void WaitChanged() const;
    std::string DeviceToOpen() const;
    // The port name, or for a network port its address ("rack3:2001").
    std::string ShownName() const { return m_peer.empty() ? m_opened.port : m_peer; }

    TForm1& m_form;
    OpenedDevice m_opened;
    BoardIdentity m_identity;
    ReturnPolicy m_policy;
    // A network port's address as the operator knows it; empty for a device.
    std::string m_peer;
    NetworkRetry m_networkRetry;
    // A network port's return attempt under way, and the port name the operator left, given back
    // whatever the attempt's end.
    bool m_trying = false;
    std::string m_operatorPort;
    FolderWatch m_watch;
    // Not one of the window's designed components.
    std::unique_ptr<TTimer> m_retry;
    bool m_waiting = false;
    int64_t m_sinceUnixMs = 0;
};

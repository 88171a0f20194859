#include "console/BoardFollowing.h"

#include "console/Unit1.h"
#include "platform/controls/TApplication.h"
#include "platform/controls/TTimer.h"
#include "platform/eventloop/Clocks.h"
#include "platform/serial/PortRegistry.h"

namespace {
constexpr char kById[] = "/dev/serial/by-id";
constexpr char kByPath[] = "/dev/serial/by-path";

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}
}  // namespace

BoardFollowing::BoardFollowing(TForm1& form) : m_form(form) {
    m_retry = std::make_unique<TTimer>(nullptr);
    m_retry->SetEnabled(false);
    m_retry->OnTimer = [this](TObject*) {
        m_retry->SetEnabled(false);
        TryReturn();
    };
    m_watch.OnChange = [this] {
        if (!m_waiting) return;
        m_policy.Changed(Clocks::MonotonicMs());
        Application->Dispatch([this] { TryReturn(); });
    };
    m_form.ComPort1->OnHangUp = [this](TObject*) { Lost(); };
}

BoardFollowing::~BoardFollowing() {
    // An attempt's end would come to a follower that is gone.
    if (m_trying) m_form.ComPort1->Close();
    m_form.ComPort1->OnHangUp = nullptr;
}

void BoardFollowing::Opened() {
    TComPort& port = *m_form.ComPort1;
    m_opened = OpenedDevice{};
    m_opened.port = port.Port;
    const std::string folder = PortRegistry::PortFolder();
    m_opened.portIsFolderEntry = port.OpenedPath().rfind(folder + "/", 0) == 0;
    m_opened.device = PortRegistry::RealDevice(port.OpenedPath());
    m_opened.byId = PortRegistry::LinksTo(kById, m_opened.device);
    m_opened.byPath = PortRegistry::LinksTo(kByPath, m_opened.device);
    m_identity = IdentifyBoard(m_opened);
    m_peer = port.NetworkPeer();
}

bool BoardFollowing::Away() const {
    return m_waiting || (m_form.ComPort1->HungUp() && m_identity.kind != BoardIdentity::Kind::None);
}

void BoardFollowing::Stop() {
    if (m_trying) {
        // The operator's Setup starts from the name they chose, not the one tried for the return.
        m_trying = false;
        m_form.ComPort1->Port = m_operatorPort;
    }
    m_retry->SetEnabled(false);
    m_watch.Stop();
    if (!m_waiting) return;
    m_waiting = false;
    WaitChanged();
}

void BoardFollowing::Lost() {
    TComPort& port = *m_form.ComPort1;
    if (!port.HungUp()) return;
    EndCutOffReply(m_form);
    if (OnLost) OnLost(port.Port);
    port.Close();
    if (m_identity.kind == BoardIdentity::Kind::None) {
        WaitChanged();
        return;
    }
    m_waiting = true;
    m_sinceUnixMs = Clocks::UnixMs();
    // /dev itself for a node's group and mode, which udev sets after the node and before the links.
    const bool portName = m_identity.kind == BoardIdentity::Kind::PortName;
    m_watch.Watch({"/dev", portName ? PortRegistry::PortFolder() : FolderOf(m_identity.name)});
    m_policy.Changed(Clocks::MonotonicMs());
    m_networkRetry.Reset();
    WaitChanged();
    // A board that reset may be back before the watch began.
    TryReturn();
}

std::string BoardFollowing::DeviceToOpen() const {
    if (m_identity.kind == BoardIdentity::Kind::PortName) {
        // A network address is always worth a try: only the server can say whether the board is there.
        if (std::string address = PortRegistry::NetworkAddressOf(m_identity.name); !address.empty())
            return address;
        return PortRegistry::RealDevice(PortRegistry::DevicePath(m_identity.name));
    }
    return PortRegistry::RealDevice(m_identity.name);
}

void BoardFollowing::TryReturn() {
    if (!m_waiting || m_trying) return;
    m_retry->SetEnabled(false);
    TComPort& port = *m_form.ComPort1;
    const std::string device = DeviceToOpen();
    if (device.empty()) {
        ReturnEnded(device, ReturnPolicy::Outcome::Absent);
        return;
    }
    // A port-folder name is opened as the operator opened it; any other identity through the device
    // itself, so the lock file carries the name other programs look for.
    m_operatorPort = port.Port;
    port.Port = m_identity.kind == BoardIdentity::Kind::PortName ? m_identity.name : device;
    m_trying = true;
    try {
        port.Open([this, device](const EComPort* failure) {
            if (!m_trying) return;
            m_trying = false;
            ReturnEnded(device,
                        failure ? ReturnPolicy::Classify(failure->OsError()) : ReturnPolicy::Outcome::Opened);
        });
    } catch (const EComPort& error) {
        m_trying = false;
        ReturnEnded(device, ReturnPolicy::Classify(error.OsError()));
        return;
    }
    // A network port is reached in the background: its end comes later.
    if (port.Opening()) return;
    m_trying = false;
    ReturnEnded(device, ReturnPolicy::Outcome::Opened);
}

void BoardFollowing::ReturnEnded(const std::string& device, ReturnPolicy::Outcome outcome) {
    TComPort& port = *m_form.ComPort1;
    if (!device.empty())
        port.Port =
            outcome == ReturnPolicy::Outcome::Opened ? PortNameOnReturn(m_opened, device) : m_operatorPort;
    const std::string reason = m_policy.Reason();
    std::optional<int64_t> next = m_policy.AfterAttempt(outcome, Clocks::MonotonicMs());
    if (!m_peer.empty() && outcome != ReturnPolicy::Outcome::Opened) next = m_networkRetry.AfterFailure();
    if (outcome == ReturnPolicy::Outcome::Opened) {
        m_waiting = false;
        m_watch.Stop();
        m_opened.device = device;
        m_opened.port = port.Port;
        if (OnBack) OnBack(port.Port);
        WaitChanged();
        return;
    }
    if (next) {
        m_retry->SetInterval(static_cast<uint32_t>(*next));
        m_retry->SetEnabled(true);
    }
    if (m_policy.Reason() != reason) WaitChanged();
}

void BoardFollowing::WaitChanged() const {
    if (OnWaitChange) OnWaitChange();
}

std::string BoardFollowing::NotConnectedMessage() const {
    return "The board on " + ShownName() +
           " is not connected.\nThe console is waiting for it and goes on once it is back.";
}

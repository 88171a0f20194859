/*
 * Builds a modal box of six drop-down lists from a TComSettings and reads them back into one.
 * Execute drives the whole course: it constructs the dialog, hands its pointer to `open`, runs the
 * event loop and returns Choice() when the box is accepted. The port list follows m_ports position
 * for position, so SetPorts replaces both together; in the other five lists the position is the
 * setting's number itself.
 */
#include "platform/serial/TComSetupDialog.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <algorithm>

#include "platform/controls/CentreOnScreen.h"

namespace {
// The sixth row starts at 20 + 5 * 24 = 140 and its 21-pixel list ends at 161, inside the group's
// height of 169.
constexpr int kRowTop = 20;
constexpr int kRowPitch = 24;

// A stored value outside the list leaves it without a choice rather than pointing past its end.
template <class Enum>
Enum Picked(const QComboBox* list, Enum current) {
    return list->currentIndex() >= 0 ? static_cast<Enum>(list->currentIndex()) : current;
}
}  // namespace

TComSetupDialog::TComSetupDialog(const TComSettings& current, const std::vector<std::string>& ports,
                                 QWidget* parent)
    : QDialog(parent), m_current(current), m_ports(ports), m_wanted(current.Port) {
    setObjectName("ComSetupDialog");
    setWindowTitle("Setup");
    setModal(true);
    setFixedSize(231, 216);

    m_group = new QGroupBox(" Settings ", this);
    m_group->setGeometry(8, 8, 215, 169);

    QStringList portItems;
    for (const std::string& name : m_ports) portItems << QString::fromStdString(name);
    // Compared as the registry's bytes, not as list text: two names that are not valid UTF-8 could
    // look the same once converted.
    const auto found = std::find(m_ports.begin(), m_ports.end(), current.Port);
    const int portIndex = found == m_ports.end() ? -1 : static_cast<int>(found - m_ports.begin());

    m_port = AddRow(0, "Port", "Port", portItems, portIndex);
    // activated comes only from the user's own choice, so the clearing and refilling in SetPorts
    // cannot overwrite m_wanted.
    connect(m_port, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < static_cast<int>(m_ports.size()))
            m_wanted = m_ports[static_cast<size_t>(index)];
    });
    // The order of the items carries the meaning: BaudRate 7 shows 9600, and choosing 9600 gives 7
    // back. An item put in between would shift the number of those after it.
    m_baudRate = AddRow(1, "Baud rate", "BaudRate",
                        {"Custom", "110", "300", "600", "1200", "2400", "4800", "9600", "14400", "19200",
                         "38400", "56000", "57600", "115200", "128000", "256000"},
                        current.BaudRate);
    m_dataBits = AddRow(2, "Data bits", "DataBits", {"5", "6", "7", "8"}, current.DataBits);
    m_stopBits = AddRow(3, "Stop bits", "StopBits", {"1", "1.5", "2"}, current.StopBits);
    m_parity = AddRow(4, "Parity", "Parity", {"None", "Odd", "Even", "Mark", "Space"}, current.Parity);
    m_flowControl = AddRow(5, "Flow control", "FlowControl", {"Hardware", "Software", "None", "Custom"},
                           current.FlowControl);

    auto* ok = new QPushButton("OK", this);
    ok->setObjectName("OK");
    ok->setGeometry(70, 184, 75, 25);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    auto* cancel = new QPushButton("Cancel", this);
    cancel->setObjectName("Cancel");
    cancel->setGeometry(148, 184, 75, 25);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    CentreOnScreen(*this);
}

void TComSetupDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The window frame is only known once the window exists.
    CentreOnScreen(*this);
}

QComboBox* TComSetupDialog::AddRow(int row, const char* caption, const char* name, const QStringList& items,
                                   int current) {
    const int top = kRowTop + row * kRowPitch;
    auto* label = new QLabel(caption, m_group);
    label->setGeometry(10, top + 3, 70, 16);
    auto* list = new QComboBox(m_group);
    list->setObjectName(name);
    list->setEditable(false);
    list->addItems(items);
    // Filling an empty list selects its first item, so a number outside the list needs an explicit
    // -1: StopBits 3 with three items shows blank, and Choice then returns the 3 unchanged.
    list->setCurrentIndex(current >= 0 && current < list->count() ? current : -1);
    list->setGeometry(84, top, 121, 21);
    label->setBuddy(list);
    return list;
}

TComSettings TComSetupDialog::Choice() const {
    TComSettings choice = m_current;
    const int port = m_port->currentIndex();
    choice.Port =
        port >= 0 && port < static_cast<int>(m_ports.size()) ? m_ports[static_cast<size_t>(port)] : "";
    choice.BaudRate = Picked(m_baudRate, m_current.BaudRate);
    choice.DataBits = Picked(m_dataBits, m_current.DataBits);
    choice.StopBits = Picked(m_stopBits, m_current.StopBits);
    choice.Parity = Picked(m_parity, m_current.Parity);
    choice.FlowControl = Picked(m_flowControl, m_current.FlowControl);
    return choice;
}

void TComSetupDialog::SetPorts(const std::vector<std::string>& ports) {
    if (ports == m_ports) return;
    // Read against the old names, before m_ports is replaced. Without a choice m_wanted stays:
    // with B chosen from A and B, the list goes blank when only A is left, and B is chosen again
    // when it returns.
    const int index = m_port->currentIndex();
    if (index >= 0 && index < static_cast<int>(m_ports.size()))
        m_wanted = m_ports[static_cast<size_t>(index)];
    m_ports = ports;
    QStringList items;
    for (const std::string& name : m_ports) items << QString::fromStdString(name);
    const auto found = std::find(m_ports.begin(), m_ports.end(), m_wanted);
    m_port->clear();
    m_port->addItems(items);
    m_port->setCurrentIndex(found != m_ports.end() ? static_cast<int>(found - m_ports.begin()) : -1);
}

std::optional<TComSettings> TComSetupDialog::Execute(const TComSettings& current,
                                                     const std::vector<std::string>& ports,
                                                     const QWidget* faceOf,
                                                     const std::function<void(TComSetupDialog*)>& open) {
    TComSetupDialog dialog(current, ports);
    if (faceOf) dialog.setFont(faceOf->font());
    // Declared after the dialog, so destroyed before it on every way out: `open` gets its null
    // while the dialog still exists. The return value is made earlier still, with the lists
    // intact.
    struct Closing {
        const std::function<void(TComSetupDialog*)>& open;
        ~Closing() {
            if (open) open(nullptr);
        }
    } closing{open};
    if (open) open(&dialog);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.Choice();
}

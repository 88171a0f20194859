#pragma once

#include <QDialog>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/serial/TComPort.h"

class QComboBox;
class QGroupBox;

// The port setup box: six lists that start at the current settings.
class TComSetupDialog : public QDialog {
    Q_OBJECT

public:
    TComSetupDialog(const TComSettings& current, const std::vector<std::string>& ports,
                    QWidget* parent = nullptr);

    // What the lists show; a port list without a choice gives an empty port name.
    TComSettings Choice() const;
    // Ports came or went while the box is open: the chosen one stays chosen while it is listed.
    void SetPorts(const std::vector<std::string>& ports);

    // Modal; the choices on OK, nothing on Cancel or the close box. The dialog is drawn in the face of
    // the window given, as its fixed layout is designed for the main window's face. `open` hears of the
    // box once it is made and with null before it goes, so that the ports can follow what comes and goes.
    static std::optional<TComSettings> Execute(const TComSettings& current,
                                               const std::vector<std::string>& ports,
                                               const QWidget* faceOf = nullptr,
                                               const std::function<void(TComSetupDialog*)>& open = {});

protected:
    void showEvent(QShowEvent* event) override;

private:
    QComboBox* AddRow(int row, const char* caption, const char* name, const QStringList& items, int current);

    TComSettings m_current;
    // The names as the registry gave them, which need not be valid UTF-8.
    std::vector<std::string> m_ports;
    // The port last chosen, kept while it is not listed: a name that goes for a moment is chosen again
    // when it comes back.
    std::string m_wanted;
    QGroupBox* m_group = nullptr;
    QComboBox* m_port = nullptr;
    QComboBox* m_baudRate = nullptr;
    QComboBox* m_dataBits = nullptr;
    QComboBox* m_stopBits = nullptr;
    QComboBox* m_parity = nullptr;
    QComboBox* m_flowControl = nullptr;
};

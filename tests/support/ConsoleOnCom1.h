#pragma once

#include <unistd.h>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <string>

#include "support/ConsoleFixture.h"
#include "support/ModalBoxes.h"
#include "support/PtyBoard.h"

// The window opened through Open COMx on a board published as COM1 in a port folder of its own, as a
// simulated board publishes itself; Register moves the name, as a board that comes back does.
class ConsoleOnCom1 : public QObject {
protected:
    QTemporaryDir m_folder;
    std::unique_ptr<PtyBoard> m_board;

    // COM1 leads to `device`; nowhere when it is empty.
    void Register(const std::string& device) {
        const QByteArray link = (m_folder.path() + "/COM1").toLocal8Bit();
        ::unlink(link.constData());
        if (!device.empty()) QVERIFY(::symlink(device.c_str(), link.constData()) == 0);
    }
    void Click(TButton* button) { QTest::mouseClick(button->Handle(), Qt::LeftButton); }
    void OpenOnCom1() {
        qputenv("TOLVANE_PORT_DIR", m_folder.path().toLocal8Bit());
        m_board = std::make_unique<PtyBoard>();
        Register(m_board->slavePath());
        CreateMainWindow();
        ModalBoxes boxes;
        Click(Form1->btConnect);
        QVERIFY(Form1->ComPort1->Connected());
    }
    void CloseConsole() {
        DestroyMainWindow();
        m_board.reset();
    }
};

// A scan of silent addresses on an RTU line costs the client's time-out on every try and little
// more: measured against N x time-out x tries (run by hand, not a test).

#include "exchange/modulesearch.h"
#include "sim/ptypair.h"
#include "sim/simserver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QModbusReply>
#include <QModbusRtuSerialMaster>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTextStream>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int silent = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 20;
    const int timeoutMs = 100; // the start window's at 115200 baud
    const int retries = 1;
    QTextStream out(stdout);

    PtyPair pty;
    SimServer server;
    server.setTickInterval(0);
    server.addModule(247, {SubmoduleAI}); // a module on the line, outside the scanned range
    if (!pty.start() || !server.openRtu(pty.serverEnd())) {
        out << "cannot open the line: " << pty.errorString() << server.errorString() << '\n';
        return 1;
    }
    QModbusRtuSerialMaster client;
    client.setConnectionParameter(QModbusDevice::SerialPortNameParameter, pty.clientEnd());
    client.setConnectionParameter(QModbusDevice::SerialBaudRateParameter, 115200);
    client.setConnectionParameter(QModbusDevice::SerialDataBitsParameter, QSerialPort::Data8);
    client.setConnectionParameter(QModbusDevice::SerialParityParameter, QSerialPort::NoParity);
    client.setConnectionParameter(QModbusDevice::SerialStopBitsParameter, QSerialPort::OneStop);
    client.setTimeout(timeoutMs);
    client.setNumberOfRetries(retries);
    if (!client.connectDevice()) {
        out << "cannot connect: " << client.errorString() << '\n';
        return 1;
    }

    ModuleSearch search;
    search.setClient(&client);
    QSignalSpy finished(&search, &ModuleSearch::finished);
    QElapsedTimer clock;
    clock.start();
    search.start(1, silent);
    finished.wait(silent * timeoutMs * (retries + 1) * 3 + 5000);
    const double ms = clock.nsecsElapsed() / 1e6;
    const double floor = double(silent) * timeoutMs * (retries + 1);

    // The same probes from a bare Qt client, back to back: what Qt's master itself spends.
    QElapsedTimer bareClock;
    bareClock.start();
    for (int address = 1; address <= silent; ++address) {
        QModbusReply* reply = client.sendReadRequest(
            QModbusDataUnit(QModbusDataUnit::HoldingRegisters, ModuleSearch::BlockRegister,
                            ModuleSearch::ProbeWords),
            address);
        if (!reply)
            break;
        QSignalSpy done(reply, &QModbusReply::finished);
        if (!reply->isFinished())
            done.wait(timeoutMs * (retries + 1) * 3 + 1000);
        delete reply;
    }
    const double bareMs = bareClock.nsecsElapsed() / 1e6;
    out << "scan of " << silent << " silent addresses at 115200, " << timeoutMs << " ms x "
        << retries + 1 << " tries: " << QString::number(ms, 'f', 1) << " ms, N x time-out x tries "
        << QString::number(floor, 'f', 1) << " ms, "
        << QString::number((ms / floor - 1.0) * 100.0, 'f', 1) << " % over; bare Qt client "
        << QString::number(bareMs, 'f', 1) << " ms, "
        << QString::number((bareMs / floor - 1.0) * 100.0, 'f', 1) << " % over\n";
    return 0;
}

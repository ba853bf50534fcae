#pragma once

#include <QAbstractSocket>
#include <QModbusDevice>
#include <QSerialPort>
#include <QString>

struct ExchangeRecord;
class QModbusClient;
class QModbusReply;

// Every way an exchange can end badly, in the user's words: what happened and what to check.
// Windows, lurs-cli and the exchange classes take their sentences from here alone. Works on plain
// values too, so a record of the exchange can be told again without a reply object.
class ExchangeError
{
public:
    enum Kind
    {
        NoError,
        Timeout,      // no usable reply on any try (a bad CRC or another address looks the same)
        Exception,    // the module refused the request with a Modbus exception
        BadReply,     // a reply that does not fit the request
        NotConnected, // nothing could be sent: the link is not open
        ConnectionRefused, // the host is there, nothing listens on the port
        HostNotFound,
        HostUnreachable, // no answer to the connection attempt, or no route
        ConnectionLost,  // the link closed while a request was under way
        PortMissing,
        PortBusy,
        PortNoAccess,
        PortFailed,  // the port cannot be opened for another reason
        LineFailed,  // an open port stopped working (adapter pulled out)
        BadSettings, // the port does not take the speed, parity or stop bits
        Other
    };

    // What the caller knows beyond the error itself; zeros are left out of the sentence.
    struct Context
    {
        int serverAddress = 0;
        int timeoutMs = 0;
        int tries = 0; // sends of the request: retries + 1
        QString link;  // port name, or host:port
        bool tcp = false;
    };

    // The client's time-out, tries and link, for a request to serverAddress.
    static Context contextOf(const QModbusClient* client, int serverAddress = 0);

    // From what a failed reply gives: its error and exception code (0xFF or 0 when it has none).
    static Kind kindOf(QModbusDevice::Error error, int exceptionCode);
    static Kind serialPortKind(QSerialPort::SerialPortError error, bool portAccessible);
    static Kind socketKind(QAbstractSocket::SocketError error);

    // The sentence for a kind; exceptionCode matters for Exception only.
    static QString sentence(Kind kind, const Context& context, int exceptionCode = 0);
    // Plain values: what an exchange record keeps.
    static QString sentence(QModbusDevice::Error error, int exceptionCode, const Context& context);
    // "недопустимый адрес данных": the exception's meaning; the sentence gives the number.
    static QString exceptionName(int code);

    static QString forReply(const QModbusReply* reply, const Context& context);
    // What the traffic monitor tells of a recorded exchange; empty for one that was answered.
    static QString forRecord(const ExchangeRecord& record);
    // A request the client gave no reply object for.
    static QString forNotSent(const QModbusClient* client);
    // Why the device could not connect or lost its link: looks at its serial port or socket for
    // the cause Qt's Modbus classes fold into one ConnectionError.
    static Kind deviceKind(const QModbusDevice* device);
    static QString forDevice(const QModbusClient* client);

    // message (a text the program has always shown, often Qt's) followed by the sentence.
    static QString follow(const QString& message, const QString& sentence);

    // Qt's text of a failed reply and its code: "Illegal data address (Mobus exception: 0x2)",
    // "Response timeout (code: 0x5)". The windows quote it before the sentence, as they always
    // have; lurs-cli speaks Russian only and leaves it out.
    static QString qtReplyText(const QModbusReply* reply, bool upperHex = true);
};

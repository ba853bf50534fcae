/*
 * Turns failures of Modbus exchanges into Russian sentences that tell the user what happened and
 * what to check. Each entry point first reduces its input to a Kind: a Qt Modbus error, a reply, a
 * client's device state or a stored ExchangeRecord. It also collects a Context of address, link,
 * timeout, tries and whether the link is TCP. sentence(Kind, Context, code) then writes the text,
 * naming whatever the context knows. For device errors, the classification looks past the Modbus
 * layer to the client's QTcpSocket or QSerialPort child and, for serial ports, to the access
 * rights on the device file.
 */
#include "exchange/exchangeerror.h"

#include "exchange/exchangerecord.h"

#include "exchange/replyerror.h"

#include <QModbusClient>
#include <QModbusReply>
#include <QTcpSocket>

#include <unistd.h>

namespace {

// A non-positive address leaves the module unnamed.
QString moduleAt(const ExchangeError::Context& context)
{
    return context.serverAddress > 0
               ? QStringLiteral("Модуль по адресу %1").arg(context.serverAddress)
               : QStringLiteral("Модуль");
}

// ConnectionRefused and HostUnreachable use the fallback to name the module when the context has
// no link.
QString linkOr(const ExchangeError::Context& context, const QString& fallback)
{
    return context.link.isEmpty() ? fallback : context.link;
}

QString portName(const ExchangeError::Context& context)
{
    return context.link.isEmpty() ? QStringLiteral("Последовательный порт")
                                  : QStringLiteral("Порт %1").arg(context.link);
}

// A port name as the user picks it ("ttyUSB0") or a path (a pseudo-terminal).
QString portPath(const QString& name)
{
    // A bare name such as ttyUSB0 becomes /dev/ttyUSB0; a name containing a slash, such as a
    // pseudo-terminal path, is kept as it is.
    return name.contains(QLatin1Char('/')) ? name : QStringLiteral("/dev/") + name;
}

struct ExceptionEntry
{
    int code;
    const char* name;
    const char* advice;
};

// Modbus exception codes by their meaning for this module.
const ExceptionEntry exceptions[] = {
    {1, "недопустимая функция",
     "модуль не выполняет такой запрос сейчас (например, запись без ключа разрешения после "
     "перезапуска). Проверьте тип и прошивку модуля и повторите операцию."},
    {2, "недопустимый адрес данных",
     "у модуля нет этих регистров. Проверьте, что платы в модуле те же, что в конфигурации, и "
     "версию прошивки."},
    {3, "недопустимое значение",
     "модуль не принял значение или число регистров. Проверьте значение и допустимый диапазон "
     "параметра."},
    {4, "сбой устройства",
     "модуль не смог выполнить запрос. Проверьте платы и питание модуля; если повторяется, "
     "перезапустите модуль."},
    {5, "запрос принят, выполняется",
     "модуль выполнит запрос позже. Подождите и считайте модуль, чтобы узнать результат."},
    {6, "устройство занято", "модуль занят другой работой. Повторите операцию немного позже."},
    {8, "ошибка чётности памяти",
     "память модуля повреждена. Перезапустите модуль; если повторяется, модуль нужно "
     "проверить в сервисе."},
    {10, "путь шлюза недоступен",
     "шлюз Modbus не нашёл путь к модулю. Проверьте настройки шлюза и адрес модуля."},
    {11, "устройство за шлюзом не ответило",
     "шлюз Modbus не получил ответа от модуля. Проверьте адрес модуля, линию RS-485 за шлюзом "
     "и питание модуля."},
};

// Searches the table linearly. Codes such as 7, 9 or anything above 11 are absent and return null,
// and both exceptionName() and sentence() fall back to their own text for them.
const ExceptionEntry* exceptionEntry(int code)
{
    for (const ExceptionEntry& e : exceptions) {
        if (e.code == code)
            return &e;
    }
    return nullptr;
}

} // namespace

// With a null client only the address is set, and every other field keeps Context's defaults.
ExchangeError::Context ExchangeError::contextOf(const QModbusClient* client, int serverAddress)
{
    Context context;
    context.serverAddress = serverAddress;
    if (!client)
        return context;
    context.timeoutMs = client->timeout();
    // Qt's retry count excludes the first attempt, so 2 retries mean 3 tries; a negative count is
    // treated as none.
    context.tries = qMax(0, client->numberOfRetries()) + 1;
    const QString host =
        client->connectionParameter(QModbusDevice::NetworkAddressParameter).toString();
    // The kind of client is judged by whether it owns a QTcpSocket child, not by its class.
    context.tcp = client->findChild<QTcpSocket*>() != nullptr;
    if (context.tcp) {
        const int port = client->connectionParameter(QModbusDevice::NetworkPortParameter).toInt();
        // The link is host:port when a port is set, for example host:502, and the bare host
        // otherwise.
        context.link = port > 0 ? QStringLiteral("%1:%2").arg(host).arg(port) : host;
    } else {
        context.link =
            client->connectionParameter(QModbusDevice::SerialPortNameParameter).toString();
    }
    return context;
}

ExchangeError::Kind ExchangeError::kindOf(QModbusDevice::Error error, int exceptionCode)
{
    switch (error) {
    case QModbusDevice::NoError:
        return NoError;
    case QModbusDevice::TimeoutError:
        return Timeout;
    // A code from 1 to 254 makes this an Exception. deviceKind() passes 0xFF and forReply() passes
    // 0 when no code was read, so both of those give BadReply.
    case QModbusDevice::ProtocolError:
        // Without its code byte an exception reply is no more than a malformed reply.
        return exceptionCode > 0 && exceptionCode < 0xFF ? Exception : BadReply;
    case QModbusDevice::ReplyAbortedError:
    case QModbusDevice::ConnectionError:
        return ConnectionLost;
    case QModbusDevice::ReadError:
    case QModbusDevice::WriteError:
        return LineFailed;
    case QModbusDevice::ConfigurationError:
        return BadSettings;
    case QModbusDevice::UnknownError:
        return BadReply; // Qt's TCP client rejects a malformed frame with it
    }
    // Reached only for error values not handled above.
    return Other;
}

// portAccessible says whether the user has read and write rights on the port's device file;
// deviceKind() finds this out with access().
ExchangeError::Kind ExchangeError::serialPortKind(QSerialPort::SerialPortError error,
                                                  bool portAccessible)
{
    switch (error) {
    case QSerialPort::NoError:
        return NoError;
    case QSerialPort::DeviceNotFoundError:
        return PortMissing;
    // Qt reports a port locked or held by another program as a permission error too.
    case QSerialPort::PermissionError:
        // With those rights present, the refusal is taken as a lock held elsewhere and reported as
        // busy; without them it is reported as missing rights.
        return portAccessible ? PortBusy : PortNoAccess;
    case QSerialPort::OpenError:
        return PortBusy; // already open: in this program
    case QSerialPort::ResourceError:
    case QSerialPort::ReadError:
    case QSerialPort::WriteError:
        return LineFailed;
    case QSerialPort::UnsupportedOperationError:
        return BadSettings;
    case QSerialPort::TimeoutError:
        return Timeout;
    default:
        return PortFailed;
    }
}

// SocketTimeoutError and NetworkError both become HostUnreachable. Any error not listed here falls
// to Other and its general sentence.
ExchangeError::Kind ExchangeError::socketKind(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return ConnectionRefused;
    case QAbstractSocket::RemoteHostClosedError:
        return ConnectionLost;
    case QAbstractSocket::HostNotFoundError:
        return HostNotFound;
    case QAbstractSocket::SocketTimeoutError:
    case QAbstractSocket::NetworkError:
        return HostUnreachable;
    default:
        return Other;
    }
}

QString ExchangeError::exceptionName(int code)
{
    if (const ExceptionEntry* e = exceptionEntry(code))
        return QString::fromUtf8(e->name);
    return QStringLiteral("код, неизвестный программе");
}

// NoError gives an empty string. Other, and any kind without its own case, gets the general advice
// at the end.
QString ExchangeError::sentence(Kind kind, const Context& context, int exceptionCode)
{
    switch (kind) {
    case NoError:
        return QString();
    case Timeout: {
        QString text = moduleAt(context) + QStringLiteral(" не ответил");
        // A zero timeout or tries count is left out. Address 5, 1000 ms and 3 tries read «Модуль
        // по адресу 5 не ответил за 1000 мс, попыток: 3», followed by network or serial advice
        // chosen by context.tcp.
        if (context.timeoutMs > 0)
            text += QStringLiteral(" за %1 мс").arg(context.timeoutMs);
        if (context.tries > 0)
            text += QStringLiteral(", попыток: %1").arg(context.tries);
        if (context.tcp)
            return text + QStringLiteral(". Проверьте адрес модуля, что модуль включён и связь "
                                         "с ним по сети есть.");
        return text + QStringLiteral(". Проверьте адрес модуля, скорость, чётность и стоповые "
                                     "биты линии, подключение A/B и питание модуля (ответ с "
                                     "ошибкой CRC тоже не принимается).");
    }
    case Exception: {
        const ExceptionEntry* e = exceptionEntry(exceptionCode);
        const QString head =
            moduleAt(context) + QStringLiteral(" отклонил запрос: исключение Modbus %1 (%2)")
                                    .arg(exceptionCode)
                                    .arg(exceptionName(exceptionCode));
        // An unknown code still gets its number and a generic name, together with advice to check
        // the module type and firmware.
        if (!e)
            return head + QStringLiteral(". Проверьте тип модуля и версию его прошивки.");
        return head + QStringLiteral(": ") + QString::fromUtf8(e->advice);
    }
    case BadReply:
        return moduleAt(context) +
               QStringLiteral(" прислал ответ, который не подходит к запросу (неверная длина "
                              "или содержимое). Проверьте, что на линии нет второго ведущего "
                              "и что по этому адресу отвечает модуль ЛУРС; повторите операцию.");
    case NotConnected:
        return QStringLiteral("Нет подключения к модулю: запрос не отправлен. Подключитесь снова.");
    case ConnectionRefused:
        return QStringLiteral("Подключение к %1 отклонено: по этому адресу никто не принимает "
                              "подключения. Проверьте IP-адрес и порт (обычно 502) и что модуль "
                              "включён.")
            .arg(linkOr(context, QStringLiteral("модулю")));
    case HostNotFound:
        // Only the host part before the colon is shown, so host:502 becomes host; an empty link
        // leaves the name blank.
        return QStringLiteral("Узел %1 не найден. Проверьте IP-адрес.")
            .arg(linkOr(context, QString()).section(QLatin1Char(':'), 0, 0));
    case HostUnreachable:
        return QStringLiteral("%1 не отвечает на подключение. Проверьте IP-адрес, сетевой кабель "
                              "и что модуль в той же сети.")
            .arg(linkOr(context, QStringLiteral("Модуль")));
    case ConnectionLost:
        // The link appears in parentheses only when it is known. The advice names either the
        // network or the adapter, depending on context.tcp.
        return QStringLiteral("Связь с модулем%1 прервана: соединение закрыто. Проверьте %2 и "
                              "подключитесь снова.")
            .arg(context.link.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(context.link),
                 context.tcp ? QStringLiteral("сеть и питание модуля")
                             : QStringLiteral("адаптер, кабель и питание модуля"));
    case PortMissing:
        return portName(context) + QStringLiteral(" не найден. Проверьте, что адаптер "
                                                  "подключён, и выберите порт из списка.");
    case PortBusy:
        return portName(context) + QStringLiteral(" занят другой программой (или другим окном "
                                                  "конфигуратора). Закройте её и подключитесь "
                                                  "снова.");
    case PortNoAccess:
        return QStringLiteral("Нет прав на %1. Добавьте пользователя в группу dialout (и войдите "
                              "в систему заново) или попросите администратора открыть доступ.")
            .arg(context.link.isEmpty() ? QStringLiteral("последовательный порт")
                                        : QStringLiteral("порт %1").arg(context.link));
    case PortFailed:
        return portName(context) + QStringLiteral(" не удалось открыть. Проверьте адаптер и "
                                                  "выберите порт снова.");
    case LineFailed:
        return portName(context) + QStringLiteral(" перестал принимать и передавать данные "
                                                  "(адаптер отключён?). Проверьте адаптер и "
                                                  "подключитесь снова.");
    case BadSettings:
        return portName(context) + QStringLiteral(" не принимает эти настройки. Проверьте "
                                                  "скорость, чётность и стоповые биты.");
    case Other:
        break;
    }
    return QStringLiteral("Обмен с модулем завершился ошибкой. Повторите операцию; если "
                          "повторяется, отключитесь и подключитесь снова.");
}

QString ExchangeError::sentence(QModbusDevice::Error error, int exceptionCode,
                                const Context& context)
{
    // exceptionCode is needed twice: once to choose Exception in kindOf() and once to name the
    // code in the text.
    return sentence(kindOf(error, exceptionCode), context, exceptionCode);
}

QString ExchangeError::forReply(const QModbusReply* reply, const Context& context)
{
    // The exception code is read from the reply only for protocol errors, the only error for which
    // kindOf() uses it.
    const int code = reply->error() == QModbusDevice::ProtocolError ? replyExceptionCode(reply) : 0;
    return sentence(reply->error(), code, context);
}

// Works from a stored record alone, with no client. The context gets only the unit, the tries and
// whether the link text starts with TCP; the link and timeoutMs are not filled in from the record.
QString ExchangeError::forRecord(const ExchangeRecord& record)
{
    Kind kind = NoError;
    switch (record.outcome) {
    case ExchangeRecord::Reply:
        return QString();
    case ExchangeRecord::Exception:
        kind = Exception;
        break;
    case ExchangeRecord::TimeOut:
        kind = Timeout;
        break;
    case ExchangeRecord::BadReply:
        kind = BadReply;
        break;
    case ExchangeRecord::LinkLost:
        kind = ConnectionLost;
        break;
    case ExchangeRecord::NotSent:
        kind = NotConnected;
        break;
    }
    Context context;
    context.serverAddress = record.unit;
    context.tries = record.tries;
    context.tcp = record.link.startsWith(QLatin1String("TCP"));
    return sentence(kind, context, record.exceptionCode);
}

QString ExchangeError::forNotSent(const QModbusClient* client)
{
    // A connected client whose request still went unsent gets the general sentence; in every other
    // case the user is told to reconnect.
    const bool connected = client && client->state() == QModbusDevice::ConnectedState;
    return sentence(connected ? Other : NotConnected, contextOf(client));
}

// Only a ConnectionError is traced down to the socket or serial port underneath. Any other error
// is classified by kindOf(), where 0xFF turns a protocol error into BadReply.
ExchangeError::Kind ExchangeError::deviceKind(const QModbusDevice* device)
{
    if (!device || device->error() == QModbusDevice::NoError)
        return NoError;
    if (device->error() != QModbusDevice::ConnectionError)
        return kindOf(device->error(), 0xFF);
    // UnknownSocketError carries no specific cause, so the break is reported as a lost connection.
    if (const auto* socket = device->findChild<QTcpSocket*>())
        return socket->error() == QAbstractSocket::UnknownSocketError ? ConnectionLost
                                                                      : socketKind(socket->error());
    if (const auto* port = device->findChild<QSerialPort*>()) {
        const QString path = portPath(
            device->connectionParameter(QModbusDevice::SerialPortNameParameter).toString());
        // Rights on the device file are checked before the port's own error is read, because
        // serialPortKind() needs them to tell a lock from missing rights.
        const bool accessible = ::access(path.toLocal8Bit().constData(), R_OK | W_OK) == 0;
        if (port->error() != QSerialPort::NoError)
            return serialPortKind(port->error(), accessible);
        // With no port error recorded, a device file that does not exist means the adapter is
        // gone; if the file exists, the open simply failed.
        return ::access(path.toLocal8Bit().constData(), F_OK) != 0 ? PortMissing : PortFailed;
    }
    // A connection error with neither a socket nor a port child still reads as a lost connection.
    return ConnectionLost;
}

QString ExchangeError::forDevice(const QModbusClient* client)
{
    return sentence(deviceKind(client), contextOf(client));
}

// Joins two texts, adding a full stop only when the trimmed message lacks one: «Ошибка» becomes
// «Ошибка. » plus the sentence. If either side is empty, the other is returned unchanged.
QString ExchangeError::follow(const QString& message, const QString& sentence)
{
    if (sentence.isEmpty())
        return message;
    if (message.isEmpty())
        return sentence;
    const QString trimmed = message.trimmed();
    return trimmed +
           (trimmed.endsWith(QLatin1Char('.')) ? QStringLiteral(" ") : QStringLiteral(". ")) +
           sentence;
}

// Shows Qt's own error text with a hex number: the exception code for protocol errors, and Qt's
// error enum value otherwise. upperHex switches between, for example, 0xb and 0xB.
QString ExchangeError::qtReplyText(const QModbusReply* reply, bool upperHex)
{
    const auto hex = [upperHex](int value) {
        const QString text = QString::number(value, 16);
        return upperHex ? text.toUpper() : text;
    };
    if (reply->error() == QModbusDevice::ProtocolError)
        return QStringLiteral("%1 (Mobus exception: 0x%2)")
            .arg(reply->errorString(), hex(replyExceptionCode(reply)));
    return QStringLiteral("%1 (code: 0x%2)").arg(reply->errorString(), hex(int(reply->error())));
}

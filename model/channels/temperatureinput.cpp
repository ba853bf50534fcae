/*
 * Specialises an analog input for resistance-thermometer boards. The signal-type list is chosen
 * from the parent board's submodule type. The types and addresses of the two live-value properties
 * are kept in step with the data format and the signal type. The constructor, bindRegisters and
 * both value-change connections all lead into updateProperty.
 */
#include "model/channels/temperatureinput.h"

#include "model/enums.h"
#include "model/property.h"

TemperatureInput::TemperatureInput(int globalNumber, QObject* parent)
    : AnalogInput(ChannelRTD, globalNumber, parent)
{
    // The four-channel board measures resistance thermometers only; the two-channel board also
    // thermocouples and millivolts.
    auto* board = dynamic_cast<Device*>(parent);
    // A parent that is not a Device, or a board of any other type, gets every code from
    // SignalResistance to SignalMillivolts, 4 through 22.
    const bool tmp4 =
        board && board->value(QStringLiteral("Тип субмодуля")).toInt() == SubmoduleTMP4;
    QList<int> codes;
    if (tmp4) {
        codes = {SignalResistance, SignalPt100, SignalPt1000, SignalTsm50,
                 SignalTsm100,     SignalTsp50, SignalTsp100};
    } else {
        for (int code = SignalResistance; code <= SignalMillivolts; ++code)
            codes.append(code);
    }
    Property* signal = bindSignalType(codes, 1200);
    // A new input holds what its list shows first, so that what is shown is what is written.
    setValue(QStringLiteral("Тип сигнала"), codes.first());

    connect(property(QStringLiteral("Формат данных")), &Property::valueChange, this,
            &TemperatureInput::updateProperty);
    connect(signal, &Property::valueChange, this, &TemperatureInput::updateProperty);
    updateProperty();
}

void TemperatureInput::bindRegisters()
{
    // updateProperty runs after the base binding, so its types and addresses are the ones that
    // remain.
    AnalogChannel::bindRegisters();
    updateProperty();
}

void TemperatureInput::updateProperty()
{
    Property* engineering = property(QStringLiteral("Значение канала в ед. изм."));
    Property* raw = property(QStringLiteral("Значение канала"));
    // Nothing is set while either live property does not exist.
    if (!engineering || !raw)
        return;
    engineering->setRegisterType(3);
    raw->setRegisterType(3);
    const qint64 g = globalNumber();

    const QVariant format = value(QStringLiteral("Формат данных"));
    // A format other than 0, 1 or 2 leaves the engineering value's type as it was.
    if (format == QVariant(0))
        engineering->setType(DataInt16);
    else if (format == QVariant(1))
        engineering->setType(DataFloat32);
    else if (format == QVariant(2))
        engineering->setType(DataInt32);
    // Example: channel 1 reads its engineering value at registerAddress(2) and its raw value at
    // registerAddress(10005).
    engineering->setAddress(registerAddress(2 * g));
    engineering->setScale(1);

    // Thermocouples and millivolts may go below zero; resistances may not.
    const int signal = value(QStringLiteral("Тип сигнала")).toInt();
    // Codes 9 through 22 give a signed raw word; codes below 9 give an unsigned one.
    raw->setType(signal >= SignalThermocoupleL && signal <= SignalMillivolts ? DataInt16
                                                                             : DataUInt16);
    raw->setAddress(registerAddress(g + 10004));
    raw->setScale(1);
}

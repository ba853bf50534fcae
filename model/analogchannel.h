#pragma once

#include "model/channel.h"

// Settings shared by analog inputs and outputs: signal type, limits, data format, multiplier.
class AnalogChannel : public Channel
{
    Q_OBJECT

public:
    AnalogChannel(int globalNumber, QObject* parent);

    void fromJson(const QJsonObject& object) override;
    QJsonObject toJson() override;

    // Flags word of the format/multiplier pair: 16 x format + 64 x multiplier.
    static quint16 flagsWord(int format, int multiplier);

public slots:
    // The engineering-unit live value follows the data format.
    void updateType();
};

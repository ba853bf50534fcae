/*
 * Nodes of the calibration tree. Header and board rows keep a padded list of values, while channel
 * rows send each cell to a Property: a label property the item makes itself, plus three properties
 * of the channel device. Each item owns its children and deletes them, together with the label
 * property it created.
 */
#include "ui/calibration/calibrationitem.h"

#include "model/device.h"
#include "model/enums.h"
#include "model/property.h"
#include "ui/uilog.h"

namespace Calibration {

namespace {
constexpr int Columns = 4;
}

Item::Item(const QList<QVariant>& data) : m_data(data)
{
    // Pads the row to four columns so that columnCount matches the header.
    while (m_data.size() < Columns)
        m_data << QVariant();
}

Item::Item(Device* channel) : m_channel(channel)
{
    const QString label =
        typeChannelName(channel->value(QStringLiteral("Тип канала")).toInt()) + QLatin1Char(' ') +
        QString::number(channel->value(QStringLiteral("Номер канала")).toInt() + 1);
    // The name cell is a device-less Property owned by this item. The other three come from the
    // channel. The channel number is shown one-based, so number 0 reads as 1.
    m_properties << new Property(QString(), nullptr, label)
                 << channel->property(QStringLiteral("Тип сигнала"))
                 << channel->property(QStringLiteral("Значение канала"))
                 << channel->property(QStringLiteral("Значение канала в ед. изм."));
    // Only fills m_data so that columnCount reports four; the cells themselves read the
    // properties.
    for (int i = 0; i < Columns; ++i)
        m_data << QVariant();
}

Item::~Item()
{
    qDeleteAll(m_children);
    // Deletes only the device-less label property made in the constructor; null entries are
    // skipped.
    for (Property* p : qAsConst(m_properties))
        if (p && !p->device())
            delete p;
    qCDebug(lcUi) << "~Item()";
}

void Item::appendChild(Item* child)
{
    child->m_parent = this;
    m_children << child;
}

int Item::rowOf(const Item* child) const
{
    for (int i = 0; i < m_children.size(); ++i)
        if (m_children.at(i) == child)
            return i;
    return -1;
}

QVariant Item::data(int column) const
{
    // A row with properties is a channel row, and its cells read the live property.
    if (!m_properties.isEmpty()) {
        const Property* p = property(column);
        return p ? p->typedValue() : QVariant();
    }
    return m_data.value(column);
}

void Item::setData(int column, const QVariant& value)
{
    if (!m_properties.isEmpty()) {
        Property* p = property(column);
        if (!p)
            return;
        // Codes and switches are not measurements: no scale, and they stay whole numbers.
        if (p->type() == DataEnum)
            p->setValue(value.toInt());
        else if (p->type() == DataBool)
            p->setValue(value.toBool());
        else
            p->setScaledValue(value);
        return;
    }
    // A column outside the row is ignored.
    if (column >= 0 && column < m_data.size())
        m_data[column] = value;
}

} // namespace Calibration

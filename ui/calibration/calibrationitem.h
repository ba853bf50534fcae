#pragma once

#include <QList>
#include <QVariant>

class Device;
class Property;

namespace Calibration {

// One row of the calibration tree: the header, a board, or a channel whose four cells are the
// channel's label and three of its live properties.
class Item
{
public:
    explicit Item(const QList<QVariant>& data);
    explicit Item(Device* channel);
    ~Item();

    Item(const Item&) = delete;
    Item& operator=(const Item&) = delete;

    void appendChild(Item* child);
    Item* child(int row) const { return m_children.value(row); }
    int childCount() const { return m_children.size(); }
    int columnCount() const { return m_data.size(); }
    Item* parent() const { return m_parent; }
    // The index of child among the children, -1 when it is not one of them.
    int rowOf(const Item* child) const;
    int row() const { return m_parent ? m_parent->rowOf(this) : 0; }

    Device* channel() const { return m_channel; }
    Property* property(int column) const { return m_properties.value(column); }
    QVariant data(int column) const;
    // A channel cell takes the value in display units; other rows keep it as text.
    void setData(int column, const QVariant& value);

private:
    Item* m_parent = nullptr;
    QList<Item*> m_children;
    QList<QVariant> m_data;
    QList<Property*> m_properties;
    Device* m_channel = nullptr;
};

} // namespace Calibration

#pragma once

#include "config/configdiff.h"

#include <QAbstractTableModel>
#include <QPointer>
#include <QVector>

#include <memory>

class Module;
class Property;

// The rows of a comparison of two configurations, left and right, each row tied to the
// parameter it stands for: in the models built from the compared tables (the values shown) and
// in the modules of the views compared, where there are any (the parameters a value goes to).
class CompareModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column
    {
        SlotColumn,
        ChannelColumn,
        NameColumn,
        LeftColumn,
        RightColumn,
        ColumnCount
    };
    enum Side
    {
        Left,
        Right
    };
    enum Role
    {
        DiffersRole = Qt::UserRole
    };

    explicit CompareModel(QObject* parent = nullptr);
    ~CompareModel() override;

    // Compares the tables. leftModule, rightModule: the modules whose parameters the values
    // may be taken into (a view's), or null for a side that only shows (a file, a module read).
    void compare(const ModuleTables& left, const ModuleTables& right, Module* leftModule,
                 Module* rightModule);
    void clear();
    // Added to the value columns' headers: what each side is.
    void setHeaders(const QString& left, const QString& right);
    void setOnlyDifferences(bool only);
    bool onlyDifferences() const { return m_onlyDifferences; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // Of the rows shown.
    ConfigDiff::Row row(int row) const;
    // The parameter of side's module a value goes to; null for a board row, a side that only
    // shows, or a parameter gone since.
    Property* target(int row, Side side) const;
    // The value side shows in row, as the model holds it; invalid for a board row or a
    // parameter the side does not have.
    QVariant value(int row, Side side) const;
    int differenceCount() const;
    int totalCount() const { return m_entries.size(); }

private:
    struct Entry
    {
        ConfigDiff::Row row;
        Property* shown[2] = {nullptr, nullptr};
        QPointer<Property> target[2];
    };
    void rebuildVisible();

    QVector<Entry> m_entries;
    QVector<int> m_visible;
    std::unique_ptr<Module> m_shown[2];
    QString m_headers[2];
    bool m_onlyDifferences = true;
};

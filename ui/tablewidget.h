#pragma once

#include <QTableWidget>

// The found-modules table: a double click anywhere in it asks to open the selected module.
class TableWidget : public QTableWidget
{
    Q_OBJECT
public:
    explicit TableWidget(QWidget* parent = nullptr);
    ~TableWidget() override;

signals:
    void itemClick();

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};

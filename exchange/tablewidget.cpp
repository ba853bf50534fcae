/*
 * A table widget that, after the usual double-click handling, emits itemClick() for listeners.
 */
#include "exchange/tablewidget.h"

#include <QDebug>

TableWidget::TableWidget(QWidget* parent) : QTableWidget(parent) {}

TableWidget::~TableWidget()
{
    qDebug() << "~TableWidget()";
}

void TableWidget::mouseDoubleClickEvent(QMouseEvent* event)
{
    QTableWidget::mouseDoubleClickEvent(event);
    emit itemClick();
}

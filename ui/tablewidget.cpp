/*
 * Lets the table handle a double click itself, then emits itemClick wherever in the table it
 * landed.
 */
#include "ui/tablewidget.h"

#include "ui/uilog.h"

#include <QDebug>

TableWidget::TableWidget(QWidget* parent) : QTableWidget(parent) {}

TableWidget::~TableWidget()
{
    qCDebug(lcUi) << "~TableWidget()";
}

void TableWidget::mouseDoubleClickEvent(QMouseEvent* event)
{
    QTableWidget::mouseDoubleClickEvent(event);
    emit itemClick();
}

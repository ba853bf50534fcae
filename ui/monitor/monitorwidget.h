#pragma once

#include "exchange/exchangerecord.h"

#include <QWidget>

class MonitorModel;
class QCheckBox;
class QComboBox;
class QDockWidget;
class QLabel;
class QMainWindow;
class QPushButton;
class QSpinBox;
class QTableView;

// "Обмен с модулем": every exchange of this process as a row, with filters, a pause that keeps
// the rows still while records keep coming, and saving as CSV or as a capture. The table
// follows the newest row while it is scrolled to the end, and stays where the user left it
// otherwise.
class MonitorWidget final : public QWidget
{
    Q_OBJECT

public:
    // capacity: the newest records kept; 0 takes the user's setting.
    explicit MonitorWidget(int capacity = 0, QWidget* parent = nullptr);

    // The monitor in a dock of the window, hidden; its view command (with its key) is returned
    // for the window's menu.
    static QDockWidget* addDock(QMainWindow* window);

    MonitorModel* model() const { return m_model; }
    QTableView* view() const { return m_view; }
    // Saves the rows shown: a capture for .pcapng and .pcap, CSV for anything else. Says what
    // went wrong in a box.
    bool save(const QString& path);

private:
    void applyFilter();
    void chooseFile();
    void updateCount();

    MonitorModel* m_model;
    QTableView* m_view;
    QSpinBox* m_address;
    QComboBox* m_function;
    QCheckBox* m_errorsOnly;
    QCheckBox* m_hex;
    QPushButton* m_pause;
    QLabel* m_count;
    bool m_follow = true;
};

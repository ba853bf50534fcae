#pragma once

#include <QByteArray>
#include <QDialog>
#include <QString>
#include <QVector>

class Module;
class QPushButton;
class QVBoxLayout;
class RegisterTabWidget;

namespace Ui {
class RigestersMapWindow;
}

// Where the live value of each channel of a module lies in its Modbus address space, one group
// per channel kind; built from the model when it opens and exportable as CSV.
class RigestersMapWindow : public QDialog
{
    Q_OBJECT

public:
    explicit RigestersMapWindow(Module* module, QWidget* parent = nullptr);
    ~RigestersMapWindow() override;

    RegisterTabWidget* addGroup(const QString& title);
    // The groups in creation order, empty ones included.
    QVector<RegisterTabWidget*> groups() const { return m_groups; }

    // Every row of every group as CSV for a spreadsheet: UTF-8 with a byte-order mark, ';'
    // between fields, a header line first.
    QByteArray csv() const;
    // Writes csv() to path in one piece; on failure tells the user why and returns false.
    bool saveCsv(const QString& path);

private:
    // Asks for a file name and saves there.
    void chooseCsvFile();
    void addChannels();
    // Column widths that show every text, then the window's size from the visible groups.
    void fitSize();

    Ui::RigestersMapWindow* ui;
    QVBoxLayout* m_groupLayout = nullptr;
    QPushButton* m_saveButton = nullptr;
    Module* m_module = nullptr;
    RegisterTabWidget* m_discreteInputs = nullptr;
    RegisterTabWidget* m_discreteOutputs = nullptr;
    RegisterTabWidget* m_analogInputs = nullptr;
    RegisterTabWidget* m_analogOutputs = nullptr;
    RegisterTabWidget* m_temperatureInputs = nullptr;
    RegisterTabWidget* m_counters = nullptr;
    RegisterTabWidget* m_pwmFrequencies = nullptr;
    QVector<RegisterTabWidget*> m_groups;
};

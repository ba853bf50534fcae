#pragma once

#include "model/moduletables.h"

#include <QDialog>
#include <QPointer>

#include <memory>

class CompareModel;
class Module;
class ModuleView;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QTableView;

// Compares a module view (left) with the module, a file or another view (right), parameter by
// parameter, and takes the values of selected rows into a view as edits. It writes nothing to a
// module or a file: the module's values come from a fresh read the main window makes for it.
class CompareDialog : public QDialog
{
    Q_OBJECT

public:
    explicit CompareDialog(ModuleView* view, QWidget* parent = nullptr);
    ~CompareDialog() override;

    // The other views offered on the right, with the titles they are offered by.
    void addView(ModuleView* view, const QString& title);
    // Offers the module on the right (moduleReadWanted asks for it).
    void setModuleAvailable(bool available);

    bool compareWithFile(const QString& path);
    bool compareWithView(ModuleView* other);
    // The tables of a fresh read of the module.
    void compareWithModule(const ModuleTables& tables);
    void moduleReadFailed(const QString& text);
    // Runs the last comparison again (the views may have changed since).
    void refresh();

    // Values of the selected rows into the left view / the right view.
    void takeRight();
    void takeLeft();

    CompareModel* model() const { return m_model; }
    QTableView* table() const { return m_table; }
    QString statusText() const;

signals:
    void moduleReadWanted();

private:
    enum Source
    {
        NoSource,
        FileSource,
        ViewSource,
        ModuleSource
    };
    void compareChosen();
    void take(int from);
    void showRow(int row);
    void setStatus(const QString& text);
    void updateButtons();

    QPointer<ModuleView> m_view;
    QPointer<ModuleView> m_other;
    QList<QPointer<ModuleView>> m_offered; // by the index the sources list holds
    std::unique_ptr<Module> m_file;
    ModuleTables m_moduleTables;
    Source m_source = NoSource;
    QString m_leftTitle;
    QString m_rightTitle;
    CompareModel* m_model = nullptr;
    QComboBox* m_sources = nullptr;
    QCheckBox* m_onlyDifferences = nullptr;
    QTableView* m_table = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_takeRight = nullptr;
    QPushButton* m_takeLeft = nullptr;
    QPushButton* m_compare = nullptr;
};

#pragma once

#include "exchange/sequencer.h"
#include "model/moduletables.h"

#include <QColor>
#include <QDialog>
#include <QString>
#include <QVector>

class QCheckBox;

// Shows what a write will change on the module before anything is sent: the module, one row per
// parameter whose value changes (or whose value in the module is not known), the number of
// registers and about how long it takes. Accepted: go ahead.
class WritePreviewDialog final : public QDialog
{
    Q_OBJECT

public:
    struct Row
    {
        QString slot;
        QString channel;
        QString name;
        QString held;      // as the module holds it, "не известно" when that is not known
        QString target;    // as it will be written
        bool link = false; // the module's own address or port settings: this link may be lost
    };

    // editedOnly: a write of changed parameters, which the user may choose not to preview; a
    // write of everything is always previewed.
    WritePreviewDialog(const Sequencer& sequencer, const ModuleTables& packed, bool editedOnly,
                       QWidget* parent = nullptr);

    const QVector<Row>& rows() const { return m_rows; }
    const Sequencer::WritePlan& plan() const { return m_plan; }

    // Rows of a write of packed over what the sequencer knows the module holds, for the
    // registers of plan.
    static QVector<Row> rowsOf(const Sequencer& sequencer, const ModuleTables& packed,
                               const Sequencer::WritePlan& plan);
    static QColor warningColor();
    static QString unknownText();

    // Whether writes of changed parameters are previewed (remembered between runs).
    static bool previewsChangedWrites();
    static void setPreviewsChangedWrites(bool on);

    void accept() override;

private:
    QVector<Row> m_rows;
    Sequencer::WritePlan m_plan;
    QCheckBox* m_previewChanged = nullptr;
};

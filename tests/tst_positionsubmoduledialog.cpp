/*
 * Tests PositionSubmoduleDialog, which lists six slot letters in a combo box and disables the
 * entries for slots that the given module's boards already take. moduleWithBoards builds a module
 * whose boards carry chosen slot numbers under "Слот субмодуля", and enabledEntries reads each
 * entry's enabled flag from the combo's model. The result test drives a real modal exec():
 * whenModal polls every 10 ms for the active modal dialog and replays keystrokes and button clicks
 * on it. It rejects the dialog if those steps left it open, and the test then checks exec()'s
 * result and position().
 */
#include "model/boards/submodule.h"
#include "model/enums.h"
#include "model/module.h"
#include "ui/positionsubmoduledialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

namespace {
// Runs act on the dialog once it is the active modal widget; closes it if act leaves it open,
// so a failing test never hangs in exec().
void whenModal(std::function<void(PositionSubmoduleDialog*)> act)
{
    // The timer has no parent and deletes itself with deleteLater after the tick that finds the
    // dialog. Until then it keeps firing, because exec() has not yet shown anything.
    auto* timer = new QTimer;
    // The flag is shared by all ticks, so act runs at most once even if another timeout arrives
    // before the timer is gone.
    auto acted = std::make_shared<bool>(false);
    QObject::connect(timer, &QTimer::timeout, [timer, act, acted] {
        // Before exec() shows the dialog there is no active modal widget of this type, so the tick
        // returns and the next one tries again 10 ms later.
        auto* dialog = qobject_cast<PositionSubmoduleDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        if (!*acted) {
            *acted = true;
            act(dialog);
        }
        // If act already accepted or rejected the dialog, it is hidden and nothing more happens.
        // Otherwise rejecting ends exec(), so the test fails on its checks instead of hanging.
        if (dialog->isVisible())
            dialog->reject();
        timer->deleteLater();
    });
    timer->start(10);
}

QComboBox* comboOf(PositionSubmoduleDialog* dialog)
{
    // The lookups depend on the object names "comboBox" and "buttonBox". If either is renamed,
    // these return null and the tests crash on the pointer.
    return dialog->findChild<QComboBox*>(QStringLiteral("comboBox"));
}

void clickButton(PositionSubmoduleDialog* dialog, QDialogButtonBox::StandardButton which)
{
    auto* box = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    QTest::mouseClick(box->button(which), Qt::LeftButton);
}

// A module with boards in the given slots.
Module* moduleWithBoards(const QList<int>& occupied, QObject* parent)
{
    auto* module = new Module(ModuleLurs, parent);
    for (int slot : occupied)
        module->createSubmodule(SubmoduleDI)->setValue(QStringLiteral("Слот субмодуля"), slot);
    return module;
}

QList<bool> enabledEntries(QComboBox* combo)
{
    QList<bool> enabled;
    for (int i = 0; i < combo->count(); ++i)
        enabled << bool(combo->model()->index(i, 0).flags() & Qt::ItemIsEnabled);
    return enabled;
}
} // namespace

class TestPositionSubmoduleDialog : public QObject
{
    Q_OBJECT

private slots:
    void form();
    void occupiedSlots_data();
    void occupiedSlots();
    void result_data();
    void result();
};

void TestPositionSubmoduleDialog::form()
{
    QObject owner;
    // With no boards, every entry is free; owner frees the module when the test returns.
    PositionSubmoduleDialog dialog(moduleWithBoards({}, &owner));
    QCOMPARE(dialog.objectName(), QString("PositionSubmoduleDialog"));
    QCOMPARE(dialog.windowTitle(), QString("Выберите слот субмодуля"));
    QCOMPARE(dialog.minimumSize(), QSize(250, 70));
    QCOMPARE(dialog.maximumSize(), QSize(250, 70));
    QCOMPARE(dialog.font().pointSize(), 12);
    QComboBox* combo = comboOf(&dialog);
    QVERIFY(combo);
    QStringList letters;
    for (int i = 0; i < combo->count(); ++i)
        letters << combo->itemText(i);
    QCOMPARE(letters, (QStringList{"A", "B", "C", "D", "E", "F"}));
    // No slot is preselected, so position() starts at -1 as well.
    QCOMPARE(combo->currentIndex(), -1);
    QCOMPARE(dialog.findChild<QLabel*>("label_2")->text(), QString("Слот:"));
    QCOMPARE(dialog.position(), -1);
}

void TestPositionSubmoduleDialog::occupiedSlots_data()
{
    QTest::addColumn<QList<int>>("occupied");
    QTest::addColumn<QList<bool>>("enabled");

    // Slot numbers map to letters by index, so 0 and 2 disable A and C. Slots are disabled
    // whatever order they are given in.
    QTest::newRow("A and C") << QList<int>{0, 2}
                             << QList<bool>{false, true, false, true, true, true};
    QTest::newRow("none") << QList<int>{} << QList<bool>{true, true, true, true, true, true};
    QTest::newRow("all but F") << QList<int>{4, 3, 2, 1, 0}
                               << QList<bool>{false, false, false, false, false, true};
    // A slot number no combo entry has disables nothing.
    QTest::newRow("outside 0-5") << QList<int>{6, -1}
                                 << QList<bool>{true, true, true, true, true, true};
}

void TestPositionSubmoduleDialog::occupiedSlots()
{
    QFETCH(QList<int>, occupied);
    QFETCH(QList<bool>, enabled);

    QObject owner;
    Module* module = moduleWithBoards(occupied, &owner);
    new QObject(module); // children that are not boards are passed over
    PositionSubmoduleDialog dialog(module);
    QCOMPARE(enabledEntries(comboOf(&dialog)), enabled);
}

void TestPositionSubmoduleDialog::result_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("dialogResult");
    QTest::addColumn<int>("position");

    // With A and C taken, one Down from no selection lands on B (1); a second Down skips C and
    // reaches D (3).
    QTest::newRow("cancel") << "cancel" << int(QDialog::Rejected) << -1;
    // Cancelling after a choice gives Rejected, but position() still reports the chosen slot, 1.
    QTest::newRow("choose B, then cancel") << "down cancel" << int(QDialog::Rejected) << 1;
    QTest::newRow("accept without choice") << "ok" << int(QDialog::Accepted) << -1;
    // Down from no entry skips the occupied A.
    QTest::newRow("choose B") << "down ok" << int(QDialog::Accepted) << 1;
    QTest::newRow("choose D") << "down down ok" << int(QDialog::Accepted) << 3;
    QTest::newRow("type b") << "b ok" << int(QDialog::Accepted) << 1;
    // Typing the letter of an occupied slot never yields that slot.
    QTest::newRow("type a") << "a ok" << int(QDialog::Accepted) << -1;
    QTest::newRow("type c") << "c ok" << int(QDialog::Accepted) << -1;
}

void TestPositionSubmoduleDialog::result()
{
    QFETCH(QString, action);
    QFETCH(int, dialogResult);
    QFETCH(int, position);

    QObject owner;
    // Every result row uses the same module, with boards in A and C.
    PositionSubmoduleDialog dialog(moduleWithBoards({0, 2}, &owner));
    QStringList shownTexts;
    whenModal([&](PositionSubmoduleDialog* d) {
        QComboBox* combo = comboOf(d);
        // Steps run in order, and the current text is recorded after each one, even a click that
        // has just closed the dialog.
        for (const QString& step : action.split(' ')) {
            if (step == "down")
                QTest::keyClick(combo, Qt::Key_Down);
            else if (step == "ok")
                clickButton(d, QDialogButtonBox::Ok);
            else if (step == "cancel")
                clickButton(d, QDialogButtonBox::Cancel);
            else
                QTest::keyClicks(combo, step);
            shownTexts << combo->currentText();
        }
    });
    QCOMPARE(dialog.exec(), dialogResult);
    // A non-empty list proves act ran inside exec() and did not just leave the fallback to end the
    // dialog.
    QVERIFY(!shownTexts.isEmpty());
    QCOMPARE(dialog.position(), position);
    // When a slot was chosen, the combo must still show that slot's letter after exec() returns.
    if (position >= 0)
        QCOMPARE(comboOf(&dialog)->currentText(), slotLetter(position));
}

QTEST_MAIN(TestPositionSubmoduleDialog)
#include "tst_positionsubmoduledialog.moc"

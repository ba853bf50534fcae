/*
 * Tests the property browser. BrowserPropertyManager creates BrowserProperty values of the kinds
 * Int, Double, Enum, String and Group, and PropertyBrowser shows trees of them as BrowserItems in
 * a QTreeView via BrowserModel. Fixture gives a shown browser with one group and a
 * QAbstractItemModelTester watching the model throughout. Tests cover the tree's placement rules
 * and clamping or refusal in setValue and setAttribute. They also cover in-place editing whose
 * outcome surfaces through valueChanged, valueConfirmed and valueRefused, foreground colours and
 * tooltips for special values, expansion, the current item, the header, and a time bound for
 * building a large tree.
 */
#include "ui/browser/browseritem.h"
#include "ui/browser/browsermodel.h"
#include "ui/browser/browserproperty.h"
#include "ui/browser/browserpropertymanager.h"
#include "ui/browser/propertybrowser.h"

#include <QAbstractItemModelTester>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QSpinBox>
#include <QTreeView>
#include <QtTest>

// These declarations let the pointers travel in QVariant and be read back from QSignalSpy
// arguments; initTestCase also registers them at run time.
Q_DECLARE_METATYPE(BrowserProperty*)
Q_DECLARE_METATYPE(BrowserItem*)

namespace {
// An anchored dotted quad: each octet's alternatives accept only 0..255, so 256 or 300 makes the
// whole string fail.
const QString dottedAddress = QStringLiteral(
    "^(?:[0-1]?[0-9]?[0-9]|2[0-4][0-9]|25[0-5])\\.(?:[0-1]?[0-9]?[0-9]|2[0-4][0-9]|25[0-5])\\."
    "(?:[0-1]?[0-9]?[0-9]|2[0-4][0-9]|25[0-5])\\.(?:[0-1]?[0-9]?[0-9]|2[0-4][0-9]|25[0-5])$");

// A shown browser with a single group holding the items the test adds.
struct Fixture
{
    // Declaration order sets construction order: group needs the manager and tester needs the
    // browser's model. Destruction runs in reverse, so the browser goes before the manager.
    BrowserPropertyManager manager;
    PropertyBrowser browser;
    BrowserProperty* group = manager.addProperty(BrowserProperty::Group, "Группа");
    // Checks the model's consistency on every change it reports and turns each breach into a
    // QtTest failure.
    QAbstractItemModelTester tester{browser.treeView()->model(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest};

    // A fixed size keeps the value cells on screen where the clicks land.
    Fixture() { browser.resize(400, 300); }

    bool show()
    {
        // Adds the group's whole subtree as the single top-level item; items added before show()
        // appear because they are already in the group.
        browser.addProperty(group);
        browser.show();
        QApplication::setActiveWindow(&browser);
        // The window must be active for clicks and key presses to give editors focus; callers wrap
        // the result in QVERIFY.
        return QTest::qWaitForWindowActive(&browser);
    }

    BrowserProperty* add(BrowserProperty::Kind kind, const QString& name)
    {
        BrowserProperty* p = manager.addProperty(kind, name);
        group->addSubProperty(p);
        return p;
    }

    QModelIndex valueIndex(BrowserProperty* p)
    {
        auto* model = static_cast<BrowserModel*>(browser.treeView()->model());
        // Column 1 is the value column, where editors open; column 0 holds the name.
        return model->indexOf(browser.item(p), 1);
    }

    // Clicks the value cell as a user would and returns the editor that opened, if any.
    QWidget* clickValue(BrowserProperty* p)
    {
        QTreeView* view = browser.treeView();
        const QModelIndex index = valueIndex(p);
        // Scrolling first matters, because the cell's rectangle must be on screen for the click to
        // hit it.
        view->scrollTo(index);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
        // Returns null when the click opened no editor, as for read-only and group rows.
        return view->indexWidget(index);
    }

    // Types into the editor's text, replacing it, then presses Enter and lets the commit land.
    static void typeAndEnter(QWidget* editor, const QString& text)
    {
        // Selecting all makes the typed text replace the shown value instead of being inserted
        // into it.
        if (auto* spin = qobject_cast<QAbstractSpinBox*>(editor))
            spin->selectAll();
        else if (auto* edit = qobject_cast<QLineEdit*>(editor))
            edit->selectAll();
        QTest::keyClicks(editor, text);
        QTest::keyClick(editor, Qt::Key_Return);
        // Handles the events Enter queued, so the commit or refusal has landed before the caller
        // checks.
        QCoreApplication::processEvents();
    }
};
} // namespace

class TestPropertyBrowser : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void treeStructure();
    void clearingTheManagerRemovesItsTrees();
    void setValue_data();
    void setValue();
    void rangeChangeClampsValue();
    void editNumber_data();
    void editNumber();
    void editEnumCommitsOnChoice();
    void editRegExpText_data();
    void editRegExpText();
    void noEditorForReadOnlyOrGroup();
    void commitWithoutChangeEmitsNothing();
    void valueBeyondTheEditor();
    void choosingTheShownEntryConfirms();
    void unknownEntry();
    void focusOutCommits();
    void backgroundColor();
    void expandAndCollapse();
    void currentItem();
    void headerVisibility();
    void buildsSixBoardTreeQuickly();
};

void TestPropertyBrowser::initTestCase()
{
    qRegisterMetaType<BrowserProperty*>();
    qRegisterMetaType<BrowserItem*>();
}

void TestPropertyBrowser::treeStructure()
{
    Fixture f;
    BrowserProperty* a = f.add(BrowserProperty::Int, "a");
    BrowserProperty* sub = f.add(BrowserProperty::Group, "sub");
    BrowserProperty* b = f.manager.addProperty(BrowserProperty::String, "b");
    QVERIFY(sub->addSubProperty(b));
    QVERIFY(f.show());

    // A property has one place: no second parent, no cycle, no second top-level item.
    QVERIFY(!f.group->addSubProperty(b));
    QVERIFY(!b->addSubProperty(f.group));
    // A property already shown, at top level or inside a tree, is refused as a second top-level
    // item.
    QVERIFY(!f.browser.addProperty(f.group));
    QVERIFY(!f.browser.addProperty(b));
    BrowserPropertyManager other;
    // A property from another manager cannot join this manager's group.
    QVERIFY(!f.group->addSubProperty(other.addProperty(BrowserProperty::Int, "foreign")));

    const QList<BrowserItem*> top = f.browser.topLevelItems();
    QCOMPARE(top.size(), 1);
    QCOMPARE(top.first()->property(), f.group);
    QCOMPARE(top.first()->parent(), nullptr);
    const QList<BrowserItem*> children = top.first()->children();
    QCOMPARE(children.size(), 2);
    QCOMPARE(children.at(0)->property(), a);
    QCOMPARE(children.at(1)->children().first()->property(), b);
    QCOMPARE(children.at(1)->children().first()->parent(), children.at(1));
    QCOMPARE(f.browser.item(b), children.at(1)->children().first());
    // A property that is not in any shown tree has no item.
    QCOMPARE(f.browser.item(other.addProperty(BrowserProperty::Int, "not shown")), nullptr);

    // Sub-items added while shown appear at once, with the values they already hold.
    BrowserProperty* late = f.manager.addProperty(BrowserProperty::Double, "late");
    late->setValue(2.5);
    QVERIFY(sub->addSubProperty(late));
    QCOMPARE(f.browser.item(late)->parent(), f.browser.item(sub));
    // A double with no decimals attribute shows two decimals, so 2.5 appears as "2.50".
    QCOMPARE(f.valueIndex(late).data().toString(), QString("2.50"));

    // A top-level item that gets a parent moves under it.
    BrowserProperty* loose = f.manager.addProperty(BrowserProperty::Int, "loose");
    QVERIFY(f.browser.addProperty(loose));
    // Giving a top-level property a parent moves its item under that parent; the browser again has
    // one top-level item.
    QVERIFY(f.group->addSubProperty(loose));
    QCOMPARE(f.browser.topLevelItems().size(), 1);
    QCOMPARE(f.browser.item(loose)->parent(), f.browser.item(f.group));

    // Values shown follow the manager.
    a->setValue(17);
    QCOMPARE(f.valueIndex(a).data().toString(), QString("17"));

    f.browser.clear();
    QVERIFY(f.browser.topLevelItems().isEmpty());
    QCOMPARE(f.browser.item(a), nullptr);
    QCOMPARE(a->value(), QVariant(17)); // the properties outlive their items
}

void TestPropertyBrowser::clearingTheManagerRemovesItsTrees()
{
    Fixture f;
    QVERIFY(f.show());
    f.add(BrowserProperty::Int, "a");
    BrowserPropertyManager other;
    BrowserProperty* kept = other.addProperty(BrowserProperty::Group, "other");
    QVERIFY(f.browser.addProperty(kept));
    QVERIFY(f.browser.addProperty(f.manager.addProperty(BrowserProperty::Group, "second")));
    QCOMPARE(f.browser.topLevelItems().size(), 3);

    // Clearing a manager removes only the trees of its own properties. The other manager's group
    // stays, in the browser and in the model.
    f.manager.clear();
    QCOMPARE(f.browser.topLevelItems().size(), 1);
    QCOMPARE(f.browser.topLevelItems().first()->property(), kept);
    QCOMPARE(f.browser.treeView()->model()->rowCount(), 1);
}

void TestPropertyBrowser::setValue_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QVariantMap>("attributes");
    QTest::addColumn<QVariant>("start");
    QTest::addColumn<QVariant>("input");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QVariant>("kept");

    const QVariantMap intRange{{"minimum", 0}, {"maximum", 100}};
    const QVariantMap doubleRange{{"minimum", -1000}, {"maximum", 1000}, {"decimals", 3}};
    const QVariantMap names{{"enumNames", QStringList{"a", "b", "c"}}};
    const QVariantMap ip{{"regExp", QRegExp(dottedAddress)}};

    QTest::newRow("int in range") << int(BrowserProperty::Int) << intRange << QVariant(5)
                                  << QVariant(42) << true << QVariant(42);
    QTest::newRow("int above max clamps") << int(BrowserProperty::Int) << intRange << QVariant(5)
                                          << QVariant(150) << true << QVariant(100);
    QTest::newRow("int below min clamps") << int(BrowserProperty::Int) << intRange << QVariant(5)
                                          << QVariant(-3) << true << QVariant(0);
    // With no range set, 1e12 clamps to INT_MAX, so the default range runs to int's limits.
    QTest::newRow("int huge clamps") << int(BrowserProperty::Int) << QVariantMap() << QVariant(5)
                                     << QVariant(1e12) << true << QVariant(INT_MAX);
    QTest::newRow("int from number text") << int(BrowserProperty::Int) << intRange << QVariant(5)
                                          << QVariant("12") << true << QVariant(12);
    QTest::newRow("int non-numeric refused") << int(BrowserProperty::Int) << intRange << QVariant(5)
                                             << QVariant("abc") << false << QVariant(5);
    QTest::newRow("int invalid refused") << int(BrowserProperty::Int) << intRange << QVariant(5)
                                         << QVariant() << false << QVariant(5);
    QTest::newRow("double clamps") << int(BrowserProperty::Double) << doubleRange << QVariant(1.5)
                                   << QVariant(2000.0) << true << QVariant(1000.0);
    // A double taken from a float keeps every digit, not rounded to the three decimals of the
    // editor.
    QTest::newRow("double keeps full precision")
        << int(BrowserProperty::Double) << doubleRange << QVariant(1.5) << QVariant(double(4.2f))
        << true << QVariant(double(4.2f));
    QTest::newRow("double NaN refused")
        << int(BrowserProperty::Double) << doubleRange << QVariant(1.5) << QVariant(qQNaN())
        << false << QVariant(1.5);
    // setValue refuses text with a comma, though the editor takes a comma as the decimal point
    // (see editNumber).
    QTest::newRow("double comma text refused")
        << int(BrowserProperty::Double) << doubleRange << QVariant(1.5) << QVariant("2,5") << false
        << QVariant(1.5);
    QTest::newRow("enum in list") << int(BrowserProperty::Enum) << names << QVariant(0)
                                  << QVariant(2) << true << QVariant(2);
    // An Enum value must index enumNames: with three names, 3 and -1 are refused.
    QTest::newRow("enum past end refused") << int(BrowserProperty::Enum) << names << QVariant(0)
                                           << QVariant(3) << false << QVariant(0);
    QTest::newRow("enum negative refused") << int(BrowserProperty::Enum) << names << QVariant(1)
                                           << QVariant(-1) << false << QVariant(1);
    QTest::newRow("text matching") << int(BrowserProperty::String) << ip << QVariant("192.168.0.1")
                                   << QVariant("10.0.0.5") << true << QVariant("10.0.0.5");
    QTest::newRow("text octet 300 refused")
        << int(BrowserProperty::String) << ip << QVariant("192.168.0.1") << QVariant("300.1.1.1")
        << false << QVariant("192.168.0.1");
    QTest::newRow("text three octets refused")
        << int(BrowserProperty::String) << ip << QVariant("192.168.0.1") << QVariant("10.0.0")
        << false << QVariant("192.168.0.1");
    QTest::newRow("text match is case-sensitive")
        << int(BrowserProperty::String) << QVariantMap{{"regExp", QRegExp("^ab$")}}
        << QVariant("ab") << QVariant("AB") << false << QVariant("ab");
}

void TestPropertyBrowser::setValue()
{
    QFETCH(int, kind);
    QFETCH(QVariantMap, attributes);
    QFETCH(QVariant, start);
    QFETCH(QVariant, input);
    QFETCH(bool, accepted);
    QFETCH(QVariant, kept);

    BrowserPropertyManager manager;
    BrowserProperty* p = manager.addProperty(BrowserProperty::Kind(kind), "p");
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it)
        QVERIFY2(p->setAttribute(it.key(), it.value()), qPrintable(it.key()));
    QVERIFY(p->setValue(start));

    QSignalSpy spy(&manager, &BrowserPropertyManager::valueChanged);
    // setValue reports whether the input was taken; a clamped value counts as taken.
    QCOMPARE(p->setValue(input), accepted);
    QCOMPARE(p->value(), kept);
    // valueChanged fires once only when the kept value differs from the start, and carries the
    // property and the kept value.
    QCOMPARE(spy.size(), kept == start ? 0 : 1);
    if (!spy.isEmpty()) {
        QCOMPARE(spy.first().at(0).value<BrowserProperty*>(), p);
        QCOMPARE(spy.first().at(1).value<QVariant>(), kept);
    }

    // Setting what it holds again is no change.
    QVERIFY(p->setValue(kept));
    QCOMPARE(spy.size(), kept == start ? 0 : 1);
}

void TestPropertyBrowser::rangeChangeClampsValue()
{
    BrowserPropertyManager manager;
    BrowserProperty* p = manager.addProperty(BrowserProperty::Int, "p");
    QVERIFY(p->setValue(50));
    QSignalSpy spy(&manager, &BrowserPropertyManager::valueChanged);

    // Lowering the maximum below the value clamps 50 to 20 and emits one valueChanged.
    QVERIFY(p->setAttribute("maximum", 20));
    QCOMPARE(p->value(), QVariant(20));
    QCOMPARE(spy.size(), 1);
    // A minimum above the maximum drags the maximum along.
    QVERIFY(p->setAttribute("minimum", 30));
    QCOMPARE(p->attribute("maximum"), QVariant(30));
    QCOMPARE(p->value(), QVariant(30));
    QCOMPARE(spy.size(), 2);

    // Attributes the kind lacks are refused.
    QVERIFY(!p->setAttribute("enumNames", QStringList{"x"}));
    QVERIFY(!p->setAttribute("decimals", 3));
    QVERIFY(!manager.addProperty(BrowserProperty::Group, "g")->setAttribute("readOnly", true));

    // New names keep a position still in the list and reset one that fell out.
    BrowserProperty* e = manager.addProperty(BrowserProperty::Enum, "e");
    // A fresh Enum holds -1; its first names move it to 0.
    QCOMPARE(e->value(), QVariant(-1));
    QVERIFY(e->setAttribute("enumNames", QStringList{"a", "b", "c"}));
    QCOMPARE(e->value(), QVariant(0));
    QVERIFY(e->setValue(2));
    // Against four names, position 2 is still in the list and shows "z"; against one name it falls
    // out and resets to 0.
    QVERIFY(e->setAttribute("enumNames", QStringList{"x", "y", "z", "w"}));
    QCOMPARE(e->value(), QVariant(2));
    QCOMPARE(e->valueText(), QString("z"));
    QVERIFY(e->setAttribute("enumNames", QStringList{"x"}));
    QCOMPARE(e->value(), QVariant(0));
}

void TestPropertyBrowser::editNumber_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QVariant>("expected");

    // Int in 0..100 holding 7; double in -1000..1000 with 3 decimals holding 1.5.
    QTest::newRow("int") << int(BrowserProperty::Int) << "42" << QVariant(42);
    // A number out of the range is refused whole (and said), never cut to its first digits.
    QTest::newRow("int past maximum") << int(BrowserProperty::Int) << "150" << QVariant(7);
    QTest::newRow("int below minimum") << int(BrowserProperty::Int) << "-5" << QVariant(7);
    QTest::newRow("int letters") << int(BrowserProperty::Int) << "abc" << QVariant(7);
    // The spin box drops the letter as it is typed, so "1x2" becomes 12.
    QTest::newRow("int mixed") << int(BrowserProperty::Int) << "1x2" << QVariant(12);
    QTest::newRow("double point") << int(BrowserProperty::Double) << "2.5" << QVariant(2.5);
    // The editor takes a comma as the decimal point, so "2,5" gives 2.5.
    QTest::newRow("double comma") << int(BrowserProperty::Double) << "2,5" << QVariant(2.5);
    // Digits past the third decimal are dropped, not rounded: 1.23456 ends as 1.234, not 1.235.
    QTest::newRow("double 3 decimals")
        << int(BrowserProperty::Double) << "1.23456" << QVariant(1.234);
    QTest::newRow("double negative")
        << int(BrowserProperty::Double) << "-12.75" << QVariant(-12.75);
    QTest::newRow("double past maximum") << int(BrowserProperty::Double) << "5000" << QVariant(1.5);
    QTest::newRow("double letters") << int(BrowserProperty::Double) << "x" << QVariant(1.5);
}

void TestPropertyBrowser::editNumber()
{
    QFETCH(int, kind);
    QFETCH(QString, typed);
    QFETCH(QVariant, expected);

    Fixture f;
    BrowserProperty* p = f.add(BrowserProperty::Kind(kind), "number");
    if (kind == BrowserProperty::Int) {
        p->setAttribute("minimum", 0);
        p->setAttribute("maximum", 100);
        p->setValue(7);
    } else {
        p->setAttribute("minimum", -1000);
        p->setAttribute("maximum", 1000);
        p->setAttribute("decimals", 3);
        p->setAttribute("singleStep", 0.1);
        p->setValue(1.5);
    }
    const QVariant start = p->value();
    QVERIFY(f.show());
    QSignalSpy spy(&f.manager, &BrowserPropertyManager::valueChanged);

    QWidget* editor = f.clickValue(p);
    QVERIFY(editor);
    if (auto* spin = qobject_cast<QSpinBox*>(editor)) {
        QCOMPARE(spin->minimum(), 0);
        QCOMPARE(spin->maximum(), 100);
    } else {
        auto* dspin = qobject_cast<QDoubleSpinBox*>(editor);
        QVERIFY(dspin);
        QCOMPARE(dspin->decimals(), 3);
        QCOMPARE(dspin->maximum(), 1000.0);
        QCOMPARE(dspin->singleStep(), 0.1);
        // The editor shows the value with the three decimals set.
        QCOMPARE(dspin->text(), QString("1.500"));
    }

    QSignalSpy refused(&f.browser, &PropertyBrowser::valueRefused);
    Fixture::typeAndEnter(editor, typed);
    // Waits for the editor to close, which both a commit and a refusal cause.
    QTRY_VERIFY(!f.browser.treeView()->indexWidget(f.valueIndex(p)));
    QCOMPARE(p->value(), expected);
    // A number that left the value as it was has been refused, and said so.
    const bool number = typed.contains(QRegularExpression(QStringLiteral("^-?\\d+$")));
    QCOMPARE(refused.size(), int(number && expected == start));
    QCOMPARE(spy.size(), expected == start ? 0 : 1);
    if (!spy.isEmpty())
        QCOMPARE(spy.first().at(1).value<QVariant>(), expected);
}

void TestPropertyBrowser::editEnumCommitsOnChoice()
{
    Fixture f;
    BrowserProperty* p = f.add(BrowserProperty::Enum, "Скорость, бит/с");
    p->setAttribute("enumNames", QStringList{"2400", "4800", "9600"});
    p->setValue(1);
    QVERIFY(f.show());
    QCOMPARE(f.valueIndex(p).data().toString(), QString("4800"));
    QSignalSpy spy(&f.manager, &BrowserPropertyManager::valueChanged);

    auto* combo = qobject_cast<QComboBox*>(f.clickValue(p));
    QVERIFY(combo);
    QCOMPARE(combo->count(), 3);
    QCOMPARE(combo->currentIndex(), 1);
    QCOMPARE(spy.size(), 0);

    // No Enter needed: the choice itself is the commit.
    QTest::keyClick(combo, Qt::Key_Down);
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.first().at(0).value<BrowserProperty*>(), p);
    QCOMPARE(spy.first().at(1).value<QVariant>(), QVariant(2));
    QCOMPARE(f.valueIndex(p).data().toString(), QString("9600"));

    QTest::keyClick(combo, Qt::Key_Up);
    QTest::keyClick(combo, Qt::Key_Up);
    // Each Up commits separately: from 2 to 1 to 0, for three signals in all.
    QCOMPARE(spy.size(), 3);
    QCOMPARE(p->value(), QVariant(0));
}

void TestPropertyBrowser::editRegExpText_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("expected");

    QTest::newRow("address") << "10.0.0.5"
                             << "10.0.0.5";
    // What the expression does not take is refused whole, with what it takes: never cut to
    // another address (300 to 30) by a dropped keystroke.
    QTest::newRow("octet 300") << "300.1.1.1"
                               << "192.168.0.1";
    QTest::newRow("letters") << "1a0.b0.0.5"
                             << "192.168.0.1";
    QTest::newRow("three octets") << "10.0.0"
                                  << "192.168.0.1";
    // 256 is the first value past an octet's range.
    QTest::newRow("octet 256") << "256.1.1.1"
                               << "192.168.0.1";
}

void TestPropertyBrowser::editRegExpText()
{
    QFETCH(QString, typed);
    QFETCH(QString, expected);

    Fixture f;
    BrowserProperty* p = f.add(BrowserProperty::String, "IP-адрес");
    QVERIFY(p->setAttribute("regExp", QRegExp(dottedAddress, Qt::CaseSensitive, QRegExp::RegExp)));
    // The format text is used in the editor's tooltip and in the refusal message.
    QVERIFY(p->setAttribute("format", QStringLiteral("вида 10.0.0.1")));
    QVERIFY(p->setValue("192.168.0.1"));
    QVERIFY(f.show());
    QSignalSpy spy(&f.manager, &BrowserPropertyManager::valueChanged);
    QSignalSpy refused(&f.browser, &PropertyBrowser::valueRefused);

    auto* edit = qobject_cast<QLineEdit*>(f.clickValue(p));
    QVERIFY(edit);
    QCOMPARE(edit->text(), QString("192.168.0.1"));
    QCOMPARE(edit->toolTip(), QStringLiteral("Допустимые значения: вида 10.0.0.1"));
    Fixture::typeAndEnter(edit, typed);
    QTRY_VERIFY(!f.browser.treeView()->indexWidget(f.valueIndex(p)));
    QCOMPARE(p->value().toString(), expected);
    // The value equals the typed text only when it was taken. Then one valueChanged and no refusal
    // are expected; otherwise one refusal quoting the text and format.
    const bool taken = expected == typed;
    QCOMPARE(spy.size(), taken ? 1 : 0);
    QCOMPARE(refused.size(), taken ? 0 : 1);
    if (!taken) {
        QCOMPARE(refused.first().first().toString(),
                 QStringLiteral("Значение %1 не принято: «IP-адрес» принимает значения вида "
                                "10.0.0.1.")
                     .arg(typed));
    }
}

void TestPropertyBrowser::noEditorForReadOnlyOrGroup()
{
    Fixture f;
    BrowserProperty* text = f.add(BrowserProperty::String, "Тип модуля");
    text->setValue("ЛУРС");
    text->setAttribute("readOnly", true);
    BrowserProperty* number = f.add(BrowserProperty::Int, "read-only int");
    number->setAttribute("readOnly", true);
    BrowserProperty* sub = f.add(BrowserProperty::Group, "Параметры модуля");
    BrowserProperty* editable = f.add(BrowserProperty::String, "editable");
    QVERIFY(f.show());

    // For a read-only text, a read-only int and a group, a click opens nothing and the cell is not
    // editable, but the row still becomes current.
    for (BrowserProperty* p : {text, number, sub}) {
        QVERIFY2(!f.clickValue(p), qPrintable(p->name()));
        QVERIFY(!(f.valueIndex(p).flags() & Qt::ItemIsEditable));
        QCOMPARE(f.browser.currentItem(), f.browser.item(p));
    }
    // F2 opens nothing either.
    QTest::keyClick(f.browser.treeView(), Qt::Key_F2);
    QVERIFY(!f.browser.treeView()->indexWidget(f.valueIndex(sub)));
    // A click on the name column selects without editing; one on the value edits.
    QTreeView* view = f.browser.treeView();
    const QModelIndex name = f.valueIndex(editable).siblingAtColumn(0);
    // A click on the name cell opens no editor, even on an editable row.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(name).center());
    QVERIFY(!view->indexWidget(f.valueIndex(editable)));
    QWidget* editor = f.clickValue(editable);
    QVERIFY(editor);
    QCOMPARE(text->value(), QVariant("ЛУРС"));
    // Escape closes the editor without a commit.
    QTest::keyClick(editor, Qt::Key_Escape);
    QTRY_VERIFY(!view->indexWidget(f.valueIndex(editable)));
    // From the keyboard, F2 edits the current row's value.
    f.browser.setCurrentItem(f.browser.item(editable));
    QTest::keyClick(view, Qt::Key_F2);
    QVERIFY(qobject_cast<QLineEdit*>(view->indexWidget(f.valueIndex(editable))));
}

void TestPropertyBrowser::commitWithoutChangeEmitsNothing()
{
    Fixture f;
    // A float register value has more digits than the editor shows.
    BrowserProperty* d = f.add(BrowserProperty::Double, "Нижний предел");
    d->setAttribute("minimum", -1000);
    d->setAttribute("maximum", 1000);
    d->setAttribute("decimals", 3);
    d->setValue(double(4.2f));
    BrowserProperty* i = f.add(BrowserProperty::Int, "Адрес MODBUS");
    i->setValue(3);
    BrowserProperty* s = f.add(BrowserProperty::String, "text");
    s->setValue("abc");
    QVERIFY(f.show());
    QSignalSpy spy(&f.manager, &BrowserPropertyManager::valueChanged);

    // Enter on an untouched editor commits nothing for any kind, even the 4.2f the three-decimal
    // editor shows as 4.200.
    for (BrowserProperty* p : {d, i, s}) {
        QWidget* editor = f.clickValue(p);
        QVERIFY(editor);
        QTest::keyClick(editor, Qt::Key_Return);
        QTRY_VERIFY(!f.browser.treeView()->indexWidget(f.valueIndex(p)));
    }
    QCOMPARE(spy.size(), 0);
    // The stored double keeps all its digits; the editor's 4.200 was not written back.
    QCOMPARE(d->value(), QVariant(double(4.2f)));

    // Typing the same text again is no change either.
    Fixture::typeAndEnter(f.clickValue(i), "3");
    QCOMPARE(spy.size(), 0);
}

void TestPropertyBrowser::valueBeyondTheEditor()
{
    Fixture f;
    BrowserProperty* d = f.add(BrowserProperty::Double, "Верхний предел");
    d->setAttribute("minimum", -1000);
    d->setAttribute("maximum", 1000);
    d->setAttribute("decimals", 3);
    // Shown as it is, not as the editor would cut it, and marked.
    QVERIFY(f.manager.showValue(d, 1300.0));
    QCOMPARE(d->value(), QVariant(1300.0));
    QVERIFY(d->isOutOfRange());
    QVERIFY(f.show());
    QCOMPARE(f.valueIndex(d).data().toString(), QString("1300.000"));
    QCOMPARE(f.valueIndex(d).data(Qt::ToolTipRole).toString(),
             QStringLiteral("Значение вне диапазона редактора -1000…1000"));
    // An out-of-range value also gets a foreground colour of its own.
    QVERIFY(f.valueIndex(d).data(Qt::ForegroundRole).isValid());
    QSignalSpy spy(&f.manager, &BrowserPropertyManager::valueChanged);

    // The editor can only show its maximum: leaving it as opened keeps the value ...
    QWidget* editor = f.clickValue(d);
    // The spin box cannot show 1300 and opens at its maximum.
    QCOMPARE(qobject_cast<QDoubleSpinBox*>(editor)->value(), 1000.0);
    QTest::keyClick(editor, Qt::Key_Return);
    QTRY_VERIFY(!f.browser.treeView()->indexWidget(f.valueIndex(d)));
    QCOMPARE(spy.size(), 0);
    // ... and typing that maximum takes it.
    Fixture::typeAndEnter(f.clickValue(d), "1000");
    QCOMPARE(spy.size(), 1);
    QCOMPARE(d->value(), QVariant(1000.0));
    QVERIFY(!d->isOutOfRange());
    QVERIFY(!f.valueIndex(d).data(Qt::ToolTipRole).isValid());

    // A warning is said the same way.
    QVERIFY(d->setAttribute("warning", QStringLiteral("не найти поиском")));
    QCOMPARE(f.valueIndex(d).data(Qt::ToolTipRole).toString(), QStringLiteral("не найти поиском"));
    QVERIFY(!f.group->setAttribute("warning", QStringLiteral("группа")));
}

void TestPropertyBrowser::choosingTheShownEntryConfirms()
{
    Fixture f;
    BrowserProperty* p = f.add(BrowserProperty::Enum, "Скорость, бит/с");
    p->setAttribute("enumNames", QStringList{"1200", "2400"});
    p->setValue(0);
    QVERIFY(f.show());
    QSignalSpy changed(&f.manager, &BrowserPropertyManager::valueChanged);
    QSignalSpy confirmed(&f.manager, &BrowserPropertyManager::valueConfirmed);

    auto* combo = qobject_cast<QComboBox*>(f.clickValue(p));
    QVERIFY(combo);
    combo->showPopup();
    QTRY_VERIFY(combo->view()->isVisible());
    // Enter on the popup's current entry confirms it. valueConfirmed carries index 0, and
    // valueChanged stays silent because the value is unchanged.
    QTest::keyClick(combo->view(), Qt::Key_Return);
    QTRY_COMPARE(confirmed.size(), 1);
    QCOMPARE(confirmed.first().at(0).value<BrowserProperty*>(), p);
    QCOMPARE(confirmed.first().at(1).value<QVariant>(), QVariant(0));
    QCOMPARE(changed.size(), 0);
}

void TestPropertyBrowser::unknownEntry()
{
    Fixture f;
    BrowserProperty* p = f.add(BrowserProperty::Enum, "Тип сигнала");
    QVERIFY(p->setAttribute("enumNames", QStringList{"Ток 4-20мА", "Неизвестное значение: 12"}));
    // unknownEntry names index 1 as the entry that stands for a code the program does not know;
    // groups refuse it.
    QVERIFY(p->setAttribute("unknownEntry", 1));
    QCOMPARE(p->attribute("unknownEntry"), QVariant(1));
    QVERIFY(!f.group->setAttribute("unknownEntry", 1));
    QVERIFY(p->setValue(1));
    QVERIFY(f.show());
    const QModelIndex value = f.valueIndex(p);
    // While the value is that index, showsUnknownEntry is true.
    QVERIFY(p->showsUnknownEntry());
    // A colour of its own, apart from the edited background, warnings and values out of range.
    const QColor own = value.data(Qt::ForegroundRole).value<QBrush>().color();
    QCOMPARE(own, BrowserModel::unknownValueColor());
    QVERIFY(own != BrowserModel::warningColor() && own != QColor(Qt::cyan));
    QCOMPARE(value.data(Qt::ToolTipRole).toString(),
             QStringLiteral("Программе этот код неизвестен: он оставлен как есть и будет записан "
                            "без изменений"));
    // Something to act on comes first.
    QVERIFY(p->setAttribute("warning", QStringLiteral("не загружено")));
    // A warning's colour takes precedence over the unknown entry's colour.
    QCOMPARE(value.data(Qt::ForegroundRole).value<QBrush>().color(), BrowserModel::warningColor());
    // An empty warning removes it again.
    QVERIFY(p->setAttribute("warning", QString()));

    // A listed entry chosen: an ordinary value again.
    auto* combo = qobject_cast<QComboBox*>(f.clickValue(p));
    QVERIFY(combo);
    // Up from 1 to 0 commits at once; the foreground colour and tooltip go with the unknown entry.
    QTest::keyClick(combo, Qt::Key_Up);
    QCOMPARE(p->value(), QVariant(0));
    QVERIFY(!p->showsUnknownEntry());
    QVERIFY(!value.data(Qt::ForegroundRole).isValid());
    QVERIFY(!value.data(Qt::ToolTipRole).isValid());
}

void TestPropertyBrowser::focusOutCommits()
{
    Fixture f;
    BrowserProperty* a = f.add(BrowserProperty::Int, "a");
    BrowserProperty* b = f.add(BrowserProperty::Int, "b");
    QVERIFY(f.show());
    QSignalSpy spy(&f.manager, &BrowserPropertyManager::valueChanged);

    auto* spin = qobject_cast<QSpinBox*>(f.clickValue(a));
    QVERIFY(spin);
    // The spin box or its inner line edit must have focus before typing, or the keys go elsewhere.
    QTRY_VERIFY(spin->hasFocus() || spin->findChild<QLineEdit*>()->hasFocus());
    spin->selectAll();
    QTest::keyClicks(spin, "64");
    QCOMPARE(spy.size(), 0); // nothing is committed while typing
    // Opening another row's editor takes focus from this one, and losing focus commits 64.
    QVERIFY(f.clickValue(b));
    QTRY_COMPARE(a->value(), QVariant(64));
    QCOMPARE(spy.size(), 1);
}

void TestPropertyBrowser::backgroundColor()
{
    Fixture f;
    BrowserProperty* p = f.add(BrowserProperty::Int, "p");
    QVERIFY(f.show());
    BrowserItem* item = f.browser.item(p);
    // Items start with no background: an invalid colour and no BackgroundRole data in the value
    // column.
    QVERIFY(!f.browser.backgroundColor(item).isValid());
    QVERIFY(!f.valueIndex(p).data(Qt::BackgroundRole).isValid());

    QSignalSpy changed(f.browser.treeView()->model(), &QAbstractItemModel::dataChanged);
    // One colour covers both columns of the row and emits a single dataChanged; setting the same
    // colour again emits none.
    f.browser.setBackgroundColor(item, Qt::cyan);
    QCOMPARE(f.browser.backgroundColor(item), QColor(Qt::cyan));
    QCOMPARE(f.valueIndex(p).data(Qt::BackgroundRole).value<QBrush>().color(), QColor(Qt::cyan));
    QCOMPARE(f.valueIndex(p).siblingAtColumn(0).data(Qt::BackgroundRole).value<QBrush>().color(),
             QColor(Qt::cyan));
    QCOMPARE(changed.size(), 1);
    f.browser.setBackgroundColor(item, Qt::cyan);
    QCOMPARE(changed.size(), 1);

    // Qt::color0 is stored and reported as given; an item never coloured, here the group, reports
    // an invalid QColor.
    f.browser.setBackgroundColor(item, Qt::color0);
    QCOMPARE(f.browser.backgroundColor(item), QColor(Qt::color0));
    QCOMPARE(f.browser.backgroundColor(f.browser.item(f.group)), QColor());
    // An invalid colour removes the background again.
    f.browser.setBackgroundColor(item, QColor());
    QVERIFY(!f.valueIndex(p).data(Qt::BackgroundRole).isValid());
    f.browser.setBackgroundColor(nullptr, Qt::red); // ignored
}

void TestPropertyBrowser::expandAndCollapse()
{
    Fixture f;
    BrowserProperty* sub = f.add(BrowserProperty::Group, "sub");
    BrowserProperty* leaf = f.manager.addProperty(BrowserProperty::Int, "leaf");
    sub->addSubProperty(leaf);
    QVERIFY(f.show());
    BrowserItem* top = f.browser.item(f.group);
    BrowserItem* subItem = f.browser.item(sub);

    // Added trees start open.
    QVERIFY(f.browser.isExpanded(top));
    QVERIFY(f.browser.isExpanded(subItem));
    QVERIFY(f.browser.treeView()->visualRect(f.valueIndex(leaf)).isValid());

    f.browser.setExpanded(subItem, false);
    QVERIFY(!f.browser.isExpanded(subItem));
    QVERIFY(f.browser.isExpanded(top));
    // Collapsing sub hides leaf, so its cell has no visible rectangle, while top stays open.
    QVERIFY(!f.browser.treeView()->visualRect(f.valueIndex(leaf)).isValid());
    f.browser.setExpanded(top, false);
    QVERIFY(!f.browser.isExpanded(top));
    // Sub is expanded while top is collapsed; once top opens, leaf is visible again.
    f.browser.setExpanded(subItem, true);
    f.browser.setExpanded(top, true);
    QVERIFY(f.browser.isExpanded(subItem));
    QVERIFY(f.browser.treeView()->visualRect(f.valueIndex(leaf)).isValid());
    // A null item counts as not expanded.
    QVERIFY(!f.browser.isExpanded(nullptr));
}

void TestPropertyBrowser::currentItem()
{
    Fixture f;
    BrowserProperty* sub = f.add(BrowserProperty::Group, "sub");
    BrowserProperty* leaf = f.manager.addProperty(BrowserProperty::Int, "leaf");
    sub->addSubProperty(leaf);
    BrowserProperty* other = f.add(BrowserProperty::Int, "other");
    QVERIFY(f.show());
    QSignalSpy spy(&f.browser, &PropertyBrowser::currentItemChanged);
    // Reads the item carried by the latest currentItemChanged.
    auto last = [&spy] { return spy.last().at(0).value<BrowserItem*>(); };

    f.browser.setCurrentItem(f.browser.item(leaf));
    QCOMPARE(spy.size(), 1);
    QCOMPARE(last(), f.browser.item(leaf));
    QCOMPARE(f.browser.currentItem(), f.browser.item(leaf));
    // Setting the same item again emits nothing.
    f.browser.setCurrentItem(f.browser.item(leaf));
    QCOMPARE(spy.size(), 1);

    // A click anywhere on a row makes it current; the other column of the same row is no change.
    f.clickValue(other);
    QCOMPARE(spy.size(), 2);
    QCOMPARE(last(), f.browser.item(other));
    QTreeView* view = f.browser.treeView();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                      view->visualRect(f.valueIndex(other).siblingAtColumn(0)).center());
    QCOMPARE(spy.size(), 2);

    // A null current item is allowed and emits null.
    f.browser.setCurrentItem(nullptr);
    QCOMPARE(spy.size(), 3);
    QCOMPARE(last(), nullptr);
    QCOMPARE(f.browser.currentItem(), nullptr);

    f.browser.setCurrentItem(f.browser.item(leaf));
    // Making leaf current emits the 4th signal; clear then emits null as the 5th.
    f.browser.clear();
    QCOMPARE(spy.size(), 5);
    QCOMPARE(last(), nullptr);
    QCOMPARE(f.browser.currentItem(), nullptr);

    // A current item deep inside a tree that its manager frees.
    f.browser.addProperty(f.group);
    f.browser.setCurrentItem(f.browser.item(leaf));
    QCOMPARE(spy.size(), 6);
    // Freeing the tree that holds the current item resets it to null with one signal.
    f.manager.clear();
    QCOMPARE(spy.size(), 7);
    QCOMPARE(last(), nullptr);
    QCOMPARE(f.browser.currentItem(), nullptr);
}

void TestPropertyBrowser::headerVisibility()
{
    PropertyBrowser browser;
    QVERIFY(browser.isHeaderVisible());
    // The model has two columns, titled "Параметр" and "Значение".
    QCOMPARE(browser.treeView()->model()->columnCount(), 2);
    QCOMPARE(browser.treeView()->model()->headerData(0, Qt::Horizontal).toString(),
             QString("Параметр"));
    QCOMPARE(browser.treeView()->model()->headerData(1, Qt::Horizontal).toString(),
             QString("Значение"));
    browser.setHeaderVisible(false);
    QVERIFY(!browser.isHeaderVisible());
    QVERIFY(browser.treeView()->isHeaderHidden());
    browser.setHeaderVisible(true);
    QVERIFY(!browser.treeView()->isHeaderHidden());
}

void TestPropertyBrowser::buildsSixBoardTreeQuickly()
{
    // A module with six boards of seven channels, built and shown as the module view does it:
    // items with their attributes and values, one tree added, coloured, collapsed, laid out.
    BrowserPropertyManager manager;
    PropertyBrowser browser;
    browser.resize(550, 686);
    browser.show();
    QVERIFY(QTest::qWaitForWindowExposed(&browser));
    // Counts valueChanged during the builds; at least one must arrive.
    int receivedValues = 0;
    connect(&manager, &BrowserPropertyManager::valueChanged, &browser,
            [&receivedValues] { ++receivedValues; });

    // Per channel: a group, 4 enums, 3 doubles and 1 int, 9 items. Seven channels and the board's
    // group make 64 per board, or 384 for six boards. The top group, params and 7 flags bring the
    // total to 393.
    auto build = [&manager, &browser]() -> int {
        int items = 0;
        auto add = [&](BrowserProperty::Kind kind, const QString& name, BrowserProperty* parent) {
            BrowserProperty* p = manager.addProperty(kind, name);
            if (parent)
                parent->addSubProperty(p);
            ++items;
            return p;
        };
        BrowserProperty* top = add(BrowserProperty::Group, "Модуль", nullptr);
        BrowserProperty* params = add(BrowserProperty::Group, "Параметры модуля", top);
        for (int i = 0; i < 7; ++i) {
            BrowserProperty* p = add(BrowserProperty::String, QString("flag %1").arg(i), params);
            p->setAttribute("readOnly", true);
            p->setValue("нет");
        }
        for (int board = 0; board < 6; ++board) {
            BrowserProperty* b =
                add(BrowserProperty::Group, QString("Субмодуль %1").arg(board), top);
            for (int channel = 0; channel < 7; ++channel) {
                BrowserProperty* c =
                    add(BrowserProperty::Group, QString("Аналоговый вход %1 ").arg(channel + 1), b);
                for (int e = 0; e < 4; ++e) {
                    BrowserProperty* p = add(BrowserProperty::Enum, QString("enum %1").arg(e), c);
                    p->setAttribute("enumNames", QStringList{"INT16", "FLOAT32", "INT32"});
                    p->setValue(1);
                }
                for (int d = 0; d < 3; ++d) {
                    BrowserProperty* p = add(BrowserProperty::Double, QString("dbl %1").arg(d), c);
                    p->setAttribute("minimum", -1000);
                    p->setAttribute("maximum", 1000);
                    p->setAttribute("decimals", 3);
                    p->setAttribute("singleStep", 0.1);
                    p->setValue(12.5);
                }
                BrowserProperty* p = add(BrowserProperty::Int, "Значение ШИМ", c);
                p->setAttribute("minimum", 0);
                p->setAttribute("maximum", 100);
                p->setValue(50);
            }
        }
        browser.clear();
        BrowserItem* topItem = browser.addProperty(top);
        // Walks the tree depth first, giving groups no colour and other items color0, and collects
        // every item below the top.
        QVector<BrowserItem*> stack{topItem};
        QVector<BrowserItem*> below;
        while (!stack.isEmpty()) {
            BrowserItem* item = stack.takeLast();
            browser.setBackgroundColor(item, item->property()->kind() == BrowserProperty::Group
                                                 ? QColor()
                                                 : QColor(Qt::color0));
            for (BrowserItem* child : item->children()) {
                stack.append(child);
                below.append(child);
            }
        }
        // Collapses every item but the top, which stays expanded, as checked after the rounds.
        for (BrowserItem* item : qAsConst(below))
            browser.setExpanded(item, false);
        browser.treeView()->doItemsLayout();
        browser.treeView()->viewport()->repaint();
        return items;
    };

    // The warm-up build is not timed.
    build(); // warm-up: fonts, style and editors' first use
    QVector<qint64> times;
    int items = 0;
    for (int round = 0; round < 5; ++round) {
        // Each round frees the previous round's properties, and with them their tree in the
        // browser.
        manager.clear();
        QElapsedTimer timer;
        timer.start();
        items = build();
        times.append(timer.nsecsElapsed());
    }
    std::sort(times.begin(), times.end());
    // With five sorted times, index 2 is the median, turned from nanoseconds into milliseconds.
    const double medianMs = times.at(times.size() / 2) / 1e6;
    qInfo("%d items built, added, coloured, collapsed and painted in %.2f ms (median of 5)", items,
          medianMs);
    QVERIFY(items >= 390);
    QVERIFY(receivedValues > 0);
    QCOMPARE(browser.topLevelItems().size(), 1);
    QVERIFY(browser.isExpanded(browser.topLevelItems().first()));
    // Loose bound: catches quadratic work, not scheduling noise of a busy machine.
    QVERIFY2(medianMs < 200, qPrintable(QString::number(medianMs)));
}

QTEST_MAIN(TestPropertyBrowser)
#include "tst_propertybrowser.moc"

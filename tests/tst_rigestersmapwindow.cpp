/*
 * Drives RigestersMapWindow, built from a module read off a simulated module, and checks the
 * register rows of each group, the format column that follows each channel's data format, the
 * fixed window size and scrolling, read-only cells, CSV export and the main-window action that
 * opens the map as a modal window. Helpers in the anonymous namespace build modules, flatten a
 * group's table into "function|register|description|format" strings and parse the exported CSV
 * back into fields, so the table and the file can be compared directly. initTestCase installs the
 * message filter before any other test runs. onModal and ModalAnswerer answer dialogs that would
 * otherwise block the test.
 */
#include "model/boards/submodule.h"
#include "model/channels/channel.h"
#include "model/enums.h"
#include "model/module.h"
#include "model/property.h"
#include "sim/simmodule.h"
#include "support/modalanswerer.h"
#include "ui/appsettings.h"
#include "ui/mainwindow.h"
#include "ui/moduleview.h"
#include "ui/registertabwidget.h"
#include "ui/rigestersmapwindow.h"

#include <QAction>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

using GroupRows = QMap<QString, QStringList>;
// The alias keeps the comma of QMap out of the macro; declaring it as a metatype lets
// QTest::addColumn and QFETCH carry a map from group title to expected rows.
Q_DECLARE_METATYPE(GroupRows)
Q_DECLARE_METATYPE(QVector<int>)

namespace {

// Group captions as the window shows them; rows() requires groups() to list all seven in exactly
// the order of allGroups.
const QString groupDI = QStringLiteral("Дискретные входы");
const QString groupDO = QStringLiteral("Дискретные выходы");
const QString groupAI = QStringLiteral("Аналоговые входы");
const QString groupAO = QStringLiteral("Аналоговые выходы");
const QString groupRTD = QStringLiteral("Температурные входы");
const QString groupCounter = QStringLiteral("Счетные регистры");
const QString groupPWM = QStringLiteral("Частота ШИМ (аппаратного)");
const QStringList allGroups = {groupDI,  groupDO,      groupAI, groupAO,
                               groupRTD, groupCounter, groupPWM};
// A slot set under which every group is visible; rows, height and csvEqualsTable all use it, so
// their counts of 10, 6, 6, 2, 4, 4 and 2 rows must agree.
const QVector<int> sixBoards = {SubmoduleAI,  SubmoduleAIO,  SubmoduleDI,
                                SubmoduleDO6, SubmoduleTMP4, SubmoduleDI6};

// Handler that was active before initTestCase; quietHandler forwards everything it does not drop
// to it, so it must be set before any message arrives.
QtMessageHandler previousHandler = nullptr;

// Parameters log when they are freed; that would bury what the tests report.
void quietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Only debug messages starting with '~' and any message mentioning propagateSizeHints are
    // dropped; warnings and failures still reach the previous handler.
    if (type == QtDebugMsg && message.startsWith(QLatin1Char('~')))
        return;
    if (message.contains(QLatin1String("propagateSizeHints")))
        return;
    previousHandler(type, context, message);
}

// A module read from a simulated module with these slot codes, analog values still INT16 as on
// a module nobody has configured yet.
std::unique_ptr<Module> moduleWith(const QVector<int>& boards)
{
    // Zeroing the AI and AO flag tables while keeping their sizes is what leaves analog values in
    // INT16; formatFollowsDataFormat relies on every untouched channel ending in "|Int16".
    ModuleTables tables = SimModule(1, boards, 22).configuration();
    tables.setFlagsAITable(QVector<quint16>(tables.flagsAITable().size()));
    tables.setFlagsAOTable(QVector<quint16>(tables.flagsAOTable().size()));
    // The module has no parent and is owned by the returned unique_ptr, so each test keeps it
    // alive for as long as its window exists.
    auto module = std::make_unique<Module>(ModuleLurs, nullptr);
    module->readFromTables(tables);
    return module;
}

// Returns nullptr when no caption matches, and rowsOf would then dereference it, so callers pass
// only titles from allGroups.
RegisterTabWidget* group(const RigestersMapWindow& window, const QString& title)
{
    for (RegisterTabWidget* g : window.groups()) {
        if (g->title() == title)
            return g;
    }
    return nullptr;
}

// "function|register|description|format" per row, as the user reads them.
QStringList rowsOf(const RegisterTabWidget* g)
{
    QStringList rows;
    for (int row = 0; row < g->table()->rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < g->table()->columnCount(); ++column) {
            const QTableWidgetItem* item = g->table()->item(row, column);
            cells << (item ? item->text() : QStringLiteral("<none>"));
        }
        rows << cells.join(QLatin1Char('|'));
    }
    return rows;
}

QStringList visibleGroups(const RigestersMapWindow& window)
{
    QStringList titles;
    for (RegisterTabWidget* g : window.groups()) {
        if (!g->isHidden())
            titles << g->title();
    }
    return titles;
}

// For example, row(2, 0, "A", "DI", 1, "Bool") gives "2|0|Слот A: субмодуль DI, канал 1|Bool"; the
// two-argument arg fills %3 and %4 in one call.
QString row(int function, int address, const QString& slot, const QString& board, int channel,
            const QString& format)
{
    return QStringLiteral("%1|%2|Слот %3: субмодуль %4, канал %5|%6")
        .arg(function)
        .arg(address)
        .arg(slot, board)
        .arg(channel)
        .arg(format);
}

// RFC 4180 fields: quotes around a field that holds ';', '"' or a line break, '""' inside.
QVector<QStringList> parseCsv(const QString& text)
{
    // Only CRLF ends a record outside quotes; a lone '\r' or '\n' stays in the field, and inside
    // quotes line breaks are kept verbatim, which csvQuotesFields needs for its two-line
    // description.
    QVector<QStringList> lines;
    QStringList fields;
    QString field;
    bool quoted = false;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            // A doubled quote inside a quoted field yields one quote character, and i skips the
            // second.
            if (c == QLatin1Char('"') && i + 1 < text.size() &&
                text.at(i + 1) == QLatin1Char('"')) {
                field += c;
                ++i;
            } else if (c == QLatin1Char('"')) {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char(';')) {
            fields << field;
            field.clear();
        } else if (c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == '\n') {
            fields << field;
            lines << fields;
            fields.clear();
            field.clear();
            ++i;
        } else {
            field += c;
        }
    }
    // Flushes a last record that has no trailing CRLF; text that ends with CRLF adds no empty
    // record, and empty text gives no lines at all.
    if (!field.isEmpty() || !fields.isEmpty())
        lines << (fields << field);
    return lines;
}

// Runs check on the first modal dialog of class T that opens, then closes it.
template <typename T> void onModal(const std::function<void(T*)>& check)
{
    // The timer polls every 10 ms and has no parent, so it must be started before the call that
    // runs the dialog; it stops and frees itself only once a modal widget of type T is active.
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, check] {
        if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            // The check runs after the timer has stopped, so a check that closes the dialog is not
            // reached again by a later tick.
            check(dialog);
        }
    });
    timer->start();
}

} // namespace

class TestRigestersMapWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void rows_data();
    void rows();
    void formatFollowsDataFormat_data();
    void formatFollowsDataFormat();
    void height_data();
    void height();
    void cellsReadOnlySelectable();
    void csvEqualsTable();
    void csvQuotesFields();
    void saveFailureWarns_data();
    void saveFailureWarns();
    void saveButtonAsksForFile();
    void mainWindowCommand();
};

void TestRigestersMapWindow::initTestCase()
{
    // Installed once for the whole run; quietHandler calls previousHandler unconditionally, so it
    // must not run before this assignment.
    previousHandler = qInstallMessageHandler(quietHandler);
}

void TestRigestersMapWindow::rows_data()
{
    // Groups not named in expected are checked only for their visibility, not for their rows.
    QTest::addColumn<QVector<int>>("boards");
    QTest::addColumn<QStringList>("visible");
    QTest::addColumn<GroupRows>("expected");

    const QString di = QStringLiteral("DI");
    // The four inputs take function 2 at registers 0 to 3, while only channels 3 and 4 get
    // counters, at 202 and 203.
    QTest::newRow("DI in slot A")
        << QVector<int>{SubmoduleDI} << QStringList{groupDI, groupCounter}
        << GroupRows{{groupDI,
                      {row(2, 0, "A", di, 1, "Bool"), row(2, 1, "A", di, 2, "Bool"),
                       row(2, 2, "A", di, 3, "Bool"), row(2, 3, "A", di, 4, "Bool")}},
                     {groupCounter,
                      {row(4, 202, "A", di, 3, "UInt16"), row(4, 203, "A", di, 4, "UInt16")}}};

    const QString aio = QStringLiteral("AIO");
    // A board's position in the vector is its slot and 0 leaves a slot empty, so this AIO sits in
    // slot B; analog registers step by two, and its outputs are channels 3 and 4 under function 3.
    QTest::newRow("AIO in slot B")
        << QVector<int>{0, SubmoduleAIO} << QStringList{groupAI, groupAO}
        << GroupRows{{groupAI, {row(4, 0, "B", aio, 1, "Int16"), row(4, 2, "B", aio, 2, "Int16")}},
                     {groupAO, {row(3, 0, "B", aio, 3, "Int16"), row(3, 2, "B", aio, 4, "Int16")}}};

    const QString do6 = QStringLiteral("DO6");
    QStringList outputs;
    // Output k sits at register k - 1 under function 1; only channels 2 and 5 get PWM registers,
    // at 550 and 552.
    for (int k = 1; k <= 6; ++k)
        outputs << row(1, k - 1, "C", do6, k, "Bool");
    QTest::newRow("DO6 in slot C")
        << QVector<int>{0, 0, SubmoduleDO6} << QStringList{groupDO, groupPWM}
        << GroupRows{
               {groupDO, outputs},
               {groupPWM, {row(3, 550, "C", do6, 2, "Int32"), row(3, 552, "C", do6, 5, "Int32")}}};

    // Numbering runs across boards: the thermometers after the six analog inputs, the
    // six-input board's counters after the four numbers of the DI board.
    const QString tmp4 = QStringLiteral("TMP4");
    const QString di6 = QStringLiteral("DI6");
    QTest::newRow("six boards")
        << sixBoards << allGroups
        << GroupRows{{groupRTD,
                      {row(4, 12, "E", tmp4, 1, "Int16"), row(4, 14, "E", tmp4, 2, "Int16"),
                       row(4, 16, "E", tmp4, 3, "Int16"), row(4, 18, "E", tmp4, 4, "Int16")}},
                     {groupCounter,
                      {row(4, 202, "C", di, 3, "UInt16"), row(4, 203, "C", di, 4, "UInt16"),
                       row(4, 206, "F", di6, 3, "UInt16"), row(4, 207, "F", di6, 4, "UInt16")}}};
}

void TestRigestersMapWindow::rows()
{
    QFETCH(QVector<int>, boards);
    QFETCH(QStringList, visible);
    QFETCH(GroupRows, expected);

    // All seven groups always exist in a fixed order; only those that have rows are visible.
    auto module = moduleWith(boards);
    RigestersMapWindow window(module.get());
    QCOMPARE(window.windowTitle(), QStringLiteral("Карта субмодулей"));
    QCOMPARE(window.objectName(), QStringLiteral("RigestersMapWindow"));
    QStringList titles;
    for (RegisterTabWidget* g : window.groups())
        titles << g->title();
    QCOMPARE(titles, allGroups);
    QCOMPARE(visibleGroups(window), visible);
    for (auto it = expected.begin(); it != expected.end(); ++it)
        QCOMPARE(rowsOf(group(window, it.key())), it.value());
}

void TestRigestersMapWindow::formatFollowsDataFormat_data()
{
    QTest::addColumn<int>("board");
    QTest::addColumn<int>("channel");
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("groupTitle");
    QTest::addColumn<QString>("expected");

    // The data expects format value 1 to show as Float32 and 2 as Int32; channel index 1 is the
    // row labelled "канал 2" at register 2.
    QTest::newRow("input FLOAT32")
        << int(SubmoduleAI) << 1 << 1 << groupAI << row(4, 2, "A", "AI", 2, "Float32");
    QTest::newRow("input INT32") << int(SubmoduleAI) << 1 << 2 << groupAI
                                 << row(4, 2, "A", "AI", 2, "Int32");
    QTest::newRow("output FLOAT32")
        << int(SubmoduleAIO) << 3 << 1 << groupAO << row(3, 2, "A", "AIO", 4, "Float32");
    QTest::newRow("thermometer FLOAT32")
        << int(SubmoduleTMP) << 1 << 1 << groupRTD << row(4, 2, "A", "TMP", 2, "Float32");
}

void TestRigestersMapWindow::formatFollowsDataFormat()
{
    QFETCH(int, board);
    QFETCH(int, channel);
    QFETCH(int, format);
    QFETCH(QString, groupTitle);
    QFETCH(QString, expected);

    auto module = moduleWith({board});
    // channels() is zero-based, so index 3 of the AIO is "канал 4" in the output group; the format
    // is set before the window is built from the module.
    Channel* changed = module->submodules().first()->channels().at(channel);
    changed->property(QStringLiteral("Формат данных"))->setValue(format);

    RigestersMapWindow window(module.get());
    const QStringList rows = rowsOf(group(window, groupTitle));
    QVERIFY(rows.contains(expected));
    // The other channels keep theirs.
    for (const QString& r : rows) {
        if (r != expected)
            QVERIFY2(r.endsWith(QLatin1String("|Int16")), qPrintable(r));
    }
}

void TestRigestersMapWindow::height_data()
{
    QTest::addColumn<QVector<int>>("boards");
    QTest::addColumn<QVector<int>>("rows"); // per visible group; empty: none visible
    QTest::addColumn<bool>("limited");      // over 800 pixels

    // A DI board yields four input rows and two counter rows.
    QTest::newRow("DI") << QVector<int>{SubmoduleDI} << QVector<int>{4, 2} << false;
    QTest::newRow("AI and DO4") << QVector<int>{SubmoduleAI, SubmoduleDO4} << QVector<int>{4, 4}
                                << false;
    QTest::newRow("six boards") << sixBoards << QVector<int>{10, 6, 6, 2, 4, 4, 2} << true;
    // ENI2 boards alone give no register rows in any group.
    QTest::newRow("only ENI2 boards")
        << QVector<int>{SubmoduleENI2, 0, SubmoduleENI2} << QVector<int>{} << false;
}

void TestRigestersMapWindow::height()
{
    QFETCH(QVector<int>, boards);
    QFETCH(QVector<int>, rows);
    QFETCH(bool, limited);

    auto module = moduleWith(boards);
    RigestersMapWindow window(module.get());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    auto* button = window.findChild<QPushButton*>(QStringLiteral("btnSaveCsv"));
    QVERIFY(button);
    // 470 wide unless the texts need more.
    QCOMPARE(window.minimumSize(), window.maximumSize());
    QVERIFY(window.width() >= 470);
    auto* scrollArea = window.findChild<QScrollArea*>();
    if (rows.isEmpty()) {
        // Nothing to show and nothing to export.
        QCOMPARE(window.height(), 36);
        QVERIFY(visibleGroups(window).isEmpty());
        QVERIFY(button->isHidden());
        return;
    }
    // A group is 30 per row plus its caption, header and margins: 62, or more in a large font.
    QVector<RegisterTabWidget*> shown;
    for (RegisterTabWidget* g : window.groups()) {
        if (!g->isHidden())
            shown << g;
    }
    QCOMPARE(shown.size(), rows.size());
    // The non-row part of a group is derived from the first visible group; for example, a DI group
    // of 4 rows with minimumHeight 182 gives beside = 62.
    const int beside = shown.first()->minimumHeight() - 30 * rows.first();
    QVERIFY(beside >= 62);
    int groupsHeight = 0;
    for (int i = 0; i < shown.size(); ++i) {
        QCOMPARE(shown.at(i)->minimumHeight(), 30 * rows.at(i) + beside);
        // Each group also takes 6 of spacing; with beside 62 the DI case sums (6 + 120 + 62) + (6
        // + 60 + 62) = 316.
        groupsHeight += 6 + 30 * rows.at(i) + beside;
    }
    QVERIFY(button->isVisible());
    if (limited) {
        // 800 at most, and never taller than the screen less a title bar.
        const int limit = qMin(800, window.screen()->availableGeometry().height() - 40);
        QCOMPARE(window.height(), limit);
        QVERIFY(scrollArea->verticalScrollBar()->maximum() > 0);
    } else {
        // The button's line comes on top of the groups.
        const int buttonLine = button->sizeHint().height() + 6;
        QCOMPARE(window.height(), 36 + groupsHeight + buttonLine);
        QCOMPARE(scrollArea->verticalScrollBar()->maximum(), 0);
    }
    // The window may scroll only vertically, never horizontally.
    QCOMPARE(scrollArea->horizontalScrollBar()->maximum(), 0);
    // Scrolled or not, a group shows all of its rows at once and every text in full.
    for (RegisterTabWidget* g : window.groups()) {
        if (g->isHidden())
            continue;
        QTableWidget* table = g->table();
        // Each table's own scroll bars stay at zero, so the outer scroll area is the only place
        // scrolling happens.
        QVERIFY2(table->verticalScrollBar()->maximum() == 0, qPrintable(g->title()));
        QVERIFY2(table->horizontalScrollBar()->maximum() == 0, qPrintable(g->title()));
        for (int r = 0; r < table->rowCount(); ++r) {
            for (int c = 0; c < table->columnCount(); ++c) {
                const QString text = table->item(r, c)->text();
                QVERIFY2(table->fontMetrics().horizontalAdvance(text) < table->columnWidth(c),
                         qPrintable(text));
            }
        }
    }
}

void TestRigestersMapWindow::cellsReadOnlySelectable()
{
    auto module = moduleWith({SubmoduleDI});
    RigestersMapWindow window(module.get());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Flags must be exactly selectable and enabled, which rules out ItemIsEditable.
    QTableWidget* table = group(window, groupDI)->table();
    for (int r = 0; r < table->rowCount(); ++r) {
        for (int c = 0; c < table->columnCount(); ++c)
            QCOMPARE(table->item(r, c)->flags(), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    }

    const QString before = table->item(1, 2)->text();
    const QPoint cell = table->visualItemRect(table->item(1, 2)).center();
    // Click, double-click, F2 and typing each start editing on an editable item; no QLineEdit
    // editor and unchanged text show that none of them does here.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell);
    QCOMPARE(table->selectedItems().value(0), table->item(1, 2));
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell);
    QTest::keyClick(table, Qt::Key_F2);
    QTest::keyClicks(table, QStringLiteral("x"));
    QVERIFY(!table->findChild<QLineEdit*>());
    QCOMPARE(table->item(1, 2)->text(), before);
}

void TestRigestersMapWindow::csvEqualsTable()
{
    // The file must match the tables row for row, each row prefixed with its group title below a
    // single header row.
    auto module = moduleWith(sixBoards);
    RigestersMapWindow window(module.get());
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("карта.csv"));
    QVERIFY(window.saveCsv(path));

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The file starts with a UTF-8 byte order mark, which is stripped before parsing.
    QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
    const QVector<QStringList> lines = parseCsv(QString::fromUtf8(bytes.mid(3)));

    QVector<QStringList> expected{{QStringLiteral("Группа"), QStringLiteral("Функция"),
                                   QStringLiteral("Регистр"), QStringLiteral("Описание"),
                                   QStringLiteral("Формат")}};
    for (RegisterTabWidget* g : window.groups()) {
        for (const QString& r : rowsOf(g))
            expected << (QStringList{g->title()} + r.split(QLatin1Char('|')));
    }
    // One header plus the six-board row counts also used in height_data.
    QCOMPARE(expected.size(), 1 + 10 + 6 + 6 + 2 + 4 + 4 + 2);
    QCOMPARE(lines, expected);
}

void TestRigestersMapWindow::csvQuotesFields()
{
    // A window with no module still takes groups added by hand; addRegister's 7 lands in the
    // register column and its 3 in the function column.
    RigestersMapWindow window(nullptr);
    // The ';' and '"' in the title and the CRLF in the description force quoting; two lines in
    // total prove that the embedded CRLF did not split the record.
    const QString title = QStringLiteral("Группа; \"особая\"");
    const QString description = QStringLiteral("две\r\nстроки");
    window.addGroup(title)->addRegister(description, 7, 3, DataFloat32);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("q.csv"));
    QVERIFY(window.saveCsv(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QVector<QStringList> lines = parseCsv(QString::fromUtf8(file.readAll().mid(3)));
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.at(1), (QStringList{title, "3", "7", description, "Float32"}));
}

void TestRigestersMapWindow::saveFailureWarns_data()
{
    QTest::addColumn<QString>("target");
    // %1 is replaced by the temporary folder's path when the expected text is built.
    QTest::addColumn<QString>("reason"); // %1: the test's folder
    QTest::newRow("no such folder")
        << QStringLiteral("нет/карта.csv") << QStringLiteral("папки %1/нет нет");
    // The temporary copy is written, but it cannot replace a folder.
    QTest::newRow("a folder") << QStringLiteral("папка") << QStringLiteral("это папка, а не файл");
}

void TestRigestersMapWindow::saveFailureWarns()
{
    QFETCH(QString, target);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    // The folder is created in both cases, so the second row targets an existing directory.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("папка")));
    const QString path = dir.filePath(target);

    auto module = moduleWith({SubmoduleDI});
    RigestersMapWindow window(module.get());
    // The answerer records the warning box instead of letting it block; exactly one warning is
    // expected per failed save.
    ModalAnswerer answerer;
    QVERIFY(!window.saveCsv(path));
    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(answerer.seen.first().title, QStringLiteral("Внимание"));
    QCOMPARE(answerer.seen.first().text,
             QStringLiteral("Не удалось сохранить карту регистров в файл %1: %2")
                 .arg(path, reason.arg(dir.path())));
    // No temporary copy is left behind either.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList());
}

void TestRigestersMapWindow::saveButtonAsksForFile()
{
    // Nothing remembered: the dialog proposes its name in the user's home (no documents folder
    // there), not in the working folder; the answer stays there, so the dialog never has to
    // list another folder before it is accepted.
    QFile::remove(AppSettings::fileName());
    QTemporaryDir dir;
    const QByteArray home = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(dir.path()));
    // The guard restores HOME on every exit, including an early return from a failed QVERIFY.
    const auto restoreHome = qScopeGuard([home] { qputenv("HOME", home); });
    auto module = moduleWith({SubmoduleDI});
    RigestersMapWindow window(module.get());
    QString proposed;
    // Set up before the click, because the click runs the dialog modally and returns only after it
    // is accepted.
    onModal<QFileDialog>([&](QFileDialog* dialog) {
        proposed = dialog->selectedFiles().value(0);
        // Typed into the name field as a user would: selectFile() leaves that field alone
        // whenever it already has the focus, which it gets at a moment of its own.
        dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))
            ->setText(QStringLiteral("выбранная"));
        static_cast<QDialog*>(dialog)->accept();
    });
    window.findChild<QPushButton*>(QStringLiteral("btnSaveCsv"))->click();
    QCOMPARE(proposed, dir.filePath(QStringLiteral("карта_регистров.csv")));
    // A name without a suffix gets ".csv".
    QFile file(dir.filePath(QStringLiteral("выбранная.csv")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The saved file must be byte for byte what csv() returns.
    QCOMPARE(file.readAll(), window.csv());
}

void TestRigestersMapWindow::mainWindowCommand()
{
    MainWindow window;
    auto* action = window.findChild<QAction*>(QStringLiteral("actionOpenMapRegisters"));
    QVERIFY(action->isEnabled());
    {
        ModalAnswerer answerer;
        // No module view: nothing happens.
        action->trigger();
        QVERIFY(answerer.seen.isEmpty());

        QVERIFY(window.createNew()); // the answerer accepts the module-type dialog
        // Cleared so that only messages caused by the next trigger are counted.
        answerer.seen.clear();
        action->trigger();
        QCOMPARE(answerer.seen.size(), 1);
        QCOMPARE(answerer.seen.first().title, QStringLiteral("Внимание"));
        // A module with no submodules warns instead of opening the map, and the main window stays
        // enabled.
        QCOMPARE(answerer.seen.first().text, QStringLiteral("Ни один субмодуль не установлен"));
        QVERIFY(window.isEnabled());
    }

    Submodule* board = window.activeView()->module()->createSubmodule(SubmoduleDI);
    // Slot value 2 shows as letter C, as the third position did in rows_data.
    board->setValue(QStringLiteral("Слот субмодуля"), 2);
    bool mainDisabled = false;
    QStringList shown;
    // Runs while the map is open, so it can see the main window disabled; reject closes the map so
    // that trigger returns.
    onModal<RigestersMapWindow>([&](RigestersMapWindow* map) {
        mainDisabled = !window.isEnabled();
        shown = rowsOf(group(*map, groupDI));
        map->reject();
    });
    action->trigger();
    QVERIFY(mainDisabled);
    QCOMPARE(shown.value(0), row(2, 0, "C", "DI", 1, "Bool"));
    // The main window is enabled again once the map has closed.
    QVERIFY(window.isEnabled());
}

// Creates the application the widgets need; the moc include supplies the Q_OBJECT code for a class
// declared in this source file.
QTEST_MAIN(TestRigestersMapWindow)
#include "tst_rigestersmapwindow.moc"

/*
 * Qt Test suite for what the program remembers between runs through AppSettings: start-window
 * fields, window sizes, file-dialog folders and recent files, plus its key shortcuts and help
 * text. Helpers in the anonymous namespace read and set the start window's widgets by object name,
 * turn a field set into one comparable line, and write raw settings files. init removes whatever
 * sits at AppSettings::fileName(), file or folder, so each test starts with nothing remembered,
 * and initTestCase stops the run unless that path lies under a tst_settings folder. Remembered
 * state is mostly checked by destroying a window and building a new one. Modal dialogs are
 * answered by ModalAnswerer or by answerFileDialog's polling timer.
 */
#include "model/module.h"
#include "model/programversion.h"
#include "support/modalanswerer.h"
#include "ui/appsettings.h"
#include "ui/dialog.h"
#include "ui/mainwindow.h"
#include "ui/moduleview.h"
#include "ui/rigestersmapwindow.h"
#include "ui/startwindow.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

// findChild searches all descendants by objectName. A missing widget aborts the whole run through
// qFatal instead of returning null, so callers dereference the result without checks.
template <class T> T* get(QWidget* window, const char* name)
{
    T* w = window->findChild<T*>(QLatin1String(name));
    if (!w)
        qFatal("no widget %s", name);
    return w;
}

// The start window's fields as they show.
AppSettings::StartFields shown(StartWindow* w)
{
    AppSettings::StartFields f;
    f.tab = get<QTabWidget>(w, "tabWidget")->currentIndex();
    f.host = get<QLineEdit>(w, "leIp")->text();
    f.port = get<QLineEdit>(w, "lePort")->text().toInt();
    f.serialPort = get<QComboBox>(w, "boxPortName")->currentText();
    // Baud rate, parity and stop bits are read from the item's stored data, not its label, so they
    // compare directly with the QSerialPort values used in edited().
    f.baudRate = get<QComboBox>(w, "baudRateBox")->currentData().toInt();
    f.parity = get<QComboBox>(w, "parityBox")->currentData().toInt();
    f.stopBits = get<QComboBox>(w, "stopBitsBox")->currentData().toInt();
    f.extraDelay = get<QCheckBox>(w, "checkBox")->isChecked();
    f.firstAddress = get<QSpinBox>(w, "leStartSlave")->value();
    f.lastAddress = get<QSpinBox>(w, "leLastSlave")->value();
    // The address range counts as on when the last-address box is not hidden. isHidden is used
    // rather than isVisible because isVisible is false for any widget of a window that has not
    // been shown yet.
    f.addressRange = !get<QSpinBox>(w, "leLastSlave")->isHidden();
    return f;
}

// One line per field set: a mismatch shows which field.
QString text(const AppSettings::StartFields& f)
{
    // Comparing two such strings makes a failing QCOMPARE print both whole lines. The bool fields
    // are passed as ints, so they print as 0 or 1.
    return QStringLiteral("tab %1, %2:%3, %4 %5 parity %6 stop %7 delay %8, %9..%10 range %11")
        .arg(f.tab)
        .arg(f.host)
        .arg(f.port)
        .arg(f.serialPort)
        .arg(f.baudRate)
        .arg(f.parity)
        .arg(f.stopBits)
        .arg(f.extraDelay)
        .arg(f.firstAddress)
        .arg(f.lastAddress)
        .arg(f.addressRange);
}

// What a window shows with nothing remembered: the serial port is the first one listed.
AppSettings::StartFields defaults()
{
    AppSettings::StartFields f;
    // With no serial ports, value(0) returns an empty QSerialPortInfo, so the expected default
    // port name is then empty.
    f.serialPort = QSerialPortInfo::availablePorts().value(0).portName();
    return f;
}

// Every field away from its default, as a user would leave them.
AppSettings::StartFields edited()
{
    AppSettings::StartFields f;
    f.tab = 1;
    f.host = QStringLiteral("10.0.0.7");
    f.port = 1502;
    f.serialPort = QStringLiteral("/dev/ttyNOTLISTED7");
    f.baudRate = 9600;
    f.parity = QSerialPort::OddParity;
    f.stopBits = QSerialPort::TwoStop;
    f.extraDelay = true;
    f.firstAddress = 5;
    f.lastAddress = 9;
    f.addressRange = true;
    return f;
}

// Sets the widgets the way a user would, through the same setters and clicks, so the window's own
// change handlers run.
void fill(StartWindow* w, const AppSettings::StartFields& f)
{
    get<QTabWidget>(w, "tabWidget")->setCurrentIndex(f.tab);
    get<QLineEdit>(w, "leIp")->setText(f.host);
    get<QLineEdit>(w, "lePort")->setText(QString::number(f.port));
    get<QComboBox>(w, "boxPortName")->setEditText(f.serialPort);
    auto* baud = get<QComboBox>(w, "baudRateBox");
    // findData gives -1 for a value the box does not offer, which clears the selection, so only
    // listed values can be filled in.
    baud->setCurrentIndex(baud->findData(f.baudRate));
    auto* parity = get<QComboBox>(w, "parityBox");
    parity->setCurrentIndex(parity->findData(f.parity));
    auto* stops = get<QComboBox>(w, "stopBitsBox");
    stops->setCurrentIndex(stops->findData(f.stopBits));
    // click toggles the box and emits clicked, unlike setChecked. That is why it runs only when
    // the state differs from the wanted one.
    if (get<QCheckBox>(w, "checkBox")->isChecked() != f.extraDelay)
        get<QCheckBox>(w, "checkBox")->click();
    get<QSpinBox>(w, "leStartSlave")->setValue(f.firstAddress);
    // btnHide is clicked only when visibility disagrees with addressRange. For example, the box is
    // hidden (true) and a range is wanted (true), so one click shows it.
    if (get<QSpinBox>(w, "leLastSlave")->isHidden() == f.addressRange)
        get<QPushButton>(w, "btnHide")->click();
    // Set after the range toggle above, so the value goes into the box in its final state.
    get<QSpinBox>(w, "leLastSlave")->setValue(f.lastAddress);
}

// QSettings keeps a parsed file until its size or time changes: each written file gets a
// time of its own.
void writeSettings(const QByteArray& content)
{
    // The counter gives successive files times 999, 998, ... seconds in the past, so no two writes
    // in one run share a modification time.
    static int written = 0;
    const QString path = AppSettings::fileName();
    // After init the settings folder may not exist, and QFile does not create parent folders.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), qint64(content.size()));
    QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-1000 + ++written),
                             QFileDevice::FileModificationTime));
}

// Answers the next file dialog with a path, as typed into its name field; says where it opened.
void answerFileDialog(const QString& path, QString* openedIn)
{
    // The dialog runs its own event loop through exec, which blocks the caller. A timer that polls
    // every 10 ms is what gets control while it is open. The timer has no parent and deletes
    // itself once it has found a dialog.
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, path, openedIn] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        timer->stop();
        timer->deleteLater();
        *openedIn = dialog->directory().absolutePath();
        // Relies on Qt's own widget-based file dialog, whose name field carries this object name.
        dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(path);
        static_cast<QDialog*>(dialog)->accept();
    });
    timer->start();
}

// Collects each action's data, the full path stored on it. The visible text differs, carrying an
// accelerator prefix such as "&1 saved.lrcf".
QStringList actionTexts(QMenu* menu)
{
    QStringList out;
    for (QAction* a : menu->actions())
        out << a->data().toString();
    return out;
}

} // namespace

// QTest runs the private slots in declaration order. init runs before each test function and each
// of its data rows, and every *_data slot supplies the rows for the slot of the same name.
class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void startFieldsSurviveRestart();
    void damagedSettings_data();
    void damagedSettings();
    void unreadableSettings();
    void commandLineIsForThisRun_data();
    void commandLineIsForThisRun();
    void mainWindowGeometry();
    void fileDialogsKeepTheirFolders();
    void recentFiles();
    void missingRecentFile();
    void keys_data();
    void keys();
    void helpNamesTheSection_data();
    void helpNamesTheSection();
};

// A failure here skips every test, so init never deletes a settings file outside the test folder.
void TestSettings::initTestCase()
{
    // ctest points these at the build tree; run by hand, the program must not touch the user's.
    QVERIFY2(AppSettings::fileName().contains(QLatin1String("/tst_settings/")),
             qPrintable(AppSettings::fileName()));
}

// A folder is removed too, because unreadableSettings leaves one where the file should be.
void TestSettings::init()
{
    QFileInfo path(AppSettings::fileName());
    if (path.isDir())
        QVERIFY(QDir(path.absoluteFilePath()).removeRecursively());
    else if (path.exists())
        QVERIFY(QFile::remove(path.absoluteFilePath()));
}

// The first window is destroyed at the closing brace, which is where its fields must be saved. The
// second window must read them back unchanged.
void TestSettings::startFieldsSurviveRestart()
{
    const AppSettings::StartFields fields = edited();
    {
        StartWindow window;
        QCOMPARE(text(shown(&window)), text(defaults()));
        fill(&window, fields);
        QCOMPARE(text(shown(&window)), text(fields));
        window.show();
        // Resized after show. The restored window must come back at exactly 1010 by 790.
        window.resize(1010, 790);
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }
    StartWindow window;
    QCOMPARE(text(shown(&window)), text(fields));
    // The checkbox label follows its state, so the restored check must also have updated the text.
    QCOMPARE(get<QCheckBox>(&window, "checkBox")->text(), QStringLiteral("Вкл"));
    QCOMPARE(window.size(), QSize(1010, 790));
    // The remembered tab comes with its own transport.
    QCOMPARE(window.client()->metaObject()->className(), "QModbusTcpClient");
}

void TestSettings::damagedSettings_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("logged"); // a pattern; empty: nothing is said
    QTest::addColumn<QString>("field");  // which field falls back to its default
    QTest::addColumn<QString>("kept");   // a field that was good and is still taken

    // Each row pairs a bad value with a good one in the same section. Rejecting one key must not
    // throw away the others.
    QTest::newRow("port 0") << QByteArray("[start]\ntcp\\port=0\ntcp\\host=10.1.1.1\n")
                            << "start/tcp/port = 0 is not within 1 .. 65535"
                            << "port"
                            << "host";
    QTest::newRow("port 65536") << QByteArray("[start]\ntcp\\port=65536\ntcp\\host=10.1.1.1\n")
                                << "start/tcp/port = 65536 is not within"
                                << "port"
                                << "host";
    QTest::newRow("port not a number") << QByteArray("[start]\ntcp\\port=abc\ntcp\\host=10.1.1.1\n")
                                       << "start/tcp/port = abc is not within"
                                       << "port"
                                       << "host";
    QTest::newRow("host not an address")
        << QByteArray("[start]\ntcp\\host=999.1.1.1\ntcp\\port=1502\n")
        << "start/tcp/host is not an IPv4 address: 999.1.1.1"
        << "host"
        << "port";
    QTest::newRow("first address 0")
        << QByteArray("[start]\nserial\\firstAddress=0\nserial\\baudRate=9600\n")
        << "start/serial/firstAddress = 0 is not within 1 .. 247"
        << "firstAddress"
        << "baudRate";
    QTest::newRow("last address 300")
        << QByteArray("[start]\nserial\\lastAddress=300\nserial\\baudRate=9600\n")
        << "start/serial/lastAddress = 300 is not within"
        << "lastAddress"
        << "baudRate";
    QTest::newRow("speed not offered")
        << QByteArray("[start]\nserial\\baudRate=12345\nserial\\firstAddress=4\n")
        << "start/serial/baudRate = 12345 is not one of"
        << "baudRate"
        << "firstAddress";
    QTest::newRow("parity code unknown")
        << QByteArray("[start]\nserial\\parity=9\nserial\\baudRate=9600\n")
        << "start/serial/parity = 9 is not one of"
        << "parity"
        << "baudRate";
    QTest::newRow("stop bits -5") << QByteArray(
                                         "[start]\nserial\\stopBits=-5\nserial\\baudRate=9600\n")
                                  << "start/serial/stopBits = -5 is not one of"
                                  << "stopBits"
                                  << "baudRate";
    QTest::newRow("extra delay -5")
        << QByteArray("[start]\nserial\\extraDelay=-5\nserial\\baudRate=9600\n")
        << "start/serial/extraDelay = -5 is neither true nor false"
        << "extraDelay"
        << "baudRate";
    QTest::newRow("tab 7") << QByteArray("[start]\ntab=7\nserial\\baudRate=9600\n")
                           << "start/tab = 7 is not within 0 .. 1"
                           << "tab"
                           << "baudRate";
    // Here the fallback is measured on the window size, which damagedSettings compares with 946 by
    // 732.
    QTest::newRow("geometry damaged")
        << QByteArray("[startWindow]\ngeometry=@ByteArray(xyz)\n[start]\nserial\\baudRate=9600\n")
        << "startWindow geometry is damaged"
        << "size"
        << "baudRate";
    static const char noise[] = "\x00\xff\x13[[[\n=\x01\x02\n\xfe\xfe";
    // The length is passed explicitly and sizeof - 1 drops the terminator. The array holds a zero
    // byte, at which the one-argument QByteArray constructor would stop.
    QTest::newRow("binary noise") << QByteArray(noise, sizeof(noise) - 1) << ""
                                  << "all"
                                  << "";
    // For this row and the noise row no warning is marked as expected, and every field must show
    // its default.
    QTest::newRow("empty") << QByteArray() << ""
                           << "all"
                           << "";
}

void TestSettings::damagedSettings()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, logged);
    QFETCH(QString, field);
    QFETCH(QString, kept);
    writeSettings(content);
    // Registered before the window is built, since the file is read during construction. escape
    // makes the text literal, and the unanchored pattern lets it match part of a longer message.
    if (!logged.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(logged)));

    StartWindow window;
    const AppSettings::StartFields d = defaults();
    const AppSettings::StartFields f = shown(&window);
    // Every field is tested, but only the row's field and kept are looked up. value() on an absent
    // key returns false, so a misspelt row name fails.
    const QHash<QString, bool> isDefault = {
        {"port", f.port == d.port},
        {"host", f.host == d.host},
        {"firstAddress", f.firstAddress == d.firstAddress},
        {"lastAddress", f.lastAddress == d.lastAddress},
        {"baudRate", f.baudRate == d.baudRate},
        {"parity", f.parity == d.parity},
        {"stopBits", f.stopBits == d.stopBits},
        {"extraDelay", f.extraDelay == d.extraDelay},
        {"tab", f.tab == d.tab},
        {"size", window.size() == QSize(946, 732)},
        {"all", text(f) == text(d)},
    };
    // For "all" the full lines are compared first, so a failure shows which field differs.
    if (field == QLatin1String("all"))
        QCOMPARE(text(f), text(d));
    QVERIFY2(isDefault.value(field), qPrintable(field));
    if (!kept.isEmpty())
        QVERIFY2(!isDefault.value(kept), qPrintable(kept));
}

void TestSettings::unreadableSettings()
{
    // A folder where the file should be: nothing can be read or kept, and the program runs on.
    QVERIFY(QDir().mkpath(AppSettings::fileName()));
    // Two warnings are expected: one when the window reads at construction, and one when it tries
    // to save at destruction.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("cannot be read")));
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("cannot be written - not remembered")));
    {
        StartWindow window;
        QCOMPARE(text(shown(&window)), text(defaults()));
        fill(&window, edited());
    }
    // The folder is still there, so the failed save did not replace it with a file.
    QVERIFY(QFileInfo(AppSettings::fileName()).isDir());
}

void TestSettings::commandLineIsForThisRun_data()
{
    QTest::addColumn<bool>("tcp");
    QTest::addColumn<bool>("editedAfter"); // the user changes a filled-in field by hand
    QTest::newRow("tcp") << true << false;
    QTest::newRow("tcp, port changed by hand") << true << true;
    QTest::newRow("rtu") << false << false;
    QTest::newRow("rtu, speed changed by hand") << false << true;
}

// Values preset from the command line apply to this run only. Closing the window must not store
// them, but other edits made by hand are stored as usual.
void TestSettings::commandLineIsForThisRun()
{
    QFETCH(bool, tcp);
    QFETCH(bool, editedAfter);
    AppSettings::StartFields remembered = edited();
    remembered.tab = tcp ? 0 : 1; // the option changes the tab too
    // Written straight through AppSettings, so the window below starts from these values.
    AppSettings().setStartFields(remembered);

    {
        StartWindow window;
        QCOMPARE(text(shown(&window)), text(remembered));
        if (tcp) {
            QVERIFY(window.presetEthernet(QStringLiteral("127.0.0.1"), 1600));
            QCOMPARE(get<QLineEdit>(&window, "leIp")->text(), QStringLiteral("127.0.0.1"));
            QCOMPARE(get<QLineEdit>(&window, "lePort")->text(), QStringLiteral("1600"));
            if (editedAfter)
                get<QLineEdit>(&window, "lePort")->setText(QStringLiteral("1700"));
        } else {
            QVERIFY(window.presetSerial(QStringLiteral("/dev/ttyFROMCLI"), 19200, 3, 7));
            QCOMPARE(get<QComboBox>(&window, "baudRateBox")->currentData().toInt(), 19200);
            if (editedAfter) {
                auto* baud = get<QComboBox>(&window, "baudRateBox");
                // 4800 must be a speed the box offers, otherwise findData gives -1 and the change
                // is lost.
                baud->setCurrentIndex(baud->findData(4800));
            }
        }
        // A field the option left alone, changed by the user, is remembered as usual.
        auto* parity = get<QComboBox>(&window, "parityBox");
        parity->setCurrentIndex(parity->findData(int(QSerialPort::EvenParity)));
    }

    // Expected is what was remembered, plus the hand-made parity change, plus the hand edit of a
    // preset field. The preset host, port or speed themselves never appear.
    AppSettings::StartFields expected = remembered;
    expected.parity = QSerialPort::EvenParity;
    if (tcp && editedAfter)
        expected.port = 1700;
    if (!tcp && editedAfter)
        expected.baudRate = 4800;
    QCOMPARE(text(AppSettings().startFields()), text(expected));
}

void TestSettings::mainWindowGeometry()
{
    {
        MainWindow window;
        // No settings file exists yet, so nothing can be restored.
        QVERIFY(!window.geometryRestored());
        window.show();
        window.resize(810, 520);
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.findChild<QDockWidget*>(QStringLiteral("dockWidget_2"))->show();
        // Closed before destruction so the window's close handling runs, with the warnings dock
        // showing at that moment.
        window.close();
    }
    MainWindow window;
    QVERIFY(window.geometryRestored());
    QCOMPARE(window.size(), QSize(810, 520));
    // The warnings pane shows for warnings of this run only.
    QVERIFY(window.findChild<QDockWidget*>(QStringLiteral("dockWidget_2"))->isHidden());
}

// The save and open dialogs each remember their last folder across runs, and with nothing
// remembered both open in the same first folder.
void TestSettings::fileDialogsKeepTheirFolders()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("saved")));
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("opened")));
    const QString saved = dir.filePath(QStringLiteral("saved/a.lrcf"));
    const QString opened = dir.filePath(QStringLiteral("opened/b.lrcf"));
    // Nothing remembered: the user's documents, else home; never the working folder.
    const QByteArray home = qgetenv("HOME");
    // HOME points at the temporary folder, so the "nothing remembered" folder is a known path. The
    // scope guard puts HOME back on any exit, including a failed check that returns early.
    qputenv("HOME", QFile::encodeName(dir.path()));
    const auto restoreHome = qScopeGuard([home] { qputenv("HOME", home); });
    const QString firstFolder = dir.path();
    QString folder;
    {
        MainWindow window;
        {
            // Gone before the file dialog opens: it would answer that too.
            ModalAnswerer answerer;
            // Scoped so the answerer is destroyed before saveAs opens its dialog, which
            // answerFileDialog must handle instead.
            QVERIFY(window.createNew());
        }
        // Saving by path opens no dialog, so the save dialog still has no folder remembered.
        QVERIFY(window.saveToFile(opened));
        answerFileDialog(saved, &folder);
        window.saveAs();
        QCOMPARE(folder, firstFolder);
        QVERIFY(QFileInfo(saved).isFile());
    }
    MainWindow window; // offline, a file without warnings: no box follows the dialog
    answerFileDialog(opened, &folder);
    // The open dialog still opens in the first folder even though the save dialog now remembers
    // saved/.
    window.openFileJson();
    // Each dialog has a folder of its own.
    QCOMPARE(folder, firstFolder);
    QCOMPARE(window.views().size(), 1);
    answerFileDialog(dir.filePath(QStringLiteral("opened/c.lrcf")), &folder);
    window.saveAs();
    // A new window's save dialog opens where the last save-as went, so the folder survived the
    // restart.
    QCOMPARE(folder, QFileInfo(saved).absolutePath());
    answerFileDialog(opened, &folder);
    window.openFileJson();
    // The open dialog now remembers opened/, the folder of the file opened earlier.
    QCOMPARE(folder, QFileInfo(opened).absolutePath());
}

void TestSettings::recentFiles()
{
    QTemporaryDir dir;
    QStringList paths;
    // Ten files, m0 to m9, are added oldest first. The list keeps eight, so m9 down to m2 remain
    // and m0 and m1 drop out.
    for (int i = 0; i < 10; ++i)
        paths << dir.filePath(QStringLiteral("m%1.lrcf").arg(i));
    for (const QString& path : paths)
        AppSettings().addRecentFile(path);
    QStringList newestFirst;
    for (int i = 9; i >= 2; --i)
        newestFirst << paths.at(i);
    QCOMPARE(AppSettings().recentFiles(), newestFirst);
    // Again: to the top, not twice.
    AppSettings().addRecentFile(paths.at(5));
    newestFirst.removeAll(paths.at(5));
    // After re-adding m5 the list is m5, m9, m8, m7, m6, m4, m3, m2, still eight entries.
    newestFirst.prepend(paths.at(5));
    QCOMPARE(AppSettings().recentFiles(), newestFirst);

    // Saving and opening through the window put the file on top, and the menu follows.
    const QString saved = dir.filePath(QStringLiteral("saved.lrcf"));
    {
        MainWindow window;
        ModalAnswerer answerer;
        QVERIFY(window.createNew());
        auto* menu = window.findChild<QMenu*>(QStringLiteral("menuRecentFiles"));
        QVERIFY(menu);
        QCOMPARE(actionTexts(menu), newestFirst);
        QVERIFY(window.saveToFile(saved));
        newestFirst.prepend(saved);
        // The saved file goes on top and the oldest entry, m2, drops off, keeping the count at
        // eight.
        newestFirst.removeLast();
        QCOMPARE(AppSettings().recentFiles(), newestFirst);
        QCOMPARE(actionTexts(menu), newestFirst);
        // The visible text numbers the entry and shows only the file name.
        QCOMPARE(menu->actions().first()->text(), QStringLiteral("&1 saved.lrcf"));
    }
    // Putting m0 on top pushes the saved file to second place, so opening it below must move it
    // back to the top.
    AppSettings().addRecentFile(paths.at(0));
    MainWindow window;
    auto* menu = window.findChild<QMenu*>(QStringLiteral("menuRecentFiles"));
    QCOMPARE(actionTexts(menu).value(1), saved);
    menu->actions().at(1)->trigger();
    QCOMPARE(window.views().size(), 1);
    QCOMPARE(window.activeView()->fileName(), saved);
    QCOMPARE(AppSettings().recentFiles().first(), saved);
    QCOMPARE(actionTexts(menu).first(), saved);
}

void TestSettings::missingRecentFile()
{
    QTemporaryDir dir;
    const QString gone = dir.filePath(QStringLiteral("gone.lrcf"));
    const QString other = dir.filePath(QStringLiteral("other.lrcf"));
    // gone is never created on disk. Being added first, it lists second.
    AppSettings().addRecentFile(gone);
    AppSettings().addRecentFile(other);

    MainWindow window;
    auto* menu = window.findChild<QMenu*>(QStringLiteral("menuRecentFiles"));
    QCOMPARE(actionTexts(menu), QStringList({other, gone}));
    ModalAnswerer answerer;
    // Opening the missing file must show exactly one warning box, open no view, and drop the entry
    // from both settings and menu.
    menu->actions().at(1)->trigger();
    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(answerer.seen.first().title, QStringLiteral("Внимание"));
    QCOMPARE(answerer.seen.first().text,
             QStringLiteral("Файл %1 не найден; он убран из списка последних файлов.").arg(gone));
    QCOMPARE(window.views().size(), 0);
    QCOMPARE(AppSettings().recentFiles(), QStringList({other}));
    QCOMPARE(actionTexts(menu), QStringList({other}));
}

void TestSettings::keys_data()
{
    QTest::addColumn<QKeySequence>("keys");
    QTest::addColumn<QString>("action");
    QTest::newRow("F5 reads") << QKeySequence(Qt::Key_F5) << "actionRead";
    QTest::newRow("Ctrl+O opens") << QKeySequence(Qt::CTRL + Qt::Key_O) << "actionOpen";
    QTest::newRow("Ctrl+S saves") << QKeySequence(Qt::CTRL + Qt::Key_S) << "actionSave";
    QTest::newRow("Ctrl+Shift+S saves as")
        << QKeySequence(Qt::CTRL + Qt::SHIFT + Qt::Key_S) << "actionSaveAs";
    QTest::newRow("F1 help") << QKeySequence(Qt::Key_F1) << "actionAboutProgram";
}

// All actions are enabled and watched, and the key sequence must fire exactly one of them, the
// expected one. A shortcut bound to two actions would fire neither or both.
void TestSettings::keys()
{
    QFETCH(QKeySequence, keys);
    QFETCH(QString, action);
    MainWindow window;
    window.show();
    // Window shortcuts are delivered only to the active window.
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QList<QAction*> triggered;
    for (QAction* a : window.findChildren<QAction*>()) {
        a->setEnabled(true); // offline, reading is off
        connect(a, &QAction::triggered, this, [&triggered, a] { triggered << a; });
    }
    // Answers the file dialogs that open and save-as bring up, so the key press does not block.
    ModalAnswerer answerer(QStringLiteral("Cancel")); // the file dialogs
    QTest::keySequence(&window, keys);
    QCOMPARE(triggered.size(), 1);
    QCOMPARE(triggered.first()->objectName(), action);
}

void TestSettings::helpNamesTheSection_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("section");
    QTest::newRow("start window") << "start"
                                  << "Two commands";
    QTest::newRow("register map") << "map"
                                  << "The register map";
}

void TestSettings::helpNamesTheSection()
{
    QFETCH(QString, window);
    QFETCH(QString, section);
    const QString readme = Dialog::readmePath();
    QVERIFY2(!readme.isEmpty(), "the build tree lies under the sources");
    // RigestersMapWindow is built on a module, which lives for the whole test.
    Module module(ModuleLurs, nullptr);
    std::unique_ptr<QWidget> shown;
    if (window == QLatin1String("start"))
        shown = std::make_unique<StartWindow>();
    else
        shown = std::make_unique<RigestersMapWindow>(&module);
    shown->show();
    QApplication::setActiveWindow(shown.get());
    QVERIFY(QTest::qWaitForWindowActive(shown.get()));
    ModalAnswerer answerer;
    QTest::keyClick(shown.get(), Qt::Key_F1);
    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(answerer.seen.first().title, QStringLiteral("О программе"));
    QVERIFY(answerer.seen.first().text.contains(QStringLiteral("Версия программы: ") +
                                                programVersion() + QLatin1Char('\n')));
    // The help reference is expected on the last line of the about text.
    const QString line = answerer.seen.first().text.split(QLatin1Char('\n')).last();
    QCOMPARE(line, QStringLiteral("Справка: раздел «%1» в файле %2").arg(section, readme));
    // The section is there to be found.
    QFile file(readme);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The section must exist as a level-two Markdown heading on a line of its own.
    QVERIFY(QString::fromUtf8(file.readAll()).contains(QStringLiteral("\n## %1\n").arg(section)));
}

// QTEST_MAIN supplies main: it builds the application object the widgets need, then runs every
// private slot of TestSettings.
QTEST_MAIN(TestSettings)
#include "tst_settings.moc"

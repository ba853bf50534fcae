// The commissioning report: the library's PDF read back with poppler's tools, and lurs-cli report
// against the simulated module.

#include "config/configdiff.h"
#include "model/boards/submodule.h"
#include "model/channels/channel.h"
#include "model/enums.h"
#include "model/module.h"
#include "model/programversion.h"
#include "model/property.h"
#include "report/modulereport.h"
#include "sim/ptypair.h"
#include "sim/simserver.h"
#include "support/cliprocess.h"
#include "support/filejson.h"
#include "support/modalanswerer.h"
#include "support/modelplaces.h"
#include "support/onlinewindow.h"
#include "support/simlink.h"
#include "ui/mainwindow.h"
#include "ui/moduleview.h"
#include "ui/reportdialog.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

namespace {

const QVector<int> sixBoards = {SubmoduleAI,  SubmoduleAIO,  SubmoduleDI,
                                SubmoduleDO6, SubmoduleTMP4, SubmoduleDI6};

// One of poppler's tools, found on the PATH when the test runs.
QString popplerOutput(const QString& tool, const QStringList& arguments)
{
    const QString program = QStandardPaths::findExecutable(tool);
    if (program.isEmpty())
        return QStringLiteral("%1 not found: install poppler-utils").arg(tool);
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return QStringLiteral("%1 failed: %2")
            .arg(tool, QString::fromUtf8(process.readAllStandardError()));
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The report's text a line per table row, the cells one space apart.
QStringList rows(QString text)
{
    QStringList out;
    for (QString line : text.split(QLatin1Char('\n'))) {
        line = line.simplified();
        if (!line.isEmpty())
            out << line;
    }
    return out;
}

// page 0: every page.
QStringList pdfRows(const QString& path, int page = 0)
{
    QStringList arguments = {QStringLiteral("-layout")};
    if (page > 0)
        arguments << "-f" << QString::number(page) << "-l" << QString::number(page);
    return rows(popplerOutput(QStringLiteral("pdftotext"), arguments << path << "-"));
}

QStringList htmlRows(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QString html = QString::fromUtf8(file.readAll());
    html.replace(QLatin1String("</tr>"), QLatin1String("\n"));
    html.replace(QRegularExpression(QStringLiteral("<[^>]*>")), QStringLiteral(" "));
    html.replace(QLatin1String("&lt;"), QLatin1String("<"));
    html.replace(QLatin1String("&amp;"), QLatin1String("&"));
    return rows(html);
}

int pdfPages(const QString& path)
{
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("^Pages:\\s+(\\d+)$"),
                                                         QRegularExpression::MultilineOption)
                                          .match(popplerOutput(QStringLiteral("pdfinfo"), {path}));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

QString joined(const QStringList& lines)
{
    return lines.join(QLatin1Char('\n'));
}

// The configuration the simulated module holds, edited by edit, as a file.
QString saveImage(SimModule* sim, const QString& path,
                  const std::function<void(QJsonObject&)>& edit = nullptr)
{
    const ModuleTables image = sim->configuration();
    Module module(image.moduleTable().value(ModuleTables::WordType), nullptr);
    module.readFromTables(image);
    QJsonObject root = module.toJson();
    if (edit)
        edit(root);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(QJsonDocument(root).toJson()) <= 0)
        return QString();
    return path;
}

CliProcess::Result cli(const QStringList& arguments)
{
    return CliProcess::run(QStringLiteral(LURS_CLI), arguments, 60000);
}

QByteArray contents(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Answers "Отчёт…": the report dialog (its texts kept, the file to compare with filled in),
// the save dialog (path) and any message box.
struct ReportAnswers
{
    ReportAnswers(const QString& path, const QString& compareWith = QString())
        : answer(QStringLiteral("Сохранить отчёт…"))
    {
        answer.setFileName(path);
        answer.prepare(QStringLiteral("ReportDialog"), [this, compareWith](QDialog* dialog) {
            for (const QLabel* label : dialog->findChildren<QLabel*>())
                dialogText << label->text();
            static_cast<ReportDialog*>(dialog)->setComparisonFile(compareWith);
        });
    }
    ModalAnswerer answer;
    QStringList dialogText;
};

void triggerReport(MainWindow* window)
{
    window->findChild<QAction*>(QStringLiteral("actionReport"))->trigger();
}

} // namespace

class TestReport : public QObject
{
    Q_OBJECT

private slots:
    void moduleWithFile_data();
    void moduleWithFile();
    void pages_data();
    void pages();
    void halfWayFailure_data();
    void halfWayFailure();
    void fileAlone_data();
    void fileAlone();
    void commandLine_data();
    void commandLine();
    void withoutDisplay();
    void windowModule();
    void windowModuleStopsAnswering();
    void windowFile();
    void dialogWantsTheFileItCompares();
};

void TestReport::moduleWithFile_data()
{
    QTest::addColumn<bool>("html");
    QTest::newRow("pdf") << false;
    QTest::newRow("html") << true;
}

// What the engineer hands over: where the module was read, what it is, every value as the tree
// names it, and where the file differs.
void TestReport::moduleWithFile()
{
    QFETCH(bool, html);
    SimServer server;
    server.setTickInterval(0);
    SimModule* sim = server.addModule(7, sixBoards);
    QVERIFY(sim && server.listenTcp(0));
    QTemporaryDir dir;
    // "fi" and "ffi": letters a font may join into one glyph, which must still read as letters.
    const QString file = saveImage(sim, dir.filePath("office-fit.lrcf"), [](QJsonObject& root) {
        setFileValue(root, "module", "RESP_DELAY", "9");
        setFileValue(root, "0/1", "SIGNAL_TYPE", "99"); // a code the program does not know
    });
    QVERIFY(!file.isEmpty());
    const QString link = QStringLiteral("127.0.0.1:%1").arg(server.tcpPort());
    const QString out = dir.filePath(html ? "report.html" : "report.pdf");
    QStringList arguments = {
        "report", "-o", out, "--tcp", link, "--address", "7", file, "--accept-file-warnings"};
    if (html)
        arguments << "--html";
    const CliProcess::Result r = cli(arguments);
    QVERIFY2(r.code == 0, qPrintable(r.err));
    QVERIFY2(r.out.contains(QStringLiteral("различий с файлом: 2")), qPrintable(r.out));

    const QStringList text = html ? htmlRows(out) : pdfRows(out);
    const QStringList expected = {
        "Программа Конфигуратор ЛУРС " + programVersion(),
        "Сравнение с файлом " + QDir::toNativeSeparators(file) + ": различий 2 (отмечены ≠)",
        "Подключение TCP " + link,
        "Адрес модуля 7",
        "Тип модуля " + typeModuleName(ModuleLurs),
        "Версия ПО 2.2",
        "B AIO AIO",
        // List names and numbers as the tree shows them, the same on both sides: no mark.
        "Скорость, бит/с 115200 115200",
        "Четность, стоп-биты нет / 1 стоп-бит нет / 1 стоп-бит",
        "Задержка ответа, мс 5 9 ≠",
        "Тип сигнала Ток 4-20мА Неизвестное значение: 99 ≠",
        // Channels by their place on the board and by the module's count of their kind.
        "Аналоговый вход 2 (глобальный номер 1)",
        "Аналоговый вход 1 (глобальный номер 4)",
        "Номер канала 1 1",
    };
    for (const QString& line : expected)
        QVERIFY2(text.contains(line), qPrintable(line + "\nnot in:\n" + joined(text)));
    QCOMPARE(text.filter(QRegularExpression(QStringLiteral(" ≠$"))).size(), 2);

    if (!html) {
        // Text, not curves: every font is embedded with its Unicode map, and there is one.
        const QStringList fonts =
            rows(popplerOutput(QStringLiteral("pdffonts"), {out})).mid(2); // past the heading
        QVERIFY2(!fonts.isEmpty(), "no fonts: the text was drawn as curves");
        for (const QString& font : fonts)
            QVERIFY2(font.contains(QRegularExpression(QStringLiteral(" yes (yes|no) yes "))),
                     qPrintable(font));
    }
}

void TestReport::pages_data()
{
    QTest::addColumn<QVector<int>>("boards");
    QTest::newRow("six boards") << sixBoards;
    QTest::newRow("one board") << QVector<int>{SubmoduleDI, 0, 0, 0, 0, 0};
}

// Each page has the header and its number of all; every board and channel is somewhere, and the
// last page is not empty of them.
void TestReport::pages()
{
    QFETCH(QVector<int>, boards);
    SimServer server;
    SimModule* sim = server.addModule(3, boards);
    QVERIFY(sim);
    ModuleReport report(sim->configuration());
    report.setModule(QStringLiteral("TCP 127.0.0.1:502"), 3);
    QTemporaryDir dir;
    const QString path = dir.filePath("six.pdf");
    QString error;
    QVERIFY2(report.write(path, ModuleReport::Pdf, &error), qPrintable(error));

    const int pages = pdfPages(path);
    QCOMPARE(pages, report.pageCount());
    // A page holds some 45 rows: six boards' hundreds of parameters cannot fit on two.
    const auto module = ConfigDiff::moduleOf(sim->configuration());
    const int parameters = ConfigDiff::rows(module.get(), module.get()).size();
    QVERIFY2(pages >= parameters / 60 + 1 && pages <= parameters / 20 + 1,
             qPrintable(QStringLiteral("%1 pages for %2 rows").arg(pages).arg(parameters)));

    QStringList all;
    for (int page = 1; page <= pages; ++page) {
        const QStringList text = pdfRows(path, page);
        QVERIFY2(text.value(0).startsWith(report.title()), qPrintable(joined(text)));
        QCOMPARE(text.last(), QStringLiteral("Страница %1 из %2").arg(page).arg(pages));
        // Past the first, each page goes on under its table's header row.
        if (page > 1)
            QVERIFY2(text.value(1).startsWith(QStringLiteral("Параметр Значение")) ||
                         text.value(1).startsWith(QStringLiteral("Субмодуль")),
                     qPrintable(joined(text)));
        all += text;
    }
    const QString whole = joined(all);
    QList<Channel*> channels;
    for (const Submodule* board : module->submodules()) {
        QVERIFY2(whole.contains(board->place()), qPrintable(board->place()));
        channels += board->channels();
    }
    for (const Channel* channel : channels)
        QVERIFY2(whole.contains(channel->title()), qPrintable(channel->title()));
    // The last channel's rows end on the last page.
    const QString last = module->submodules().last()->channels().last()->title();
    QVERIFY(joined(pdfRows(path, pages)).contains(last) || pages == 1);
}

void TestReport::halfWayFailure_data()
{
    QTest::addColumn<bool>("rtu");
    QTest::addColumn<bool>("older"); // a report of an earlier run at the same path
    QTest::newRow("tcp") << false << false;
    QTest::newRow("tcp, older report kept") << false << true;
    QTest::newRow("rtu, older report kept") << true << true;
}

// The module answers the probe and the first reads, then nothing: no report is written, and an
// older one stays as it was.
void TestReport::halfWayFailure()
{
    QFETCH(bool, rtu);
    QFETCH(bool, older);
    SimServer server;
    server.setTickInterval(0);
    PtyPair pty;
    QVERIFY(server.addModule(1, sixBoards));
    QVERIFY(rtu ? pty.start() && server.openRtu(pty.serverEnd()) : server.listenTcp(0));
    server.setSilentAfter(1, 6);
    QTemporaryDir dir;
    const QString out = dir.filePath("report.pdf");
    const QByteArray before = "older report";
    if (older) {
        QFile f(out);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(before) == before.size());
    }
    const QStringList link =
        rtu ? QStringList{"--rtu", pty.clientEnd()}
            : QStringList{"--tcp", QStringLiteral("127.0.0.1:%1").arg(server.tcpPort())};
    const CliProcess::Result r =
        cli(QStringList{"report", "-o", out, "--timeout", "300", "--retries", "0"} + link);
    QCOMPARE(r.code, 3);
    // Half-way: the module was found before it fell silent.
    QVERIFY2(r.out.contains(QStringLiteral("Адрес 1: ")), qPrintable(r.out));
    QVERIFY2(r.err.contains(QStringLiteral("отчет не записан, модуль не считан целиком")) &&
                 r.err.contains(QStringLiteral("не ответил")),
             qPrintable(r.err));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
             older ? QStringList{"report.pdf"} : QStringList());
    if (older)
        QCOMPARE(contents(out), before);
}

void TestReport::fileAlone_data()
{
    QTest::addColumn<QString>("signalType"); // of the file's first channel
    QTest::addColumn<bool>("accept");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("line"); // in the report; the error when nothing is written
    QTest::newRow("file") << "1" << false << 0 << "Тип сигнала Ток 4-20мА";
    QTest::newRow("warnings refused")
        << "99" << false << 2 << "загружен с предупреждениями (1): отчет не записан";
    QTest::newRow("warnings accepted")
        << "99" << true << 0 << "Тип сигнала Неизвестное значение: 99";
}

// Without a link the report is the file's, and says so.
void TestReport::fileAlone()
{
    QFETCH(QString, signalType);
    QFETCH(bool, accept);
    QFETCH(int, code);
    QFETCH(QString, line);
    SimServer server;
    SimModule* sim = server.addModule(1, {SubmoduleAI, SubmoduleDO4, 0, 0, 0, 0});
    QTemporaryDir dir;
    const QString file = saveImage(sim, dir.filePath("plan.lrcf"), [&](QJsonObject& root) {
        setFileValue(root, "0/0", "SIGNAL_TYPE", signalType);
    });
    const QString out = dir.filePath("plan.pdf");
    QStringList arguments = {"report", "-o", out, file};
    if (accept)
        arguments << "--accept-file-warnings";
    const CliProcess::Result r = cli(arguments);
    QCOMPARE(r.code, code);
    if (code != 0) {
        QVERIFY2(r.err.contains(line), qPrintable(r.err));
        QVERIFY(!QFile::exists(out));
        return;
    }
    const QStringList text = pdfRows(out);
    for (const QString& expected :
         {QStringLiteral("Источник конфигурация из файла %1, не считанная из модуля")
              .arg(QDir::toNativeSeparators(file)),
          QStringLiteral("Адрес модуля 1 (по конфигурации)"), line})
        QVERIFY2(text.contains(expected), qPrintable(expected + "\nnot in:\n" + joined(text)));
    QVERIFY(text.filter(QStringLiteral("Подключение")).isEmpty());
    QVERIFY(text.first().startsWith(
        QStringLiteral("Отчёт о наладке: %1, файл plan.lrcf").arg(typeModuleName(ModuleLurs))));
}

void TestReport::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");
    const QStringList tcp = {"--tcp", "127.0.0.1:1"};
    QTest::newRow("no output") << (QStringList{"report"} + tcp) << "report: укажите -o FILE";
    QTest::newRow("neither link nor file")
        << QStringList{"report", "-o", "r.pdf"} << "укажите подключение";
    QTest::newRow("two files") << (QStringList{"report", "-o", "r.pdf", "a", "b"} + tcp)
                               << "report: только один файл конфигурации";
    QTest::newRow("two addresses")
        << (QStringList{"report", "-o", "r.pdf", "--address", "1,2"} + tcp)
        << "report: только один адрес";
    QTest::newRow("html of another command")
        << (QStringList{"read", "-o", "r.lrcf", "--html"} + tcp)
        << "--html относится только к report";
}

void TestReport::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    QTemporaryDir dir;
    const QString current = QDir::currentPath();
    QDir::setCurrent(dir.path());
    const CliProcess::Result r = cli(arguments);
    QDir::setCurrent(current);
    QCOMPARE(r.code, 2);
    QVERIFY2(r.err.contains(error), qPrintable(r.err));
    QVERIFY(QDir(dir.path()).isEmpty());
}

// The report paints without a display; every other command does not touch the platform at all,
// so even one that cannot start does not stop it.
void TestReport::withoutDisplay()
{
    SimServer server;
    SimModule* sim = server.addModule(1, {SubmoduleDI, 0, 0, 0, 0, 0});
    QVERIFY(sim && server.listenTcp(0));
    const QString link = QStringLiteral("127.0.0.1:%1").arg(server.tcpPort());
    QTemporaryDir dir;
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    const QByteArray display = qgetenv("DISPLAY");
    qunsetenv("DISPLAY");
    qunsetenv("QT_QPA_PLATFORM");
    const CliProcess::Result report = cli({"report", "-o", dir.filePath("r.pdf"), "--tcp", link});
    qputenv("QT_QPA_PLATFORM", "xcb");
    const CliProcess::Result read = cli({"read", "-o", dir.filePath("m.lrcf"), "--tcp", link});
    qputenv("QT_QPA_PLATFORM", platform);
    if (!display.isEmpty())
        qputenv("DISPLAY", display);
    QVERIFY2(report.code == 0, qPrintable(report.err));
    QVERIFY(pdfPages(dir.filePath("r.pdf")) >= 1);
    QVERIFY2(read.code == 0, qPrintable(read.err));
}

// Online, the report is of a fresh read of the module, not of the view's unwritten edit; nothing
// is written to the module and no view opens.
void TestReport::windowModule()
{
    SimLink link(SimLink::Tcp);
    QVERIFY(link.start());
    const std::unique_ptr<MainWindow> window = onlineWindow(link);
    QVERIFY(window);
    ModuleView* view = window->activeView();
    Property* delay = parameter(view->module(), -1, -1, QStringLiteral("Задержка ответа, мс"));
    view->applyEdits(QStringLiteral("задержка"), {{delay, 7}});
    QVERIFY(view->isModified());
    QTemporaryDir dir;
    const QString plan = saveImage(link.module(), dir.filePath("plan.lrcf"), [](QJsonObject& root) {
        setFileValue(root, "module", "RESP_DELAY", "9");
    });
    link.server.clearLog();

    ReportAnswers answers(dir.filePath("report"), plan); // the filter's suffix is added
    triggerReport(window.get());
    const QString out = dir.filePath("report.pdf");
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(out), 20000);
    const QString said = answers.dialogText.join('\n');
    QVERIFY2(said.contains(QStringLiteral("заново прочитаны из модуля")) &&
                 said.contains(QStringLiteral("незаписанные изменения")),
             qPrintable(said));

    const QStringList text = pdfRows(out);
    for (const QString& line :
         {QStringLiteral("Адрес модуля 1"),
          QStringLiteral("Подключение TCP 127.0.0.1:%1").arg(link.server.tcpPort()),
          QStringLiteral("Задержка ответа, мс 5 9 ≠")})
        QVERIFY2(text.contains(line), qPrintable(line + "\nnot in:\n" + joined(text)));
    QTRY_VERIFY_WITH_TIMEOUT(!window->sequencer()->isBusy(), 5000);
    const QStringList requests = link.requests();
    QVERIFY(!requests.isEmpty());
    for (const QString& r : requests)
        QVERIFY2(QRegularExpression(QStringLiteral("^[1-4]:")).match(r).hasMatch(), qPrintable(r));
    QCOMPARE(window->views().size(), 1);
    QCOMPARE(delay->value().toInt(), 7);
    QVERIFY(view->isModified());
}

void TestReport::windowModuleStopsAnswering()
{
    SimLink link(SimLink::Tcp);
    QVERIFY(link.start());
    const std::unique_ptr<MainWindow> window = onlineWindow(link);
    QVERIFY(window);
    link.server.setSilentAfter(link.serverAddress(), 4);
    QTemporaryDir dir;
    ReportAnswers answers(dir.filePath("report.pdf"));
    triggerReport(window.get());
    QTRY_VERIFY_WITH_TIMEOUT(
        !answers.answer.texts().filter(QStringLiteral("Отчёт не записан")).isEmpty(), 30000);
    const QString text = answers.answer.texts().filter(QStringLiteral("Отчёт не записан")).first();
    QVERIFY2(text.contains(QStringLiteral("модуль не прочитан целиком")) &&
                 text.contains(QStringLiteral("не ответил")),
             qPrintable(text));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

// Offline, the report is of the view's configuration and says it is a file's.
void TestReport::windowFile()
{
    SimServer server;
    SimModule* sim = server.addModule(1, {SubmoduleAI, SubmoduleDO4, 0, 0, 0, 0});
    QTemporaryDir dir;
    const QString plan = saveImage(sim, dir.filePath("plan.lrcf"));
    MainWindow window;
    window.show();
    QVERIFY(window.openFile(plan));
    ReportAnswers answers(dir.filePath("plan.html"));
    triggerReport(&window);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir.filePath("plan.html")), 10000);
    QVERIFY2(
        answers.dialogText.join('\n').contains(QStringLiteral("это значения файла, а не модуля")),
        qPrintable(answers.dialogText.join('\n')));
    const QStringList text = htmlRows(dir.filePath("plan.html"));
    const QString source =
        QStringLiteral("Источник конфигурация из файла %1, не считанная из модуля")
            .arg(QDir::toNativeSeparators(plan));
    QVERIFY2(text.contains(source), qPrintable(joined(text)));
    QVERIFY(text.contains(QStringLiteral("B DO4")));
    QVERIFY(text.filter(QStringLiteral("Подключение")).isEmpty());

    // A configuration with no file is named by its window, not called a file's.
    window.activeView()->setFileName(QString());
    answers.answer.setFileName(dir.filePath("unsaved.html"));
    triggerReport(&window);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir.filePath("unsaved.html")), 10000);
    const QStringList unsaved = htmlRows(dir.filePath("unsaved.html"));
    QVERIFY2(!unsaved
                  .filter(QRegularExpression(
                      QStringLiteral("^Источник конфигурация окна «.+», не сохраненная в файл")))
                  .isEmpty(),
             qPrintable(joined(unsaved)));
}

// Asked to compare without a file, the dialog must not save a report that silently lacks it.
void TestReport::dialogWantsTheFileItCompares()
{
    ReportDialog dialog(QStringLiteral("источник"), QString());
    QPushButton* save = nullptr;
    for (QPushButton* b : dialog.findChildren<QPushButton*>()) {
        if (b->text() == QStringLiteral("Сохранить отчёт…"))
            save = b;
    }
    QVERIFY(save);
    auto* compare = dialog.findChild<QCheckBox*>();
    auto* file = dialog.findChild<QLineEdit*>();
    QVERIFY(compare && file);
    QVERIFY(save->isEnabled());
    compare->setChecked(true);
    QVERIFY(!save->isEnabled());
    file->setText(QStringLiteral("  "));
    QVERIFY(!save->isEnabled());
    file->setText(QStringLiteral("plan.lrcf"));
    QVERIFY(save->isEnabled());
    compare->setChecked(false);
    file->clear();
    QVERIFY(save->isEnabled());
    QCOMPARE(dialog.comparisonFile(), QString());
}

QTEST_MAIN(TestReport)
#include "tst_report.moc"

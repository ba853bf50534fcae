// The one version of a build, as each program prints it.

#include "model/programversion.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QtTest>

class TestVersion : public QObject
{
    Q_OBJECT

private slots:
    void projectVersionAndCommit();
    void programsPrintIt_data();
    void programsPrintIt();
    void simulatorRefusesOldFirmwareOption();
};

namespace {

struct Run
{
    int code = -1;
    QString out;
    QString err;
};

// As from a terminal of a machine without a display: --version and --help must not need one.
Run run(const QString& program, const QStringList& arguments)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    Run result;
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return result;
    result.code = process.exitCode();
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

} // namespace

void TestVersion::projectVersionAndCommit()
{
    const QString version = programVersion();
    QVERIFY2(version.startsWith(QStringLiteral(LURS_PROJECT_VERSION)), qPrintable(version));
    // The suffix, when there is one, is a commit; a package version takes it as it is.
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+(\\+g[0-9a-f]{7,})?$"))
                 .match(version)
                 .hasMatch(),
             qPrintable(version));
}

void TestVersion::programsPrintIt_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("name");
    QTest::newRow("configurator") << QStringLiteral(LURS_CONFIGURATOR) << "lurs-configurator";
    QTest::newRow("cli") << QStringLiteral(LURS_CLI) << "lurs-cli";
    QTest::newRow("sim") << QStringLiteral(LURS_SIM) << "lurs-sim";
}

void TestVersion::programsPrintIt()
{
    QFETCH(QString, program);
    QFETCH(QString, name);
    const Run version = run(program, {QStringLiteral("--version")});
    QCOMPARE(version.code, 0);
    QCOMPARE(version.out, versionLine(name));
    QCOMPARE(version.err, QString());

    // help2man reads the manual page from here, without a display as well.
    const Run help = run(program, {QStringLiteral("--help")});
    QCOMPARE(help.code, 0);
    QVERIFY2(help.out.contains(QStringLiteral("--version")), qPrintable(help.out));
}

void TestVersion::simulatorRefusesOldFirmwareOption()
{
    // Once the firmware: with a number after it, no module would start and nothing would say why.
    const Run old =
        run(QStringLiteral(LURS_SIM), {QStringLiteral("--tcp"), QStringLiteral("127.0.0.1:0"),
                                       QStringLiteral("--version"), QStringLiteral("21")});
    QCOMPARE(old.code, 2);
    QVERIFY2(old.err.contains(QStringLiteral("--firmware 21")), qPrintable(old.err));
    QCOMPARE(old.out, QString());
}

QTEST_GUILESS_MAIN(TestVersion)
#include "tst_version.moc"

/*
 * Tests JsonFile's reading and writing against real files in temporary folders. The read test is
 * table-driven: each row says what to put at the path (file contents, no file, or a folder) and
 * which status and member count to expect, and WarningRecorder checks that a failure reaches only
 * the outcome and never the log. The write tests check the indented output, that a smaller write
 * replaces a larger file without leaving other files, and that a write cut short by FileSizeLimit
 * leaves the old file unchanged byte for byte.
 */
#include "config/jsonfile.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
// Under AddressSanitizer these pause and resume leak detection around one call. In other builds
// they expand to nothing, so the test body is the same either way.
#define LURS_LSAN_DISABLE() __lsan_disable()
#define LURS_LSAN_ENABLE() __lsan_enable()
#else
#define LURS_LSAN_DISABLE()
#define LURS_LSAN_ENABLE()
#endif

namespace {

// Returns an empty array when the file cannot be opened, so a missing file and an empty file look
// the same to callers of this helper.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// True only when the file opened and every byte was written; a short write counts as a failure.
bool put(const QString& path, const QByteArray& data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// The 2000 entries make the indented text far larger than the 4096-byte limit in
// failedWriteKeepsOldFile and than the small object in writeReplacesWholeFile.
QJsonObject largeObject()
{
    QJsonArray channels;
    for (int i = 0; i < 2000; ++i)
        channels.append(QJsonObject{{"PWM", QString::number(i)}, {"BLOCK_VALUE", i % 2 == 0}});
    return {{"module", QJsonObject{{"DEV_ADDR", "7"}}}, {"submodules", channels}};
}

// Lets the process write at most `bytes` into any file while it lives.
class FileSizeLimit
{
public:
    // Only the soft limit is lowered; the saved hard limit is kept. SIGXFSZ is ignored first, so
    // going past the limit makes the write fail instead of ending the process. m_active stays
    // false if setrlimit refuses.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        limit.rlim_cur = bytes;
        m_active = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    // Puts back the limit and then the earlier SIGXFSZ handler, so the limit is gone before the
    // signal stops being ignored.
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_handler);
    }
    bool isActive() const { return m_active; }

private:
    // The limits that held at construction, restored by the destructor.
    rlimit m_saved{};
    void (*m_handler)(int) = nullptr;
    bool m_active = false;
};

// Records what reaches the log at warning level or above while it lives (a user sees that on
// stderr); everything else goes on as before.
class WarningRecorder
{
public:
    // The previous handler is kept so that record can pass every message on to it.
    WarningRecorder() { s_previous = qInstallMessageHandler(record); }
    ~WarningRecorder() { qInstallMessageHandler(s_previous); }
    static QStringList seen;

private:
    static void record(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        // Records warnings, critical and fatal messages; debug and info are not recorded.
        if (type != QtDebugMsg && type != QtInfoMsg)
            seen << message;
        // Every message is still forwarded, so what reaches stderr does not change.
        s_previous(type, context, message);
    }
    static QtMessageHandler s_previous;
};
// seen is static and shared by every recorder, so each test clears it before constructing one.
QStringList WarningRecorder::seen;
QtMessageHandler WarningRecorder::s_previous = nullptr;

} // namespace

class TestJsonFile : public QObject
{
    Q_OBJECT

private slots:
    void read_data();
    void read();
    void repeatedMembers();
    void writeAndReadBack();
    void writeReplacesWholeFile();
    void failedWriteKeepsOldFile();
    void writeToImpossiblePath_data();
    void writeToImpossiblePath();
};

void TestJsonFile::read_data()
{
    QTest::addColumn<QByteArray>(
        "data"); // file contents; "<none>" for no file, "<dir>" for a folder
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("members");

    // Converts the enum to int because the status column is int.
    const auto s = [](JsonFile::Status status) { return int(status); };
    QTest::newRow("missing file") << QByteArray("<none>") << s(JsonFile::Status::OpenFailed) << 0;
    QTest::newRow("a folder") << QByteArray("<dir>") << s(JsonFile::Status::OpenFailed) << 0;
    QTest::newRow("garbage") << QByteArray("\x01\xFFlrcf") << s(JsonFile::Status::NotJson) << 0;
    QTest::newRow("cut short") << QByteArray(R"({"module": {"DEV_ADDR": "5")")
                               << s(JsonFile::Status::NotJson) << 0;
    // A zero-byte file is NotJson, not an empty Ok object.
    QTest::newRow("empty file") << QByteArray() << s(JsonFile::Status::NotJson) << 0;
    QTest::newRow("array root") << QByteArray(R"([{"module": {}}])")
                                << s(JsonFile::Status::NotObject) << 0;
    QTest::newRow("empty object") << QByteArray("{}") << s(JsonFile::Status::Ok) << 0;
    // Two top-level members, so members is 2.
    QTest::newRow("configuration")
        << QByteArray(R"({"module": {}, "submodules": []})") << s(JsonFile::Status::Ok) << 2;
}

void TestJsonFile::read()
{
    QFETCH(QByteArray, data);
    QFETCH(int, status);
    QFETCH(int, members);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("module.lrcf"));
    // A folder at the file's path must fail to open just as a missing file does.
    if (data == "<dir>")
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("module.lrcf")));
    else if (data != "<none>")
        QVERIFY(put(path, data));
    // What went wrong is the outcome's, in Russian: nothing in English reaches stderr.
    WarningRecorder::seen.clear();
    const WarningRecorder recorder;
    JsonFile::Outcome outcome;
    const QJsonObject object = JsonFile::read(path, &outcome);
    // Nothing at warning level or above may be logged for any row, failing ones included.
    QCOMPARE(WarningRecorder::seen, QStringList());
    QCOMPARE(int(outcome.status), status);
    QCOMPARE(outcome.ok(), status == int(JsonFile::Status::Ok));
    // The message is empty exactly when the outcome is ok.
    QCOMPARE(outcome.message.isEmpty(), outcome.ok());
    QCOMPARE(object.size(), members);
    // Without an outcome the caller still gets the same object.
    if (status != int(JsonFile::Status::OpenFailed))
        QCOMPARE(JsonFile::read(path), object);
}

void TestJsonFile::repeatedMembers()
{
    // Found by fuzzing: a repeated key whose value is an object or an array. The last one wins;
    // Qt 5.15's parser leaks the value it replaces, which is not the reader's to fix.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.lrcf"));
    QVERIFY(put(path, R"({"module": {"DEV_ADDR": "1"}, "submodules": [1],
                          "module": {"DEV_ADDR": "2"}, "submodules": []})"));
    JsonFile::Outcome outcome;
    // Leak detection is off only for this read, so the rest of the test is still checked.
    LURS_LSAN_DISABLE();
    const QJsonObject object = JsonFile::read(path, &outcome);
    LURS_LSAN_ENABLE();
    QVERIFY(outcome.ok());
    // Both repeated keys resolve to their last value: DEV_ADDR "2" and an empty submodules array.
    QCOMPARE(object.value("module").toObject().value("DEV_ADDR"), QJsonValue("2"));
    QCOMPARE(object.value("submodules"), QJsonValue(QJsonArray()));
}

void TestJsonFile::writeAndReadBack()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.lrcf"));
    const QJsonObject object{{"module", QJsonObject{{"DEV_ADDR", "5"}, {"IP_1", "2560"}}},
                             {"submodules", QJsonArray{QJsonObject{{"TYPE_SUBMODULE", "9"}}}}};
    JsonFile::Outcome outcome;
    QVERIFY(JsonFile::write(object, path, &outcome));
    QVERIFY(outcome.ok());
    QVERIFY(outcome.message.isEmpty());
    // Indented text, one member a line.
    QVERIFY(contents(path).contains("\n        \"DEV_ADDR\": \"5\",\n"));
    QCOMPARE(JsonFile::read(path), object);
}

void TestJsonFile::writeReplacesWholeFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.lrcf"));
    QVERIFY(JsonFile::write(largeObject(), path));
    const QJsonObject small{{"module", QJsonObject{{"DEV_ADDR", "1"}}}};
    QVERIFY(JsonFile::write(small, path));
    // Exact equality shows that no tail of the larger earlier content is left behind.
    QCOMPARE(contents(path), QJsonDocument(small).toJson(QJsonDocument::Indented));
    // Only the target remains in the folder; no side file is left over.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"a.lrcf"});
}

void TestJsonFile::failedWriteKeepsOldFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.lrcf"));
    const QJsonObject old{{"module", QJsonObject{{"DEV_ADDR", "3"}}}, {"submodules", QJsonArray()}};
    QVERIFY(JsonFile::write(old, path));
    const QByteArray before = contents(path);

    // The disk fills up part way through the new content.
    JsonFile::Outcome outcome;
    bool written = true;
    {
        // The limit lives only in this block, so it is lifted before the checks below read the
        // file back.
        FileSizeLimit limit(4096);
        QVERIFY(limit.isActive());
        // largeObject's text is well past 4096 bytes, so the write runs into the limit part way
        // through.
        written = JsonFile::write(largeObject(), path, &outcome);
    }
    QVERIFY(!written);
    QCOMPARE(int(outcome.status), int(JsonFile::Status::WriteFailed));
    QVERIFY(!outcome.message.isEmpty());
    // The file on disk still holds exactly the old bytes.
    QCOMPARE(contents(path), before);
    QCOMPARE(JsonFile::read(path), old);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"a.lrcf"});
}

void TestJsonFile::writeToImpossiblePath_data()
{
    QTest::addColumn<QString>("relative");
    // A path whose folders do not exist; the next row names a folder the test creates.
    QTest::newRow("missing folder") << QStringLiteral("no/such/folder/a.lrcf");
    QTest::newRow("a folder") << QStringLiteral("folder");
}

void TestJsonFile::writeToImpossiblePath()
{
    QFETCH(QString, relative);

    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    WarningRecorder::seen.clear();
    const WarningRecorder recorder;
    JsonFile::Outcome outcome;
    QVERIFY(
        !JsonFile::write(QJsonObject{{"module", QJsonObject()}}, dir.filePath(relative), &outcome));
    QCOMPARE(WarningRecorder::seen, QStringList());
    QCOMPARE(int(outcome.status), int(JsonFile::Status::OpenFailed));
    // The message names the full path that failed.
    QVERIFY(outcome.message.contains(dir.filePath(relative)));
    // A failed write onto a folder leaves it a folder.
    QVERIFY(QFileInfo(dir.filePath(QStringLiteral("folder"))).isDir());
}

QTEST_GUILESS_MAIN(TestJsonFile)
#include "tst_jsonfile.moc"

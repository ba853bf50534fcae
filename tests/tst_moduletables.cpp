/*
 * Checks that ModuleTables derives the submodule and channel counts from the slot codes of the
 * module block, resets them when the block is emptied, and keeps copies independent of their
 * source. moduleBlock builds a zero block with the given slot codes from word 17 on, and each case
 * sets it through setModuleTable and reads the counts back.
 */
#include "model/moduletables.h"

#include <QLoggingCategory>
#include <QtTest>

namespace {
// Slot codes start at word 17; codes that would fall past the end of a shorter block are dropped.
QVector<quint16> moduleBlock(const QVector<quint16>& boards, int size = 23)
{
    QVector<quint16> block(size, 0);
    for (int s = 0; s < boards.size() && 17 + s < size; ++s)
        block[17 + s] = boards.at(s);
    return block;
}
} // namespace

class TestModuleTables : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void counts_data();
    void counts();
    void emptyTableLogs();
    void copiesAreIndependent();
};

void TestModuleTables::initTestCase()
{
    // Turns on debug output for the project's categories, so the debug line expected through
    // ignoreMessage is actually produced.
    QLoggingCategory::setFilterRules(
        QStringLiteral("lurs.*.debug=true")); // the tests assert debug lines
}

void TestModuleTables::counts_data()
{
    QTest::addColumn<QVector<quint16>>("block");
    QTest::addColumn<QVector<int>>("expected"); // submodules, AI, AO, DI, DO

    // A zero code is an empty slot: the six slots here hold five boards, hence five submodules.
    QTest::newRow("mixed") << moduleBlock({1, 5, 0, 9, 10, 11}) << QVector<int>{5, 6, 2, 6, 4};
    QTest::newRow("all kinds once")
        << moduleBlock({2, 3, 4, 6, 7, 8}) << QVector<int>{6, 6, 0, 4, 10};
    QTest::newRow("empty boards") << moduleBlock({}) << QVector<int>{0, 0, 0, 0, 0};
    // An unknown code still occupies its slot but brings no channels.
    QTest::newRow("unknown codes")
        << moduleBlock({12, 0, 0xFFFF, 4, 0, 0}) << QVector<int>{3, 4, 0, 0, 0};
    // Slot codes are present, yet every count is 0: a block shorter than 23 words yields no counts
    // at all.
    QTest::newRow("short block") << moduleBlock({4, 4, 4}, 22) << QVector<int>{0, 0, 0, 0, 0};
    // A block longer than 23 words is still counted: four DI6 boards give 22 discrete inputs, and
    // the DO code gives none of the other kinds.
    QTest::newRow("25-word block")
        << moduleBlock({6, 6, 6, 6, 10, 0}, 25) << QVector<int>{5, 0, 0, 22, 0};
}

void TestModuleTables::counts()
{
    QFETCH(QVector<quint16>, block);
    QFETCH(QVector<int>, expected);

    ModuleTables t;
    t.setModuleTable(block);
    // The table is stored as given, whatever its length.
    QCOMPARE(t.moduleTable(), block);
    QCOMPARE((QVector<int>{t.countSubmodules, t.countAI(), t.countAO(), t.countDI(), t.countDO()}),
             expected);

    // Debounce words: one bit per discrete input.
    const int words = (t.countDI() + 15) / 16;
    // One 16-bit word per 16 inputs, rounded up: 22 inputs give (22 + 15) / 16 = 2 words.
    QCOMPARE(words, t.countDI() == 0 ? 0 : (t.countDI() <= 16 ? 1 : 2));
}

void TestModuleTables::emptyTableLogs()
{
    ModuleTables t;
    t.setModuleTable(moduleBlock({4, 5, 6}));
    QCOMPARE(t.countSubmodules, 3);
    // Emptying the table must log exactly this debug line; a missing or different line fails the
    // test.
    QTest::ignoreMessage(QtDebugMsg, "ModuleTables::setModuleTable m_moduleTable.isEmpty()");
    t.setModuleTable({});
    QCOMPARE(t.countSubmodules, 0);
    QCOMPARE(t.countAI() + t.countAO() + t.countDI() + t.countDO(), 0);

    // A table never set has no counts and no tables, the same as an emptied one.
    const ModuleTables fresh;
    QCOMPARE(fresh.countSubmodules, 0);
    QVERIFY(fresh.moduleTable().isEmpty() && fresh.limitsAITable().isEmpty());
}

void TestModuleTables::copiesAreIndependent()
{
    ModuleTables source;
    source.setModuleTable(moduleBlock({5}));
    source.setLimitsAOTable({1, 2, 3, 4, 5, 6, 7, 8});
    source.setFlagsAITable({9, 9, 9, 9});

    // Copying also carries the counts derived from the module block.
    ModuleTables copy = source;
    QCOMPARE(copy.countAI(), 2);
    QCOMPARE(copy.countAO(), 2);
    // Changing the copy's tables and its module block must leave the source's tables and counts
    // untouched.
    copy.setLimitsAOTable({0});
    copy.setModuleTable(moduleBlock({1, 1}));

    // The source keeps its eight AO limit words although the copy was cut down to one.
    QCOMPARE(source.limitsAOTable(), (QVector<quint16>{1, 2, 3, 4, 5, 6, 7, 8}));
    QCOMPARE(source.countAO(), 2);
    QCOMPARE(source.countDO(), 0);
    QCOMPARE(copy.countDO(), 8);
    QCOMPARE(copy.flagsAITable(), source.flagsAITable());

    ModuleTables assigned;
    assigned = source;
    QCOMPARE(assigned.limitsAOTable(), source.limitsAOTable());
    QCOMPARE(assigned.countSubmodules, 1);
}

QTEST_APPLESS_MAIN(TestModuleTables)
#include "tst_moduletables.moc"

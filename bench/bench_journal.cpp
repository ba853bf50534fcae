// Times one journal append, flush and sync to disk included: a read record and the record of a
// full write of a six-board module (about 300 registers), each appended `runs` times to a
// journal in a fresh folder under DIR (default: the current folder, so that the disk is a real
// one and not a RAM file system).
//
// Usage: bench_journal [runs] [DIR]   (default 200 runs; median, 90th percentile and maximum)

#include "config/journal.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

QJsonObject record(int registers)
{
    QJsonObject r{{"action", registers ? "write" : "read"},
                  {"link", "TCP 127.0.0.1:1502"},
                  {"address", 1},
                  {"moduleType", "module"},
                  {"moduleVersion", "2.2"},
                  {"outcome", "done"}};
    if (registers) {
        QJsonArray list;
        for (int i = 0; i < registers; ++i)
            list.append(QJsonObject{
                {"block", "wT1300"}, {"register", 1300 + i}, {"before", i}, {"after", i + 1}});
        r.insert(QStringLiteral("file"), QStringLiteral("/home/user/modules/line-3/module.lrcf"));
        r.insert(QStringLiteral("registers"), list);
    }
    return r;
}

void run(const char* name, const QString& path, const QJsonObject& r, int runs)
{
    Journal journal(path);
    std::vector<double> ms;
    QString warning;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer clock;
        clock.start();
        if (!journal.append(r, &warning)) {
            std::fprintf(stderr, "%s\n", qPrintable(warning));
            return;
        }
        ms.push_back(clock.nsecsElapsed() / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%-22s median %6.2f ms   p90 %6.2f ms   max %6.2f ms   (%d appends)\n", name,
                ms[ms.size() / 2], ms[ms.size() * 9 / 10], ms.back(), runs);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const QString base = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QDir::currentPath();
    QTemporaryDir dir(QDir(base).filePath(QStringLiteral("bench_journal-XXXXXX")));
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot make a folder under %s\n", qPrintable(base));
        return 1;
    }
    std::printf("journal in %s\n", qPrintable(dir.path()));
    run("read record", dir.filePath(QStringLiteral("read.jsonl")), record(0), runs);
    run("write, 300 registers", dir.filePath(QStringLiteral("write.jsonl")), record(300), runs);
    return 0;
}

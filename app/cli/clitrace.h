#pragma once

#include "exchange/capturewriter.h"
#include "exchange/tracecsv.h"

#include <QObject>
#include <QTextStream>

#include <memory>

class CliOptions;

// lurs-cli's --trace and -v: every exchange of the run into a capture or CSV file, flushed as it
// ends, and one line on err for each.
class CliTrace : public QObject
{
    Q_OBJECT

public:
    explicit CliTrace(QTextStream* err, QObject* parent = nullptr);

    // Opens the file the options name and starts listening; false with the reason in error.
    bool start(const CliOptions& options, QString* error);
    // A write to the file failed during the run.
    bool failed() const { return m_failed; }

    static bool isCapture(const QString& path);

private:
    void onRecorded(const ExchangeRecord& record);

    QTextStream* m_err;
    bool m_verbose = false;
    bool m_headerShown = false;
    bool m_failed = false;
    QString m_path;
    std::unique_ptr<CaptureWriter> m_capture;
    std::unique_ptr<TraceCsv::Writer> m_csv;
};

/*
 * Copies each exchange recorded by the shared ExchangeMonitor to err as CSV lines when verbose,
 * and to the --trace file, whose extension picks the writer: .pcap or .pcapng gives a capture
 * file, anything else gives CSV. start() opens the file and subscribes only when some output wants
 * records. A failed file write is reported once and stops later file writes, not the command.
 */
#include "app/cli/clitrace.h"

#include "app/cli/clioptions.h"
#include "exchange/exchangemonitor.h"

CliTrace::CliTrace(QTextStream* err, QObject* parent) : QObject(parent), m_err(err) {}

bool CliTrace::isCapture(const QString& path)
{
    // The match ignores case, so "RUN.PCAPNG" counts as a capture.
    return path.endsWith(QLatin1String(".pcap"), Qt::CaseInsensitive) ||
           path.endsWith(QLatin1String(".pcapng"), Qt::CaseInsensitive);
}

bool CliTrace::start(const CliOptions& options, QString* error)
{
    m_verbose = options.verbose;
    m_path = options.trace;
    if (!m_path.isEmpty()) {
        if (isCapture(m_path)) {
            m_capture = std::make_unique<CaptureWriter>();
            if (!m_capture->open(m_path)) {
                *error = QStringLiteral("--trace %1: %2").arg(m_path, m_capture->errorString());
                return false;
            }
        } else {
            m_csv = std::make_unique<TraceCsv::Writer>();
            if (!m_csv->open(m_path)) {
                *error = QStringLiteral("--trace %1: %2").arg(m_path, m_csv->errorString());
                return false;
            }
        }
    }
    // With no trace file and no verbose output, nothing is connected and onRecorded never runs.
    if (m_capture || m_csv || m_verbose)
        connect(ExchangeMonitor::instance(), &ExchangeMonitor::recorded, this,
                &CliTrace::onRecorded);
    return true;
}

void CliTrace::onRecorded(const ExchangeRecord& record)
{
    if (m_verbose) {
        if (!m_headerShown) {
            *m_err << TraceCsv::headerLine().trimmed() << '\n';
            m_headerShown = true;
        }
        *m_err << TraceCsv::line(record).trimmed() << '\n';
        m_err->flush();
    }
    if (m_failed)
        return;
    // With verbose output but no file writer, written stays true, so nothing is reported.
    const bool written = m_capture ? m_capture->write(record) : m_csv ? m_csv->write(record) : true;
    if (!written) {
        // Said once; the command goes on, its exit status does not hide it.
        m_failed = true;
        *m_err << QStringLiteral("lurs-cli: --trace %1: %2")
                      .arg(m_path, m_capture ? m_capture->errorString() : m_csv->errorString())
               << '\n';
        m_err->flush();
    }
}

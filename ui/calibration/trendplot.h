#pragma once

#include <QDateTime>
#include <QHash>
#include <QVector>

#include <qwt_plot.h>

class QwtPlotCurve;

// A live plot of one channel's two values over the last minutes, newest at the right edge.
// Keeps the recent history of every channel it is fed, so switching channels shows their past
// at once; paused, it stops moving but keeps recording.
class TrendPlot : public QwtPlot
{
    Q_OBJECT

public:
    struct Sample
    {
        qint64 msecs; // since the epoch
        double value;
        double units;
    };

    explicit TrendPlot(QWidget* parent = nullptr);

    void setSpanSeconds(int seconds) { m_spanSeconds = seconds; }
    int spanSeconds() const { return m_spanSeconds; }

    // Records a sample of a channel; the plot follows if it shows that channel.
    void addSample(const void* channel, const Sample& sample);
    void showChannel(const void* channel, const QString& title);
    const void* channel() const { return m_channel; }
    QVector<Sample> history(const void* channel) const { return m_history.value(channel); }

    void setPaused(bool paused);
    bool isPaused() const { return m_paused; }

    QwtPlotCurve* valueCurve() const { return m_value; }
    QwtPlotCurve* unitsCurve() const { return m_units; }

private:
    void redraw();

    QHash<const void*, QVector<Sample>> m_history;
    const void* m_channel = nullptr;
    QwtPlotCurve* m_value;
    QwtPlotCurve* m_units;
    int m_spanSeconds = 300;
    bool m_paused = false;
    qint64 m_frozenAt = 0; // the right edge while paused
};

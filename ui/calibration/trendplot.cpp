/*
 * Plots the recent history of one channel as two curves: the unit value on the left axis and the
 * raw value on the right. addSample keeps a trimmed history per channel key. showChannel and
 * setPaused change what is shown. Each of them ends in redraw, which rebuilds both curves from the
 * shown channel's history, with x in seconds relative to a reference "now".
 */
#include "ui/calibration/trendplot.h"

#include <qwt_legend.h>
#include <qwt_plot_canvas.h>
#include <qwt_plot_curve.h>
#include <qwt_plot_grid.h>
#include <qwt_text.h>

#include <QPen>

TrendPlot::TrendPlot(QWidget* parent)
    : QwtPlot(parent), m_value(new QwtPlotCurve(tr("Значение"))),
      m_units(new QwtPlotCurve(tr("Значение в ед. изм.")))
{
    setCanvasBackground(Qt::white);
    QFont small = font();
    small.setPointSize(9);
    for (int axis : {QwtPlot::xBottom, QwtPlot::yLeft, QwtPlot::yRight})
        setAxisFont(axis, small);
    auto axisTitle = [&small](const QString& text) {
        QwtText t(text);
        t.setFont(small);
        return t;
    };
    setAxisTitle(QwtPlot::xBottom, axisTitle(tr("Время, с (0 — сейчас)")));
    setAxisTitle(QwtPlot::yLeft, axisTitle(tr("Значение в ед. изм.")));
    setAxisTitle(QwtPlot::yRight, axisTitle(tr("Значение")));
    enableAxis(QwtPlot::yRight);

    auto* grid = new QwtPlotGrid;
    grid->setMajorPen(QColor(220, 220, 220), 0, Qt::DotLine);
    grid->attach(this);

    m_units->setPen(QColor(0, 90, 200), 2);
    m_units->setYAxis(QwtPlot::yLeft);
    m_units->setRenderHint(QwtPlotItem::RenderAntialiased);
    m_units->attach(this);
    m_value->setPen(QColor(220, 110, 0), 1);
    m_value->setYAxis(QwtPlot::yRight);
    m_value->attach(this);

    auto* legend = new QwtLegend;
    legend->setFont(small);
    insertLegend(legend, QwtPlot::BottomLegend);
    // The starting axis before any data; redraw later sets it from the history.
    setAxisScale(QwtPlot::xBottom, -m_spanSeconds, 0);
    redraw();
}

void TrendPlot::addSample(const void* channel, const Sample& sample)
{
    QVector<Sample>& samples = m_history[channel];
    samples.append(sample);
    // Keep what the span shows, and not much more.
    const qint64 oldest = sample.msecs - qint64(m_spanSeconds) * 1000 * 2;
    int drop = 0;
    while (drop < samples.size() && samples.at(drop).msecs < oldest)
        ++drop;
    if (drop > 0)
        samples.remove(0, drop);
    // Samples for other channels, or taken while paused, are stored without replotting.
    if (channel == m_channel && !m_paused)
        redraw();
}

void TrendPlot::showChannel(const void* channel, const QString& title)
{
    m_channel = channel;
    QwtText t(title);
    QFont f = font();
    f.setPointSize(10);
    f.setBold(true);
    t.setFont(f);
    setTitle(t);
    redraw();
}

void TrendPlot::setPaused(bool paused)
{
    m_paused = paused;
    // Fixes the right edge of the plot at the moment of pausing; redraw uses it as "now".
    m_frozenAt = paused ? QDateTime::currentMSecsSinceEpoch() : 0;
    redraw();
}

void TrendPlot::redraw()
{
    const QVector<Sample> samples = m_history.value(m_channel);
    // When running, "now" is the newest sample's time, or the clock when there is no history.
    const qint64 now =
        m_paused ? m_frozenAt
                 : (samples.isEmpty() ? QDateTime::currentMSecsSinceEpoch() : samples.last().msecs);
    // A fresh trend fills the plot instead of huddling at its right edge.
    int shown = m_spanSeconds;
    if (!samples.isEmpty()) {
        const qint64 age = (now - samples.first().msecs) / 1000;
        // The window grows in 30 s steps, bounded to between 60 s and the span. Example: an age of
        // 45 s gives (1+1)*30 = 60, and an age of 130 s gives (4+1)*30 = 150.
        shown = int(qBound<qint64>(60, (age / 30 + 1) * 30, m_spanSeconds));
    }
    QVector<QPointF> values, units;
    values.reserve(samples.size());
    units.reserve(samples.size());
    for (const Sample& s : samples) {
        const double x = (s.msecs - now) / 1000.0;
        // Skips points outside the window; while paused, newer samples have x > 0 and are left
        // out.
        if (x < -shown || x > 0)
            continue;
        // A NaN value adds no point to that curve.
        if (!qIsNaN(s.value))
            values << QPointF(x, s.value);
        if (!qIsNaN(s.units))
            units << QPointF(x, s.units);
    }
    m_value->setSamples(values);
    m_units->setSamples(units);
    setAxisScale(QwtPlot::xBottom, -shown, 0);
    replot();
}

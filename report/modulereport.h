#pragma once

#include "model/moduletables.h"

#include <QDateTime>
#include <QString>
#include <QVector>

#include <memory>

class Module;
class QPainter;
class QPdfWriter;
class QTextDocument;

// The commissioning report of one module: where it was read from, its boards by slot, and every
// parameter of the module and of each board with its value as the tree shows it; with a file
// given, the file's value beside it and the differences marked. Written as PDF (A4, the header
// and the page number on every page, text kept as text) or as HTML.
class ModuleReport final
{
public:
    enum Format
    {
        Pdf,
        Html
    };

    // tables: the module as read, or a configuration as the model would write it.
    explicit ModuleReport(const ModuleTables& tables);
    ~ModuleReport();

    // The values are a module's, read over link at address.
    void setModule(const QString& link, int address);
    // The values are a configuration's, not a module's: path the file it came from (or the
    // window's title of a configuration never saved).
    void setConfiguration(const QString& path);
    // Adds the column of file's values (file as loaded; not changed).
    void setComparison(Module* file, const QString& path);
    void setCreated(const QDateTime& created) { m_created = created; }

    // What each page's header says.
    QString title() const;
    QString html() const;
    int differenceCount() const;
    // The document laid out on the PDF's pages, and their number.
    int pageCount() const;

    // .htm and .html are HTML, anything else PDF.
    static Format formatOf(const QString& path);
    // Replaces path whole or leaves it as it was; false with the reason in error.
    bool write(const QString& path, Format format, QString* error) const;
    QByteArray pdf() const;

private:
    struct Line
    {
        int slot = -1;
        int channel = -1;
        QString channelTitle;
        QString name;
        QString value;
        QString fileValue;
        bool differs = false;
    };
    QVector<Line> lines() const;
    int differenceCount(const QVector<Line>& lines) const;
    QString boardTable() const;
    QString parameterTable(const QVector<Line>& lines, int slot) const;
    // Lays the document out on the writer's pages and returns their number; paints them too
    // when painter is given.
    int layOut(QTextDocument* document, QPdfWriter* writer, QPainter* painter) const;

    ModuleTables m_tables;
    std::unique_ptr<Module> m_module; // the values shown
    std::unique_ptr<Module> m_file;   // the file's, as the module would hold them
    QString m_filePath;
    QString m_link;
    int m_address = 0;
    QString m_configurationPath;
    QDateTime m_created = QDateTime::currentDateTime();
};

/*
 * Builds a module's commissioning report from its register tables. The constructor turns the
 * tables into a Module through ConfigDiff. setModule or setConfiguration names the source, each
 * clearing the other's fields, and setComparison adds a second Module built from a file. lines
 * gathers every parameter row with its file value, html turns them into a summary and one table
 * per board, and layOut paints that HTML onto PDF pages with a header and a page footer. write
 * saves either form through CsvText::save.
 */
#include "report/modulereport.h"

#include "config/configdiff.h"
#include "config/configfile.h"
#include "config/csvtext.h"
#include "model/boards/submodule.h"
#include "model/channels/channel.h"
#include "model/enums.h"
#include "model/module.h"
#include "model/programversion.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <QPdfWriter>
#include <QTextDocument>

namespace {

const QString slotName = QStringLiteral("Слот субмодуля");
const char* const differsColor = "#ffecb3"; // as the comparison window marks a difference
const QString differsMark = QStringLiteral("≠");

// DejaVu comes with the program's dependencies and covers Cyrillic. Any letter spacing at all
// turns the font's ligatures off: "fi" in a file name stays two letters that a search finds,
// not one glyph a PDF reader gives back as U+FB01.
QFont reportFont(int pointSize)
{
    QFont font(QStringLiteral("DejaVu Sans"), pointSize);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.02);
    return font;
}

QFont bodyFont()
{
    return reportFont(8);
}

QFont marginFont()
{
    return reportFont(7);
}

// Every cell and heading passes through here, so a name holding < or & stays text.
QString escaped(const QString& text)
{
    return text.toHtmlEscaped();
}

// The first column (a parameter's name) may break into lines; the values stay on one line each,
// so a row reads, and pdftotext gives it back, as one line. widths: of the header's cells, in
// percent of the page.
QString rowOf(const QStringList& cells, bool differs, const char* tag = "td",
              const QList<int>& widths = {})
{
    // A differing row takes the comparison colour across all its cells. Widths are passed only for
    // the header row, and every cell after the first gets nowrap.
    QString out = differs ? QStringLiteral("<tr bgcolor=\"%1\">").arg(QLatin1String(differsColor))
                          : QStringLiteral("<tr>");
    for (int i = 0; i < cells.size(); ++i) {
        QString attributes;
        if (i < widths.size())
            attributes += QStringLiteral(" width=\"%1%\"").arg(widths.at(i));
        if (i > 0)
            attributes += QStringLiteral(" style=\"white-space: nowrap\"");
        out += QStringLiteral("<%1%2>%3</%1>")
                   .arg(QLatin1String(tag), attributes, escaped(cells.at(i)));
    }
    return out + QStringLiteral("</tr>\n");
}

// A channel's rows start under its name, across the table.
QString channelRow(const QString& title, int columns)
{
    return QStringLiteral("<tr><td colspan=\"%1\" bgcolor=\"#eeeeee\"><b>%2</b></td></tr>\n")
        .arg(columns)
        .arg(escaped(title));
}

QString tableStart()
{
    return QStringLiteral("<table border=\"1\" cellspacing=\"0\" cellpadding=\"3\" "
                          "width=\"100%\" style=\"border-collapse: collapse\">\n");
}

// Finds a board by its slot parameter, not by list position. A null module or an empty slot gives
// nullptr, and the first board in the list wins if two share a slot.
Submodule* boardAt(const Module* module, int slot)
{
    if (!module)
        return nullptr;
    for (Submodule* board : module->submodules()) {
        if (board->value(slotName).toInt() == slot)
            return board;
    }
    return nullptr;
}

// An empty slot reads as нет, so a board against an empty slot counts as a difference in
// boardTable and differenceCount.
QString boardName(const Module* module, int slot)
{
    const Submodule* board = boardAt(module, slot);
    return board ? typeSubmoduleName(board->submoduleType()) : QStringLiteral("нет");
}

// Example: slot 2, channel 0 and name X give 2/0/X. The module's own parameters sit under slot -1.
QString rowKey(int slot, int channel, const QString& name)
{
    return QStringLiteral("%1/%2/%3").arg(slot).arg(channel).arg(name);
}

} // namespace

ModuleReport::ModuleReport(const ModuleTables& tables)
    : m_tables(tables), m_module(ConfigDiff::moduleOf(tables))
{
}

ModuleReport::~ModuleReport() = default;

// title and html treat the report as read from a module only while m_configurationPath is empty
// and m_link is not.
void ModuleReport::setModule(const QString& link, int address)
{
    m_link = link;
    m_address = address;
    m_configurationPath.clear();
}

void ModuleReport::setConfiguration(const QString& path)
{
    m_configurationPath = path;
    m_link.clear();
    m_address = 0;
}

void ModuleReport::setComparison(Module* file, const QString& path)
{
    m_filePath = path;
    // A null file drops the comparison column; the path is still stored.
    if (!file) {
        m_file.reset();
        return;
    }
    // As a write would put the file into this module: over what it holds, when the boards are
    // the same (the comparison window's rule).
    const bool sameBoards = ConfigFile::verify(m_module.get(), file).isEmpty();
    // With different boards the file's own tables are used, so its values appear as loaded rather
    // than written over the module's.
    m_file = ConfigDiff::moduleOf(sameBoards ? file->writeToTables(m_tables)
                                             : ConfigDiff::tablesOf(file));
}

// Three forms: the module with its address; a path that names no existing file, taken as a window
// title; or the file's name without its folder.
QString ModuleReport::title() const
{
    const QString type = typeModuleName(m_tables.moduleTable().value(ModuleTables::WordType));
    if (m_configurationPath.isEmpty() && !m_link.isEmpty())
        return QStringLiteral("Отчёт о наладке: %1, адрес %2").arg(type).arg(m_address);
    // A configuration never saved has its window's title instead of a file.
    if (!QFileInfo(m_configurationPath).isFile())
        return QStringLiteral("Отчёт о наладке: %1, окно «%2»").arg(type, m_configurationPath);
    return QStringLiteral("Отчёт о наладке: %1, файл %2")
        .arg(type, QFileInfo(m_configurationPath).fileName());
}

// Works in two passes. The first indexes the file's rows by rowKey and flags each slot whose board
// differs. The second takes every parameter once from the module's comparison with itself and
// looks up its file value by the same key.
QVector<ModuleReport::Line> ModuleReport::lines() const
{
    QHash<QString, ConfigDiff::Row> fileRows;
    // One flag per slot; a set flag means the file has another board there.
    bool otherBoard[ModuleTables::SlotCount] = {};
    if (m_file) {
        for (const ConfigDiff::Row& row : ConfigDiff::rows(m_module.get(), m_file.get())) {
            if (row.board)
                otherBoard[row.slot] = true;
            else
                fileRows.insert(rowKey(row.slot, row.channel, row.name), row);
        }
    }
    QVector<Line> out;
    // Every parameter once: the module compared with itself.
    for (const ConfigDiff::Row& row : ConfigDiff::rows(m_module.get(), m_module.get())) {
        Line line;
        line.slot = row.slot;
        line.channel = row.channel;
        line.name = row.name;
        line.value = row.first;
        // Only channel rows get a title. When the board or the channel index is missing, the title
        // falls back to the index counted from 1, so channel 0 reads 1.
        if (row.channel >= 0) {
            const Submodule* board = boardAt(m_module.get(), row.slot);
            const Channel* channel = board ? board->channels().value(row.channel) : nullptr;
            // On the board as the tree names it, and in the module's own count of its kind.
            line.channelTitle = channel ? QStringLiteral("%1 (глобальный номер %2)")
                                              .arg(channel->title())
                                              .arg(channel->globalNumber())
                                        : QString::number(row.channel + 1);
        }
        if (m_file) {
            // A board the file does not have in this slot has no values to set beside these.
            if (row.slot >= 0 && otherBoard[row.slot]) {
                line.fileValue = QStringLiteral("—");
            } else {
                // A key the file lacks yields a default-constructed Row.
                const ConfigDiff::Row other =
                    fileRows.value(rowKey(row.slot, row.channel, row.name));
                line.fileValue = other.second;
                line.differs = other.differs;
            }
        }
        out.append(line);
    }
    return out;
}

int ModuleReport::differenceCount() const
{
    return differenceCount(lines());
}

// Counts differing parameters plus slots whose board names differ. Parameters of such a slot show
// — and are not marked, so each board difference counts once. Example: three differing values and
// one slot empty in the file give 4.
int ModuleReport::differenceCount(const QVector<Line>& lines) const
{
    int n = 0;
    for (const Line& line : lines)
        n += line.differs ? 1 : 0;
    for (int slot = 0; m_file && slot < ModuleTables::SlotCount; ++slot)
        n += boardName(m_module.get(), slot) != boardName(m_file.get(), slot) ? 1 : 0;
    return n;
}

// Two columns, or four with a comparison: the file's board and the ≠ mark, set when the two names
// differ as text.
QString ModuleReport::boardTable() const
{
    QString out = tableStart();
    QStringList head = {QStringLiteral("Слот"), QStringLiteral("Субмодуль")};
    QList<int> widths = {20, 80};
    if (m_file) {
        head << QStringLiteral("В файле") << QString();
        widths = {20, 38, 38, 4};
    }
    out +=
        QStringLiteral("<thead>") + rowOf(head, false, "th", widths) + QStringLiteral("</thead>\n");
    for (int slot = 0; slot < ModuleTables::SlotCount; ++slot) {
        QStringList cells = {slotLetter(slot), boardName(m_module.get(), slot)};
        bool differs = false;
        if (m_file) {
            cells << boardName(m_file.get(), slot);
            differs = cells.at(1) != cells.at(2);
            cells << (differs ? differsMark : QString());
        }
        out += rowOf(cells, differs);
    }
    return out + QStringLiteral("</table>\n");
}

QString ModuleReport::parameterTable(const QVector<Line>& lines, int slot) const
{
    QString out = tableStart();
    QStringList head = {QStringLiteral("Параметр"), QStringLiteral("Значение")};
    QList<int> widths = {55, 45};
    if (m_file) {
        head << QStringLiteral("В файле") << QString();
        widths = {40, 28, 28, 4};
    }
    // Repeated at the top of each page the table goes on to.
    out +=
        QStringLiteral("<thead>") + rowOf(head, false, "th", widths) + QStringLiteral("</thead>\n");
    // A channel heading goes in whenever the channel number changes between consecutive lines, so
    // lines of one channel must arrive together. Slot -1 selects the module's own parameters.
    int lastChannel = -1;
    for (const Line& line : lines) {
        if (line.slot != slot)
            continue;
        if (line.channel >= 0 && line.channel != lastChannel)
            out += channelRow(line.channelTitle, head.size());
        lastChannel = line.channel;
        QStringList cells = {line.name, line.value};
        if (m_file)
            cells << line.fileValue << (line.differs ? differsMark : QString());
        out += rowOf(cells, line.differs);
    }
    return out + QStringLiteral("</table>\n");
}

QString ModuleReport::html() const
{
    // fromModule uses the same test as title. all is built once and shared by the summary's count
    // and every table.
    const QVector<quint16> block = m_tables.moduleTable();
    const bool fromModule = m_configurationPath.isEmpty() && !m_link.isEmpty();
    const QVector<Line> all = lines();
    QString out = QStringLiteral("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
                                 "<title>%1</title></head>\n<body>\n<h2>%1</h2>\n")
                      .arg(escaped(title()));
    QList<QPair<QString, QString>> info = {
        {QStringLiteral("Дата и время"), m_created.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"))},
        {QStringLiteral("Программа"), QStringLiteral("Конфигуратор ЛУРС %1").arg(programVersion())},
    };
    if (fromModule) {
        info.append({QStringLiteral("Источник"), QStringLiteral("значения, считанные из модуля")});
        info.append({QStringLiteral("Подключение"), m_link});
        info.append({QStringLiteral("Адрес модуля"), QString::number(m_address)});
    } else {
        const bool file = QFileInfo(m_configurationPath).isFile();
        info.append({QStringLiteral("Источник"),
                     (file ? QStringLiteral("конфигурация из файла %1, не считанная из модуля")
                           : QStringLiteral("конфигурация окна «%1», не сохраненная в файл и не "
                                            "считанная из модуля"))
                         .arg(QDir::toNativeSeparators(m_configurationPath))});
        info.append(
            {QStringLiteral("Адрес модуля"),
             QStringLiteral("%1 (по конфигурации)").arg(block.value(ModuleTables::WordAddress))});
    }
    info.append(
        {QStringLiteral("Тип модуля"), typeModuleName(block.value(ModuleTables::WordType))});
    // The version word is divided by ten: 123 shows as 12.3.
    info.append({QStringLiteral("Версия ПО"),
                 QString::number(block.value(ModuleTables::WordVersion) / 10.0, 'f', 1)});
    if (m_file) {
        const int differences = differenceCount(all);
        info.append(
            {QStringLiteral("Сравнение с файлом"),
             QStringLiteral("%1: %2").arg(
                 QDir::toNativeSeparators(m_filePath),
                 differences
                     ? QStringLiteral("различий %1 (отмечены %2)").arg(differences).arg(differsMark)
                     : QStringLiteral("различий нет"))});
    }
    out += QStringLiteral("<table cellspacing=\"0\" cellpadding=\"2\">\n");
    for (const auto& item : qAsConst(info))
        out += QStringLiteral("<tr><td><b>%1</b></td><td>%2</td></tr>\n")
                   .arg(escaped(item.first), escaped(item.second));
    out += QStringLiteral("</table>\n");

    out += QStringLiteral("<h3>Субмодули по слотам</h3>\n") + boardTable();
    out += QStringLiteral("<h3>Параметры модуля</h3>\n") + parameterTable(all, -1);
    // Only occupied slots get a section, headed by the board's place text.
    for (int slot = 0; slot < ModuleTables::SlotCount; ++slot) {
        const Submodule* board = boardAt(m_module.get(), slot);
        if (!board)
            continue;
        out += QStringLiteral("<h3>%1</h3>\n").arg(escaped(board->place())) +
               parameterTable(all, slot);
    }
    return out + QStringLiteral("</body></html>\n");
}

int ModuleReport::layOut(QTextDocument* document, QPdfWriter* writer, QPainter* painter) const
{
    // The printable rectangle is in device pixels at the writer's resolution. The document is laid
    // out on the writer so its fonts measure as they will print.
    const QRectF paper = writer->pageLayout().paintRectPixels(writer->resolution());
    document->documentLayout()->setPaintDevice(writer);
    document->setDefaultFont(bodyFont());
    document->setHtml(html());
    const QFontMetricsF metrics(marginFont(), writer);
    const qreal line = metrics.height();
    // Header and footer each take two lines of the margin font, and the document's page height is
    // what remains, so its own pagination matches the PDF's pages.
    const qreal header = line * 2;
    const qreal footer = line * 2;
    const qreal width = paper.width();
    const qreal body = paper.height() - header - footer;
    document->setPageSize(QSizeF(width, body));
    const int pages = document->pageCount();
    // Without a painter only the count is wanted, as pageCount asks.
    if (!painter)
        return pages;
    const QString created = m_created.toString(QStringLiteral("dd.MM.yyyy HH:mm"));
    for (int page = 0; page < pages; ++page) {
        // The writer already has the first page; each later page is started here.
        if (page > 0)
            writer->newPage();
        painter->setFont(marginFont());
        painter->setPen(Qt::black);
        const QRectF top(0, 0, width, line);
        painter->drawText(top, Qt::AlignLeft | Qt::AlignVCenter, title());
        painter->drawText(top, Qt::AlignRight | Qt::AlignVCenter, created);
        painter->drawLine(QPointF(0, line * 1.3), QPointF(width, line * 1.3));
        painter->drawText(QRectF(0, paper.height() - line, width, line), Qt::AlignCenter,
                          QStringLiteral("Страница %1 из %2").arg(page + 1).arg(pages));
        painter->save();
        // Shifts the document so this page's slice lands under the header, then clips to that
        // slice. Example: with body 3000 px, page index 1 translates by header minus 3000 and
        // clips y 3000 to 6000.
        painter->translate(0, header - page * body);
        QAbstractTextDocumentLayout::PaintContext context;
        context.clip = QRectF(0, page * body, width, body);
        painter->setClipRect(context.clip);
        document->documentLayout()->draw(painter, context);
        painter->restore();
    }
    return pages;
}

namespace {

// pageCount and pdf both set up the writer here, so the counted pages match the printed ones: 300
// dpi, A4 portrait, 15 mm side margins and 12 mm top and bottom margins.
void setUpWriter(QPdfWriter* writer, const QString& title)
{
    writer->setResolution(300);
    writer->setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                      QMarginsF(15, 12, 15, 12), QPageLayout::Millimeter));
    writer->setTitle(title);
    writer->setCreator(QStringLiteral("Конфигуратор ЛУРС %1").arg(programVersion()));
}

} // namespace

int ModuleReport::pageCount() const
{
    // The buffer is never opened; nothing is painted, so the writer is used only to measure.
    QBuffer nowhere;
    QPdfWriter writer(&nowhere);
    setUpWriter(&writer, title());
    QTextDocument document;
    return layOut(&document, &writer, nullptr);
}

QByteArray ModuleReport::pdf() const
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        // The writer and painter live in this block so the painter's destructor ends painting and
        // the PDF is finished into bytes before they are returned.
        QPdfWriter writer(&buffer);
        setUpWriter(&writer, title());
        QTextDocument document;
        QPainter painter(&writer);
        layOut(&document, &writer, &painter);
    }
    return bytes;
}

ModuleReport::Format ModuleReport::formatOf(const QString& path)
{
    // The suffix test ignores case: report.HTM is HTML, and a path without a suffix is PDF.
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == QLatin1String("html") || suffix == QLatin1String("htm") ? Html : Pdf;
}

bool ModuleReport::write(const QString& path, Format format, QString* error) const
{
    const QByteArray bytes = format == Html ? html().toUtf8() : pdf();
    QString reason;
    // Empty output is taken as a failed PDF. error is written on every failure, so it must point
    // to a string.
    if (bytes.isEmpty()) {
        reason = QStringLiteral("документ PDF не создан");
    } else if (CsvText::save(bytes, path, &reason)) {
        return true;
    }
    *error = QStringLiteral("Не удалось записать отчёт %1: %2")
                 .arg(QDir::toNativeSeparators(path), reason);
    return false;
}

/*
 * Builds the "about" box as rich text: program name, version from programVersion and links. When a
 * help section is given, it adds a paragraph naming that section and the README found near the
 * executable. addHelpKey ties the standard help shortcut in any window to a modal box with that
 * window's section. The box keeps a fixed size policy and remembers its geometry under one
 * settings key.
 */
#include "ui/dialog.h"

#include "model/programversion.h"
#include "resources/initresources.h"
#include "ui/appsettings.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <QHBoxLayout>
#include <QIcon>
#include <QPushButton>
#include <QSpacerItem>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace {

const char* const aboutMarkdown = R"(**Конфигуратор ЛУРС**

Разработчик: ООО «Пример»

Версия программы: %1  
Дата выпуска: 09.2024

Сайт производителя: [https://example.com/](https://example.com/)  
ЛУРС-12: [https://example.com/lurs-12](https://example.com/lurs-12)  
Руководство: [Руководство по эксплуатации](https://example.com/lurs-12/manual.pdf)
)";

// Every paragraph gets the same zero-margin block style and one font family. Empty content gives
// an empty paragraph whose line break keeps one line of pointSize height; it serves as the spacer
// between groups.
QString paragraph(const QString& content, int pointSize = 12, bool bold = false)
{
    const QString style = QStringLiteral("margin-top:0px; margin-bottom:0px; margin-left:0px; "
                                         "margin-right:0px; -qt-block-indent:0; text-indent:0px;");
    if (content.isEmpty()) {
        return QStringLiteral("<p style=\"-qt-paragraph-type:empty; %1 font-family:'MS Shell Dlg "
                              "2'; font-size:%2pt;\"><br /></p>\n")
            .arg(style)
            .arg(pointSize);
    }
    return QStringLiteral("<p style=\"%1\"><span style=\"font-family:'MS Shell Dlg 2'; "
                          "font-size:%2pt;%3\">%4</span></p>\n")
        .arg(style)
        .arg(pointSize)
        .arg(bold ? QStringLiteral(" font-weight:600;") : QString())
        .arg(content);
}

// label stays plain text before the anchor. url and title are filled in one arg call, which
// replaces both markers in a single pass, so a percent sign in url is not taken for the title's
// marker.
QString link(const QString& label, const QString& url, const QString& title)
{
    return label + QStringLiteral("<a href=\"%1\"><span style=\"text-decoration: underline; "
                                  "color:#0000ff;\">%2</span></a>")
                       .arg(url, title);
}

// Section and path are HTML-escaped because they go into markup, and the path is shown with the
// platform's separators. Without a README the paragraph says so instead of naming a section.
QString helpHtml(const QString& section)
{
    const QString readme = Dialog::readmePath();
    if (readme.isEmpty())
        return paragraph(QStringLiteral("Справка: файл README.md не найден рядом с программой."),
                         10);
    return paragraph(
        QStringLiteral("Справка: раздел «%1» в файле %2")
            .arg(section.toHtmlEscaped(), QDir::toNativeSeparators(readme).toHtmlEscaped()),
        10);
}

// The body font is set once in the head, and each paragraph overrides family and size: 16 bold for
// the name, 12 for the rest and 10 for the help line.
QString aboutHtml(const QString& helpSection)
{
    QString html = QStringLiteral(
        "<html><head><meta name=\"qrichtext\" content=\"1\" /><style type=\"text/css\">\n"
        "p, li { white-space: pre-wrap; }\n"
        "</style></head><body style=\" font-family:'Segoe UI'; font-size:9pt; font-weight:400; "
        "font-style:normal;\">\n");
    html += paragraph(QStringLiteral("Конфигуратор ЛУРС"), 16, true);
    html += paragraph(QString());
    html += paragraph(QStringLiteral("Разработчик: ООО «Пример»"));
    html += paragraph(QString());
    html += paragraph(QStringLiteral("Версия программы: ") + programVersion());
    html += paragraph(QStringLiteral("Дата выпуска: 09.2024"));
    html += paragraph(QString());
    html += paragraph(link(QStringLiteral("Сайт производителя: "),
                           QStringLiteral("https://example.com/"),
                           QStringLiteral("https://example.com/")));
    html +=
        paragraph(link(QStringLiteral("ЛУРС-12: "), QStringLiteral("https://example.com/lurs-12"),
                       QStringLiteral("https://example.com/lurs-12")));
    html += paragraph(link(QStringLiteral("Руководство: "),
                           QStringLiteral("https://example.com/lurs-12/manual.pdf"),
                           QStringLiteral("Руководство по эксплуатации")));
    // The help paragraph and its spacer appear only when a section was given.
    if (!helpSection.isEmpty()) {
        html += paragraph(QString());
        html += helpHtml(helpSection);
    }
    html += QStringLiteral("</body></html>");
    return html;
}

} // namespace

// Looks in the executable's folder, then its parent and so on, four folders in all; cdUp fails at
// the file system root and ends the search early. Example: an executable in a/b/c/bin checks bin,
// c, b and a.
QString Dialog::readmePath()
{
    QDir dir(QCoreApplication::applicationDirPath());
    for (int level = 0; level < 4; ++level) {
        const QFileInfo readme(dir.filePath(QStringLiteral("README.md")));
        if (readme.isFile())
            return readme.absoluteFilePath();
        if (!dir.cdUp())
            break;
    }
    return QString();
}

void Dialog::addHelpKey(QWidget* window, const QString& helpSection)
{
    // The action belongs to the window and goes with it. The box is built anew on each press and
    // runs modally. helpSection is captured by value, so the lambda keeps its own copy.
    auto* help = new QAction(window);
    help->setShortcut(QKeySequence::HelpContents);
    QObject::connect(help, &QAction::triggered, window, [window, helpSection] {
        Dialog dialog(window, helpSection);
        dialog.exec();
    });
    window->addAction(help);
}

Dialog::Dialog(QWidget* parent, const QString& helpSection) : QDialog(parent)
{
    initResources();

    setObjectName(QStringLiteral("Dialog"));
    // Starts at 344 by 320; with a help section the maximum height rises from 320 to 400 to make
    // room for the extra paragraph.
    resize(344, 320);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setMinimumSize(0, 300);
    setMaximumSize(600, helpSection.isEmpty() ? 320 : 400);
    setWindowIcon(QIcon(QStringLiteral(":/images/img/logo.png")));
    setWindowTitle(QStringLiteral("О программе"));

    auto* verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));

    auto* textEdit = new QTextBrowser(this);
    textEdit->setObjectName(QStringLiteral("textEdit"));
    textEdit->setReadOnly(true);
    // Text can be selected and links followed by mouse or keyboard; setOpenExternalLinks makes a
    // clicked link open outside the program.
    textEdit->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse |
                                      Qt::LinksAccessibleByKeyboard);
    textEdit->setOpenExternalLinks(true);
    textEdit->setMarkdown(QString::fromUtf8(aboutMarkdown).arg(programVersion()));
    textEdit->setHtml(aboutHtml(helpSection));
    verticalLayout->addWidget(textEdit);

    auto* horizontalLayout = new QHBoxLayout();
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->addItem(
        new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    auto* pushButton = new QPushButton(QStringLiteral("Закрыть"), this);
    pushButton->setObjectName(QStringLiteral("pushButton"));
    horizontalLayout->addWidget(pushButton);
    verticalLayout->addLayout(horizontalLayout);

    connect(pushButton, &QPushButton::clicked, this, &QDialog::accept);
    AppSettings::rememberGeometry(this, QStringLiteral("aboutDialog"));
}

#include "HelpDialog.h"

#include "AboutDialog.h"
#include "Mustache.h"
#include "PageColours.h"
#include "base/Debug.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QGridLayout>
#include <QGuiApplication>
#include <QIcon>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryFile>
#include <QTextBrowser>
#include <QVariantHash>

namespace VNA {
namespace Help {

namespace {

// One set per process, made at the first help request and kept to the end.
struct HelpState
{
    QTemporaryFile tempFile; // holds the page on show; removed when the process ends
    bool fileCreated = false;
    QDialog *helpDialog = nullptr; // top-level, never deleted
    QTextBrowser *browser = nullptr;
};

HelpState &state()
{
    static HelpState s;
    return s;
}

// Opens the temporary file once. It is unique and readable by its owner only.
bool ensureTempFile()
{
    HelpState &s = state();
    if (s.fileCreated) {
        return true;
    }
    s.tempFile.setFileTemplate(QDir::tempPath() + "/varnule-audio-help-XXXXXX.html");
    if (!s.tempFile.open()) {
        Halvorn::getDebug() << "ERROR: Failed to open temporary file for Help template processing"
                            << Qt::endl;
        return false;
    }
    s.fileCreated = true;
    return true;
}

QVariantHash pageVariables()
{
    QVariantHash variables;
    variables["version"] = QStringLiteral(VNA_VERSION);
    variables["platform"] = QStringLiteral("linux");
    variables["linux"] = true;
    return variables;
}

// Gives the page the text colours that suit what the theme draws it on; true when they
// changed.
bool applyPageColours(QTextBrowser *browser)
{
    browser->ensurePolished();
    const QPalette palette = browser->palette();
    const QString css = PageColours::styleSheetFor(palette.color(QPalette::Base),
                                                   palette.color(QPalette::Text));
    if (browser->document()->defaultStyleSheet() == css) {
        return false;
    }
    browser->document()->setDefaultStyleSheet(css);
    return true;
}

// Draws the page again in new colours when the theme changes while it is shown.
class ThemeFollower : public QObject
{
public:
    explicit ThemeFollower(QTextBrowser *browser)
        : QObject(browser)
        , m_browser(browser)
    {
        browser->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_browser
            && (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
            && !m_browser->source().isEmpty() && applyPageColours(m_browser)) {
            m_browser->reload();
        }
        return false;
    }

private:
    QTextBrowser *m_browser;
};

// Shows a rendered page; the browser's source stays the temporary file from the second page
// on, so that case is a reload.
void loadInto(QTextBrowser *browser, const QUrl &url)
{
    const QUrl rendered = processUrl(url);
    applyPageColours(browser);
    if (browser->source() == rendered) {
        browser->reload();
    } else {
        browser->setSource(rendered, QTextDocument::HtmlResource);
    }
}

} // namespace

QUrl processUrl(const QUrl &url)
{
    const QString text = url.toString();
    Halvorn::getDebug() << "processUrl: url is " << text << Qt::endl;
    if (!text.startsWith(QLatin1String("qrc:"))) {
        Halvorn::getDebug() << "ERROR: qrc URL expected" << Qt::endl;
        return QUrl();
    }

    // "qrc:/help/x.html" is the resource ":/help/x.html"
    QFile resource(text.mid(3));
    if (!resource.open(QIODevice::ReadOnly)) {
        Halvorn::getDebug() << "ERROR: Unable to read from resource file " << text << Qt::endl;
        return QUrl();
    }
    QByteArray bytes = resource.readAll();
    if (const int zero = bytes.indexOf('\0'); zero != -1) {
        bytes.truncate(zero);
    }
    const QString templ = QString::fromUtf8(bytes);

    // Template errors are not fatal: the page shows what was rendered up to the error.
    Mustache::QtVariantContext context(pageVariables());
    Mustache::Renderer renderer;
    QString page = renderer.render(templ, &context);

    // Relative references (no leading "/", ":" or quote, and no ":" anywhere, so neither
    // "help:..." resources nor web links) are made absolute against the page's own folder.
    QString base = text;
    base.replace(QRegularExpression("([/:])[^/]*$"), "\\1");
    base.replace('\\', "\\\\");
    page.replace(QRegularExpression("((href|src)=\")([^/:\"][^:\"]*\")"), "\\1" + base + "\\3");

    if (!ensureTempFile()) {
        return QUrl();
    }
    QTemporaryFile &file = state().tempFile;
    file.seek(0);
    file.resize(0);
    file.write(page.toUtf8());
    file.flush();
    return QUrl::fromLocalFile(file.fileName());
}

QDialog *createHelpDialog(QWidget *, QUrl url)
{
    if (!ensureTempFile()) {
        return nullptr;
    }

    HelpState &s = state();
    if (!s.helpDialog) {
        auto *dialog = new QDialog(nullptr);
        dialog->setObjectName("help");
        dialog->setWindowTitle(QCoreApplication::translate("VNA::Help", "Varnule Audio - Help"));
        // Not a window that keeps the application running; hidden with the last one that does.
        dialog->setAttribute(Qt::WA_QuitOnClose, false);
        QObject::connect(qApp, &QGuiApplication::lastWindowClosed, dialog, &QWidget::hide);

        auto *layout = new QGridLayout(dialog);
        auto *browser = new QTextBrowser(dialog);
        browser->setOpenExternalLinks(true);
        new ThemeFollower(browser);
        layout->addWidget(browser, 0, 0);

        auto *buttons
                = new QDialogButtonBox(QDialogButtonBox::Close | QDialogButtonBox::Help, dialog);
        buttons->button(QDialogButtonBox::Close)->setIcon(QIcon());
        QPushButton *aboutButton = buttons->button(QDialogButtonBox::Help);
        aboutButton->setIcon(QIcon());
        aboutButton->setText(QCoreApplication::translate("VNA::Help", "About %1...")
                                     .arg(QCoreApplication::applicationName()));
        layout->addWidget(buttons, 1, 0);

        QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QWidget::hide);
        QObject::connect(buttons, &QDialogButtonBox::helpRequested, dialog, [dialog]() {
            auto *about = new AboutDialog(dialog, AboutDialog::about);
            about->open();
        });
        QObject::connect(browser, &QTextBrowser::anchorClicked, dialog,
                         [browser](const QUrl &link) { loadInto(browser, link); });

        if (const QScreen *screen = QGuiApplication::primaryScreen()) {
            const QRect available = screen->availableGeometry();
            dialog->resize(qMax(730, 2 * available.width() / 5),
                           qMax(600, 2 * available.height() / 3));
        } else {
            dialog->resize(730, 600);
        }

        s.helpDialog = dialog;
        s.browser = browser;
    }

    loadInto(s.browser, url);
    return s.helpDialog;
}

} // namespace Help
} // namespace VNA

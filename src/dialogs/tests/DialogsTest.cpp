// The help and about dialogs on the offscreen platform, with the application's own resources.
#include "AboutDialog.h"
#include "HelpDialog.h"
#include "PageColours.h"
#include "QtLeakSuppressions.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextTable>
#include <QTimer>
#include <QtTest>

#include <cstdlib>

namespace {

// The path depends on the organization and application names, so initTestCase() has to set them
// first. A log that does not exist yet reads as empty, which makes a `before` of 0 valid.
QString logText()
{
    QFile file(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
               + "/log/debug.log");
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Whether the debug log gained a line ending in text since `before` characters.
bool loggedSince(int before, const QString &text)
{
    // The "]: " in front and the line break behind make text match a whole message, not a part of
    // one. `before` counts decoded characters, as logText().length() does, not bytes of the file.
    return logText().mid(before).contains("]: " + text + "\n");
}

// The empty URL that processUrl() returns on failure names no local file, so the result is empty
// and callers can test for that alone.
QString fileText(const QUrl &url)
{
    QFile file(url.toLocalFile());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QStringList references(const QString &page)
{
    QStringList found;
    // The group takes in an empty target as well, and the matches keep their order on the page,
    // which lets a test compare the whole list.
    QRegularExpression re("(?:href|src)=\"([^\"]*)\"");
    for (auto it = re.globalMatch(page); it.hasNext();) {
        found << it.next().captured(1);
    }
    return found;
}

QTextBrowser *browserOf(QDialog *dialog)
{
    return dialog->findChild<QTextBrowser *>();
}

// The centre of the first anchor with this target, in viewport coordinates.
QPoint anchorPoint(QTextBrowser *browser, const QString &href)
{
    QTextDocument *doc = browser->document();
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        // A block is split into fragments wherever the character format changes, so a link's text
        // is a fragment of its own.
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.charFormat().isAnchor() && fragment.charFormat().anchorHref() == href) {
                QTextCursor cursor(doc);
                // The middle of the link's text keeps the click away from its edges, where
                // rounding could put it on a neighbour.
                cursor.setPosition(fragment.position() + fragment.length() / 2);
                // The page has to be scrolled before the rectangle is taken: cursorRect() is
                // relative to the viewport, and a link below the fold would otherwise give a point
                // outside it.
                browser->setTextCursor(cursor);
                browser->ensureCursorVisible();
                return browser->cursorRect(cursor).center();
            }
        }
    }
    // A negative x is how clickLink() learns that the page has no such link.
    return QPoint(-1, -1);
}

bool clickLink(QTextBrowser *browser, const QString &href)
{
    const QPoint point = anchorPoint(browser, href);
    if (point.x() < 0) {
        return false;
    }
    // The event goes to the viewport, the child widget that receives the mouse, and so runs the
    // browser's own link handling instead of just emitting its signal.
    QTest::mouseClick(browser->viewport(), Qt::LeftButton, {}, point);
    return true;
}

// A run of text on a page, with the colours it is drawn in.
struct Piece
{
    QString text;
    QColor foreground;
    QColor background;
};

// Every run of text of a laid-out page whose body text is `text` on `background`: a run's own
// colours where the page gives them, else those of its table cell, block or frame, else the
// body's.
QList<Piece> piecesOf(QTextDocument *doc, const QColor &text, const QColor &background)
{
    // A format that sets no colour has a brush of style NoBrush, whose colour means nothing, so
    // the fallback is taken.
    auto brushOr = [](const QBrush &brush, const QColor &otherwise) {
        return brush.style() == Qt::NoBrush ? otherwise : brush.color();
    };
    const QColor page = brushOr(doc->rootFrame()->frameFormat().background(), background);
    QList<Piece> pieces;
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        QColor blockBackground = page;
        QTextCursor cursor(block);
        if (QTextTable *table = cursor.currentTable()) {
            // The cell's colour replaces the page's, and the block's own background on the next
            // line replaces both.
            blockBackground = brushOr(table->cellAt(cursor).format().background(), page);
        }
        blockBackground = brushOr(block.blockFormat().background(), blockBackground);
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            QString t = fragment.text();
            // A picture stands in the text as this one character, so a run that holds only
            // pictures becomes empty and is skipped below.
            t.remove(QChar::ObjectReplacementCharacter); // pictures
            if (t.trimmed().isEmpty()) {
                continue;
            }
            const QTextCharFormat format = fragment.charFormat();
            pieces << Piece{t.trimmed(), brushOr(format.foreground(), text),
                            brushOr(format.background(), blockBackground)};
        }
    }
    return pieces;
}

// The pieces whose contrast is below 4.5:1, as "text: colour on colour (ratio)".
QStringList unreadable(const QList<Piece> &pieces)
{
    QStringList bad;
    for (const Piece &piece : pieces) {
        const double ratio = VNA::PageColours::contrastRatio(piece.foreground, piece.background);
        // Exactly 4.5 passes. For example, #505050 on white has luminances of about 0.080 and 1,
        // so the ratio is 1.05 / 0.130, about 8, while equal colours give 1.
        if (ratio < 4.5) {
            bad << QString("\"%1\": %2 on %3 (%4:1)")
                            .arg(piece.text.left(40), piece.foreground.name(),
                                 piece.background.name())
                            .arg(ratio, 0, 'f', 2);
        }
    }
    return bad;
}

// Gives an empty string when the theme has no sheet; the caller checks for it, since an empty
// sheet would quietly test the default look.
QString themeStyleSheet(const QString &theme)
{
    QFile file(":/qss/" + theme + ".qss");
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()) : QString();
}

} // namespace

// Records the URLs that the desktop would have opened.
class DesktopRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // QDesktopServices calls the handler by its name through the meta-object, so this must stay a
    // slot of a Q_OBJECT class and keep its name.
    void openUrl(const QUrl &url) { opened << url; }
};

// Qt Test runs the slots in the order of their declaration, in one process. They share the one
// help dialog and its temporary file, so each test that looks at a help page asks for it anew
// instead of relying on what an earlier one left on show.
class DialogsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The log's path, the settings and the dialogs' titles all derive from these names, so
        // they come before any test.
        QApplication::setOrganizationName("Trevanth Ltd");
        QApplication::setApplicationName("Varnule Audio");
        for (const char *prefix : {"help", "about", "icons"}) {
            // With this "about:about.html" resolves to ":/about/about.html"; without it the about
            // pages and the pictures named by prefix would not be found.
            QDir::setSearchPaths(prefix, {QString(":/") + prefix});
        }
        QApplication::setWindowIcon(QIcon(":/app-icon/vna-icon-other-256.png"));
    }

    // First: the temporary file is opened only once, so its failure must come before any
    // success.
    void noDialogWithoutATemporaryFile()
    {
        // Kept so that later tests get their temporary file where the environment wanted it.
        const QByteArray oldTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", "/proc"); // a folder in which not even root can make a file
        const int before = logText().length();
        // The failure leaves the file marked as not created and returns before a dialog is made,
        // so the next request starts afresh and can succeed.
        QCOMPARE(VNA::Help::createHelpDialog(nullptr, QUrl("qrc:/help/help.html")), nullptr);
        QVERIFY(loggedSince(before,
                            "ERROR: Failed to open temporary file for Help template processing"));
        // A null array means the variable was unset, an empty one that it was set to nothing; each
        // is put back as it was.
        if (oldTmp.isNull()) {
            qunsetenv("TMPDIR");
        } else {
            qputenv("TMPDIR", oldTmp);
        }
    }

    void loaderRefusesWhatIsNotAHelpResource_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("line");
        // The first two rows fail on the scheme. The third passes that check and fails on opening
        // ":/help/missing.html", which is the URL without its first three characters.
        QTest::newRow("file") << "file:///etc/passwd"
                              << "ERROR: qrc URL expected";
        QTest::newRow("web") << "https://trevanth.example/"
                             << "ERROR: qrc URL expected";
        QTest::newRow("missing page")
                << "qrc:/help/missing.html"
                << "ERROR: Unable to read from resource file qrc:/help/missing.html";
    }
    void loaderRefusesWhatIsNotAHelpResource()
    {
        QFETCH(QString, url);
        QFETCH(QString, line);
        const int before = logText().length();
        QVERIFY(VNA::Help::processUrl(QUrl(url)).isEmpty());
        // The URL is logged before it is judged, so this line is there for refused URLs too.
        QVERIFY(loggedSince(before, "processUrl: url is " + QUrl(url).toString()));
        QVERIFY2(loggedSince(before, line), qPrintable(logText().mid(before)));
    }

    void loaderRendersAndRewritesReferences()
    {
        const QUrl rendered = VNA::Help::processUrl(QUrl("qrc:/helptest/links.html"));
        QVERIFY(rendered.isLocalFile());
        const QString page = fileText(rendered);
        // The page's base is "qrc:/helptest/", so a relative "tempo.html" becomes
        // "qrc:/helptest/tempo.html". Targets with a colon or a leading slash do not match the
        // rewriting pattern, nor does an empty one, as the pattern needs at least one character.
        QCOMPARE(references(page),
                 QStringList({"qrc:/helptest/tempo.html", "qrc:/helptest/sub/page.html",
                              "qrc:/helptest/help.css", "help:snaps/linux/tempo-box.png",
                              "https://trevanth.example/", "/abs/page.html", ":/icons/x.png", ""}));
        // The variables include linux but no other system's name, so a section on an absent name
        // is dropped and an inverted one is kept.
        QVERIFY(page.contains("LINUX-ONLY"));
        QVERIFY(page.contains("NOT-MACOS"));
        QVERIFY(!page.contains("MACOS-ONLY"));
        QVERIFY(!page.contains("WINDOWS-ONLY"));
        QVERIFY(page.contains("v3.0.1"));

        // The rendered page is private to the user.
        const QFile::Permissions others
                = QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther;
        // The mask leaves out the owner's bits; one bit for group or others is enough to fail.
        QVERIFY((QFile::permissions(rendered.toLocalFile()) & others) == 0);
    }

    void templateErrorShowsTheTextBeforeIt()
    {
        const QString page
                = fileText(VNA::Help::processUrl(QUrl("qrc:/helptest/unterminated.html")));
        // The exact comparison shows that nothing from the unclosed section, nor any error text,
        // reaches the page.
        QCOMPARE(page, QString("<p>Shown before the section.</p>\n"));
    }

    // Every link of every page reachable from the entry page leads to a resource that exists,
    // or to the reserved example domain; every help page but the newer-version notice is
    // reachable.
    void everyLinkResolves()
    {
        QStringList queue{"qrc:/help/help.html"};
        // A page is marked when it is queued, not when it is read. Pages link back to the entry
        // page, so without this the walk would never end.
        QSet<QString> seen(queue.begin(), queue.end());
        while (!queue.isEmpty()) {
            const QString url = queue.takeFirst();
            // Each processUrl() call overwrites the same temporary file, so the text is taken out
            // before the next page is rendered.
            const QString page = fileText(VNA::Help::processUrl(QUrl(url)));
            QVERIFY2(!page.isEmpty(), qPrintable(url));
            // A leftover "{{" would be a template tag that was not rendered.
            QVERIFY2(!page.contains("{{"), qPrintable(url));
            for (const QString &ref : references(page)) {
                const QUrl target(ref);
                if (target.scheme() == "https") {
                    // Only the host's ending is checked; the test makes no network request.
                    QVERIFY2(target.host().endsWith(".example"), qPrintable(ref));
                    continue;
                }
                // processUrl() takes the whole URL text as a file name, so a "#part" at the end
                // would make the page unreadable.
                QVERIFY2(!ref.contains('#'), qPrintable(url + ": " + ref));
                // "qrc:/help/x.html" is tested as ":/help/x.html"; a "help:" name goes unchanged,
                // as QFile resolves it through the search paths.
                const QString file = ref.startsWith("qrc:") ? ref.mid(3) : ref;
                QVERIFY2(QFile::exists(file), qPrintable(url + ": " + ref));
                // Style sheets and pictures need only exist; just the HTML pages are rendered and
                // searched for more links.
                if (ref.startsWith("qrc:") && ref.endsWith(".html") && !seen.contains(ref)) {
                    seen.insert(ref);
                    queue << ref;
                }
            }
            if (url != "qrc:/help/help.html") {
                QVERIFY2(references(page).contains("qrc:/help/help.html"),
                         qPrintable(url + " has no way back"));
            }
        }
        // The walk finds broken links; comparing its result with the folder finds pages that no
        // link leads to.
        for (const QString &name : QDir(":/help").entryList({"*.html"}, QDir::Files)) {
            if (name != "newer.html") {
                QVERIFY2(seen.contains("qrc:/help/" + name), qPrintable(name));
            }
        }
        for (const QString &name : QDir(":/about").entryList({"*.html"}, QDir::Files)) {
            QFile about(":/about/" + name);
            QVERIFY(about.open(QIODevice::ReadOnly));
            // The about pages are read as they are, without rendering, so their references are
            // tested exactly as written.
            for (const QString &ref : references(QString::fromUtf8(about.readAll()))) {
                const QUrl target(ref);
                QVERIFY2(target.scheme() == "https" ? target.host().endsWith(".example")
                                                    : QFile::exists(ref),
                         qPrintable(name + ": " + ref));
            }
        }
    }

    void helpDialogShowsRenderedPagesAndFollowsLinks()
    {
        QDialog *dialog = VNA::Help::createHelpDialog(nullptr, QUrl("qrc:/help/help.html"));
        QVERIFY(dialog);
        QCOMPARE(dialog->objectName(), QString("help"));
        QCOMPARE(dialog->windowTitle(), QString("Varnule Audio - Help"));
        QVERIFY(!dialog->parent());
        // The size is two fifths of the screen's available width and two thirds of its height,
        // with these values as the floor: 1920 by 1080 gives 768 by 720, and a smaller screen can
        // give 730 by 600.
        QVERIFY(dialog->width() >= 730);
        QVERIFY(dialog->height() >= 600);
        auto *buttons = dialog->findChild<QDialogButtonBox *>();
        QVERIFY(buttons);
        // The standard Help button is reused under another label, so it is still looked up as
        // Help.
        QCOMPARE(buttons->button(QDialogButtonBox::Help)->text(),
                 QString("About Varnule Audio..."));
        QVERIFY(buttons->button(QDialogButtonBox::Close)->icon().isNull());

        dialog->show();
        // The clicks below need the laid-out positions of the links, which are final only once the
        // window is on show.
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        QTextBrowser *browser = browserOf(dialog);
        QVERIFY(browser->toPlainText().contains("Three steps to get going"));
        QVERIFY(browser->toPlainText().contains("Ctrl+O"));
        QVERIFY(!browser->toPlainText().contains("Cmd+O"));

        QVERIFY(clickLink(browser, "qrc:/help/tempo.html"));
        QTRY_VERIFY(browser->toPlainText().contains("Setting a tempo"));
        QVERIFY(!browser->toPlainText().contains("{{"));
        // A local file as source shows that the click went through processUrl() and that the
        // browser did not load the "qrc:" page, with its raw template tags, by itself.
        QVERIFY(browser->source().isLocalFile());

        QVERIFY(clickLink(browser, "qrc:/help/help.html"));
        // The source is the same file URL for each page, so the new text can only come from the
        // reload in loadInto().
        QTRY_VERIFY(browser->toPlainText().contains("Three steps to get going"));

        // a later Help request brings back the entry page, whatever was shown last
        QVERIFY(clickLink(browser, "qrc:/help/pitch.html"));
        QTRY_VERIFY(browser->toPlainText().contains("Formant preserving"));
        QCOMPARE(VNA::Help::createHelpDialog(nullptr, QUrl("qrc:/help/help.html")), dialog);
        // No waiting here: createHelpDialog() loads the page before it returns.
        QVERIFY(browser->toPlainText().contains("Three steps to get going"));

        // Close only hides; the same dialog comes back
        QTest::mouseClick(buttons->button(QDialogButtonBox::Close), Qt::LeftButton);
        QVERIFY(dialog->isHidden());
        QCOMPARE(VNA::Help::createHelpDialog(nullptr, QUrl("qrc:/help/help.html")), dialog);
        dialog->show();
        QVERIFY(dialog->isVisible());
    }

    void externalLinksGoToTheDesktop()
    {
        DesktopRecorder recorder;
        // From here on https links go to the recorder, so the test starts no web browser.
        QDesktopServices::setUrlHandler("https", &recorder, "openUrl");
        QDialog *dialog = VNA::Help::createHelpDialog(nullptr, QUrl("qrc:/help/copyrights.html"));
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        QTextBrowser *browser = browserOf(dialog);
        QVERIFY(browser->toPlainText().contains("Varnule Audio 3.0.1"));
        QVERIFY(browser->toPlainText().contains("PulseAudio"));

        QVERIFY(clickLink(browser, "https://trevanth.example/"));
        // Comparing the whole list also catches a link that is opened twice.
        QTRY_COMPARE(recorder.opened, QList<QUrl>{QUrl("https://trevanth.example/")});
        // The browser must stay on its page when it hands a link to the desktop.
        QVERIFY(browser->toPlainText().contains("Credits and licences"));
        // Gives later tests the usual handling of https links back.
        QDesktopServices::unsetUrlHandler("https");
    }

    void helpDialogOpensTheAboutDialog()
    {
        QDialog *dialog = VNA::Help::createHelpDialog(nullptr, QUrl("qrc:/help/help.html"));
        dialog->show();
        auto *buttons = dialog->findChild<QDialogButtonBox *>();
        QTest::mouseClick(buttons->button(QDialogButtonBox::Help), Qt::LeftButton);
        // The about dialog is found among the help dialog's children because it was made with that
        // dialog as its parent.
        auto *about = dialog->findChild<VNA::AboutDialog *>();
        QVERIFY(about);
        QVERIFY(about->isVisible());
        QCOMPARE(about->windowTitle(), QString("About Varnule Audio"));
        // The guarded pointer turns null when the dialog is deleted. That happens in the event
        // loop after the close, hence the waiting check below.
        QPointer<VNA::AboutDialog> watch(about);
        QTest::keyClick(about, Qt::Key_Return); // OK is the default button
        QTRY_VERIFY(watch.isNull());            // deleted on close
    }

    // Every text of every help and about page, in every theme, stands out from what it is
    // drawn on by at least 4.5:1. The pages are shown as a user meets them: the theme's style
    // sheet on the whole application, the about dialog opened from the help and from the
    // main window.
    void pagesAreReadableInEveryTheme_data()
    {
        QTest::addColumn<QString>("theme");
        for (const char *theme : {"day", "evening", "night"}) {
            QTest::newRow(theme) << theme;
        }
    }
    void pagesAreReadableInEveryTheme()
    {
        QFETCH(QString, theme);
        const QString sheet = themeStyleSheet(theme);
        QVERIFY(!sheet.isEmpty());

        // A page on show, and then the theme changes under it.
        QDialog *help = VNA::Help::createHelpDialog(nullptr, QUrl("qrc:/help/pitch.html"));
        qApp->setStyleSheet(sheet);
        help->show();
        QVERIFY(QTest::qWaitForWindowExposed(help));
        QTextBrowser *browser = browserOf(help);
        // A failed QVERIFY2 inside the lambda leaves only the lambda: the test is recorded as
        // failed, yet the remaining pages are still checked and reported.
        auto check = [browser](const QString &page) {
            const QPalette palette = browser->viewport()->palette();
            const QList<Piece> pieces = piecesOf(browser->document(), palette.color(QPalette::Text),
                                                 palette.color(QPalette::Base));
            // An empty or barely loaded page has no unreadable text either, so it must not count
            // as a pass.
            QVERIFY2(pieces.size() > 3, qPrintable(page));
            const QStringList bad = unreadable(pieces);
            QVERIFY2(bad.isEmpty(), qPrintable(page + ": " + bad.join("; ")));
        };
        // The page on show when the theme changed follows it.
        check("the page shown before");
        const QStringList pages = QDir(":/help").entryList({"*.html"});
        QVERIFY(pages.size() >= 12);
        for (const QString &page : pages) {
            // The signal is emitted directly, without a link to click. Its receiver runs at once
            // in this thread, so the page is loaded when check() looks at it.
            emit browser->anchorClicked(QUrl("qrc:/help/" + page));
            check(page);
        }

        QWidget mainWindow;
        // Style rules can select by object name and reach child dialogs through their parent, so
        // the stand-alone window carries a name; the failure message prints it too.
        mainWindow.setObjectName("vna");
        for (QWidget *parent : {static_cast<QWidget *>(help), &mainWindow}) {
            for (auto type :
                 {VNA::AboutDialog::about, VNA::AboutDialog::welcome, VNA::AboutDialog::whatsNew}) {
                auto *about = new VNA::AboutDialog(parent, type);
                about->show();
                int labels = 0;
                for (QLabel *label : about->findChildren<QLabel *>()) {
                    // The icon's label holds a pixmap and no text.
                    if (label->text().isEmpty()) {
                        continue;
                    }
                    ++labels;
                    // QLabel does not expose its document, so the same HTML, style rules included,
                    // is laid out again in one that can be searched.
                    QTextDocument doc;
                    doc.setDefaultFont(label->font());
                    doc.setHtml(label->text());
                    const QPalette palette = label->palette();
                    // These are the two roles from which the dialog picked its colours, so text
                    // and background are judged as the label draws them.
                    const QStringList bad
                            = unreadable(piecesOf(&doc, palette.color(label->foregroundRole()),
                                                  palette.color(label->backgroundRole())));
                    QVERIFY2(bad.isEmpty(),
                             qPrintable(QString("about %1 from %2: %3")
                                                .arg(int(type))
                                                .arg(parent->objectName(), bad.join("; "))));
                }
                // Both texts must have been examined; a missing page would otherwise pass
                // unnoticed.
                QCOMPARE(labels, 2);
                // The dialog was never closed, so its delete-on-close has not run and it is freed
                // here.
                delete about;
            }
        }
        help->hide();
        // The style sheet belongs to the whole application and would carry over into later tests.
        qApp->setStyleSheet(QString());
    }

    // The about page says where the Help button is: among the detailed options.
    void aboutPageSaysWhereHelpIs()
    {
        auto *about = new VNA::AboutDialog(nullptr, VNA::AboutDialog::about);
        QString text;
        for (QLabel *label : about->findChildren<QLabel *>()) {
            // The two texts are joined, so it does not matter which of them holds the words.
            text += label->text();
        }
        delete about;
        QVERIFY(!text.contains("Help button in the main window"));
        QVERIFY(text.contains("detailed options"));
        QVERIFY(text.contains("F1"));
    }

    void aboutKinds_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("introPart");
        QTest::addColumn<QString>("morePart");
        QTest::newRow("about") << int(VNA::AboutDialog::about) << "About Varnule Audio"
                               << "2021-2022"
                               << "tap tempo";
        QTest::newRow("welcome") << int(VNA::AboutDialog::welcome) << "Welcome"
                                 << "Welcome to Varnule Audio v3.0.1"
                                 << "Open...";
        // This kind sets no title of its own and keeps the application's name.
        QTest::newRow("what's new") << int(VNA::AboutDialog::whatsNew) << "Varnule Audio"
                                    << "What's new in Varnule Audio v3.0.1"
                                    << "finer engine";
    }
    void aboutKinds()
    {
        QFETCH(int, type);
        QFETCH(QString, title);
        QFETCH(QString, introPart);
        QFETCH(QString, morePart);
        auto *dialog = new VNA::AboutDialog(nullptr, VNA::AboutDialog::Type(type));
        QPointer<VNA::AboutDialog> watch(dialog);
        QCOMPARE(dialog->windowTitle(), title);
        QVERIFY(dialog->testAttribute(Qt::WA_DeleteOnClose));
        QVERIFY(dialog->isModal());
        QVERIFY2(dialog->introText().contains(introPart), qPrintable(dialog->introText()));
        QVERIFY(dialog->introText().contains("v3.0.1"));
        // Marks left in the text would mean that the constructor's replacements did not run on it.
        QVERIFY(!dialog->introText().contains("@VERSION@"));
        QVERIFY(!dialog->introText().contains("@YEAR@"));
        QVERIFY2(dialog->moreText().contains(morePart), qPrintable(dialog->moreText()));
        QCOMPARE(dialog->findChildren<QLabel *>().count(), 3); // icon, intro, more
        dialog->open();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        dialog->close();
        QTRY_VERIFY(watch.isNull());
    }

    void eachWelcomeRaisesTheCount()
    {
        auto count = [] {
            // A new QSettings for each call reads the value as stored at that moment; its group
            // ends with the object.
            QSettings settings;
            settings.beginGroup("General");
            return settings.value("welcome-count", 0).toInt();
        };
        // Earlier tests have made welcome dialogs too, so only the rise from here is checked.
        const int first = count();
        // The dialog is never shown: making it is what counts.
        delete new VNA::AboutDialog(nullptr, VNA::AboutDialog::welcome);
        QCOMPARE(count(), first + 1);
        delete new VNA::AboutDialog(nullptr, VNA::AboutDialog::welcome);
        QCOMPARE(count(), first + 2);
        delete new VNA::AboutDialog(nullptr, VNA::AboutDialog::about);
        QCOMPARE(count(), first + 2);
    }

    void otherKindNeedsAnIntro()
    {
        const int before = logText().length();
        // Owned by a smart pointer, which is right only because the dialog is never closed;
        // closing would delete it as well.
        std::unique_ptr<VNA::AboutDialog> empty(
                new VNA::AboutDialog(nullptr, VNA::AboutDialog::other));
        QVERIFY(loggedSince(before,
                            "ERROR: AboutDialog::exec called with Type::other and no "
                            "introTextOverride"));
        // The constructor returned before it made any label, layout or button.
        QVERIFY(empty->findChildren<QWidget *>().isEmpty());
        QCOMPARE(empty->windowTitle(), QString("Varnule Audio"));

        std::unique_ptr<VNA::AboutDialog> given(new VNA::AboutDialog(
                nullptr, VNA::AboutDialog::other, "<b>Given @VERSION@</b>", "More"));
        // An override gets the version filled in just as a page does, with the "v" added by the
        // replacement.
        QCOMPARE(given->introText(), QString("<b>Given v3.0.1</b>"));
        QCOMPARE(given->moreText(), QString("More"));
    }

    void missingAboutPagesAreWarnedAbout()
    {
        // With no folders behind the prefix, no "about:" file can be opened.
        QDir::setSearchPaths("about", {});
        const int before = logText().length();
        std::unique_ptr<VNA::AboutDialog> dialog(
                new VNA::AboutDialog(nullptr, VNA::AboutDialog::about));
        // Restored before the checks, so that a failing one does not leave later tests without
        // their pages.
        QDir::setSearchPaths("about", {":/about"});
        QVERIFY(loggedSince(before, "WARNING: Help file about:about-top.html not found"));
        QVERIFY(loggedSince(before, "WARNING: Help file about:about.html not found"));
        // Follows from the two warnings above: with neither page read, both texts are empty.
        QVERIFY(loggedSince(before, "WARNING: introDoc and moreDoc both empty!"));
        QCOMPARE(dialog->findChildren<QLabel *>().count(), 1); // the icon only
    }

    // Last: it runs the application's event loop to its end.
    void closingTheMainWindowEndsTheApplicationWithHelpShown()
    {
        QWidget mainWindow;
        mainWindow.show();
        QDialog *dialog = VNA::Help::createHelpDialog(nullptr, QUrl("qrc:/help/help.html"));
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        // The timer fires only once exec() runs, so the window closes inside the event loop, as it
        // would for a user.
        QTimer::singleShot(0, &mainWindow, &QWidget::close);
        // Should the help dialog keep the application running, this ends the loop after ten
        // seconds with 1, and the comparison below fails instead of hanging.
        QTimer::singleShot(10000, qApp, [] { QCoreApplication::exit(1); });
        QCOMPARE(QApplication::exec(), 0);
        // The help dialog does not count as a window that keeps the application alive, so
        // lastWindowClosed is emitted while it is still on show, and that signal hides it.
        QVERIFY(dialog->isHidden());
    }
};

QTEST_MAIN(DialogsTest)
#include "DialogsTest.moc"

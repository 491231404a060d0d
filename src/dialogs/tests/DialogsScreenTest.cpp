// The help and about dialogs on a real X server (VNA_XVFB_DISPLAY): each is shown, taken from
// the screen and written as a PNG into the build tree for a person to look at
// (help-entry.png, help-topic.png, about.png, welcome.png), and in each theme the entry page,
// its Keyboard table and the about dialog (help-entry-day.png, help-keyboard-night.png,
// about-evening.png, ...).
#include "AboutDialog.h"
#include "GlLibraries.h"
#include "HelpDialog.h"
#include "QtLeakSuppressions.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QtTest>

#include <cstdlib>

namespace {

QImage grabFromScreen(QWidget *window)
{
    QApplication::processEvents();
    QTest::qWait(200);
    return window->screen()
            ->grabWindow(0, window->x(), window->y(), window->width(), window->height())
            .toImage();
}

// How many distinct colours the picture has: a blank or unpainted window has one or two.
int colourCount(const QImage &image)
{
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2) {
            colours.insert(image.pixel(x, y));
        }
    }
    return colours.size();
}

void save(const QImage &image, const QString &name)
{
    const QString path = QDir(VNA_SCREEN_DIR).filePath(name);
    QVERIFY2(image.save(path), qPrintable(path));
}

} // namespace

class DialogsScreenTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("VNA_XVFB_DISPLAY")) {
            QSKIP("no X server (VNA_XVFB_DISPLAY is not set)");
        }
        QApplication::setOrganizationName("Trevanth Ltd");
        QApplication::setApplicationName("Varnule Audio");
        for (const char *prefix : {"help", "about", "icons"}) {
            QDir::setSearchPaths(prefix, {QString(":/") + prefix});
        }
        QApplication::setWindowIcon(QIcon(":/app-icon/vna-icon-other-256.png"));
    }

    void helpPages()
    {
        QDialog *dialog = VNA::Help::createHelpDialog(nullptr, QUrl("qrc:/help/help.html"));
        QVERIFY(dialog);
        dialog->move(0, 0);
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        const QImage entry = grabFromScreen(dialog);
        save(entry, "help-entry.png");
        QVERIFY(colourCount(entry) > 20);

        QTextBrowser *browser = dialog->findChild<QTextBrowser *>();
        emit browser->anchorClicked(QUrl("qrc:/help/pitch.html"));
        QTRY_VERIFY(browser->toPlainText().contains("Formant preserving"));
        const QImage topic = grabFromScreen(dialog);
        save(topic, "help-topic.png");
        QVERIFY(topic != entry);
        dialog->hide();
        // The help's window on the X server set up no GL driver.
        QCOMPARE(QString::fromStdString(vnatest::glDriversOf()), QString());
    }

    // The pages as a user of each theme sees them: the theme's style sheet on the whole
    // application, the about dialog opened from the help.
    void themedPages_data()
    {
        QTest::addColumn<QString>("theme");
        for (const char *theme : {"day", "evening", "night"}) {
            QTest::newRow(theme) << theme;
        }
    }
    void themedPages()
    {
        QFETCH(QString, theme);
        QFile sheet(":/qss/" + theme + ".qss");
        QVERIFY(sheet.open(QIODevice::ReadOnly));
        qApp->setStyleSheet(QString::fromLatin1(sheet.readAll()));

        QDialog *dialog = VNA::Help::createHelpDialog(nullptr, QUrl("qrc:/help/help.html"));
        dialog->move(0, 0);
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        save(grabFromScreen(dialog), "help-entry-" + theme + ".png");

        // The Keyboard table at the top of the view.
        QTextBrowser *browser = dialog->findChild<QTextBrowser *>();
        QTextDocument *doc = browser->document();
        QTextBlock block = doc->begin();
        while (block.isValid() && block.text() != "Keyboard") {
            block = block.next();
        }
        QVERIFY(block.isValid());
        browser->verticalScrollBar()->setValue(
                int(doc->documentLayout()->blockBoundingRect(block).top()));
        save(grabFromScreen(dialog), "help-keyboard-" + theme + ".png");

        auto *about = new VNA::AboutDialog(dialog, VNA::AboutDialog::about);
        about->move(0, 0);
        about->open();
        QVERIFY(QTest::qWaitForWindowExposed(about));
        save(grabFromScreen(about), "about-" + theme + ".png");
        about->close();
        dialog->hide();
        qApp->setStyleSheet(QString());
    }

    void aboutDialogs_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("file");
        QTest::newRow("about") << int(VNA::AboutDialog::about) << "about.png";
        QTest::newRow("welcome") << int(VNA::AboutDialog::welcome) << "welcome.png";
    }
    void aboutDialogs()
    {
        QFETCH(int, type);
        QFETCH(QString, file);
        auto *dialog = new VNA::AboutDialog(nullptr, VNA::AboutDialog::Type(type));
        dialog->move(0, 0);
        dialog->open();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        const QImage image = grabFromScreen(dialog);
        save(image, file);
        QVERIFY(colourCount(image) > 20);
        // the whole text fits: no label is cut short by the dialog's size
        for (QLabel *label : dialog->findChildren<QLabel *>()) {
            QVERIFY(label->height() >= label->heightForWidth(label->width()) - 1
                    || !label->wordWrap());
        }
        dialog->close();
    }
};

int main(int argc, char **argv)
{
    const QByteArray display = qgetenv("VNA_XVFB_DISPLAY");
    if (!display.isEmpty()) {
        qputenv("DISPLAY", display);
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    QApplication app(argc, argv);
    DialogsScreenTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "DialogsScreenTest.moc"

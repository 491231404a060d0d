/*
 * Builds a modal dialog in its constructor: the kind picks a title and two page names, overrides
 * or files from the "about:" search path give the two texts, and each non-empty text becomes a
 * rich-text label with style rules put in front. The texts are settled before any widget is made,
 * so introText() and moreText() give them without those rules. The search path and the
 * application's name and icon have to be set beforehand.
 */
#include "AboutDialog.h"

#include "PageColours.h"

#include "base/Debug.h"
#include "halvorngui/ScaledSize.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSpacerItem>

namespace VNA {

namespace {

// A page's text: the file up to its first zero byte, as UTF-8; empty (with a warning) when it
// cannot be read.
QString readPage(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        Halvorn::getDebug() << "WARNING: Help file " << path << " not found" << Qt::endl;
        return QString();
    }
    QByteArray bytes = file.readAll();
    if (const int zero = bytes.indexOf('\0'); zero != -1) {
        bytes.truncate(zero);
    }
    return QString::fromUtf8(bytes);
}

QString pagePath(const QString &name)
{
    // Qt looks "about:" up in the search paths set for that prefix; "about-top" becomes
    // "about:about-top.html".
    return "about:" + name + ".html";
}

// Labels load no linked style sheets, so the pages' shared one goes in front of each text,
// with the colours that suit what the theme draws the label on.
QString styled(const QString &text, QLabel *label)
{
    // A style sheet's palette reaches a widget when it is polished, normally at its first show;
    // without this the colours would be picked for the default palette.
    label->ensurePolished();
    const QPalette palette = label->palette();
    QString css = PageColours::styleSheetFor(palette.color(label->backgroundRole()),
                                             palette.color(label->foregroundRole()));
    QFile file("about:about.css");
    if (file.open(QIODevice::ReadOnly)) {
        // The computed colours go last, so that at equal specificity they win over the shared
        // sheet; if that sheet cannot be read, they stand alone.
        css = QString::fromUtf8(file.readAll()) + css;
    }
    return "<style>" + css + "</style>" + text;
}

} // namespace

AboutDialog::AboutDialog(QWidget *parent, Type type, QString introTextOverride,
                         QString moreTextOverride)
    : QDialog(parent)
{
    // Closing frees the dialog, so one that is to be closed must be made with new.
    setAttribute(Qt::WA_DeleteOnClose);

    if (type == welcome) {
        QSettings settings;
        settings.beginGroup("General");
        const int count = settings.value("welcome-count", 0).toInt();
        // The count rises on construction, whether or not the dialog is ever shown; the first
        // welcome stores 1.
        settings.setValue("welcome-count", count + 1);
        settings.endGroup();
    }

    const QString appName = QCoreApplication::applicationName();
    // Set ahead of the switch so that the early return for kind other still leaves a title.
    setWindowTitle(appName);
    QString title = appName;
    QString topPage;
    QString contentPage;
    switch (type) {
    case about:
        topPage = "about-top";
        contentPage = "about";
        title = tr("About %1").arg(appName);
        break;
    case welcome:
        topPage = "welcome-top";
        contentPage = "welcome";
        title = tr("Welcome");
        break;
    case whatsNew:
        topPage = "whatsnew-top";
        contentPage = "whatsnew";
        break;
    case other:
        if (introTextOverride.isEmpty()) {
            Halvorn::getDebug()
                    << "ERROR: AboutDialog::exec called with Type::other and no introTextOverride"
                    << Qt::endl;
            // At this point no layout, label or button exists and the dialog has not been made
            // modal.
            return;
        }
        break;
    }
    setWindowTitle(title);

    if (!introTextOverride.isEmpty()) {
        m_intro = introTextOverride;
    } else if (!topPage.isEmpty()) {
        m_intro = readPage(pagePath(topPage));
    }
    if (!moreTextOverride.isEmpty()) {
        m_more = moreTextOverride;
    } else if (!contentPage.isEmpty()) {
        m_more = readPage(pagePath(contentPage));
    }
    // Overrides pass through here too; the longer text keeps such marks as they are.
    m_intro.replace("@VERSION@", QString("v%1").arg(VNA_VERSION));
    m_intro.replace("@YEAR@", "2022");
    if (m_intro.isEmpty() && m_more.isEmpty()) {
        Halvorn::getDebug() << "WARNING: introDoc and moreDoc both empty!" << Qt::endl;
    }

    const Halvorn::ScaledSize scaled;
    auto *iconLabel = new QLabel(this);
    iconLabel->setObjectName("aboutIcon");
    iconLabel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    const int iconSize = scaled.scalePixels(64);
    iconLabel->setPixmap(QApplication::windowIcon().pixmap(iconSize, iconSize));
    iconLabel->setContentsMargins(4, 12, 0, 12);

    auto *layout = new QGridLayout(this);
    // The icon spans the rows of both texts, which go in column 2; a spacer row and the button row
    // follow.
    layout->addWidget(iconLabel, 0, 0, 2, 1, Qt::AlignTop);

    if (!m_intro.isEmpty()) {
        auto *introLabel = new QLabel(this);
        introLabel->setObjectName("aboutIntro");
        introLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        introLabel->setOpenExternalLinks(true);
        introLabel->setWordWrap(true);
        introLabel->setTextFormat(Qt::RichText);
        introLabel->setText(styled(m_intro, introLabel));
        // A wrapping label can be squeezed narrow; the width of the welcome line in the label's
        // own font is the floor, whatever the kind.
        introLabel->setMinimumWidth(
                introLabel->fontMetrics().horizontalAdvance(tr("Welcome to %1!").arg(appName)));
        layout->addWidget(introLabel, 0, 2);
    }
    if (!m_more.isEmpty()) {
        auto *moreLabel = new QLabel(this);
        moreLabel->setObjectName("aboutMore");
        moreLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        moreLabel->setOpenExternalLinks(true);
        moreLabel->setWordWrap(true);
        moreLabel->setTextFormat(Qt::RichText);
        moreLabel->setText(styled(m_more, moreLabel));
        layout->addWidget(moreLabel, 1, 2);
    }
    layout->addItem(
            new QSpacerItem(1, scaled.scalePixels(8), QSizePolicy::Fixed, QSizePolicy::Fixed), 2,
            0);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    QPushButton *ok = buttons->button(QDialogButtonBox::Ok);
    ok->setDefault(true);
    ok->setAutoDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons, 3, 2, Qt::AlignRight);

    setModal(true);
}

AboutDialog::~AboutDialog() = default;

} // namespace VNA

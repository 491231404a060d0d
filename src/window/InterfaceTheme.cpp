// Themes: the style sheet of each theme for the whole application, the colours of the in-house
// widgets that style sheets do not reach, and the saved choice.
#include "Interface.h"

#include "halvorngui/AlternativeDial.h"
#include "halvorngui/BurgerButton.h"
#include "halvorngui/ComboThing.h"
#include "halvorngui/DraggableRangeProgressBar.h"
#include "halvorngui/LevelControl.h"
#include "halvorngui/NaiveSvgButton.h"
#include "halvorngui/ScaledSize.h"
#include "halvorngui/VarnuleLabel.h"

#include "base/Debug.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QSettings>

namespace VNA {

namespace {

// The colours of the in-house widgets under one theme.
struct ThemeColours
{
    const char *dialBackground; // resource image, or null for none
    QColor speedBorder;
    QColor pitchBorder;
    QColor pointer;
    QColor handle;
    QColor levelInset;
    QColor levelNormal;
    QColor levelExcess;
    // True for Evening and Night; setThemeColours() hands it to setInverted() of each button it
    // collects.
    bool invertedIcons;
    QColor more;
    QColor stripFill;
    QColor stripStroke;
};

// The tables are filled by position, so a new or moved field of ThemeColours needs the same change
// in all three. Auto has no table of its own and would get the day colours, so callers resolve it
// first with effectiveThemeFor().
const ThemeColours &coloursFor(Interface::Theme effective)
{
    static const ThemeColours day{nullptr,           QColor("#2a6da4"), QColor("#2482b1"),
                                  QColor(Qt::black), QColor("#21add6"), QColor("#2482b1"),
                                  QColor("#69b124"), QColor("#901010"), false,
                                  QColor("#21add6"), QColor(Qt::white), QColor(Qt::black)};
    // Deep blue dial faces with light text and pointer.
    static const ThemeColours evening{"icons:gloomy-bg.png", QColor("#3b8fd0"), QColor("#2f9ad0"),
                                      QColor("#f0f0f0"),     QColor("#8fd6f0"), QColor("#2482b1"),
                                      QColor("#69b124"),     QColor("#d03030"), true,
                                      QColor("#8fd6f0"),     QColor("#f0f0f0"), QColor("#0d1f33")};
    // The night sheet keeps the dial text black, so the dials get light grey faces.
    static const ThemeColours night{
            "icons:gloomy-dial-bg.png", QColor("#e0e0e0"), QColor("#c0c0c0"),
            QColor(Qt::black),          QColor("#c0c0c0"), QColor("#808080"),
            QColor("#50a050"),          QColor("#c03030"), true,
            QColor("#c0c0c0"),          QColor("#181818"), QColor("#e8e8e8")};
    switch (effective) {
    case Interface::Evening:
        return evening;
    case Interface::Night:
        return night;
    default:
        return day;
    }
}

// Gives the bare file name; setTheme() puts the "stylesheets:" search prefix in front of it.
const char *styleSheetFile(Interface::Theme effective)
{
    switch (effective) {
    case Interface::Evening:
        return "evening.qss";
    case Interface::Night:
        return "night.qss";
    default:
        return "day.qss";
    }
}

} // namespace

// Sorts a window colour into 0 (light), 1 (dark and mainly blue) or 2 (any other dark), the
// numbers effectiveThemeFor() takes. For example #0d1f33 is 13 + 31 + 51 = 95, and 51 > 13 + 31,
// so it gives 1; #181818 sums to 72, but 24 is not above 48, so it gives 2.
int Interface::systemThemeForColour(const QColor &colour)
{
    const int sum = colour.red() + colour.green() + colour.blue();
    // The sum runs from 0 to 765. A grey of 128 in each channel reaches 384 and counts as light,
    // one of 127 gives 381 and counts as dark.
    if (sum >= 384) {
        return 0;
    }
    return colour.blue() > colour.red() + colour.green() ? 1 : 2;
}

// The system theme matters only for Auto; a theme chosen by name passes through unchanged. A
// number other than 1 or 2 gives Day, so the result is never Auto.
Interface::Theme Interface::effectiveThemeFor(Theme theme, int systemTheme)
{
    if (theme != Auto) {
        return theme;
    }
    switch (systemTheme) {
    case 1:
        return Evening;
    case 2:
        return Night;
    default:
        return Day;
    }
}

// These words are what the settings file holds, and themeFromText() must know each of them: a word
// changed on one side only would make a saved choice read back as Day.
QString Interface::themeToText(Theme theme)
{
    switch (theme) {
    case Auto:
        return "auto";
    case Evening:
        return "evening";
    case Night:
        return "night";
    default:
        return "day";
    }
}

// The comparison is exact, case included, so "Night" or an empty text gives Day.
Interface::Theme Interface::themeFromText(const QString &text)
{
    if (text == "auto") {
        return Auto;
    }
    if (text == "evening") {
        return Evening;
    }
    if (text == "night") {
        return Night;
    }
    return Day;
}

void Interface::setInitialTheme()
{
    const QColor window
            = QApplication::palette().brush(QPalette::Current, QPalette::Window).color();
    // Must be set before setTheme() below, which resolves Auto with it.
    m_systemTheme = systemThemeForColour(window);
    Halvorn::getDebug() << "Interface::setInitialTheme: system theme is " << m_systemTheme
                        << Qt::endl;

    QSettings settings;
    settings.beginGroup("General");
    // With no saved choice the start is in Day, not Auto.
    Theme theme = Day;
    if (settings.contains("theme")) {
        theme = themeFromText(settings.value("theme").toString());
    }
    settings.endGroup();
    setTheme(theme);
}

// Makes `theme` the current choice and applies the effective theme behind it. If the sheet cannot
// be opened, it returns with the selector and m_theme already changed, but the widget colours, the
// window size and the saved choice as they were.
void Interface::setTheme(Theme theme)
{
    const Theme effective = effectiveThemeFor(theme, m_systemTheme);
    // A theme with no entry in the map, or with a negative index, leaves the selector where it
    // stands.
    const auto index = m_themeMap.find(theme);
    if (index != m_themeMap.end() && index->second >= 0) {
        m_themeOpt->setCurrentIndex(index->second);
    }
    m_theme = theme;

    const QString name = QString("stylesheets:") + styleSheetFile(effective);
    Halvorn::getDebug() << "Interface::setTheme: theme is " << int(theme) << ", effective theme is "
                        << int(effective) << Qt::endl;

    QFile file(name);
    if (!file.open(QIODevice::ReadOnly)) {
        return;
    }
    QByteArray bytes = file.readAll();
    // The sheet ends at the first zero byte, if there is one; indexOf() gives -1 when there is
    // none and the whole file is used.
    const int zero = bytes.indexOf('\0');
    if (zero >= 0) {
        bytes.truncate(zero);
    }
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (!app) {
        return;
    }
    // Each byte becomes one character, so a sheet saved as UTF-8 would have its non-ASCII
    // characters split into several.
    app->setStyleSheet(QString::fromLatin1(bytes));

    // Comes after the sheet and before the measuring below, because it sets a width from a size
    // hint, which the sheet can change.
    setThemeColours(effective);

    // The compact width is measured with the extras hidden, whatever is shown now.
    const bool extrasShown = !m_extras->isHidden();
    // The state was read with isHidden(), which tells whether the widget itself was hidden;
    // isVisible() would also be false while the window is not on screen yet, and the extras would
    // then stay hidden.
    m_extras->hide();
    m_rightBar->hide();
    m_compactWidth = sizeHint().width();
    if (extrasShown) {
        m_rightBar->show();
        m_extras->show();
    }
    // The hint is asked for again here, as the extras may be back and need more room than
    // m_compactWidth.
    setFixedSize(sizeHint());

    QSettings settings;
    settings.beginGroup("General");
    // The choice is saved, not the effective theme, so that Auto is resolved afresh from the
    // palette at the next start.
    settings.setValue("theme", themeToText(theme));
    settings.endGroup();
    checkSettingsSaved(settings);
}

void Interface::setThemeColours(Theme effective)
{
    const ThemeColours &colours = coloursFor(effective);
    // Day has no image, and the dials are then given a null QImage rather than being skipped, so
    // the call replaces what an earlier theme set.
    const QImage background = colours.dialBackground ? QImage(colours.dialBackground) : QImage();
    for (Halvorn::AlternativeDial *dial : {m_speed, m_pitch}) {
        dial->setBackground(background);
        dial->setPointerColour(colours.pointer);
    }
    m_speed->setBorderColour(colours.speedBorder);
    m_pitch->setBorderColour(colours.pitchBorder);
    m_progress->setHandleColour(colours.handle);
    m_levelControl->setInsetColour(colours.levelInset);
    m_levelControl->setNormalLevelColour(colours.levelNormal);
    m_levelControl->setExcessLevelColour(colours.levelExcess);

    QList<Halvorn::NaiveSvgButton *> buttons
            = {m_rewindButton, m_playButton,    m_loopButton, m_bpmLock,
               m_tapTempo,     m_bpmMenuButton, m_dragButton};
    // Buttons named "combobutton" have no member here and are looked up among all descendants; the
    // contains() test keeps a button from being listed twice.
    for (Halvorn::NaiveSvgButton *button : findChildren<Halvorn::NaiveSvgButton *>()) {
        if (button->objectName() == "combobutton" && !buttons.contains(button)) {
            buttons << button;
        }
    }
    for (Halvorn::NaiveSvgButton *button : buttons) {
        button->setInverted(colours.invertedIcons);
        button->update();
    }

    m_more->setColour(colours.more);
    m_strip->setFillColour(colours.stripFill);
    m_strip->setStrokeColour(colours.stripStroke);
    m_strip->setBottomPad(Halvorn::ScaledSize().scalePixels(12));
    // Set again at each theme change, since the hint of m_durTo can differ from sheet to sheet.
    m_durFrom->setFixedWidth(m_durTo->sizeHint().width());
}

// The map leads from theme to selector index, so the index is looked up backwards by trying each
// theme. An index that no theme has changes nothing.
void Interface::themeOptChanged(int index)
{
    for (Theme theme : {Auto, Day, Evening, Night}) {
        const auto found = m_themeMap.find(theme);
        if (found != m_themeMap.end() && found->second == index) {
            setTheme(theme);
            return;
        }
    }
}

} // namespace VNA

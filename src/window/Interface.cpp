/*
 * Builds the main window around a processor, connects its controls and keys, and puts the window
 * into the right state when an audio file opens or fails to open. The constructor makes the
 * widgets first, then the layout that takes ownership of them, then the shortcuts, and the later
 * steps rely on the earlier ones. The playback device list arrives in two stages: a short list
 * with the saved device during construction, and the whole list when the processor reports it.
 * Opening a file records its path, hands it to the processor and then either starts the event poll
 * or returns the window to showing no file.
 */
#include "Interface.h"

#include "DropRules.h"
#include "ExportNames.h"
#include "InterfaceIcons.h"
#include "processor/Processor.h"

#include "halvorngui/AlternativeDial.h"
#include "halvorngui/BurgerButton.h"
#include "halvorngui/ComboThing.h"
#include "halvorngui/DragLabel.h"
#include "halvorngui/DraggableRangeProgressBar.h"
#include "halvorngui/LevelControl.h"
#include "halvorngui/NaiveSvgButton.h"
#include "halvorngui/NaiveSvgPainter.h"
#include "halvorngui/RangeMapper.h"
#include "halvorngui/ScaledSize.h"
#include "halvorngui/VarnuleLabel.h"

#include "base/Debug.h"
#include "base/RecentFiles.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSpacerItem>
#include <QSpinBox>
#include <QTimer>

#include <algorithm>
#include <exception>

namespace VNA {

namespace {

using Halvorn::NaiveSvgButton;
using Halvorn::SvgPathElement;

int sp(int n)
{
    return Halvorn::ScaledSize().scalePixels(n);
}

QLabel *boldLabel(const QString &text)
{
    auto *label = new QLabel(text);
    QFont font = label->font();
    // 75 is QFont::Bold on the 0 to 99 weight scale of Qt 5.
    font.setWeight(75);
    label->setFont(font);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

QLabel *rightLabel(const QString &text)
{
    auto *label = new QLabel(text);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

// The button has no parent yet; it gets one when buildLayout puts it into a layout.
NaiveSvgButton *svgButton(const char *objectName, const QList<SvgPathElement> &elements,
                          const QRectF &viewBox)
{
    auto *button = new NaiveSvgButton(elements, viewBox);
    button->setObjectName(objectName);
    return button;
}

QList<SvgPathElement> pingElements()
{
    QList<SvgPathElement> elements;
    for (const char *path : Halvorn::svg_ping) {
        elements << SvgPathElement(path, Qt::transparent, Qt::black, 4.f);
    }
    return elements;
}

QList<SvgPathElement> drumElements()
{
    QList<SvgPathElement> elements;
    // The path and transform tables are read with the same index, so both need an entry for each
    // of these ten elements, in the same order.
    for (int i = 0; i < 10; ++i) {
        // Fills and strokes by element: the drum's top and bottom rims and its body are white
        // with black outlines, the sticks and the stick's head are black.
        QColor fill = Qt::transparent;
        // The defaults serve elements 3 to 7 and 9, which are black outlines without a fill.
        QColor stroke = Qt::black;
        if (i == 0 || i == 2) {
            fill = Qt::white;
        } else if (i == 1) {
            fill = Qt::white;
            stroke = Qt::transparent;
        } else if (i == 8) {
            fill = Qt::black;
        }
        SvgPathElement element(Halvorn::svg_drum_paths[i], fill, stroke, 1.f);
        // A null entry in the table means that the path is already in place and needs no
        // transform.
        if (const char *transform = Halvorn::svg_drum_transforms[i]) {
            element.m_transform = Halvorn::SvgMatrix(transform).getTransform();
        }
        elements << element;
    }
    return elements;
}

} // namespace

// The processor may be null, in which case the window is built without devices and without the
// processor's signals. It is not owned: the destructor leaves it alone. The window flags are
// listed one by one in order to leave out the maximise button.
Interface::Interface(Processor *processor)
    : QMainWindow(nullptr,
                  Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                          | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
    , m_processor(processor)
{
    setObjectName("vna");
    setWindowTitle(tr("Varnule Audio"));
    watchSettings();

    m_dragLabelText = tr("Drag file from here");
    m_dragButtonToolTip
            = tr("Drag output:\nClick to create a file ready to drag-and-drop out of this program");
    m_dragButtonCancelToolTip = tr("Click to cancel");

    // The poll exists before anything that could start it.
    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, &Interface::timerElapsed);

    // The order is fixed: buildLayout places and measures the widgets that buildWidgets makes.
    buildWidgets();
    buildLayout();
    buildShortcuts();

    // Qt sets a tab order only between widgets of the same window, so this has to follow
    // buildLayout, which brings them together under the central widget.
    setTabOrder(m_speed, m_pitch);
    setTabOrder(m_pitch, m_rewindButton);
    setTabOrder(m_rewindButton, m_playButton);
    setTabOrder(m_playButton, m_loopButton);
    setTabOrder(m_loopButton, m_openButton);
    setTabOrder(m_openButton, m_saveButton);
    setTabOrder(m_saveButton, m_more);

    setInitialTheme();

    // The engine selector starts at its first entry, the finer engine.
    const int engineIndex = 0;
    if (m_processor) {
        // setChecked does not emit clicked, the signal that toggleLoop listens to, so copying the
        // processor's state here does not change it back.
        m_loopButton->setChecked(m_processor->isLooping());
        m_processor->setFinerEngine(engineIndex == 0);
    }
    // Crispness belongs to the second engine, so with index 0 both the label and the selector
    // start hidden. The blank labels from buildLayout keep the height of their row.
    m_crispLabel->setVisible(engineIndex != 0);
    m_crispOpt->setVisible(engineIndex != 0);

    connect(Halvorn::RecentFiles::getInstance(), &Halvorn::RecentFiles::recentFilesChanged, this,
            &Interface::recentFilesChanged);
    setAcceptDrops(true);

    // findChildren sees descendants of the window only, so this comes after the layout. A spin box
    // added later would need the filter installed separately.
    for (QAbstractSpinBox *box : findChildren<QAbstractSpinBox *>()) {
        box->installEventFilter(this);
    }
}

Interface::~Interface()
{
    // A device that the user chose just before the window goes has not been answered yet, and
    // the quit gives its open up: it is stored all the same (a failure would have been answered,
    // and is not stored). The saved device that the start opens again is stored already.
    if (m_deviceOpening && m_deviceChosen && m_processor) {
        storeDevice(m_processor->getChosenDevice());
    }
    // Exports are stopped before the file made for dragging is removed.
    stopExports();
    if (!m_exportedFile.isEmpty()) {
        // The file made for dragging out belongs to this window and does not outlive it.
        QFile::remove(m_exportedFile);
        m_exportedFile.clear();
    }
    QSettings settings;
    settings.beginGroup("Version");
    // While the window is open the stored version is still the one from before, or empty after
    // --whats-new; closing replaces it with this one.
    settings.setValue("Last Run Version", "3.0.1");
    settings.endGroup();
    checkSettingsSaved(settings, false);
    // The menu was made without a parent and is in no layout, so nothing else would delete it.
    delete m_bpmMenu;
}

// Nearly everything here is made without a parent and is handed to a frame by buildLayout; a
// widget added here needs a place there too. Starting values are generally set before the matching
// connect, so that building the window does not call the change slots.
void Interface::buildWidgets()
{
    // Transport and file buttons.
    m_helpButton = new QPushButton(tr("Help!"));
    m_helpButton->setFlat(true);
    m_helpButton->setObjectName("help");
    m_helpButton->setToolTip(tr("Help"));
    connect(m_helpButton, &QPushButton::clicked, this, &Interface::help);

    m_openButton = new QPushButton(tr("Open..."));
    m_openButton->setObjectName("load");
    // qOverload with no types picks the open without arguments, which differs from the open that
    // takes a path.
    connect(m_openButton, &QPushButton::clicked, this, qOverload<>(&Interface::open));

    m_saveButton = new QPushButton(tr("Save As..."));
    m_saveButton->setObjectName("save");
    // Saving, playing and dragging need a file, so these buttons start disabled and open enables
    // them once the processor has accepted one.
    m_saveButton->setEnabled(false);
    connect(m_saveButton, &QPushButton::clicked, this, &Interface::save);

    m_rewindButton
            = svgButton("rewind",
                        {SvgPathElement("m 11.428852,7 0,10 -8,-5 z", Qt::black, Qt::black, 1),
                         SvgPathElement("m 19.464181,7 0,10 -8,-5 z", Qt::black, Qt::black, 1)},
                        QRectF(3, 6, 18, 12));
    m_rewindButton->setToolTip(tr("Rewind to start"));
    connect(m_rewindButton, &QPushButton::clicked, this, &Interface::rewind);

    m_playButton = svgButton("play", {SvgPathElement(Halvorn::svg_play, Qt::black, Qt::black, 1)},
                             QRectF(0, 231, 620, 520));
    m_playButton->setToolTip(tr("Play"));
    m_playButton->setEnabled(false);
    // Records that the button shows the play icon and not the pause icon; it has to change
    // together with the icon.
    m_showingPause = false;
    connect(m_playButton, &QPushButton::clicked, this, &Interface::togglePlay);

    m_loopButton = svgButton(
            "loop",
            {SvgPathElement("M 477.13042,309.34744 A 178.57143,178.57143 0 1 1 314.71814,303.2922",
                            Qt::transparent, Qt::black, 65),
             SvgPathElement("M 230.19332,254.81801 L 322.96474,400.05635 L 415.54572,261.30429 L "
                            "230.19332,254.81801 z",
                            Qt::black, Qt::black, 1)},
            QRectF(170, 250, 430, 430));
    m_loopButton->setCheckable(true);
    m_loopButton->setToolTip(tr("Loop"));
    // Connected to clicked and not to toggled: a click or the loop key reaches the slot, while
    // setChecked from code does not.
    connect(m_loopButton, &QPushButton::clicked, this, &Interface::toggleLoop);

    // Play-position bar.
    m_progress = new Halvorn::DraggableRangeProgressBar();
    m_progress->setObjectName("playprogress");
    m_progress->setTextVisible(false);
    m_progress->setValue(0);
    shrink(m_progress);
    using Bar = Halvorn::DraggableRangeProgressBar;
    connect(m_progress, &Bar::previewRangeStart, this, &Interface::previewRangeStart);
    connect(m_progress, &Bar::previewRangeEnd, this, &Interface::previewRangeEnd);
    connect(m_progress, &Bar::previewProportion, this, &Interface::previewProportion);
    connect(m_progress, &Bar::endPreview, this, &Interface::endPreview);
    connect(m_progress, &Bar::proportionChanged, this, &Interface::jumpToProportion);
    connect(m_progress, &Bar::rangeStartChanged, this, &Interface::setRangeStart);
    connect(m_progress, &Bar::rangeEndChanged, this, &Interface::setRangeEnd);

    // Speed dial.
    m_speed = new Halvorn::AlternativeDial();
    m_speed->setObjectName("speed");
    m_speed->setBorderColour(QColor("#2a6da4"));
    m_speed->setBorderThickness(sp(3));
    m_speed->setMinimum(0);
    m_speed->setMaximum(200);
    m_speed->setValue(100);
    m_speed->setNotchesVisible(true);
    m_speed->setNotchesActive(true);
    m_speed->setPageStep(10);
    m_speed->setSingleStep(1);
    m_speed->setDefaultValue(100);
    m_speed->setFixedHeight(sp(170));
    m_speed->setFixedWidth(sp(145));
    m_speed->setRangeMapper(new Halvorn::PlaySpeedRangeMapper(0, 200));
    m_speed->setDisplayTitle("SPEED");
    const QChar dot(0x00b7);
    // Joins two digits with a middle dot as the decimal point, so that '0' and '5' become the
    // label for a half.
    auto notch = [dot](char units, char tenths) {
        return QString(QChar(units)) + dot + QChar(tenths);
    };
    // The keys are dial positions and the texts the speed factors that belong there, so they have
    // to agree with the range mapper set above. The scale is not linear: 100 is normal speed, 150
    // is double speed and 200 is five times.
    const std::map<int, QString> speedNotches = {{0, notch('0', '2')},
                                                 {50, notch('0', '5')},
                                                 {100, notch('1', '0')},
                                                 {150, notch('2', '0')},
                                                 {200, notch('5', '0')}};
    m_speed->setProminentNotches(speedNotches);
    m_speed->setLabelledNotches(speedNotches);
    connect(m_speed, &Halvorn::AlternativeDial::valueChanged, this, &Interface::speedChange);
    connect(m_speed, &Halvorn::AlternativeDial::doubleClicked, this,
            &Interface::speedDoubleClicked);

    // Tempo and duration.
    m_bpmFrom = new Halvorn::BlankableSpinBox();
    // Names that no style sheet uses, by which tests find the boxes.
    m_bpmFrom->setObjectName("sourceTempo");
    // Set before the value, because a QDoubleSpinBox starts with a maximum of 99.99 and would cut
    // 120 down to that.
    m_bpmFrom->setRange(10, 600);
    m_bpmFrom->setDecimals(1);
    m_bpmFrom->setValue(120);
    // The overload has to be named because QDoubleSpinBox can offer valueChanged with a text
    // argument as well.
    connect(m_bpmFrom, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
            &Interface::bpmFromChange);

    m_bpmTo = new Halvorn::BlankableSpinBox();
    m_bpmTo->setObjectName("targetTempo");
    m_bpmTo->setRange(10, 2400);
    m_bpmTo->setDecimals(1);
    m_bpmTo->setValue(120);
    m_bpmTo->setSuffix(tr(" bpm"));
    connect(m_bpmTo, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
            &Interface::bpmToChange);

    m_tapTempo = svgButton("taptempo", drumElements(), QRectF(0, 1, 15, 14));
    m_tapTempo->setFlat(true);
    m_tapTempo->setToolTip(tr("Tap tempo:\nClick here in time with the tempo you want to set"));
    connect(m_tapTempo, &QPushButton::clicked, this, &Interface::tapTempoPressed);

    m_bpmLock = svgButton(
            "bpmLock",
            {SvgPathElement("M 4.59,4.83 l 4.79,0 l 0,3.50 l -4.79,0 z", Qt::black, Qt::transparent,
                            0),
             SvgPathElement("M 5.9042376,6.3623478 C 5.4296375,4.5429424 5.5187884,3.9083746 "
                            "5.65165,3.4575892 C 5.7463702,3.0471339 6.4815211,2.4020138 "
                            "7.1356027,2.4472383 C 7.8091699,2.4472383 8.3200292,3.0341529 "
                            "8.4932616,3.4575891 C 8.5417754,3.9684265 8.62742,4.5402842 "
                            "8.0947204,6.4254947",
                            Qt::transparent, Qt::black, 1)},
            QRectF(4.5, 2.4, 4.85, 7));
    m_bpmLock->setCheckable(true);
    m_bpmLock->setChecked(false);
    m_bpmLock->setFlat(true);
    m_bpmLock->setToolTip(tr("Tempo lock:\nKeep target tempo fixed when changing source tempo or "
                             "loading a new file"));

    m_bpmMenuButton = svgButton(
            "bpmMenuButton", {SvgPathElement("M 3,5 13,5 8,10 z", Qt::black, Qt::transparent, 1)},
            QRectF(3, 5, 10, 5));
    m_bpmMenuButton->setFlat(true);
    // Stays disabled while the menu has nothing to offer; open and showNoFile clear the menu and
    // disable this button together.
    m_bpmMenuButton->setEnabled(false);
    connect(m_bpmMenuButton, &QPushButton::clicked, this, &Interface::bpmMenuButtonClicked);

    // Made without a parent, so the destructor has to delete it.
    m_bpmMenu = new QMenu();
    m_bpmMenu->setObjectName("bpmMenu");

    m_durFrom = new QLineEdit();
    m_durFrom->setObjectName("durfrom");
    // For display only: the length of the source comes from the file, and the user changes the
    // target duration instead.
    m_durFrom->setReadOnly(true);

    m_durTo = new Halvorn::BlankableSpinBox();
    m_durTo->setObjectName("targetDuration");
    m_durTo->setRange(0.01, 9999);
    m_durTo->setDecimals(4);
    m_durTo->setValue(1);
    m_durTo->setSuffix(tr(" sec"));
    connect(m_durTo, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
            &Interface::durToChange);

    // Pitch.
    m_pitchCents = new QSpinBox();
    m_pitchCents->setObjectName("pitchCents");
    // 50 cents is half a semitone, so this box reaches midway to the next semitone in either
    // direction.
    m_pitchCents->setRange(-50, 50);
    connect(m_pitchCents, qOverload<int>(&QSpinBox::valueChanged), this,
            &Interface::pitchCentsSpinChange);

    m_pitch = new Halvorn::AlternativeDial();
    m_pitch->setObjectName("semitones");
    m_pitch->setBorderColour(QColor("#2482b1"));
    m_pitch->setBorderThickness(sp(3));
    // The dial covers one octave each way in semitones, the same range as the m_pitchSemis box
    // below; the two have to stay equal for either to show what the other holds.
    m_pitch->setMinimum(-12);
    m_pitch->setMaximum(12);
    m_pitch->setValue(0);
    m_pitch->setSingleStep(1);
    m_pitch->setPageStep(1);
    m_pitch->setFixedHeight(sp(170));
    m_pitch->setFixedWidth(sp(145));
    m_pitch->setDisplayTitle("PITCH");
    m_pitch->setLabelledNotches(std::set<int>{-12, 0, 12});
    m_pitch->setProminentNotches(std::set<int>{-12, -8, -5, 0, 5, 8, 12});
    m_pitch->setNotchesVisible(true);
    m_pitch->setNotchesActive(true);
    connect(m_pitch, &Halvorn::AlternativeDial::valueChanged, this, &Interface::pitchSemisChange);
    connect(m_pitch, &Halvorn::AlternativeDial::doubleClicked, this,
            &Interface::pitchSemisDoubleClicked);

    m_pitchSemis = new QSpinBox();
    m_pitchSemis->setObjectName("pitchSemitones");
    m_pitchSemis->setRange(-12, 12);
    connect(m_pitchSemis, qOverload<int>(&QSpinBox::valueChanged), this,
            &Interface::pitchSemisSpinChange);

    m_pitchOcts = new QSpinBox();
    m_pitchOcts->setObjectName("pitchOctaves");
    m_pitchOcts->setRange(-2, 2);
    connect(m_pitchOcts, qOverload<int>(&QSpinBox::valueChanged), this,
            &Interface::pitchOctsSpinChange);

    m_formant = new QCheckBox(tr("Formant preserving  "));
    m_formant->setChecked(false);
    connect(m_formant, &QCheckBox::toggled, this, &Interface::formantChanged);

    // Option selectors.
    m_finerOpt = new Halvorn::ComboThing();
    m_finerOpt->addItem(tr("Finer (V3)"));
    m_finerOpt->addItem(tr("Faster (V2)"));
    m_finerOpt->setCurrentIndex(0);
    connect(m_finerOpt, &Halvorn::ComboThing::activated, this, &Interface::finerOptChanged);

    m_stereoOpt = new Halvorn::ComboThing();
    m_stereoOpt->addItem(tr("Normal"));
    m_stereoOpt->addItem(tr("Center Focus"));
    m_stereoOpt->setCurrentIndex(0);
    connect(m_stereoOpt, &Halvorn::ComboThing::activated, this, &Interface::stereoOptChanged);

    m_crispOpt = new Halvorn::ComboThing();
    // The entries are in the order of the numbers in their texts, so the index is the crispness
    // number and index 5 below selects "5. Standard".
    for (const QString &text :
         {tr("0. Mushy"), tr("1. Piano"), tr("2. Smooth"), tr("3. Multitimbral"),
          tr("4. Two sources"), tr("5. Standard"), tr("6. Percussive")}) {
        m_crispOpt->addItem(text);
    }
    m_crispOpt->setCurrentIndex(5);
    connect(m_crispOpt, &Halvorn::ComboThing::activated, this, &Interface::crispOptChanged);

    m_themeOpt = new Halvorn::ComboThing();
    // Auto has no entry of its own in the selector, and -1 stands for no selection.
    m_themeMap[Auto] = -1;
    int items = 0;
    for (const auto &theme :
         {std::make_pair(Day, tr("Day")), std::make_pair(Evening, tr("Evening")),
          std::make_pair(Night, tr("Night"))}) {
        // The counter gives the position at which the next line adds the entry: Day 0, Evening 1,
        // Night 2. The map and the selector agree only as long as both are filled in this one
        // loop.
        m_themeMap[theme.first] = items++;
        m_themeOpt->addItem(theme.second);
    }
    connect(m_themeOpt, &Halvorn::ComboThing::activated, this, &Interface::themeOptChanged);

    m_deviceOpt = new Halvorn::ComboThing();
    connect(m_deviceOpt, &Halvorn::ComboThing::activated, this, &Interface::deviceOptChanged);
    // Called as soon as the selector exists, so the saved device is already being opened while the
    // rest of the window is built.
    buildDeviceList();

    // Playback level.
    m_levelControl = new Halvorn::LevelControl(nullptr, 1, 32);
    m_levelControl->setInsetColour(QColor("#b0b0b0"));
    m_levelControl->setNormalLevelColour(QColor("#109010"));
    m_levelControl->setExcessLevelColour(QColor("#901010"));
    m_levelControl->setObjectName("levelControl");
    m_levelControl->setFrameStyle(QFrame::StyledPanel);
    m_levelControl->setToolTip(
            tr("Playback level:\nDrag left or right to change, double-click to reset to default"));
    connect(m_levelControl, &Halvorn::LevelControl::valueChanged, this, &Interface::volumeChanged);
    m_levelLabel = new QLabel();
    // A fixed width taken from a sample text keeps the row from shifting as the number changes.
    m_levelLabel->setFixedWidth(m_levelLabel->fontMetrics().boundingRect(" +0.0 dB").width());
    // The level control has not reported a change yet, so its starting value is written into the
    // label by hand.
    showLevel(m_levelControl->getValue());

    m_batchButton = new QPushButton(tr("Batch..."));
    m_batchButton->setObjectName("batch");
    connect(m_batchButton, &QPushButton::clicked, this, &Interface::batch);

    // Drag output.
    m_dragProgress = new QProgressBar();
    m_dragProgress->setObjectName("dragprogress");
    shrink(m_dragProgress);
    // Shares its place in the layout with the drag label, so it starts hidden.
    m_dragProgress->hide();
    m_dragLabel = new Halvorn::DragLabel();
    m_dragLabel->setObjectName("draglabel");
    m_dragButton = svgButton("dragbutton", pingElements(), QRectF(6.2, 6, 38, 38));
    m_dragButton->setFlat(true);
    m_dragButton->setToolTip(m_dragButtonToolTip);
    m_dragButton->setEnabled(false);
    connect(m_dragButton, &QPushButton::clicked, this, &Interface::dragClicked);

    m_more = new Halvorn::BurgerButton();
    m_more->setObjectName("more");
    m_more->setToolTip(tr("Show detailed options"));
    m_more->setCheckable(true);
    // Unchecked to match the extras, which buildLayout hides at the start.
    m_more->setChecked(false);
    m_more->setFlat(true);
    connect(m_more, &QPushButton::toggled, this, &Interface::toggleExtras);

    m_strip = new Halvorn::VarnuleLabel();
    m_strip->setObjectName("strip");
    m_strip->setAlignment(Qt::AlignRight | Qt::AlignBottom);
}

// The selector shows at once "(auto)", the entries the processor knows without waiting and the
// saved device, and opens the saved device; the rest of the list follows when the processor has
// made it (devicesListed).
void Interface::buildDeviceList()
{
    if (!m_deviceOpt || !m_processor) {
        return;
    }
    // With Qt::UniqueConnection, running this method again does not connect the slot a second
    // time, which would handle one signal twice.
    connect(m_processor, &Processor::playbackDevicesListed, this, &Interface::devicesListed,
            Qt::UniqueConnection);
    connect(m_processor, &Processor::playbackDeviceSelected, this,
            &Interface::backgroundDeviceSelected, Qt::UniqueConnection);
    std::vector<Processor::PlaybackDevice> devices = m_processor->getPlaybackDevicesSoFar();
    QSettings settings;
    settings.beginGroup("Audio Devices");
    const std::string implementation
            = settings.value("Implementation", "").toString().toStdString();
    const std::string deviceName = settings.value("Playback Device", "").toString().toStdString();
    settings.endGroup();
    // The saved device is the entry with both names; with no such entry (or nothing saved),
    // the first entry, "(auto)". Until the whole list is there, a saved device it does not
    // show yet gets an entry of its own.
    const auto isSaved = [&](const Processor::PlaybackDevice &device) {
        return device.implementation == implementation && device.deviceName == deviceName;
    };
    // Both names have to match; an implementation alone can have several devices.
    auto saved = std::find_if(devices.begin(), devices.end(), isSaved);
    // Three conditions for an extra entry: the saved device was not found, at least one name was
    // saved, and the list is still incomplete. Once the whole list is known, a saved device
    // missing from it is gone, and the selector falls back to the first entry.
    if (saved == devices.end() && (!implementation.empty() || !deviceName.empty())
        && !m_processor->arePlaybackDevicesListed()) {
        devices.push_back(Processor::unlistedDevice(implementation, deviceName));
        // push_back can move the vector's storage and makes the old end iterator invalid, so saved
        // is taken anew and points to the entry just added.
        saved = devices.end() - 1;
    }
    fillDeviceSelector(devices);
    if (!devices.empty()) {
        // The position of the saved device in the list, or 0 for "(auto)" when there is none.
        const int index = saved == devices.end() ? 0 : int(saved - devices.begin());
        m_deviceOpt->setCurrentIndex(index);
        openDevice(index);
    }
    // Listing starts once the device is open, so that the two do not compete for the machine
    // (nor for the JACK server); for a device opened in the background, when it is open.
    if (!m_deviceOpening) {
        m_processor->listPlaybackDevices();
    }
}

// Fills the selector, m_deviceLabels and m_devices in the same order, so that one index means the
// same device in all three. Clearing drops the selection, so the caller has to set the current
// index afterwards.
void Interface::fillDeviceSelector(const std::vector<Processor::PlaybackDevice> &devices)
{
    m_deviceOpt->clear();
    m_deviceLabels.clear();
    for (const Processor::PlaybackDevice &device : devices) {
        m_deviceOpt->addItemWithShortName(device.label, device.shortLabel);
        m_deviceLabels << device.label;
    }
    m_devices = devices;
}

// Second stage of the device list: replaces the short list from buildDeviceList with the whole one
// and finds the device in use again.
void Interface::devicesListed()
{
    if (!m_deviceOpt || !m_processor) {
        return;
    }
    // Not under an open menu: its items are about to be replaced.
    if (QApplication::activePopupWidget()) {
        // Tries again every 100 ms until the popup has closed. With the window as context, Qt
        // drops the pending call if the window is destroyed first.
        QTimer::singleShot(100, this, &Interface::devicesListed);
        return;
    }
    const std::vector<Processor::PlaybackDevice> devices = m_processor->getPlaybackDevicesSoFar();
    // The processor is asked which device was chosen, since positions in the new list can differ
    // from those in the old one and the selector's index no longer says anything.
    const Processor::PlaybackDevice chosen = m_processor->getChosenDevice();
    fillDeviceSelector(devices);
    for (size_t i = 0; i < devices.size(); ++i) {
        if (devices[i].implementation == chosen.implementation
            && devices[i].deviceName == chosen.deviceName) {
            // Only the selection moves. The device is not opened again, so playback on it goes on
            // undisturbed.
            m_deviceOpt->setCurrentIndex(int(i));
            return;
        }
    }
    // The device in use is not in the list (a saved device that is gone): "(auto)" takes over.
    if (!devices.empty()) {
        // The processor was using a device that the list no longer has, so the first entry is
        // opened as well as shown. With an empty list the selector stays empty and nothing is
        // opened.
        m_deviceOpt->setCurrentIndex(0);
        openDevice(0);
    }
}

void Interface::buildLayout()
{
    // Main frame: dials, transport, play bar and file buttons.
    auto *mainFrame = new QFrame();
    mainFrame->setObjectName("mainFrame");
    // A layout constructed on a widget hands that widget the ownership of what is added to it; the
    // widgets from buildWidgets get their parents this way.
    auto *mainLayout = new QGridLayout(mainFrame);
    mainLayout->setObjectName("mainLayout");
    mainLayout->setContentsMargins(sp(11), sp(11), sp(11), sp(11));
    mainLayout->setSpacing(sp(4));
    mainLayout->addWidget(m_speed, 1, 0, 1, 3, Qt::AlignCenter);
    mainLayout->addWidget(m_pitch, 2, 0, 1, 3, Qt::AlignCenter);
    mainLayout->addWidget(m_rewindButton, 3, 0, Qt::AlignCenter);
    mainLayout->addWidget(m_playButton, 3, 1, Qt::AlignCenter);
    mainLayout->addWidget(m_loopButton, 3, 2, Qt::AlignCenter);
    mainLayout->addWidget(m_progress, 4, 0, 1, 3);
    auto *fileButtons = new QFrame();
    fileButtons->setObjectName("filebuttons");
    auto *buttonLayout = new QGridLayout(fileButtons);
    buttonLayout->setObjectName("buttonLayout");
    buttonLayout->setContentsMargins(0, 0, 0, 0);
    buttonLayout->setSpacing(sp(4));
    buttonLayout->addWidget(m_openButton, 0, 0);
    buttonLayout->addWidget(m_saveButton, 0, 1);
    buttonLayout->addWidget(m_more, 0, 2);
    mainLayout->addWidget(fileButtons, 5, 0, 1, 3, Qt::AlignCenter);

    // Extras: the four group boxes and the Help and Batch buttons.
    m_extras = new QFrame();
    auto *extraLayout = new QGridLayout(m_extras);
    extraLayout->setObjectName("extraLayout");
    extraLayout->setContentsMargins(sp(11), sp(11) - sp(8), sp(11), sp(11));
    extraLayout->setSpacing(sp(4));

    // Returns the box together with its layout, so that the caller can fill one and place the
    // other. The box owns the layout.
    auto groupBox = [](const char *name, const char *layoutName) {
        auto *box = new QGroupBox();
        box->setObjectName(name);
        auto *layout = new QGridLayout(box);
        layout->setObjectName(layoutName);
        layout->setContentsMargins(sp(8), sp(8) - sp(2), sp(8), sp(8));
        layout->setSpacing(sp(2));
        return std::make_pair(box, layout);
    };

    auto [speedBox, speedLayout] = groupBox("speedbox", "speedlayout");
    speedLayout->addWidget(boldLabel(tr("Tempo: ")), 0, 0);
    speedLayout->addWidget(rightLabel(tr(" from")), 0, 1, 1, 2);
    speedLayout->addWidget(m_bpmMenuButton, 0, 3);
    speedLayout->addWidget(m_bpmFrom, 0, 4);
    speedLayout->addWidget(m_tapTempo, 0, 5);
    speedLayout->addWidget(rightLabel(tr(" to ")), 1, 0, 1, 4);
    speedLayout->addWidget(m_bpmTo, 1, 4);
    speedLayout->addWidget(m_bpmLock, 1, 5);
    speedLayout->addItem(new QSpacerItem(0, 4, QSizePolicy::Minimum, QSizePolicy::Minimum), 2, 0);
    speedLayout->addWidget(boldLabel(tr("Duration: ")), 3, 0, 1, 2);
    speedLayout->addWidget(rightLabel(tr(" from ")), 3, 2, 1, 2);
    speedLayout->addWidget(m_durFrom, 3, 4);
    speedLayout->addWidget(rightLabel(tr(" to ")), 4, 2, 1, 2);
    speedLayout->addWidget(m_durTo, 4, 4);
    // The row after the last one used takes up the spare height, which keeps the rows above
    // together at the top. The pitch box does the same with its row 4.
    speedLayout->setRowStretch(5, 20);

    auto [pitchBox, pitchLayout] = groupBox("pitchbox", "pitchlayout");
    pitchLayout->addWidget(boldLabel(tr("Pitch change:   ")), 0, 0, 1, 2);
    pitchLayout->addWidget(rightLabel(tr("cents ")), 0, 2);
    pitchLayout->addWidget(m_pitchCents, 0, 3);
    pitchLayout->addWidget(rightLabel(tr("semitones ")), 1, 1, 1, 2);
    pitchLayout->addWidget(m_pitchSemis, 1, 3);
    pitchLayout->addWidget(rightLabel(tr("octaves ")), 2, 1, 1, 2);
    pitchLayout->addWidget(m_pitchOcts, 2, 3);
    pitchLayout->addItem(new QSpacerItem(18, 16, QSizePolicy::Minimum, QSizePolicy::Minimum), 2, 3);
    pitchLayout->addWidget(m_formant, 3, 2, 1, 3, Qt::AlignLeft | Qt::AlignVCenter);
    pitchLayout->setRowStretch(4, 20);

    auto [optBox, optLayout] = groupBox("optbox", "optlayout");
    QLabel *engineLabel = boldLabel(tr("Engine: "));
    optLayout->addWidget(engineLabel, 0, 0);
    optLayout->addWidget(m_finerOpt, 0, 1, 1, 3);
    // Makes a blank label as high as the crispness selector. Placed in the same cell as a row's
    // title, it keeps the row open when the title and selector are hidden, so the rows below do
    // not jump.
    auto rowKeeper = [this]() {
        auto *keeper = new QLabel();
        keeper->setFixedHeight(m_crispOpt->sizeHint().height());
        return keeper;
    };
    m_stereoLabel = boldLabel(tr("Stereo focus: "));
    // Two widgets in one cell are intended here: the blank label holds the height and the title
    // lies over it.
    optLayout->addWidget(rowKeeper(), 1, 0);
    optLayout->addWidget(m_stereoLabel, 1, 0);
    optLayout->addWidget(m_stereoOpt, 1, 1, 1, 3);
    m_crispLabel = boldLabel(tr("Crispness: "));
    optLayout->addWidget(rowKeeper(), 2, 0);
    optLayout->addWidget(m_crispLabel, 2, 0);
    optLayout->addWidget(m_crispOpt, 2, 1, 1, 3);

    auto [miscBox, miscLayout] = groupBox("miscbox", "misclayout");
    QLabel *appearanceLabel = boldLabel(tr("Appearance: "));
    miscLayout->addWidget(appearanceLabel, 0, 0);
    miscLayout->addWidget(m_themeOpt, 0, 1, 1, 3);
    miscLayout->setRowStretch(0, 2);
    miscLayout->addWidget(boldLabel(tr("Audio device: ")), 1, 0);
    miscLayout->addWidget(m_deviceOpt, 1, 1, 1, 3);
    miscLayout->setRowStretch(1, 3);
    QLabel *levelTitle = boldLabel(tr("Playback level: "));
    // Slightly lower than the text beside it: a title 20 pixels high gives a control of 18.
    m_levelControl->setFixedHeight(int(levelTitle->sizeHint().height() * 0.9));
    miscLayout->addWidget(levelTitle, 2, 0);
    miscLayout->addWidget(m_levelControl, 2, 1, 1, 2, Qt::AlignVCenter);
    miscLayout->addWidget(m_levelLabel, 2, 3);
    miscLayout->setColumnStretch(2, 20);
    // The level row has no selector to give it height, so it borrows that of the device row.
    miscLayout->setRowMinimumHeight(2, m_deviceOpt->sizeHint().height());
    miscLayout->setRowStretch(2, 2);
    QLabel *dragTitle = boldLabel(tr("Drag output: "));
    // Fixed to the width of the first title, so that this row does not widen the title column.
    dragTitle->setFixedWidth(appearanceLabel->sizeHint().width());
    miscLayout->addWidget(dragTitle, 3, 0);
    miscLayout->addWidget(m_dragButton, 3, 1);
    miscLayout->addWidget(m_dragLabel, 3, 2, 1, 2, Qt::AlignLeft | Qt::AlignVCenter);
    // Same cell as the drag label above. The progress bar starts hidden, and the two would overlap
    // if both were visible.
    miscLayout->addWidget(m_dragProgress, 3, 2, 1, 2, Qt::AlignLeft | Qt::AlignVCenter);
    miscLayout->setRowStretch(3, 1);
    miscLayout->setRowStretch(4, 5);
    // Line up the label columns of the option and miscellaneous boxes.
    levelTitle->setMinimumWidth(m_stereoLabel->sizeHint().width());
    // Each title takes the other's width as its minimum, so both columns fit the wider one: with
    // widths of 90 and 110, both get at least 110.
    m_stereoLabel->setMinimumWidth(levelTitle->sizeHint().width());
    engineLabel->setMinimumWidth(levelTitle->sizeHint().width());

    auto *extraButtons = new QFrame();
    extraButtons->setObjectName("extrabuttons");
    auto *extraButtonLayout = new QGridLayout(extraButtons);
    extraButtonLayout->setObjectName("extraButtonLayout");
    extraButtonLayout->setContentsMargins(0, 0, 0, 0);
    extraButtonLayout->addWidget(m_helpButton, 0, 0, Qt::AlignLeft | Qt::AlignVCenter);
    extraButtonLayout->setColumnStretch(1, 20);
    extraButtonLayout->addWidget(m_batchButton, 0, 2, Qt::AlignRight | Qt::AlignVCenter);

    extraLayout->addWidget(speedBox, 0, 0);
    extraLayout->addWidget(pitchBox, 1, 0);
    extraLayout->addWidget(optBox, 2, 0);
    extraLayout->addWidget(miscBox, 3, 0);
    extraLayout->addWidget(extraButtons, 4, 0);
    extraLayout->setRowStretch(3, 20);

    // The whole window: strip, bar, main frame, bar, extras.
    auto *wholeFrame = new QFrame();
    wholeFrame->setObjectName("wholeFrame");
    auto *wholeLayout = new QGridLayout(wholeFrame);
    wholeLayout->setObjectName("wholeLayout");
    wholeLayout->setContentsMargins(0, 0, 0, 0);
    wholeLayout->setSpacing(0);
    // A row span of -1 reaches to the bottom edge of the grid. The five parts all start in row 0
    // and differ in their column, so they stand side by side at full height.
    wholeLayout->addWidget(m_strip, 0, 0, -1, 1);
    auto *bar = new QLabel();
    bar->setObjectName("bar");
    bar->setFixedWidth(sp(5));
    wholeLayout->addWidget(bar, 0, 1, -1, 1);
    wholeLayout->addWidget(mainFrame, 0, 2, -1, 1);
    m_rightBar = new QLabel();
    m_rightBar->setObjectName("bar");
    m_rightBar->setFixedWidth(sp(3));
    wholeLayout->addWidget(m_rightBar, 0, 3, -1, 1);
    wholeLayout->addWidget(m_extras, 0, 4, -1, 1);
    // From here on the widgets in the frames are descendants of the window, which the tab order
    // and the search for spin boxes in the constructor depend on.
    setCentralWidget(wholeFrame);

    // The extras and the bar beside them start hidden as a pair, matching the unchecked m_more
    // button.
    m_rightBar->hide();
    m_extras->hide();
}

// The platform's own Refresh keys, with Ctrl+R added. If the platform binds F5 and Ctrl+R, the
// result is F5 and Ctrl+R, not Ctrl+R twice.
QList<QKeySequence> Interface::openMostRecentKeys()
{
    QList<QKeySequence> keys = QKeySequence::keyBindings(QKeySequence::Refresh);
    keys << QKeySequence(tr("Ctrl+R"));
    return distinctKeys(keys);
}

// Keeps the first occurrence of a key and the order of the list. Empty sequences are dropped,
// since they would make shortcuts that no key can trigger.
QList<QKeySequence> Interface::distinctKeys(const QList<QKeySequence> &keys)
{
    QList<QKeySequence> distinct;
    for (const QKeySequence &key : keys) {
        if (!key.isEmpty() && !distinct.contains(key)) {
            distinct << key;
        }
    }
    return distinct;
}

void Interface::buildShortcuts()
{
    // One shortcut per key: a standard action can have several keys (Close is Ctrl+W as well as
    // Ctrl+F4 on many desktops), and two shortcuts on one key would be ambiguous and neither
    // would fire (several desktops bind Refresh to Ctrl+R as well).
    auto add = [this](const QList<QKeySequence> &keys, auto slot) {
        // Repeats are removed within one call only. A key used in two separate calls would still
        // become two shortcuts and be ambiguous, so a new binding must not take a key listed for
        // another action below.
        for (const QKeySequence &key : distinctKeys(keys)) {
            auto *shortcut = new QShortcut(key, this);
            // Works while this window is active, whichever of its widgets has the keyboard.
            shortcut->setContext(Qt::WindowShortcut);
            connect(shortcut, &QShortcut::activated, this, slot);
        }
    };
    auto standard = [](QKeySequence::StandardKey key) {
        return QKeySequence::keyBindings(key);
    };
    auto text = [](const QString &key) {
        return QList<QKeySequence>{QKeySequence(key)};
    };
    add(standard(QKeySequence::Open), qOverload<>(&Interface::open));
    add(openMostRecentKeys(), &Interface::openMostRecent);
    // Save and Save As share their slot: a key in both is bound once.
    add(standard(QKeySequence::Save) + standard(QKeySequence::SaveAs), &Interface::save);
    add(standard(QKeySequence::Close), &QWidget::close);
    add(standard(QKeySequence::HelpContents), &Interface::help);
    add(text(tr(" ")) + text(tr("p")), &Interface::togglePlay);
    // Goes through the button and not straight to toggleLoop, so that the button's checked state
    // changes with it.
    add(text(tr("l")), &Interface::clickLoopButton);
    add(text(tr("Home")) + text(tr("a")), &Interface::rewind);
    add(text(tr("s")), &Interface::setRangeStartToPlayPosition);
    add(text(tr("d")), &Interface::setRangeEndToPlayPosition);
    add(text(tr("Up")), &Interface::pitchUp);
    add(text(tr("Down")), &Interface::pitchDown);
    add(text(tr("Left")), &Interface::slowDown);
    add(text(tr("Right")), &Interface::speedUp);

    if (m_processor) {
        // Queued, so the slot runs later from the window's event loop and not in the middle of the
        // processor code that emitted the signal.
        connect(m_processor, &Processor::playEnded, this, &Interface::pause, Qt::QueuedConnection);
        connect(m_processor, &Processor::playbackServerGone, this, &Interface::playbackServerGone,
                Qt::QueuedConnection);
    }
}

void Interface::clickLoopButton()
{
    // click flips the checked state and then emits clicked, exactly as the mouse does.
    m_loopButton->click();
}

// Moves the focus to the window itself, so that a spin box no longer claims the arrow keys and
// they act as the window's shortcuts again.
void Interface::giveKeyboardToWindow()
{
    setFocus(Qt::OtherFocusReason);
}

void Interface::mousePressEvent(QMouseEvent *event)
{
    // Presses that no control took (on a frame, a group box or a label) arrive here.
    giveKeyboardToWindow();
    QMainWindow::mousePressEvent(event);
}

// Tells whether a key steps the value of a spin box. With Shift, Ctrl or Alt held it does not
// count, so such combinations stay free for shortcuts.
bool Interface::isStepKey(const QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        // The window binds these keys without modifiers; the keypad's arrows carry one.
        return (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    default:
        return false;
    }
}

// Sees events before the spin boxes do, which the constructor has arranged. Step keys are kept for
// the box and Enter finishes the typing; other events pass through unchanged.
bool Interface::eventFilter(QObject *watched, QEvent *event)
{
    auto *box = qobject_cast<QAbstractSpinBox *>(watched);
    if (box && event->type() == QEvent::ShortcutOverride) {
        // A box with the keyboard steps its own value with the arrows and the page keys: the
        // window's shortcuts for them (pitch up and down) wait until no box has the focus.
        auto *key = static_cast<QKeyEvent *>(event);
        if (isStepKey(key)) {
            // Qt sends ShortcutOverride to the focused widget before it looks for a shortcut.
            // Accepting it makes Qt deliver the key to the box as an ordinary press, so Up raises
            // the value in the box and not the pitch.
            key->accept();
            return true;
        }
    }
    if (box && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // Turns the typed text into the value before the focus leaves, so the change slots
            // have run by the time the window takes the keyboard.
            box->interpretText();
            giveKeyboardToWindow();
            // The press ends here, so that Enter does nothing further in the box or its parents.
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// Scales the font to 80 per cent, cut down to a whole number: 10 points become 8 and 9 points
// become 7. QFont reports -1 for whichever of the two sizes is not in use, which decides the
// branch.
void Interface::shrink(QWidget *widget)
{
    QFont font = widget->font();
    if (font.pointSize() > 0) {
        font.setPointSize(int(font.pointSize() * 0.8));
    } else if (font.pixelSize() > 0) {
        // A font sized in pixels has no point size to scale.
        font.setPixelSize(std::max(1, int(font.pixelSize() * 0.8)));
    }
    widget->setFont(font);
}

// Blocks its caller until the message is closed, but runs an event loop meanwhile, so timers and
// queued slots still act on the window. Controls that must be right behind the message have to be
// updated before the call.
void Interface::showCritical(const QString &title, const QString &text)
{
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, this);
    // Messages contain file names and error texts; as plain text, angle brackets in them are shown
    // and not taken as markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

QString Interface::toAbsoluteFilePath(const QString &text)
{
    const QString path = absoluteLocalPath(text);
    // Text that yields no local path is handed back as it came, so that a failure to open it can
    // still name what the user gave.
    return path.isEmpty() ? text : path;
}

// Opens a file by path and brings the whole window in line with the result. It needs a processor.
// Failures arrive as exceptions and end in showNoFile; after a success the fields start blank and
// the poll is running.
void Interface::open(QString path)
{
    // Every record of the file (its folder, its track name, the recent files) uses the same
    // absolute path, however the file was named.
    path = toAbsoluteFilePath(path);
    const QFileInfo info(path);

    QSettings settings;
    settings.beginGroup("General");
    // Stored before the attempt, so the folder is remembered even if the file turns out not to
    // open.
    settings.setValue("last-open-directory", info.absoluteDir().absolutePath());
    settings.endGroup();
    checkSettingsSaved(settings);

    // Whether this file opens or not, what was offered for dragging was the previous file.
    endDragOffer();

    try {
        // Only regular files: reading a pipe or a device would block the window.
        if (info.exists() && !info.isFile()) {
            // Thrown so that this refusal takes the same way out as a failure in the processor. A
            // path that does not exist passes the check and is left for the processor to report.
            throw std::runtime_error(tr("Not a regular file").toStdString());
        }
        m_processor->open(path);
    } catch (const std::exception &e) {
        // Nothing of the previous file may go on playing once its controls are disabled. The
        // processor may have stopped playing itself before it gave up: the play button and the
        // level meter show the stop either way, before the message holds the window.
        if (m_processor->isPlaying()) {
            m_processor->pause();
        }
        updateLiveLevel();
        updatePlayButtonState();
        showCritical(tr("Failed to open file"),
                     tr("Could not open audio file \"%1\": %2")
                             .arg(path)
                             .arg(QString::fromUtf8(e.what())));
        // These two flags belong to a single file and are reset after a failure as well as a
        // success, so the next file starts without them.
        m_tooLargeShown = false;
        m_decodeFailureShown = false;
        m_saveButton->setEnabled(false);
        m_playButton->setEnabled(false);
        m_dragButton->setEnabled(false);
        // Comes after the buttons are disabled and stops the poll.
        showNoFile();
        return;
    }

    // A failed open before this one has stopped the poll in showNoFile, so it is started for each
    // file that opens.
    startPollingEvents();
    m_tooLargeShown = false;
    m_decodeFailureShown = false;
    // The tempo data and the menu below both describe the previous file, so they are cleared
    // together.
    m_tempo.clear();

    m_bpmMenu->clear();
    m_bpmMenuButton->setEnabled(false);
    m_durFrom->clear();
    blankFileFields();

    QString trackName = m_processor->getTrackName();
    if (trackName.isEmpty()) {
        // Files without a track name are shown under their file name.
        trackName = fileBaseName(m_processor->getFileName());
    }

    // In Qt's progress bars a range from 0 to 0 means that the total is not known yet.
    m_progress->setRange(0, 0);
    m_progress->setText(trackName);
    m_progress->setTextVisible(true);

    settings.beginGroup("Track Name");
    // Stored under the same absolute path that the recent files get below, so the name can be
    // looked up for an entry. It is written first and is in place when the list changes.
    settings.setValue(path, trackName);
    settings.endGroup();
    checkSettingsSaved(settings);

    Halvorn::RecentFiles::getInstance()->addFile(path);

    // Reached only after the processor has accepted the file, since the failure branch returns.
    m_saveButton->setEnabled(true);
    m_playButton->setEnabled(true);
    m_dragButton->setEnabled(true);
}

// Puts the window back to how it looks without a file, after a failed open. The buttons that need
// a file are disabled by the caller.
void Interface::showNoFile()
{
    // The poll would fill the fields in again from what the processor still holds.
    stopPollingEvents();
    m_tempo.clear();
    m_bpmMenu->clear();
    m_bpmMenuButton->setEnabled(false);

    // A range of 0 to 1 with the value 0 shows an empty bar, unlike the 0 to 0 that open sets.
    m_progress->setRange(0, 1);
    m_progress->setValue(0);
    m_progress->setText(QString());
    m_progress->setTextVisible(false);
    m_progress->update();

    m_durFrom->clear();
    // The target duration holds what a fresh window holds, without touching the time ratio;
    // the tempo boxes keep their values for the tempo lock to carry to the next file.
    const QSignalBlocker blocker(m_durTo);
    // The blocker keeps durToChange from running and lasts to the end of the method, so it covers
    // the blanking of this box as well.
    m_durTo->setValue(1);
    blankFileFields();
}

// Hides the numbers of a file that is gone or not yet read. The boxes keep their values beneath,
// which the tempo lock relies on.
void Interface::blankFileFields()
{
    m_bpmFrom->setBlank(true);
    m_bpmTo->setBlank(true);
    m_durTo->setBlank(true);
}

// Undoes the blanking for the two tempo boxes only; the target duration is left as it is, so the
// tempo can appear independently of it.
void Interface::showTempoFields()
{
    m_bpmFrom->setBlank(false);
    m_bpmTo->setBlank(false);
}

} // namespace VNA

// The application's main window: the speed and pitch dials, the transport, the play-position bar,
// the detailed options (tempo, duration, pitch, engine, theme, device, level, drag output) and
// the keyboard shortcuts. The window drives the playback processor through its setters and polls
// it every 100 ms while a file loads or plays.
//
// Threads. GUI thread only. The processor's playEnded() and playbackServerGone() arrive queued.
//
// Ownership. The window holds the processor for its whole life but does not own it: start-up
// creates the processor first and deletes it after the window. The widgets belong to the window;
// the tempo menu has no parent and is deleted by the window.
//
// The window keeps no copy of the playback parameters: the time ratio and the pitch scale live
// in the processor, and the fields that show them are refreshed from it.
//
// The members are divided between four sources: construction, layout, shortcuts and opening a
// file (Interface.cpp), themes and the window's settings (InterfaceTheme.cpp), the slots
// (InterfaceSlots.cpp), the poll and tempo estimation (InterfacePoll.cpp), and the export
// commands, drag output and playback level (InterfaceExport.cpp).
#pragma once

#include "AboutDialog.h"
#include "ExportJob.h"
#include "PlaybackRules.h"
#include "SettingsWriter.h"
#include "TempoRules.h"
#include "processor/Processor.h"

#include "halvorngui/BlankableSpinBox.h"

#include <QElapsedTimer>
#include <QKeySequence>
#include <QList>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <map>
#include <set>
#include <vector>

class QCheckBox;
class QDoubleSpinBox;
class QFrame;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QProgressDialog;
class QPushButton;
class QSpinBox;
class QTimer;
class QDialog;

namespace Halvorn {
class AlternativeDial;
class BurgerButton;
class ComboThing;
class DragLabel;
class DraggableRangeProgressBar;
class LevelControl;
class NaiveSvgButton;
class VarnuleLabel;
} // namespace Halvorn

namespace VNA {

class Interface : public QMainWindow
{
    Q_OBJECT

public:
    enum Theme { Auto = 0, Day = 1, Evening = 2, Night = 3 };

    // Builds the window with every control, restores the saved theme and device and opens the
    // device through the processor. The caller shows it.
    explicit Interface(Processor *processor);
    ~Interface() override;

    // Applies a theme: the style sheet of the effective theme (Auto follows the system theme)
    // for the whole application, the colours of the in-house widgets, the window size; stores
    // the requested theme in the settings.
    void setTheme(Theme theme);
    Theme getTheme() const { return m_theme; }

    // The detected system theme: 0 light, 1 dark and bluish, 2 dark.
    int getSystemTheme() const { return m_systemTheme; }

    // The system theme for a window colour: 0 when red + green + blue is at least 384,
    // otherwise 1 when blue is greater than red + green, else 2.
    static int systemThemeForColour(const QColor &windowColour);
    // The theme that Auto puts into effect for a system theme: 0 Day, 1 Evening, 2 Night.
    static Theme effectiveThemeFor(Theme theme, int systemTheme);
    // Settings texts: "auto", "day", "evening", "night"; any other text reads as Day.
    static QString themeToText(Theme theme);
    static Theme themeFromText(const QString &text);

    // The keys that open the most recent file: every key of the platform's Refresh binding
    // and Ctrl+R, each once.
    static QList<QKeySequence> openMostRecentKeys();
    // The keys in order, each once, without empty ones.
    static QList<QKeySequence> distinctKeys(const QList<QKeySequence> &keys);

    // The device selector's entries, in order.
    QStringList getDeviceLabels() const { return m_deviceLabels; }

    // A file named by the user, the desktop or a drop, as the absolute, clean path of a local
    // file (absoluteLocalPath): a file URL becomes its local path, any other text is a path, and
    // a relative one is taken from the current folder. A file URL of another host comes back
    // unchanged.
    static QString toAbsoluteFilePath(const QString &text);

    // A copy of the widget's font at 0.8 times its size.
    static void shrink(QWidget *widget);

    // Save As and Batch after their file dialogs: renders the open file to `target`, or each of
    // `inputs` into `folder`, in the background with a progress dialog. exportFinished() is
    // emitted at the end (after any message box), ok when every file was written.
    void saveTo(const QString &target);
    void batchInto(const QStringList &inputs, const QString &folder);

signals:
    void exportFinished(bool ok, QString message);

public slots:
    void open(QString path);
    void welcome();
    void about(VNA::AboutDialog::Type type);

protected slots:
    void open();
    void openMostRecent();
    void save();
    void recentFilesChanged();
    void recentFileActivated();
    void batch();
    void help();
    void about();
    void rewind();
    void play();
    void pause();
    void previewRangeStart(float proportion);
    void previewRangeEnd(float proportion);
    void previewProportion(float proportion);
    void endPreview();
    void jumpToProportion(float proportion);
    void setRangeStartToPlayPosition();
    void setRangeEndToPlayPosition();
    void setRangeStart(float proportion);
    void setRangeEnd(float proportion);
    void togglePlay();
    void toggleLoop();
    void speedChange(int position);
    void speedDoubleClicked();
    void speedUp();
    void slowDown();
    void bpmFromChange(double bpm);
    void bpmToChange(double bpm);
    void tapTempoPressed();
    void bpmMenuButtonClicked();
    void bpmMenuTriggered();
    void durToChange(double seconds);
    void pitchCentsSpinChange(int cents);
    void pitchSemisChange(int semitones);
    void pitchSemisDoubleClicked();
    void pitchUp();
    void pitchDown();
    void pitchSemisSpinChange(int semitones);
    void pitchOctsSpinChange(int octaves);
    void formantChanged(bool on);
    void finerOptChanged(int index);
    void crispOptChanged(int index);
    void stereoOptChanged(int index);
    void toggleExtras();
    void dragClicked();
    void dragExportCancelled();
    void timerElapsed();
    void themeOptChanged(int index);
    void deviceOptChanged(int index);
    void volumeChanged(float gain);
    void setupTempoMenuFromCurrent();
    void newerVersionFound(QString version);
    void startPollingEvents();
    void stopPollingEvents();
    void updatePlayButtonState();
    void updateLiveLevel();
    void helpClicked();

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    // A click on the window's background gives the keyboard back to the window's shortcuts.
    void mousePressEvent(QMouseEvent *event) override;
    // Return or Enter in a number box commits its value and gives the keyboard back to the
    // window's shortcuts, so that Space plays again.
    // While a number box has the focus, Up, Down, Page Up and Page Down step that box.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Construction steps (Interface.cpp).
    void buildWidgets();
    void buildLayout();
    void buildShortcuts();
    void buildDeviceList();
    // Refills the device selector with the whole device list once the processor has made it,
    // keeping the device in use selected.
    void devicesListed();
    void fillDeviceSelector(const std::vector<Processor::PlaybackDevice> &devices);
    // Opens the device of the selector's entry in the background (the start's, the list's or
    // the user's choice).
    void openDevice(int index);
    // Stores the device as the one to open at the next start.
    void storeDevice(const Processor::PlaybackDevice &device);
    // The outcome of opening a device: its names are saved, or the reason is shown.
    void deviceSelected(const Processor::PlaybackDevice &device, bool opened,
                        const std::string &error);
    // A device opened in the background (Processor::selectPlaybackDeviceInBackground).
    void backgroundDeviceSelected(bool opened, const QString &error);
    // The device's sound server has gone (Processor::playbackServerGone): playback is shown
    // stopped, and the user is told once that choosing the device again reconnects.
    void playbackServerGone();
    // The "l" key: a click on the loop button, which flips it and toggles looping.
    void clickLoopButton();
    // Up, Down, Page Up or Page Down without modifiers (the keypad's count as plain): the keys a
    // focused number box keeps from the window's shortcuts.
    static bool isStepKey(const QKeyEvent *event);
    // Takes the keyboard focus from whichever box or button has it, to the window itself.
    void giveKeyboardToWindow();
    // After an open that failed: the play-position bar, the durations, the tempos and the tempo
    // menu show no file.
    void showNoFile();
    // The tempo and target-duration boxes show nothing until the file that is opening gives
    // them values of its own; each shows its value again once it has one.
    void blankFileFields();
    void showTempoFields();
    // Shows an error in a critical message box as plain text, so that a path or a reason that
    // looks like markup is shown as it is.
    void showCritical(const QString &title, const QString &text);
    // A device that failed to open, or whose server went away, said in one message box that
    // holds no event loop.
    void showDeviceFailure(const QString &text);
    void showDeviceNews(QMessageBox::Icon icon, const QString &title, const QString &text);

    // Settings that cannot be saved (InterfaceSettings.cpp). Said once: in the debug log, and,
    // while the window is there, in a message beside it that does not hold the window.
    // What start-up found, and the writer's news from now on.
    void watchSettings();
    void checkSettingsSaved(QSettings &settings, bool inWindow = true);
    void settingsNotSaved(const QString &path, const QString &problem, bool inWindow = true);

    // Themes (InterfaceTheme.cpp).
    void setInitialTheme();
    void setThemeColours(Theme effective);

    // Fields that follow the time ratio and the pitch scale (InterfaceSlots.cpp).
    void updateFromTimeRatio(QWidget *except);
    void updatePitchRatio();
    void updateFromPitchRatio(QWidget *source);
    // The pitch dial's value into the semitone box and the pitch, as a dial edit does once
    // any octave the dial stood in for is folded back.
    void setPitchFromDial(int semitones);

    // Tempo estimation and the tempo menu (InterfacePoll.cpp).
    void estimateTempo();
    // The poll's steps once the file is read (completely, or as far as it could be decoded).
    void finishedReading(int playBlock, int blocks, int frames, double ratio, int rate);
    // Sets the source tempo; with the tempo lock on, the target tempo stays.
    void setSourceTempo(float bpm);
    void addTempoMaybe(float bpm, bool mayBecomeEstimate, bool replaceNear);
    void addDurationTempi(float bpm);
    void setupTempoMenuFromCandidates(float current);
    void saveTempo(float bpm);

    // Export, drag output and playback level (InterfaceExport.cpp). Called first by the
    // destructor: stops a running export and waits for it.
    void stopExports();
    void startFileJob(const std::vector<VNA::ExportItem> &items, const QString &title);
    void fileJobFinished();
    void dragExportFinished();
    void restoreDragButton();
    // Ends the drag offer of the file that was open: a running drag export is stopped, the
    // exported file removed, and the label and button are as they were at the start.
    void endDragOffer();
    // The playback level in the readout beside the level control.
    void showLevel(float gain);
    VNA::ExportSettings currentExportSettings() const;

    Processor *m_processor; // not owned

    Halvorn::VarnuleLabel *m_strip = nullptr;
    Halvorn::AlternativeDial *m_speed = nullptr;
    Halvorn::BlankableSpinBox *m_bpmFrom = nullptr;
    Halvorn::BlankableSpinBox *m_bpmTo = nullptr;
    Halvorn::NaiveSvgButton *m_bpmLock = nullptr;
    Halvorn::NaiveSvgButton *m_tapTempo = nullptr;
    QLineEdit *m_durFrom = nullptr;
    Halvorn::BlankableSpinBox *m_durTo = nullptr;
    QSpinBox *m_pitchCents = nullptr;
    Halvorn::AlternativeDial *m_pitch = nullptr;
    QSpinBox *m_pitchSemis = nullptr;
    QSpinBox *m_pitchOcts = nullptr;
    QCheckBox *m_formant = nullptr;
    Halvorn::ComboThing *m_finerOpt = nullptr;
    QLabel *m_crispLabel = nullptr;
    Halvorn::ComboThing *m_crispOpt = nullptr;
    QLabel *m_stereoLabel = nullptr;
    Halvorn::ComboThing *m_stereoOpt = nullptr;
    Halvorn::ComboThing *m_themeOpt = nullptr;
    Halvorn::ComboThing *m_deviceOpt = nullptr;
    QStringList m_deviceLabels;                       // the device selector's item texts, in order
    std::vector<Processor::PlaybackDevice> m_devices; // the device selector's entries, in order
    bool m_deviceOpening = false;                     // a device is being opened in the background
    bool m_deviceChosen = false;                      // by the user (not by the start or the list)
    SettingsWriter m_settingsWriter; // the device choice is stored without the window waiting
    bool m_settingsNotSavedSaid = false;
    QPointer<QMessageBox> m_deviceFailureBox; // while one is shown
    Halvorn::LevelControl *m_levelControl = nullptr;
    QLabel *m_levelLabel = nullptr;
    QPushButton *m_helpButton = nullptr;
    QPushButton *m_openButton = nullptr;
    QPushButton *m_saveButton = nullptr;
    QPushButton *m_batchButton = nullptr;
    Halvorn::NaiveSvgButton *m_rewindButton = nullptr;
    Halvorn::NaiveSvgButton *m_playButton = nullptr;
    Halvorn::NaiveSvgButton *m_loopButton = nullptr;
    Halvorn::NaiveSvgButton *m_bpmMenuButton = nullptr;
    QMenu *m_bpmMenu = nullptr; // no parent: deleted by the destructor
    QProgressBar *m_dragProgress = nullptr;
    Halvorn::DragLabel *m_dragLabel = nullptr;
    Halvorn::NaiveSvgButton *m_dragButton = nullptr;
    Halvorn::DraggableRangeProgressBar *m_progress = nullptr;
    Halvorn::BurgerButton *m_more = nullptr;
    QFrame *m_extras = nullptr;
    QLabel *m_rightBar = nullptr;       // the bar between the main frame and the extras
    QMenu *m_recentFilesMenu = nullptr; // none in this window
    QMenu *m_helpMenu = nullptr;        // none in this window
    QDialog *m_helpDialog = nullptr;    // created at the first Help request

    QTimer *m_timer = nullptr; // the 100 ms poll
    bool m_showingPause = false;

    TempoCandidates m_tempo;           // the tempo menu's tempos and my estimate
    bool m_tooLargeShown = false;      // the file-too-large message was shown for this file
    bool m_decodeFailureShown = false; // the decoding-failure message was shown for this file

    // Tap tempo: a clock (started by the first tap) and the last four intervals.
    QElapsedTimer m_tapClock;
    TapTempo m_taps;

    // Drag output.
    QString m_dragLabelText;
    QString m_dragButtonToolTip;
    QString m_dragButtonCancelToolTip;
    bool m_exportCancelled = false;
    QString m_exportedFile;           // removed by the destructor
    ExportJob *m_exportJob = nullptr; // the running drag export, if any
    unsigned m_dragOffer = 0;         // counts drag exports and ended offers
    QObject *m_dragFolder = nullptr;  // the private folder of drag exports, a child
    // Save As and Batch: the running job and its progress dialog.
    ExportJob *m_fileJob = nullptr;
    QProgressDialog *m_fileProgress = nullptr;
    bool m_fileJobIsBatch = false;

    Theme m_theme = Day;
    std::map<Theme, int> m_themeMap; // theme to theme-selector index; Auto has none (-1)
    int m_systemTheme = 0;
    int m_compactWidth = 0; // the window's width hint with the extras hidden
};

} // namespace VNA

// The about dialog and its relatives: the application icon beside an intro text (a top page from
// ":/about/") and a longer text below it (a content page), with an OK button. The window opens
// one with QDialog::open(); the dialog deletes itself when closed.
//
// GUI thread only.
#pragma once

#include <QDialog>
#include <QString>

class QLabel;

namespace VNA {

class AboutDialog : public QDialog
{
    Q_OBJECT

public:
    enum Type {
        about = 0,    // "About <application>": the version and the years of publication
        welcome = 1,  // greets a new user; counts itself in "General"/"welcome-count"
        whatsNew = 2, // the changes of this version
        other = 4     // only what the overrides give
    };

    // A non-empty override replaces the page text of that part. Kind other needs an intro
    // override; without one the dialog stays empty (and the debug log says so).
    AboutDialog(QWidget *parent, Type type, QString introTextOverride = QString(),
                QString moreTextOverride = QString());
    ~AboutDialog() override;

    QString introText() const { return m_intro; }
    QString moreText() const { return m_more; }

private:
    QString m_intro;
    QString m_more;
};

} // namespace VNA

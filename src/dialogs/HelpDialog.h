// The help dialog: a browser over the compiled-in help pages (":/help/..."), which are Mustache
// templates rendered on the fly with the variables version ("3.0.1"), platform ("linux") and
// linux (true). Every rendered page is written to one private temporary file, which the browser
// shows; links between pages are rendered the same way, and web links go to the desktop.
//
// GUI thread only. The dialog is made at the first request and lives until the process ends;
// Close only hides it. It does not keep the application running: when the last window that
// does (the main window) closes, the help dialog hides too.
#pragma once

#include <QUrl>

class QDialog;
class QWidget;

namespace VNA {
namespace Help {

// Returns the help dialog, making it on the first call, after loading url (a "qrc:" help page,
// normally "qrc:/help/help.html") into it. Every call renders the page afresh, so a later call
// with the entry page brings the user back to it. The caller shows and raises the dialog.
// Returns null when the temporary file for rendered pages cannot be opened (a debug-log line
// says so). The dialog has no parent whatever parent is given: it is a window of its own.
QDialog *createHelpDialog(QWidget *parent, QUrl url);

// Renders the help page at a "qrc:" URL into the temporary file and returns that file's URL;
// an empty URL (and a debug-log line) for any other URL or a page that cannot be read.
QUrl processUrl(const QUrl &url);

} // namespace Help
} // namespace VNA

// What a drop on the main window, the open dialog and the file-open paths hand to the window's
// open(): always the absolute path of an existing regular file, so that the recent-files list,
// the "last-open-directory" setting and the per-file settings keys name the file itself, and a
// FIFO or device node never reaches the file reader (whose open would block the window).
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class QMimeData;

namespace VNA {

// The formats a drop may carry for the window to accept it.
bool dropCarriesFileData(const QMimeData *data);

// The file a drop names: the first local-file URL of a "text/uri-list" ("#" comment lines and
// other schemes skipped); failing that, "text/plain" that is a single line holding an absolute
// path or a file URL. Only an existing regular file counts; none otherwise.
std::optional<QString> fileFromDrop(const QMimeData *data);

// `text` (a path or a "file:" URL) as an absolute, clean local path, whether or not it names
// anything; empty for a URL that names no local file (one of another host among them). Only the
// "file" scheme makes a URL: any other text is a path, so that "take:1.wav" is the file of that
// name in the current folder. Relative paths are taken from the current folder. The one normaliser
// of the names that the command line, file-open events, drops and the open dialog give.
QString absoluteLocalPath(const QString &text);

// `text` (a path or a file URL) as the absolute, clean path of an existing regular file; none when
// it names nothing, a folder, a FIFO or a device. Relative paths are taken from the current folder.
std::optional<QString> regularFilePath(const QString &text);

// `text` on one line for the debug log: control characters, backslashes and double quotes escaped.
QString escapedForLog(const QString &text);

// The open dialog's filter for the readable extensions: "Audio files (*.a *.b)\nAll files (*.*)".
QString openDialogFilter(const QStringList &extensions);

} // namespace VNA

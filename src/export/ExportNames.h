// File names for exported audio. A track name comes from the file's own tags, so it is treated
// as untrusted text before it becomes part of a path.
#pragma once

#include <QSet>
#include <QString>

namespace VNA {

// The name of the file at `path` without its last extension: "Chopin Op. 28.wav" gives
// "Chopin Op. 28". A last part with blanks in it ("Op. 28") or a name that only starts with a
// dot (".wav") has no extension and stays whole.
QString fileBaseName(const QString &path);

// A single safe file-name component made from `name`: no "/", "\", NUL or other control
// characters, no leading dots or blanks, no "..", at most maxExportNameBytes bytes in UTF-8.
// Empty when nothing usable is left.
QString sanitisedFileName(const QString &name);
constexpr int maxExportNameBytes = 160;

// The name offered by Save As for a track: the sanitised track name (or "Untitled") with
// " (stretched)" and the extension ("wav" or "opus", without the dot).
QString defaultExportName(const QString &trackName, const QString &extension);

// A path in `folder` for the output of `source`: its sanitised base name with the extension,
// numbered " (2)", " (3)", ... while that name exists or is in `taken`. The chosen path is added
// to `taken`.
QString batchTargetPath(const QString &folder, const QString &source, const QString &extension,
                        QSet<QString> &taken);

} // namespace VNA

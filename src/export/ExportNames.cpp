/*
 * Builds export file names from track names and source paths. Both builders sanitise the base name
 * first, fall back to "Untitled" if nothing is left, then add suffix and extension, so the byte
 * limit covers the base name alone.
 */
#include "ExportNames.h"

#include <QDir>
#include <QFileInfo>

namespace VNA {

QString fileBaseName(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == name.size() - 1) {
        return name;
    }
    for (int i = dot + 1; i < name.size(); ++i) {
        if (name.at(i).isSpace()) {
            return name;
        }
    }
    return name.left(dot);
}

QString sanitisedFileName(const QString &name)
{
    QString out;
    out.reserve(name.size());
    for (const QChar ch : name) {
        if (ch == QLatin1Char('/') || ch == QLatin1Char('\\')
            || ch.category() == QChar::Other_Control || ch.category() == QChar::Other_Format
            || ch.isNull()) {
            out += QLatin1Char('_');
        } else if (ch.isSpace()) {
            // Tabs and line feeds are control characters and became "_" above; this catches other
            // blanks, such as the no-break space.
            out += QLatin1Char(' ');
        } else {
            out += ch;
        }
    }
    // One pass only shortens a run of dots: "..." becomes "..", which needs a second pass to reach
    // ".".
    while (out.contains(QLatin1String(".."))) {
        out.replace(QLatin1String(".."), QLatin1String("."));
    }
    int start = 0;
    while (start < out.size() && (out[start] == QLatin1Char('.') || out[start].isSpace())) {
        ++start;
    }
    out = out.mid(start).trimmed();
    // Bounded in bytes, as file systems count, without splitting a character.
    while (out.toUtf8().size() > maxExportNameBytes) {
        out.chop(out.size() >= 2 && QChar(out.at(out.size() - 1)).isLowSurrogate() ? 2 : 1);
    }
    // The cut can leave a blank at the end.
    return out.trimmed();
}

QString defaultExportName(const QString &trackName, const QString &extension)
{
    QString base = sanitisedFileName(trackName);
    if (base.isEmpty()) {
        base = QStringLiteral("Untitled");
    }
    return base + QStringLiteral(" (stretched).") + extension;
}

QString batchTargetPath(const QString &folder, const QString &source, const QString &extension,
                        QSet<QString> &taken)
{
    QString base = sanitisedFileName(fileBaseName(source));
    if (base.isEmpty()) {
        base = QStringLiteral("Untitled");
    }
    const QDir dir(folder);
    QString path = dir.absoluteFilePath(base + QLatin1Char('.') + extension);
    // The disk check alone would miss names handed out earlier whose files are not written yet.
    for (int n = 2; QFileInfo::exists(path) || taken.contains(path); ++n) {
        // arg() is applied to the literal alone, so a "%1" in the source's name stays as it is.
        path = dir.absoluteFilePath(base + QStringLiteral(" (%1).").arg(n) + extension);
    }
    taken.insert(path);
    return path;
}

} // namespace VNA

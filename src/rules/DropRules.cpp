/*
 * Turns dropped data, typed paths and file URLs into the absolute path of a file that can be
 * opened. A drop goes through fileFromDrop(), which picks one entry and hands it to
 * regularFilePath(); that calls absoluteLocalPath() for the spelling and then checks the disk.
 * Refusals come back as an empty string or no value. Nothing is kept between calls.
 */
#include "DropRules.h"

#include <QDir>
#include <QFileInfo>
#include <QMimeData>
#include <QRegularExpression>
#include <QUrl>

namespace VNA {

namespace {

const char *const uriListFormat = "text/uri-list";
const char *const plainTextFormat = "text/plain";

} // namespace

// Looks at the formats alone, so a drop accepted here can still yield no file in fileFromDrop().
bool dropCarriesFileData(const QMimeData *data)
{
    return data && (data->hasFormat(uriListFormat) || data->hasFormat(plainTextFormat));
}

QString absoluteLocalPath(const QString &text)
{
    QString path = text;
    if (text.startsWith("file:", Qt::CaseInsensitive)) {
        const QUrl url(text);
        // A file of another host is not a file here, whatever its path is.
        const QString host = url.host();
        if (!url.isValid() || !url.isLocalFile()
            || (!host.isEmpty() && host.compare("localhost", Qt::CaseInsensitive) != 0)) {
            return QString();
        }
        path = url.toLocalFile();
    }
    if (path.isEmpty()) {
        return QString();
    }
    // Cleaning works on the text alone: "/a/../b.wav" becomes "/b.wav", and symbolic links are not
    // resolved.
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

std::optional<QString> regularFilePath(const QString &text)
{
    const QString path = absoluteLocalPath(text);
    // A "%00" in a URL can decode to a null character, where system calls would end the name
    // early.
    if (path.isEmpty() || path.contains(QChar(0))) {
        return std::nullopt;
    }
    const QFileInfo info(path);
    // isFile() is false for folders, FIFOs, sockets and devices.
    if (!info.exists() || !info.isFile()) {
        return std::nullopt;
    }
    return path;
}

std::optional<QString> fileFromDrop(const QMimeData *data)
{
    if (!data) {
        return std::nullopt;
    }
    // Once a URI list is present it decides alone: plain text is not tried, even if the list names
    // no local file.
    if (data->hasFormat(uriListFormat)) {
        const QString list = QString::fromUtf8(data->data(uriListFormat));
        const QStringList lines = list.split(QRegularExpression("[\r\n]+"), Qt::SkipEmptyParts);
        for (const QString &line : lines) {
            const QString entry = line.trimmed();
            if (entry.isEmpty() || entry.startsWith('#')) {
                continue;
            }
            const QUrl url = QUrl::fromEncoded(entry.toUtf8(), QUrl::StrictMode);
            if (url.isValid() && url.isLocalFile()) {
                // The first local URL settles the result, even if its file is missing. It stays
                // encoded because it is parsed again: in "a%231.wav", a decoded "#" would start a
                // fragment and cut the name.
                return regularFilePath(url.toString(QUrl::FullyEncoded));
            }
        }
        return std::nullopt;
    }
    if (data->hasFormat(plainTextFormat)) {
        QByteArray bytes = data->data(plainTextFormat);
        const int zero = bytes.indexOf('\0');
        if (zero >= 0) {
            bytes.truncate(zero);
        }
        QString text = QString::fromLocal8Bit(bytes);
        // One line, allowing the line break a file manager may put after it.
        while (text.endsWith('\n') || text.endsWith('\r')) {
            text.chop(1);
        }
        if (text.isEmpty() || text.contains('\n') || text.contains('\r')) {
            return std::nullopt;
        }
        // regularFilePath() would take a relative name from the current folder, so a dragged word
        // could match a file there by chance.
        if (!text.startsWith("file:", Qt::CaseInsensitive) && !QDir::isAbsolutePath(text)) {
            return std::nullopt;
        }
        return regularFilePath(text);
    }
    return std::nullopt;
}

QString escapedForLog(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar ch : text) {
        const ushort u = ch.unicode();
        if (ch == '\\') {
            out += "\\\\";
        } else if (ch == '"') {
            out += "\\\"";
        } else if (ch == '\n') {
            out += "\\n";
        } else if (ch == '\r') {
            out += "\\r";
        } else if (ch == '\t') {
            out += "\\t";
        } else if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0) || u == 0x2028 || u == 0x2029) {
            // Two digits is a minimum width: 0x07 gives "\x07", while 0x2028 gives "\x2028".
            out += QString("\\x%1").arg(u, 2, 16, QChar('0'));
        } else {
            out += ch;
        }
    }
    return out;
}

QString openDialogFilter(const QStringList &extensions)
{
    QStringList patterns;
    for (const QString &ext : extensions) {
        patterns << "*." + ext;
    }
    return QString("Audio files (%1)\nAll files (*.*)").arg(patterns.join(' '));
}

} // namespace VNA

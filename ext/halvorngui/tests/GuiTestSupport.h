// Shared helpers of the widget tests.
#pragma once

#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

namespace GuiTest {

// A font whose line height is 15 pixels, the height the widgets' design sizes are drawn for, so
// that ScaledSize::scalePixels(n) == n.
inline QFont designFont()
{
    QFont font("DejaVu Sans");
    font.setPixelSize(12);
    return font;
}

// The debug log's lines written since the last call (the log is the run's debug.log file).
class DebugLogReader
{
public:
    QStringList newLines()
    {
        QFile file(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                   + "/log/debug.log");
        QStringList lines;
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            return lines;
        }
        const QStringList all = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
        for (int i = m_seen; i < all.size(); ++i) {
            // Strip the "@<ms> [<thread>]: " prefix.
            const int colon = all[i].indexOf("]: ");
            lines << (colon >= 0 ? all[i].mid(colon + 3) : all[i]);
        }
        m_seen = all.size();
        return lines;
    }

private:
    int m_seen = 0;
};

} // namespace GuiTest

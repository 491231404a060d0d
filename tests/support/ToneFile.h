// Writes the fixtures of the application's tests: a stereo 16-bit WAV of a 440 Hz tone.
#pragma once

#include <QByteArray>
#include <QDataStream>
#include <QFile>
#include <QString>

#include <cmath>

// Builds the samples in memory first, because the header needs their byte count, then writes both
// in one call; returns false if the file cannot be opened or the write falls short.
inline bool writeToneFile(const QString &path, double seconds, int rate = 44100)
{
    const int frames = int(seconds * rate);
    QByteArray data;
    data.reserve(frames * 4);
    for (int i = 0; i < frames; ++i) {
        const auto v = qint16(std::lrint(8000.0 * std::sin(2 * M_PI * 440.0 * i / rate)));
        for (int c = 0; c < 2; ++c) {
            data.append(char(v & 0xff));
            data.append(char((v >> 8) & 0xff));
        }
    }
    QByteArray header;
    QDataStream stream(&header, QIODevice::WriteOnly);
    // QDataStream defaults to big-endian, but RIFF fields are little-endian.
    stream.setByteOrder(QDataStream::LittleEndian);
    stream.writeRawData("RIFF", 4);
    // Counts the bytes after this field: 36 of header plus the samples, so one second at 44100
    // gives 36 + 176400 = 176436.
    stream << quint32(36 + data.size());
    stream.writeRawData("WAVEfmt ", 8);
    stream << quint32(16) << quint16(1) << quint16(2) << quint32(rate) << quint32(rate * 4)
           << quint16(4) << quint16(16);
    stream.writeRawData("data", 4);
    stream << quint32(data.size());
    QFile file(path);
    return file.open(QIODevice::WriteOnly)
            && file.write(header + data) == header.size() + data.size();
}

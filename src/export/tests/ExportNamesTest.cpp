/*
 * Checks how track names turn into export file names: unsafe characters and leading dots go,
 * length is bounded in UTF-8 bytes, and batch targets avoid names already in use.
 */
#include "ExportNames.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace VNA;

TEST(ExportNames, TrackNamesBecomeOneSafeFileName)
{
    struct Case
    {
        QString name, expected;
    };
    // In "../../etc/passwd" the leading dots are dropped, each slash becomes "_" and the inner
    // ".." shrinks to ".", giving "_._etc_passwd".
    const Case cases[] = {
            {"Song", "Song"},
            {"../../etc/passwd", "_._etc_passwd"},
            {"/abs/path", "_abs_path"},
            {"...hidden", "hidden"},
            {" . .x", "x"},
            {"a..b", "a.b"},
            {QString("nul") + QChar(0) + "in", "nul_in"},
            {"tab\there\nline", "tab_here_line"},
            {"back\\slash", "back_slash"},
            {"..", ""},
            {"", ""},
            {QString::fromUtf8("Café Müller"), QString::fromUtf8("Café Müller")},
    };
    for (const auto &k : cases) {
        EXPECT_EQ(sanitisedFileName(k.name), k.expected) << k.name.toStdString();
    }
    // Bounded in bytes, never cutting a character in two.
    const QString longName = QString(300, QChar(0x00e9)) + QString::fromUtf8("\xf0\x9f\x8e\xb5");
    const QString cut = sanitisedFileName(longName);
    EXPECT_LE(cut.toUtf8().size(), maxExportNameBytes);
    // Half a surrogate pair has no UTF-8 form, so a split character would not survive the round
    // trip.
    EXPECT_EQ(QString::fromUtf8(cut.toUtf8()), cut);
    // The emoji fills UTF-16 units 79 and 80, so a cut after 80 units would split it.
    const QString emoji = sanitisedFileName(QString(79, 'x') + QString::fromUtf8("\xf0\x9f\x8e\xb5")
                                            + QString(100, 'y'));
    EXPECT_EQ(QString::fromUtf8(emoji.toUtf8()), emoji);

    EXPECT_EQ(defaultExportName("../Tune", "wav"), "_Tune (stretched).wav");
    // Nothing is left of "..." once sanitised, hence the fallback name.
    EXPECT_EQ(defaultExportName("...", "opus"), "Untitled (stretched).opus");
}

TEST(ExportNames, BatchTargetsNeverTakeAnExistingName)
{
    QTemporaryDir dir;
    QFile(dir.filePath("song.wav")).open(QIODevice::WriteOnly);
    QSet<QString> taken;
    EXPECT_EQ(batchTargetPath(dir.path(), "/music/song.mp3", "wav", taken),
              dir.filePath("song (2).wav"));
    // "song (2).wav" was never created on disk, so only `taken` can push this one to (3).
    EXPECT_EQ(batchTargetPath(dir.path(), "/other/song.ogg", "wav", taken),
              dir.filePath("song (3).wav"));
    EXPECT_EQ(batchTargetPath(dir.path(), "/music/.x.wav", "wav", taken), dir.filePath("x.wav"));
}

/*
 * Checks which dropped data leads to a file, how path texts are resolved, and how log lines and
 * the open dialog's filter are formatted. The fixture makes real files and a FIFO in a temporary
 * folder, because the drop functions look at what a path refers to and not just at its spelling.
 * Each drop test wraps bytes in a QMimeData under one format and compares the path that comes out.
 */
#include "DropRules.h"

#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace VNA;

namespace {

class DropRulesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_first = m_dir.filePath("first track.wav");
        m_second = m_dir.filePath("second.wav");
        for (const QString &path : {m_first, m_second}) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("RIFF");
        }
        m_fifo = m_dir.filePath("pipe.wav");
        // Named like an audio file, so that only its file type can get it refused. Opening a FIFO
        // for reading normally blocks until a writer appears.
        ASSERT_EQ(mkfifo(QFile::encodeName(m_fifo).constData(), 0600), 0);
    }

    static std::unique_ptr<QMimeData> mime(const char *format, const QByteArray &bytes)
    {
        auto data = std::make_unique<QMimeData>();
        data->setData(format, bytes);
        return data;
    }

    // The encoded form turns the space in "first track.wav" into %20, so the tests also cover
    // decoding.
    QByteArray url(const QString &path) const { return QUrl::fromLocalFile(path).toEncoded(); }

    QTemporaryDir m_dir;
    QString m_first, m_second, m_fifo;
};

} // namespace

TEST_F(DropRulesTest, UriListGivesTheFirstLocalFile)
{
    // Two files: only the first; comment lines and other schemes are passed over.
    auto two = mime("text/uri-list", url(m_first) + "\r\n" + url(m_second) + "\r\n");
    EXPECT_EQ(fileFromDrop(two.get()), m_first);

    auto commented = mime("text/uri-list",
                          "# from a file manager\r\nhttps://example.org/a.wav\r\n" + url(m_second)
                                  + "\r\n");
    EXPECT_EQ(fileFromDrop(commented.get()), m_second);

    // A FIFO or a folder is never handed on, even when it is the first local URL.
    auto fifo = mime("text/uri-list", url(m_fifo) + "\r\n" + url(m_first));
    // The second URL is a good file, yet the result is empty: an unusable local file ends the
    // search, whereas the https entry above was merely skipped.
    EXPECT_FALSE(fileFromDrop(fifo.get()));
    auto folder = mime("text/uri-list", url(m_dir.path()));
    EXPECT_FALSE(fileFromDrop(folder.get()));
    auto missing = mime("text/uri-list", url(m_dir.filePath("gone.wav")));
    EXPECT_FALSE(fileFromDrop(missing.get()));
    auto none = mime("text/uri-list", "\r\n\r\n");
    EXPECT_FALSE(fileFromDrop(none.get()));
}

TEST_F(DropRulesTest, PlainTextMustBeOneAbsolutePathOrFileUrl)
{
    struct Case
    {
        QByteArray text;
        std::optional<QString> expected;
    };
    // A trailing newline or anything after a NUL byte is ignored, but a second path after the
    // newline rejects the whole text. The NUL case gives its length, 9, because a plain C string
    // would end at the NUL.
    const Case cases[] = {
            {m_first.toLocal8Bit(), m_first},
            {m_first.toLocal8Bit() + "\n", m_first},
            {url(m_first), m_first},
            {m_first.toLocal8Bit() + QByteArray("\0trailing", 9), m_first},
            {"first track.wav", std::nullopt}, // relative
            {m_first.toLocal8Bit() + "\n" + m_second.toLocal8Bit(), std::nullopt},
            {m_fifo.toLocal8Bit(), std::nullopt},
            {m_dir.path().toLocal8Bit(), std::nullopt},
            {"", std::nullopt},
            {"https://example.org/a.wav", std::nullopt},
    };
    for (const Case &c : cases) {
        auto data = mime("text/plain", c.text);
        EXPECT_EQ(fileFromDrop(data.get()), c.expected) << c.text.constData();
    }
}

TEST_F(DropRulesTest, PathsAreMadeAbsoluteAndClean)
{
    // The current folder belongs to the whole process, so it is put back at the end. The checks in
    // between are EXPECTs, which carry on after a failure and so still reach that line.
    const QString saved = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(m_dir.path()));
    EXPECT_EQ(regularFilePath("second.wav"), m_second);
    EXPECT_EQ(regularFilePath("../" + QDir(m_dir.path()).dirName() + "/./second.wav"), m_second);
    EXPECT_EQ(regularFilePath(QUrl::fromLocalFile(m_second).toString()), m_second);
    EXPECT_FALSE(regularFilePath("pipe.wav"));
    EXPECT_FALSE(regularFilePath(""));
    EXPECT_FALSE(regularFilePath("file://otherhost/x.wav"));
    // Only "file:" makes a URL: a name with a colon in it is a file in the current folder.
    const QString folder = QDir::cleanPath(m_dir.path());
    // None of these files need exist, since absoluteLocalPath() only forms a path. An empty
    // expected text means that there is no local path.
    const struct
    {
        QString text, expected;
    } paths[] = {
            {"take:1.wav", folder + "/take:1.wav"},
            {"http:x.wav", folder + "/http:x.wav"},
            {"./a/../b.wav", folder + "/b.wav"},
            {QUrl::fromLocalFile(folder + "/c d.wav").toString(), folder + "/c d.wav"},
            {"file:e.wav", folder + "/e.wav"},
            {"file://otherhost/x.wav", ""},
            {"", ""},
    };
    for (const auto &c : paths) {
        EXPECT_EQ(absoluteLocalPath(c.text), c.expected) << c.text.toStdString();
    }
    QDir::setCurrent(saved);

    auto empty = std::make_unique<QMimeData>();
    EXPECT_FALSE(dropCarriesFileData(empty.get()));
    EXPECT_FALSE(fileFromDrop(empty.get()));
    // The text "x" names no file here; the answer depends on the format offered, not on whether a
    // file can be opened.
    empty->setData("text/plain", "x");
    EXPECT_TRUE(dropCarriesFileData(empty.get()));
}

TEST(DropLog, EscapesToOneLine)
{
    // Quotes and backslashes are escaped too, so an escaped newline differs from a literal
    // backslash followed by n. Printable non-ASCII letters pass through unchanged, as the next
    // check shows.
    EXPECT_EQ(escapedForLog("a\nb\r\"c\"\\\t\x01"), "a\\nb\\r\\\"c\\\"\\\\\\t\\x01");
    EXPECT_EQ(escapedForLog(QString::fromUtf8("caf\xc3\xa9.wav")),
              QString::fromUtf8("caf\xc3\xa9.wav"));
}

TEST(OpenDialog, FilterListsEveryExtension)
{
    // The newline separates the two filters, and the patterns appear in the order passed in.
    EXPECT_EQ(openDialogFilter({"mp3", "oga", "ogg", "opus", "wav"}),
              "Audio files (*.mp3 *.oga *.ogg *.opus *.wav)\nAll files (*.*)");
}

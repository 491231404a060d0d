/*
 * Exercises the list against settings that belong to the running test. Most lists are built
 * through a subclass that makes the protected constructor usable, so a list can be loaded afresh
 * several times in one process; the last test goes through getInstance(). Results are read both
 * from the list and directly from the settings.
 */
#include "HalvornTestSupport.h"

#include "base/RecentFiles.h"

#include <QDir>
#include <QSettings>
#include <QSignalSpy>

#include <map>
#include <memory>

using halvorntest::OwnApplicationName;

namespace {

// A list of its own for each test, loaded from the test's own settings file.
struct FreshRecentFiles : Halvorn::RecentFiles
{
    explicit FreshRecentFiles(int capacity)
        : RecentFiles(capacity)
    { }
};

class RecentFilesList : public OwnApplicationName
{
protected:
    void SetUp() override
    {
        OwnApplicationName::SetUp();
        // QSettings picks its file by the application name, so this has to follow the base's
        // SetUp() or it would clear another file.
        QSettings().clear();
    }

    // Fills slots without going through save(), which makes gaps and more slots than the capacity
    // possible.
    static void store(const std::map<int, QString> &stored)
    {
        QSettings settings;
        settings.beginGroup("Recent Files");
        for (const auto &entry : stored) {
            settings.setValue(QString("recent-file-%1").arg(entry.first), entry.second);
        }
    }

    // names(3, 2) gives /music/3.wav and /music/4.wav. The paths are absolute already, so
    // addFile() stores them unchanged.
    static std::vector<QString> names(int first, int count)
    {
        std::vector<QString> out;
        for (int i = first; i < first + count; ++i) {
            out.push_back(QString("/music/%1.wav").arg(i));
        }
        return out;
    }
};

TEST_F(RecentFilesList, LoadingStopsAtTheFirstFreeSlotAndAtTheCapacity)
{
    struct Case
    {
        const char *what;
        std::map<int, QString> stored;
        std::vector<QString> expected;
    };
    std::map<int, QString> fifteen;
    for (int i = 0; i < 15; ++i) {
        fifteen[i] = names(0, 15)[size_t(i)];
    }
    // In the second case the name in slot 4 lies behind the empty slot 3 and must not be loaded.
    // In the third the ten lowest slots, the newest files, are kept.
    const Case cases[] = {
            {"nothing stored", {}, {}},
            {"gap after three",
             {{0, "/a.wav"}, {1, "/b.wav"}, {2, "/c.wav"}, {3, ""}, {4, "/e.wav"}},
             {"/a.wav", "/b.wav", "/c.wav"}},
            {"fifteen stored", fifteen, names(0, 10)},
    };
    for (const Case &c : cases) {
        // Slots stored by one case would otherwise still be there for the next.
        QSettings().clear();
        store(c.stored);
        FreshRecentFiles list(10);
        EXPECT_EQ(list.getRecentFiles(), c.expected) << c.what;
    }
}

TEST_F(RecentFilesList, AddingMovesToTheFrontTrimsAndStoresEverySlot)
{
    FreshRecentFiles list(10);
    QSignalSpy changed(&list, &Halvorn::RecentFiles::recentFilesChanged);

    list.addFile("relative/take.wav");
    ASSERT_EQ(list.getRecentFiles().size(), 1u);
    EXPECT_EQ(list.getRecentFiles()[0], QDir::current().absoluteFilePath("relative/take.wav"));
    list.addFile("file:///music/drop%20ped.wav");
    EXPECT_EQ(list.getRecentFiles()[0], "/music/drop ped.wav") << "a file URL is stored as a path";

    for (const QString &name : names(0, 10)) {
        list.addFile(name);
    }
    // Eleven distinct files plus the URL: the two oldest are gone.
    std::vector<QString> expected = names(0, 10);
    // The files were added from 0 to 9, so 9 is the newest and comes first.
    std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(list.getRecentFiles(), expected);

    list.addFile("/music/8.wav"); // the second entry moves to the front
    // From 9, 8, 7, ... to 8, 9, 7, ...: the rest keep their order.
    std::swap(expected[0], expected[1]);
    EXPECT_EQ(list.getRecentFiles(), expected);
    list.addFile("/music/8.wav"); // the newest again: nothing changes, the signal still comes
    EXPECT_EQ(list.getRecentFiles(), expected);
    // One signal per call: two single files, ten in the loop and two repeats, 14 in all.
    EXPECT_EQ(changed.count(), 2 + 10 + 2);

    QSettings settings;
    settings.beginGroup("Recent Files");
    // Twelve distinct paths have been added, yet ten keys exist, because saving rewrites the same
    // slots.
    EXPECT_EQ(settings.childKeys().size(), 10);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(settings.value(QString("recent-file-%1").arg(i)).toString(), expected[size_t(i)]);
    }
    settings.endGroup();

    FreshRecentFiles reloaded(10);
    EXPECT_EQ(reloaded.getRecentFiles(), expected);
}

TEST_F(RecentFilesList, FreeSlotsAreWrittenEmpty)
{
    store({{0, "/x.wav"}, {1, "/y.wav"}, {2, "/z.wav"}});
    FreshRecentFiles list(3);
    // Adding w to x, y, z at capacity 3 drops z and leaves w, x, y in the slots.
    list.addFile("/w.wav");
    FreshRecentFiles shorter(5);
    // Loaded as w, x, y with room for five; y moves to the front, giving y, w, x and two blank
    // slots. Slot 5 lies past the capacity and is not written.
    shorter.addFile("/y.wav");
    QSettings settings;
    settings.beginGroup("Recent Files");
    const QStringList expected = {"/y.wav", "/w.wav", "/x.wav", "", ""};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(settings.value(QString("recent-file-%1").arg(i)).toString(), expected[i]) << i;
    }
    EXPECT_FALSE(settings.contains("recent-file-5"));
}

TEST_F(RecentFilesList, TheInstanceIsCreatedOnce)
{
    // The instance stays for the rest of the process, unlike the local lists of the other tests.
    Halvorn::RecentFiles *first = Halvorn::RecentFiles::getInstance(10);
    EXPECT_EQ(Halvorn::RecentFiles::getInstance(3), first);
}

} // namespace

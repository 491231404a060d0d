/*
 * Tests how the stream library picks a reader or writer for a file name, and how its errors read.
 * The factories take the extension of the path, look it up as a tag in a registry of builders, and
 * only then open the file, so an unknown extension and a missing file give different exceptions.
 * The registry template is also tested by itself with small local types, to pin down what happens
 * when two builders claim the same tag. Message texts are compared in full, so rewording an
 * exception breaks these tests.
 */
#include "zvaudiostream/AudioReadStreamFactory.h"
#include "zvaudiostream/AudioStreamBuilders.h"
#include "zvaudiostream/Exceptions.h"

#include "StreamTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using namespace zelvane;
using streamtest::TempDir;

TEST(StreamExceptions, TextsNameTheFileAndTheReason)
{
    EXPECT_STREQ(FileNotFound("a.wav").what(), "File \"a.wav\" not found");
    EXPECT_STREQ(FailedToWriteFile("a.wav").what(), "Failed to write file \"a.wav\"");
    EXPECT_STREQ(FileOperationFailed("a.opus", "encode").what(),
                 "File operation \"encode\" failed for file \"a.opus\"");
    EXPECT_STREQ(InvalidFileFormat("a.wav", "unsupported bit depth").what(),
                 "Invalid file format for file \"a.wav\": unsupported bit depth");
    EXPECT_STREQ(UnknownFileType("a.xyz").what(), "Unknown file type for file \"a.xyz\"");
    EXPECT_STREQ(UnknownTagException("xyz").what(), "Unknown tag: xyz");
    EXPECT_STREQ(UnknownThingException("id").what(), "Unknown thing: id");
    EXPECT_EQ(FileOperationFailed("f", "op").getOperation(), "op");
    // all of them are caught as std::exception by the window
    try {
        throw InvalidFileFormat("f", "r");
    } catch (const std::exception &e) {
        EXPECT_NE(std::string(e.what()).find("r"), std::string::npos);
    }
}

TEST(StreamFactory, ExtensionIsTheTextAfterTheLastDotLowerCased)
{
    EXPECT_EQ(AudioReadStreamFactory::extensionOf("/x/Song.MP3"), "mp3");
    EXPECT_EQ(AudioReadStreamFactory::extensionOf(".wav"), "wav");
    EXPECT_EQ(AudioReadStreamFactory::extensionOf("archive.tar.gz"), "gz");
    EXPECT_EQ(AudioReadStreamFactory::extensionOf("track"), "");
    // The search for the last dot covers the whole path and not just the file name, so a dot in a
    // folder name counts when the file has none. The result matches no known type, which the next
    // test relies on.
    EXPECT_EQ(AudioReadStreamFactory::extensionOf("/music.d/track"), "d/track");
}

TEST(StreamFactory, UnknownExtensionsThrowUnknownFileTypeWithThePath)
{
    // Covers no extension, an unknown one, a dot in the folder only, an empty extension, and one
    // that merely begins with a known type: x.wav2 must not be taken for wav.
    for (const std::string path : {"track", "archive.tar.gz", "/music.d/track", "x.", "x.wav2"}) {
        try {
            std::unique_ptr<AudioReadStream> s(AudioReadStreamFactory::createReadStream(path));
            ADD_FAILURE() << path << " opened";
        } catch (const UnknownFileType &e) {
            EXPECT_EQ(std::string(e.what()), "Unknown file type for file \"" + path + "\"");
        }
    }
}

TEST(StreamFactory, MissingFileIsNotFoundNotUnknownType)
{
    TempDir dir;
    // The extension is known, in capitals, so the lookup succeeds and the failure has to come from
    // opening the file.
    const std::string path = dir.file("missing.WAV");
    try {
        std::unique_ptr<AudioReadStream> s(AudioReadStreamFactory::createReadStream(path));
        FAIL() << "opened a missing file";
    } catch (const FileNotFound &e) {
        EXPECT_EQ(std::string(e.what()), "File \"" + path + "\" not found");
        EXPECT_EQ(e.getFile(), path);
    }
}

TEST(StreamFactory, WholeNameDotWavAndUpperCaseOpenTheWavReader)
{
    TempDir dir;
    // Format 1, one channel, 16 bits: a frame takes 2 bytes, so the 4 payload bytes are the 2
    // frames expected below.
    const auto bytes = streamtest::WavBuilder::simple(1, 1, 8000, 16, {0, 0, 0, 0});
    for (const std::string name : {".wav", "X.WaV"}) {
        streamtest::writeBytes(dir.file(name), bytes);
        std::unique_ptr<AudioReadStream> s(
                AudioReadStreamFactory::createReadStream(dir.file(name)));
        ASSERT_TRUE(s);
        EXPECT_EQ(s->getSampleRate(), 8000u);
        EXPECT_EQ(s->getFrameCountEstimate(), 2u);
    }
}

TEST(StreamFactory, WriteFactoryChoosesByExtension)
{
    TempDir dir;
    // Declared after the folder and so destroyed before it: the writer is closed by the time the
    // folder is deleted.
    std::unique_ptr<AudioWriteStream> w(AudioWriteStreamFactory::createWriteStream(
            AudioWriteStream::Target(dir.file("out.WAV"), 2, 44100)));
    ASSERT_TRUE(w);
    EXPECT_THROW(AudioWriteStreamFactory::createWriteStream(
                         AudioWriteStream::Target(dir.file("out.xyz"), 2, 44100)),
                 UnknownFileType);
}

namespace {
// A minimal product type for the registry. Being local to this file, it gives the template an
// instantiation of its own, apart from those for audio streams.
struct Thing
{
    virtual ~Thing() = default;
    virtual int id() const = 0;
};
template<int N>
struct ThingN : Thing
{
    // Takes the int that createFor passes through the builder; the value is not used, as id()
    // comes from the template argument.
    explicit ThingN(int) { }
    int id() const override { return N; }
};
} // namespace

TEST(ThingRegistry, LaterTagRegistrationWinsAndEarlierIdentifierKeepsItsBuilder)
{
    using Registry = ThingFactory<Thing, int>;
    ConcreteThingBuilder<ThingN<1>, Thing, int> one;
    ConcreteThingBuilder<ThingN<2>, Thing, int> two;
    auto *r = Registry::getInstance();
    r->registerBuilder("id1", &one, {"a", "b"});
    // Tag b is now claimed by both builders. Tags and identifiers are looked up separately, so id2
    // takes over b while id1 still leads to its own builder and still serves a.
    r->registerBuilder("id2", &two, {"b", "c"});

    std::unique_ptr<Thing> a(r->createFor("a", 0)), b(r->createFor("b", 0)),
            c(r->createFor("c", 0));
    EXPECT_EQ(a->id(), 1);
    EXPECT_EQ(b->id(), 2);
    EXPECT_EQ(c->id(), 2);
    // Compares addresses: the registry hands back the very builder that was registered, not a
    // copy.
    EXPECT_EQ(r->getBuilder("id1"), &one);
    // The tag claimed twice is listed once.
    EXPECT_EQ(r->getTags(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_THROW(r->getIdentifierForTag("d"), UnknownTagException);
    EXPECT_THROW(r->getBuilder("id3"), UnknownThingException);
}

/*
 * Turns a path into an open stream by looking up its lower-cased extension in a registry of
 * builders, one registry for readers and one for writers. The public functions call the link
 * anchors before they consult a registry. An unregistered extension and a builder that returns
 * null both end in UnknownFileType.
 */
#include "zvaudiostream/AudioReadStreamFactory.h"

#include "zvaudiostream/AudioStreamBuilders.h"

#include <cctype>

namespace zelvane {

std::string streamBuilderIdentifier(const std::string &className)
{
    return "http://varnule.audio/rdf/halvorn/audiostream/" + className;
}

namespace {

// A new built-in reader needs its anchor called here as well as declared in the builtin namespace.
void keepBuiltinReadStreams()
{
    builtin::linkSimpleWavFileReadStream();
    builtin::linkMiniMP3ReadStream();
    builtin::linkOggVorbisReadStream();
    builtin::linkOpusReadStream();
}

void keepBuiltinWriteStreams()
{
    builtin::linkSimpleWavFileWriteStream();
    builtin::linkOpusWriteStream();
}

// The path serves the lookup and error messages, while the argument goes to the builder: the path
// again for readers, the whole Target for writers.
template<typename Product, typename Argument>
Product *createByExtension(const std::string &path, const Argument &argument)
{
    auto *registry = ThingFactory<Product, Argument>::getInstance();
    const std::string tag = AudioReadStreamFactory::extensionOf(path);
    std::string identifier;
    // Only the tag lookup is guarded, so exceptions thrown while building reach the caller
    // unchanged.
    try {
        identifier = registry->getIdentifierForTag(tag);
    } catch (const UnknownTagException &) {
        throw UnknownFileType(path);
    }
    Product *stream = registry->getBuilder(identifier)->build(argument);
    if (!stream) {
        throw UnknownFileType(path);
    }
    return stream;
}

} // namespace

std::string AudioReadStreamFactory::extensionOf(const std::string &path)
{
    const auto dot = path.rfind('.');
    if (dot == std::string::npos) {
        return {};
    }
    std::string tag = path.substr(dot + 1);
    for (auto &ch : tag) {
        // The cast matters because tolower is undefined for negative values other than EOF, which
        // a plain char can hold for non-ASCII bytes.
        ch = char(std::tolower(static_cast<unsigned char>(ch)));
    }
    return tag;
}

AudioReadStream *AudioReadStreamFactory::createReadStream(const std::string &path)
{
    keepBuiltinReadStreams();
    return createByExtension<AudioReadStream, std::string>(path, path);
}

std::vector<std::string> AudioReadStreamFactory::getSupportedFileExtensions()
{
    keepBuiltinReadStreams();
    return AudioReadStreamRegistry::getInstance()->getTags();
}

AudioWriteStream *AudioWriteStreamFactory::createWriteStream(const AudioWriteStream::Target &target)
{
    keepBuiltinWriteStreams();
    return createByExtension<AudioWriteStream, AudioWriteStream::Target>(target.getPath(), target);
}

std::vector<std::string> AudioWriteStreamFactory::getSupportedFileExtensions()
{
    keepBuiltinWriteStreams();
    return AudioWriteStreamRegistry::getInstance()->getTags();
}

} // namespace zelvane

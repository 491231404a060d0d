// The front through which the application opens audio files: the file extension alone chooses
// the reader.
#pragma once

#include "zvaudiostream/AudioReadStream.h"
#include "zvaudiostream/AudioWriteStream.h"

#include <string>
#include <vector>

namespace zelvane {

class AudioReadStreamFactory
{
public:
    // Returns a new stream for the file, owned by the caller. Throws UnknownFileType when no
    // reader serves the extension, and passes on whatever the reader's constructor throws
    // (FileNotFound, InvalidFileFormat, ...).
    static AudioReadStream *createReadStream(const std::string &path);

    // Every extension a reader is registered for, lower case, in ascending byte order.
    static std::vector<std::string> getSupportedFileExtensions();

    // The extension of `path` as the registry sees it: the text after the last ".", lower-cased;
    // empty without a ".".
    static std::string extensionOf(const std::string &path);
};

// The same for writers, by the target path's extension.
class AudioWriteStreamFactory
{
public:
    static AudioWriteStream *createWriteStream(const AudioWriteStream::Target &target);
    static std::vector<std::string> getSupportedFileExtensions();
};

} // namespace zelvane

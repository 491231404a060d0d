// Self-registering builders for the concrete readers and writers. Each concrete stream's unit
// holds one static builder object, which registers itself while the program starts.
#pragma once

#include "zvaudiostream/AudioReadStream.h"
#include "zvaudiostream/AudioWriteStream.h"
#include "zvaudiostream/ThingFactory.h"

#include <string>
#include <vector>

namespace zelvane {

using AudioReadStreamRegistry = ThingFactory<AudioReadStream, std::string>;
using AudioWriteStreamRegistry = ThingFactory<AudioWriteStream, AudioWriteStream::Target>;

template<typename Concrete>
class AudioReadStreamBuilder : public ConcreteThingBuilder<Concrete, AudioReadStream, std::string>
{
public:
    AudioReadStreamBuilder(const std::string &identifier, const std::vector<std::string> &tags)
    {
        AudioReadStreamRegistry::getInstance()->registerBuilder(identifier, this, tags);
    }
};

template<typename Concrete>
class AudioWriteStreamBuilder
    : public ConcreteThingBuilder<Concrete, AudioWriteStream, AudioWriteStream::Target>
{
public:
    AudioWriteStreamBuilder(const std::string &identifier, const std::vector<std::string> &tags)
    {
        AudioWriteStreamRegistry::getInstance()->registerBuilder(identifier, this, tags);
    }
};

// Link anchors: each concrete stream's unit defines one, and the factories call them all, so that
// a static link keeps every unit (and so its builder's registration) even where nothing else
// refers to it.
namespace builtin {
void linkSimpleWavFileReadStream();
void linkMiniMP3ReadStream();
void linkOggVorbisReadStream();
void linkOpusReadStream();
void linkOpusWriteStream();
void linkSimpleWavFileWriteStream();
} // namespace builtin

} // namespace zelvane

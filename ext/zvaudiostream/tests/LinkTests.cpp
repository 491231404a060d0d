// Linked like the application: only the factory is referenced, so every built-in reader and
// writer must have registered itself through the static library's link.
#include "zvaudiostream/AudioReadStreamFactory.h"

#include <gtest/gtest.h>

using zelvane::AudioReadStreamFactory;
using zelvane::AudioWriteStreamFactory;

TEST(StreamLink, EveryBuiltinStreamIsRegistered)
{
    EXPECT_EQ(AudioReadStreamFactory::getSupportedFileExtensions(),
              (std::vector<std::string>{"mp3", "oga", "ogg", "opus", "wav"}));
    EXPECT_EQ(AudioWriteStreamFactory::getSupportedFileExtensions(),
              (std::vector<std::string>{"opus", "wav"}));
}

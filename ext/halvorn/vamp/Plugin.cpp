/*
 * Merges one feature set into another, appending each output's features after those already there.
 */
#include "vamp/Plugin.h"

namespace Vamp {

void appendFeatures(Plugin::FeatureSet &to, const Plugin::FeatureSet &from)
{
    for (const auto &entry : from) {
        Plugin::FeatureList &list = to[entry.first];
        list.insert(list.end(), entry.second.begin(), entry.second.end());
    }
}

} // namespace Vamp

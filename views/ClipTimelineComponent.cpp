#include "views/ClipTimelineComponent.h"

#include "ara/plugin/AraClipSynchronizer.h"
#include "processor/AudioPluginAudioProcessor.h"

namespace qorm
{
// The one view the product makes, built here alone: the clip card declares it extern.
template class ClipTimelineComponent<AudioPluginAudioProcessor>;
} // namespace qorm

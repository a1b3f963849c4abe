#include "views/ClipTimelineComponent.h"

#include "ara/plugin/AraClipSynchronizer.h"
#include "processor/AudioPluginAudioProcessor.h"

namespace qorm
{
// The one view the product makes; built here so that its code compiles with the product.
template class ClipTimelineComponent<AudioPluginAudioProcessor>;
} // namespace qorm

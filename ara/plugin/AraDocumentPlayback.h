#pragma once

#include "ara/AraArchivedClip.h"
#include "core/HostTimelineState.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <map>
#include <memory>
#include <vector>

namespace qorm
{
// What the document's playback renderers share with its controller: the regions that
// have processed audio to play, with the clip record that holds it, and the transport
// each renderer publishes. Only the controller writes regionClips, under the write side
// of its document lock; renderers copy it under the read side.
struct AraDocumentPlayback
{
    std::map<const juce::ARAPlaybackRegion*, std::shared_ptr<AraArchivedClip>> regionClips;
    // One per renderer, appended at its construction; expired ones stay.
    std::vector<std::weak_ptr<HostTimelineState>> hostTimelines;
};
} // namespace qorm

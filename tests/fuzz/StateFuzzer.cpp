// A saved processor state from a host's project (or a clip's state inside one): the
// binary XML reader, then every reading of the state that needs no window, as the
// processor's restore makes them: its JSON properties through the normalisers they
// feed, and the clips' own states, kept base64-encoded, through the same reader.
#include "tests/fuzz/FuzzSupport.h"

#include "ara/LocalResultRecord.h"
#include "core/BinaryXml.h"
#include "core/CloneReferenceStore.h"
#include "core/JsonValues.h"
#include "core/MemoryBlockText.h"
#include "core/PortraitSources.h"
#include "core/ReferenceVoice.h"
#include "core/SourceTuningSettings.h"
#include "core/TimelineViewState.h"
#include "core/WorkspaceClipState.h"
#include "core/gui/PortraitImages.h"
#include "timeline/VocalLaneSettings.h"

#include <juce_data_structures/juce_data_structures.h>

namespace
{
using namespace qorm;

// Clip states hold no clips of their own; one level more than the program writes.
constexpr int maxNestedStates = 2;
// As the timeline takes a clip's state back.
constexpr int maxClipStateCharacters = 16777216;

juce::var jsonProperty (const juce::ValueTree& tree, const char* name, const char* fallback = "null")
{
    return parseJsonDocument (tree.getProperty (name, fallback).toString());
}

void readState (const void* data, size_t size, int depth);

// The ids of a reference voice become the names of its files (the upload, "Locate").
void expectPlainIds (const juce::var& reference)
{
    for (const auto* key : { "id", "localId" })
        if (hasMember (reference, key))
            fuzz::expectPlainFileName (readAsText (memberValue (reference, key)), "a saved reference id");
}

void readProperties (const juce::ValueTree& saved)
{
    WorkspaceClipState clip;
    clip.restore (jsonProperty (saved, "workspace", "{}"));
    juce::ignoreUnused (clip.toJsonWithLocalHistory(), clip.selectionJson(), clip.resultSummary());
    expectPlainIds (clip.clone());

    CloneReferenceStore references;
    references.restore (jsonProperty (saved, "cloneLocalReferences", "[]"));
    const auto stored = references.toJson();
    if (const auto* list = memberValue (stored, "references").getArray())
        for (const auto& record : *list)
            expectPlainIds (memberValue (record, "reference"));

    juce::ignoreUnused (normalizeLocalResultRecord (jsonProperty (saved, "processedFileRecovery")));
    juce::ignoreUnused (VocalLaneSettings::fromJson (jsonProperty (saved, "standaloneVocalLane", "{}")));
    juce::ignoreUnused (SourceTuningSettings ((float) (double) saved.getProperty ("standaloneClipTuning", 0.0),
                                              (int) saved.getProperty ("standaloneClipTuningKey", 0),
                                              saved.getProperty ("standaloneClipTuningScale", "chromatic").toString()));

    TimelineViewState view;
    view.fromJson (jsonProperty (saved, "araTimelineView"));
    view.clampToContent();

    // As the portrait cache takes the saved portrait back.
    const auto portrait = jsonProperty (saved, "resultPortrait");
    const auto png = pngBytesFromDataUrl (memberValue (portrait, "image").toString());
    if (! png.isEmpty())
        juce::ignoreUnused (portraitImageCodec().decode (png));
}

void readTimeline (const juce::ValueTree& timeline, int depth)
{
    for (const auto& child : timeline)
    {
        juce::MemoryBlock block;
        if (child.hasType ("clip") && readMemoryBlockText (child.getProperty ("state").toString(), maxClipStateCharacters, block))
            readState (block.getData(), block.getSize(), depth + 1);
    }
}

void readState (const void* data, size_t size, int depth)
{
    const auto xml = readBinaryXml (data, size);
    if (xml == nullptr || depth > maxNestedStates)
        return;

    const auto tree = juce::ValueTree::fromXml (*xml);
    readProperties (tree);
    readTimeline (tree.getChildWithName ("capturedClips"), depth);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    readState (data, size, 0);
    return 0;
}

#include "tests/support/MessageLoop.h"
#include "tests/support/plugin/AraScriptedSessions.h"

#include <cstring>
#include <functional>

namespace qorm::test
{
namespace
{
constexpr double followingRate = 48000.0;

// What the plug-in told the host about content since `from`, each line once: how
// often it repeats depends on how the plug-in's ticks fell between the host's idles.
juce::var contentUpdatesSince (AraHostDocument& doc, size_t from)
{
    juce::StringArray lines;
    const auto updates = doc.getModelUpdates().updates();
    for (auto i = from; i < updates.size(); ++i)
        if (updates[i].what != "analysis progress")
            lines.addIfNotAlreadyThere (updates[i].what + " of " + updates[i].object + " " + juce::String ((int) updates[i].flags));
    lines.sort (false);
    juce::Array<juce::var> list;
    for (const auto& line : lines)
        list.add (line);
    return list;
}

// The DAW idles until the plug-in told it about the modification, for at most 3 s,
// and a little longer, so that the other view's ticks are over too.
bool idleUntilUpdateOf (AraHostDocument& doc, const juce::String& modification, size_t from)
{
    for (int elapsed = 0; elapsed < 3000; elapsed += 20)
    {
        doc.idle (20);
        const auto updates = doc.getModelUpdates().updates();
        for (auto i = from; i < updates.size(); ++i)
            if (updates[i].what == "modification content" && updates[i].object == modification)
            {
                doc.idle (300);
                return true;
            }
    }
    return false;
}

AraArchive describeStore (AraSessionReport& report, const juce::String& name, AraHostDocument& doc)
{
    AraArchive archive;
    report.setFact (name + "Stored", doc.store (archive));
    const auto* bytes = static_cast<const char*> (archive.bytes.getData());
    const auto size = archive.bytes.getSize();
    report.setFact (name + "Magic", juce::String (bytes, std::min<size_t> (8, size)));
    int32_t count = -1;
    if (size >= 12)
        std::memcpy (&count, bytes + 8, 4);
    report.setFact (name + "Records", count);
    return archive;
}

struct FollowingSong
{
    AraHostDocument::AudioSource* take = nullptr;
    AraHostDocument::AudioModification *leadEdit = nullptr, *harmonyEdit = nullptr;
    AraHostDocument::RegionSequence *lead = nullptr, *harmony = nullptr;
};

// Made the same way for the reopened song, with or without the lead's verse.
FollowingSong makeFollowingSong (AraHostDocument& doc, bool withVerse)
{
    FollowingSong song;
    auto& timeline = doc.addMusicalContext ("Following timeline");
    song.lead = &doc.addRegionSequence ("Lead", timeline);
    song.harmony = &doc.addRegionSequence ("Harmony", timeline);
    song.take = &doc.addAudioSource ("Lead take", makeAraTestTone (2, (int) (5.0 * followingRate), followingRate), followingRate);
    song.leadEdit = &doc.addAudioModification (*song.take, "Lead edit");
    song.harmonyEdit = &doc.addAudioModification (*song.take, "Harmony edit");
    if (withVerse)
        doc.addPlaybackRegion (*song.leadEdit, *song.lead, AraPlacement::of (0.0, 2.0, 1.0), "Verse");
    return song;
}

// An editor-view instance and a playback instance on each track, as a DAW with the
// plug-in's window on the lead track makes them.
void addInstances (AraHostDocument& doc, const FollowingSong& song)
{
    for (auto* track : { song.lead, song.harmony })
    {
        doc.addInstance (track, ARA::kARAEditorViewRole, track->name + " view").prepare (followingRate, 512);
        doc.addInstance (track, ARA::kARAPlaybackRendererRole, track->name + " insert").prepare (followingRate, 512);
    }
}
} // namespace

void clipFollowingSession (AraTestHost& host, const AraDocumentHook& onDocument, AraSessionReport& report)
{
    auto opened = openSessionDocument (host, "Following song", onDocument, report);
    if (opened == nullptr)
        return;
    auto& doc = *opened;
    const auto song = makeFollowingSong (doc, true);
    addInstances (doc, song);
    auto& verse = *doc.getPlaybackRegions().front();

    // One region: the views bind it, store it and tell the host.
    doc.select ({ &verse }, {});
    auto from = doc.getModelUpdates().updates().size();
    report.setFact ("verse announced", idleUntilUpdateOf (doc, "Lead edit", from));
    report.setFact ("updates for the verse", contentUpdatesSince (doc, from));
    describeStore (report, "verse", doc);

    // Two regions: the bound one stays, nothing is announced.
    auto& chorus = doc.addPlaybackRegion (*song.harmonyEdit, *song.harmony, AraPlacement::of (2.5, 1.0, 4.0), "Chorus");
    doc.select ({ &verse, &chorus }, {});
    from = doc.getModelUpdates().updates().size();
    doc.idle (600);
    report.setFact ("updates while two are selected", contentUpdatesSince (doc, from));

    // The bound one moved: re-placed, its clip unchanged.
    doc.move (verse, 1.5);
    from = doc.getModelUpdates().updates().size();
    doc.idle (600);
    report.setFact ("updates after the move", contentUpdatesSince (doc, from));
    describeStore (report, "moved", doc);

    // The verse goes while the host cannot deliver samples: the chorus waits for them.
    doc.setReadsFail (*song.take, true);
    doc.destroy (verse);
    from = doc.getModelUpdates().updates().size();
    doc.idle (1200);
    report.setFact ("updates while reads fail", contentUpdatesSince (doc, from));
    doc.setReadsFail (*song.take, false);
    report.setFact ("chorus announced once reads work", idleUntilUpdateOf (doc, "Harmony edit", from));
    const auto saved = describeStore (report, "chorus", doc);
    const std::vector<std::pair<juce::String, juce::String>> editIds { { song.leadEdit->persistentId, {} },
                                                                       { song.harmonyEdit->persistentId, {} } };

    for (auto* instance : doc.getInstances())
        doc.removeInstance (*instance);
    report.setFact ("openAudioReaders", doc.getAudioAccess().openReaders());
    doc.close();
    report.setFact ("modelObjectsLeft", doc.countModelObjects());
    opened.reset();

    // The project opens again: the chorus binds from its record without a new announcement.
    auto reopened = host.createDocument ("Following song reopened");
    if (reopened == nullptr)
    {
        report.failure = "the factory made no second document";
        return;
    }
    if (onDocument)
        onDocument (*reopened);
    const auto again = makeFollowingSong (*reopened, false);
    reopened->addPlaybackRegion (*again.harmonyEdit, *again.harmony, AraPlacement::of (2.5, 1.0, 4.0), "Chorus");
    auto mappedIds = editIds;
    mappedIds[0].second = again.leadEdit->persistentId;
    mappedIds[1].second = again.harmonyEdit->persistentId;
    const AraHostDocument::RestoreFilter mapped { true, {}, mappedIds };
    report.setFact ("restored", reopened->restore (saved, &mapped));
    addInstances (*reopened, again);
    from = reopened->getModelUpdates().updates().size();
    reopened->idle (1200);
    report.setFact ("updates after reopening", contentUpdatesSince (*reopened, from));
    describeStore (report, "reopened", *reopened);

    for (auto* instance : reopened->getInstances())
        reopened->removeInstance (*instance);
    report.setFact ("openAudioReadersReopened", reopened->getAudioAccess().openReaders());
    reopened->close();
    report.setFact ("modelObjectsLeftReopened", reopened->countModelObjects());
}
} // namespace qorm::test

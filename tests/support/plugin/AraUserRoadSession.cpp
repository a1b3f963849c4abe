#include "tests/support/plugin/AraScriptedSessions.h"
#include "tests/support/plugin/AraUserRoad.h"

#include <cmath>
#include <functional>

namespace qorm::test
{
namespace
{
struct RoadSong
{
    AraHostDocument::RegionSequence *vocals = nullptr, *keys = nullptr;
    AraHostDocument::AudioSource* vocalTake = nullptr;
    AraHostDocument::PlaybackRegion* verse = nullptr;
    AraHostInstance *vocalsView = nullptr, *vocalsInsert = nullptr, *keysInsert = nullptr;
};

// Made in the same order for the reopened project, so that its objects carry the
// persistent IDs the archive names.
RoadSong makeRoadSong (AraHostDocument& doc)
{
    using namespace userRoad;
    RoadSong song;
    auto& timeline = doc.addMusicalContext ("Road timeline");
    song.vocals = &doc.addRegionSequence ("Vocals", timeline);
    song.keys = &doc.addRegionSequence ("Keys", timeline);
    const auto samples = (int) (takeSeconds * rate);
    song.vocalTake = &doc.addAudioSource ("Vocal take", makeAraTestTone (2, samples, rate, vocalFrequency), rate);
    auto& keysTake = doc.addAudioSource ("Keys take", makeAraTestTone (2, samples, rate, keysFrequency), rate);
    auto& vocalEdit = doc.addAudioModification (*song.vocalTake, "Vocal edit");
    auto& keysEdit = doc.addAudioModification (keysTake, "Keys edit");
    const auto placement = AraPlacement::of (regionFrom, regionSeconds, regionAt);
    song.verse = &doc.addPlaybackRegion (vocalEdit, *song.vocals, placement, "Verse");
    doc.addPlaybackRegion (keysEdit, *song.keys, placement, "Keys part");
    return song;
}

// A view instance where the plug-in's window opens, and an insert on each track.
void addRoadInstances (AraHostDocument& doc, RoadSong& song)
{
    using namespace userRoad;
    song.vocalsView = &doc.addInstance (song.vocals, ARA::kARAEditorViewRole, "Vocals view");
    song.vocalsInsert = &doc.addInstance (song.vocals, ARA::kARAPlaybackRendererRole, "Vocals insert");
    song.keysInsert = &doc.addInstance (song.keys, ARA::kARAPlaybackRendererRole, "Keys insert");
    for (auto* instance : { song.vocalsView, song.vocalsInsert, song.keysInsert })
        instance->prepare (rate, 512);
}

juce::File roadFolder (AraSessionReport& report)
{
    const auto path = juce::SystemStats::getEnvironmentVariable (userRoad::folderVariable, {});
    if (! juce::File::isAbsolutePath (path))
        report.failure = juce::String (userRoad::folderVariable) + " names no absolute folder";
    return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
}

juce::AudioBuffer<float> renderTrack (AraHostInstance& insert)
{
    using namespace userRoad;
    return insert.render ({ (int64_t) std::llround (renderFrom * rate) }, (int) std::llround (renderSeconds * rate), 512);
}

// Whether the vocals track plays anything but its own take in the middle of the verse.
bool versePlaysOtherThanItsTake (RoadSong& song)
{
    using namespace userRoad;
    const auto at = (int64_t) std::llround ((regionAt + 0.5 * regionSeconds) * rate);
    const auto out = song.vocalsInsert->render ({ at }, 1024, 512);
    const auto offset = (int) std::llround ((regionFrom - regionAt) * rate + (double) at);
    for (int i = 0; i < out.getNumSamples(); ++i)
        if (std::abs (out.getSample (0, i) - song.vocalTake->audio->getSample (0, offset + i)) > 0.05f)
            return true;
    return false;
}

// The DAW idles (its message loop runs, model updates go out) until the check holds or
// the time is up: the milliseconds it took, or -1.
int idleUntil (AraHostDocument& doc, int timeoutMs, const std::function<bool()>& done)
{
    const auto start = juce::Time::getMillisecondCounter();
    while ((int) (juce::Time::getMillisecondCounter() - start) < timeoutMs)
    {
        doc.idle (100);
        if (done())
            return (int) (juce::Time::getMillisecondCounter() - start);
    }
    return -1;
}

// The last state document the page received, as it posted it to the site (see
// process-shown-clip.js); void before the first.
juce::var lastPageState()
{
    const auto site = juce::SystemStats::getEnvironmentVariable ("QORM_SITE_BASE", {});
    const auto stream = juce::URL (site + "/road/state")
                            .createInputStream (juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                                                    .withConnectionTimeoutMs (2000));
    return stream != nullptr ? juce::JSON::parse (stream->readEntireStreamAsString()) : juce::var();
}

bool pageShowsTheResult()
{
    const auto state = lastPageState();
    return state.getProperty ("clip", {}).getProperty ("result", {}) == "processed" && ! (bool) state.getProperty ("processing", false);
}

bool writeRenders (const juce::File& folder, RoadSong& song, const juce::String& pass)
{
    using namespace userRoad;
    return writeSessionWav (folder.getChildFile (renderFile ("vocals", pass)), renderTrack (*song.vocalsInsert), rate)
        && writeSessionWav (folder.getChildFile (renderFile ("keys", pass)), renderTrack (*song.keysInsert), rate);
}

// The user's move on the plug-in's own control, through the host's parameter.
bool setBlend (AraHostInstance& instance, float value)
{
    for (auto* parameter : instance.getProcessor().getParameters())
        if (parameter->getName (64) == "Blend")
        {
            parameter->setValueNotifyingHost (value);
            return true;
        }
    return false;
}

// The plug-in's window, open on the DAW's desktop.
struct PlugInWindow
{
    explicit PlugInWindow (juce::AudioProcessor& processor) : editor (processor.createEditorIfNeeded())
    {
        if (editor == nullptr)
            return;
        editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        editor->setVisible (true);
    }

    std::unique_ptr<juce::AudioProcessorEditor> editor;
};
} // namespace

void userRoadSession (AraTestHost& host, const AraDocumentHook& onDocument, AraSessionReport& report)
{
    const auto folder = roadFolder (report);
    if (folder == juce::File())
        return;
    auto opened = openSessionDocument (host, "Road song", onDocument, report);
    if (opened == nullptr)
        return;
    auto& doc = *opened;
    auto song = makeRoadSong (doc);
    addRoadInstances (doc, song);

    // The singer selects the verse and opens the plug-in's window on it; the page
    // chooses a voice and presses Process.
    doc.select ({ song.verse }, {});
    doc.idle (100);
    {
        PlugInWindow window (song.vocalsView->getProcessor());
        report.setFact ("window opened", window.editor != nullptr);
        if (window.editor == nullptr)
            return;
        report.setFact ("ms to the processed verse", idleUntil (doc, 90000, [&song] { return versePlaysOtherThanItsTake (song); }));
        // The result is in; the user turns the blend down on the DAW's control of it. The
        // synchroniser hands the blend to the renderers on its timer, and a little
        // playing ends the ramp.
        report.setFact ("blend set", setBlend (*song.vocalsView, userRoad::blend));
        doc.idle (300);
        renderTrack (*song.vocalsInsert);
        report.setFact ("rendered", writeRenders (folder, song, "first"));
    }
    doc.idle (300);

    AraArchive archive;
    report.setFact ("stored", doc.store (archive));
    report.setFact ("archive written", folder.getChildFile (userRoad::archiveFile).replaceWithData (archive.bytes.getData(), archive.bytes.getSize()));
    doc.close();
    report.setFact ("modelObjectsLeft", doc.countModelObjects());
}

void userRoadReopenSession (AraTestHost& host, const AraDocumentHook& onDocument, AraSessionReport& report)
{
    const auto folder = roadFolder (report);
    if (folder == juce::File())
        return;
    AraArchive archive;
    if (! folder.getChildFile (userRoad::archiveFile).loadFileAsData (archive.bytes))
    {
        report.failure = "no stored song to reopen";
        return;
    }
    archive.documentArchiveId = host.getFactory()->documentArchiveID;

    auto opened = openSessionDocument (host, "Road song", onDocument, report);
    if (opened == nullptr)
        return;
    auto& doc = *opened;
    auto song = makeRoadSong (doc);
    report.setFact ("restored", doc.restore (archive));
    addRoadInstances (doc, song);
    report.setFact ("ms to the processed verse", idleUntil (doc, 20000, [&song] { return versePlaysOtherThanItsTake (song); }));
    doc.idle (300);
    report.setFact ("rendered", writeRenders (folder, song, "reopened"));

    // The window opens on the verse again: its page shows the verse's result.
    doc.select ({ song.verse }, {});
    {
        PlugInWindow window (song.vocalsView->getProcessor());
        report.setFact ("page shows the result", window.editor != nullptr && idleUntil (doc, 30000, pageShowsTheResult) >= 0);
    }
    doc.idle (300);
    doc.close();
    report.setFact ("modelObjectsLeft", doc.countModelObjects());
}
} // namespace qorm::test

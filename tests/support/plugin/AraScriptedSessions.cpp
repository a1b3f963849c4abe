/*
 * Runs scripted DAW sessions by name against a test host and turns each into a report that can
 * travel as JSON. runAraSession looks the name up in the araSessions table, runs the script and
 * then collects the host's log and the plug-in library's assertions. Scripts record what they see
 * as named facts and set a failure text when they cannot go on; that text alone decides whether
 * the report counts as completed. The helpers for opening a document, writing a WAV file and
 * making test tones are shared with sessions defined elsewhere.
 */
#include "tests/support/plugin/AraScriptedSessions.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <stdexcept>

namespace qorm::test
{
namespace
{
constexpr double sessionRate = 48000.0;

juce::var toVar (const juce::StringArray& lines)
{
    juce::Array<juce::var> list;
    for (const auto& line : lines)
        list.add (line);
    return list;
}

// Anything that is not an array, such as the void value of a missing property, gives an empty
// list.
juce::StringArray toLines (const juce::var& list)
{
    juce::StringArray lines;
    if (const auto* array = list.getArray())
        for (const auto& line : *array)
            lines.add (line.toString());
    return lines;
}

// One NaN or infinity in any channel fails the buffer; a buffer without samples passes.
bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (c, i)))
                return false;
    return true;
}

// An instance with both editor roles gives "editor-renderer editor-view". The trim removes the
// space that is left when the last role found is not the editor view.
juce::String rolesOf (const AraHostInstance& instance)
{
    juce::String roles;
    if (instance.isPlaybackRenderer())
        roles << "playback ";
    if (instance.isEditorRenderer())
        roles << "editor-renderer ";
    if (instance.isEditorView())
        roles << "editor-view";
    return roles.trim();
}

} // namespace

// JUCE's writer itself: the host program links none of the program's own code.
bool writeSessionWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate)
{
    juce::WavAudioFormat wav;
    // JUCE's file stream starts at the end of an existing file, so an old file has to go first or
    // the new data would be appended to it.
    file.deleteFile();
    auto stream = file.createOutputStream();
    if (stream == nullptr)
        return false;
    // createWriterFor takes a pointer to the base stream type and takes ownership from it only
    // when it succeeds. After a failure `out` still owns the stream and closes it.
    std::unique_ptr<juce::OutputStream> out (stream.release());
    auto writer = wav.createWriterFor (out, juce::AudioFormatWriterOptions {}
                                                .withSampleRate (rate)
                                                .withNumChannels (audio.getNumChannels())
                                                .withBitsPerSample (24));
    // The writer is destroyed on return, which completes the WAV header and closes the file, so
    // the caller can open it straight away. A write error gives false just as a missing writer
    // does.
    return writer != nullptr && writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

// A session's document, handed to the hook; null, with the session failed, when the
// factory makes none.
std::unique_ptr<AraHostDocument> openSessionDocument (AraTestHost& host, const juce::String& name,
                                                      const AraDocumentHook& onDocument, AraSessionReport& report)
{
    // The hook sees the document before any model object is added, so it can observe or set up
    // everything the script does afterwards.
    auto document = host.createDocument (name);
    if (document == nullptr)
        report.failure = "the factory made no document controller";
    else if (onDocument)
        onDocument (*document);
    return document;
}

namespace
{

// The clip edits of a DAW session, each one bracket: the verse moved, trimmed, split
// into a chorus, duplicated; the chorus copied to the other track and stretched there.
struct EditedClips
{
    // The two clips that later steps still need. These are plain references to the document's
    // regions, so neither may be used once its region has been destroyed.
    AraHostDocument::PlaybackRegion& chorus;
    AraHostDocument::PlaybackRegion& verseCopy;
};

EditedClips editClips (AraHostDocument& doc, AraHostDocument::PlaybackRegion& verse, AraHostDocument::RegionSequence& otherTrack)
{
    // The order matters: the chorus is cut from the verse as moved and trimmed, and the duplicate
    // is made of what the split leaves of the verse. The chorus is copied before the stretch, so
    // only the copy on the other track gets longer.
    doc.move (verse, 1.5);
    doc.trim (verse, 1.75, 1.5);
    auto& chorus = doc.split (verse, 2.5, "Chorus");
    auto& verseCopy = doc.duplicate (verse, 6.0, "Verse copy");
    auto& chorusDouble = doc.copyToSequence (chorus, otherTrack, 2.5, "Chorus double");
    // The argument is a new duration, not a factor: a clip of 0.5 s would be stretched to 0.75 s.
    doc.timeStretch (chorusDouble, chorusDouble.placement.durationInPlayback * 1.5);
    doc.deliverModelUpdates();
    return { chorus, verseCopy };
}

// Walks through a whole project: build, play, edit, store, reopen in a second document, destroy
// and close. Rendered audio is only tested for being finite, and the outcomes of storing and
// restoring are recorded as facts without being judged here, so whoever reads the report has to
// compare them with what is expected.
void editingSession (AraTestHost& host, const AraDocumentHook& onDocument, AraSessionReport& report)
{
    auto song = openSessionDocument (host, "Song", onDocument, report);
    if (song == nullptr)
        return;
    auto& doc = *song;

    // The song: two tracks on one timeline, a recorded take and an imported file.
    auto& timeline = doc.addMusicalContext ("Song timeline", AraMusicalContent::constant (120.0));
    auto& vocals = doc.addRegionSequence ("Vocals", timeline);
    auto& doubles = doc.addRegionSequence ("Doubles", timeline);
    auto& take = doc.addAudioSource ("Take 1", makeAraTestTone (2, (int) (4.0 * sessionRate), sessionRate), sessionRate);
    const juce::TemporaryFile wavFile (".wav");
    // Two seconds of mono at 44.1 kHz, so the imported source differs from the take in both rate
    // and channel count.
    const auto wavWritten = writeSessionWav (wavFile.getFile(), makeAraTestTone (1, 88200, 44100.0, 440.0), 44100.0);
    auto* imported = wavWritten ? doc.addAudioSource ("Imported", wavFile.getFile()) : nullptr;
    report.setFact ("wavImported", imported != nullptr);
    if (imported == nullptr)
    {
        report.failure = "the WAV source could not be made";
        return;
    }

    auto& takeEdit = doc.addAudioModification (take, "Take 1 edit");
    auto& importedEdit = doc.addAudioModification (*imported, "Imported edit");
    auto& verse = doc.addPlaybackRegion (takeEdit, vocals, AraPlacement::of (0.0, 2.0, 1.0), "Verse");
    doc.addPlaybackRegion (importedEdit, doubles, AraPlacement::of (0.25, 1.5, 0.5), "Imported clip");

    // Instances as a DAW binds them: an insert per track renders its regions, one more
    // instance edits and previews.
    auto& vocalsInsert = doc.addInstance (&vocals, ARA::kARAPlaybackRendererRole, "Vocals insert");
    auto& doublesInsert = doc.addInstance (&doubles, ARA::kARAPlaybackRendererRole, "Doubles insert");
    auto& editor = doc.addInstance (&vocals, ARA::kARAEditorRendererRole | ARA::kARAEditorViewRole, "Editor");
    for (auto* instance : doc.getInstances())
        report.setFact ("roles of " + instance->getName(), rolesOf (*instance));

    vocalsInsert.prepare (sessionRate, 512);
    doublesInsert.prepare (sessionRate, 256);
    editor.prepare (sessionRate, 512);
    const auto input = makeAraTestTone (2, 8192, sessionRate, 110.0);
    bool finite = allFinite (vocalsInsert.render ({ (int64_t) sessionRate }, 4096, 512, &input));
    // The render stands before `&& finite` on purpose: with the operands swapped, an earlier
    // failure would short-circuit and skip the render. The length is no multiple of the block size
    // either, as 17 blocks of 173 cover 2941 samples and leave 59.
    finite = allFinite (doublesInsert.render ({ 0 }, 3000, 173, &input)) && finite;
    finite = allFinite (editor.render ({ 0, false }, 1024, 512, &input)) && finite;

    // Edits, each one bracket; the DAW lets the plug-in deliver its updates now and then.
    auto& verseCopy = editClips (doc, verse, doubles).verseCopy;
    doc.updateMusicalContent (timeline, AraMusicalContent::constant (96.0, 3, 4));
    doc.updateContent (take, true);
    doc.updateContent (take, false);
    // The new audio lasts three seconds where the old lasted four, so the source's length changes
    // under clips that already use it.
    doc.replaceAudio (take, makeAraTestTone (2, (int) (3.0 * sessionRate), sessionRate, 330.0), sessionRate);
    doc.select ({ &verse }, {});
    doc.select ({}, { &vocals }, juce::Range<double> (1.0, 3.0));
    doc.select ({ &verse, &verseCopy }, {});
    doc.deliverModelUpdates();

    // The edited song once more, in real time at another block size, then offline.
    finite = allFinite (vocalsInsert.render ({ (int64_t) (1.5 * sessionRate) }, 5000, 480, &input)) && finite;
    // The prepared maximum has to rise before blocks of 1000 are rendered, since 512 would be too
    // small for them. The insert is set back to real time at 512 afterwards.
    vocalsInsert.prepare (sessionRate, 1024, false);
    finite = allFinite (vocalsInsert.render ({ 0 }, 8000, 1000, &input)) && finite;
    vocalsInsert.prepare (sessionRate, 512, true);
    report.setFact ("finiteOutput", finite);

    // The project saved whole and in part, and once onto a stream that breaks.
    AraArchive whole, partial, broken;
    // whole and partial are read back by the second document below; broken only receives the store
    // that is made to fail.
    report.setFact ("storeWhole", doc.store (whole));
    // The filter names one audio modification and leaves the list of audio sources empty.
    const AraHostDocument::StoreFilter onlyTheTake { true, {}, { &takeEdit } };
    report.setFact ("storePartial", doc.store (partial, &onlyTheTake));
    report.setFact ("storeFailingStream", doc.store (broken, nullptr, AraArchiveFault::at (0)));
    report.setFact ("archiveId", whole.documentArchiveId);

    // Reopened as a second document whose objects carry new persistent IDs.
    if (auto reopened = host.createDocument ("Song reopened"))
    {
        // The second document does not come from openSessionDocument, so the hook has to be called
        // here. If the host makes no second document, this part is skipped, its facts are absent
        // and the session goes on.
        if (onDocument)
            onDocument (*reopened);
        auto& context = reopened->addMusicalContext ("Reopened timeline");
        auto& track = reopened->addRegionSequence ("Reopened vocals", context);
        // Passes a copy of the take's samples, so the first document keeps its own buffer.
        auto& source = reopened->addAudioSource ("Reopened take", juce::AudioBuffer<float> (*take.audio), take.sampleRate);
        auto& modification = reopened->addAudioModification (source, "Reopened take edit");
        // Each pair leads from the persistent ID stored in the archive to the ID of the object
        // that takes its place in this document.
        const AraHostDocument::RestoreFilter mapped { true,
                                                      { { take.persistentId, source.persistentId } },
                                                      { { takeEdit.persistentId, modification.persistentId } } };
        report.setFact ("restoreMapped", reopened->restore (whole, &mapped));
        // A filter that is present but names no object is a different case from passing no filter
        // at all, which the next restore does.
        const AraHostDocument::RestoreFilter mappingNothing { false, {}, {} };
        report.setFact ("restoreMappingNothing", reopened->restore (whole, &mappingNothing));
        report.setFact ("restoreUnfiltered", reopened->restore (partial));
        report.setFact ("restoreFailingStream", reopened->restore (whole, nullptr, AraArchiveFault::at (0)));
        reopened->addPlaybackRegion (modification, track, AraPlacement::of (0.0, 1.0, 0.0), "Reopened verse");
        reopened->close();
    }

    // Destruction, a region, a modification with its regions, a source with everything on it.
    auto* clone = verseCopy.modification;
    // The modification was fetched beforehand because verseCopy must not be used after this. It is
    // then destroyed through that pointer.
    doc.destroy (verseCopy);
    doc.destroy (*clone);
    doc.destroy (*imported);
    doc.deliverModelUpdates();

    // These counts are taken while the document is open and the inserts are still bound; those for
    // model objects and instances follow after the close, when doc is still alive.
    report.setFact ("openAudioReaders", doc.getAudioAccess().openReaders());
    report.setFact ("openContentReaders", doc.getContentAccess().openReaders());
    report.setFact ("modelUpdates", (int) doc.getModelUpdates().updates().size());
    report.setFact ("playbackRequests", (int) doc.getPlaybackRequests().requests().size());
    doc.close();
    report.setFact ("modelObjectsLeft", doc.countModelObjects());
    report.setFact ("instancesLeft", (int) doc.getInstances().size());
    song.reset();
}

// The edits a DAW makes to clips the plug-in follows, on two tracks, down to a close
// that leaves the instances bound.
void clipEditsSession (AraTestHost& host, const AraDocumentHook& onDocument, AraSessionReport& report)
{
    auto song = openSessionDocument (host, "Clip edits", onDocument, report);
    if (song == nullptr)
        return;
    auto& doc = *song;

    auto& timeline = doc.addMusicalContext ("Clip timeline");
    auto& lead = doc.addRegionSequence ("Lead", timeline);
    auto& harmony = doc.addRegionSequence ("Harmony", timeline);
    auto& take = doc.addAudioSource ("Lead take", makeAraTestTone (2, (int) (4.0 * sessionRate), sessionRate), sessionRate);
    // Three seconds of mono at 44.1 kHz; the replacement further down is two seconds of stereo at
    // 48 kHz, so length, channel count and rate all change in one step.
    auto& second = doc.addAudioSource ("Harmony take", makeAraTestTone (1, 132300, 44100.0, 330.0), 44100.0);
    auto& takeEdit = doc.addAudioModification (take, "Lead take edit");
    auto& secondEdit = doc.addAudioModification (second, "Harmony take edit");
    auto& verse = doc.addPlaybackRegion (takeEdit, lead, AraPlacement::of (0.0, 2.0, 1.0), "Verse");
    doc.addPlaybackRegion (secondEdit, harmony, AraPlacement::of (0.5, 1.5, 0.0), "Harmony line");

    auto& leadInsert = doc.addInstance (&lead, ARA::kARAPlaybackRendererRole, "Lead insert");
    auto& harmonyInsert = doc.addInstance (&harmony, ARA::kARAPlaybackRendererRole, "Harmony insert");
    doc.addInstance (&lead, ARA::kARAEditorRendererRole | ARA::kARAEditorViewRole, "Clip editor");
    leadInsert.prepare (sessionRate, 512);
    harmonyInsert.prepare (sessionRate, 512);
    const auto input = makeAraTestTone (2, 4096, sessionRate, 110.0);
    bool finite = allFinite (leadInsert.render ({ 0 }, 4096, 512, &input));

    const auto edited = editClips (doc, verse, harmony);
    doc.updateContent (take, true);
    doc.updateContent (take, false);
    doc.replaceAudio (second, makeAraTestTone (2, 96000, sessionRate, 220.0), sessionRate);
    doc.deliverModelUpdates();
    finite = allFinite (leadInsert.render ({ (int64_t) sessionRate }, 4096, 256, &input)) && finite;
    finite = allFinite (harmonyInsert.render ({ 0 }, 4096, 512, &input)) && finite;

    auto* clone = edited.verseCopy.modification;
    // Three sizes of removal: a single region, then a modification together with the verse copy on
    // it, then a source with all that depends on it. After the second step edited.verseCopy must
    // not be used.
    doc.destroy (edited.chorus);
    doc.destroy (*clone);
    doc.destroy (second);
    doc.deliverModelUpdates();

    // Each update becomes a line with its kind, object and flags, in the order received, so a
    // reader of the report can compare the exact sequence. The editing session keeps only the
    // number of updates.
    juce::StringArray updates;
    for (const auto& update : doc.getModelUpdates().updates())
        updates.add (update.what + " of " + update.object + " " + juce::String ((int) update.flags));
    report.setFact ("modelUpdates", toVar (updates));
    report.setFact ("openAudioReaders", doc.getAudioAccess().openReaders());
    report.setFact ("openContentReaders", doc.getContentAccess().openReaders());

    // The project closes while the DAW keeps the inserts a little longer.
    doc.closeKeepingInstances();
    // Both counts belong between the close and the removal of the instances: the first shows what
    // is left of the model, the second that the inserts are still there.
    report.setFact ("modelObjectsLeft", doc.countModelObjects());
    report.setFact ("instancesBoundAfterClose", (int) doc.getInstances().size());
    // The insert is prepared and played again after its document's model has gone, and it must
    // still give finite audio. The removal loop comes after this, as leadInsert is one of the
    // instances it removes.
    leadInsert.prepare (sessionRate, 512);
    finite = allFinite (leadInsert.render ({ 0 }, 1024, 512, &input)) && finite;
    report.setFact ("finiteOutput", finite);
    for (auto* instance : doc.getInstances())
        doc.removeInstance (*instance);
    report.setFact ("instancesLeft", (int) doc.getInstances().size());
    song.reset();
}

// A song saved and opened again the ways a DAW does it, whole and in part, from
// damaged copies, over streams that break, and into a song whose IDs differ.
void clipArchiveSession (AraTestHost& host, const AraDocumentHook& onDocument, AraSessionReport& report)
{
    auto song = openSessionDocument (host, "Archived song", onDocument, report);
    if (song == nullptr)
        return;
    auto& doc = *song;

    // Made the same way for the reopened song, after `unrelated` other sources.
    const auto makeSong = [] (AraHostDocument& d, int unrelated)
    {
        // These sources come before the take. With two of them the take is the third source of the
        // reopened song, while it is the first of the stored one.
        for (int i = 0; i < unrelated; ++i)
            d.addAudioSource ("Unrelated", makeAraTestTone (1, 480, sessionRate), sessionRate);
        auto& timeline = d.addMusicalContext ("Archive timeline");
        auto& lead = d.addRegionSequence ("Lead", timeline);
        auto& take = d.addAudioSource ("Lead take", makeAraTestTone (2, (int) (3.0 * sessionRate), sessionRate), sessionRate);
        auto& second = d.addAudioSource ("Second take", makeAraTestTone (1, 88200, 44100.0, 330.0), 44100.0);
        auto& takeEdit = d.addAudioModification (take, "Lead take edit");
        auto& secondEdit = d.addAudioModification (second, "Second take edit");
        d.addPlaybackRegion (takeEdit, lead, AraPlacement::of (0.5, 2.0, 1.0), "Lead verse");
        d.addPlaybackRegion (secondEdit, lead, AraPlacement::of (0.0, 1.0, 4.0), "Lead answer");
        return std::pair { &takeEdit, &secondEdit };
    };
    const auto [takeEdit, secondEdit] = makeSong (doc, 0);
    // Both regions lie on the one sequence that makeSong adds, so the first region is enough to
    // find the track for the insert.
    auto& insert = doc.addInstance (doc.getPlaybackRegions().front()->sequence, ARA::kARAPlaybackRendererRole, "Lead insert");
    insert.prepare (sessionRate, 512);

    const auto describe = [&report] (const juce::String& name, const AraArchive& archive)
    {
        report.setFact (name + "Size", (int) archive.bytes.getSize());
        // Shows up to eight leading bytes as text. The minimum keeps the read inside an archive
        // that holds fewer.
        report.setFact (name + "Magic", juce::String (static_cast<const char*> (archive.bytes.getData()), std::min<size_t> (8, archive.bytes.getSize())));
    };
    AraArchive whole, filtered;
    report.setFact ("storeWhole", doc.store (whole));
    describe ("whole", whole);
    const AraHostDocument::StoreFilter onlyTheTake { true, {}, { takeEdit } };
    report.setFact ("storeFiltered", doc.store (filtered, &onlyTheTake));
    describe ("filtered", filtered);

    report.setFact ("restoreWhole", doc.restore (whole));
    report.setFact ("restoreFiltered", doc.restore (filtered));
    // No bytes but a valid archive ID, so the outcome depends on the missing data and not on an
    // unknown ID.
    report.setFact ("restoreEmpty", doc.restore ({ {}, whole.documentArchiveId }));
    juce::Array<juce::var> prefixes;
    // Tries prefixes of 1 to 11 bytes and keeps the results in that order, so entry 0 belongs to
    // one byte. The minimum repeats the whole archive when it is shorter than the length asked
    // for.
    for (size_t length = 1; length < 12; ++length)
        prefixes.add (doc.restore ({ { whole.bytes.getData(), std::min (length, whole.bytes.getSize()) }, whole.documentArchiveId }));
    report.setFact ("restorePrefixes", prefixes);
    auto otherCount = whole;
    // Changes the byte at index 8, the first after the eight that describe reports, and only if at
    // least twelve are there. It works on a copy, because whole is restored again further down.
    if (otherCount.bytes.getSize() >= 12)
        static_cast<char*> (otherCount.bytes.getData())[8] += 1;
    report.setFact ("restoreOtherCount", doc.restore (otherCount));
    // The stream fails at the very start, at the first byte after the leading eight, and at the
    // last of the first twelve.
    for (const int64_t at : { 0, 8, 11 })
        report.setFact ("restoreFailingAt" + juce::String (at), doc.restore (whole, nullptr, AraArchiveFault::at (at)));

    if (auto reopened = host.createDocument ("Archived song reopened"))
    {
        if (onDocument)
            onDocument (*reopened);
        const auto [reopenedTake, reopenedSecond] = makeSong (*reopened, 2);
        // Only the modifications are mapped here and the list of sources stays empty, whereas the
        // editing session maps both.
        const AraHostDocument::RestoreFilter mapped { false, {},
                                                      { { takeEdit->persistentId, reopenedTake->persistentId },
                                                        { secondEdit->persistentId, reopenedSecond->persistentId } } };
        report.setFact ("restoreMapped", reopened->restore (whole, &mapped));
        reopened->close();
    }

    report.setFact ("openAudioReaders", doc.getAudioAccess().openReaders());
    report.setFact ("openContentReaders", doc.getContentAccess().openReaders());
    doc.close();
    report.setFact ("modelObjectsLeft", doc.countModelObjects());
    song.reset();
}

// Records the factory's fields as they are, without judging them, then makes and closes one
// document to see whether the factory delivers a controller. Only a missing factory fails the
// session; a missing controller shows as a false fact.
void factorySession (AraTestHost& host, const AraDocumentHook& onDocument, AraSessionReport& report)
{
    const auto* factory = host.getFactory();
    if (factory == nullptr)
    {
        report.failure = "no ARA factory";
        return;
    }
    // A null string becomes a void value, so the report keeps it apart from a string that is
    // present but empty.
    const auto text = [] (const char* s) { return s != nullptr ? juce::var (juce::String::fromUTF8 (s)) : juce::var(); };
    report.setFact ("structSize", (int) factory->structSize);
    report.setFact ("lowestSupportedApiGeneration", (int) factory->lowestSupportedApiGeneration);
    report.setFact ("highestSupportedApiGeneration", (int) factory->highestSupportedApiGeneration);
    report.setFact ("factoryID", text (factory->factoryID));
    report.setFact ("plugInName", text (factory->plugInName));
    report.setFact ("manufacturerName", text (factory->manufacturerName));
    report.setFact ("informationURL", text (factory->informationURL));
    report.setFact ("version", text (factory->version));
    report.setFact ("documentArchiveID", text (factory->documentArchiveID));
    report.setFact ("compatibleDocumentArchiveIDsCount", (int) factory->compatibleDocumentArchiveIDsCount);
    // Recorded apart from the count, so a count above zero with a null list can be seen in the
    // report.
    report.setFact ("compatibleDocumentArchiveIDsListed", factory->compatibleDocumentArchiveIDs != nullptr);
    report.setFact ("analyzeableContentTypesCount", (int) factory->analyzeableContentTypesCount);
    report.setFact ("analyzeableContentTypesListed", factory->analyzeableContentTypes != nullptr);
    report.setFact ("supportedPlaybackTransformationFlags", (int) factory->supportedPlaybackTransformationFlags);
    report.setFact ("supportsStoringAudioFileChunks", factory->supportsStoringAudioFileChunks != ARA::kARAFalse);

    auto document = host.createDocument ("Factory check");
    report.setFact ("controllerCreated", document != nullptr);
    if (document != nullptr)
    {
        if (onDocument)
            onDocument (*document);
        document->close();
        document.reset();
    }
}
} // namespace

juce::var AraSessionReport::toJson() const
{
    // The object is reference counted, and the var made from it on return takes ownership, so it
    // needs no delete.
    auto* object = new juce::DynamicObject();
    object->setProperty ("session", session);
    object->setProperty ("completed", completed);
    object->setProperty ("events", toVar (events));
    object->setProperty ("violations", toVar (violations));
    // Copying a var that holds an object copies the reference, so the JSON and this report share
    // their facts: a fact set later would show in both.
    object->setProperty ("facts", facts);
    object->setProperty ("failure", failure);
    return object;
}

// Reads leniently: a property that is missing falls back to an empty value, and completed falls
// back to false. JSON that is no report at all therefore reads as a session that did not complete.
AraSessionReport AraSessionReport::fromJson (const juce::var& json)
{
    AraSessionReport report;
    report.session = json.getProperty ("session", {}).toString();
    report.completed = (bool) json.getProperty ("completed", false);
    report.events = toLines (json.getProperty ("events", {}));
    report.violations = toLines (json.getProperty ("violations", {}));
    report.facts = json.getProperty ("facts", {});
    report.failure = json.getProperty ("failure", {}).toString();
    return report;
}

void AraSessionReport::setFact (const juce::String& name, const juce::var& value)
{
    // The object is made with the first fact, so a report without facts holds a void value.
    // Setting a name a second time replaces its value.
    if (facts.getDynamicObject() == nullptr)
        facts = new juce::DynamicObject();
    facts.getDynamicObject()->setProperty (name, value);
}

const std::vector<AraSession>& araSessions()
{
    // The lookup in runAraSession needs an exact match, so a changed name breaks callers that
    // still pass the old one.
    static const std::vector<AraSession> sessions {
        { "editing", editingSession },
        { "clip-edits", clipEditsSession },
        { "clip-archive", clipArchiveSession },
        { "region-playback", regionPlaybackSession },
        { "clip-following", clipFollowingSession },
        { "user-road", userRoadSession },
        { "user-road-reopen", userRoadReopenSession },
        { "factory", factorySession },
    };
    return sessions;
}

AraSessionReport runAraSession (const juce::String& name, AraTestHost& host, const AraDocumentHook& onDocument)
{
    AraSessionReport report;
    report.session = name;
    const auto& sessions = araSessions();
    const auto session = std::find_if (sessions.begin(), sessions.end(), [&name] (const AraSession& s) { return name == s.name; });
    // Returns before any log is collected, so a report for an unknown name carries only the name
    // and the failure.
    if (session == sessions.end())
    {
        report.failure = "no session named " + name;
        return report;
    }

    try
    {
        // A std::exception from the script becomes the failure text, and the events logged up to
        // that point still reach the report.
        session->script (host, onDocument, report);
    }
    catch (const std::exception& e)
    {
        report.failure = e.what();
    }
    // Read after the script has returned or thrown. Its local documents are gone by then, so
    // entries logged during their destruction are included.
    report.events = host.getLog().events();
    report.violations = host.getLog().violations();
    // The assertion log belongs to the process and not to this host, so it is appended to the
    // host's own violations.
    report.violations.addArray (araPartnerAssertions());
    // Violations do not count here: a session that ran to its end with violations is still
    // completed, and callers have to look at both.
    report.completed = report.failure.isEmpty();
    return report;
}

// Makes a sine of amplitude 0.5 that starts at zero in each channel. The same arguments give the
// same samples, which lets a session compare a source with what is rendered from it.
juce::AudioBuffer<float> makeAraTestTone (int channels, int samples, double sampleRate, double frequency)
{
    juce::AudioBuffer<float> tone (channels, samples);
    for (int c = 0; c < channels; ++c)
    {
        // Each further channel is a quarter of the base frequency higher: at 440 Hz the second
        // channel has 550 Hz. Swapped or mixed channels therefore differ from the source.
        const auto step = juce::MathConstants<double>::twoPi * frequency * (1.0 + 0.25 * c) / sampleRate;
        for (int i = 0; i < samples; ++i)
            tone.setSample (c, i, (float) (0.5 * std::sin (step * i)));
    }
    return tone;
}
} // namespace qorm::test

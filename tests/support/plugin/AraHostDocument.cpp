/*
 * Builds, archives and tears down one ARA song through a plug-in's document controller, keeping a
 * host record beside each plug-in object it makes. Records live on the heap and their addresses
 * serve as host refs, so they must not move while the plug-in knows them. Bindings tie plug-in
 * instances to tracks and remember which regions a renderer was given. Adding a region pauses the
 * track's prepared renderers, edits the model, then prepares them again with their old settings.
 * The create and destroy helpers for regions and modifications open no edit bracket of their own,
 * so the caller must hold one. Work on the song needs an open document, because the controller and
 * access pointers are null otherwise.
 */
#include "tests/support/plugin/AraHostDocument.h"

#include "tests/support/MessageLoop.h"
#include "tests/support/plugin/AraTestHost.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <stdexcept>

namespace qorm::test
{
namespace
{
// Finds the record by address, not by name, so two records with equal names are never confused.
// The erase frees the record, so callers must finish with its name and ref before they call this.
template <typename Records, typename Record>
void eraseRecord (Records& records, Record* record)
{
    records.erase (std::remove_if (records.begin(), records.end(), [record] (const auto& r) { return r.get() == record; }),
                   records.end());
}

// Passed to bind as the roles the host knows about, apart from the roles it assigns. An instance
// given only the editor view role is still told that the host knows all three.
constexpr ARA::ARAPlugInInstanceRoleFlags allRoles = ARA::kARAPlaybackRendererRole | ARA::kARAEditorRendererRole | ARA::kARAEditorViewRole;
} // namespace

// A missing factory or a failed controller creation does not throw. It leaves the document closed,
// with isOpen() false and the access pointers null, so callers must check isOpen() before they
// build a song.
AraHostDocument::AraHostDocument (AraTestHost& owner, const juce::String& documentName)
    : host (owner), name (documentName)
{
    if (host.getFactory() == nullptr)
        return;

    auto audio = std::make_unique<AraHostAudioAccess> (host.getLog(), [&owner] { return owner.isRealtimeRenderThread(); });
    auto archive = std::make_unique<AraHostArchiving> (host.getLog());
    auto content = std::make_unique<AraHostContentAccess> (host.getLog());
    auto updates = std::make_unique<AraHostModelUpdates> (host.getLog(), [this] (const void* record) { return nameOf (record); });
    auto playback = std::make_unique<AraHostPlaybackRequests>();
    // The raw pointers are taken before the moves below, which leave the unique_ptrs empty.
    // Ownership goes to the document controller; this class keeps only non-owning views.
    auto* audioRaw = audio.get();
    auto* archiveRaw = archive.get();
    auto* contentRaw = content.get();
    auto* updatesRaw = updates.get();
    auto* playbackRaw = playback.get();

    hostController = juce::ARAHostDocumentController::create (host.getFactoryWrapper(), name, std::move (audio), std::move (archive),
                                                              std::move (content), std::move (updates), std::move (playback));
    if (hostController == nullptr)
        return;

    // The members are set only after creation succeeded. On the early return above the interface
    // objects have gone with the failed creation, and these pointers would dangle.
    audioAccess = audioRaw;
    archiving = archiveRaw;
    contentAccess = contentRaw;
    modelUpdates = updatesRaw;
    playbackRequests = playbackRaw;
    host.getLog().note ("create Document " + name);
}

AraHostDocument::~AraHostDocument()
{
    // After closeKeepingInstances() the document is no longer open but bindings may remain. The
    // second condition makes sure those instances still go through close().
    if (isOpen() || ! bindings.empty())
        close();
}

ARA::Host::DocumentController& AraHostDocument::getController() const
{
    // Dereferences the controller unchecked, so this is valid only while isOpen() is true.
    return hostController->getDocumentController();
}

ARA::ARADocumentControllerRef AraHostDocument::getControllerRef() const
{
    return getController().getRef();
}

// Turns a host ref's address back into a name for the model update log. It compares addresses and
// never reads through the pointer, so an unknown one is harmless and gives an empty string, as
// does a region sequence, which is not searched.
juce::String AraHostDocument::nameOf (const void* record) const
{
    for (const auto& c : contexts)
        if (c.get() == record)
            return c->name;
    for (const auto& s : sources)
        if (s.get() == record)
            return s->name;
    for (const auto& m : modifications)
        if (m.get() == record)
            return m->name;
    for (const auto& r : regions)
        if (r.get() == record)
            return r->name;
    return {};
}

// Instances are not counted, so the result is 0 once the song is destroyed, even while instances
// stay bound.
int AraHostDocument::countModelObjects() const noexcept
{
    return (int) (contexts.size() + sequences.size() + sources.size() + modifications.size() + regions.size());
}

//==============================================================================
AraHostDocument::MusicalContext& AraHostDocument::addMusicalContext (const juce::String& contextName, AraMusicalContent content)
{
    auto record = std::make_unique<MusicalContext>();
    record->name = contextName;
    // The index is the count before insertion: the first context gets 0, the second 1.
    record->orderIndex = (int) contexts.size();
    // The timeline is registered before the model object exists, because the plug-in may ask for
    // it as soon as it learns the host ref.
    contentAccess->setContent (hostRefOf<MusicalContext, ARA::ARAMusicalContextHostRef> (record.get()), std::move (content));

    auto properties = juce::ARAHostModel::MusicalContext::getEmptyProperties();
    // The properties hold a bare pointer into the string, so it is taken from the record, which
    // outlives the call.
    properties.name = record->name.toRawUTF8();
    properties.orderIndex = record->orderIndex;
    record->model = std::make_unique<juce::ARAHostModel::MusicalContext> (hostRefOf<MusicalContext, ARA::ARAMusicalContextHostRef> (record.get()),
                                                                         getController(), properties);
    host.getLog().note ("create MusicalContext " + contextName);
    // Only the unique_ptr moves into the vector. The record keeps its address, so the host ref
    // stays valid, also when the vector grows later.
    contexts.push_back (std::move (record));
    return *contexts.back();
}

AraHostDocument::RegionSequence& AraHostDocument::addRegionSequence (const juce::String& sequenceName, MusicalContext& context)
{
    auto record = std::make_unique<RegionSequence>();
    record->name = sequenceName;
    record->orderIndex = (int) sequences.size();
    record->context = &context;

    auto properties = juce::ARAHostModel::RegionSequence::getEmptyProperties();
    properties.name = record->name.toRawUTF8();
    properties.orderIndex = record->orderIndex;
    // The sequence is attached through the context's plug-in ref, so the context's model must
    // exist before its sequences and outlive them.
    properties.musicalContextRef = context.model->getPluginRef();
    record->model = std::make_unique<juce::ARAHostModel::RegionSequence> (hostRefOf<RegionSequence, ARA::ARARegionSequenceHostRef> (record.get()),
                                                                         getController(), properties);
    host.getLog().note ("create RegionSequence " + sequenceName);
    sequences.push_back (std::move (record));
    return *sequences.back();
}

// The returned struct points into the source's name and persistent ID. Use it while the source
// lives and before either string changes.
ARA::ARAAudioSourceProperties AraHostDocument::propertiesOf (const AudioSource& source) const
{
    auto properties = juce::ARAHostModel::AudioSource::getEmptyProperties();
    properties.name = source.name.toRawUTF8();
    properties.persistentID = source.persistentId.toRawUTF8();
    properties.sampleCount = source.audio->getNumSamples();
    properties.sampleRate = source.sampleRate;
    properties.channelCount = source.audio->getNumChannels();
    // The samples are held as 32-bit floats, so 64-bit reads would bring no extra precision.
    properties.merits64BitSamples = false;
    // With the arrangement undefined there is no arrangement data to point to; the plug-in learns
    // the channel count alone.
    properties.channelArrangementDataType = ARA::kARAChannelArrangementUndefined;
    properties.channelArrangement = nullptr;
    return properties;
}

AraHostDocument::AudioSource& AraHostDocument::addAudioSource (const juce::String& sourceName, juce::AudioBuffer<float> audio, double sampleRate)
{
    auto record = std::make_unique<AudioSource>();
    record->name = sourceName;
    // Sources and modifications draw from one counter, so a number is never reused within a
    // document: a first source and its modification become source-1 and modification-2.
    record->persistentId = "source-" + juce::String (nextId++);
    record->audio = std::make_shared<const juce::AudioBuffer<float>> (std::move (audio));
    record->sampleRate = sampleRate;
    const auto hostRef = hostRefOf<AudioSource, ARA::ARAAudioSourceHostRef> (record.get());
    // The samples are registered under the host ref before the plug-in hears of the source, so
    // that a read can find them.
    audioAccess->addSource (hostRef, sourceName, record->audio);

    {
        const juce::ARAEditGuard guard (getController());
        record->model = std::make_unique<juce::ARAHostModel::AudioSource> (hostRef, getController(), propertiesOf (*record));
        host.getLog().note ("create AudioSource " + sourceName);
        // The host's side is switched on first. The plug-in may start reading during the enable
        // call that follows, and its reads must already be allowed then.
        audioAccess->setSampleAccess (hostRef, true);
        record->model->enableAudioSourceSamplesAccess (true);
        record->sampleAccess = true;
    }
    sources.push_back (std::move (record));
    return *sources.back();
}

AraHostDocument::AudioSource* AraHostDocument::addAudioSource (const juce::String& sourceName, const juce::File& wavFile)
{
    juce::WavAudioFormat wav;
    // The reader takes over the released stream; the true argument has the stream deleted if the
    // format cannot be opened.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (wavFile.createInputStream().release(), true));
    // AudioBuffer counts samples in int, so a longer file is refused here instead of being cut by
    // the casts below. An empty file is refused too.
    if (reader == nullptr || reader->lengthInSamples <= 0 || reader->lengthInSamples > std::numeric_limits<int>::max())
        return nullptr;

    juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
    if (! reader->read (&audio, 0, audio.getNumSamples(), 0, true, true))
        return nullptr;
    return &addAudioSource (sourceName, std::move (audio), reader->sampleRate);
}

// Makes a fresh modification when cloneOf is null, otherwise a clone that starts from the state of
// cloneOf. Source is recorded in both cases, which lets destroySourceNow find clones as well. The
// caller must hold an edit bracket.
AraHostDocument::AudioModification& AraHostDocument::createModification (AudioSource& source, AudioModification* cloneOf,
                                                                          const juce::String& modificationName)
{
    auto record = std::make_unique<AudioModification>();
    record->name = modificationName;
    record->persistentId = "modification-" + juce::String (nextId++);
    record->source = &source;
    record->clonedFrom = cloneOf;

    // The struct's size is declared to end with persistentID, the last field filled in here.
    auto properties = juce::makeARASizedStruct (&ARA::ARAAudioModificationProperties::persistentID,
                                                record->name.toRawUTF8(), record->persistentId.toRawUTF8());
    const auto hostRef = hostRefOf<AudioModification, ARA::ARAAudioModificationHostRef> (record.get());
    record->ref = cloneOf != nullptr ? getController().cloneAudioModification (cloneOf->ref, hostRef, &properties)
                                     : getController().createAudioModification (source.model->getPluginRef(), hostRef, &properties);
    host.getLog().note ("create AudioModification " + modificationName);
    modifications.push_back (std::move (record));
    return *modifications.back();
}

AraHostDocument::AudioModification& AraHostDocument::addAudioModification (AudioSource& source, const juce::String& modificationName)
{
    const juce::ARAEditGuard guard (getController());
    return createModification (source, nullptr, modificationName);
}

ARA::ARAPlaybackRegionProperties AraHostDocument::propertiesOf (const PlaybackRegion& region) const
{
    auto properties = juce::ARAHostModel::PlaybackRegion::getEmptyProperties();
    const auto& p = region.placement;
    // The exact comparison of doubles is deliberate in effect: AraPlacement::of copies one
    // duration into both fields, so such a region never counts as stretched. With 2.0 s in the
    // modification and 3.0 s in playback, the stretch flag is set if the factory supports it.
    const bool stretched = p.durationInModification != p.durationInPlayback;
    const bool canStretch = (host.getFactory()->supportedPlaybackTransformationFlags & ARA::kARAPlaybackTransformationTimestretch) != 0;
    properties.transformationFlags = stretched && canStretch ? ARA::kARAPlaybackTransformationTimestretch
                                                             : ARA::kARAPlaybackTransformationNoChanges;
    properties.startInModificationTime = p.startInModification;
    properties.durationInModificationTime = p.durationInModification;
    properties.startInPlaybackTime = p.startInPlayback;
    properties.durationInPlaybackTime = p.durationInPlayback;
    // The context is reached through the sequence, so a region cannot name a context other than
    // its track's.
    properties.musicalContextRef = region.sequence->context->model->getPluginRef();
    properties.regionSequenceRef = region.sequence->model->getPluginRef();
    properties.name = region.name.toRawUTF8();
    properties.color = nullptr;
    return properties;
}

// Expects an open edit bracket and unprepared playback renderers on the sequence, since the new
// region is handed to them before this returns. addPlaybackRegion arranges both.
AraHostDocument::PlaybackRegion& AraHostDocument::createRegion (AudioModification& modification, RegionSequence& sequence,
                                                                AraPlacement placement, const juce::String& regionName)
{
    auto record = std::make_unique<PlaybackRegion>();
    record->name = regionName;
    record->modification = &modification;
    record->sequence = &sequence;
    record->placement = placement;
    const auto properties = propertiesOf (*record);
    record->ref = getController().createPlaybackRegion (modification.ref, hostRefOf<PlaybackRegion, ARA::ARAPlaybackRegionHostRef> (record.get()),
                                                        &properties);
    host.getLog().note ("create PlaybackRegion " + regionName);
    regions.push_back (std::move (record));
    auto& made = *regions.back();
    assignToRenderers (made);
    return made;
}

AraHostDocument::PlaybackRegion& AraHostDocument::addPlaybackRegion (AudioModification& modification, RegionSequence& sequence,
                                                                     AraPlacement placement, const juce::String& regionName)
{
    // Only this track's renderers stop; those of other tracks keep running. They are paused before
    // the edit opens and resumed after the inner scope has closed it, so they prepare against the
    // finished model.
    const auto paused = pauseRenderersOf (&sequence);
    PlaybackRegion* made = nullptr;
    {
        const juce::ARAEditGuard guard (getController());
        made = &createRegion (modification, sequence, placement, regionName);
    }
    resume (paused);
    return *made;
}

//==============================================================================
AraHostInstance& AraHostDocument::addInstance (RegionSequence* track, ARA::ARAPlugInInstanceRoleFlags roles, const juce::String& instanceName)
{
    auto processor = host.getPlugIn().createInstance (48000.0, 512);
    if (processor == nullptr)
        throw std::runtime_error (("the plug-in made no instance for " + instanceName).toStdString());
    const auto* extension = host.getPlugIn().bind (*processor, getControllerRef(), allRoles, roles);
    // A failed bind is logged as a violation and not thrown. The instance still joins the
    // bindings, which own it until removeInstance.
    if (extension == nullptr)
        host.getLog().violation (instanceName + " could not be bound to the document");
    host.getLog().note ("bind " + instanceName);

    Binding binding;
    binding.instance = std::make_unique<AraHostInstance> (host, std::move (processor), extension, instanceName);
    binding.track = track;
    // The reference is to the heap object, not to the local binding, so it survives the move into
    // the vector.
    auto& instance = *binding.instance;

    // Regions that already exist are handed over here; later ones arrive through
    // assignToRenderers. The rendered list mirrors what the plug-in was told, so that withdrawal
    // can match it exactly.
    if (track != nullptr && instance.isPlaybackRenderer())
    {
        ARA::Host::PlaybackRenderer renderer (extension);
        for (const auto& region : regions)
            if (region->sequence == track)
            {
                renderer.addPlaybackRegion (region->ref);
                binding.rendered.push_back (region.get());
            }
    }
    // Previewing covers the sequence as a whole, so regions added later need no further call. The
    // flag records that the sequence must be taken back before it is destroyed.
    if (track != nullptr && instance.isEditorRenderer())
    {
        ARA::Host::EditorRenderer (extension).addRegionSequence (track->model->getPluginRef());
        binding.previewsTrack = true;
    }
    bindings.push_back (std::move (binding));
    return instance;
}

// The reference is dead after this call, since the instance is destroyed. An instance that is not
// in the bindings is ignored.
void AraHostDocument::removeInstance (AraHostInstance& instance)
{
    for (auto it = bindings.begin(); it != bindings.end(); ++it)
        if (it->instance.get() == &instance)
        {
            host.getLog().note ("destroy instance " + instance.getName());
            // The binding is taken out of the vector before the instance dies, so anything that
            // walks the bindings during its destruction does not meet it. The erase invalidates
            // the iterator, hence the return straight after.
            auto binding = std::move (*it);
            bindings.erase (it);
            binding.instance.reset();
            return;
        }
}

std::vector<AraHostInstance*> AraHostDocument::getInstances() const
{
    std::vector<AraHostInstance*> result;
    for (const auto& b : bindings)
        result.push_back (b.instance.get());
    return result;
}

// A null track means all tracks. Only prepared playback renderers are listed, so resume() does not
// prepare one that was idle before. Their settings are read before release().
std::vector<AraHostDocument::PausedInstance> AraHostDocument::pauseRenderersOf (const RegionSequence* track)
{
    std::vector<PausedInstance> paused;
    for (auto& b : bindings)
        if (b.instance->isPlaybackRenderer() && b.instance->isPrepared() && (track == nullptr || b.track == track))
        {
            paused.push_back ({ b.instance.get(), b.instance->getSampleRate(), b.instance->getMaximumBlockSize(), b.instance->isRealtime() });
            b.instance->release();
        }
    return paused;
}

// The list holds bare pointers, so no instance may be removed between pausing and resuming.
void AraHostDocument::resume (const std::vector<PausedInstance>& paused)
{
    for (const auto& p : paused)
        p.instance->prepare (p.sampleRate, p.blockSize, p.realtime);
}

void AraHostDocument::assignToRenderers (PlaybackRegion& region)
{
    // Matches by track, so an instance bound without one receives no regions.
    for (auto& b : bindings)
        if (b.track == region.sequence && b.instance->isPlaybackRenderer())
        {
            jassert (! b.instance->isPrepared());
            ARA::Host::PlaybackRenderer (b.instance->getExtension()).addPlaybackRegion (region.ref);
            b.rendered.push_back (&region);
        }
}

void AraHostDocument::withdrawFromRenderers (PlaybackRegion& region)
{
    for (auto& b : bindings)
    {
        // Goes by the rendered list and not by the region's sequence, so a region is withdrawn
        // exactly where it was added, even if its sequence has changed since.
        const auto it = std::find (b.rendered.begin(), b.rendered.end(), &region);
        if (it == b.rendered.end())
            continue;
        jassert (! b.instance->isPrepared());
        ARA::Host::PlaybackRenderer (b.instance->getExtension()).removePlaybackRegion (region.ref);
        b.rendered.erase (it);
    }
}

//==============================================================================
void AraHostDocument::deliverModelUpdates()
{
    // The flag is up only while notifyModelUpdates runs, which lets the update controller tell
    // callbacks in this window from those at other times.
    modelUpdates->setDelivering (true);
    getController().notifyModelUpdates();
    modelUpdates->setDelivering (false);
}

void AraHostDocument::idle (int ms)
{
    // Messages run first, so updates that the plug-in prepares in its timers can go out in this
    // same idle call.
    pumpMessagesFor (ms);
    deliverModelUpdates();
}

bool AraHostDocument::store (AraArchive& archive, const StoreFilter* filter, AraArchiveFault fault)
{
    // Old bytes are dropped first, so a failed store cannot leave an earlier archive that looks
    // like its result.
    archive.bytes.reset();
    archive.documentArchiveId = host.getFactory()->documentArchiveID;
    // The writer's ref is what the plug-in writes through, so it must stay alive until the store
    // call has returned.
    const AraHostArchiving::Writer writer (*archiving, archive, fault);

    // These vectors are declared outside the filter block because araFilter keeps pointers to
    // their data until the store call. With no filter a null pointer is passed and the prepared
    // struct goes unused.
    std::vector<ARA::ARAAudioSourceRef> sourceRefs;
    std::vector<ARA::ARAAudioModificationRef> modificationRefs;
    auto araFilter = juce::makeARASizedStruct (&ARA::ARAStoreObjectsFilter::audioModificationRefs);
    if (filter != nullptr)
    {
        for (auto* s : filter->sources)
            sourceRefs.push_back (s->model->getPluginRef());
        for (auto* m : filter->modifications)
            modificationRefs.push_back (m->ref);
        araFilter.documentData = filter->documentData ? ARA::kARATrue : ARA::kARAFalse;
        araFilter.audioSourceRefsCount = sourceRefs.size();
        // An empty list becomes a null pointer with a count of 0. A filter with one source and no
        // modifications sends counts 1 and 0.
        araFilter.audioSourceRefs = sourceRefs.empty() ? nullptr : sourceRefs.data();
        araFilter.audioModificationRefsCount = modificationRefs.size();
        araFilter.audioModificationRefs = modificationRefs.empty() ? nullptr : modificationRefs.data();
    }
    const auto stored = getController().storeObjectsToArchive (writer.ref(), filter != nullptr ? &araFilter : nullptr);
    host.getLog().note (juce::String ("store ") + (stored ? "succeeded" : "failed"));
    return stored;
}

bool AraHostDocument::restore (const AraArchive& archive, const RestoreFilter* filter, AraArchiveFault fault)
{
    const AraHostArchiving::Reader reader (*archiving, archive, fault);

    std::vector<ARA::ARAPersistentID> sourceArchived, sourceCurrent, modificationArchived, modificationCurrent;
    auto araFilter = juce::makeARASizedStruct (&ARA::ARARestoreObjectsFilter::audioModificationCurrentIDs);
    if (filter != nullptr)
    {
        // The bindings must be references: the raw pointers collected here point into the filter's
        // own strings, and copies would die at the end of each pass. Equal positions in the two
        // vectors form a pair, so {source-1, source-4} applies the state archived as source-1 to
        // the present source-4.
        for (const auto& [archived, current] : filter->sources)
        {
            sourceArchived.push_back (archived.toRawUTF8());
            sourceCurrent.push_back (current.toRawUTF8());
        }
        for (const auto& [archived, current] : filter->modifications)
        {
            modificationArchived.push_back (archived.toRawUTF8());
            modificationCurrent.push_back (current.toRawUTF8());
        }
        araFilter.documentData = filter->documentData ? ARA::kARATrue : ARA::kARAFalse;
        // One count serves both ID arrays, which holds because the loop above always appends to
        // both.
        araFilter.audioSourceIDsCount = sourceArchived.size();
        araFilter.audioSourceArchiveIDs = sourceArchived.empty() ? nullptr : sourceArchived.data();
        araFilter.audioSourceCurrentIDs = sourceCurrent.empty() ? nullptr : sourceCurrent.data();
        araFilter.audioModificationIDsCount = modificationArchived.size();
        araFilter.audioModificationArchiveIDs = modificationArchived.empty() ? nullptr : modificationArchived.data();
        araFilter.audioModificationCurrentIDs = modificationCurrent.empty() ? nullptr : modificationCurrent.data();
    }

    // Declared outside the scope so that the edit bracket ends before the result is logged and
    // returned.
    bool restored = false;
    {
        const juce::ARAEditGuard guard (getController());
        restored = getController().restoreObjectsFromArchive (reader.ref(), filter != nullptr ? &araFilter : nullptr);
    }
    host.getLog().note (juce::String ("restore ") + (restored ? "succeeded" : "failed"));
    return restored;
}

//==============================================================================
void AraHostDocument::destroyRegionNow (PlaybackRegion& region)
{
    // The order matters: renderers let go while the plug-in's ref is still valid, then the
    // plug-in's object goes, and the record is freed last because the log line reads its name. The
    // renderers concerned must be unprepared.
    withdrawFromRenderers (region);
    getController().destroyPlaybackRegion (region.ref);
    host.getLog().note ("destroy PlaybackRegion " + region.name);
    eraseRecord (regions, &region);
}

void AraHostDocument::destroyModificationNow (AudioModification& modification)
{
    // The regions are collected first because destroyRegionNow erases from the list being
    // searched, which would invalidate the loop.
    std::vector<PlaybackRegion*> own;
    for (const auto& r : regions)
        if (r->modification == &modification)
            own.push_back (r.get());
    for (auto* r : own)
        destroyRegionNow (*r);
    // Clones are modifications in their own right and live on; only their link back is cleared so
    // that it does not dangle.
    for (const auto& m : modifications)
        if (m->clonedFrom == &modification)
            m->clonedFrom = nullptr;

    getController().destroyAudioModification (modification.ref);
    host.getLog().note ("destroy AudioModification " + modification.name);
    eraseRecord (modifications, &modification);
}

void AraHostDocument::destroySourceNow (AudioSource& source)
{
    std::vector<AudioModification*> own;
    for (const auto& m : modifications)
        if (m->source == &source)
            own.push_back (m.get());
    for (auto* m : own)
        destroyModificationNow (*m);

    // The plug-in's source is destroyed before the host drops the samples, so they remain
    // registered for reads until the plug-in has let go.
    source.model.reset();
    host.getLog().note ("destroy AudioSource " + source.name);
    audioAccess->removeSource (hostRefOf<AudioSource, ARA::ARAAudioSourceHostRef> (&source));
    eraseRecord (sources, &source);
}

// Takes the song down from its dependants to what they depend on, all in one edit bracket.
// Prepared playback renderers must have been released beforehand.
void AraHostDocument::destroySong()
{
    const juce::ARAEditGuard guard (getController());
    while (! regions.empty())
        destroyRegionNow (*regions.back());
    while (! modifications.empty())
        destroyModificationNow (*modifications.back());
    while (! sources.empty())
        destroySourceNow (*sources.back());

    // This needs the sequences' plug-in refs, so it comes before their models are reset below.
    for (auto& b : bindings)
        if (b.previewsTrack && b.track != nullptr)
        {
            ARA::Host::EditorRenderer (b.instance->getExtension()).removeRegionSequence (b.track->model->getPluginRef());
            b.previewsTrack = false;
        }
    while (! sequences.empty())
    {
        // Bindings can outlive the song, so their track pointer is cleared before the sequence it
        // points to is freed.
        for (auto& b : bindings)
            if (b.track == sequences.back().get())
                b.track = nullptr;
        sequences.back()->model.reset();
        host.getLog().note ("destroy RegionSequence " + sequences.back()->name);
        sequences.pop_back();
    }
    // Contexts go last because sequences refer to them. The timeline is removed only after the
    // plug-in's object is gone, so queries made during its destruction still find it.
    while (! contexts.empty())
    {
        contexts.back()->model.reset();
        host.getLog().note ("destroy MusicalContext " + contexts.back()->name);
        contentAccess->removeContext (hostRefOf<MusicalContext, ARA::ARAMusicalContextHostRef> (contexts.back().get()));
        contexts.pop_back();
    }
}

// Also finishes a document already closed by closeKeepingInstances(): the loop destroys the
// remaining instances and the second call returns at once.
void AraHostDocument::close()
{
    while (! bindings.empty())
        removeInstance (*bindings.back().instance);
    closeKeepingInstances();
}

void AraHostDocument::closeKeepingInstances()
{
    if (! isOpen())
        return;
    // All prepared instances are released, whatever their role, because destroySong withdraws
    // regions from their renderers. They are not prepared again afterwards.
    for (auto& b : bindings)
        if (b.instance->isPrepared())
            b.instance->release();
    destroySong();
    // Runs after destroySong has closed its edit bracket and while the controller still exists,
    // the last chance for the plug-in to deliver updates.
    deliverModelUpdates();

    // The controller owns these objects, so the views are cleared before the reset frees them.
    // From then on isOpen() is false and a repeated call does nothing.
    audioAccess = nullptr;
    archiving = nullptr;
    contentAccess = nullptr;
    modelUpdates = nullptr;
    playbackRequests = nullptr;
    hostController.reset();
    host.getLog().note ("destroy Document " + name);
}
} // namespace qorm::test

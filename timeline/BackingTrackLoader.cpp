#include "timeline/BackingTrackLoader.h"

#include "core/AudioFormats.h"
#include "core/JsonValues.h"
#include "core/PlainFileName.h"
#include "platform/AppFolders.h"
#include "platform/SecureRandom.h"
#include "timeline/AudioFileImport.h"
#include "timeline/BackingTrackAnalyser.h"

#include <algorithm>
#include <functional>

namespace qorm
{
namespace
{
constexpr int idBytes = 16;   // 128 bits

// One (min, max) pair per step frames over all channels; stops early once keepGoing
// answers false (the caller then drops the track).
std::vector<std::pair<float, float>> makeOverview (const juce::AudioBuffer<float>& audio, int maxPairs,
                                                   const std::function<bool()>& keepGoing)
{
    const auto frames = audio.getNumSamples();
    const auto step = std::max (1, (frames + maxPairs - 1) / maxPairs);
    std::vector<std::pair<float, float>> overview;
    overview.reserve ((size_t) ((frames + step - 1) / step));

    for (int pos = 0; pos < frames && keepGoing(); pos += step)
    {
        const auto end = std::min (pos + step, frames);
        float lo = 0.0f, hi = 0.0f;
        for (int c = 0; c < audio.getNumChannels(); ++c)
        {
            const auto* samples = audio.getReadPointer (c);
            for (int i = pos; i < end; ++i)
            {
                lo = std::min (lo, samples[i]);
                hi = std::max (hi, samples[i]);
            }
        }
        overview.emplace_back (lo, hi);
    }
    return overview;
}
} // namespace

BackingTrackLoader::BackingTrackLoader (bool runThread) : juce::Thread ("QORM backing analysis")
{
    started = runThread ? startThread (juce::Thread::Priority::low) : true;
}

BackingTrackLoader::~BackingTrackLoader()
{
    signalThreadShouldExit();
    cancel();
    waitForThreadToExit (-1);
}

int64_t BackingTrackLoader::request (const juce::String& path, double targetRate, const juce::String& name,
                                     const juce::String& id, const juce::var& placement)
{
    // The thread gets its own copy: the caller's object stays the caller's to change.
    const auto ownPlacement = cloneJsonValue (placement);
    std::vector<Result> dropped;   // released after the lock: it may hold the last reference to a track
    int64_t number = 0;
    {
        const juce::ScopedLock sl (lock);
        number = ++generation;
        dropped.swap (results);
        if (started)
            pending = Request { number, path, targetRate, name, id, ownPlacement };
        else
            results.push_back ({ number, nullptr, false, "Could not start backing-track import. Please try again." });
    }
    notify();
    return number;
}

void BackingTrackLoader::cancel()
{
    std::vector<Result> dropped;
    {
        const juce::ScopedLock sl (lock);
        ++generation;
        pending.reset();
        dropped.swap (results);
    }
    notify();
}

std::optional<BackingTrackLoader::Request> BackingTrackLoader::takeRequest()
{
    std::optional<Request> next;
    const juce::ScopedLock sl (lock);
    next.swap (pending);
    return next;
}

std::vector<BackingTrackLoader::Result> BackingTrackLoader::takeResults()
{
    std::vector<Result> taken;
    const juce::ScopedLock sl (lock);
    taken.swap (results);
    return taken;
}

void BackingTrackLoader::postResult (Result result)
{
    // Compared under the lock, so a result that lost the race with a new request or a
    // cancel never lands. A dropped result is released after the lock.
    const juce::ScopedLock sl (lock);
    if (! threadShouldExit() && result.generation == generation.load())
        results.push_back (std::move (result));
}

juce::File BackingTrackLoader::localFolder()
{
    return platform::userDataFolder().getChildFile ("Backing Tracks");
}

juce::File BackingTrackLoader::localCopyFile (const juce::String& id, const juce::File& source)
{
    // The id and the source's extension become the copy's name: it stays inside the folder.
    return id.isEmpty() ? juce::File() : childFileInside (localFolder(), id + source.getFileExtension());
}

void BackingTrackLoader::run()
{
    while (! threadShouldExit())
    {
        auto next = takeRequest();
        if (! next.has_value())
        {
            wait (-1);
            continue;
        }
        load (*next);
    }
}

void BackingTrackLoader::load (const Request& request)
{
    const auto number = request.generation;
    const std::function<bool()> keepGoing = [this, number] { return ! threadShouldExit() && generation.load() == number; };
    const auto fail = [this, number] (const juce::String& message) { postResult ({ number, nullptr, false, message }); };

    try
    {
        juce::AudioFormatManager formats;
        registerAudioFormats (formats);

        // A saved path from elsewhere may be relative; it names nothing here.
        const auto source = juce::File::isAbsolutePath (request.path) ? juce::File (request.path) : juce::File();
        juce::AudioBuffer<float> decoded;
        double seconds = 0.0;
        const auto message = source.getSize() > maxFileBytes
                                 ? juce::String ("Choose a backing track up to 256 MB.")
                                 : importAudioFile (formats, source, request.targetRate, decoded, seconds, maxImportSeconds,
                                                    true, false, keepGoing, maxDecodedBytes);
        if (message.isNotEmpty())
        {
            fail (message);
            return;
        }

        auto track = std::make_shared<BackingTrackData>();
        track->id = request.id;
        track->name = request.name;
        track->path = request.path;
        track->sampleRate = request.targetRate;

        if (! isValidTimelineStart (readAsDouble (memberValue (request.placement, "start"), 0.0)))
        {
            fail ("The backing track position is invalid.");
            return;
        }

        const bool freshImport = ! isJsonObject (request.placement);
        juce::File copy;
        if (freshImport)
        {
            const auto folder = localFolder();
            const auto target = localCopyFile (request.id, source);
            if (target == juce::File() || ! folder.createDirectory().wasOk() || ! source.copyFileTo (target))
            {
                fail ("Could not save the backing track locally. Your existing track is unchanged.");
                return;
            }
            copy = target;
            track->path = target.getFullPathName();
            if (! keepGoing())
            {
                copy.deleteFile();
                return;
            }
        }

        track->waveform = makeOverview (decoded, overviewPairs, keepGoing);
        if (! keepGoing())
        {
            // Superseded before anything was posted: no track names this copy.
            if (copy != juce::File())
                copy.deleteFile();
            return;
        }

        track->audio = std::make_shared<juce::AudioBuffer<float>> (std::move (decoded));
        if (! track->readJson (request.placement))
        {
            fail ("The backing track trim is invalid.");
            return;
        }

        if (! freshImport && BackingTrackAnalysis::isCurrent (request.placement["analysis"]))
        {
            track->hasAnalysis = true;
            track->analysis = BackingTrackAnalysis::fromJson (request.placement["analysis"]);
            postResult ({ number, track, true, {} });
            return;
        }

        postResult ({ number, track, false, {} });
        const auto analysis = analyseBackingTrack (*track->audio, track->sampleRate, keepGoing);
        if (! keepGoing())
            return;

        // The posted track is the owner's now; the analysed one is a copy sharing its audio.
        auto analysed = std::make_shared<BackingTrackData> (*track);
        analysed->analysis = analysis;
        analysed->hasAnalysis = true;
        postResult ({ number, analysed, true, {} });
    }
    catch (...)
    {
        try
        {
            fail ("Could not load this backing track. Your existing track is unchanged.");
        }
        catch (...)
        {
            // Out of memory even for the message: the owner hears nothing, as on a cancel.
        }
    }
}

juce::String makeBackingTrackId()
{
    return platform::secureRandomHex (idBytes);
}
} // namespace qorm

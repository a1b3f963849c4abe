/*
 * Keeps two maps, from keys to URLs and from URLs to shared images, and fills the second through a
 * bounded queue of loads. A request and the end of a load both change the maps, the queue and the
 * counters under one lock, and put callbacks and loads to start into a Deferred that is run once
 * the lock is released. Each finished load frees its slot and pulls the next one from the queue.
 * One rising counter stamps keys and images as they are used, and the smallest stamp marks what is
 * evicted first.
 */
#include "core/PortraitCache.h"

#include "core/PortraitSources.h"

#include <juce_events/juce_events.h>

namespace qorm
{
namespace
{
bool isUsableKey (const juce::String& key)
{
    return key.isNotEmpty() && key.length() <= PortraitCache::maxKeyLength;
}

// Looks at prefix and length only, which is cheap enough under the lock. The default loader checks
// the Base64 text and PNG header later, through pngBytesFromDataUrl.
bool isDataUrlCandidate (const juce::String& url)
{
    return url.startsWith (pngDataUrlPrefix) && url.length() <= maxPngDataUrlLength;
}
} // namespace

PortraitCache::PortraitCache (Codec c, Fetcher f) : codec (std::move (c)), fetcher (std::move (f)) {}

void PortraitCache::request (const juce::String& key, const juce::String& url, const juce::StringArray& prefixes,
                             Completion completion)
{
    Deferred deferred;
    {
        const juce::ScopedLock guard (lock);
        requestLocked (key, url, prefixes, std::move (completion), deferred);
    }
    run (deferred);
}

void PortraitCache::requestLocked (const juce::String& key, const juce::String& url, const juce::StringArray& prefixes,
                                   Completion completion, Deferred& deferred)
{
    if (! isUsableKey (key) || ! (isAllowedPortraitUrl (url, prefixes) || isDataUrlCandidate (url)))
        return;

    // An existing record keeps its lastGoodUrl when the URL changes, so findByKey can go on
    // showing the previous portrait while the new one loads.
    auto& keyRecord = keys[key];
    keyRecord.url = url;
    keyRecord.lastUse = ++useCounter;

    // The key stamped just above has the highest count, so it is not the one erased: a 65th key
    // pushes out the least recently used of the other 64.
    if (keys.size() > maxKeys)
    {
        auto oldest = keys.begin();
        for (auto it = keys.begin(); it != keys.end(); ++it)
            if (it->second.lastUse < oldest->second.lastUse)
                oldest = it;
        keys.erase (oldest);
    }

    // A null image here means either that the URL is unknown or that its load has not ended; both
    // cases go on below.
    if (auto cached = findLocked (url); ! cached.isNull())
    {
        keys[key].lastGoodUrl = url;
        if (completion)
            deferred.calls.emplace_back (std::move (completion), cached);
        return;
    }

    auto& record = images[url];
    record.lastUse = ++useCounter;
    // A second request for a URL that is already loading only joins its waiting list, so one load
    // serves them all.
    if (completion)
        record.waiting.push_back (std::move (completion));

    if (! record.loading)
    {
        record.loading = true;
        queue.push_back ({ url, prefixes });

        // With 32 loads waiting, a 33rd drops the oldest, whose waiters get a null image. Started
        // loads have already left the queue, so the record erased here does not belong to a
        // running one.
        if (queue.size() > maxQueuedLoads)
        {
            const auto dropped = queue.front().url;
            queue.pop_front();
            if (auto it = images.find (dropped); it != images.end())
            {
                for (auto& waiting : it->second.waiting)
                    deferred.calls.emplace_back (std::move (waiting), Image {});
                images.erase (it);
            }
        }
    }

    startNext (deferred);
}

// Needs the lock held. A load counts as active from here on, although run starts it later;
// otherwise another thread could fill the same slot in between.
void PortraitCache::startNext (Deferred& deferred)
{
    while (activeLoads < maxActiveLoads && ! queue.empty())
    {
        deferred.starts.push_back (std::move (queue.front()));
        queue.pop_front();
        ++activeLoads;
    }
}

// Call it with the lock released. A fetcher may complete before it returns, in which case
// finishLoad runs nested inside this loop with a Deferred of its own.
void PortraitCache::run (Deferred& deferred)
{
    for (auto& [completion, image] : deferred.calls)
        completion (image);

    for (auto& load : deferred.starts)
    {
        // The weak reference lets a load outlive the cache: its result is then simply dropped.
        Completion done = [weak = weak_from_this(), url = load.url] (Image image)
        {
            if (auto self = weak.lock())
                self->finishLoad (url, std::move (image));
        };

        if (fetcher)
            fetcher (load.url, load.prefixes, std::move (done));
        else
            fetchInBackground (load, std::move (done));
    }
}

void PortraitCache::fetchInBackground (const Load& load, Completion completion) const
{
    // The task captures copies and not the cache itself, so it can run on after the cache is gone.
    const bool launched = launchBackgroundTask ([load, decode = codec.decode, completion]
    {
        const auto bytes = load.url.startsWith (pngDataUrlPrefix) ? pngBytesFromDataUrl (load.url)
                                                                  : downloadPortraitBytes (load.url, load.prefixes);
        auto image = bytes.isEmpty() || ! decode ? Image {} : decode (bytes);

        juce::MessageManager::callAsync ([completion, image] { completion (image); });
    });

    // Never leave a load counted as running when it could not start.
    if (! launched)
        completion (Image {});
}

// Every started load must end here exactly once, because this is where its slot is given back. A
// missing call would block the slot for good, and a second one would let too many loads run.
void PortraitCache::finishLoad (const juce::String& url, Image image)
{
    Deferred deferred;
    {
        const juce::ScopedLock guard (lock);

        std::vector<Completion> waiting;
        auto it = images.find (url);
        if (it != images.end())
        {
            // The waiters are moved out first, because the record may be erased below before they
            // are called.
            waiting = std::move (it->second.waiting);
            it->second.waiting.clear();
            it->second.loading = false;
        }

        if (! image.isNull())
        {
            if (it != images.end())
                it->second.image = image;
            // Several keys may share this URL. A key that was given another URL during the load is
            // left alone.
            for (auto& [key, keyRecord] : keys)
                if (keyRecord.url == url)
                    keyRecord.lastGoodUrl = url;
        }

        --activeLoads;

        // A failed load leaves no record behind. trimImages skips records without an image, so
        // they would otherwise pile up.
        if (image.isNull() && it != images.end())
            images.erase (it);

        // The new image carries the stamp of its last use and may itself be evicted here; the
        // waiters still get it, since the local handle shares its content.
        trimImages();

        for (auto& completion : waiting)
            deferred.calls.emplace_back (std::move (completion), image);

        startNext (deferred);
    }
    run (deferred);
}

// Removes the least recently used image on each pass until at most 32 remain. Records without an
// image do not count, and loading ones are not evicted, so the loop also ends when no candidate is
// left.
void PortraitCache::trimImages()
{
    for (;;)
    {
        size_t holding = 0;
        auto victim = images.end();

        for (auto it = images.begin(); it != images.end(); ++it)
        {
            if (it->second.image.isNull())
                continue;
            ++holding;
            if (! it->second.loading && (victim == images.end() || it->second.lastUse < victim->second.lastUse))
                victim = it;
        }

        if (holding <= maxCachedImages || victim == images.end())
            return;

        images.erase (victim);
    }
}

// Needs the lock held. It stamps a record even while its image is still loading, so asking for it
// counts as use.
PortraitCache::Image PortraitCache::findLocked (const juce::String& url)
{
    auto it = images.find (url);
    if (it == images.end())
        return {};

    it->second.lastUse = ++useCounter;
    return it->second.image;
}

PortraitCache::Image PortraitCache::find (const juce::String& url)
{
    const juce::ScopedLock guard (lock);
    return findLocked (url);
}

juce::String PortraitCache::urlForKey (const juce::String& key)
{
    const juce::ScopedLock guard (lock);
    const auto it = keys.find (key);
    return it != keys.end() ? it->second.url : juce::String();
}

PortraitCache::Image PortraitCache::findByKey (const juce::String& key)
{
    const juce::ScopedLock guard (lock);

    auto it = keys.find (key);
    if (it == keys.end())
        return {};

    it->second.lastUse = ++useCounter;

    if (auto image = findLocked (it->second.url); ! image.isNull())
        return image;

    return findLocked (it->second.lastGoodUrl);
}

juce::var PortraitCache::portraitJson (const juce::String& key)
{
    if (! isUsableKey (key))
        return {};

    // Encoding works on a shared handle after findByKey has released the lock, so slow PNG work
    // does not hold up other callers.
    const auto image = findByKey (key);
    if (image.isNull() || ! codec.encodePng)
        return {};

    const auto png = codec.encodePng (image);
    if (png.isEmpty() || png.getSize() > (size_t) maxPortraitPngBytes)
        return {};

    auto* object = new juce::DynamicObject();
    object->setProperty ("name", key);
    object->setProperty ("image", pngDataUrlPrefix + juce::Base64::toBase64 (png.getData(), png.getSize()));
    return juce::var (object);
}

void PortraitCache::restorePortrait (const juce::var& json, const juce::String& key)
{
    // A portrait saved under another name is ignored instead of being attached to this key.
    if (! isUsableKey (key) || json.getProperty ("name", {}).toString() != key)
        return;

    const auto dataUrl = json.getProperty ("image", {}).toString();
    const auto png = pngBytesFromDataUrl (dataUrl);
    if (png.isEmpty() || ! codec.decode)
        return;

    const auto image = codec.decode (png);
    if (image.isNull())
        return;

    Deferred deferred;
    {
        const juce::ScopedLock guard (lock);
        // The data URL itself serves as the image's address. Storing the image before
        // requestLocked makes that call find it in the cache, so it sets lastGoodUrl and queues no
        // load. Trimming comes last, when the fresh stamp protects the new image, and one hold of
        // the lock keeps other threads out between the steps.
        auto& record = images[dataUrl];
        record.image = image;
        record.lastUse = ++useCounter;
        requestLocked (key, dataUrl, {}, {}, deferred);
        trimImages();
    }
    run (deferred);
}
} // namespace qorm

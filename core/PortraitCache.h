#pragma once

#include "core/BackgroundRequestPool.h"

#include <juce_core/juce_core.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace qorm
{
// Small square portraits of voices, results and accounts, kept by a caller-chosen key
// or by their address: at most two loads at a time, 32 waiting, the 32 most recently
// used images and 64 keys kept. The logic needs no window: images are opaque here and
// the GUI side (core/gui/WorkspacePortraitCache.h) supplies the codec for juce::Image.
// Hold it in a std::shared_ptr: load completions only keep a weak reference to it.
//
// Completions are always called with the cache's lock released, so one may call back
// into the cache or take other locks freely.
class PortraitCache : public std::enable_shared_from_this<PortraitCache>
{
public:
    // An image as this class holds it: shared, opaque, null when empty.
    class Image
    {
    public:
        struct Content { virtual ~Content() = default; };

        Image() = default;
        explicit Image (std::shared_ptr<const Content> c) : content (std::move (c)) {}

        bool isNull() const noexcept { return content == nullptr; }
        const Content* get() const noexcept { return content.get(); }
        bool operator== (const Image& other) const noexcept { return content == other.content; }   // test seam
        bool operator!= (const Image& other) const noexcept { return content != other.content; }   // test seam

    private:
        std::shared_ptr<const Content> content;
    };

    using Completion = std::function<void (Image)>;

    // Loads one address (a portrait URL or a PNG data URL) and calls the completion
    // once, with a null image on failure; the completion may come from any thread.
    using Fetcher = std::function<void (const juce::String& url, const juce::StringArray& prefixes, Completion)>;

    struct Codec
    {
        // Decoded bytes of any recognised image format, scaled to 128 x 128; null on failure.
        std::function<Image (const juce::MemoryBlock&)> decode;
        // PNG bytes of the image scaled to 128 x 128; empty on failure.
        std::function<juce::MemoryBlock (const Image&)> encodePng;
    };

    // Without a fetcher, loads run on the background request pool and complete on the
    // message thread.
    explicit PortraitCache (Codec codec, Fetcher fetcher = {});

    // Makes the URL the key's portrait. The completion runs before this returns when
    // the image is cached, later when its load ends (null image on failure or when the
    // load was dropped from a full queue), and never when the request is refused.
    void request (const juce::String& key, const juce::String& url, const juce::StringArray& prefixes,
                  Completion completion = {});

    Image find (const juce::String& url);
    Image findByKey (const juce::String& key);   // the key's current portrait, else its last good one
    juce::String urlForKey (const juce::String& key);   // the URL last made the key's portrait, else empty

    // {"name": key, "image": PNG data URL} of the key's portrait, or void.
    juce::var portraitJson (const juce::String& key);
    void restorePortrait (const juce::var& json, const juce::String& key);

    static constexpr int maxKeyLength = 512;
    static constexpr size_t maxKeys = 64;
    static constexpr size_t maxCachedImages = 32;
    static constexpr size_t maxQueuedLoads = 32;
    static constexpr int maxActiveLoads = 2;

private:
    struct KeyRecord
    {
        juce::String url, lastGoodUrl;
        juce::int64 lastUse = 0;
    };

    struct ImageRecord
    {
        Image image;
        juce::int64 lastUse = 0;
        bool loading = false;
        std::vector<Completion> waiting;
    };

    struct Load
    {
        juce::String url;
        juce::StringArray prefixes;
    };

    // What a locked step leaves for after the lock is released.
    struct Deferred
    {
        std::vector<std::pair<Completion, Image>> calls;
        std::vector<Load> starts;
    };

    void requestLocked (const juce::String& key, const juce::String& url, const juce::StringArray& prefixes,
                        Completion completion, Deferred& deferred);
    void startNext (Deferred& deferred);
    void finishLoad (const juce::String& url, Image image);
    void trimImages();
    Image findLocked (const juce::String& url);
    void run (Deferred& deferred);
    void fetchInBackground (const Load& load, Completion completion) const;

    BackgroundRequestPoolUser poolUser;
    const Codec codec;
    const Fetcher fetcher;

    juce::CriticalSection lock;
    std::map<juce::String, KeyRecord> keys;
    std::map<juce::String, ImageRecord> images;
    std::deque<Load> queue;
    int activeLoads = 0;
    juce::int64 useCounter = 0;

    JUCE_DECLARE_NON_COPYABLE (PortraitCache)
};
} // namespace qorm

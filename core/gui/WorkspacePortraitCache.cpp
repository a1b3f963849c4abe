/*
 * Puts juce::Image in front of PortraitCache, which works with an image type of its own. Pictures
 * are converted with toPortraitImage on the way in from a fetcher and with toJuceImage on the way
 * out, while keys, addresses and JSON pass through unchanged.
 */
#include "core/gui/WorkspacePortraitCache.h"

#include "core/gui/PortraitImages.h"

namespace qorm
{
namespace
{
PortraitCache::Fetcher adapt (WorkspacePortraitCache::Fetcher fetcher)
{
    // An empty fetcher stays empty: wrapped in a lambda it would look set to PortraitCache, and
    // the first fetch would call an empty function.
    if (! fetcher)
        return {};

    return [fetcher = std::move (fetcher)] (const juce::String& url, const juce::StringArray& prefixes,
                                            PortraitCache::Completion done)
    {
        fetcher (url, prefixes, [done = std::move (done)] (juce::Image image) { done (toPortraitImage (std::move (image))); });
    };
}
} // namespace

WorkspacePortraitCache::WorkspacePortraitCache (Fetcher fetcher)
    : cache (std::make_shared<PortraitCache> (portraitImageCodec(), adapt (std::move (fetcher))))
{
}

void WorkspacePortraitCache::request (const juce::String& key, const juce::String& url,
                                      const juce::StringArray& prefixes, Completion completion)
{
    // Stays empty when the caller gave no completion, since a wrapper around an empty function
    // would throw when called.
    PortraitCache::Completion done;
    if (completion)
        done = [completion = std::move (completion)] (PortraitCache::Image image) { completion (toJuceImage (image)); };

    cache->request (key, url, prefixes, std::move (done));
}

juce::Image WorkspacePortraitCache::find (const juce::String& url)          { return toJuceImage (cache->find (url)); }
juce::Image WorkspacePortraitCache::findByKey (const juce::String& key)     { return toJuceImage (cache->findByKey (key)); }
juce::var WorkspacePortraitCache::portraitJson (const juce::String& key)    { return cache->portraitJson (key); }

void WorkspacePortraitCache::restorePortrait (const juce::var& json, const juce::String& key)
{
    cache->restorePortrait (json, key);
}
} // namespace qorm

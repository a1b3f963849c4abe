#pragma once

#include "core/PortraitCache.h"

#include <juce_graphics/juce_graphics.h>

namespace qorm
{
// The portrait cache as the processor, the views and the workspace bridge use it:
// PortraitCache with juce::Image in and out. Made with std::make_shared by its owner.
class WorkspacePortraitCache
{
public:
    using Completion = std::function<void (juce::Image)>;
    using Fetcher = std::function<void (const juce::String& url, const juce::StringArray& prefixes, Completion)>;

    // Without a fetcher, portraits load on the background request pool.
    explicit WorkspacePortraitCache (Fetcher fetcher = {});

    void request (const juce::String& key, const juce::String& url, const juce::StringArray& prefixes,
                  Completion completion = {});
    juce::Image find (const juce::String& url);
    juce::Image findByKey (const juce::String& key);
    juce::String urlForKey (const juce::String& key) { return cache->urlForKey (key); }
    juce::var portraitJson (const juce::String& key);
    void restorePortrait (const juce::var& json, const juce::String& key);

private:
    std::shared_ptr<PortraitCache> cache;

    JUCE_DECLARE_NON_COPYABLE (WorkspacePortraitCache)
};
} // namespace qorm

#pragma once

#include <juce_core/juce_core.h>

namespace qorm
{
// The page's public documents, kept so that a new page starts with them.
inline constexpr int maxPublicResourceBytes = 2097152;

// Stores {value, receivedAt} under the key in the resources object, replacing an earlier
// entry. Only "library" (with a "document" object), "discover", "capabilities" and
// "choir-models" (with a "models" array) are kept, and only objects whose one-line JSON
// text is at most maxPublicResourceBytes. The value is copied; false when not stored.
bool storePublicResource (juce::var& resources, const juce::String& key, const juce::var& value,
                          juce::int64 receivedAtMs = juce::Time::currentTimeMillis());

// The processor's resources: written by page commands, read by each new page.
// Callable from any thread; readers get deep copies.
class PublicResourceStore
{
public:
    bool store (const juce::String& key, const juce::var& value);
    juce::var snapshot() const;

private:
    mutable juce::CriticalSection lock;
    juce::var resources { new juce::DynamicObject() };
};
} // namespace qorm

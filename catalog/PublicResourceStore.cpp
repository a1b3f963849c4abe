/*
 * Checks and copies a document before it replaces the entry under its key. All checks come before
 * the write, so a refused value leaves the earlier entry in place. The class runs this under its
 * lock and clones snapshots under the same one, so a reader's copy is not changed by a later
 * store.
 */
#include "catalog/PublicResourceStore.h"

#include "core/JsonValues.h"

namespace qorm
{
namespace
{
bool hasRequiredShape (const juce::String& key, const juce::var& value)
{
    if (! isJsonObject (value))
        return false;
    if (key == "library")
        return isJsonObject (memberValue (value, "document"));
    if (key == "choir-models")
        return memberValue (value, "models").isArray();
    // These two keys need only be objects; an unknown key is refused here.
    return key == "discover" || key == "capabilities";
}
} // namespace

bool storePublicResource (juce::var& resources, const juce::String& key, const juce::var& value, juce::int64 receivedAtMs)
{
    auto* target = resources.getDynamicObject();
    if (target == nullptr || ! hasRequiredShape (key, value))
        return false;

    const auto text = juce::JSON::toString (value, true);
    // Counted in UTF-8 bytes, not characters: 2097152 passes, 2097153 is refused.
    if (text.getNumBytesAsUTF8() > (size_t) maxPublicResourceBytes)
        return false;

    // The copy shares nothing with the page's value; nesting past the parser's limit fails it.
    auto copy = parseJsonDocument (text);
    if (copy.isVoid())
        return false;

    auto* entry = new juce::DynamicObject();
    entry->setProperty ("value", copy);
    entry->setProperty ("receivedAt", receivedAtMs);
    target->setProperty (key, juce::var (entry));
    return true;
}

bool PublicResourceStore::store (const juce::String& key, const juce::var& value)
{
    const juce::ScopedLock held (lock);
    return storePublicResource (resources, key, value);
}

juce::var PublicResourceStore::snapshot() const
{
    const juce::ScopedLock held (lock);
    return cloneJsonValue (resources);
}
} // namespace qorm

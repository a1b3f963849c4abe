/*
 * Keeps the table of feature levels, checks the page's requirements against it and reads the
 * page's portrait roots. The check builds its document with the same function that serves the
 * page, so both agree as long as they are given the same hasCatalogProvider. Values from the page
 * are tested for type, count and length before they are used, and one bad entry fails the whole
 * list.
 */
#include "workspace/WorkspaceCapabilities.h"

#include "core/JsonValues.h"
#include "core/PortraitSources.h"

namespace qorm
{
namespace
{
constexpr int maxRequiredCapabilities = 32;
constexpr int maxCapabilityNameLength = 100;
constexpr int maxPortraitRoots = 8;
constexpr int maxPortraitRootLength = 2048;

// Looked up by text, so names from the page never enter JUCE's identifier pool.
juce::int64 levelOf (const juce::var& document, const juce::String& name)
{
    if (auto* object = document.getDynamicObject())
        for (const auto& property : object->getProperties())
            if (property.name.toString() == name)
                return (juce::int64) property.value;
    // An unknown name has level 0, which is below the lowest version isMet accepts, so it can't be
    // met.
    return 0;
}

bool isMet (const juce::var& entry, const juce::var& document)
{
    const auto& name = memberValue (entry, "name");
    if (! name.isString())
        return false;
    const auto text = name.toString();
    if (text.isEmpty() || text.length() > maxCapabilityNameLength)
        return false;

    const auto& version = memberValue (entry, "version");
    // A version of 0 has to be refused here, or a feature that doesn't exist would pass the
    // comparison below.
    if (! isInteger (version) || (juce::int64) version < 1)
        return false;

    // A higher level covers the lower ones: with "clone" at 4, version 3 is met and version 5 is
    // not.
    return levelOf (document, text) >= (juce::int64) version;
}
} // namespace

juce::var workspaceCapabilities (bool hasCatalogProvider)
{
    // A level of 0 keeps the name in the document while no valid requirement can be met by it.
    const std::pair<const char*, int> levels[] = {
        { "modelReference", 1 },
        { "modelDisplay", hasCatalogProvider ? 2 : 0 },
        { "workspaceViewport", 1 },
        { "nativeRecovery", 1 },
        { "doubles_stereo_width", 1 },
        { "doubles_takes", 8 },
        { "choir_pan_layout", 2 },
        { "choir_outside_in", 1 },
        { "choir_doubling_price", 2 },
        { "choir_arc", 1 },
        { "choir_octaves", 2 },
        { "stack_arc", 1 },
        { "group_take_price", 2 },
        { "source_cleanup", 1 },
        { "clean_only", 1 },
        { "vocal_enhance", 1 },
        { "clone", 4 },
        { "processingSettings", 1 },
        { "choir", 1 },
        { "choir_maker", 1 },
        { "choir_parts", 1 },
        { "group", 1 },
        { "vocal_stack", 1 },
    };

    auto document = std::make_unique<juce::DynamicObject>();
    for (const auto& [name, level] : levels)
        document->setProperty (name, level);
    // The var takes over the released object and keeps it alive by reference count.
    return juce::var (document.release());
}

bool requiredCapabilitiesMet (const juce::var& required, bool hasCatalogProvider)
{
    if (required.isVoid())
        return true;
    const auto* entries = required.getArray();
    // A value that isn't an array fails here, while an empty array passes and requires nothing.
    if (entries == nullptr || entries->size() > maxRequiredCapabilities)
        return false;

    const auto document = workspaceCapabilities (hasCatalogProvider);
    for (const auto& entry : *entries)
        if (! isMet (entry, document))
            return false;
    return true;
}

juce::StringArray readPortraitRoots (const juce::var& mediaConfig)
{
    const auto* roots = memberValue (mediaConfig, "portraitRoots").getArray();
    // The count is taken before repeats are dropped, so nine entries are refused even if they are
    // all the same.
    if (roots == nullptr || roots->isEmpty() || roots->size() > maxPortraitRoots)
        return {};

    juce::StringArray result;
    for (const auto& root : *roots)
    {
        if (! root.isString())
            return {};
        const auto text = root.toString();
        if (text.isEmpty() || text.length() > maxPortraitRootLength || ! text.endsWithChar ('/') || ! isValidPortraitUrl (text))
            return {};
        result.addIfNotAlreadyThere (text);
    }
    return result;
}
} // namespace qorm

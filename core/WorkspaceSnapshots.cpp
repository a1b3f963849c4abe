/*
 * Reduces a workspace snapshot to the part that counts as an edit, merges the difference between
 * two snapshots into a third, and does the same to a saved state held as bytes. For the bytes,
 * applyHistorySnapshot reads them into an XML tree, rewrites the attributes that differ between
 * the two snapshots, sends the workspace document through mergeWorkspaceSnapshot and writes the
 * tree back. The comparison form has one implementation, which shares objects with its input; the
 * public variant deep-copies the input first.
 */
#include "core/WorkspaceSnapshots.h"

#include "core/BinaryXml.h"
#include "core/JsonValues.h"

namespace qorm
{
namespace
{
// cloneJsonValue voids scalars; here a scalar is its own copy.
juce::var deepCopy (const juce::var& value)
{
    return value.isObject() || value.isArray() ? cloneJsonValue (value) : value;
}

// Saved-state attributes hold text: JSON values as their JSON text, scalars as the
// text a value tree would write for them.
juce::String attributeText (const juce::var& value)
{
    return value.isObject() || value.isArray() ? juce::JSON::toString (value) : value.toString();
}

constexpr const char* rootProperties[] = { "voice", "cps", "standaloneClipTuning",
                                           "standaloneClipTuningKey", "standaloneClipTuningScale" };
constexpr const char* parameterIds[] = { "transpose", "timing", "blend" };
} // namespace

juce::var workspaceHistorySnapshot (const juce::var& snapshot)
{
    return detail::sharedWorkspaceHistorySnapshot (deepCopy (snapshot));
}

juce::var detail::sharedWorkspaceHistorySnapshot (const juce::var& snapshot)
{
    const auto* root = snapshot.getDynamicObject();
    if (root == nullptr)
        return snapshot;
    const auto* workspace = root->getProperty ("workspace").getDynamicObject();
    if (workspace == nullptr)
        return snapshot;

    // Indexing a missing or non-object value gives a void value, so a workspace without a
    // presentation or a wizard still ends up with both members below.
    const auto presentation = workspace->getProperty ("presentation");
    auto* kept = new juce::DynamicObject();
    kept->setProperty ("pendingVoice", presentation["pendingVoice"]);
    kept->setProperty ("draft", presentation["wizard"]["draft"]);

    // New objects only on the path to the presentation; everything else is shared.
    auto* workspaceCopy = new juce::DynamicObject (*workspace);
    workspaceCopy->setProperty ("presentation", juce::var (kept));
    auto* rootCopy = new juce::DynamicObject (*root);
    rootCopy->setProperty ("workspace", juce::var (workspaceCopy));
    return juce::var (rootCopy);
}

juce::var mergeWorkspaceSnapshot (juce::var target, const juce::var& base, const juce::var& patch)
{
    if (! isJsonObject (target))
        target = juce::var (new juce::DynamicObject());

    auto* patchObject = patch.getDynamicObject();
    if (patchObject == nullptr)
        return target;

    auto* targetObject = target.getDynamicObject();
    // A copy, so a target that shares the patch's object cannot upset the iteration.
    const auto patchProperties = patchObject->getProperties();
    for (const auto& property : patchProperties)
    {
        const auto& name = property.name;
        const auto& patchValue = property.value;
        const auto baseValue = isJsonObject (base) ? base.getDynamicObject()->getProperty (name) : juce::var();
        // Equal to the base means the patch did not touch this member. With base a=1, b=1, patch
        // a=2, b=1 and target a=1, b=7, the result is a=2, b=7.
        if (jsonEquals (patchValue, baseValue))
            continue;

        // These two names are merged member by member; any other differing member is replaced
        // whole. The replacement is a copy, so later changes to the target don't reach the patch.
        if ((name == juce::Identifier ("workspace") || name == juce::Identifier ("presentation"))
            && isJsonObject (patchValue) && isJsonObject (baseValue))
            targetObject->setProperty (name, mergeWorkspaceSnapshot (targetObject->getProperty (name), baseValue, patchValue));
        else
            targetObject->setProperty (name, deepCopy (patchValue));
    }
    return target;
}

bool applyHistorySnapshot (juce::MemoryBlock& state, const juce::var& from, const juce::var& to)
{
    auto tree = readBinaryXml (state);
    if (tree == nullptr)
        return false;

    for (const auto* name : rootProperties)
        if (! jsonEquals (from[name], to[name]))
            tree->setAttribute (name, attributeText (to[name]));

    for (const auto* id : parameterIds)
    {
        if (jsonEquals (from[id], to[id]))
            continue;
        const auto value = attributeText (to[id]);
        if (auto* parameter = tree->getChildByAttribute ("id", id))
            parameter->setAttribute ("value", value);
        // The blend is stored twice, in its parameter child and on the root, so both have to
        // change together.
        if (juce::String (id) == "blend")
            tree->setAttribute ("standaloneClipBlend", value);
    }

    const auto stored = parseJsonDocument (tree->getStringAttribute ("workspace"));
    const auto merged = mergeWorkspaceSnapshot (stored, from["workspace"], to["workspace"]);
    tree->setAttribute ("workspace", juce::JSON::toString (merged));

    // Up to here only the tree has changed, which is why the early return above leaves the bytes
    // as they were.
    writeBinaryXml (*tree, state);
    return true;
}
} // namespace qorm

/*
 * Turns a page's preview request into a processing body, or into void when a rule is broken. The
 * checks shared by both kinds of preview run first: quality, voice, transpose range, model
 * reference and source cleanup. The settings then choose the path: an ensemble selection goes
 * through the job request builder, while a plain preview has its list of operations assembled
 * here, with further checks of its own on microphone, cleanup and harmony.
 */
#include "core/VocalPreviewRequest.h"

#include "core/CleanupSettings.h"
#include "core/HarmonyStackSettings.h"
#include "core/JobRequestBody.h"
#include "core/JsonValues.h"
#include "core/ProcessingSelection.h"

namespace qorm
{
namespace
{
constexpr int maxVoiceLength = 512;
constexpr int maxMicrophoneLength = 128;
constexpr double previewThreshold = -50.0;

juce::var newObject()
{
    return juce::var (new juce::DynamicObject());
}

// Renames the choices to the members of a selection ("transpose" becomes "key") and leaves the
// operations to buildJobRequest. Void when that gives no object.
juce::var ensembleBody (const juce::var& voice, const juce::var& transpose, const juce::var& settings, bool hasClone)
{
    auto selection = newObject();
    auto& s = *selection.getDynamicObject();
    s.setProperty ("voice", voice);
    s.setProperty ("key", transpose);
    s.setProperty ("db", -50);
    s.setProperty ("timing", 0);
    // Members that are not objects are left out, and the rest are deep copies, so the selection
    // shares no object with the caller's request.
    for (auto* key : { "clone", "group", "choir", "harmonyStack" })
        if (const auto& value = memberValue (settings, key); isJsonObject (value))
            s.setProperty (key, cloneJsonValue (value));
    // The revision is read from beside the clone in the settings, not from inside it.
    if (hasClone)
        s.setProperty ("clone_rate_revision", memberValue (settings, "rateRevision"));

    auto body = buildJobRequest (selection);
    if (! isJsonObject (body))
        return {};
    // Removes only the top-level member; anything inside the operations stays.
    body.getDynamicObject()->removeProperty ("timing");
    return body;
}

juce::var plainBody (const juce::var& request, const juce::String& voice, const juce::var& transpose,
                     const juce::var& settings, const juce::var& model)
{
    const auto microphone = readAsText (memberValue (request, "microphone"));
    if (microphone.length() > maxMicrophoneLength)
        return {};

    const auto& harmony = memberValue (settings, "harmony");
    const bool harmonyEnabled = looseEquals (memberValue (harmony, "enabled"), true);

    // The order is fixed: cleanup or harmony first, if present, and the voice conversion last.
    juce::Array<juce::var> operations;
    if (const auto& cleanupValue = memberValue (settings, "cleanup"); isJsonObject (cleanupValue))
    {
        const auto cleanup = normaliseCleanupSettings (cleanupValue);
        // Cleanup and harmony exclude each other, and a cleanup object that does not normalise
        // refuses the whole preview instead of being skipped.
        if (! isJsonObject (cleanup) || harmonyEnabled)
            return {};
        auto op = newObject();
        op.getDynamicObject()->setProperty ("type", "cleanup");
        op.getDynamicObject()->setProperty ("settings", cleanup);
        operations.add (op);
    }

    if (harmonyEnabled)
    {
        const auto name = readAsText (memberValue (harmony, "key")) + readAsText (memberValue (harmony, "scale"));
        // Read through text, so the number 3 and the string "3" take the same path. The widening
        // below matters because the absolute value of the lowest 32-bit integer does not fit in 32
        // bits.
        const auto degree = readAsInt32 (juce::var (readAsText (memberValue (harmony, "degree"))));
        if (! isValidKeyAndMode (name) || std::abs ((juce::int64) degree) > 24)
            return {};
        auto op = newObject();
        op.getDynamicObject()->setProperty ("type", "harmony");
        op.getDynamicObject()->setProperty ("scale", name);
        op.getDynamicObject()->setProperty ("interval", degree);
        operations.add (op);
    }

    auto conversion = newObject();
    auto& c = *conversion.getDynamicObject();
    c.setProperty ("type", "voice_conversion");
    c.setProperty ("voice", voice);
    // Without a microphone the member is still written, with a void value.
    c.setProperty ("microphone", microphone.isEmpty() ? juce::var() : juce::var (microphone));
    c.setProperty ("transpose", transpose);
    c.setProperty ("threshold_db", previewThreshold);
    operations.add (conversion);

    auto context = newObject();
    context.getDynamicObject()->setProperty ("model_reference", model);

    auto body = newObject();
    body.getDynamicObject()->setProperty ("operations", operations);
    body.getDynamicObject()->setProperty ("client_context", context);
    return body;
}
} // namespace

juce::var buildVocalPreviewRequest (const juce::var& request)
{
    const auto voice = readAsText (memberValue (request, "voice"));
    const auto& transpose = memberValue (request, "transpose");
    const auto& settings = memberValue (request, "settings");

    if (selectionQuality (settings) != "standard")
        return {};

    bool ensemble = false;
    for (auto* key : { "group", "choir", "harmonyStack", "clone" })
        ensemble = ensemble || isJsonObject (memberValue (settings, key));
    const bool hasClone = isJsonObject (memberValue (settings, "clone"));

    const auto model = normaliseModelReference (memberValue (request, "modelReference"));
    // A transpose of 13 therefore passes with a clone and is refused without one, even for a group
    // or choir.
    const int transposeLimit = hasClone ? 24 : 12;

    // Only a plain preview needs a model reference, since ensembleBody never receives it.
    if (voice.isEmpty() || voice.length() > maxVoiceLength
        || ! isIntegerInRange (transpose, -transposeLimit, transposeLimit)
        || ! (ensemble || isJsonObject (model))
        || hasSourceCleanup (memberValue (settings, "sourceCleanup")))
        return {};

    return ensemble ? ensembleBody (voice, transpose, settings, hasClone)
                    : plainBody (request, voice, transpose, settings, model);
}
} // namespace qorm

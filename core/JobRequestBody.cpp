/*
 * Turns the user's selection into the body of a job request, or void when a rule fails. buildBody
 * checks timing and mode, collects the operations, puts source cleanup in front, then copies the
 * account and client members and adds the quality terms. Ordinary selections get their operations
 * from buildJobOperations, which is also callable alone; enhance and clean-only selections take
 * the shorter path through cleanupCaseOperations. Helpers report failure as void or false and
 * their callers stop at once, so no partial body is returned.
 */
#include "core/JobRequestBody.h"

#include "core/ChoirSettings.h"
#include "core/CleanupSettings.h"
#include "core/GroupRates.h"
#include "core/GroupSettings.h"
#include "core/HarmonyStackSettings.h"
#include "core/JsonValues.h"
#include "core/ProcessingSelection.h"
#include "core/ReferenceVoice.h"

#include <cmath>
#include <limits>

namespace qorm
{
namespace
{
constexpr int maxTimingTextLength = 64;
// Applies to clone, harmony stack, doubles and choir operations; a single voice conversion has a
// default of its own.
constexpr double ensembleDefaultThreshold = -50.0;
constexpr double voiceConversionDefaultThreshold = 0.0;

juce::var newObject()
{
    return juce::var (new juce::DynamicObject());
}

// The caller must already know that v holds an object, since the pointer is used without a test.
// The const applies to the var only: the object behind it is shared, and writes through this
// reference show in every var that holds it.
juce::DynamicObject& objectOf (const juce::var& v)
{
    return *v.getDynamicObject();
}

// A value copied "as given" into the body shares nothing with the selection.
juce::var copied (const juce::var& v)
{
    return (v.isObject() || v.isArray()) ? cloneJsonValue (v) : v;
}

// Leading white space, then the longest leading integer: one sign, digits up to the
// first non-digit. 2.9 reads 2, no digits read 0.
int leadingInteger (const juce::var& v)
{
    return readAsInt32 (juce::var (readAsText (v)));
}

// The whole text must be one decimal number in the classic locale: sign, digits with
// an optional point, an optional exponent. Nothing may be left over.
bool readStrictDecimal (const juce::String& text, double& out)
{
    auto p = text.getCharPointer();
    // Taken before the sign is skipped, so the text converted at the end still carries it.
    const auto start = p;
    if (*p == '+' || *p == '-')
        ++p;
    bool digits = false;
    while (*p >= '0' && *p <= '9') { ++p; digits = true; }
    if (*p == '.')
    {
        ++p;
        while (*p >= '0' && *p <= '9') { ++p; digits = true; }
    }
    // One digit on either side of the point is enough, so "5." and ".5" pass while "." and "+"
    // fail.
    if (! digits)
        return false;
    if (*p == 'e' || *p == 'E')
    {
        ++p;
        if (*p == '+' || *p == '-')
            ++p;
        // An exponent needs a digit of its own: "1e" and "1e+" fail.
        if (! (*p >= '0' && *p <= '9'))
            return false;
        while (*p >= '0' && *p <= '9')
            ++p;
    }
    if (! p.isEmpty())
        return false;
    // Written only after the whole text has passed, so a failed read leaves the caller's value as
    // it was.
    out = leadingDecimalNumber (juce::String (start, p));
    return true;
}

// Step 2 of the body: the timing as a number (numeric text replaced by its value),
// void when absent; false when it may not be sent.
bool checkTiming (const juce::var& selection, juce::var& timing)
{
    timing = memberValue (selection, "timing");
    if (timing.isString())
    {
        const auto text = timing.toString();
        if (text.length() > maxTimingTextLength)
            return false;
        const auto trimmed = text.trim();
        double value = 0.0;
        // Blank text is refused here, not treated as an absent timing.
        if (trimmed.isEmpty() || ! trimmed.containsOnly ("+-0123456789.eE") || ! readStrictDecimal (trimmed, value))
            return false;
        timing = value;
    }
    // Converted text meets the same range as a number: "1e3" is well formed but gives 1000 and is
    // refused.
    return timing.isVoid() || isFiniteNumberInRange (timing, 0.0, 50.0);
}

double thresholdOf (const juce::var& selection, double whenAbsent)
{
    const auto& db = memberValue (selection, "db");
    // Only an absent value takes the default; one that is present is read leniently, with no range
    // check at this point.
    return db.isVoid() ? whenAbsent : detail::lenientNumber (db);
}

// The clone transposition: text or a number whose text is a plain decimal of a
// whole number of semitones from -24 to 24 ("3", "+3", "3.0"; not "3e0", "2.5").
bool readCloneKey (const juce::var& selection, int& key)
{
    const auto& raw = memberValue (selection, "key");
    const auto value = raw.isVoid() ? juce::var (0) : raw;
    if (! (value.isString() || isNumber (value)))
        return false;
    const auto text = readAsText (value);
    double number = 0.0;
    // The allowed characters leave out "e", so an exponent that readStrictDecimal would accept is
    // stopped before it gets there.
    if (text.isEmpty() || ! text.containsOnly ("+-0123456789.") || ! readStrictDecimal (text, number)
        || ! isValidTranspose (number))
        return false;
    key = (int) number;
    return true;
}

juce::var groupOperation (const juce::var& group)
{
    auto op = newObject();
    objectOf (op).setProperty ("type", "group");
    objectOf (op).setProperty ("settings", group);
    return op;
}

juce::var typedOperation (const char* type)
{
    auto op = newObject();
    objectOf (op).setProperty ("type", type);
    return op;
}

// Makes all its checks before it creates the operation. A clone excludes a choir object, a cleanup
// object and any timing other than 0, and the group and stack together must count at least one
// take. The caller comes here only when a clone object is present, so void means a refusal and not
// "no clone".
juce::var buildCloneOperation (const juce::var& selection)
{
    const auto& clone = memberValue (selection, "clone");
    const auto& rateRevision = memberValue (selection, "clone_rate_revision");
    int key = 0;
    if (! isIntegerInRange (rateRevision, 1, std::numeric_limits<int>::max()) || ! readCloneKey (selection, key))
        return {};

    const auto reference = normaliseReferenceVoice (clone);
    if (! isJsonObject (reference))
        return {};
    if (isJsonObject (memberValue (selection, "choir")) || isJsonObject (memberValue (selection, "cleanup")))
        return {};
    // NaN compares unequal to 0, so a timing text such as "nan" is refused as well.
    if (detail::lenientNumber (memberValue (selection, "timing")) != 0.0)
        return {};
    if (groupTakeCount (memberValue (selection, "group"), memberValue (selection, "harmonyStack")) < 1)
        return {};

    auto op = typedOperation ("clone");
    auto& o = objectOf (op);
    o.setProperty ("reference_id", copied (memberValue (reference, "id")));
    o.setProperty ("rate_revision", rateRevision);
    o.setProperty ("threshold_db", thresholdOf (selection, ensembleDefaultThreshold));
    // A transposition of zero is expressed by leaving the member out.
    if (key != 0)
        o.setProperty ("transpose", key);
    return op;
}

// Gives at least one piece, even for an empty label, so the caller may read pieces[0] without a
// size test. "Voice - Mic - (Dmaj +4)" gives three pieces; a hyphen without a space on both sides
// does not split.
juce::StringArray splitVoiceLabel (const juce::String& label)
{
    juce::StringArray pieces;
    int from = 0;
    for (;;)
    {
        const auto at = label.indexOf (from, " - ");
        if (at < 0)
        {
            pieces.add (label.substring (from).trim());
            return pieces;
        }
        pieces.add (label.substring (from, at).trim());
        // Skips the three characters of the separator, which also guarantees that the loop moves
        // forward.
        from = at + 3;
    }
}

// "(Dmaj +4)": a scale name and an interval of one or two digits with an optional sign.
bool parseHarmonyPart (const juce::String& part, juce::String& scale, int& interval)
{
    if (! part.startsWith ("(") || ! part.endsWith (")"))
        return false;
    juce::StringArray tokens;
    tokens.addTokens (part.substring (1, part.length() - 1), " \t", {});
    // Repeated blanks between scale and interval leave empty tokens, which would upset the count
    // of two.
    tokens.removeEmptyStrings (false);
    if (tokens.size() != 2)
        return false;
    auto digits = tokens[1];
    // At most one sign is dropped before the digit test, so "+-4" leaves "-4" and fails.
    if (digits.startsWithChar ('+') || digits.startsWithChar ('-'))
        digits = digits.substring (1);
    if (digits.isEmpty() || digits.length() > 2 || ! digits.containsOnly ("0123456789"))
        return false;
    scale = tokens[0];
    // Reads the token with its sign, so "-4" stays negative; two digits at most keep the result
    // within -99 to 99.
    interval = leadingInteger (tokens[1]);
    return true;
}

// Reads a label of one to three pieces: the voice, an optional microphone and an optional harmony
// part in brackets. The operations are added in the order cleanup, harmony, voice conversion. A
// failure can come after cleanup has been added, so the caller must drop the list when this
// returns false.
bool addVoiceConversion (const juce::var& selection, juce::Array<juce::var>& operations)
{
    const auto pieces = splitVoiceLabel (readAsText (memberValue (selection, "voice")));
    if (pieces[0].isEmpty() || pieces.size() > 3)
        return false;

    const auto& voiceName = pieces[0];
    juce::var microphone;
    juce::String harmonyPart;
    if (pieces.size() >= 2)
    {
        // An opening bracket marks the second piece as the harmony part, so "Voice - (Dmaj +4)"
        // names no microphone and a third piece after it is an error.
        if (pieces[1].startsWith ("("))
            harmonyPart = pieces[1];
        else
            microphone = pieces[1];
    }
    if (pieces.size() == 3)
    {
        if (harmonyPart.isNotEmpty())
            return false;
        harmonyPart = pieces[2];
    }

    // A group belongs to the stack, doubles and choir branches. One that gets this far, such as a
    // "harmony" group without its stack, is refused instead of being silently lost.
    if (isJsonObject (memberValue (selection, "group")))
        return false;

    const auto& cleanupValue = memberValue (selection, "cleanup");
    if (isJsonObject (cleanupValue))
    {
        // Breath cleanup and a harmony voice exclude each other.
        const auto cleanup = normaliseCleanupSettings (cleanupValue);
        if (! isJsonObject (cleanup) || harmonyPart.isNotEmpty())
            return false;
        auto op = typedOperation ("cleanup");
        objectOf (op).setProperty ("settings", cleanup);
        operations.add (op);
    }

    if (harmonyPart.isNotEmpty())
    {
        juce::String scale;
        int interval = 0;
        if (! parseHarmonyPart (harmonyPart, scale, interval))
            return false;
        auto op = typedOperation ("harmony");
        objectOf (op).setProperty ("scale", scale);
        objectOf (op).setProperty ("interval", interval);
        operations.add (op);
    }

    auto op = typedOperation ("voice_conversion");
    auto& o = objectOf (op);
    o.setProperty ("voice", voiceName);
    // Written even when the label names no microphone; the value is then void, which JSON shows as
    // null.
    o.setProperty ("microphone", microphone);
    // Read more loosely than a clone key: "2.9" gives 2 here, where readCloneKey refuses it.
    o.setProperty ("transpose", leadingInteger (memberValue (selection, "key")));
    o.setProperty ("threshold_db", thresholdOf (selection, voiceConversionDefaultThreshold));
    operations.add (op);
    return true;
}

bool checkProcessingMode (const juce::var& selection)
{
    const auto& mode = memberValue (selection, "processingMode");
    if (mode.isVoid())
        return true;
    if (! mode.isString())
        return false;
    const auto text = mode.toString();
    // Empty text counts as no mode, like an absent member, while an unknown mode stops the request
    // instead of being handled as an ordinary one.
    return text == "clean_only" || text == "enhance" || text.isEmpty();
}

// The enhance and clean-only cases: the recorded vocal alone, nothing else chosen.
bool cleanupCaseOperations (const juce::var& selection, const juce::var& flags, juce::Array<juce::var>& operations)
{
    const auto quote = normaliseRecordedVocalQuote (memberValue (selection, "recordedVocalQuote"));
    if (! isJsonObject (quote))
        return false;
    const bool cleanOnly = isCleanOnlyMode (selection);
    // Clean-only adds no operation of its own here, so without source cleanup the job would have
    // an empty list.
    if (cleanOnly && ! hasSourceCleanup (flags))
        return false;
    for (auto* key : { "clone", "group", "choir", "harmonyStack", "cleanup" })
        if (isJsonObject (memberValue (selection, key)))
            return false;
    // Both must be neutral, and since NaN is unequal to 0, unreadable values of that kind are
    // refused too.
    if (detail::lenientNumber (memberValue (selection, "key")) != 0.0
        || detail::lenientNumber (memberValue (selection, "timing")) != 0.0)
        return false;

    if (! cleanOnly)
    {
        auto op = typedOperation ("vocal_enhance");
        objectOf (op).setProperty ("rate_revision", copied (memberValue (memberValue (selection, "recordedVocalQuote"), "revision")));
        operations.add (op);
    }
    return true;
}

juce::var buildBody (const juce::var& selection, const juce::String* accessToken)
{
    if (! isJsonObject (selection))
        return {};

    juce::var timing;
    if (! checkTiming (selection, timing) || ! checkProcessingMode (selection))
        return {};

    const auto& sourceCleanup = memberValue (selection, "sourceCleanup");
    const auto flags = normaliseSourceCleanup (sourceCleanup);
    // Absent cleanup is fine, but a value that is present and does not normalise stops the request
    // instead of being dropped.
    if (! sourceCleanup.isVoid() && ! isJsonObject (flags))
        return {};

    const bool cleanOnly = isCleanOnlyMode (selection);
    juce::Array<juce::var> operations;
    if (cleanOnly || isEnhanceMode (selection))
    {
        if (! cleanupCaseOperations (selection, flags, operations))
            return {};
    }
    else
    {
        // The result is a copy of the whole selection. Only its list is taken, so members that are
        // not named further down stay out of the body.
        const auto withOperations = buildJobOperations (selection);
        if (! isJsonObject (withOperations))
            return {};
        if (auto* list = memberValue (withOperations, "operations").getArray())
            operations = *list;
    }

    if (hasSourceCleanup (flags))
    {
        auto op = typedOperation ("source_cleanup");
        objectOf (op).setProperty ("settings", flags);
        // In clean-only mode this is the sole operation and must carry the price revision; in
        // enhance mode vocal_enhance already has it.
        if (cleanOnly)
            objectOf (op).setProperty ("rate_revision", copied (memberValue (memberValue (selection, "recordedVocalQuote"), "revision")));
        // Goes to the front, ahead of whatever the list already holds.
        operations.insert (0, op);
    }

    auto body = newObject();
    auto& b = objectOf (body);
    b.setProperty ("operations", operations);
    auto* given = selection.getDynamicObject();
    for (auto* key : { "username", "access_token", "plugin_version", "os", "daw" })
    {
        // A token passed in replaces the selection's own and is written even when the selection
        // has none. Wrapping key in a String compares the text, not the pointers.
        if (accessToken != nullptr && juce::String (key) == "access_token")
            b.setProperty (key, *accessToken);
        else if (given->hasProperty (key))
            b.setProperty (key, copied (given->getProperty (key)));
    }
    // Uses the checked value, so timing given as text, such as "12.5", goes out as the number
    // 12.5.
    if (given->hasProperty ("timing"))
        b.setProperty ("timing", timing);
    if (given->hasProperty ("client_context"))
        b.setProperty ("client_context", copied (given->getProperty ("client_context")));

    if (selectionQuality (selection) != "standard")
    {
        // High quality exists for clone jobs only, and only at the price the user saw.
        const auto kind = selectionOperationKind (selection);
        const auto quote = normaliseQualityQuote (memberValue (selection, "qualityQuote"));
        if (! kind.startsWith ("clone") || ! isHighQualitySelection (selection) || ! isJsonObject (quote)
            || ! looseEquals (memberValue (quote, "mode"), kind))
            return {};
        b.setProperty ("quality", "hq");
        b.setProperty ("quality_rate_revision", memberValue (quote, "rate_revision"));
    }

    return body;
}
} // namespace

namespace detail
{
// Does not fail: a number is returned as it is, and text gives NaN, an infinity or its leading
// decimal number. Callers that compare the result with 0 thereby refuse the non-finite words.
double lenientNumber (const juce::var& value)
{
    if (isNumber (value))
        return (double) value;

    const auto text = readAsText (value).trimStart();
    auto rest = text;
    const bool negative = rest.startsWithChar ('-');
    if (negative || rest.startsWithChar ('+'))
        rest = rest.substring (1);
    // Only the beginning counts, in any letter case, so "-Infinity" gives negative infinity.
    if (rest.startsWithIgnoreCase ("nan"))
        return std::numeric_limits<double>::quiet_NaN();
    if (rest.startsWithIgnoreCase ("inf"))
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    // Reads from text and not from rest, which has lost its sign.
    return leadingDecimalNumber (text);
}
} // namespace detail

juce::var buildJobRequest (const juce::var& selection)
{
    // A null token pointer keeps whatever access_token the selection holds.
    return buildBody (selection, nullptr);
}

juce::var buildJobRequestForSending (const juce::var& selection, const juce::String& accessToken)
{
    // The pointer is used only during this call; the body keeps its own copy of the token.
    return buildBody (selection, &accessToken);
}

// Picks one branch in a fixed order: harmony stack, doubles group, clone alone, choir, then the
// plain voice label. The clone is built first because it can join a stack or doubles, and its own
// checks have already ruled out a choir. The result is a copy of the selection in which the
// members turned into operations give way to the list.
juce::var buildJobOperations (const juce::var& selection)
{
    if (! isJsonObject (selection))
        return {};

    juce::var clone;
    if (isJsonObject (memberValue (selection, "clone")))
    {
        clone = buildCloneOperation (selection);
        if (clone.isVoid())
            return {};
    }

    const auto& groupValue = memberValue (selection, "group");
    const auto group = normaliseGroupSettings (groupValue);
    // Only an object that fails to normalise is an error; any other value counts as no group.
    if (isJsonObject (groupValue) && ! isJsonObject (group))
        return {};
    const auto groupMode = isJsonObject (group) ? readAsText (memberValue (group, "mode")) : juce::String();

    const auto ensembleThreshold = thresholdOf (selection, ensembleDefaultThreshold);
    juce::Array<juce::var> operations;
    bool voiceConversion = false;

    if (const auto& stackValue = memberValue (selection, "harmonyStack"); isJsonObject (stackValue))
    {
        const auto stack = normaliseHarmonyStackSettings (stackValue);
        // Without a group the mode is empty text, so a stack on its own is refused here as well.
        if (! isJsonObject (stack) || groupMode != "harmony")
            return {};
        operations.add (groupOperation (group));
        if (! clone.isVoid())
            operations.add (clone);
        // The stack was newly built by the normaliser, so adding members to it leaves the
        // selection unchanged.
        objectOf (stack).setProperty ("type", "harmony_stack");
        objectOf (stack).setProperty ("threshold_db", ensembleThreshold);
        operations.add (stack);
    }
    else if (groupMode == "doubles")
    {
        operations.add (groupOperation (group));
        if (! clone.isVoid())
            operations.add (clone);
        auto doubles = typedOperation ("doubles");
        objectOf (doubles).setProperty ("threshold_db", ensembleThreshold);
        operations.add (doubles);
    }
    else if (! clone.isVoid())
    {
        operations.add (clone);
    }
    else if (const auto& choirValue = memberValue (selection, "choir"); isJsonObject (choirValue))
    {
        const auto choir = normaliseChoirSettings (choirValue);
        if (! isJsonObject (choir))
            return {};
        auto& c = objectOf (choir);
        c.removeProperty ("octaves");
        c.removeProperty ("preset");
        if (isJsonObject (group))
        {
            // With a group the performance member is dropped; without one it stays in the choir
            // operation.
            c.removeProperty ("performance");
            operations.add (groupOperation (group));
        }
        c.setProperty ("type", "choir");
        c.setProperty ("threshold_db", ensembleThreshold);
        operations.add (choir);
    }
    else
    {
        if (! addVoiceConversion (selection, operations))
            return {};
        voiceConversion = true;
    }

    // A member that JSON cannot carry (undefined, a native object) leaves no copy to return.
    auto result = cloneJsonValue (selection);
    if (! isJsonObject (result))
        return {};
    auto& r = objectOf (result);
    for (auto* key : { "voice", "key", "db", "modelReference", "group", "cleanup", "harmonyStack" })
        r.removeProperty (key);
    // After a voice conversion these may stay: clone and choir cannot be objects there, because an
    // object would have led to an earlier branch.
    if (! voiceConversion)
        for (auto* key : { "choir", "clone", "clone_rate_revision" })
            r.removeProperty (key);
    r.setProperty ("operations", operations);
    return result;
}
} // namespace qorm

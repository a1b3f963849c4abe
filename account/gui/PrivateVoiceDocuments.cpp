/*
 * Rebuilds the JSON exchanged with the service about private voices, copying known keys whose
 * values pass a rule. On the way out, makePrivateVoicesRequest turns a command into a request body
 * and has buildPrivateVoiceChange check the change in it. On the way back, parsePrivateVoices
 * rebuilds the reply list by list from the tables of lists and keys. Input objects are not passed
 * on whole, so unknown keys disappear. A broken rule for a required value gives void or no request
 * instead of a partial document, while some optional values are just left out. Nothing is
 * remembered between calls.
 */
#include "account/gui/PrivateVoiceDocuments.h"

#include "account/CursorText.h"
#include "core/JobId.h"
#include "core/JsonValues.h"
#include "core/gui/PortraitImages.h"

#include <limits>

namespace qorm
{
namespace
{
constexpr juce::int64 largestId = 2147483647;
constexpr juce::int64 largestInteger = std::numeric_limits<juce::int64>::max();
constexpr int longestText = 256;
constexpr int longestRecipient = 254;
constexpr int longestMinutes = 120;
constexpr int longestPasswordBytes = 4096;
constexpr double longestUsageSeconds = 3600.0;

bool isPngDataUrl (const juce::String& text) { return decodePngDataUrl (text).isValid(); }

// The 8-4-4-4-12 hexadecimal layout juce::Uuid writes, in either case.
bool isCanonicalUuidText (const juce::String& text) { return isValidJobId (text); }

bool isRecipient (const juce::String& recipient)
{
    // A coarse test and not the full address grammar: "a@b" passes, "a b@c" fails for its space.
    return recipient.isNotEmpty() && recipient.length() <= longestRecipient && recipient.containsChar ('@')
           && ! recipient.containsAnyOf (" \r\n\t");
}

bool isSmallValue (const juce::var& value)
{
    // Numbers fail here, so a metadata value of 5 is left out while "5" is kept.
    return value.isBool() || (value.isString() && value.toString().length() <= longestText);
}

//==============================================================================
struct EntryList
{
    const char* key;
    int maxEntries;
    bool usage;
};

// "voices" must stay first, because parsePrivateVoices takes its limit from entry 0. The flag
// marks the list that is read by usageKeys instead of entryKeys.
constexpr EntryList entryLists[] = {
    { "voices", 100, false }, { "events", 20, false }, { "avatars", 20, false }, { "shares", 50, false }, { "usage", 20, true },
};

constexpr const char* entryKeys[] = {
    "model_id", "name", "owned", "revision", "archived_at", "owner", "avatar_id", "photo", "sequence", "actor",
    "action", "created_at", "id", "removed_at", "recipient", "expires_at", "revoked_at", "active", "duration_seconds",
};

constexpr const char* usageKeys[] = { "actor", "created_at", "id", "duration_seconds" };

constexpr const char* metadataKeys[] = {
    "recipient", "expires_at", "archived", "before_avatar", "after_avatar", "share_id", "before_owner", "after_owner",
};

// Copies one key of an entry under its rule; false refuses the whole reply.
bool copyEntryKey (juce::DynamicObject& copy, const juce::var& entry, const char* key, bool usage)
{
    const auto& value = memberValue (entry, key);
    if (value.isVoid())
        return true;

    const juce::String name (key);
    if (name == "duration_seconds")
    {
        // In the other lists a duration is left out and does not refuse the reply.
        if (! usage)
            return true;
        // The second test shuts out zero: 0 refuses the reply, while 0.5 and 3600 are kept.
        if (! isFiniteNumberInRange (value, 0.0, longestUsageSeconds) || (double) value <= 0.0)
            return false;
        copy.setProperty (key, value);
        return true;
    }
    if (name == "photo")
    {
        // An empty photo passes as it is; any other text has to decode as a PNG, not just look
        // like a data URL.
        if (! value.isString() || (value.toString().isNotEmpty() && ! isPngDataUrl (value.toString())))
            return false;
        copy.setProperty (key, value);
        return true;
    }
    // Too long a text refuses the whole reply and is not cut: 256 characters pass, 257 don't.
    if (value.isString() && value.toString().length() > longestText)
        return false;
    // A value of another type, such as an array or a nested object, is left out and the entry is
    // still accepted.
    if (value.isString() || value.isBool() || isInteger (value))
        copy.setProperty (key, value);
    return true;
}

juce::var eventMetadata (const juce::var& entry)
{
    // Made even when the event has no usable metadata, so each copied event carries an object, if
    // only an empty one.
    auto metadata = juce::var (new juce::DynamicObject());
    const auto& source = memberValue (entry, "metadata");
    for (const auto* key : metadataKeys)
        if (const auto& value = memberValue (source, key); isSmallValue (value))
            metadata.getDynamicObject()->setProperty (key, value);
    return metadata;
}

// The list rebuilt by the entry rules; void when the reply must be refused.
juce::var copyEntries (const juce::var& reply, const EntryList& list)
{
    juce::Array<juce::var> entries;
    const auto* source = memberValue (reply, list.key).getArray();
    // A missing list becomes an empty array. That differs from void, which the caller takes as a
    // refusal.
    if (source == nullptr)
        return entries;

    const bool events = juce::String (list.key) == "events";
    for (const auto& entry : *source)
    {
        // The size is that of the copies made so far, so the 21st event finds 20 and refuses the
        // reply; a list is never silently shortened.
        if (! isJsonObject (entry) || entries.size() >= list.maxEntries)
            return {};
        auto copy = juce::var (new juce::DynamicObject());
        auto& object = *copy.getDynamicObject();
        if (list.usage)
        {
            for (const auto* key : usageKeys)
                if (! copyEntryKey (object, entry, key, true))
                    return {};
        }
        else
        {
            for (const auto* key : entryKeys)
                if (! copyEntryKey (object, entry, key, false))
                    return {};
        }
        if (events)
            object.setProperty ("metadata", eventMetadata (entry));
        entries.add (copy);
    }
    return entries;
}

//==============================================================================
// The command's key under its rule, or nothing when it breaks it; absent keys give void.
struct ReadKey
{
    const char* key;
    bool (*passes) (const juce::var&);
};

// Voice ids start at 1, so model_id refuses 0, while after_model_id accepts it as the value below
// them all.
const ReadKey readKeys[] = {
    { "model_id", [] (const juce::var& v) { return isIntegerInRange (v, 1, largestId); } },
    { "before", [] (const juce::var& v) { return isIntegerInRange (v, 1, largestInteger); } },
    { "before_usage", [] (const juce::var& v) { return v.isString() && v.toString().isNotEmpty() && isCursorText (v.toString(), longestText); } },
    { "after_model_id", [] (const juce::var& v) { return isIntegerInRange (v, 0, largestId); } },
};

bool isPassword (const juce::var& value)
{
    // The limit is on UTF-8 bytes, not characters: 2048 letters of two bytes each just fill it.
    return value.isString() && value.toString().isNotEmpty() && (int) value.toString().getNumBytesAsUTF8() <= longestPasswordBytes;
}
} // namespace

juce::var buildPrivateVoiceChange (const juce::var& command)
{
    const auto& change = memberValue (command, "change");
    if (! isJsonObject (change))
        return {};

    const auto& modelId = memberValue (change, "model_id");
    const auto& revision = memberValue (change, "expected_revision");
    const auto requestId = readAsText (memberValue (change, "request_id"));
    const auto action = readAsText (memberValue (change, "action"));
    static const juce::StringArray actions { "avatar_save", "avatar_remove", "avatar_restore", "share", "revoke", "archive", "restore" };
    // The revision may be 0 but the voice id may not. These checks hold for every action, before
    // any member of its own is looked at.
    if (! isIntegerInRange (modelId, 1, largestId) || ! isIntegerInRange (revision, 0, largestInteger)
        || ! isCanonicalUuidText (requestId) || ! actions.contains (action))
        return {};

    // avatar_remove, archive and restore need no more than these four members and match none of
    // the branches below.
    auto result = makeJsonObject ({ { "model_id", modelId }, { "expected_revision", revision }, { "request_id", requestId }, { "action", action } });
    auto& object = *result.getDynamicObject();

    // Copies one UUID member from the change. On false the result lacks a member its action needs,
    // so the caller must give up and return void.
    const auto uuidMember = [&] (const char* key)
    {
        const auto text = readAsText (memberValue (change, key));
        if (! isCanonicalUuidText (text))
            return false;
        object.setProperty (key, text);
        return true;
    };

    if (action == "avatar_save")
    {
        const auto photo = readAsText (memberValue (change, "photo"));
        if (! isPngDataUrl (photo))
            return {};
        object.setProperty ("photo", photo);
    }
    else if (action == "avatar_restore" || action == "revoke")
    {
        if (! uuidMember (action == "revoke" ? "share_id" : "avatar_id"))
            return {};
    }
    else if (action == "share")
    {
        // Trimmed before the check, and the trimmed text is what is sent: " a@b " becomes "a@b",
        // while a space inside still refuses the change.
        const auto recipient = readAsText (memberValue (change, "recipient")).trim();
        const auto& minutes = memberValue (change, "minutes");
        if (! isRecipient (recipient) || ! isIntegerInRange (minutes, 1, longestMinutes))
            return {};
        object.setProperty ("recipient", recipient);
        object.setProperty ("minutes", minutes);
    }
    return result;
}

juce::var parsePrivateVoices (const juce::var& reply)
{
    const auto* voices = memberValue (reply, "voices").getArray();
    // Only "voices" has to be present as an array. Its limit is tested before any copying, so 101
    // voices are refused without decoding a photo.
    if (readAsText (memberValue (reply, "status")) != "success" || voices == nullptr || voices->size() > entryLists[0].maxEntries)
        return {};

    auto document = juce::var (new juce::DynamicObject());
    auto& object = *document.getDynamicObject();
    for (const auto& list : entryLists)
    {
        auto entries = copyEntries (reply, list);
        // One refused list refuses the whole reply, so the caller never gets some lists without
        // the others.
        if (entries.isVoid())
            return {};
        object.setProperty (list.key, entries);
    }

    // Unlike a bad list entry, a paging value of the wrong type is only left out.
    for (const auto* key : { "next_before", "next_model_id" })
        if (const auto& value = memberValue (reply, key); isInteger (value))
            object.setProperty (key, value);
    // Set in every document; a reply without the key reads as false.
    object.setProperty ("has_more", (bool) memberValue (reply, "has_more"));
    if (const auto& value = memberValue (reply, "usage_available"); value.isBool())
        object.setProperty ("usage_available", value);
    if (const auto& value = memberValue (reply, "next_usage_before"); value.isString() && isCursorText (value.toString(), longestText))
        object.setProperty ("next_usage_before", value);
    return document;
}

std::optional<PrivateVoicesRequest> makePrivateVoicesRequest (bool change, const juce::var& command, const juce::String& accessToken)
{
    PrivateVoicesRequest request;
    auto body = juce::var (new juce::DynamicObject());
    auto& object = *body.getDynamicObject();

    if (change)
    {
        const auto changeObject = buildPrivateVoiceChange (command);
        if (! isJsonObject (changeObject))
            return std::nullopt;
        // Sharing needs the password, which goes beside the change and not inside it. With another
        // action a password in the command is ignored and not sent.
        if (changeObject["action"].toString() == "share")
        {
            const auto& password = memberValue (command, "user_password");
            if (! isPassword (password))
                return std::nullopt;
            object.setProperty ("user_password", password);
        }
        object.setProperty ("change", changeObject);
        // Already checked as a UUID, and handed over beside the body so that the caller need not
        // parse the JSON to find it.
        request.requestId = changeObject["request_id"].toString();
        request.targeted = true;
    }
    else
    {
        for (const auto& rule : readKeys)
        {
            const auto& value = memberValue (command, rule.key);
            if (value.isVoid())
                continue;
            // A key that is present but bad stops the request. Dropping it would send a different
            // query from the one asked for, such as one without its cursor.
            if (! rule.passes (value))
                return std::nullopt;
            object.setProperty (rule.key, value);
        }
        // A read is targeted only when it names a voice; by now that id has passed its rule.
        request.targeted = ! memberValue (command, "model_id").isVoid();
    }

    // Comes from the argument alone: an access_token in the command is not among the copied keys
    // and never reaches the body.
    object.setProperty ("access_token", accessToken);
    request.body = juce::JSON::toString (body);
    return request;
}
} // namespace qorm

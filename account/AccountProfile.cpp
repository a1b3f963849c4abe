/*
 * Keeps the cached profile of one session token and derives the names shown for it. beginRequest
 * hands out a generation number by which a late reply can be told apart, applyResult stores the
 * reply or a failure text, and pageView turns the state into JSON. resetForAccount must come first
 * when the token changes. The free functions validate input and pick a display name and initials
 * without touching the state.
 */
#include "account/AccountProfile.h"

#include "core/JsonValues.h"

namespace qorm
{
namespace
{
constexpr const char* idCharacters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
constexpr int longestArtistName = 80;
constexpr int longestRequestId = 96;
constexpr const char* generatedPrefix = "qorm_";
constexpr int generatedSuffixLength = 12;

juce::String textMember (const juce::var& document, const juce::Identifier& key)
{
    const auto& value = memberValue (document, key);
    return value.isString() ? value.toString() : juce::String();
}

juce::String failureText (int status, bool save)
{
    if (status == 404 || status == 405)
        return "Profile editing is not available on this server yet.";
    if (status == 401)
        return "Sign in again to update your profile.";
    return save ? "Your profile could not save. Try again." : "Your profile could not load. Try again.";
}
} // namespace

void AccountProfileState::resetForAccount (const juce::String& token)
{
    if (ownerToken == token)
        return;
    // The generation must survive the reset and move on. From 4 it goes to 5, so a reply to
    // request 4 is out of date; restarting at 0 would let a later request reuse 4.
    const auto next = generation + 1;
    *this = AccountProfileState();
    ownerToken = token;
    generation = next;
}

juce::uint64 AccountProfileState::beginRequest (bool save)
{
    requested = true;
    message.clear();
    busy = true;
    saving = save;
    return ++generation;
}

void AccountProfileState::applyResult (int status, const juce::var& profile, bool save, const juce::String& requestId)
{
    busy = false;
    saving = false;
    // A failed load or save leaves the earlier document and savedRequest in place and sets just
    // the message.
    if (! isJsonObject (profile))
    {
        message = failureText (status, save);
        return;
    }
    document = profile;
    if (save)
        savedRequest = requestId;
    message.clear();
}

juce::var AccountProfileState::pageView() const
{
    const bool loaded = isJsonObject (document);
    // A juce::var shares its object, so the flags are set on a clone; set on the document itself
    // they would end up in the cache.
    auto view = loaded ? cloneJsonValue (document) : juce::var (new juce::DynamicObject());
    auto* object = view.getDynamicObject();
    object->setProperty ("loaded", loaded);
    object->setProperty ("busy", busy);
    object->setProperty ("saving", saving);
    object->setProperty ("preview", preview);
    object->setProperty ("message", message);
    object->setProperty ("savedRequest", savedRequest);
    return view;
}

bool isValidArtistName (const juce::String& name)
{
    int count = 0;
    for (auto p = name.getCharPointer(); ! p.isEmpty(); ++count)
    {
        // Counts code points, not bytes, and stops at the first control character, such as a tab
        // (9).
        const auto c = p.getAndAdvance();
        if (c < 32 || (c >= 127 && c < 160))
            return false;
    }
    return count <= longestArtistName;
}

bool isValidProfileRequestId (const juce::String& requestId)
{
    return requestId.isNotEmpty() && requestId.length() <= longestRequestId && requestId.containsOnly (idCharacters);
}

bool isGeneratedUserName (const juce::String& userName, const juce::var& document)
{
    // A stated false wins even when the name has the generated pattern.
    if (const auto& stated = memberValue (document, "generatedUsername"); stated.isBool())
        return (bool) stated;
    const juce::String prefix (generatedPrefix);
    // The name must be exactly 5 + 12 = 17 characters long before its prefix and suffix are
    // examined.
    return userName.length() == prefix.length() + generatedSuffixLength && userName.startsWith (prefix)
           && userName.substring (prefix.length()).containsOnly (idCharacters);
}

juce::String accountDisplayName (const juce::String& userName, const juce::var& document, const juce::String& fallback)
{
    if (const auto artist = textMember (document, "artistName").trim(); artist.isNotEmpty())
        return artist;
    if (isGeneratedUserName (userName, document))
        return "QORM member";
    return userName.isNotEmpty() ? userName : fallback;
}

juce::String avatarInitials (const juce::String& name)
{
    // "blue night sky" gives b and n, then the loop ends at two letters and the result is "BN".
    // Text of only blanks collects nothing and gives "Q".
    juce::String initials;
    int collected = 0;
    bool atWordStart = true;
    const auto trimmed = name.trim();   // the pointer walks this text: it must outlive the loop
    for (auto p = trimmed.getCharPointer(); ! p.isEmpty() && collected < 2;)
    {
        const auto c = p.getAndAdvance();
        if (c == ' ' || c == '\t')
        {
            atWordStart = true;
            continue;
        }
        if (atWordStart)
        {
            initials << juce::String::charToString (c);
            ++collected;
        }
        atWordStart = false;
    }
    return initials.isEmpty() ? juce::String ("Q") : initials.toUpperCase();
}
} // namespace qorm

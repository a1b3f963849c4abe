#pragma once

#include <juce_core/juce_core.h>

namespace qorm
{
// The account's cloud audio recovery setting as the processor keeps it, bound to one
// account's access token at a time.
struct AudioRecoveryState
{
    juce::String audioRecoveryOwner;       // the access token the state belongs to
    juce::var audioRecovery;               // the last accepted document, or void
    juce::String audioRecoveryMessage;     // of the last failed request
    bool audioRecoveryBusy = false;
    juce::uint64 audioRecoveryGeneration = 0;

    // Binds the state to another account: no document, no request in flight (its late
    // reply carries an older generation) and none of the old account's messages.
    void rebind (const juce::String& token);
    bool holdsDocumentFor (const juce::String& token) const;
    // The page's "audioRecovery" for an editor signed in with the token: the document
    // when it is that account's, with "busy" and "message".
    juce::var pageView (const juce::String& editorToken) const;
};

// The document of an "audio_recovery" object, keys in a fixed order; void unless
// "enabled" and "eligible" are booleans. Quota figures outside 0 to 2^53 - 1 and an
// expiry that is not a plausible ISO 8601 time are left out, never clamped.
juce::var parseAudioRecovery (const juce::var& source);

// What a read or change of the setting brought back: a document (void on any
// failure) and, when there is none, the sentence to show.
struct AudioRecoveryOutcome
{
    juce::var document;
    juce::String message;
};

// The change's body for a page command {"enabled", "expectedRevision"}.
juce::String audioRecoveryChangeBody (const juce::var& command);

// Pool thread: GET, or PATCH with the body, "/v1/account/audio-recovery" with the
// bearer token; a reply over 32768 bytes counts as none.
AudioRecoveryOutcome fetchAudioRecovery (const juce::String& accessToken, bool change, const juce::String& body);
} // namespace qorm

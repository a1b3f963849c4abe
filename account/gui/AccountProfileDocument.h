#pragma once

#include "account/AccountProfile.h"

#include <juce_core/juce_core.h>

namespace qorm
{
// The profile document of a "/user/profile" reply: {"generatedUsername" (when the
// service says), "artistName" (trimmed), "photo", "affiliateAccess", "audioRecovery"};
// void unless "status" is "success" with a valid artist name and a photo that is
// empty or a PNG data URL that decodes.
juce::var parseAccountProfile (const juce::var& reply);

// Empty, or a PNG data URL that decodes.
bool isValidProfilePhoto (const juce::String& photo);

// Whether a page's "saveProfile" payload {"artistName", "photo", "requestId"} may go
// to the service: a profile was read before, and the name, photo and request id pass.
bool isValidProfileSave (const AccountProfileState& state, const juce::var& payload);

// The request body: the token, and for a save the trimmed artist name and the photo.
juce::String accountProfileBody (const juce::String& accessToken, bool save, const juce::var& payload);

struct AccountProfileOutcome
{
    int status = 0;
    juce::var profile;   // void unless status 200 brought a valid profile
};

// Pool thread: POSTs the body to "/user/profile", or "/user/profile/save" for a save,
// with the token in the body only; a reply over 140000 bytes counts as none.
AccountProfileOutcome fetchAccountProfile (const juce::String& body, bool save);
} // namespace qorm

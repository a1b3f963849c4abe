#pragma once

#include "catalog/CloneAccessState.h"
#include "catalog/PersonalModelsCache.h"

#include <juce_core/juce_core.h>

namespace qorm
{
// The personal catalogue's, processing access' and Clone access' replies, and how
// each is stored once its result is known to be current (message thread).

// The JSON body that names the account: {"access_token": token}.
juce::String accountRequestBody (const juce::String& accessToken);

struct PersonalModelsResult
{
    juce::String owner;
    int status = 0;          // 0: no usable reply
    juce::var reply;

    // "models" of a 200 reply, or the failure text with the models kept; loading ends.
    void apply (PersonalModelsCache& cache) const;
};

struct ProcessingAccessResult
{
    int status = 0;
    juce::var document;

    // A usable document replaces the stored one; a failed request keeps the last one.
    void apply (ProcessingAccessState& access) const;
};

// Pool thread: GET with the bearer token, 10000 ms, no redirects.
ProcessingAccessResult fetchProcessingAccess (const juce::String& accessToken);

struct CloneAccessResult
{
    int status = 0;
    juce::var reply;

    void apply (CloneAccessState& access) const;
};
} // namespace qorm

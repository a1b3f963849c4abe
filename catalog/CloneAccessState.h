#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace qorm
{
// What the signed-in account may do with Clone, as "/v1/clone/access" last answered,
// and whose answer it is. The reference itself and the upload generation live in
// CloneReferenceUploadState. Message thread only.
struct CloneAccessState
{
    juce::String account;              // the access token the record belongs to; empty: none
    bool entitled = false;
    bool busy = false;                 // a reference upload, locate check or re-upload runs
    bool accessLoading = false;
    bool transposeSupported = false;
    juce::var stacks;                  // readGroupRate of the reply's "stacks", or void
    int creditsPerSecond = 0;
    int rateRevision = 0;
    int referenceVersion = 1;
    int transposeLimit = 12;           // semitones either way
    int referenceMaxSeconds = 20;
    juce::String message;              // the last Clone failure text shown to the user
    std::int64_t accessGeneration = 0;
};

// The processing-access document (GET "/v1/processing-access") of the account.
struct ProcessingAccessState
{
    juce::String owner;
    juce::var document;
    bool loading = false;
    juce::int64 lastRequestMs = 0;     // 0: none made for this owner
    juce::uint64 generation = 0;
};
} // namespace qorm

#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace qorm
{
// The clone reference the catalogue side last uploaded for the processor: the
// service's reference record, its text, whether the upload holds, and the upload
// generation that makes late upload results stale. A state load clears it.
struct CloneReferenceUploadState
{
    juce::var reference;
    juce::String text;
    bool uploaded = false;
    int64_t generation = 0;
};
} // namespace qorm

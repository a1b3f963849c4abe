#pragma once

#include "core/CloneReferenceStore.h"

namespace qorm
{
// The reference entry the store holds for the clip's Clone selection: the draft of that
// clip when it names the same reference; void for another clip or reference.
juce::var lookupCloneReference (const CloneReferenceStore& store, const juce::var& cloneSelection,
                                const juce::String& clipId);

// The saved record's excerpt ("path") still exists as a file.
bool isReferenceFileAvailable (const juce::var& savedRecord);

// Every stored record naming that reference is unusable for the rest of this run.
void markCloneReferenceUnavailable (CloneReferenceStore& store, const juce::var& referenceEntry);
} // namespace qorm

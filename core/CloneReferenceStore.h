#pragma once

#include <juce_core/juce_core.h>

namespace qorm
{
// The clone references a processor has saved: for each one the reference voice
// entry, its WAV excerpt on disk with the file's SHA-256, the consent version it was
// uploaded under and optionally where it was cut from. Travels with the processor's
// state as {"references": [...], "draft": entry or null, "clipId": "..."}. Every
// operation takes the store's lock and hands out deep copies only.
class CloneReferenceStore
{
public:
    static constexpr int maxReferences = 128;

    juce::var toJson() const;

    // Replaces the whole content with the records of a saved form (or of a bare list)
    // that pass the checks; "unavailable" marks are not kept.
    void restore (const juce::var& saved);

    // The first record whose reference has the same key as the entry, or void.
    juce::var find (const juce::var& referenceEntry) const;

    // Adds a record, replacing one with the same reference key and dropping the
    // oldest beyond the limit; its reference becomes the draft of the clip. False (and
    // nothing stored) when the record's reference has no key.
    bool store (const juce::var& record, const juce::String& clipId);

    // Marks every record of that reference as no longer usable this run.
    void markUnavailable (const juce::var& referenceEntry);

private:
    int indexOfKey (const juce::String& key) const;

    juce::CriticalSection lock;   // recursive: restore looks records up while holding it
    juce::Array<juce::var> references;
    juce::var draft;
    juce::String clipId;
};
} // namespace qorm

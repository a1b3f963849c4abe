#pragma once

#include <juce_core/juce_core.h>

namespace qorm
{
// The form in which workspace edit snapshots are compared: a deep copy whose
// workspace presentation keeps only "pendingVoice" and the wizard's "draft", so
// that opening panels and the like never counts as a change.
juce::var workspaceHistorySnapshot (const juce::var& snapshot);   // test seam

// Three-way merge: applies what the patch changes relative to the base onto the
// target, leaving the target's other members (changes made meanwhile) alone. An
// object target is changed in place and returned; anything else is replaced by a new
// object.
juce::var mergeWorkspaceSnapshot (juce::var target, const juce::var& base, const juce::var& patch);

// Rewrites a saved processor state that no processor holds, going from snapshot
// `from` to snapshot `to`. False, with the bytes untouched, when they are not a saved
// state.
bool applyHistorySnapshot (juce::MemoryBlock& state, const juce::var& from, const juce::var& to);
namespace detail
{
// The comparison form without the deep copy: it writes the same JSON text but shares
// everything off the path to the presentation with the input, so it is only for
// comparing, never for keeping or changing.
juce::var sharedWorkspaceHistorySnapshot (const juce::var& snapshot);
} // namespace detail
} // namespace qorm

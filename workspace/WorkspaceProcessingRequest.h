#pragma once

#include <juce_core/juce_core.h>

namespace qorm
{
class AudioPluginAudioProcessor;
class WorkspaceCommandEditor;

// The gate before the page spends credits: the job must be able to run, the price,
// access, quality and length the page showed must still hold, a result may only be
// replaced once confirmed, and a Clone reference must be on the service. Only then is
// the Process button's action run. Message thread only.
void requestWorkspaceProcessing (WorkspaceCommandEditor& editor, AudioPluginAudioProcessor& processor,
                                 int scenario, bool confirmed);

// The JSON text of everything a job of the current clip would be made from; two texts
// made by one build compare equal exactly when the job would be the same.
juce::String makeClipRecipe (AudioPluginAudioProcessor& processor);

namespace processingRequestTexts
{
inline constexpr const char* noCloneAccess = "Your account does not have access to Clone.";
inline constexpr const char* clonePitch = "Clone pitch adjustment is unavailable on this connection. Reset pitch to continue.";
inline constexpr const char* priceChanged = "The processing price changed. Review the new price.";
inline constexpr const char* qualityChanged = "High Quality access or pricing changed. Review the quality setting.";
inline constexpr const char* signIn = "Sign in to process your clip.";
} // namespace processingRequestTexts

// The notice of a clip over the limit; at 0 nothing can pass, so shortening is no help.
juce::String recordingLimitNotice (int limitSeconds);
} // namespace qorm

#pragma once

#include <juce_core/juce_core.h>

namespace qorm
{
class AudioPluginAudioProcessor;

// A result download's outcome on the message thread: the job's status in the account
// scope (an older generation's is dropped there), the delivery confirmation of a
// saved file and the transfer report.
struct JobResultDownloadResult
{
    juce::String jobId;
    juce::uint64 generation = 0;
    int status = 0;
    juce::String message;
    juce::File file;
    bool saved = false, report = false, automatic = false;
    juce::int64 retryAtMs = 0;

    void apply (AudioPluginAudioProcessor& processor) const;
};
} // namespace qorm

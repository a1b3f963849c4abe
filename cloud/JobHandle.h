#pragma once

#include <juce_core/juce_core.h>

namespace qorm
{
// The identity of one cloud job, enough for a later run to continue it: the
// service's job id (empty until the service accepted the job), the idempotency key
// of its create request, and the fingerprint of the clip audio and settings it was
// made from.
struct JobHandle
{
    juce::String jobId;
    juce::String requestKey;
    juce::String fingerprint;

    // Test seams: the tests compare handles.
    bool operator== (const JobHandle& other) const
    {
        return jobId == other.jobId && requestKey == other.requestKey && fingerprint == other.fingerprint;
    }

    bool operator!= (const JobHandle& other) const { return ! operator== (other); }
};
} // namespace qorm

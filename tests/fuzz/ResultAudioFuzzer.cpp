// The processed audio the service sends back, as FLAC or as WAV: the FLAC result's
// conversion, the checks a WAV result passes before the worker takes it, the worker's
// and a download's decoding, the fitting to the clip, and the checked write of a
// downloaded result (into a scratch folder; anything written outside it is a finding).
#include "tests/fuzz/FuzzSupport.h"

#include "cloud/JobAudioBodies.h"
#include "core/JobHttpReply.h"
#include "cloud/JobResultDownload.h"
#include "cloud/JobTransport.h"
#include "cloud/WavBody.h"

#include <cmath>

namespace
{
using namespace qorm;

constexpr double clipRate = 48000.0;

// A short two-channel clip to match the result's level against.
const juce::AudioBuffer<float>& referenceClip()
{
    static const juce::AudioBuffer<float> clip = []
    {
        juce::AudioBuffer<float> buffer (2, 4800);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (c, i, 0.25f * std::sin ((float) i * 0.05f * (float) (c + 1)));
        return buffer;
    }();
    return clip;
}

void fitToClip (const juce::AudioBuffer<float>& audio, double rate)
{
    const auto& clip = referenceClip();
    for (const bool mid : { false, true })
        juce::ignoreUnused (conformResultToClip (audio, rate, clipRate, clip, clip.getNumSamples(), mid ? 1 : 2, mid));
}

void readWavResult (const juce::MemoryBlock& body)
{
    // The job worker's reading (the legacy upload's reply comes unchecked).
    JobHttpReply reply;
    reply.status = 200;
    reply.body = body;
    juce::ignoreUnused (isUsableResultWav (reply));
    double workerRate = 0.0;
    const auto decoded = decodeResultWav (body, workerRate);
    if (decoded.getNumChannels() > 0)
        fitToClip (decoded, workerRate);

    // A downloaded result's.
    juce::AudioBuffer<float> audio;
    double rate = 0.0;
    if (! decodeWavBody (body, audio, rate, maxResultFloatBytes))
        return;
    fitToClip (audio, rate);

    const auto& scratch = fuzz::freshScratchFolder();
    const auto folder = scratch.getChildFile ("Cloud clips");
    folder.createDirectory();
    juce::ignoreUnused (saveDownloadedJobResult (body, folder.getChildFile ("result.wav")));
    fuzz::expectNothingOutside (scratch, { folder });
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace qorm;

    const juce::MemoryBlock body (data, size);
    juce::MemoryBlock wav;
    if (decodeFlacResultToWav (body, wav))
        readWavResult (wav);
    readWavResult (body);
    return 0;
}

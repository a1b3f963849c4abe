/*
 * Carries the clip's description, the result file and the user's notice between the job and the
 * command line. The notice is guarded by its own mutex, while the result is encoded from whatever
 * audio was stored last.
 */
#include "tools/qorm-job/DriverHost.h"

#include "core/Wav16.h"

namespace qorm::tools
{
DriverHost::DriverHost (juce::AudioBuffer<float> clipAudio, double clipRate, juce::File output)
    : clip (std::move (clipAudio)), rate (clipRate), outputFile (std::move (output))
{
}

DriverHost::~DriverHost()
{
    // Done in the body, while the members still exist; they are destroyed before the base
    // destructor runs.
    detachJobWorkers();
}

juce::String DriverHost::notice() const
{
    const std::lock_guard<std::mutex> lock (noticeMutex);
    return noticeText;
}

void DriverHost::setProcessingNotice (const juce::String& text)
{
    const std::lock_guard<std::mutex> lock (noticeMutex);
    noticeText = text;
}

juce::var DriverHost::buildClipDescriptor()
{
    auto* descriptor = new juce::DynamicObject();
    descriptor->setProperty ("name", outputFile.getFileNameWithoutExtension());
    // 96000 samples at 48000 Hz give 2.0 seconds; a rate of zero or less gives 0 instead of a
    // division.
    descriptor->setProperty ("duration", rate > 0 ? clip.getNumSamples() / rate : 0.0);
    return juce::var (descriptor);
}

juce::String DriverHost::writeProcessedRecordingFile()
{
    // Encoded at the clip's own rate, so the stored audio must already be at that rate. An empty
    // path reports failure.
    const auto wav = encodeWav16 (processed, rate);
    if (wav.isEmpty() || ! outputFile.replaceWithData (wav.getData(), wav.getSize()))
        return {};
    return outputFile.getFullPathName();
}
} // namespace qorm::tools

// The processor's records of the catalogue side: the clone reference upload and the
// personal models, plain records under the processor lock handed out as copies.
#include "processor/AudioPluginAudioProcessor.h"

#include "core/ClipRecordValues.h"

namespace qorm
{
CloneReferenceUploadState AudioPluginAudioProcessor::getCloneReferenceUpload() const
{
    const juce::ScopedLock lock (processorLock);
    auto copy = cloneUpload;
    copy.reference = detail::copyJsonValue (cloneUpload.reference);
    return copy;
}

void AudioPluginAudioProcessor::setCloneReferenceUpload (const CloneReferenceUploadState& upload)
{
    auto copy = upload;
    copy.reference = detail::copyJsonValue (upload.reference);
    const juce::ScopedLock lock (processorLock);
    cloneUpload = std::move (copy);
}

void AudioPluginAudioProcessor::clearCloneReferenceUpload()
{
    const juce::ScopedLock lock (processorLock);
    cloneUpload.reference = juce::var();
    cloneUpload.text.clear();
    cloneUpload.uploaded = false;
    ++cloneUpload.generation;
}

PersonalModelsCache AudioPluginAudioProcessor::getPersonalModels() const
{
    const juce::ScopedLock lock (processorLock);
    auto copy = personalModels;
    copy.models = detail::copyJsonValue (personalModels.models);
    return copy;
}

void AudioPluginAudioProcessor::setPersonalModels (const PersonalModelsCache& models)
{
    auto copy = models;
    copy.models = detail::copyJsonValue (models.models);
    const juce::ScopedLock lock (processorLock);
    personalModels = std::move (copy);
}
} // namespace qorm

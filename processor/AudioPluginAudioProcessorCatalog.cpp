// The processor's records of the catalogue side: the clone reference upload and the
// personal models, plain records under the processor lock handed out as copies.
#include "processor/AudioPluginAudioProcessor.h"

#include "core/ClipRecordValues.h"
#include "processor/ProcessorWeakReference.h"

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
    // A running request's answer is now stale and will be dropped, so nothing else would
    // end its busy mark; a request begun since has a generation of its own.
    juce::MessageManager::callAsync ([weak = makeProcessorWeakReference (*this), generation = cloneUpload.generation]
    {
        if (auto* p = weak.get())
            if (p->getCloneReferenceUpload().generation == generation)
                p->getCloneAccess().busy = false;
    });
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

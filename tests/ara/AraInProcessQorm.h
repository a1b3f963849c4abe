#pragma once

#include "ara/plugin/FactoryConfig.h"
#include "ara/plugin/YourDocumentController.h"
#include "tests/processor/ProcessorTestSupport.h"
#include "tests/support/plugin/AraHostDocument.h"
#include "tests/support/plugin/AraTestHost.h"

#include <memory>
#include <type_traits>

namespace qorm::test
{
// The test host on this process's own plug-in code: the ARA factory of the shared code
// (QORM's own, or the record of a controller class derived from ours) and processors
// made as the VST3 wrapper makes them.
template <typename Controller = YourDocumentController>
std::unique_ptr<AraTestHost> makeInProcessQormHost()
{
    const ARA::ARAFactory* factory = nullptr;
    if constexpr (std::is_same_v<Controller, YourDocumentController>)
        factory = createARAFactory();
    else
        factory = ARA::PlugIn::PlugInEntry::getPlugInEntry<FactoryConfig<Controller>>()->getFactory();

    return std::make_unique<AraTestHost> (makeInProcessAraPlugIn (factory, []
    {
        return std::unique_ptr<juce::AudioProcessor> (makeProcessor (juce::AudioProcessor::wrapperType_VST3));
    }));
}

// The plug-in's controller behind a document of an in-process host.
template <typename Controller = YourDocumentController>
Controller* controllerOf (const AraHostDocument& document)
{
    auto* controller = dynamic_cast<ARA::PlugIn::DocumentController*> (ARA::PlugIn::fromRef (document.getControllerRef()));
    return dynamic_cast<Controller*> (juce::ARADocumentControllerSpecialisation::getSpecialisedDocumentController (controller));
}

// The plug-in's objects behind the host's, found by the names the host gave them.
inline juce::ARAAudioSource* plugInSourceNamed (const AraHostDocument& document, const juce::String& name)
{
    auto* controller = controllerOf<juce::ARADocumentControllerSpecialisation> (document);
    for (auto* source : controller->getDocument()->getAudioSources())
        if (juce::String (source->getName()) == name)
            return source;
    return nullptr;
}

inline juce::ARAPlaybackRegion* plugInRegionNamed (const AraHostDocument& document, const juce::String& name)
{
    auto* controller = controllerOf<juce::ARADocumentControllerSpecialisation> (document);
    for (auto* source : controller->getDocument()->getAudioSources())
        for (auto* modification : source->getAudioModifications())
            for (auto* region : modification->getPlaybackRegions())
                if (juce::String (region->getName()) == name)
                    return region;
    return nullptr;
}

inline AudioPluginAudioProcessor& processorOf (AraHostInstance& instance)
{
    return dynamic_cast<AudioPluginAudioProcessor&> (instance.getProcessor());
}
} // namespace qorm::test

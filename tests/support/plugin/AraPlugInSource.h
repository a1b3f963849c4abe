#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

namespace qorm::test
{
// Where the test host takes its plug-in from: the ARA factory, new instances, and how
// an instance is bound to a document controller.
class AraPlugInSource
{
public:
    virtual ~AraPlugInSource() = default;

    virtual juce::ARAFactoryWrapper getFactory() = 0;
    virtual std::unique_ptr<juce::AudioProcessor> createInstance (double sampleRate, int blockSize) = 0;
    virtual const ARA::ARAPlugInExtensionInstance* bind (juce::AudioProcessor& instance, ARA::ARADocumentControllerRef controller,
                                                         ARA::ARAPlugInInstanceRoleFlags knownRoles,
                                                         ARA::ARAPlugInInstanceRoleFlags assignedRoles) = 0;

    // Whether a block may exceed the size an instance was prepared for. VST3 forbids
    // it (JUCE's wrapper copies the host's block into buffers of the prepared size);
    // code called directly, as some hosts of other formats do, may get one.
    virtual bool takesBlocksPastTheMaximum() const { return false; }
};

// The built VST3 bundle, loaded the way a DAW loads it: JUCE's VST3 hosting scans it,
// makes its instances and asks one of them for the ARA factory. Null, with a reason,
// when the bundle has no ARA plug-in.
std::unique_ptr<AraPlugInSource> loadAraBundle (const juce::File& bundle, juce::String& error);

// A factory and processors of this very process, such as the plug-in's shared code.
// The factory is initialised here, as a host would, and uninitialised when the last
// wrapper of it goes.
std::unique_ptr<AraPlugInSource> makeInProcessAraPlugIn (const ARA::ARAFactory* factory,
                                                         std::function<std::unique_ptr<juce::AudioProcessor>()> createProcessor);

// Failures that the plug-in's ARA library reported through the host's assert function
// (only plug-ins built with ARA's API validation report them).
juce::StringArray araPartnerAssertions();
} // namespace qorm::test

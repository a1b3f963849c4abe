/*
 * Offers an ARA factory and processors that live in this same process as a plug-in source, with no
 * module in between. Constructing the source initialises the factory through initialisedFactory,
 * which sources of the same factory share. Instances come from the supplied function, and bind
 * reaches the ARA extension by casting the processor itself. Assertions reported through the
 * configured callback go to one process-wide log, which araPartnerAssertions reads.
 */
#include "tests/support/plugin/AraPlugInSource.h"

#include "tests/support/plugin/AraHostLog.h"

#include <map>
#include <mutex>

namespace qorm::test
{
namespace
{
AraHostLog& partnerLog()
{
    static AraHostLog log;
    return log;
}

void ARA_CALL recordPartnerAssertion (ARA::ARAAssertCategory category, const void*, const char* diagnosis)
{
    partnerLog().violation (juce::String ((int) category) + ": " + juce::String::fromUTF8 (diagnosis != nullptr ? diagnosis : ""));
}

// The configuration takes the address of this pointer, not the function itself, so the pointer
// needs static storage.
ARA::ARAAssertFunction partnerAssert = &recordPartnerAssertion;

// Once per factory while any wrapper of it lives, as JUCE's hosting does for a module.
std::shared_ptr<const ARA::ARAFactory> initialisedFactory (const ARA::ARAFactory* factory)
{
    static std::mutex mutex;
    // Weak entries expire with the last wrapper, so a later request initialises the factory
    // afresh; strong ones would keep it initialised until exit.
    static std::map<const ARA::ARAFactory*, std::weak_ptr<const ARA::ARAFactory>> live;
    const std::lock_guard<std::mutex> lock (mutex);

    if (auto alive = live[factory].lock())
        return alive;

    // Takes the lower of the two limits: a factory that stops at an older generation gets its own
    // highest, a newer one is held at the 2.X draft.
    const auto generation = std::min (factory->highestSupportedApiGeneration, (ARA::ARAAPIGeneration) ARA::kARAAPIGeneration_2_X_Draft);
    const auto config = juce::makeARASizedStruct (&ARA::ARAInterfaceConfiguration::assertFunctionAddress, generation, &partnerAssert);
    factory->initializeARAWithConfiguration (&config);
    // The deleter does not free the factory; it only ends the initialisation made above.
    std::shared_ptr<const ARA::ARAFactory> made (factory, [] (const ARA::ARAFactory* f) { f->uninitializeARA(); });
    live[factory] = made;
    return made;
}

class AraInProcessPlugIn : public AraPlugInSource
{
public:
    AraInProcessPlugIn (const ARA::ARAFactory* f, std::function<std::unique_ptr<juce::AudioProcessor>()> create)
        : factory (initialisedFactory (f)), createProcessor (std::move (create))
    {
    }

    juce::ARAFactoryWrapper getFactory() override { return factory; }

    std::unique_ptr<juce::AudioProcessor> createInstance (double sampleRate, int blockSize) override
    {
        auto processor = createProcessor();
        processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
        return processor;
    }

    const ARA::ARAPlugInExtensionInstance* bind (juce::AudioProcessor& instance, ARA::ARADocumentControllerRef controller,
                                                 ARA::ARAPlugInInstanceRoleFlags knownRoles,
                                                 ARA::ARAPlugInInstanceRoleFlags assignedRoles) override
    {
        // A processor that is not also a PlugInExtension gives null instead of a binding.
        auto* extension = dynamic_cast<ARA::PlugIn::PlugInExtension*> (&instance);
        return extension != nullptr ? extension->bindToARA (controller, knownRoles, assignedRoles) : nullptr;
    }

    bool takesBlocksPastTheMaximum() const override { return true; }

private:
    juce::ARAFactoryWrapper factory;
    std::function<std::unique_ptr<juce::AudioProcessor>()> createProcessor;
};
} // namespace

std::unique_ptr<AraPlugInSource> makeInProcessAraPlugIn (const ARA::ARAFactory* factory,
                                                         std::function<std::unique_ptr<juce::AudioProcessor>()> createProcessor)
{
    return std::make_unique<AraInProcessPlugIn> (factory, std::move (createProcessor));
}

juce::StringArray araPartnerAssertions()
{
    return partnerLog().violations();
}
} // namespace qorm::test

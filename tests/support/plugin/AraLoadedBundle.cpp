/*
 * Loads a VST3 bundle through JUCE's format class and offers its ARA plug-in as a source. load has
 * to succeed before the rest is used: it picks a description, then gets the factory from a
 * temporary instance. createInstance makes further instances from that same description, and bind
 * asks an instance's component for its ARA entry point and passes the controller and roles on.
 * loadAraBundle hands the object out only after load has succeeded.
 */
#include "tests/support/plugin/AraPlugInSource.h"

// The VST3 and ARA interfaces as JUCE's own hosting includes them.
#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors_headless/format_types/juce_VST3Headers.h>

namespace qorm::test
{
namespace
{
class AraLoadedBundle : public AraPlugInSource
{
public:
    bool load (const juce::File& bundle, juce::String& error)
    {
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, bundle.getFullPathName());
        // The first type with an ARA extension wins. If there is none, description keeps its
        // default, whose flag is false, and the check after the loop reports the error.
        for (const auto* type : found)
            if (type->hasARAExtension)
            {
                description = *type;
                break;
            }
        if (! description.hasARAExtension)
        {
            error = bundle.getFullPathName() + " holds no plug-in with an ARA factory";
            return false;
        }

        // A DAW asks an instance of the plug-in for its ARA factory; the factory keeps
        // the module loaded from then on.
        auto probe = createInstance (48000.0, 512);
        if (probe == nullptr)
        {
            error = "the VST3 host could not make an instance of " + description.name;
            return false;
        }
        // The callback has to have run by the time this call returns, because factory is read
        // straight after it. The cast is to a reference, so an instance of another type would
        // throw std::bad_cast.
        juce::createARAFactoryAsync (dynamic_cast<juce::AudioPluginInstance&> (*probe),
                                     [this] (juce::ARAFactoryWrapper made)
                                     {
                                         // A null wrapper leaves factory empty, which the check
                                         // below turns into an error.
                                         if (made.get() != nullptr)
                                             factory = std::move (made);
                                     });
        if (factory.get() == nullptr)
        {
            error = description.name + " gave no ARA factory";
            return false;
        }
        return true;
    }

    juce::ARAFactoryWrapper getFactory() override { return factory; }

    std::unique_ptr<juce::AudioProcessor> createInstance (double sampleRate, int blockSize) override
    {
        // A failure shows to the caller as a null pointer; the message stays in this local.
        juce::String error;
        return format.createInstanceFromDescription (description, sampleRate, blockSize, error);
    }

    const ARA::ARAPlugInExtensionInstance* bind (juce::AudioProcessor& instance, ARA::ARADocumentControllerRef controller,
                                                 ARA::ARAPlugInInstanceRoleFlags knownRoles,
                                                 ARA::ARAPlugInInstanceRoleFlags assignedRoles) override
    {
        // As JUCE's own host binding does, through the component's ARA entry point;
        // ours also keeps the editor view, which JUCE's binding does not hand out.
        struct Visitor : juce::ExtensionsVisitor
        {
            void visitVST3Client (const VST3Client& client) override
            {
                auto* component = client.getIComponentPtr();
                void* entry = nullptr;
                if (component != nullptr
                    && component->queryInterface (ARA::IPlugInEntryPoint2::iid, &entry) == Steinberg::kResultOk
                    && entry != nullptr)
                {
                    auto* entryPoint = static_cast<ARA::IPlugInEntryPoint2*> (entry);
                    bound = entryPoint->bindToDocumentControllerWithRoles (controllerRef, known, assigned);
                    // queryInterface added a reference when it succeeded, and this gives it back.
                    entryPoint->release();
                }
            }

            ARA::ARADocumentControllerRef controllerRef {};
            ARA::ARAPlugInInstanceRoleFlags known {}, assigned {};
            const ARA::ARAPlugInExtensionInstance* bound = nullptr;
        } visitor;

        // The inputs must be set before getExtensions, since the visit itself does the binding.
        // bound stays null when the instance is no VST3 client or has no ARA entry point.
        visitor.controllerRef = controller;
        visitor.known = knownRoles;
        visitor.assigned = assignedRoles;
        if (auto* plugin = dynamic_cast<juce::AudioPluginInstance*> (&instance))
            plugin->getExtensions (visitor);
        return visitor.bound;
    }

private:
    juce::VST3PluginFormat format;   // with editors, for sessions that open the plug-in's window
    juce::PluginDescription description;
    // Declared after format, so on destruction the factory is released before the format goes.
    juce::ARAFactoryWrapper factory;
};
} // namespace

std::unique_ptr<AraPlugInSource> loadAraBundle (const juce::File& bundle, juce::String& error)
{
    auto loaded = std::make_unique<AraLoadedBundle>();
    if (! loaded->load (bundle, error))
        return nullptr;
    return loaded;
}
} // namespace qorm::test

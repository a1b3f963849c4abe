/*
 * Loads the built VST3 module from disk as a host would and checks that it offers both an audio
 * effect class and an ARA main factory class. The calls follow the module's life cycle: open,
 * enter, fetch the factory, walk its classes, release, exit, close. What the walk finds is kept in
 * locals, so the closing checks run after the module has been unloaded.
 */
#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wextra", "-Wunused-parameter", "-Wnon-virtual-dtor")
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <ARA_API/ARAVST3.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <dlfcn.h>

#include <cstring>

namespace qorm
{
namespace
{
juce::File builtVst3Binary()
{
    const auto binaryDir = juce::SystemStats::getEnvironmentVariable ("QORM_TEST_BINARY_DIR", {});
    return juce::File (binaryDir).getChildFile ("QORM_artefacts/RelWithDebInfo/VST3/QORM.vst3/Contents/x86_64-linux/QORM.so");
}

// What a VST3 host does with the bundle: load the module, enter it, walk the
// factory's classes and ask the ARA main factory class for its ARA factory.
TEST (AraFactoryExport, TheBuiltVst3OffersTheAraMainFactory)
{
    const auto binary = builtVst3Binary();
    ASSERT_TRUE (binary.existsAsFile()) << binary.getFullPathName();

    // RTLD_NOW resolves undefined functions at load, so a missing one fails here and not at its
    // first call; RTLD_LOCAL keeps the module's symbols out of later global lookups.
    void* module = dlopen (binary.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE (module, nullptr) << dlerror();

    using ModuleEntry = bool (*) (void*);
    using ModuleExit = bool (*)();
    using GetFactory = Steinberg::IPluginFactory* (*)();
    const auto entry = reinterpret_cast<ModuleEntry> (dlsym (module, "ModuleEntry"));
    const auto exit = reinterpret_cast<ModuleExit> (dlsym (module, "ModuleExit"));
    const auto getFactory = reinterpret_cast<GetFactory> (dlsym (module, "GetPluginFactory"));
    ASSERT_TRUE (entry != nullptr && exit != nullptr && getFactory != nullptr);
    // The entry function must succeed before the factory is requested, and the exit function pairs
    // with it at the end.
    ASSERT_TRUE (entry (module));

    auto* factory = getFactory();
    ASSERT_NE (factory, nullptr);

    bool foundAudioEffect = false, foundAra = false;
    // These strings hold copies, because the texts they are read from belong to the module and
    // vanish with dlclose.
    juce::String araFactoryId, araPluginName, audioEffectName;
    for (Steinberg::int32 i = 0; i < factory->countClasses(); ++i)
    {
        Steinberg::PClassInfo info {};
        ASSERT_EQ (factory->getClassInfo (i, &info), Steinberg::kResultOk);

        if (std::strcmp (info.category, kVstAudioEffectClass) == 0)
        {
            foundAudioEffect = true;
            audioEffectName = info.name;
        }

        if (std::strcmp (info.category, kARAMainFactoryClass) == 0)
        {
            void* object = nullptr;
            // The created object arrives with one reference, which the release at the end of this
            // block gives back.
            ASSERT_EQ (factory->createInstance (info.cid, ARA::IMainFactory_iid, &object), Steinberg::kResultOk);
            ASSERT_NE (object, nullptr);
            auto* mainFactory = static_cast<ARA::IMainFactory*> (object);
            const auto* ara = mainFactory->getFactory();
            ASSERT_NE (ara, nullptr);
            foundAra = true;
            araFactoryId = ara->factoryID;
            araPluginName = ara->plugInName;
            EXPECT_GE (ara->highestSupportedApiGeneration, ara->lowestSupportedApiGeneration);
            mainFactory->release();
        }
    }

    // The order matters: the factory's code lives in the module, so it is released before the exit
    // call, and unloading comes last.
    factory->release();
    exit();
    dlclose (module);

    EXPECT_TRUE (foundAudioEffect);
    EXPECT_TRUE (foundAra);
    EXPECT_TRUE (araFactoryId.isNotEmpty());
    // The host pairs the ARA factory with the audio effect class of the same name.
    EXPECT_EQ (araPluginName, audioEffectName);
}
} // namespace
} // namespace qorm

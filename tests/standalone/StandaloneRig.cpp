/*
 * Runs the standalone application inside the test process and offers the steps a test takes with
 * it. Starting ends an earlier run before building the next one, while the settings file in the
 * shared home carries the device choice between runs. The free functions work on the live
 * processor and its components, pumping messages where an effect needs the message loop.
 */
#include "tests/standalone/StandaloneRig.h"

#include "standalone/StandaloneSettings.h"
#include "tests/support/MessageLoop.h"

#include <gtest/gtest.h>

#include <chrono>

namespace qorm::test
{
StandaloneRig::StandaloneRig()
{
    declareAlsaTestDevice (home.folder());
}

StandaloneRig::~StandaloneRig()
{
    stop();
}

StandaloneApp& StandaloneRig::start()
{
    stop();
    // The browser child is set up before the application and, in stop(), taken down after it, so
    // it covers the application's whole life.
    browserChild.emplace();
    application = std::make_unique<StandaloneApp>();
    application->initialise ({});
    pumpMessagesFor (50);
    return *application;
}

StandaloneApp& StandaloneRig::startOnJack()
{
    EXPECT_TRUE (jack.isRunning()) << "no JACK test server";
    saveDeviceChoice ("JACK", "system");
    return start();
}

void StandaloneRig::stop()
{
    // Nothing is running before the first start or after an earlier stop, so repeated calls do no
    // harm.
    if (application != nullptr)
    {
        application->shutdown();
        application.reset();
    }
    browserChild.reset();
}

void StandaloneRig::saveDeviceChoice (const juce::String& type, const juce::String& name)
{
    juce::XmlElement setup ("DEVICESETUP");
    setup.setAttribute ("deviceType", type);
    setup.setAttribute ("audioOutputDeviceName", name);
    setup.setAttribute ("audioInputDeviceName", name);
    auto settings = openStandaloneSettings();
    settings->setValue ("audioSetup", &setup);
    settings->saveIfNeeded();
}

juce::String StandaloneRig::savedDeviceType()
{
    const auto setup = openStandaloneSettings()->getXmlValue ("audioSetup");
    return setup != nullptr ? setup->getStringAttribute ("deviceType") : juce::String();
}

juce::AudioIODevice* StandaloneRig::currentDevice() const
{
    auto* holder = application != nullptr ? application->getHolder() : nullptr;
    return holder != nullptr ? holder->deviceManager.getCurrentAudioDevice() : nullptr;
}

bool processesBlocksAtRateOf (const AudioPluginAudioProcessor& processor, juce::AudioIODevice& device)
{
    const auto now = std::chrono::duration<double> (std::chrono::steady_clock::now().time_since_epoch()).count();
    // Moves on to the time of each counted block, so a state read twice counts once. The
    // publishing side has to stamp its states with the same steady clock.
    auto last = now;
    int blocks = 0;
    pumpMessagesUntil ([&]
    {
        const auto s = processor.getHostTimelineState().read();
        // Only processBlock publishes a known transport; preparing and releasing reset it.
        if (s.has_value() && s->transportKnown && s->hasPosition && s->publishedAtSeconds > last
            && s->sampleRate == device.getCurrentSampleRate())
        {
            last = s->publishedAtSeconds;
            ++blocks;
        }
        return blocks >= 2;
    }, 10000);
    return blocks >= 2;
}

juce::ComboBox* comboLabelled (juce::Component& root, const juce::String& labelText)
{
    // A matching label attached to no combo box gives null for its own branch, and the search goes
    // on with its siblings.
    if (auto* label = dynamic_cast<juce::Label*> (&root); label != nullptr && label->getText() == labelText)
        return dynamic_cast<juce::ComboBox*> (label->getAttachedComponent());
    for (auto* child : root.getChildren())
        if (auto* found = comboLabelled (*child, labelText))
            return found;
    return nullptr;
}

juce::StringArray itemsOf (const juce::ComboBox& combo)
{
    juce::StringArray items;
    for (int i = 0; i < combo.getNumItems(); ++i)
        items.add (combo.getItemText (i));
    return items;
}

bool choose (juce::ComboBox& combo, const juce::String& itemText)
{
    const auto index = itemsOf (combo).indexOf (itemText);
    if (index < 0)
        return false;
    // The synchronous notification runs the listeners inside this call; the pumping afterwards
    // delivers what they posted.
    combo.setSelectedItemIndex (index, juce::sendNotificationSync);
    pumpMessagesFor (100);
    return true;
}
} // namespace qorm::test

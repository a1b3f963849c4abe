/*
 * Checks how a request for the standalone program's audio input is answered, with a real
 * StandaloneApp on a private JACK server. Each test starts the rig, sends requests and pumps the
 * message loop until the callback has stored a result, because the checks and answers run from
 * that loop. A dropped request shows as no result after the pumped time. Device changes go to the
 * holder's own device manager and stay in force for the rest of that test.
 */
#include "standalone/StandaloneInput.h"
#include "tests/processor/ProcessorTestSupport.h"
#include "tests/standalone/StandaloneRig.h"
#include "tests/support/MessageLoop.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

namespace qorm
{
namespace
{
using test::StandaloneRig;

struct Answer
{
    std::optional<juce::Result> result;
    bool onMessageThread = false;
};

// Asks for the input and waits for the answer (none when the request was dropped).
Answer askForInput (AudioPluginAudioProcessor& processor, std::function<bool()> predicate = nullptr)
{
    Answer answer;
    requestStandaloneInput (processor, [&answer] (juce::Result r)
    {
        answer.onMessageThread = juce::MessageManager::existsAndIsCurrentThread();
        answer.result = r;
    }, std::move (predicate));
    // Pumping ends once the answer is in. After 1000 ms without one the optional stays empty,
    // which is how a caller tells a dropped request from one answered with an error.
    test::pumpMessagesUntil ([&] { return answer.result.has_value(); }, 1000);
    return answer;
}

// JACK's device with its input channels switched off.
void switchInputOff (juce::AudioDeviceManager& manager)
{
    auto setup = manager.getAudioDeviceSetup();
    // The flag has to go too: while it is set, the device manager opens the default input channels
    // and ignores the cleared set.
    setup.useDefaultInputChannels = false;
    setup.inputChannels.clear();
    // An empty string means the setup was applied. A failed assertion leaves this helper alone, so
    // the calling test goes on to its own checks.
    ASSERT_EQ (manager.setAudioDeviceSetup (setup, false), juce::String());
}

TEST (StandaloneInput, WithoutAnOpenInputTheAnswerIsAnError)
{
    StandaloneRig rig;
    auto& app = rig.startOnJack();
    auto& processor = *app.getProcessor();
    auto& manager = app.getHolder()->deviceManager;

    // The same processor gets its input before anything is taken away, so the errors below come
    // from the prepared change and not from a rig without input.
    const auto withInput = askForInput (processor);
    ASSERT_TRUE (withInput.result.has_value());
    EXPECT_TRUE (withInput.result->wasOk()) << withInput.result->getErrorMessage();

    // Another processor than the holder's has no device at all.
    auto other = test::makeProcessor (juce::AudioProcessor::wrapperType_Standalone);
    // The loop calls prepare just before its request, so the changes add up in this order: the
    // device is untouched for the first case, without input channels for the second and closed for
    // the third.
    struct Case { const char* what; std::function<AudioPluginAudioProcessor&()> prepare; };
    const Case cases[] = {
        { "not the holder's processor", [&]() -> AudioPluginAudioProcessor& { return *other; } },
        { "input channels off", [&]() -> AudioPluginAudioProcessor& { switchInputOff (manager); return processor; } },
        { "device closed", [&]() -> AudioPluginAudioProcessor& { manager.closeAudioDevice(); return processor; } },
    };
    for (const auto& c : cases)
    {
        const auto answer = askForInput (c.prepare());
        ASSERT_TRUE (answer.result.has_value()) << c.what;
        EXPECT_TRUE (answer.result->failed()) << c.what;
        EXPECT_EQ (answer.result->getErrorMessage(), noMicrophoneMessage) << c.what;
    }
}

TEST (StandaloneInput, ARequestNoLongerWantedAtTheDeviceCheckIsDropped)
{
    StandaloneRig rig;
    auto& app = rig.startOnJack();

    bool wanted = true;
    int checks = 0;
    bool answered = false;
    requestStandaloneInput (*app.getProcessor(), [&answered] (juce::Result) { answered = true; },
                            [&] { ++checks; return wanted; });
    wanted = false;   // the user moved on before the device was checked
    test::pumpMessagesFor (300);
    // The predicate reads wanted by reference. A check made inside the request would have seen
    // true and led to an answer; one check and no answer show that it ran later, from the message
    // loop.
    EXPECT_EQ (checks, 1);
    EXPECT_FALSE (answered);

    // A processor that is gone drops it too.
    auto other = test::makeProcessor (juce::AudioProcessor::wrapperType_Standalone);
    // There is no predicate here, so the processor's end is the one thing that can drop this
    // request.
    requestStandaloneInput (*other, [&answered] (juce::Result) { answered = true; }, nullptr);
    other.reset();
    test::pumpMessagesFor (300);
    EXPECT_FALSE (answered);
}

TEST (StandaloneInput, TheAnswerComesOnTheMessageThreadWhereverTheRequestCameFrom)
{
    StandaloneRig rig;
    auto& app = rig.startOnJack();

    Answer answer;
    // Atomic because the predicate could run on the requesting thread as well as on this one.
    std::atomic<bool> predicateOnMessageThread { false };
    std::thread requester ([&]
    {
        requestStandaloneInput (*app.getProcessor(), [&answer] (juce::Result r)
        {
            answer.onMessageThread = juce::MessageManager::existsAndIsCurrentThread();
            answer.result = r;
        }, [&] { predicateOnMessageThread = juce::MessageManager::existsAndIsCurrentThread(); return true; });
    });
    // The message thread stands still here until the request has returned, so a request that
    // waited for the message thread would hang the test.
    requester.join();
    test::pumpMessagesUntil ([&] { return answer.result.has_value(); }, 2000);
    ASSERT_TRUE (answer.result.has_value());
    EXPECT_TRUE (answer.result->wasOk()) << answer.result->getErrorMessage();
    EXPECT_TRUE (answer.onMessageThread);
    EXPECT_TRUE (predicateOnMessageThread.load());
}

TEST (StandaloneInput, TheReferenceInputGetsTheHoldersDeviceManagerWithItsInputOpen)
{
    StandaloneRig rig;
    auto& app = rig.startOnJack();
    auto& manager = app.getHolder()->deviceManager;

    struct Ready { std::optional<juce::Result> result; juce::AudioDeviceManager* manager = nullptr; };
    const auto askForReference = [&] (std::function<bool()> stillCurrent)
    {
        Ready ready;
        requestStandaloneReferenceInput (*app.getProcessor(), std::move (stillCurrent),
                                         [&ready] (juce::Result r, juce::AudioDeviceManager* m) { ready.result = r; ready.manager = m; });
        test::pumpMessagesUntil ([&] { return ready.result.has_value(); }, 1000);
        return ready;
    };

    const auto ready = askForReference ([] { return true; });
    ASSERT_TRUE (ready.result.has_value());
    EXPECT_TRUE (ready.result->wasOk()) << ready.result->getErrorMessage();
    ASSERT_EQ (ready.manager, &manager);
    auto* device = manager.getCurrentAudioDevice();
    ASSERT_NE (device, nullptr);
    EXPECT_EQ (device->getTypeName(), "JACK");
    EXPECT_TRUE (device->isOpen());
    EXPECT_EQ (device->getActiveInputChannels().countNumberOfSetBits(), 2);

    // A refusing predicate gives no answer at all, so this call pumps for its full 1000 ms.
    EXPECT_FALSE (askForReference ([] { return false; }).result.has_value());

    manager.closeAudioDevice();
    const auto failed = askForReference ([] { return true; });
    ASSERT_TRUE (failed.result.has_value());
    EXPECT_EQ (failed.result->getErrorMessage(), noMicrophoneMessage);
    // A failed request must not hand over a manager along with its error.
    EXPECT_EQ (failed.manager, nullptr);
}
} // namespace
} // namespace qorm

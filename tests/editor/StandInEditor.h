#pragma once

#include "tests/editor/EditorTestHost.h"
#include "tests/support/ServiceAddressScope.h"
#include "tests/support/StandInAccountService.h"

#include <functional>

namespace qorm::test
{
// A real editor of the given kind against the account stand-in, signed in to its
// account unless told otherwise. prepare runs on the processor before the editor opens.
struct StandInEditor
{
    using Wrapper = juce::AudioProcessor::WrapperType;
    using Prepare = std::function<void (AudioPluginAudioProcessor&)>;

    explicit StandInEditor (Wrapper wrapper, bool signedIn = true, bool secondary = false, const Prepare& prepare = {})
        : host (wrapper)
    {
        if (secondary)
            host.processor = makeProcessor (wrapper, true);
        service.http().on ("GET", "/", [] (const RecordedRequest&) { return Reply::json (200, "{}"); });
        processor().prepareToPlay (44100.0, 512);
        if (prepare != nullptr)
            prepare (processor());
        if (signedIn)
            host.signIn (service.account().accessToken);
        host.open();
    }

    AudioPluginAudioProcessorEditor& editor() { return *host.editor; }
    AudioPluginAudioProcessor& processor() { return *host.processor; }

    int requestsTo (const std::string& path)
    {
        int count = 0;
        for (const auto& r : service.http().requests())
            count += r.path == path ? 1 : 0;
        return count;
    }

    StandInAccountService service;
    ServiceAddressScope addresses { { service.baseUrl(), "https://qorm.test" } };
    EditorHost host;
};
} // namespace qorm::test

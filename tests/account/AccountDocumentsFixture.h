#pragma once

#include "editor/AudioPluginAudioProcessorEditor.h"
#include "processor/AudioPluginAudioProcessor.h"
#include "tests/editor/EditorTestHost.h"
#include "tests/support/MessageLoop.h"
#include "tests/support/ServiceAddressScope.h"
#include "tests/support/StandInAccountDocuments.h"
#include "tests/support/StandInAccountService.h"
#include "tests/support/StandInVoicesAndPayments.h"

#include <gtest/gtest.h>

namespace qorm::test
{
// A real editor signed in to the account stand-in, which also holds the account's
// documents and answers the service check. Once the editor's own opening requests
// (the account refresh, and the recovery read that may follow it) are done, the
// stand-in's record of requests is cleared.
struct AccountDocumentsFixture
{
    AccountDocumentsFixture()
    {
        service.http().on ("GET", "/", [] (const RecordedRequest&) { return Reply::json (200, "{}"); });
        host.signIn (token());
        host.open();
        EXPECT_TRUE (pumpMessagesUntil ([this] { return processor().isServiceReachable() && processor().getCreditBalance() > 0; }, 15000));
        EXPECT_TRUE (settled());
        service.http().clearRequests();
    }

    juce::String token() const { return service.account().accessToken; }
    AudioPluginAudioProcessor& processor() { return *host.processor; }
    AudioPluginAudioProcessorEditor& editor() { return *host.editor; }
    AudioRecoveryState recovery() { return processor().getAudioRecoveryState(); }
    const AccountProfileState& profile() { return processor().getAccountProfile(); }

    // No account document request of the processor is in flight.
    bool settled (int timeoutMs = 15000)
    {
        return pumpMessagesUntil ([this]
        {
            return ! recovery().audioRecoveryBusy && ! profile().busy && ! processor().getPrivateVoices().privateVoicesBusy
                   && ! processor().getAccountTransactions().transactionsBusy;
        }, timeoutMs);
    }

    std::vector<RecordedRequest> sent (const std::string& path)
    {
        std::vector<RecordedRequest> matching;
        for (auto& r : service.http().requests())
            if (r.path == path)
                matching.push_back (r);
        return matching;
    }

    StandInAccountService service;
    StandInAccountDocuments documents { service.http(), service.account().accessToken };
    StandInVoicesAndPayments voices { service.http(), service.account().accessToken };
    ServiceAddressScope addresses { { service.baseUrl(), "https://qorm.test" } };
    EditorHost host;
};
} // namespace qorm::test

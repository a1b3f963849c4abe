/*
 * Connects the editor's sign-in state to the processor's account data through AccountHost, an
 * adapter that getSignInProcessor creates on first request. The access token is guarded by
 * processorLock and the user name by sessionLock, while the state token belongs to the account
 * record. The methods here take these locks one after the other and don't nest them.
 */
#include "processor/AudioPluginAudioProcessor.h"

#include "account/SignInState.h"

namespace qorm
{
namespace
{
constexpr int recordingSecondsWithoutLimits = 90;
} // namespace

// The processor as the editor's sign-in state sees it. A member rather than a base:
// the interface's names would hide the processor's own.
class AudioPluginAudioProcessor::AccountHost final : public SignInProcessor
{
public:
    explicit AccountHost (AudioPluginAudioProcessor& processor) : p (processor) {}

    std::shared_ptr<AccountRecord> accountRecord() override { return p.account; }
    juce::String accessToken() const override { return p.getAccessToken(); }
    juce::String userName() const override { return p.getSessionUserName(); }

    // The token setter has released processorLock before sessionLock is taken, so there is no lock
    // order between the two to respect.
    void setSession (const juce::String& token, const juce::String& userName) override
    {
        p.setAccessToken (token);
        const juce::ScopedLock lock (p.sessionLock);
        p.sessionUser = userName;
    }

    void setServiceReachable (bool reachable) override { p.setServiceReachable (reachable); }
    bool isProcessing() const override { return p.cloudJob.running.load(); }

    void storeProcessingLimits (const juce::var& limits) override
    {
        p.setProcessingLimits (limits);
        p.getMaxRecordingSeconds();
    }

    void clearProcessingLimits() override { p.clearProcessingLimits(); }
    void stopPlayback() override { p.stopPlayback(); }
    void switchMicrophoneOff() override { p.switchOffStandaloneMonitoring(); }
    void finalizePendingRecording() override { p.finalizePendingRecording(); }

private:
    AudioPluginAudioProcessor& p;
};

juce::String AudioPluginAudioProcessor::getAccessToken() const
{
    const juce::ScopedLock lock (processorLock);
    return accessToken;
}

void AudioPluginAudioProcessor::setAccessToken (const juce::String& token)
{
    const juce::ScopedLock lock (processorLock);
    accessToken = token;
}

juce::String AudioPluginAudioProcessor::getSessionUserName() const
{
    const juce::ScopedLock lock (sessionLock);
    return sessionUser;
}

// Only the state token and the user name change here; the access token stays as it was. The
// exchange runs before sessionLock is taken, so the account record is not called with that lock
// held.
void AudioPluginAudioProcessor::setAccountSession (const juce::String& stateToken, const juce::String& userName)
{
    account->exchangeStateToken (stateToken);
    const juce::ScopedLock lock (sessionLock);
    sessionUser = userName;
}

AudioPluginAudioProcessor::SignIn AudioPluginAudioProcessor::readSignIn() const
{
    SignIn signIn;
    signIn.accessToken = getAccessToken();
    signIn.sessionToken = account->getStateToken();
    const juce::ScopedLock lock (sessionLock);
    signIn.userName = sessionUser;
    return signIn;
}

// The recording limit is stored last, so 90 seconds stands whatever the call before it did to the
// same value.
void AudioPluginAudioProcessor::clearProcessingLimits()
{
    setProcessingLimits ({});
    recordingLimitSeconds.store (recordingSecondsWithoutLimits);
}

SignInProcessor& AudioPluginAudioProcessor::getSignInProcessor()
{
    if (accountHost == nullptr)
        accountHost = std::make_shared<AccountHost> (*this);
    return *accountHost;
}
} // namespace qorm

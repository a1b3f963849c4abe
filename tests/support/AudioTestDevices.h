#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>

namespace qorm::test
{
// A JACK server on its dummy driver (48 kHz, two capture and two playback ports, paced
// in real time) under a name no other live test holds, so parallel tests never share
// one. While it lives, JACK clients of this process and of the programs it starts find
// it through JACK_DEFAULT_SERVER.
// JACK's registry holds eight servers per machine, and a server that was killed keeps
// its entry until a server of the same name starts. So the names come from a pool of
// eight, each held through a file lock (which goes with its process, however that
// ends): the next server of a name takes back what a killed one left.
class JackTestServer
{
public:
    JackTestServer();
    ~JackTestServer();

    bool isRunning() const noexcept { return pid > 0; }
    pid_t serverProcess() const noexcept { return pid; }
    const juce::String& name() const noexcept { return serverName; }
    void stop();

    // Every port of the server's clients, as jack_lsp lists them; empty when the
    // server does not answer.
    juce::StringArray ports() const;

    JackTestServer (const JackTestServer&) = delete;
    JackTestServer& operator= (const JackTestServer&) = delete;

private:
    bool takeFreeName();
    void start();

    juce::String serverName;
    int nameLock = -1;
    juce::String previousDefault;
    pid_t pid = -1;
};

// The ALSA device of the tests: a null PCM that ALSA lists with a hint (JUCE's ALSA
// devices skip the bare "null"), declared in the home's .asoundrc. It opens for
// playback and capture and takes any rate, but is not paced: a callback on it runs
// as fast as the machine lets it.
inline constexpr const char* alsaTestDeviceName = "QORM test device";
void declareAlsaTestDevice (const juce::File& home);
} // namespace qorm::test

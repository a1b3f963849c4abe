/*
 * Captures what arrives at two JACK inputs so a test can examine it as a buffer. The constructor
 * joins a running server and activates the client, listenTo connects source ports to the inputs,
 * and record sizes a buffer, arms the process callback and polls until the buffer is full or time
 * runs out. The JACK thread and the caller share that buffer, coordinated by two atomics, so
 * recordings must not overlap.
 */
#include "tests/standalone/UserRoad.h"

#include <jack/jack.h>

#include <atomic>
#include <iostream>
#include <chrono>
#include <thread>

namespace qorm::test
{
// The JACK callback copies into a buffer made before it is armed, so it never
// allocates or waits.
struct RoadEar::Impl
{
    jack_port_t* inputs[2] {};
    juce::AudioBuffer<float> target;
    std::atomic<bool> armed { false };
    std::atomic<int> written { 0 };

    static int process (jack_nframes_t frames, void* self)
    {
        auto& impl = *static_cast<Impl*> (self);
        if (! impl.armed.load (std::memory_order_acquire))
            return 0;
        const auto at = impl.written.load (std::memory_order_relaxed);
        // Clips the block to the room left: with 48000 samples wanted and 47616 written, a block
        // of 1024 frames adds 384. Once full, n is 0 and the count stays put.
        const auto n = std::min ((int) frames, impl.target.getNumSamples() - at);
        for (int ch = 0; ch < 2 && n > 0; ++ch)
            if (auto* in = static_cast<const float*> (jack_port_get_buffer (impl.inputs[ch], frames)))
                impl.target.copyFrom (ch, at, in, n);
        // Release order publishes the copied samples before the count that record reads with
        // acquire.
        impl.written.store (at + std::max (n, 0), std::memory_order_release);
        return 0;
    }
};

RoadEar::RoadEar (const juce::String& serverName) : impl (std::make_unique<Impl>())
{
    // A server that has just started may not take clients yet.
    jack_client_t* jackClient = nullptr;
    for (int attempt = 0; attempt < 50 && jackClient == nullptr; ++attempt)
    {
        jack_status_t status {};
        // JackNoStartServer makes a missing server fail the open, so the loop retries instead of
        // launching one.
        jackClient = jack_client_open ("qorm-road-ear", (jack_options_t) (JackNoStartServer | JackServerName), &status,
                                       serverName.toRawUTF8());
        if (jackClient == nullptr)
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
    }
    if (jackClient == nullptr)
    {
        std::cerr << "the road's JACK client could not join " << serverName << std::endl;
        return;
    }
    impl->inputs[0] = jack_port_register (jackClient, "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    impl->inputs[1] = jack_port_register (jackClient, "in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    // On failure client stays null, which isOpen reports and the other methods check first.
    if (impl->inputs[0] == nullptr || impl->inputs[1] == nullptr
        || jack_set_process_callback (jackClient, &Impl::process, impl.get()) != 0 || jack_activate (jackClient) != 0)
    {
        jack_client_close (jackClient);
        return;
    }
    client = jackClient;
}

RoadEar::~RoadEar()
{
    // Closing comes before impl is destroyed, because the callback uses it.
    if (client != nullptr)
        jack_client_close (static_cast<jack_client_t*> (client));
}

double RoadEar::sampleRate() const
{
    return client != nullptr ? (double) jack_get_sample_rate (static_cast<jack_client_t*> (client)) : 0.0;
}

bool RoadEar::listenTo (const juce::StringArray& ports)
{
    if (client == nullptr)
        return false;
    auto* c = static_cast<jack_client_t*> (client);
    bool all = true;
    for (int i = 0; i < std::min (2, ports.size()); ++i)
    {
        const auto result = jack_connect (c, ports[i].toRawUTF8(), jack_port_name (impl->inputs[i]));
        // EEXIST means the connection is already there, so repeating a call still succeeds.
        all = all && (result == 0 || result == EEXIST);
    }
    return all;
}

juce::AudioBuffer<float> RoadEar::record (double seconds)
{
    if (client == nullptr)
        return {};
    // Resizing may reallocate, so it happens before arming.
    impl->target.setSize (2, (int) std::ceil (seconds * sampleRate()));
    impl->target.clear();
    impl->written.store (0);
    impl->armed.store (true, std::memory_order_release);
    // One second of audio gets nine seconds to arrive.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double> (seconds * 4.0 + 5.0);
    while (impl->written.load (std::memory_order_acquire) < impl->target.getNumSamples()
           && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    impl->armed.store (false, std::memory_order_release);
    // The callback may still be inside the copy it began before the flag fell.
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    // After a time-out the result is shorter than requested, holding just the samples written.
    juce::AudioBuffer<float> heard (2, impl->written.load());
    for (int ch = 0; ch < 2; ++ch)
        heard.copyFrom (ch, 0, impl->target, ch, 0, heard.getNumSamples());
    return heard;
}
} // namespace qorm::test

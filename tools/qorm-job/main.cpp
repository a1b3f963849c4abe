// Runs one clip through the cloud job worker and transport, for trying the client by
// hand and for integration tests:
//   qorm-job --api http://127.0.0.1:PORT --token T --settings S.json IN.wav OUT.wav
// Prints each stage change as it happens; exit status 0 once OUT.wav holds the
// processed clip, otherwise non-zero with the message the user would see.
#include "core/AudioFormats.h"
#include "cloud/UploadThread.h"
#include "core/JsonValues.h"
#include "core/ServiceAddresses.h"
#include "core/Wav16.h"
#include "platform/Resampler.h"
#include "tools/qorm-job/DriverHost.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <iostream>

namespace juce::detail
{
// JUCE's own one-step dispatcher of the platform's message queue.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
constexpr const char* usage = "usage: qorm-job --api URL --token TOKEN --settings SETTINGS.json IN.wav OUT.wav";

// Status 2, the default, covers a worker that will not start and a job that ends without a
// delivered clip; main passes 64 for bad arguments or settings and 66 for unusable input.
int fail (const juce::String& message, int status = 2)
{
    std::cerr << message << std::endl;
    return status;
}

const char* stageName (int stage)
{
    switch (stage)
    {
        case 0: return "idle";
        case 1: return "creating";
        case 2: return "fetching the result";
        case 3: return "decoding the result";
        case 4: return "queued";
        case 5: return "running harmony";
        case 6: return "running";
        case 7: return "cancel pending";
        case 8: return "waiting to retry";
        case 9: return "legacy upload";
        default: return "unknown";
    }
}

// Returns false for an empty file, for more than two channels and for a length beyond the int
// range, since setSize() and read() take int sample counts. The rate and buffer are already
// changed when the read itself fails, so use them only after true.
bool readClip (const juce::File& file, juce::AudioBuffer<float>& audio, double& rate)
{
    juce::AudioFormatManager formats;
    qorm::registerAudioFormats (formats);
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr || reader->lengthInSamples <= 0 || reader->lengthInSamples > std::numeric_limits<int>::max()
        || reader->numChannels < 1 || reader->numChannels > 2)
        return false;
    rate = reader->sampleRate;
    audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    return reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
}
} // namespace

int main (int argc, char** argv)
{
    juce::StringArray positional;
    juce::String api, token, settingsPath;
    // An option takes the following argument whatever it looks like. An option in last place has
    // no value, falls through to the "--" branch and ends in the usage message.
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        const bool hasValue = i + 1 < argc;
        if (arg == "--api" && hasValue)            api = argv[++i];
        else if (arg == "--token" && hasValue)     token = argv[++i];
        else if (arg == "--settings" && hasValue)  settingsPath = argv[++i];
        else if (arg.startsWith ("--"))            return fail (usage, 64);
        else                                       positional.add (arg);
    }
    if (api.isEmpty() || token.isEmpty() || settingsPath.isEmpty() || positional.size() != 2)
        return fail (usage, 64);

    // Declared ahead of the host and the worker so that it outlives both; the loop below needs
    // JUCE's message thread to be this one.
    juce::ScopedJuceInitialiser_GUI juceRuntime;
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto input = cwd.getChildFile (positional[0]);
    const auto output = cwd.getChildFile (positional[1]);

    auto settings = qorm::parseJsonDocument (cwd.getChildFile (settingsPath).loadFileAsString());
    if (settings.getDynamicObject() == nullptr)
        return fail ("The settings file does not hold a JSON object.", 64);

    juce::AudioBuffer<float> clip;
    double rate = 0;
    if (! readClip (input, clip, rate))
        return fail ("The input is not a readable mono or stereo audio file.", 66);

    // The service takes its uploads at 44.1 kHz, 16 bits, as the processor renders them.
    const auto upload = qorm::encodeWav16 (rate == 44100.0 ? clip : qorm::resampleAudioBuffer (clip, rate, 44100.0), 44100.0);
    if (upload.isEmpty())
        return fail ("The input could not be prepared for upload.", 66);

    qorm::setServiceAddresses ({ api.trimCharactersAtEnd ("/"), qorm::serviceAddresses().site });
    // The token joins the settings object that is serialised for the worker below, replacing an
    // "access_token" the settings file may carry.
    settings.getDynamicObject()->setProperty ("access_token", token);

    // The clip is moved away here, so the upload has to be encoded from it before this line.
    qorm::tools::DriverHost host (std::move (clip), rate, output);
    // Raised before the thread starts, because the loop below takes a lowered flag as one of its
    // signs that the job is over.
    host.cloudJobFlags().running = true;
    int shownStage = 0;
    {
        qorm::UploadThread worker (host, input.getFileName(), upload, juce::JSON::toString (settings));
        if (! worker.startThread())
            return fail ("Unable to start processing. Please try again.");

        // No JUCE message loop runs in this program, so this loop dispatches the queue itself;
        // without it, callbacks queued for the message thread would not run.
        for (;;)
        {
            while (juce::detail::dispatchNextMessageOnSystemQueue (true)) {}

            // Sampled once per pass, so a stage entered and left between two passes is not
            // printed.
            const auto stage = host.cloudJobFlags().stage.load();
            if (stage != shownStage)
            {
                std::cout << "stage " << stage << " " << stageName (stage) << std::endl;
                shownStage = stage;
            }
            // All three signs are needed: a thread that has ended may have left messages that
            // still have to be dispatched. Since the stage is printed above first, the return to
            // "idle" is shown before the loop ends.
            if (! worker.isThreadRunning() && ! host.cloudJobFlags().running.load() && stage == 0)
                break;
            juce::Thread::sleep (2);
        }
    }

    // Delivery alone decides success; the host's notice, when it has one, explains the failure.
    if (! host.delivered())
        return fail (host.notice().isNotEmpty() ? host.notice() : juce::String ("Unable to process this audio. Please try again."));
    std::cout << "wrote " << output.getFullPathName() << std::endl;
    return 0;
}

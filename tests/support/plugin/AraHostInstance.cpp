/*
 * Plays the DAW's part for a single plug-in instance: prepares it, feeds it audio block by block
 * and collects the result, then releases it. The processor is called on the host's preparing and
 * audio threads through perform(), and render() lends references to its locals there, so it relies
 * on perform() returning only when the work is done. Before each block the play head is moved, and
 * the processor can ask it for the position while processing.
 */
#include "tests/support/plugin/AraHostInstance.h"

#include "tests/support/plugin/AraTestHost.h"

namespace qorm::test
{
class AraHostInstance::PlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! known)
            return {};
        return info;
    }

    void moveTo (const AraTransport& transport, int64_t position, double sampleRate)
    {
        known = transport.positionKnown;
        const auto seconds = (double) position / sampleRate;
        const auto quarters = seconds * transport.bpm / 60.0;
        // Bar length in quarter notes: 4 for 4/4, 3 for 6/8.
        const auto barLength = transport.numerator * 4.0 / transport.denominator;
        info = {};
        info.setIsPlaying (transport.playing);
        info.setTimeInSamples (position);
        info.setTimeInSeconds (seconds);
        info.setBpm (transport.bpm);
        info.setTimeSignature (juce::AudioPlayHead::TimeSignature { transport.numerator, transport.denominator });
        info.setPpqPosition (quarters);
        // Rounds down to a whole bar: 3 s at 120 bpm is quarter 6, so in 4/4 the last bar began at
        // quarter 4.
        info.setPpqPositionOfLastBarStart (std::floor (quarters / barLength) * barLength);
    }

private:
    PositionInfo info;
    bool known = true;
};

AraHostInstance::AraHostInstance (AraTestHost& owner, std::unique_ptr<juce::AudioProcessor> made,
                                  const ARA::ARAPlugInExtensionInstance* bound, const juce::String& instanceName)
    : host (owner), playHead (std::make_unique<PlayHead>()), processor (std::move (made)), extension (bound), name (instanceName)
{
    processor->setPlayHead (playHead.get());
}

AraHostInstance::~AraHostInstance()
{
    if (prepared)
        release();
    // The processor holds a plain pointer to the play head, so it goes first, while the play head
    // still exists.
    processor.reset();
}

void AraHostInstance::prepare (double rate, int blockSize, bool inRealtime)
{
    // A second prepare releases first, so each prepareToPlay() is paired with a
    // releaseResources().
    if (prepared)
        release();
    sampleRate = rate;
    maximumBlockSize = blockSize;
    realtime = inRealtime;
    host.getPreparingThread().perform ([this]
    {
        processor->setNonRealtime (! realtime);
        processor->setRateAndBufferSizeDetails (sampleRate, maximumBlockSize);
        processor->prepareToPlay (sampleRate, maximumBlockSize);
    });
    prepared = true;
}

void AraHostInstance::release()
{
    host.getPreparingThread().perform ([this] { processor->releaseResources(); });
    prepared = false;
}

juce::AudioBuffer<float> AraHostInstance::render (AraTransport transport, int numSamples, int blockSize,
                                                  const juce::AudioBuffer<float>* input)
{
    // processBlock() works in place, so the buffer needs the larger of the two counts: one input
    // and two outputs give two channels.
    const auto channels = juce::jmax (1, processor->getTotalNumInputChannels(), processor->getTotalNumOutputChannels());
    juce::AudioBuffer<float> output (channels, numSamples);
    output.clear();
    if (! prepared)
    {
        host.getLog().violation (name + " rendered while not prepared");
        return output;
    }
    // A block size of zero would keep the loop below from advancing.
    blockSize = juce::jmax (1, blockSize);

    host.getAudioThread().perform ([&]
    {
        // Preallocated before the first block, as a host's render loop has it.
        juce::AudioBuffer<float> block (channels, blockSize);
        juce::MidiBuffer midi;
        host.renderingRealtime.store (realtime);
        auto position = transport.position;
        for (int done = 0; done < numSamples; done += blockSize)
        {
            const auto length = juce::jmin (blockSize, numSamples - done);
            // Reuses the allocated memory for a short last block: 1000 samples in blocks of 512
            // end with one of 488.
            block.setSize (channels, length, false, false, true);
            block.clear();
            // Input that ends early leaves the rest of the block silent.
            if (input != nullptr && done < input->getNumSamples())
                for (int c = 0; c < juce::jmin (channels, input->getNumChannels()); ++c)
                    block.copyFrom (c, 0, *input, c, done, juce::jmin (length, input->getNumSamples() - done));
            playHead->moveTo (transport, position, sampleRate);
            processor->processBlock (block, midi);
            for (int c = 0; c < channels; ++c)
                output.copyFrom (c, done, block, c, 0, length);
            // A stopped transport reports the same position for every block.
            if (transport.playing)
                position += length;
        }
        host.renderingRealtime.store (false);
    });
    return output;
}
} // namespace qorm::test

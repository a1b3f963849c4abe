#include "processor/ClipFileDecoding.h"

#include "timeline/AudioFileImport.h"

namespace qorm
{
namespace
{
// Room for a take of the longest length brought to four times its rate.
constexpr juce::int64 maxDecodedClipBytes = 536870912;   // 512 MiB of decoded samples
} // namespace

bool decodeClipFile (juce::AudioFormatManager& formats, const juce::String& path, double rate, bool limitPeaks,
                     juce::AudioBuffer<float>& out, double& seconds)
{
    if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
        return false;
    return importAudioFile (formats, juce::File (path), rate, out, seconds, -1.0, true, limitPeaks,
                            [] { return true; }, maxDecodedClipBytes)
        .isEmpty();
}
} // namespace qorm

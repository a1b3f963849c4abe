#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace qorm::platform
{
// Stands in for the named update-host event ("Global\com.qorm.update.host." plus the
// host format) through which a running host tells the updater that it must not
// replace that format's files now. Here it is a shared lock on the file
// "com.qorm.update.host.<format>" in the updates folder, held while the object lives;
// every host of the format holds it at once, and an updater probes it with an
// exclusive lock. The file is readable by everyone, as the event is.
class UpdateHostEvent
{
public:
    // Opens the event of the format (letters and digits only), creating the folder and
    // the file; null when it cannot be held.
    static std::unique_ptr<UpdateHostEvent> open (const juce::File& updatesFolder, const juce::String& hostFormat);

    // What an updater asks: whether any process, this one included, holds the event.
    static bool isHeld (const juce::File& updatesFolder, const juce::String& hostFormat);   // test seam

    static juce::File fileFor (const juce::File& updatesFolder, const juce::String& hostFormat);

    ~UpdateHostEvent();

private:
    explicit UpdateHostEvent (int descriptor) : fd (descriptor) {}

    int fd = -1;

    JUCE_DECLARE_NON_COPYABLE (UpdateHostEvent)
};
} // namespace qorm::platform

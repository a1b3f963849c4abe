/*
 * Keeps the session command and a status document for the page, and mirrors the document's busy
 * entry in an atomic flag that other threads can read.
 */
#include "processor/StandaloneSessionLink.h"

#include "core/JsonValues.h"

namespace qorm
{
void StandaloneSessionLink::install (std::function<void()> newCommand)
{
    command = std::move (newCommand);
    if (command == nullptr)
        setDocument ({});
}

bool StandaloneSessionLink::runCommand() const
{
    if (command == nullptr)
        return false;
    // A copy: the command may take the link down while it runs.
    auto run = command;
    run();
    return true;
}

void StandaloneSessionLink::setDocument (const juce::var& newDocument)
{
    // Anything but an object is stored as void, which also clears the busy flag below.
    document = isJsonObject (newDocument) ? cloneJsonValue (newDocument) : juce::var();
    busy.store (document.isObject() && (bool) document.getProperty ("busy", false));
}

juce::var StandaloneSessionLink::getDocument() const
{
    return cloneJsonValue (document);
}
} // namespace qorm

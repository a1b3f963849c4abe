#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>

namespace qorm
{
// What getQORM's session manager leaves in its processor: the callback behind the
// page's session command and the session's status document, which the page reads
// with the workspace state. Message thread, except isBusy.
class StandaloneSessionLink
{
public:
    // An empty command takes the link down again; the document then goes too.
    void install (std::function<void()> command);
    bool isInstalled() const noexcept { return command != nullptr; }
    // False when no session manager listens.
    bool runCommand() const;

    // {name, dirty, busy, canReplace, canSave, message, recent}; void while nothing is installed.
    void setDocument (const juce::var& document);
    juce::var getDocument() const;
    // A session is being saved or opened.
    bool isBusy() const noexcept { return busy.load(); }

private:
    std::function<void()> command;
    juce::var document;
    std::atomic<bool> busy { false };
};
} // namespace qorm

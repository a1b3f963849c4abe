#pragma once

#include "tests/support/plugin/AraHostInstance.h"
#include "tests/support/plugin/AraHostLog.h"
#include "tests/support/plugin/AraHostThread.h"
#include "tests/support/plugin/AraPlugInSource.h"

#include <atomic>
#include <memory>

namespace qorm::test
{
class AraHostDocument;

// An ARA host for tests, built on JUCE's ARA hosting over the ARA SDK. It holds one
// plug-in (a loaded bundle or this process's own factory), its ARA factory, and the
// threads a DAW runs it on: the caller's thread makes every model call (it is also
// the message thread), a second thread prepares and releases instances, a third
// renders. Documents and instances are made from here; the host must outlive them.
class AraTestHost
{
public:
    explicit AraTestHost (std::unique_ptr<AraPlugInSource> plugIn);
    ~AraTestHost();

    // The factory record as a DAW reads it.
    const ARA::ARAFactory* getFactory() const noexcept { return factory.get(); }
    const juce::ARAFactoryWrapper& getFactoryWrapper() const noexcept { return factory; }
    AraPlugInSource& getPlugIn() noexcept { return *plugIn; }
    AraHostLog& getLog() noexcept { return log; }
    AraHostThread& getPreparingThread() noexcept { return preparing; }
    AraHostThread& getAudioThread() noexcept { return audio; }

    // One ARA document with its own document controller, made through the factory;
    // null when the factory makes none.
    std::unique_ptr<AraHostDocument> createDocument (const juce::String& name);

    // An instance no document is bound to, as on a track without ARA.
    std::unique_ptr<AraHostInstance> createUnboundInstance (const juce::String& name);

    // True on the audio thread while it renders in real time.
    bool isRealtimeRenderThread() const noexcept { return renderingRealtime.load() && audio.isCurrentThread(); }

private:
    friend class AraHostInstance;

    std::unique_ptr<AraPlugInSource> plugIn;
    juce::ARAFactoryWrapper factory;
    AraHostLog log;
    AraHostThread preparing { "ARA host prepare" }, audio { "ARA host audio" };
    std::atomic<bool> renderingRealtime { false };
};
} // namespace qorm::test

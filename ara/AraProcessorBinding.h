#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

namespace qorm
{
class WorkspaceAuditionBus;
class WorkspaceUndoHistory;

// A playback or editor renderer of an ARA document, as the processor drives it.
class AraRenderer
{
public:
    virtual ~AraRenderer() = default;
    virtual void prepareToPlay (double sampleRate, int maximumBlockSize, int outputChannels, bool doublePrecision) = 0;
    // Audio thread: never allocates, locks or waits.
    virtual bool processBlock (juce::AudioBuffer<float>& buffer, bool realtime,
                               const juce::AudioPlayHead::PositionInfo& position) noexcept = 0;
    virtual void releaseResources() = 0;
};

// What a processor shares with the ARA document it is bound to.
struct AraDocumentShares
{
    std::shared_ptr<WorkspaceAuditionBus> auditionBus;
    std::shared_ptr<WorkspaceUndoHistory> undoHistory;
};

// The processor's side of an ARA binding, kept apart from any ARA SDK: the ARA
// integration binds the instance through bindToAra once the host has bound it (the
// ARA factory and document controller do this); until then, and in builds without
// ARA, the instance is unbound and every renderer is null.
class AraProcessorBinding
{
public:
    virtual ~AraProcessorBinding() = default;

    bool isBoundToARA() const noexcept { return bound; }
    AraRenderer* getPlaybackRenderer() const noexcept { return playbackRenderer; }
    AraRenderer* getEditorRenderer() const noexcept { return editorRenderer; }
    const AraDocumentShares* getDocumentShares() const noexcept { return bound && hasDocument ? &document : nullptr; }

    // Called once by the ARA integration; renderers stay owned by the host side.
    void bindToAra (const AraDocumentShares* documentShares, AraRenderer* playback, AraRenderer* editor)
    {
        bound = true;
        hasDocument = documentShares != nullptr;
        if (hasDocument)
            document = *documentShares;
        playbackRenderer = playback;
        editorRenderer = editor;
        didBindToARA();
    }

protected:
    virtual void didBindToARA() {}

private:
    bool bound = false, hasDocument = false;
    AraDocumentShares document;
    AraRenderer* playbackRenderer = nullptr;
    AraRenderer* editorRenderer = nullptr;
};
} // namespace qorm

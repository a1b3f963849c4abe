#pragma once

#include "core/HostTimelineSnapshot.h"

#include <juce_audio_processors/juce_audio_processors.h>

JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wextra", "-Wunused-parameter", "-Wnon-virtual-dtor")
#include <pluginterfaces/base/funknown.h>
JUCE_END_IGNORE_WARNINGS_GCC_LIKE

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace qorm
{
namespace reaper
{
// REAPER's host-application extension, asked of the VST3 host context: its project
// handles and its API functions by name.
class IReaperHostApplication : public Steinberg::FUnknown
{
public:
    virtual void* PLUGIN_API getReaperParent (Steinberg::uint32 kind) = 0;
    virtual void* PLUGIN_API getReaperApi (Steinberg::CStringA functionName) = 0;

    static constexpr Steinberg::uint32 currentProjectKind = 3;
};

// {79655E36-77EE-4267-A573-FEF74912C27C}
DECLARE_CLASS_IID (IReaperHostApplication, 0x79655E36, 0x77EE4267, 0xA573FEF7, 0x4912C27C)

// Holds one reference to REAPER's interface; the last holder releases it.
struct HostApplication
{
    explicit HostApplication (IReaperHostApplication* i) : host (i) {}
    ~HostApplication() { host->release(); }
    IReaperHostApplication* const host;
};
} // namespace reaper

// Reads REAPER's transport in the VST3 build, for following the host's play
// position where the plug-in gets no position of its own (the editor, no audio
// running). In any other host it holds nothing and reports nothing.
class ReaperTimeline : public juce::VST3ClientExtensions
{
public:
    ReaperTimeline() = default;
    ~ReaperTimeline() override;

    void setIHostApplication (Steinberg::FUnknown* context) override;

    // Message thread only. Positions are microseconds at a "sample rate" of 1 MHz,
    // so position / rate is seconds as in every other snapshot.
    std::optional<HostTimelineSnapshot> getHostPlayPosition() const;

private:
    using PositionFunction = double (*) (void* project);
    using StateFunction = int (*) (void* project);

    mutable std::mutex mutex;
    std::shared_ptr<reaper::HostApplication> host;
    PositionFunction playPosition = nullptr;
    PositionFunction cursorPosition = nullptr;
    StateFunction playState = nullptr;

    JUCE_DECLARE_NON_COPYABLE (ReaperTimeline)
};
} // namespace qorm

#pragma once

#include "core/HostTimelineSnapshot.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace qorm
{
namespace reaper
{
using InterfaceId = char[16];

// The binary shape of the VST3 base interface as a host hands it over (three
// virtual functions, no virtual destructor), so the host's objects can be called
// without the host's SDK headers.
class HostUnknown
{
public:
    virtual int32_t queryInterface (const InterfaceId iid, void** object) = 0;
    virtual uint32_t addRef() = 0;
    virtual uint32_t release() = 0;

protected:
    ~HostUnknown() = default;
};

// REAPER's host-application extension: its project handles and its API by name.
class HostApplicationInterface : public HostUnknown
{
public:
    virtual void* getReaperParent (uint32_t kind) = 0;
    virtual void* getReaperApi (const char* functionName) = 0;

    static constexpr uint32_t currentProjectKind = 3;

protected:
    ~HostApplicationInterface() = default;
};

// {79655E36-77EE-4267-A573-FEF74912C27C} in the byte order VST3 uses on this platform.
const InterfaceId& hostApplicationInterfaceId() noexcept;

// Holds one reference to REAPER's interface; the last holder releases it.
struct HostApplication
{
    explicit HostApplication (HostApplicationInterface* i) : host (i) {}
    ~HostApplication() { host->release(); }
    HostApplicationInterface* const host;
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

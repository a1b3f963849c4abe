#pragma once

#include <functional>
#include <memory>

namespace qorm
{
class AudioPluginAudioProcessor;

// Placeholder of the standalone output-device watcher until the standalone audio
// settings issue builds it.
class MonitoringDevices
{
public:
    explicit MonitoringDevices (std::function<void()> onChange) : onChange (std::move (onChange)) {}

private:
    std::function<void()> onChange;
};

// The watcher of the standalone holder's output device; none until that issue.
std::unique_ptr<MonitoringDevices> createStandaloneMonitoringDevices (AudioPluginAudioProcessor& processor,
                                                                      std::function<void()> onChange);
} // namespace qorm

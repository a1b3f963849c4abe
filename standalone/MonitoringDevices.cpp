#include "standalone/MonitoringDevices.h"

namespace qorm
{
std::unique_ptr<MonitoringDevices> createStandaloneMonitoringDevices (AudioPluginAudioProcessor&, std::function<void()>)
{
    return nullptr;
}
} // namespace qorm

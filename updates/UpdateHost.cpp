#include "updates/UpdateHost.h"

#include <atomic>

namespace qorm::updates
{
namespace
{
std::atomic<bool> registered { false };
}

void registerUpdateHost() { registered.exchange (true); }
bool isRegisteredUpdateHost() { return registered.load(); }
} // namespace qorm::updates

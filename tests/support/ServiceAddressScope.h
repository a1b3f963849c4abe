#pragma once

#include "core/ServiceAddresses.h"

namespace qorm::test
{
// Points the process at other service addresses (a stand-in's, or ones a test needs)
// until the scope ends, then back at the defaults. As a fixture member it goes after
// the stand-in whose address it takes.
struct ServiceAddressScope
{
    explicit ServiceAddressScope (const ServiceAddresses& addresses) { setServiceAddresses (addresses); }
    ~ServiceAddressScope() { resetServiceAddresses(); }

    ServiceAddressScope (const ServiceAddressScope&) = delete;
    ServiceAddressScope& operator= (const ServiceAddressScope&) = delete;
};
} // namespace qorm::test

#include "ara/AraFactoryIdentity.h"

#include "core/ProductVersion.h"
#include "core/ServiceAddresses.h"

#include <juce_events/juce_events.h>

namespace qorm
{
AraProgram currentAraProgram() noexcept
{
    return juce::JUCEApplicationBase::isStandaloneApp() ? AraProgram::standalone : AraProgram::plugIn;
}

const AraFactoryIdentity& araFactoryIdentity (AraProgram program) noexcept
{
    // Hosts match archives by these identifiers, so they never change with a release
    // except for the factory's trailing version. Hosts that check the record refuse
    // an empty name, maker, information address or version.
    static constexpr AraFactoryIdentity plugIn { "com.qorm.getQORM.arafactory." QORM_PRODUCT_VERSION,
                                                 "QORM",
                                                 "QORM",
                                                 defaultSiteAddress,
                                                 QORM_PRODUCT_VERSION,
                                                 "com.qorm.getQORM.aradocumentarchive.1" };
    static constexpr AraFactoryIdentity standalone { "com.qorm.getQORM.direct.arafactory." QORM_PRODUCT_VERSION,
                                                     "getQORM",
                                                     "QORM",
                                                     defaultSiteAddress,
                                                     QORM_PRODUCT_VERSION,
                                                     "com.qorm.getQORM.direct.aradocumentarchive.1" };
    return program == AraProgram::standalone ? standalone : plugIn;
}
} // namespace qorm

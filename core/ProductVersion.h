#pragma once

// The release the service, the web page and ARA hosts are told about; the build's
// own version number does not follow releases. A literal, so that identifiers can
// be spelled with it at compile time.
#define QORM_PRODUCT_VERSION "2.0.3"

namespace qorm
{
inline constexpr const char* productVersion = QORM_PRODUCT_VERSION;
} // namespace qorm

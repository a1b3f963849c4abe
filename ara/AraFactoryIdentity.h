#pragma once

namespace qorm
{
// The programs that carry an ARA factory record: the plug-in bundles and getQORM.
enum class AraProgram
{
    plugIn,
    standalone
};

// What an ARA host reads of a program's factory record besides its capabilities.
struct AraFactoryIdentity
{
    const char* factoryId;
    const char* plugInName;
    const char* manufacturerName;
    const char* informationUrl;
    const char* version;
    const char* documentArchiveId;
};

// getQORM when this process runs the standalone application, the plug-in otherwise.
AraProgram currentAraProgram() noexcept;

const AraFactoryIdentity& araFactoryIdentity (AraProgram program) noexcept;
} // namespace qorm

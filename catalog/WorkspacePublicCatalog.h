#pragma once

namespace qorm
{
// Stand-in until the public voice catalogue is built.
struct WorkspacePublicCatalog
{
    struct State
    {
    };
};
} // namespace qorm

#pragma once

namespace qorm
{
// Stand-in until the voice-model display is built.
class WorkspaceModelDisplay
{
};
} // namespace qorm

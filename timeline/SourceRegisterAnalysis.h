#pragma once

namespace qorm
{
// Stand-in until source register analysis is built; it will run its own worker thread.
class SourceRegisterAnalysis
{
};
} // namespace qorm

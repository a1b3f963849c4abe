/*
 * Plays the host's side in timeline tests: a test sets plain fields, passes context() to the code
 * under test, and that code asks for the interface, then looks up transport functions by name and
 * calls them. Those functions get no instance, so they read the fields through one static pointer,
 * which the constructor sets and the destructor clears. Keep one instance alive at a time, for as
 * long as its functions may be called.
 */
#pragma once

#include "processor/ReaperTimeline.h"

#include <cstring>

namespace qorm::test
{
// A REAPER-like host: its application object answers the REAPER interface query
// and serves the three transport functions by name.
struct FakeReaper
{
    static inline FakeReaper* current = nullptr;
    int playState = 0;
    double playSeconds = 0.0, cursorSeconds = 0.0;
    bool hasProject = true;
    bool offerPlayState = true;
    // Starts at 0, so a balanced user brings it back to 0. Reaching 0 deletes nothing, as the
    // application is a member.
    int references = 0;

    static double playPosition (void*) { return current->playSeconds; }
    static double cursorPosition (void*) { return current->cursorSeconds; }
    static int state (void*) { return current->playState; }

    struct Application : reaper::IReaperHostApplication
    {
        FakeReaper& owner;
        explicit Application (FakeReaper& o) : owner (o) {}
        Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** object) override
        {
            if (std::memcmp (iid, reaper::IReaperHostApplication_iid, sizeof (Steinberg::TUID)) != 0)
            {
                *object = nullptr;
                return Steinberg::kNoInterface;
            }
            // Counted before the pointer is handed out, so the caller owes one release().
            addRef();
            *object = static_cast<reaper::IReaperHostApplication*> (this);
            return Steinberg::kResultOk;
        }
        Steinberg::uint32 PLUGIN_API addRef() override { return (Steinberg::uint32) ++owner.references; }
        Steinberg::uint32 PLUGIN_API release() override { return (Steinberg::uint32) --owner.references; }
        void* PLUGIN_API getReaperParent (Steinberg::uint32 kind) override
        {
            // Only null or not null matters here, because the transport functions ignore the
            // project they are given.
            return kind == currentProjectKind && owner.hasProject ? (void*) &owner : nullptr;
        }
        void* PLUGIN_API getReaperApi (Steinberg::CStringA name) override
        {
            if (std::strcmp (name, "GetPlayPositionEx") == 0)
                return (void*) &FakeReaper::playPosition;
            if (std::strcmp (name, "GetCursorPositionEx") == 0)
                return (void*) &FakeReaper::cursorPosition;
            if (std::strcmp (name, "GetPlayStateEx") == 0 && owner.offerPlayState)
                return (void*) &FakeReaper::state;
            return nullptr;
        }
    } application { *this };

    FakeReaper() { current = this; }
    ~FakeReaper() { current = nullptr; }
    Steinberg::FUnknown* context() { return &application; }
};
} // namespace qorm::test

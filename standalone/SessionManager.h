#pragma once

#include "platform/NamedLock.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace qorm
{
class AudioPluginAudioProcessor;

// getQORM's sessions: new, open, save and save as of the one processor's state as a
// session archive, on the worker thread "QORM session file" while the session reads
// busy; changes are watched once a second, and a changed session is written to a
// user-only recovery archive that the next start offers after a crash. Quitting with
// changes asks first. Message thread throughout.
class SessionManager : private juce::Timer
{
public:
    // The questions, file choices and menus, which tests answer themselves.
    class Ui
    {
    public:
        virtual ~Ui() = default;
        // The answer as a prompt gives it: 1 the first button, 0 the last, 2 a middle one.
        virtual void ask (const juce::MessageBoxOptions& options, std::function<void (int)> answer) = 0;
        // A file to open or to save to; chosen is not called when the user cancels.
        virtual void chooseFile (bool forSaving, const juce::File& start, std::function<void (const juce::File&)> chosen) = 0;
        // chosen receives the item id, 0 when the menu was dismissed.
        virtual void showMenu (const juce::PopupMenu& menu, std::function<void (int)> chosen) = 0;
    };
    // Prompts and menus in the workspace style over the parent (the main window).
    static std::unique_ptr<Ui> makeWindowUi (juce::Component* parent);

    SessionManager (AudioPluginAudioProcessor& processor, juce::PropertiesFile& settings, std::unique_ptr<Ui> ui);
    ~SessionManager() override;

    // Once the window is up: offers the recovery archive after an unclean exit, then
    // opens the absolute session path on the command line, else the last session.
    void start (const juce::String& commandLine);

    void newSession();
    void open (const juce::File& session);
    // Save As… when the session has no file yet.
    void save();
    void saveAs (const juce::File& session);
    // The session menu: New, Open…, Save, Save As… and the recent sessions.
    juce::PopupMenu buildMenu() const;
    void showMenu();
    void menuItemChosen (int itemId);
    // Calls quit once the changes are saved or given up; a cancelled question leaves
    // the program running.
    void requestQuit (std::function<void()> quit);

    // {name, dirty, busy, canReplace, canSave, message, recent}, as the page reads it.
    juce::var getDocument() const;
    bool isBusy() const noexcept { return busy; }
    bool isDirty() const noexcept { return dirty; }
    const juce::File& getSessionFile() const noexcept { return sessionFile; }
    const juce::String& getMessage() const noexcept { return message; }

    // The timer's tick: compares the state with the one last saved or opened, and
    // writes the recovery archive of a changed session every recoveryIntervalMs.
    void checkForChanges();
    void writeRecoveryNow();
    // Nothing queued on the worker, no answer from it still to come and no opened
    // session still loading its backing track.
    bool isIdle() const;

    static juce::File recoveryFile();

    static constexpr int tickMs = 1000;
    static constexpr int recoveryIntervalMs = 30000;
    enum MenuItem { newItem = 1, openItem, saveItem, saveAsItem, firstRecentItem = 100 };

private:
    class Worker;
    struct Availability;

    void timerCallback() override { checkForChanges(); }
    Availability availability() const;
    void publish();
    void setBusy (bool isBusy);
    juce::MemoryBlock currentState();
    void adoptBaseline (const juce::MemoryBlock& state);
    void adoptBaselineOnceLoaded();
    void offerRecovery (std::function<void()> then);
    void openArchive (const juce::File& archive, const juce::File& sessionPath, bool recovered,
                      std::function<void (bool)> done);
    void write (const juce::File& target, std::function<void (bool)> done);
    void afterSaving (const juce::File& target, const juce::MemoryBlock& state);
    void remember (const juce::File& session);
    void reportFailure (const juce::String& title, const juce::String& text);
    // False, with the reason as the message, when a save (or a replacement) cannot run now.
    bool allows (bool replacing);
    void askToSaveChanges (const juce::String& question, std::function<void()> then);
    void chooseAndOpen();
    void chooseAndSaveAs (std::function<void (bool)> done);
    void dropRecovery();

    AudioPluginAudioProcessor& processor;
    juce::PropertiesFile& settings;
    std::unique_ptr<Ui> ui;
    std::unique_ptr<Worker> worker;

    // Held by the one running getQORM that owns the recovery archive; a second copy of
    // the program neither offers nor writes it.
    platform::NamedLock recoveryOwner { "getQORM session recovery" };
    bool ownsRecovery = false;

    juce::File sessionFile;
    juce::MemoryBlock emptyState;
    juce::ValueTree baseline, lastRecovered;
    bool dirty = false, busy = false, recoveryPending = false, baselinePending = false;
    juce::uint32 lastRecoveryWrite = 0;
    juce::String message;

    JUCE_DECLARE_WEAK_REFERENCEABLE (SessionManager)
    JUCE_DECLARE_NON_COPYABLE (SessionManager)
};
} // namespace qorm

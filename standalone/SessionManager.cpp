/*
 * Ties the processor's state to session files: new, open, save, the question about unsaved
 * changes, and a recovery archive for a run that did not quit cleanly. The manager takes and
 * applies states itself, while a worker thread reads and writes the archives and sends each result
 * back as a message. During an open or save `busy` keeps another from starting. checkForChanges
 * compares the current state with the baseline of the last open, save or New, which decides
 * `dirty` and whether the recovery archive is written. start comes after construction: it claims
 * the recovery archive and opens the first session.
 */
#include "standalone/SessionManager.h"

#include "core/BinaryXml.h"
#include "core/JsonValues.h"
#include "editor/WorkspacePopupMenuStyle.h"
#include "platform/AppFolders.h"
#include "processor/AudioPluginAudioProcessor.h"
#include "standalone/SessionProcessorReadings.h"
#include "standalone/StandaloneSessionFile.h"
#include "standalone/StandaloneSettings.h"
#include "standalone/WorkspacePrompt.h"

#include <deque>
#include <mutex>

namespace qorm
{
namespace
{
// Set while the program runs and cleared when it quits cleanly: still set at a start,
// the program ended without quitting.
constexpr const char* runningKey = "sessionRunning";
// The file the recovery archive was written for (empty for a session without one).
constexpr const char* recoverySessionKey = "recoverySession";

// What moves without being an edit: the playhead, the cue that follows it, notices.
const char* const transientProperties[] = { "standaloneTimelinePosition", "standaloneTimelineCue",
                                            "standaloneTimelineCueFollows", "standaloneTimelineCuePending",
                                            "processingNotice" };

// The state as a tree fit for comparing, without the top-level properties that move by themselves.
// A state that cannot be read gives an invalid tree, and an invalid tree on either side counts as
// changed, so the doubt ends in a question to the user and not in lost work.
juce::ValueTree comparable (const juce::MemoryBlock& state)
{
    const auto xml = readBinaryXml (state);
    if (xml == nullptr)
        return {};
    auto tree = juce::ValueTree::fromXml (*xml);
    for (const auto* name : transientProperties)
        tree.removeProperty (name, nullptr);
    return tree;
}

juce::String quoted (const juce::String& name)
{
    return juce::String::fromUTF8 ("\xe2\x80\x9c") + name + juce::String::fromUTF8 ("\xe2\x80\x9d");
}

// The answers count from 1 at the first button, but the last one gives 0: Save, Don't Save, Cancel
// answer 1, 2 and 0, and Discard, Restore answer 1 and 0. The callers depend on this order.
juce::MessageBoxOptions question (const juce::String& title, const juce::String& text, const juce::StringArray& buttons)
{
    auto options = juce::MessageBoxOptions().withIconType (juce::MessageBoxIconType::QuestionIcon)
                                            .withTitle (title)
                                            .withMessage (text);
    for (const auto& button : buttons)
        options = options.withButton (button);
    return options;
}

// The whole command line is taken as one path, so blanks in it do no harm with or without quotes
// around it. Anything but an absolute path gives the empty file, which start reads as no request.
juce::File sessionPathOnCommandLine (const juce::String& commandLine)
{
    const auto path = commandLine.trim().unquoted();
    return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
}

class WindowUi : public SessionManager::Ui
{
public:
    explicit WindowUi (juce::Component* parentToUse) : parent (parentToUse) {}

    void ask (const juce::MessageBoxOptions& options, std::function<void (int)> answer) override
    {
        if (parent == nullptr)
        {
            // Without a window the answer is that of the last button: a save question is
            // cancelled, a recovery is restored.
            answer (0);
            return;
        }
        // A question asked from the answer to the one before: that prompt goes once its
        // callback has returned.
        if (prompt != nullptr)
            juce::MessageManager::callAsync ([done = std::shared_ptr<workspacePrompts::Prompt> (prompt.release())] {});
        // The last button is the safe one everywhere here: Return and Escape take it.
        prompt = std::make_unique<workspacePrompts::Prompt> (options, parent.getComponent(), false, true);
        // The closing false leaves deletion to `prompt`, which owns the component; deleting it on
        // dismissal as well would free it twice.
        prompt->enterModalState (true, juce::ModalCallbackFunction::create (
            [answer, shown = juce::Component::SafePointer<juce::Component> (prompt.get())] (int result)
            {
                // Answered, it leaves the screen now; the object goes with the next question.
                if (shown != nullptr)
                    shown->setVisible (false);
                // After the hiding, because the answer may put up the next question, which takes
                // this prompt's place.
                answer (result);
            }), false);
        prompt->focusDefaultButton();
    }

    void chooseFile (bool forSaving, const juce::File& start, std::function<void (const juce::File&)> chosen) override
    {
        // Held as a member because the dialog runs on after this method returns and needs its
        // chooser until then.
        chooser = std::make_unique<juce::FileChooser> (forSaving ? "Save the session as" : "Open a session", start,
                                                       juce::String ("*") + StandaloneSessionFile::extension);
        const auto flags = forSaving ? juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::warnAboutOverwriting
                                     : juce::FileBrowserComponent::openMode;
        chooser->launchAsync (flags | juce::FileBrowserComponent::canSelectFiles, [chosen] (const juce::FileChooser& c)
        {
            // Cancelling gives an empty file and `chosen` is not called. What waited for a save
            // through this dialog, such as a quit, lapses with it.
            if (c.getResult() != juce::File())
                chosen (c.getResult());
        });
    }

    void showMenu (const juce::PopupMenu& menu, std::function<void (int)> chosen) override
    {
        auto styled = menu;
        styled.setLookAndFeel (&style.get());
        styled.showMenuAsync (juce::PopupMenu::Options(), [chosen] (int id) { chosen (id); });
    }

private:
    juce::Component::SafePointer<juce::Component> parent;
    // One instance for every menu of the program.
    juce::SharedResourcePointer<WorkspacePopupMenuStyle> style;
    std::unique_ptr<workspacePrompts::Prompt> prompt;
    std::unique_ptr<juce::FileChooser> chooser;
};
} // namespace

//==============================================================================
// One job at a time, in order; jobs queued before the manager goes still run.
class SessionManager::Worker : public juce::Thread
{
public:
    Worker() : juce::Thread ("QORM session file") { startThread(); }
    // The exit flag is raised before the wake-up, so a thread woken with an empty queue finds it
    // and leaves.
    ~Worker() override
    {
        signalThreadShouldExit();
        wake.signal();
        // No time limit, because run works through the remaining jobs first; with a limit, the
        // thread could be killed in the middle of a file.
        stopThread (-1);
    }

    void post (std::function<void()> job)
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            jobs.push_back (std::move (job));
            // Counts waiting and running jobs alike. It goes down after a job has returned, so
            // isIdle does not answer true while the last file is still being written.
            ++outstanding;
        }
        wake.signal();
    }

    bool isIdle() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return outstanding == 0;
    }

private:
    void run() override
    {
        for (;;)
        {
            std::function<void()> job;
            {
                const std::lock_guard<std::mutex> lock (mutex);
                // The queue is looked at before the exit flag; the other way round, jobs still
                // waiting at shutdown would be lost.
                if (! jobs.empty())
                {
                    job = std::move (jobs.front());
                    jobs.pop_front();
                }
                else if (threadShouldExit())
                {
                    return;
                }
            }
            if (job == nullptr)
            {
                // A job posted between the look at the queue and this wait leaves the event
                // signalled, so the wait ends at once.
                wake.wait (500);
                continue;
            }
            // Run without the mutex, so post and isIdle need not wait for a file.
            job();
            const std::lock_guard<std::mutex> lock (mutex);
            --outstanding;
        }
    }

    mutable std::mutex mutex;
    std::deque<std::function<void()>> jobs;
    int outstanding = 0;
    juce::WaitableEvent wake;
};

// canReplace is the stricter of the two and is not true without canSave. The reason may be filled
// while canSave is true: it then explains why the session cannot be replaced.
struct SessionManager::Availability
{
    bool canSave = false, canReplace = false;
    juce::String reason;
};

//==============================================================================
std::unique_ptr<SessionManager::Ui> SessionManager::makeWindowUi (juce::Component* parent)
{
    return std::make_unique<WindowUi> (parent);
}

juce::File SessionManager::recoveryFile()
{
    return platform::userDataFolder().getChildFile ("Recovery").getChildFile (juce::String ("recovery") + StandaloneSessionFile::extension);
}

SessionManager::SessionManager (AudioPluginAudioProcessor& p, juce::PropertiesFile& s, std::unique_ptr<Ui> u)
    : processor (p), settings (s), ui (std::move (u)), worker (std::make_unique<Worker>())
{
    // What New returns to: the processor as it starts, before any session.
    emptyState = currentState();
    adoptBaseline (emptyState);
    // Captures this without a weak reference, which holds because the destructor takes the
    // callback out again.
    processor.getStandaloneSession().install ([this] { showMenu(); });
    publish();
}

SessionManager::~SessionManager()
{
    stopTimer();
    processor.getStandaloneSession().install (nullptr);
    // This has to come before dropRecovery: a recovery write still in the queue could put the file
    // back after it was deleted.
    worker.reset();   // a save under way finishes first
    // A manager that did not get recoveryOwner in start leaves the recovery file and the running
    // flag alone.
    if (! ownsRecovery)
        return;
    // A clean quit: whatever the user chose about the changes, nothing is left to recover.
    dropRecovery();
    // Cleared and saved while recoveryOwner is still held, so that the next owner does not take
    // this run for one that crashed.
    settings.setValue (runningKey, false);
    settings.saveIfNeeded();
    recoveryOwner.exit();
}

void SessionManager::start (const juce::String& commandLine)
{
    // Does not wait: an instance that fails to get ownership works on, but writes no recovery file
    // and offers none.
    ownsRecovery = recoveryOwner.enter (0);
    // Read before the flag is set below; afterwards it would be true in every run.
    const bool endedUncleanly = ownsRecovery && settings.getBoolValue (runningKey, false);
    if (ownsRecovery)
    {
        settings.setValue (runningKey, true);
        settings.saveIfNeeded();
    }
    startTimer (tickMs);

    // Opens the file from the command line or else the last session, if that still exists. It is
    // kept as a function because a recovery question may have to be settled first.
    auto openStartSession = [weak = juce::WeakReference<SessionManager> (this), requested = sessionPathOnCommandLine (commandLine)]
    {
        auto* self = weak.get();
        if (self == nullptr)
            return;
        if (requested != juce::File())
            self->open (requested);
        else if (const auto last = currentSession (self->settings); last.existsAsFile())
            self->open (last);
    };
    if (endedUncleanly && recoveryFile().existsAsFile())
    {
        // The start session is handed over, not opened here: it follows when the user discards the
        // recovery or the restore fails, and is left out when the restore succeeds.
        offerRecovery (std::move (openStartSession));
        return;
    }
    dropRecovery();
    openStartSession();
}

//==============================================================================
SessionManager::Availability SessionManager::availability() const
{
    Availability a;
    // The first obstacle found supplies the reason; each of these three rules out saving and
    // replacing alike.
    if (busy)
        a.reason = "The session is being saved or opened.";
    else if (isSessionTakeRecording (processor))
        a.reason = "Stop recording before saving or opening a session.";
    else if (isSessionBackingTrackLoading (processor))
        a.reason = "Wait for the backing track to finish loading.";
    a.canSave = a.reason.isEmpty();
    a.canReplace = a.canSave;
    // A clip job in progress stands in the way of replacing the session, but not of saving it.
    if (a.canReplace && ! processor.getClipState().currentActivity().isVoid())
    {
        a.canReplace = false;
        a.reason = "Wait for the clip's job to finish, or cancel it, before opening another session.";
    }
    return a;
}

juce::var SessionManager::getDocument() const
{
    const auto a = availability();
    juce::Array<juce::var> recent;
    for (const auto& file : recentSessions (settings))
        recent.add (makeJsonObject ({ { "name", file.getFileNameWithoutExtension() }, { "path", file.getFullPathName() } }));
    return makeJsonObject ({ { "name", sessionFile != juce::File() ? sessionFile.getFileNameWithoutExtension() : juce::String ("Untitled session") },
                             { "dirty", dirty },
                             { "busy", busy },
                             { "canReplace", a.canReplace },
                             { "canSave", a.canSave },
                             { "message", message },
                             { "recent", recent } });
}

void SessionManager::publish()
{
    processor.getStandaloneSession().setDocument (getDocument());
}

void SessionManager::setBusy (bool isBusy)
{
    busy = isBusy;
    publish();
}

juce::MemoryBlock SessionManager::currentState()
{
    // A backing track that finished loading belongs in what is saved.
    processor.pollBackingTrackImport();
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    return state;
}

// Makes the given state the one that counts as saved. If it cannot be read there is nothing to
// compare with, and the session stays marked as changed.
void SessionManager::adoptBaseline (const juce::MemoryBlock& state)
{
    baseline = comparable (state);
    dirty = ! baseline.isValid();
}

void SessionManager::adoptBaselineOnceLoaded()
{
    // A restored backing track loads on its own thread and joins the state when done.
    processor.pollBackingTrackImport();
    // While the track is loading, the baseline is put off and checkForChanges takes it once
    // loading is over. Taken now it would lack the track, and the finished load would look like an
    // edit by the user.
    baselinePending = isSessionBackingTrackLoading (processor);
    if (baselinePending)
        dirty = false;
    else
        adoptBaseline (currentState());
}

void SessionManager::checkForChanges()
{
    processor.pollBackingTrackImport();
    // A state in the middle of such a change is neither compared nor written to the recovery file;
    // `dirty` keeps its last value until a later check.
    if (busy || isSessionTakeRecording (processor) || isSessionBackingTrackLoading (processor))
        return;
    if (baselinePending)
    {
        baselinePending = false;
        adoptBaseline (currentState());
        publish();
        return;
    }
    // The page's view before the check, so that publish is called at the end only if something in
    // it has changed.
    const auto before = getDocument();
    const auto state = currentState();
    const auto tree = comparable (state);
    dirty = ! baseline.isValid() || ! tree.isEquivalentTo (baseline);

    // A job that started or ended since the last write goes out at once: a crash that
    // lost it would have the user pay for the job a second time.
    const auto now = juce::Time::getMillisecondCounter();
    const bool jobChanged = lastRecovered.isValid() && (tree["cloudJobId"] != lastRecovered["cloudJobId"]
                                                        || tree["cloudJobKey"] != lastRecovered["cloudJobKey"]);
    // A write needs unsaved changes, no other write under way, a changed job or a full interval
    // since the last one, and a state that differs from the one written last. The unsigned
    // difference stays right when the 32-bit counter wraps: from 4294967000 to 200 it gives 496
    // ms.
    if (dirty && ! recoveryPending && (jobChanged || now - lastRecoveryWrite >= (juce::uint32) recoveryIntervalMs)
        && ! (lastRecovered.isValid() && tree.isEquivalentTo (lastRecovered)))
        writeRecoveryNow();
    if (! jsonEquals (before, getDocument()))
        publish();
}

void SessionManager::writeRecoveryNow()
{
    // One recovery write at a time, and none by an instance that does not own the file.
    if (recoveryPending || ! ownsRecovery)
        return;
    const auto state = currentState();
    const auto target = recoveryFile();
    if (! platform::createPrivateFolder (target.getParentDirectory()))
        return;
    recoveryPending = true;
    lastRecoveryWrite = juce::Time::getMillisecondCounter();
    // Noted when the write is queued, not when it is done, so checkForChanges does not queue the
    // same state again.
    lastRecovered = comparable (state);
    // The archive lies at a fixed path that says nothing about the session it came from.
    // offerRecovery reads that from this setting, so it is saved before the archive is queued.
    settings.setValue (recoverySessionKey, sessionFile.getFullPathName());
    settings.saveIfNeeded();
    // The job holds its own copy of the state, so edits made meanwhile do not reach it. The weak
    // reference merely travels through the worker and is looked into back on the message thread,
    // where a manager that has gone reads as null.
    worker->post ([weak = juce::WeakReference<SessionManager> (this), state, target]
    {
        const auto result = StandaloneSessionFile::write (state, target, true);
        if (result.failed())
            juce::Logger::writeToLog ("getQORM could not write the recovery file: " + result.getErrorMessage());
        juce::MessageManager::callAsync ([weak]
        {
            if (auto* self = weak.get())
                self->recoveryPending = false;
        });
    });
}

void SessionManager::dropRecovery()
{
    if (! ownsRecovery)
        return;
    recoveryFile().deleteFile();
    settings.removeValue (recoverySessionKey);
    // Forgotten together with the file, or an unsaved state equal to the last one written would be
    // taken as still covered.
    lastRecovered = {};
}

bool SessionManager::isIdle() const
{
    // An empty queue is not enough: the result of a finished job is taken over in a later message,
    // and until then `busy` or recoveryPending is still set.
    return worker->isIdle() && ! busy && ! recoveryPending && ! baselinePending;
}

//==============================================================================
void SessionManager::offerRecovery (std::function<void()> then)
{
    // Empty for a session that never had a file. The question then speaks of an untitled session,
    // and the restored one gets no path, so the first Save asks for a name.
    const auto recoveredFor = juce::File (settings.getValue (recoverySessionKey));
    const auto name = juce::File::isAbsolutePath (recoveredFor.getFullPathName()) ? recoveredFor.getFileNameWithoutExtension()
                                                                                 : juce::String ("Untitled session");
    // Escape and Return keep the recovery: it is the last button.
    ui->ask (question ("Restore unsaved changes?",
                       "getQORM did not close properly while " + quoted (name)
                           + " had unsaved changes. Restore the session as it was then?",
                       { "Discard", "Restore" }),
             [weak = juce::WeakReference<SessionManager> (this), recoveredFor, then] (int answer)
             {
                 auto* self = weak.get();
                 if (self == nullptr)
                     return;
                 // Discard alone gives up the recovery; any other answer restores it.
                 if (answer == 1)
                 {
                     self->dropRecovery();
                     then();
                     return;
                 }
                 const auto path = juce::File::isAbsolutePath (recoveredFor.getFullPathName()) ? recoveredFor : juce::File();
                 // The recovery file is read, but the session keeps the path it had before the
                 // crash, so Save writes there. A failed restore has been reported by the time
                 // this callback runs, and the start goes on with the usual session.
                 self->openArchive (recoveryFile(), path, true, [then] (bool restored)
                 {
                     if (! restored)
                         then();
                 });
             });
}

// Reads the archive on the worker and touches the processor after that has succeeded, so a file
// that cannot be read leaves the current session as it was. `archive` is what is read and
// `sessionPath` what the session is called afterwards. `done` may be null and is not called if the
// manager goes first.
void SessionManager::openArchive (const juce::File& archive, const juce::File& sessionPath, bool recovered,
                                  std::function<void (bool)> done)
{
    setBusy (true);
    const auto mediaFolder = StandaloneSessionFile::mediaFolderFor (archive);
    worker->post ([weak = juce::WeakReference<SessionManager> (this), archive, sessionPath, recovered, mediaFolder, done]
    {
        juce::MemoryBlock state;
        const auto result = StandaloneSessionFile::read (archive, mediaFolder, state);
        juce::MessageManager::callAsync ([weak, result, state, sessionPath, recovered, done]
        {
            auto* self = weak.get();
            if (self == nullptr)
                return;
            // Cleared directly and not through setBusy: reportFailure or the publish at the end
            // sends the page the whole change at once.
            self->busy = false;
            if (result.failed())
            {
                self->reportFailure ("getQORM could not open the session", result.getErrorMessage());
                if (done != nullptr)
                    done (false);
                return;
            }
            self->processor.setStateInformation (state.getData(), (int) state.getSize());
            self->sessionFile = sessionPath;
            self->message.clear();
            if (recovered)
            {
                // Unsaved until the user saves it.
                self->baseline = {};
                // With an invalid baseline checkForChanges keeps `dirty` true until a save, an
                // open or New sets a new one. The recovery archive is not dropped on this path, so
                // a second crash finds it still there.
                self->dirty = true;
            }
            else
            {
                // Comes after setStateInformation, because the baseline is read back from the
                // processor. Anything it writes differently from the archive would otherwise look
                // like an edit.
                self->adoptBaselineOnceLoaded();
                self->dropRecovery();
            }
            // A recovered session without a file has no path to list among the recent ones.
            if (sessionPath != juce::File())
                self->remember (sessionPath);
            self->publish();
            if (done != nullptr)
                done (true);
        });
    });
}

void SessionManager::write (const juce::File& target, std::function<void (bool)> done)
{
    // The refusal has already been published by allows; `done (false)` keeps a waiting quit, open
    // or New from going ahead.
    if (! allows (false))
    {
        if (done != nullptr)
            done (false);
        return;
    }
    // Taken once and used twice: the worker writes this copy, and afterSaving compares later edits
    // with the same one.
    const auto state = currentState();
    setBusy (true);
    worker->post ([weak = juce::WeakReference<SessionManager> (this), state, target, done]
    {
        const auto result = StandaloneSessionFile::write (state, target, false);
        juce::MessageManager::callAsync ([weak, result, state, target, done]
        {
            auto* self = weak.get();
            if (self == nullptr)
                return;
            self->busy = false;
            if (result.failed())
                self->reportFailure ("getQORM could not save the session", result.getErrorMessage());
            else
                self->afterSaving (target, state);
            // Comes last, because it may replace the session or quit the program. By then the
            // saved file has been adopted, and nothing here uses the manager afterwards.
            if (done != nullptr)
                done (result.wasOk());
        });
    });
}

void SessionManager::afterSaving (const juce::File& target, const juce::MemoryBlock& state)
{
    // Save As moves the session to the new file: later saves go there and not to the old one.
    sessionFile = target;
    message.clear();
    // What was written is the baseline; a change made while it was written still shows.
    adoptBaseline (state);
    dropRecovery();
    remember (target);
    publish();
}

void SessionManager::remember (const juce::File& session)
{
    addRecentSession (settings, session);
    setCurrentSession (settings, session);
    settings.saveIfNeeded();
}

void SessionManager::reportFailure (const juce::String& title, const juce::String& text)
{
    // Stays in the page's document until a later open, save or New succeeds or another message
    // replaces it. The dialog's answer is ignored, since the caller has nothing to decide.
    message = text;
    juce::Logger::writeToLog (title + ": " + text);
    publish();
    ui->ask (question (title, text, { "OK" }), [] (int) {});
}

// The gate in front of an action: `replacing` asks the stricter question for New and Open. A
// refusal shows its reason on the page, without a dialog.
bool SessionManager::allows (bool replacing)
{
    const auto a = availability();
    if (replacing ? a.canReplace : a.canSave)
        return true;
    message = a.reason;
    publish();
    return false;
}

//==============================================================================
void SessionManager::newSession()
{
    if (! allows (true))
        return;
    // The steps in the callback run at once if nothing is unsaved, otherwise after Don't Save or a
    // successful save.
    askToSaveChanges ("Save changes to " + quoted (getDocument()["name"].toString()) + " before starting a new session?",
                      [weak = juce::WeakReference<SessionManager> (this)]
                      {
                          auto* self = weak.get();
                          if (self == nullptr)
                              return;
                          // The state captured in the constructor is already in memory, so no
                          // worker job is needed and `busy` stays false.
                          self->processor.setStateInformation (self->emptyState.getData(), (int) self->emptyState.getSize());
                          self->sessionFile = juce::File();
                          self->message.clear();
                          self->adoptBaselineOnceLoaded();
                          self->dropRecovery();
                          // With no current session, the next start opens none by itself.
                          setCurrentSession (self->settings, juce::File());
                          self->settings.saveIfNeeded();
                          self->publish();
                      });
}

void SessionManager::open (const juce::File& session)
{
    if (! allows (true))
        return;
    askToSaveChanges ("Save changes to " + quoted (getDocument()["name"].toString()) + " before opening another session?",
                      [weak = juce::WeakReference<SessionManager> (this), session]
                      {
                          // The same file is both the archive to read and the path for later
                          // saves; in a recovery the two differ.
                          if (auto* self = weak.get())
                              self->openArchive (session, session, false, nullptr);
                      });
}

void SessionManager::save()
{
    if (sessionFile == juce::File())
        chooseAndSaveAs (nullptr);
    else
        write (sessionFile, nullptr);
}

void SessionManager::saveAs (const juce::File& session)
{
    // withFileExtension replaces what follows the last dot and does not add to it: a foreign name
    // such as "Song.v2" becomes "Song" with the session extension.
    write (session.hasFileExtension (StandaloneSessionFile::extension) ? session
                                                                       : session.withFileExtension (StandaloneSessionFile::extension),
           nullptr);
}

void SessionManager::chooseAndOpen()
{
    ui->chooseFile (false, sessionFile != juce::File() ? sessionFile.getParentDirectory() : platform::qormDocumentsFolder(),
                    [weak = juce::WeakReference<SessionManager> (this)] (const juce::File& file)
                    {
                        // Goes through open, so whether the session may be replaced is asked again
                        // once the file is chosen; a take may have begun while the dialog was up.
                        if (auto* self = weak.get())
                            self->open (file);
                    });
}

void SessionManager::chooseAndSaveAs (std::function<void (bool)> done)
{
    const auto start = sessionFile != juce::File() ? sessionFile
                                                   : platform::qormDocumentsFolder().getChildFile (juce::String ("Session") + StandaloneSessionFile::extension);
    ui->chooseFile (true, start, [weak = juce::WeakReference<SessionManager> (this), done] (const juce::File& file)
    {
        auto* self = weak.get();
        if (self == nullptr)
            return;
        const auto target = file.hasFileExtension (StandaloneSessionFile::extension) ? file : file.withFileExtension (StandaloneSessionFile::extension);
        self->write (target, done);
    });
}

// Calls `then` when the current session may be left behind, and simply does not call it otherwise.
// Cancel, a cancelled file dialog and a failed save therefore all stop the caller's action without
// a further signal.
void SessionManager::askToSaveChanges (const juce::String& text, std::function<void()> then)
{
    // This is the result of the last check, not a new comparison; requestQuit runs one itself
    // beforehand.
    if (! dirty)
    {
        then();
        return;
    }
    ui->ask (question ("Save changes?", text, { "Save", "Don't Save", "Cancel" }),
             [weak = juce::WeakReference<SessionManager> (this), then] (int answer)
             {
                 auto* self = weak.get();
                 if (self == nullptr || answer == 0)
                     return;
                 if (answer == 2)
                 {
                     then();
                     return;
                 }
                 auto afterSave = [then] (bool saved)
                 {
                     // Going on after a failed save would throw away the changes the user asked to
                     // keep.
                     if (saved)
                         then();
                 };
                 if (self->sessionFile == juce::File())
                     self->chooseAndSaveAs (afterSave);
                 else
                     self->write (self->sessionFile, afterSave);
             });
}

void SessionManager::requestQuit (std::function<void()> quit)
{
    if (busy)
    {
        // The save or open under way ends first.
        juce::Timer::callAfterDelay (100, [weak = juce::WeakReference<SessionManager> (this), quit]
        {
            // Asks again every 100 ms until `busy` is off. If the manager has gone in the
            // meantime, there is no session left to ask about and the quit goes through.
            if (auto* self = weak.get())
                self->requestQuit (quit);
            else
                quit();
        });
        return;
    }
    // Brings `dirty` up to date first, or an edit made since the last check would be lost without
    // a question.
    checkForChanges();
    askToSaveChanges ("Save changes to " + quoted (getDocument()["name"].toString()) + " before quitting?", std::move (quit));
}

//==============================================================================
juce::PopupMenu SessionManager::buildMenu() const
{
    const auto a = availability();
    juce::PopupMenu menu;
    menu.addItem (newItem, "New", a.canReplace);
    menu.addItem (openItem, juce::String::fromUTF8 ("Open\xe2\x80\xa6"), a.canReplace);
    menu.addItem (saveItem, "Save", a.canSave);
    menu.addItem (saveAsItem, juce::String::fromUTF8 ("Save As\xe2\x80\xa6"), a.canSave);
    const auto recent = recentSessions (settings);
    if (! recent.isEmpty())
    {
        menu.addSeparator();
        menu.addSectionHeader ("Recent sessions");
        // The position in the list is carried in the item number: firstRecentItem + 2 is the third
        // session.
        for (int i = 0; i < recent.size(); ++i)
            menu.addItem (firstRecentItem + i, recent[i].getFileNameWithoutExtension(), a.canReplace);
    }
    return menu;
}

void SessionManager::showMenu()
{
    ui->showMenu (buildMenu(), [weak = juce::WeakReference<SessionManager> (this)] (int id)
    {
        if (auto* self = weak.get())
            self->menuItemChosen (id);
    });
}

void SessionManager::menuItemChosen (int itemId)
{
    switch (itemId)
    {
        // A menu closed without a choice reports 0.
        case 0: return;
        case newItem: newSession(); return;
        case openItem: chooseAndOpen(); return;
        case saveItem: save(); return;
        case saveAsItem: chooseAndSaveAs (nullptr); return;
        default: break;
    }
    const auto recent = recentSessions (settings);
    const auto index = itemId - firstRecentItem;
    // The list has been read again and may have become shorter while the menu was open; a number
    // outside it does nothing.
    if (index < 0 || index >= recent.size())
        return;
    // A session whose file has gone is taken off the list here, before open could ask about saving
    // changes for nothing.
    if (! recent[index].existsAsFile())
    {
        removeRecentSession (settings, recent[index]);
        message = "The session " + recent[index].getFullPathName() + " is no longer there.";
        publish();
        return;
    }
    open (recent[index]);
}
} // namespace qorm

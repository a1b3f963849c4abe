// Placeholders until the state document sections issue: the account, connection,
// Clone, notice, preference, preview, catalogue, limit and standalone session keys
// stand in their places with what a missing record gives (an empty object, void,
// false or 0); the standalone session keys stay absent. Each writer fills one run
// of consecutive keys. The profile, cloud audio recovery, ledger and private voices
// keys are built already.
#include "workspace/WorkspaceStateBuilder.h"

#include "processor/AudioPluginAudioProcessor.h"

namespace qorm
{
namespace
{
juce::var newObject() { return juce::var (new juce::DynamicObject()); }
} // namespace

void WorkspaceStateBuilder::writeVocalPreview (juce::DynamicObject& d) const { d.setProperty ("vocalPreview", newObject()); }

void WorkspaceStateBuilder::writeClone (juce::DynamicObject& d) const { d.setProperty ("clone", newObject()); }

void WorkspaceStateBuilder::writeProcessingAccess (juce::DynamicObject& d) const { d.setProperty ("processingAccess", juce::var()); }

void WorkspaceStateBuilder::writeAccountSession (juce::DynamicObject& d) const
{
    d.setProperty ("accountLiveSession", (juce::int64) 0);
    d.setProperty ("connection", newObject());
}

void WorkspaceStateBuilder::writeAccount (juce::DynamicObject& d) const { d.setProperty ("account", newObject()); }

void WorkspaceStateBuilder::writeAccountTransactions (juce::DynamicObject& d) const
{
    d.setProperty ("accountTransactions", processor.getAccountTransactions().pageView());
}

void WorkspaceStateBuilder::writeAccountDocuments (juce::DynamicObject& d) const
{
    d.setProperty ("audioRecovery", processor.getAudioRecoveryState().pageView (editor.getAccessToken()));
    d.setProperty ("accountProfile", processor.getAccountProfile().pageView());
}

void WorkspaceStateBuilder::writeAccountConnections (juce::DynamicObject& d) const
{
    d.setProperty ("accountConnections", editor.accountConnectionsState());
}

void WorkspaceStateBuilder::writeFavourites (juce::DynamicObject& d) const
{
    d.setProperty ("modelFavoritesRevision", (juce::int64) 0);
    d.setProperty ("modelFavoritesSavedRequest", juce::String());
}

void WorkspaceStateBuilder::writePrivateVoicesAndCatalog (juce::DynamicObject& d) const
{
    d.setProperty ("privateVoices", processor.getPrivateVoices().pageView());
    d.setProperty ("catalog", juce::var());
}

void WorkspaceStateBuilder::writeNotices (juce::DynamicObject& d) const
{
    // The editor's one notice already travels here; the microphone step joins it later.
    d.setProperty ("billingNotice", editor.getWorkspaceNotice());
    d.setProperty ("audioImportWarningRevision", (juce::int64) 0);
    d.setProperty ("microphonePermissionGranted", false);
    d.setProperty ("microphonePermissionRequired", false);
}

void WorkspaceStateBuilder::writeJobAudition (juce::DynamicObject& d) const { d.setProperty ("jobAudition", newObject()); }

void WorkspaceStateBuilder::writeLimits (juce::DynamicObject& d) const
{
    d.setProperty ("processingPolicy", juce::var());
    d.setProperty ("maxRecordingSeconds", juce::var());
    d.setProperty ("recordingMaxSeconds", juce::var());
}

void WorkspaceStateBuilder::writeLibraryPreviewRouting (juce::DynamicObject& d) const
{
    d.setProperty ("libraryPreviewThroughDaw", false);
}

void WorkspaceStateBuilder::writeMasterVolume (juce::DynamicObject& d) const { d.setProperty ("masterVolume", 0.0); }

void WorkspaceStateBuilder::writeStandaloneSession (juce::DynamicObject&) const {}

void WorkspaceStateBuilder::writeCredits (juce::DynamicObject& d) const { d.setProperty ("credits", newObject()); }

void WorkspaceStateBuilder::writePreferencesAndDrawer (juce::DynamicObject& d) const
{
    d.setProperty ("preferences", newObject());
    d.setProperty ("nativeDrawer", newObject());
}
} // namespace qorm

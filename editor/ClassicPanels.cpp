#include "editor/ClassicPanels.h"

#include "editor/WorkspaceTheme.h"

namespace qorm
{
ClassicTopPanel::ClassicTopPanel (juce::Colour c, AudioPluginAudioProcessorEditor&, AudioPluginAudioProcessor&)
    : colour (c)
{
    addAndMakeVisible (muteToggle);
}

void ClassicTopPanel::resized() { muteToggle.setBounds (getLocalBounds().removeFromLeft (120).reduced (4)); }

ClassicRecordControls::ClassicRecordControls()
{
    addAndMakeVisible (recordButton);
}

void ClassicRecordControls::useWorkspaceLook()
{
    workspaceLook = true;
    recordButton.getProperties().set (workspaceTheme::workspaceGlassProperty, true);
    repaint();
}

void ClassicRecordControls::resized() { recordButton.setBounds (getLocalBounds().reduced (2)); }

ClassicBottomPanel::ClassicBottomPanel (AudioPluginAudioProcessorEditor&)
{
    addAndMakeVisible (recordControls);
}

void ClassicBottomPanel::resized() { recordControls.setBounds (getLocalBounds().removeFromRight (120)); }

ClassicMainPanel::ClassicMainPanel (AudioPluginAudioProcessorEditor&)
{
    text.setReadOnly (true);
    addAndMakeVisible (text);
}

void ClassicMainPanel::resized() { text.setBounds (getLocalBounds()); }
} // namespace qorm

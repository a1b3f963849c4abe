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

void ClassicBottomPanel::adoptGroups (juce::Component& middleGroup, juce::Component& sliderGroup)
{
    middle = &middleGroup;
    sliders = &sliderGroup;
    addAndMakeVisible (middleGroup);
    addAndMakeVisible (sliderGroup);
}

void ClassicBottomPanel::resized()
{
    if (middle == nullptr || sliders == nullptr)
        return recordControls.setBounds (getLocalBounds().removeFromRight (120));

    using Track = juce::Grid::TrackInfo;
    using Fr = juce::Grid::Fr;
    juce::Grid grid;
    grid.templateRows = { Track (Fr (1)) };
    grid.templateColumns = { Track (Fr (2)), Track (Fr (3)), Track (Fr (4)) };
    // The record controls' cell stays theirs while the editor holds them.
    const auto holdsRecordControls = recordControls.getParentComponent() == this;
    grid.items = { holdsRecordControls ? juce::GridItem (recordControls) : juce::GridItem(), juce::GridItem (*middle),
                   juce::GridItem (*sliders).withMargin (juce::GridItem::Margin (0.0f, 5.0f, 0.0f, 15.0f)) };
    grid.performLayout (getLocalBounds());
}

ClassicMainPanel::ClassicMainPanel (AudioPluginAudioProcessorEditor&)
{
    text.setReadOnly (true);
    addAndMakeVisible (text);
}

void ClassicMainPanel::resized() { text.setBounds (getLocalBounds()); }
} // namespace qorm

/*
 * Draws the account's picture in a circle, or the account's initials when there is no valid image.
 * setProfile stores what paint reads and asks for a repaint when something changed.
 */
#include "editor/WorkspaceDrawerOverlay.h"

#include "account/AccountProfile.h"
#include "core/gui/PortraitImages.h"

namespace qorm
{
WorkspaceDrawerOverlay::Avatar::Avatar() = default;
WorkspaceDrawerOverlay::Avatar::~Avatar() = default;

void WorkspaceDrawerOverlay::Avatar::setProfile (const juce::String& name, const juce::String& newPhoto)
{
    const auto newInitials = avatarInitials (name);
    if (newPhoto == photo && newInitials == initials)
        return;
    initials = newInitials;
    // The photo is decoded again just when its string differs; a new name alone replaces the
    // initials and keeps the picture.
    if (newPhoto != photo)
    {
        photo = newPhoto;
        picture = decodePngDataUrl (photo);
    }
    repaint();
}

void WorkspaceDrawerOverlay::Avatar::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    juce::Path circle;
    circle.addEllipse (bounds);
    // The clip must come before any drawing, as it rounds off both the picture and the background
    // behind the initials.
    g.reduceClipRegion (circle);

    if (picture.isValid())
    {
        g.drawImage (picture, bounds, juce::RectanglePlacement::centred | juce::RectanglePlacement::fillDestination);
        return;
    }
    g.fillAll (juce::Colour (0xffc0a3f1).withAlpha ((juce::uint8) 20));
    g.setColour (workspaceTheme::palette::accent);
    g.setFont (workspaceTheme::weightedUiFont (14.0f, 400));
    g.drawText (initials, getLocalBounds(), juce::Justification::centred, true);
}
} // namespace qorm

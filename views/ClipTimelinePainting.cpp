/*
 * Paints the clip timeline from back to front: background, status line, lane headers and time
 * grid, then the clips, the backing lane, and last the cue and playhead. When a view repeats
 * unchanged, everything below the live clips comes from a kept picture, and only busy or recording
 * clips, the backing lane and the markers are drawn anew. keepLayer records what the picture
 * depends on, layerShows compares a scene with that record, and paintFromLayer decides between
 * picture and full painting. The free functions supply status text, ruler ticks, icon outlines and
 * button faces.
 */
#include "views/ClipTimelinePainting.h"

#include "editor/WorkspaceTheme.h"
#include "views/ClipPresentation.h"
#include "views/ClipTimelineModel.h"
#include "views/WaveformPath.h"

#include <algorithm>
#include <cmath>

namespace qorm
{
namespace
{
namespace palette = workspaceTheme::palette;

// The theme font at the few sizes the timeline uses, made once.
const juce::Font& font (float height)
{
    static const juce::Font f95 = workspaceTheme::uiFont (9.5f), f10 = workspaceTheme::uiFont (10.0f),
                            f105 = workspaceTheme::uiFont (10.5f), f11 = workspaceTheme::uiFont (11.0f),
                            f12 = workspaceTheme::uiFont (12.0f);
    // The limits lie midway between neighbouring sizes, so a request for 10.5 is not thrown off by
    // float rounding. Anything from 11.5 up gets the 12 point font.
    if (height < 9.75f)
        return f95;
    if (height < 10.25f)
        return f10;
    if (height < 10.75f)
        return f105;
    return height < 11.5f ? f11 : f12;
}

void text (juce::Graphics& g, const juce::String& s, juce::Rectangle<float> area, float size, juce::Colour colour,
           juce::Justification justification)
{
    if (area.isEmpty())
        return;
    g.setColour (colour);
    g.setFont (font (size));
    g.drawText (s, area, justification, true);
}

juce::String percentText (double value) { return juce::String (juce::roundToInt (value * 100.0)) + "%"; }

void fillWithGradient (juce::Graphics& g, const juce::Path& path, float blend, float fromX, float toX)
{
    const auto [left, right] = waveformColours (blend);
    g.setGradientFill (juce::ColourGradient (left, fromX, 0.0f, right, toX, 0.0f, false));
    g.fillPath (path);
}

void verticalLine (juce::Graphics& g, float x, float top, float bottom, float thickness)
{
    // In a low row the two ends cross and nothing is drawn: a trim handle runs from 19 below the
    // top to 5 above the bottom, so it needs a clip more than 24 pixels high.
    if (bottom > top)
        g.drawLine (x, top, x, bottom, thickness);
}

juce::Rectangle<float> clipInset (juce::Rectangle<float> r)
{
    return { r.getX() + 2.0f, r.getY() + 2.0f, std::max (r.getWidth() - 4.0f, 0.0f), std::max (r.getHeight() - 4.0f, 0.0f) };
}

// The waveform sits under the 18-pixel header strip of the visible part of a clip.
juce::Rectangle<float> waveformArea (juce::Rectangle<float> visible)
{
    return { visible.getX() + 2.0f, visible.getY() + 18.0f, std::max (visible.getWidth() - 4.0f, 0.0f),
             std::max (visible.getBottom() - visible.getY() - 18.0f, 0.0f) };
}

bool disabledHere (const juce::Component& c) { return ! c.isEnabled(); }

// Processing, measured or waiting on the service.
bool isBusyEntry (const ClipTimelineEntry& entry) noexcept { return entry.progress >= 0.0f || entry.jobStage != 0; }
} // namespace

juce::String timelineStatusText (const std::optional<DragReadout>& backingDrag, const std::optional<DragReadout>& clipDrag,
                                 const juce::String& statusMessage, size_t entryCount)
{
    // The first drag with a value wins, the backing track's before the clip's, and both go before
    // a status message. The clip count shows only when there is nothing else to say. A start drag
    // at 1.5 seconds reads "Start: 1.50 s"; a mode other than 0 shows the length.
    for (const auto* drag : { &backingDrag, &clipDrag })
        if (drag->has_value())
        {
            const auto& d = **drag;
            return d.mode == 0 ? "Start: " + juce::String (d.preview.start, 2) + " s"
                               : "Length: " + juce::String (d.preview.duration, 2) + " s";
        }
    if (statusMessage.isNotEmpty())
        return statusMessage;
    return juce::String ((juce::int64) entryCount) + (entryCount == 1 ? " clip" : " clips");
}

double secondsRulerStep (double span, int contentWidth)
{
    // The seconds that 60 pixels cover, rounded up to 1, 2, 5 or 10 times a power of ten, so
    // labels stay at least 60 pixels apart. A span of 16 seconds over 800 pixels gives 1.2, hence
    // a step of 2 seconds, or 100 pixels.
    const auto perLabel = span * 60.0 / std::max (contentWidth, 1);
    // The floor of 0.001 keeps the logarithm defined for a zero or negative span; the step is then
    // 0.001.
    const auto decade = std::pow (10.0, std::floor (std::log10 (std::max (perLabel, 0.001))));
    const auto ratio = perLabel / decade;
    return decade * (ratio <= 1.0 ? 1.0 : ratio <= 2.0 ? 2.0 : ratio <= 5.0 ? 5.0 : 10.0);
}

std::vector<BeatGridTick> secondsRulerTicks (double start, double span, int contentWidth)
{
    static constexpr int maxTicks = 256;
    std::vector<BeatGridTick> ticks;
    const auto step = secondsRulerStep (span, contentWidth);
    if (! std::isfinite (step) || step <= 0.0 || ! std::isfinite (start) || ! std::isfinite (span))
        return ticks;
    const auto decimals = step < 1.0 ? 2 : 0;
    // Starts at the first multiple of the step inside the view: with start 3 and step 2, k begins
    // at 2 and the first tick is at 4 seconds. The cap on the count ends the loop even where the
    // step is tiny compared with the span.
    for (auto k = std::ceil (start / step); (int) ticks.size() < maxTicks; k += 1.0)
    {
        // Multiplied afresh for each tick, so rounding errors do not add up along the ruler as
        // they would with a running sum.
        const auto t = k * step;
        if (t > start + span)
            break;
        ticks.push_back ({ t, juce::String (t, decimals) + " s" });
    }
    return ticks;
}

ClipDecorations clipDecorations (float width, bool busy, bool editable, bool current, bool processed)
{
    ClipDecorations d;
    // A busy clip keeps its header at any width, because the progress strip is drawn there, and it
    // gives up name, handles and mix text in exchange. An idle current clip 28 pixels wide can
    // have trim handles but no name.
    d.header = width > 32.0f || busy;
    d.name = width > 32.0f && ! busy;
    d.trimHandles = width > 24.0f && ! busy && editable && current;
    d.mixText = width > 140.0f && ! busy && processed;
    return d;
}

juce::Path toolIconPath (int tool, bool showsPause)
{
    juce::Path p;
    // Starts a new open stroke for each call, so the parts of an icon are not joined. The list
    // needs at least one point, as the first is read without a check.
    const auto polyline = [&p] (std::initializer_list<juce::Point<float>> points) {
        auto it = points.begin();
        p.startNewSubPath (*it);
        while (++it != points.end())
            p.lineTo (*it);
    };
    switch (tool)
    {
        // Tools 0 and 1 share the four corner brackets, and 1 adds a square in the middle; 2 and 3
        // share the horizontal bar, and 3 adds the vertical one. Coordinates lie in a 16 by 16
        // square, which paintToolButtonFace scales down.
        case 0:
        case 1:
            polyline ({ { 5, 1 }, { 1, 1 }, { 1, 5 } });
            polyline ({ { 11, 1 }, { 15, 1 }, { 15, 5 } });
            polyline ({ { 1, 11 }, { 1, 15 }, { 5, 15 } });
            polyline ({ { 11, 15 }, { 15, 15 }, { 15, 11 } });
            if (tool == 1)
                p.addRoundedRectangle (5.0f, 5.0f, 6.0f, 6.0f, 1.0f);
            break;
        case 2:
        case 3:
            polyline ({ { 3, 8 }, { 13, 8 } });
            if (tool == 3)
                polyline ({ { 8, 3 }, { 8, 13 } });
            break;
        // Any other tool number gets the upright bar, with two short bars beside it when
        // showsPause is set and an arrow pointing at it otherwise.
        default:
            polyline ({ { 13, 2 }, { 13, 14 } });
            if (showsPause)
            {
                polyline ({ { 3, 5 }, { 3, 11 } });
                polyline ({ { 7, 5 }, { 7, 11 } });
            }
            else
            {
                polyline ({ { 2, 8 }, { 10, 8 } });
                polyline ({ { 6, 4 }, { 10, 8 }, { 6, 12 } });
            }
            break;
    }
    return p;
}

const juce::Path& removeMarkPath()
{
    // Built on the first call and shared afterwards, since tracing glyph outlines is costly
    // compared with filling a path. The mark is centred on the origin, so a caller only has to
    // translate it to where its centre belongs.
    static const juce::Path mark = [] {
        const auto& f = font (10.5f);
        const auto outline = [&f] (const juce::String& s) {
            juce::GlyphArrangement glyphs;
            glyphs.addLineOfText (f, s, 0.0f, 0.0f);
            juce::Path p;
            glyphs.createPath (p);
            return p;
        };
        auto times = outline (juce::String::charToString ((juce::juce_wchar) 0x00d7));
        const auto capital = outline ("H").getBounds().getHeight();
        const auto bounds = times.getBounds();
        // Without a usable outline for either glyph there is no height to scale by, so the mark is
        // returned as it came rather than divided by zero.
        if (bounds.isEmpty() || ! (capital > 0.0f))
            return times;
        const auto scale = capital / bounds.getHeight();
        // The shift to the origin comes first: scaling then leaves the centre where it is. The
        // factor makes the mark as tall as a capital H in the same font.
        times.applyTransform (juce::AffineTransform::translation (-bounds.getCentreX(), -bounds.getCentreY()).scaled (scale));
        return times;
    }();
    return mark;
}

void paintToolButtonFace (juce::Graphics& g, juce::Button& button, int tool, bool showsPause, bool highlighted, bool down)
{
    // The look and feel paints the base, and the toggle and focus tints are laid over it before
    // the icon, so the icon keeps its full contrast. Toggle and focus can both apply, and their
    // tints then add up.
    button.getLookAndFeel().drawButtonBackground (g, button, button.findColour (juce::TextButton::buttonColourId),
                                                  highlighted, down);

    const auto visual = workspaceTheme::buttonVisualBounds (button);
    const auto pill = visual.getHeight() * 0.5f;
    if (button.getToggleState())
    {
        g.setColour (palette::accent.withAlpha ((juce::uint8) 0x2e));
        g.fillRoundedRectangle (visual, pill);
    }
    if (workspaceTheme::showsKeyboardFocus (button))
    {
        g.setColour (palette::textPrimary.withAlpha ((juce::uint8) 0x0f));
        g.fillRoundedRectangle (visual, pill);
    }

    auto colour = button.getToggleState() ? palette::accent : palette::textPrimary;
    if (disabledHere (button))
        colour = colour.withMultipliedAlpha (0.4f);
    auto icon = toolIconPath (tool, showsPause);
    // At 0.75 the 16 unit icon measures 12 pixels, which is the 12 subtracted here to centre it:
    // in a button 32 wide it starts at 10. The stroke is applied after scaling, so its 1.3 pixels
    // are not shrunk.
    icon.applyTransform (juce::AffineTransform::scale (0.75f).translated ((float) (button.getWidth() - 12) * 0.5f,
                                                                          (float) (button.getHeight() - 12) * 0.5f));
    g.setColour (colour);
    g.strokePath (icon, juce::PathStrokeType (1.3f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void paintRemoveButtonFace (juce::Graphics& g, juce::Button& button, bool anchorTopRight, bool highlighted, bool down)
{
    const auto w = (float) button.getWidth(), h = (float) button.getHeight();
    // Anchored, the face is limited to a 20 by 18 corner however large the button itself is. In a
    // button 30 wide the area starts at 10, its highlight spans 11 to 29 and the mark is centred
    // at 20, 9.
    const auto area = anchorTopRight ? juce::Rectangle<float> (w - 20.0f, 0.0f, 20.0f, 18.0f)
                                     : juce::Rectangle<float> (0.0f, 0.0f, w, h);
    const juce::Rectangle<float> shape (area.getX() + 1.0f, 1.0f, std::max (area.getWidth() - 2.0f, 0.0f),
                                        std::max (area.getHeight() - 2.0f, 0.0f));
    if (highlighted || down)
    {
        g.setColour (palette::textPrimary.withAlpha (down ? 0.12f : 0.07f));
        g.fillRoundedRectangle (shape, 3.0f);
    }
    if (workspaceTheme::showsKeyboardFocus (button))
    {
        g.setColour (palette::textPrimary.withAlpha ((juce::uint8) 0x0f));
        g.fillRoundedRectangle (shape, 3.0f);
    }

    const auto colour = (highlighted || down) ? palette::textPrimary : palette::textMuted;
    g.setColour (colour.withMultipliedAlpha (disabledHere (button) ? 0.35f : 0.85f));
    g.fillPath (removeMarkPath(), juce::AffineTransform::translation (area.getCentre()));
}

//==============================================================================
void ClipTimelinePainter::paint (juce::Graphics& g, const ClipTimelineScene& scene, ClipPaintSource& source)
{
    // A false result means that nothing has been drawn to g yet, so the full painting below can
    // start from the background.
    if (paintFromLayer (g, scene, source))
        return;
    // An invalid scene, or one without entries, gets its background and nothing more; the steps
    // after this one read the entries without checking them.
    if (! paintUnderClips (g, scene))
        return;
    paintOverUnderlay (g, scene, source, false);
}

// The picture holds what lies under the live clips, the backing lane and the playhead;
// it is opaque, so drawing it gives the very pixels painting it anew would.
bool ClipTimelinePainter::paintFromLayer (juce::Graphics& g, const ClipTimelineScene& scene, ClipPaintSource& source)
{
    // The revision tells whether waveforms have changed since the picture was made. A source that
    // gives none cannot have its picture checked, so it is painted in full each time.
    const auto revision = source.waveformRevision();
    const auto& geometry = scene.geometry;
    // A translucent background would let older content show through, and a scale other than 1
    // would stretch a picture made at one pixel per unit. The check for entries has to come before
    // liveClipsMayGoOnTop, which dereferences them.
    if (! keepsLayer || ! revision.has_value() || ! scene.valid || scene.entries == nullptr || scene.backgroundAlpha < 1.0f
        || geometry.width <= 0 || geometry.height <= 0 || g.getInternalContext().getPhysicalPixelScaleFactor() != 1.0f
        || ! liveClipsMayGoOnTop (scene))
        return false;

    // A view that changes on every paint (a zoom, a drag) would only pay for the
    // picture: it is drawn once the same view is painted a second time.
    if (! layerShows (scene, source, *revision))
    {
        // keepLayer also marks the picture as not drawn, so the pixels of the previous view cannot
        // be shown for the new one.
        keepLayer (scene, source, *revision);
        return false;
    }
    if (! layer.pictured)
    {
        auto& image = layer.image;
        // The image is reused while its size fits. A new one is not cleared, because
        // paintUnderClips first fills the whole of it with a background known to be opaque at this
        // point.
        if (image.isNull() || image.getWidth() != geometry.width || image.getHeight() != geometry.height)
            image = juce::Image (juce::Image::ARGB, geometry.width, geometry.height, false, juce::SoftwareImageType());
        {
            // The inner scope ends the drawing context before the image is read below. Live clips
            // are left out here, since they change between paints that share the picture.
            juce::Graphics picture (image);
            paintUnderClips (picture, scene);
            const juce::Graphics::ScopedSaveState saved (picture);
            // The same crop that paintOverUnderlay applies, so kept clips end at the same edges in
            // the picture as on screen.
            if (picture.reduceClipRegion (geometry.contentArea()))
                paintClips (picture, scene, source, ClipKind::kept);
        }
        layer.pictured = true;
        ++layerBuildCount;
    }

    // Images are drawn with the opacity of the current colour, so an opaque one must be set first
    // or the picture could come out faded.
    g.setColour (juce::Colours::black);
    g.drawImageAt (layer.image, 0, 0);
    paintOverUnderlay (g, scene, source, true);
    return true;
}

// A live clip drawn over the picture lands on every kept clip; that is where the
// model's order puts it only while no kept clip after it reaches it.
bool ClipTimelinePainter::liveClipsMayGoOnTop (const ClipTimelineScene& scene) const
{
    const auto& entries = *scene.entries;
    // With no live clip there is nothing to reorder, and the walk below is spared.
    if (std::none_of (entries.begin(), entries.end(), [] (const ClipTimelineEntry& e) { return isLiveEntry (e); }))
        return true;
    std::map<int, juce::Rectangle<float>> keptAfter;
    // Walks from the last entry to the first, so that at each live clip keptAfter already holds,
    // for its row, the area of the kept clips painted later.
    for (auto i = entries.size(); i-- > 0;)
    {
        const auto placed = placeClip (scene, i);
        if (! placed.has_value())
            continue;
        const auto row = scene.rows != nullptr && i < scene.rows->size() ? (*scene.rows)[i] : 0;
        const auto found = keptAfter.find (row);
        if (placed->live)
        {
            // The area is one rectangle around all later kept clips, so gaps count as covered:
            // with kept clips at 0 to 10 and 90 to 100, a live clip at 40 to 60 is refused. That
            // costs a full paint but never gives a wrong order. The 2 extra pixels allow for
            // outlines.
            if (found != keptAfter.end() && found->second.intersects (placed->bounds.expanded (2.0f)))
                return false;
        }
        else if (found == keptAfter.end())
        {
            keptAfter.emplace (row, placed->bounds);
        }
        else
        {
            found->second = found->second.getUnion (placed->bounds);
        }
    }
    return true;
}

bool ClipTimelinePainter::layerShows (const ClipTimelineScene& scene, ClipPaintSource& source, int64_t revision) const
{
    // Compares what the picture was drawn from. Whatever paintUnderClips or a kept clip reads from
    // the scene must be compared here and stored in keepLayer, or a stale picture stays on screen.
    // Playhead, cue, clock, live strip and the backing track itself are left out because they are
    // drawn over the picture.
    const auto& l = layer;
    const auto& a = l.geometry;
    const auto& b = scene.geometry;
    if (! l.valid || a.width != b.width || a.height != b.height || a.standalone != b.standalone
        || a.hasBackingLane != b.hasBackingLane || a.verticalBarVisible != b.verticalBarVisible || a.start != b.start
        || a.span != b.span || a.rowCount != b.rowCount || a.verticalScroll != b.verticalScroll)
        return false;
    const auto sameTicks = [&] {
        // A null list counts as an empty one, matching the empty vector keepLayer stores for it.
        const auto count = scene.gridTicks != nullptr ? scene.gridTicks->size() : 0;
        if (count != l.ticks.size())
            return false;
        for (size_t i = 0; i < count; ++i)
            if ((*scene.gridTicks)[i].seconds != l.ticks[i].seconds || (*scene.gridTicks)[i].label != l.ticks[i].label)
                return false;
        return true;
    };
    const auto samePlacement = [] (const ClipPlacement& x, const ClipPlacement& y) {
        return x.start == y.start && x.sourceStart == y.sourceStart && x.duration == y.duration && x.trimmed == y.trimmed;
    };
    // The dragged key and preview matter only during a drag; values left over from an earlier one
    // do not force a new picture.
    if (l.statusText != scene.statusText || l.usesClipTimeline != scene.usesClipTimeline
        || l.hasMusicalGrid != scene.hasMusicalGrid || l.keyboardFocus != scene.keyboardFocus
        || l.backingSelected != scene.backingSelected || l.clipDragActive != scene.clipDragActive
        || (scene.clipDragActive && (l.draggedKey != scene.draggedKey || ! samePlacement (l.clipPreview, scene.clipPreview)))
        || l.vocalVolume != scene.vocalVolume || l.backingVolume != scene.backingVolume
        || l.backgroundAlpha != scene.backgroundAlpha || l.waveformRevision != revision
        || l.narrowClipWidth != narrowClipWidth || ! sameTicks())
        return false;

    // Sizes are compared before contents, because the loop below indexes the stored entries and
    // button positions with the scene's indices.
    const auto& entries = *scene.entries;
    const auto rowCount = scene.rows != nullptr ? scene.rows->size() : 0;
    if (entries.size() != l.entries.size() || rowCount != l.rows.size()
        || (rowCount > 0 && ! std::equal (l.rows.begin(), l.rows.end(), scene.rows->begin())))
        return false;
    for (size_t i = 0; i < entries.size(); ++i)
    {
        const auto& e = entries[i];
        const auto& kept = l.entries[i];
        // A live entry only has to be live in the record too, with the same key, so progress going
        // from 0.4 to 0.5 leaves the picture valid. A kept entry must match in every compared
        // field and in the position of its remove button, where its label ends.
        if (isLiveEntry (e) ? ! (isLiveEntry (kept) && kept.key == e.key)
                            : ! sameTimelineEntry (e, kept) || source.removeButtonLeft (e) != l.removeButtons[i])
            return false;
    }
    return true;
}

void ClipTimelinePainter::keepLayer (const ClipTimelineScene& scene, ClipPaintSource& source, int64_t revision)
{
    auto& l = layer;
    // Stores copies, not pointers, since the scene's lists may have changed by the next paint, and
    // that is just what layerShows has to find out.
    l.geometry = scene.geometry;
    l.statusText = scene.statusText;
    l.ticks = scene.gridTicks != nullptr ? *scene.gridTicks : std::vector<BeatGridTick>();
    l.usesClipTimeline = scene.usesClipTimeline;
    l.hasMusicalGrid = scene.hasMusicalGrid;
    l.keyboardFocus = scene.keyboardFocus;
    l.backingSelected = scene.backingSelected;
    l.clipDragActive = scene.clipDragActive;
    l.draggedKey = scene.draggedKey;
    l.clipPreview = scene.clipPreview;
    l.vocalVolume = scene.vocalVolume;
    l.backingVolume = scene.backingVolume;
    l.backgroundAlpha = scene.backgroundAlpha;
    l.waveformRevision = revision;
    l.narrowClipWidth = narrowClipWidth;
    l.rows = scene.rows != nullptr ? *scene.rows : std::vector<int>();
    l.entries.clear();
    l.removeButtons.clear();
    for (const auto& e : *scene.entries)
    {
        if (isLiveEntry (e))
        {
            // Only its place in the order counts: it is not in the picture.
            ClipTimelineEntry marker;
            marker.key = e.key;
            // Makes isLiveEntry true for the marker. When the clip stops being live, the
            // comparison with this marker fails and the picture is redrawn with the clip in it.
            marker.isRecording = true;
            l.entries.push_back (std::move (marker));
            // An empty place keeps removeButtons in step with entries, which layerShows reads by
            // the same index.
            l.removeButtons.emplace_back();
        }
        else
        {
            l.entries.push_back (e);
            l.removeButtons.push_back (source.removeButtonLeft (e));
        }
    }
    l.valid = true;
    // The record is valid before any picture exists; paintFromLayer draws it once this record
    // matches a second time.
    l.pictured = false;
}

bool ClipTimelinePainter::paintUnderClips (juce::Graphics& g, const ClipTimelineScene& scene) const
{
    const auto& geometry = scene.geometry;
    // Fills the whole view before any check, so a scene that cannot be shown still covers what was
    // there.
    g.setColour (palette::surface.withAlpha (scene.backgroundAlpha));
    g.fillRect (0, 0, geometry.width, geometry.height);
    if (! scene.valid || scene.entries == nullptr)
        return false;
    const auto& entries = *scene.entries;

    paintStatusLine (g, scene);
    const auto content = geometry.contentArea();
    if (geometry.standalone)
    {
        paintLaneHeaders (g, scene);
        if (entries.empty())
        {
            // The hint is centred in the part of the lane right of the header column, not in the
            // whole lane, so it does not run under the lane name.
            const auto lane = geometry.vocalLane();
            text (g, "Record or drop vocals here",
                  juce::Rectangle<int> (geometry.headerColumn, lane.getY(), std::max (lane.getWidth() - geometry.headerColumn, 0),
                                        lane.getHeight()).toFloat(),
                  11.0f, palette::textMuted, juce::Justification::centred);
        }
    }
    else if (entries.empty())
    {
        text (g, scene.usesClipTimeline ? "Record takes from your DAW" : "Add clips to QORM in your DAW", content.toFloat(),
              12.0f, palette::textMuted, juce::Justification::centred);
    }
    // Drawn last here but before any clip, so clips lie over the grid lines. The grid also shows
    // when there are no clips.
    paintTimeGrid (g, scene);
    return true;
}

void ClipTimelinePainter::paintOverUnderlay (juce::Graphics& g, const ClipTimelineScene& scene, ClipPaintSource& source,
                                             bool liveClipsOnly)
{
    const auto& geometry = scene.geometry;
    // Confines clips, backing lane and markers to the content area, so a clip that starts before
    // the visible range does not cover the lane headers. The crop is undone on return.
    const juce::Graphics::ScopedSaveState saved (g);
    if (! g.reduceClipRegion (geometry.contentArea()))
        return;
    // Later calls cover earlier ones: the cue and playhead stay visible over the clips and the
    // backing lane.
    paintClips (g, scene, source, liveClipsOnly ? ClipKind::live : ClipKind::any);
    if (geometry.standalone && geometry.hasBackingLane)
        paintBackingLane (g, scene);
    paintCueAndPlayhead (g, scene);
}

std::optional<ClipTimelinePainter::PlacedClip> ClipTimelinePainter::placeClip (const ClipTimelineScene& scene, size_t index) const
{
    const auto& original = (*scene.entries)[index];
    // An entry without a row of its own goes to row 0, as it does in the other places that look up
    // rows.
    const auto row = scene.rows != nullptr && index < scene.rows->size() ? (*scene.rows)[index] : 0;
    PlacedClip placed;
    // During a drag the clip is placed by the preview, while the model's entry stays as it is. The
    // result points into the scene's entries and must not outlive them.
    placed.dragged = scene.clipDragActive && original.key == scene.draggedKey;
    placed.original = &original;
    if (placed.dragged)
    {
        // Only the dragged clip needs a copy: its presentation follows the preview.
        placed.moved = original;
        placed.moved.start = scene.clipPreview.start;
        placed.moved.sourceStart = scene.clipPreview.sourceStart;
        placed.moved.duration = scene.clipPreview.duration;
    }
    const auto& entry = placed.entry();
    placed.bounds = scene.geometry.clipRectangle (entry.start, entry.duration, row);
    // Written as a negated test so that NaN sizes are rejected as well as zero and negative ones.
    // Clips scrolled out of the content area are dropped here too, so callers handle only what can
    // be seen.
    if (! (placed.bounds.getWidth() > 0.0f && placed.bounds.getHeight() > 0.0f)
        || ! placed.bounds.intersects (scene.geometry.contentArea().toFloat()))
        return std::nullopt;
    placed.live = isLiveEntry (entry);
    // A dragged clip counts as current even if the model does not say so yet. While the backing
    // track is selected no clip does, so the highlight appears in one place.
    placed.current = (entry.isCurrent || placed.dragged) && ! scene.backingSelected;
    return placed;
}

bool ClipTimelinePainter::isLiveEntry (const ClipTimelineEntry& entry) noexcept
{
    return isBusyEntry (entry) || entry.isRecording;
}

void ClipTimelinePainter::paintClips (juce::Graphics& g, const ClipTimelineScene& scene, ClipPaintSource& source, ClipKind kind)
{
    // Only the region that needs repainting counts; clips outside it are skipped, which keeps a
    // small repaint cheap with many clips.
    const auto clipBounds = g.getClipBounds();
    const auto area = clipBounds.toFloat();
    const auto& entries = *scene.entries;
    const auto mergeBelow = narrowClipWidth;

    // Narrow clips wait in their lane's merged image; a clip drawn on its own over
    // them draws them first, so the order of the model holds.
    std::map<int, MergedClipLane> lanes;
    // The fill and outline are the ones paintClip gives an idle clip, so merging narrow clips does
    // not change their colours.
    const auto flush = [&] (MergedClipLane& lane) {
        if (! lane.isEmpty())
            lane.paint (g, clipBounds, palette::accent.withAlpha (0.06f), palette::outline.brighter (0.15f), laneScratch);
    };

    for (size_t i = 0; i < entries.size(); ++i)
    {
        auto placed = placeClip (scene, i);
        if (! placed.has_value() || ! placed->bounds.intersects (area))
            continue;
        // Splits the work between picture and screen: kept leaves out the live clips, live takes
        // nothing else, and any draws both in one pass.
        if (kind != ClipKind::any && placed->live != (kind == ClipKind::live))
            continue;

        const auto& r = placed->bounds;
        const auto row = scene.rows != nullptr && i < scene.rows->size() ? (*scene.rows)[i] : 0;
        // Live, current and partly processed clips have marks or colours of their own that a
        // merged lane cannot show, so they are drawn singly however narrow they are.
        if (r.getWidth() <= mergeBelow && ! placed->live && ! placed->current && ! isPartiallyProcessed (placed->entry()))
        {
            auto& lane = lanes[row];
            // One merged lane holds clips of the same top and height. Should these differ, the
            // collected clips are painted first and collecting starts over.
            if (! lane.holds (r.getY(), r.getHeight()))
            {
                flush (lane);
                lane.begin (r.getY(), r.getHeight());
            }
            lane.add (r);
            continue;
        }
        // Narrow clips waiting in this row come earlier in the model, so they must be on screen
        // before a clip that touches them. A lane it does not touch can go on collecting.
        if (const auto found = lanes.find (row); found != lanes.end() && found->second.bounds().expanded (1.0f).intersects (r))
            flush (found->second);
        paintClip (g, scene, source, *placed);
    }
    // Paints the narrow clips still waiting, which no later clip has forced out.
    for (auto& [row, lane] : lanes)
        flush (lane);
}

void ClipTimelinePainter::paintStatusLine (juce::Graphics& g, const ClipTimelineScene& scene) const
{
    const auto& geometry = scene.geometry;
    // Starts after the header column and ends 12 pixels before the right edge: 144 to 788 in a
    // view 800 wide. Narrower than 156 the line is empty and text draws nothing.
    const juce::Rectangle<int> line (geometry.headerColumn, 0, std::max (geometry.width - 156, 0),
                                     std::min (geometry.height, geometry.headerHeight));
    text (g, scene.statusText, line.toFloat(), 10.5f, palette::textMuted, juce::Justification::centredRight);
}

void ClipTimelinePainter::paintLaneHeaders (juce::Graphics& g, const ClipTimelineScene& scene) const
{
    const auto& geometry = scene.geometry;
    const auto header = [&] (const char* name, float value, juce::Rectangle<int> lane, bool centred) {
        // At most 22 pixels high, less in a low lane. In a backing lane of 28 the centred header
        // starts 3 pixels down; the vocal header stays at the top of its lane. The space between
        // name and percentage is left free.
        const auto r = std::min (lane.getHeight(), 22);
        const auto y = centred ? lane.getY() + (lane.getHeight() - r) / 2 : lane.getY();
        text (g, name, juce::Rectangle<int> (6, y, 44, r).toFloat(), 10.5f, palette::textMuted,
              juce::Justification::centredLeft);
        text (g, percentText (value), juce::Rectangle<int> (114, y, 25, r).toFloat(), 9.5f, palette::textMuted,
              juce::Justification::centredRight);
    };
    header ("Vocals", scene.vocalVolume, geometry.vocalLane(), false);
    if (geometry.hasBackingLane)
    {
        const auto lane = geometry.backingLane();
        header ("Backing", scene.backingVolume, lane, true);
        g.setColour (palette::outline.withAlpha (0.55f));
        // The separator takes the last pixel row above the backing lane and runs under both header
        // and content.
        g.fillRect (0, lane.getY() - 1, geometry.width, 1);
    }
}

void ClipTimelinePainter::paintTimeGrid (juce::Graphics& g, const ClipTimelineScene& scene) const
{
    static constexpr int lineTop = 35;
    const auto& geometry = scene.geometry;
    const auto content = geometry.contentArea();

    const std::vector<BeatGridTick>* ticks = scene.gridTicks;
    // Declared outside the branch because ticks may point to it until the end of the loop.
    std::vector<BeatGridTick> ruler;
    if (ticks == nullptr || ticks->empty())
    {
        // A clip timeline with a musical grid but no ticks stays blank: seconds in its place would
        // be read as musical positions. In the other cases a seconds ruler stands in.
        if (scene.usesClipTimeline && scene.hasMusicalGrid)
            return;
        ruler = secondsRulerTicks (geometry.start, geometry.span, content.getWidth());
        ticks = &ruler;
    }

    g.setFont (font (10.0f));
    for (const auto& tick : *ticks)
    {
        const auto x = geometry.timeToX (tick.seconds);
        if (content.getBottom() > lineTop)
        {
            g.setColour (palette::outline);
            // Shifted by half its width so the line is centred on the tick's time. It starts at
            // 35, where the label above it, 12 pixels high from 23, ends.
            g.fillRect (juce::Rectangle<float> (x - 0.5f, (float) lineTop, 1.0f, (float) (content.getBottom() - lineTop)));
        }
        g.setColour (palette::textMuted);
        g.drawText (tick.label, juce::Rectangle<float> (x + 3.0f, 23.0f, 65.0f, 12.0f), juce::Justification::centredLeft, true);
    }
}

void ClipTimelinePainter::paintClip (juce::Graphics& g, const ClipTimelineScene& scene, ClipPaintSource& source,
                                     const PlacedClip& placed) const
{
    const auto& geometry = scene.geometry;
    const auto content = geometry.contentArea().toFloat();
    const auto& entry = placed.entry();
    const auto& r = placed.bounds;
    const auto start = entry.start, sourceStart = entry.sourceStart, duration = entry.duration;

    const auto x = r.getX(), y = r.getY(), w = r.getWidth(), h = r.getHeight();
    const auto busy = isBusyEntry (entry);
    const auto current = placed.current;
    const auto recording = entry.isRecording;
    const auto processed = processedRange (entry);
    // An empty range means the clip has no processed part. That leaves out the green dot and the
    // mix text, and the waveform keeps the colours of blend 0.
    const auto hasSpan = processed.start != processed.end;
    const auto partial = isPartiallyProcessed (entry);
    const auto decorations = clipDecorations (w, busy, entry.editable, current, hasSpan);

    const juce::Rectangle<float> body (x + 0.5f, y + 1.0f, std::max (w - 1.0f, 0.0f), std::max (h - 2.0f, 0.0f));
    // Fill and outline rank the states differently: busy decides the fill before current does, but
    // recording and current come before busy in the outline. A current clip being processed is
    // therefore grey with an accent outline.
    g.setColour (busy ? palette::textMuted.withAlpha (0.07f) : current ? palette::accent.withAlpha (0.2f)
                                                                        : palette::accent.withAlpha (0.06f));
    g.fillRoundedRectangle (body, 4.0f);
    g.setColour (recording ? palette::recordRed : current ? palette::accent : busy ? palette::outline
                                                                                    : palette::outline.brighter (0.15f));
    g.drawRoundedRectangle (body, 4.0f, current ? (scene.keyboardFocus ? 2.0f : 1.5f) : 1.0f);

    const auto visible = r.getIntersection (content);
    const auto spanX0 = geometry.timeToX (processed.start), spanX1 = geometry.timeToX (processed.end);
    if (recording && duration > 0.0)
    {
        if (scene.liveStrip != nullptr)
        {
            const auto area = waveformArea (visible);
            // The strip is asked for times counted from the clip's start, cut to what has been
            // recorded. The last argument is the number of seconds per pixel.
            const auto from = std::max (geometry.xToTime (area.getX()) - start, 0.0);
            const auto to = std::min (geometry.xToTime (area.getRight()) - start, duration);
            g.setColour (palette::accent);
            g.fillPath (scene.liveStrip->makePath (area, from, to, geometry.span / std::max (content.getWidth(), 1.0f)));
        }
    }
    else if (duration > 0.0)
    {
        const auto sourceAt = [&] (float edge) {
            // Goes from pixel to timeline second to source second, scaling by source length over
            // clip length. For a clip at 4 lasting 2 seconds, with 4 seconds of source from 1,
            // timeline second 5 maps to 3. The enclosing check on duration keeps the division
            // defined.
            return (geometry.xToTime (edge) - start) * entry.sourceSpan / duration + sourceStart;
        };
        if (const auto* path = source.clipWaveform (entry, waveformArea (visible), sourceAt (visible.getX()),
                                                    sourceAt (visible.getRight())))
        {
            const juce::Graphics::ScopedSaveState state (g);
            if (g.reduceClipRegion (clipInset (r).getSmallestIntegerContainer()))
            {
                if (busy)
                {
                    g.setColour (palette::textMuted.withAlpha ((juce::uint8) 97));
                    g.fillPath (*path);
                }
                else
                {
                    // A partly processed clip is painted twice: first the whole waveform at blend
                    // 0, then the processed range over it at the clip's blend, with the crop
                    // narrowed to that range. A fully processed clip needs only the first pass.
                    fillWithGradient (g, *path, hasSpan && ! partial ? entry.blend : 0.0f, r.getX(), r.getRight());
                    if (partial && entry.blend > 0.0f
                        && g.reduceClipRegion (juce::Rectangle<float> (spanX0, y, spanX1 - spanX0, h).getSmallestIntegerContainer()))
                        fillWithGradient (g, *path, entry.blend, spanX0, spanX1);
                }
            }
        }
    }

    if (partial)
    {
        const juce::Graphics::ScopedSaveState state (g);
        if (g.reduceClipRegion (clipInset (r).getSmallestIntegerContainer()))
        {
            g.setColour (busy ? palette::textMuted.withAlpha (0.38f) : palette::success.withAlpha (0.8f));
            g.fillRect (juce::Rectangle<float> (spanX0, r.getBottom() - 4.0f, spanX1 - spanX0, 2.0f));
            g.setColour (palette::textMuted);
            // Edges at or beyond the clip's border are skipped, as a line there would double the
            // outline or mark an edge that is not in view.
            for (const auto edge : { spanX0, spanX1 })
                if (x + 1.0f < edge && edge < r.getRight() - 1.0f)
                    verticalLine (g, edge, y + 18.0f, r.getBottom() - 5.0f, 1.0f);
        }
    }

    if (decorations.trimHandles)
    {
        g.setColour (palette::textPrimary.withAlpha (0.65f));
        verticalLine (g, x + 3.0f, y + 19.0f, r.getBottom() - 5.0f, 1.5f);
        verticalLine (g, r.getRight() - 3.0f, y + 19.0f, r.getBottom() - 5.0f, 1.5f);
    }

    // What follows belongs to the header, so a narrow idle clip is finished here and the source is
    // not asked for a button position.
    if (! decorations.header)
        return;
    const auto removeLeft = source.removeButtonLeft (entry);
    const auto endAtRemoveButton = [&removeLeft] (juce::Rectangle<float> label) {
        // Ends the label 2 pixels before the remove button. If the button starts further left than
        // the label, the width becomes zero, not negative.
        return removeLeft.has_value() ? label.withRight (std::max (*removeLeft - 2.0f, label.getX())) : label;
    };

    if (busy)
    {
        const juce::Rectangle<float> strip (x + 1.0f, y + 1.0f, std::max (w - 2.0f, 0.0f), 16.0f);
        g.setColour (palette::surface);
        g.fillRect (strip);
        // The caption is laid out in the visible part of the strip, so it can still be read when
        // the clip's start is scrolled out of view.
        const auto shown = strip.getIntersection (content);
        double progress = entry.progress;
        // Progress that is only a caption gives no length to fill, so a dashed line marks the work
        // instead: 6 pixels in every 10, the last one cut at the edge. A strip 25 wide gets dashes
        // at 0 to 6, 10 to 16 and 20 to 25.
        if (entry.progress >= 0.0f && entry.progressLabelOnly)
        {
            g.setColour (palette::accent.withAlpha (0.5f));
            const auto barHeight = std::min (shown.getHeight(), 2.0f);
            for (auto bx = shown.getX(); bx < shown.getRight(); bx += 10.0f)
                g.fillRect (juce::Rectangle<float> (bx, shown.getBottom() - barHeight, std::min (6.0f, shown.getRight() - bx),
                                                    barHeight));
        }
        else
        {
            // Negative progress means nothing was measured, and the bar is estimated from the
            // stage and the clock. With reduced motion the clock is cut to whole seconds, 12.7 to
            // 12, so the bar moves in steps.
            if (entry.progress < 0.0f)
                progress = estimatedStageProgress (entry, scene.reduceMotion ? std::floor (scene.now) : scene.now);
            g.setColour (palette::accent.withAlpha ((juce::uint8) 0x38));
            // Measured over the whole clip and not its visible part, so half done ends at the
            // clip's middle wherever the view is scrolled.
            g.fillRect (juce::Rectangle<float> (x + 1.0f, y + 1.0f, (float) std::clamp (progress, 0.0, 1.0) * std::max (w - 2.0f, 0.0f),
                                                16.0f));
        }

        const auto label = endAtRemoveButton ({ shown.getX() + 4.0f, shown.getY(), std::max (shown.getWidth() - 8.0f, 0.0f),
                                                shown.getHeight() });
        if (label.getWidth() > 28.0f)
        {
            auto caption = entry.progress >= 0.0f ? entryStatusText (entry, scene.now) : stageLabel (entry) + " " + percentText (progress);
            // An estimated caption that does not fit loses its stage name and keeps the
            // percentage, the part that changes.
            if (entry.progress < 0.0f && juce::GlyphArrangement::getStringWidth (font (10.5f), caption) > label.getWidth())
                caption = percentText (progress);
            text (g, caption, label, 10.5f, palette::textPrimary, juce::Justification::centredLeft);
        }
        return;
    }

    auto label = endAtRemoveButton ({ x + 5.0f, y, std::max (w - 10.0f, 0.0f), 18.0f });
    // The dot, the mix text and the gaps take their space from the label, and the name gets the
    // rest. Without a remove button a clip 160 wide starts with 150: 8 go to the dot, 62 to the
    // mix text and 8 to a gap, which leaves 72.
    if (hasSpan)
    {
        g.setColour (palette::success);
        g.fillEllipse (label.getX(), y + 7.0f, 4.0f, 4.0f);
        label.removeFromLeft (std::min (label.getWidth(), 8.0f));
        if (decorations.mixText)
        {
            const auto box = label.removeFromRight (std::min (label.getWidth(), 62.0f)).withHeight (18.0f);
            text (g, "Mix: " + percentText (entry.blend), box, 9.5f, palette::textMuted, juce::Justification::centredRight);
            label.removeFromRight (std::min (label.getWidth(), 8.0f));
        }
    }
    text (g, entry.name, label, 10.5f, current ? palette::textPrimary : palette::textMuted, juce::Justification::centredLeft);
}

const juce::Path& ClipTimelinePainter::backingWaveform (const ClipTimelineScene& scene, const ClipPlacement& placement,
                                                         juce::Rectangle<float> area)
{
    // Needs a backing track in the scene. The path is kept until track id, area, visible range or
    // placement changes, so a moving playhead does not rebuild it. The returned reference holds
    // until the next rebuild.
    const auto& geometry = scene.geometry;
    const auto& track = *scene.backing;
    const auto same = [&] (const ClipPlacement& a, const ClipPlacement& b) {
        return a.start == b.start && a.sourceStart == b.sourceStart && a.duration == b.duration;
    };
    if (backingPath.has_value() && backingPath->key == track.id && backingPath->area == area
        && backingPath->start == geometry.start && backingPath->span == geometry.span && same (backingPath->placement, placement))
        return backingPath->path;

    ++backingPathBuildCount;
    // Stored before the waveform is looked at, so a track with nothing to draw is remembered as an
    // empty path too.
    backingPath = BackingPath { track.id, area, geometry.start, geometry.span, placement, {} };
    auto& path = backingPath->path;

    const auto& points = track.waveform;
    const auto n = (int64_t) points.size();
    const auto samples = track.audio != nullptr ? track.audio->getNumSamples() : 0;
    const auto length = track.sampleRate > 0.0 ? samples / track.sampleRate : 0.0;
    if (n == 0 || ! (length > 0.0))
        return path;

    const auto laneWidth = std::max (geometry.contentArea().getWidth(), 1);
    // Seconds per pixel on the same scale as timeToX, so the waveform lines up with its block and
    // the grid.
    const auto perColumn = geometry.span / laneWidth;
    const auto mid = area.getY() + area.getHeight() * 0.5f;
    const auto columns = (int) area.getWidth();
    for (int i = 0; i < columns; ++i)
    {
        // The column's time in the source: pixel to timeline second, then less the block's start,
        // plus the offset into the source.
        const auto s = (area.getX() + (float) i - (float) geometry.headerColumn) * perColumn + geometry.start - placement.start
                     + placement.sourceStart;
        // Picks the waveform points under one pixel column. With 1000 points for 10 seconds, s at
        // 2 and 0.025 seconds per column, the points are 200 to 202. The clamp keeps the first
        // index valid, and the end is always at least one further, so no column is left without a
        // point.
        const auto first = std::clamp ((int64_t) (s / length * (double) n), (int64_t) 0, n - 1);
        const auto end = std::max (std::min ((int64_t) ((s + perColumn) / length * (double) n) + 1, n), first + 1);
        // Starting from zero makes each column touch the middle line, so the waveform has no gaps
        // where all points lie on one side.
        auto top = 0.0f, bottom = 0.0f;
        for (auto k = first; k < end; ++k)
        {
            bottom = std::min (bottom, points[(size_t) k].first);
            top = std::max (top, points[(size_t) k].second);
        }
        const auto px = area.getX() + (float) i;
        // A value of 1 reaches 48 % of the height from the middle, which leaves a narrow margin
        // above and below.
        path.startNewSubPath (px, mid - area.getHeight() * top * 0.48f);
        path.lineTo (px, mid - area.getHeight() * bottom * 0.48f);
    }
    return path;
}

void ClipTimelinePainter::paintBackingLane (juce::Graphics& g, const ClipTimelineScene& scene)
{
    const auto& geometry = scene.geometry;
    const auto lane = geometry.backingLane();
    const auto laneContent = std::max (lane.getWidth() - geometry.headerColumn, 0);
    const auto left = (float) geometry.headerColumn, right = (float) (geometry.headerColumn + laneContent);

    if (scene.backing == nullptr)
    {
        text (g, scene.importingBacking ? juce::String::fromUTF8 ("Loading backing track\xe2\x80\xa6") : juce::String ("Drop a backing track here"),
              juce::Rectangle<int> (geometry.headerColumn, lane.getY(), laneContent, lane.getHeight()).toFloat(), 11.0f,
              palette::textMuted, juce::Justification::centred);
        return;
    }

    const auto& track = *scene.backing;
    // During a drag the preview replaces the track's own placement. A negative duration stands for
    // one not set, and the track's resolved duration takes its place before the block is measured.
    auto placement = scene.backingPreview.value_or (track.placement());
    if (placement.duration < 0.0)
        placement.duration = track.resolvedDuration();
    const auto block = geometry.backingBlock (placement.start, placement.duration);

    const auto selected = scene.backingSelected;
    g.setColour (selected ? palette::accent.withAlpha (0.12f) : palette::success.withAlpha (0.04f));
    g.fillRoundedRectangle (block, 4.0f);
    g.setColour (selected ? palette::accent : palette::outline);
    g.drawRoundedRectangle (block, 4.0f, selected ? 1.5f : 1.0f);

    const auto within = [&] (float top, float bottom) {
        // Cuts the block to the lane right of the header column. The waveform is built one column
        // per pixel of this area, so a long track scrolled mostly out of view costs no more than
        // what is shown. A block wholly outside gives zero width.
        const auto l = std::max (block.getX(), left), r = std::min (block.getRight(), right);
        return juce::Rectangle<float>::leftTopRightBottom (l, top, std::max (r, l), std::max (bottom, top));
    };
    const auto wave = within (block.getY() + 13.0f, block.getBottom());
    const juce::Rectangle<float> inner (wave.getX() + 3.0f, wave.getY() + 1.0f, std::max (wave.getWidth() - 6.0f, 0.0f),
                                        std::max (wave.getHeight() - 2.0f, 0.0f));
    if (! inner.isEmpty())
    {
        g.setColour (palette::success.withAlpha ((juce::uint8) 0xcc));
        g.strokePath (backingWaveform (scene, placement, inner), juce::PathStrokeType (1.0f));
    }

    // In a block of 18 pixels or less the two handles would crowd each other, so they are left
    // out, as they are when the track cannot be edited.
    if (selected && scene.backingEditable && block.getWidth() > 18.0f)
    {
        g.setColour (palette::textPrimary.withAlpha ((juce::uint8) 0xa6));
        verticalLine (g, block.getX() + 3.0f, block.getY() + 14.0f, block.getBottom() - 3.0f, 1.5f);
        verticalLine (g, block.getRight() - 3.0f, block.getY() + 14.0f, block.getBottom() - 3.0f, 1.5f);
    }

    const auto title = within (block.getY(), block.getY() + 13.0f);
    // The name is inset by 5 pixels on both sides and ends another 18 before the right, so a title
    // 200 wide leaves 172 for it.
    text (g, track.name,
          { title.getX() + 5.0f, title.getY(), std::max (std::max (title.getWidth() - 10.0f, 0.0f) - 18.0f, 0.0f), title.getHeight() },
          10.5f, selected ? palette::textPrimary : palette::textMuted, juce::Justification::centredLeft);
}

void ClipTimelinePainter::paintCueAndPlayhead (juce::Graphics& g, const ClipTimelineScene& scene) const
{
    const auto& geometry = scene.geometry;
    const auto content = geometry.contentArea().toFloat();
    // Both edges count as inside, so a marker exactly on the start or end of the visible range is
    // drawn.
    const auto inside = [&content] (float x) { return x >= content.getX() && x <= content.getRight(); };

    auto cueDrawn = false;
    if (geometry.standalone && scene.cueShown)
    {
        const auto x = geometry.timeToX (scene.cueSeconds);
        if (inside (x))
        {
            static constexpr float dashes[] = { 3.0f, 3.0f };
            g.setColour (palette::accent.withAlpha (0.8f));
            g.drawDashedLine ({ x, content.getY(), x, content.getBottom() }, dashes, 2, 1.0f);
            // Remembered because a cue that is hidden or outside the view has no dashes to
            // protect, and the playhead must then be drawn.
            cueDrawn = true;
        }
    }

    if (! scene.playheadValid)
        return;
    const auto x = geometry.timeToX (scene.playheadSeconds);
    if (! inside (x))
        return;
    // A stopped playhead parked on the cue would hide the dashes under it.
    const auto onCue = std::abs (scene.playheadSeconds - scene.cueSeconds) <= 0.5 / std::max (scene.sampleRate, 1.0);
    // Equal means within half a sample, about 0.00001 seconds at 48000, since the two times may
    // differ by rounding. While the transport runs the playhead is drawn even on the cue, so it
    // does not blink out in passing.
    if (cueDrawn && onCue && ! scene.transportRunning)
        return;
    g.setColour (palette::textPrimary);
    g.fillRect (juce::Rectangle<float> (x - 0.5f, content.getY(), 1.0f, content.getHeight()));
    juce::Path head;
    head.addTriangle (x - 3.0f, content.getY(), x + 3.0f, content.getY(), x, content.getY() + 5.0f);
    g.fillPath (head);
}
} // namespace qorm

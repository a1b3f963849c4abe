/*
 * Builds processors of several kinds through makeProcessor and checks what construction settles:
 * parameters, saved state, names, buses, tuning, timeline and instance keys. The later tests call
 * setters and read the answers back through the getters, and the last one decodes the client token
 * text. Tests make their own processors, but the instance key counter and the updater's request
 * flag belong to the whole process. For that reason keys are compared relative to one another, and
 * the updater test depends on which instance is built first.
 */
#include "processor/ClientContextToken.h"
#include "processor/ProcessorWeakReference.h"
#include "tests/processor/ProcessorTestSupport.h"
#include "updates/UpdateHost.h"

#include <gtest/gtest.h>

namespace qorm
{
namespace
{
using test::makeProcessor;

// Decodes with JUCE's own reader rather than the shared helper, so these tests also hold the block
// to JUCE's binary XML format. An unreadable block gives an invalid tree with an empty type, which
// makes the root check fail instead of crashing.
juce::ValueTree savedTree (AudioPluginAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    return xml != nullptr ? juce::ValueTree::fromXml (*xml) : juce::ValueTree();
}

TEST (ProcessorParameters, ThreeParametersInLayoutOrderWithTheirRangesAndTexts)
{
    auto p = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    const auto& params = p->getParameterState();
    // The size is asserted because the indexing and unchecked casts below rely on three entries
    // being there. Position matters as well as ID, since a host may address parameters by index.
    ASSERT_EQ (p->getParameters().size(), 3);
    const auto& list = p->getParameters();
    EXPECT_EQ (static_cast<juce::AudioProcessorParameterWithID*> (list[0])->paramID, "timing");
    EXPECT_EQ (static_cast<juce::AudioProcessorParameterWithID*> (list[1])->paramID, "transpose");
    EXPECT_EQ (static_cast<juce::AudioProcessorParameterWithID*> (list[2])->paramID, "blend");

    auto* blend = dynamic_cast<juce::AudioParameterFloat*> (params.getParameter ("blend"));
    ASSERT_NE (blend, nullptr);
    EXPECT_EQ (blend->getName (100), "Blend");
    EXPECT_EQ (blend->getLabel(), "%");
    EXPECT_EQ (blend->getVersionHint(), 1);
    // Blend is stored from 0 to 1 although its label is a percent sign. The text functions do the
    // scaling: 0.5 is shown as "50.0", and typing "25" gives 0.25.
    EXPECT_FLOAT_EQ (blend->get(), 1.0f);
    // AudioParameterFloat overrides the text functions privately, so they are called through the
    // base class, as a host does.
    const juce::AudioProcessorParameter& asHostSees = *blend;
    EXPECT_EQ (asHostSees.getText (blend->convertTo0to1 (0.5f), 10), "50.0");
    EXPECT_FLOAT_EQ (blend->convertFrom0to1 (asHostSees.getValueForText ("25")), 0.25f);

    auto* transpose = dynamic_cast<juce::AudioParameterInt*> (params.getParameter ("transpose"));
    ASSERT_NE (transpose, nullptr);
    EXPECT_EQ (transpose->getName (100), "Transpose");
    EXPECT_EQ (transpose->getRange().getStart(), -12);
    EXPECT_EQ (transpose->getRange().getEnd(), 12);
    EXPECT_EQ (transpose->get(), 0);

    auto* timing = dynamic_cast<juce::AudioParameterFloat*> (params.getParameter ("timing"));
    ASSERT_NE (timing, nullptr);
    EXPECT_EQ (timing->getName (100), "Timing");
    EXPECT_EQ (timing->range.start, 0.0f);
    EXPECT_EQ (timing->range.end, 50.0f);
    EXPECT_FLOAT_EQ (timing->range.interval, 0.1f);
    // A skew below 1 gives low values more of the control's travel. With 0.7, the middle value 25
    // sits at 0.5 to the power 0.7, about 0.62 of the way.
    EXPECT_FLOAT_EQ (timing->range.skew, 0.7f);
    EXPECT_EQ (timing->get(), 0.0f);
}

TEST (ProcessorState, FreshStateIsRootedAtSavedParamsWithOneEntryPerParameter)
{
    auto p = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    const auto tree = savedTree (*p);
    EXPECT_EQ (tree.getType().toString(), "savedParams");
    // Collecting into a map makes the comparison independent of the order of the children, while a
    // missing or additional PARAM id still fails it.
    std::map<juce::String, double> values;
    for (const auto& child : tree)
        if (child.hasType ("PARAM"))
            values[child["id"].toString()] = (double) child["value"];
    EXPECT_EQ (values, (std::map<juce::String, double> { { "blend", 1.0 }, { "timing", 0.0 }, { "transpose", 0.0 } }));
}

TEST (ProcessorState, RestoresIntoASecondInstanceAndSavesTheSameBytes)
{
    auto first = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    auto& params = first->getParameterState();
    // All three values differ from their defaults, so a restore that did nothing could not pass.
    // setValueNotifyingHost takes normalised values: 0.6 for timing becomes about 24.1 after skew
    // and snapping.
    params.getParameter ("blend")->setValueNotifyingHost (0.3f);
    // Transpose runs from -12 to 12, so -5 is (-5 + 12) / 24, about 0.29 normalised.
    params.getParameter ("transpose")->setValueNotifyingHost (params.getParameter ("transpose")->convertTo0to1 (-5.0f));
    params.getParameter ("timing")->setValueNotifyingHost (0.6f);
    juce::MemoryBlock saved;
    first->getStateInformation (saved);

    auto second = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    second->setStateInformation (saved.getData(), (int) saved.getSize());
    juce::MemoryBlock again;
    second->getStateInformation (again);
    // Equal bytes ask more than equal values: the order of entries and the number formatting must
    // match too, and nothing specific to one instance may be in the block.
    EXPECT_EQ (saved, again);
    EXPECT_EQ ((int) second->getParameterState().getRawParameterValue ("transpose")->load(), -5);
    // The blend parameter was restored as 0.3, yet the blend used for playback stays at 0 until
    // there is processed audio to blend in.
    EXPECT_NEAR (second->getPlaybackBlend(), 0.0f, 1e-6f);   // no processed result yet
}

TEST (ProcessorState, IgnoresBlocksWithAnotherRootOrNoXml)
{
    auto p = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    juce::MemoryBlock before;
    p->getStateInformation (before);

    // The child is a well-formed blend entry and only the root tag differs. Its value 0 is not the
    // default 1, so accepting the block would change the state and show up in the final
    // comparison.
    juce::XmlElement foreign ("QormParameters");
    auto* param = foreign.createNewChildElement ("PARAM");
    param->setAttribute ("id", "blend");
    param->setAttribute ("value", 0.0);
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (foreign, block);
    p->setStateInformation (block.getData(), (int) block.getSize());
    const char junk[] = "not a state";
    // sizeof counts the terminating null, so 12 bytes without JUCE's header are passed.
    p->setStateInformation (junk, (int) sizeof junk);
    p->setStateInformation (nullptr, 0);

    // A hostile project: nested far deeper than any state, and cut inside a character.
    juce::MemoryOutputStream deep;
    // These four bytes are the marker JUCE puts in front of binary XML. With it the block passes
    // as a real state and its text reaches the parser.
    deep.write ("VC2!", 4);
    const juce::String nested = "<savedParams>" + juce::String::repeatedString ("<a>", 200000);
    // The length field covers the text and one byte more, where the terminator normally stands: 13
    // + 200000 * 3 + 1 = 600014.
    deep.writeInt (nested.getNumBytesAsUTF8() + 1);
    deep << nested;
    // 0xe2 opens a three-byte UTF-8 character, but the block ends here. It takes the terminator's
    // place, so the text neither ends properly nor completes its last character.
    deep.writeByte ((char) 0xe2);
    p->setStateInformation (deep.getData(), (int) deep.getDataSize());

    juce::MemoryBlock after;
    p->getStateInformation (after);
    EXPECT_EQ (before, after);
}

TEST (ProcessorConstruction, ProgramsNameAndBuses)
{
    auto plugin = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    EXPECT_EQ (plugin->getNumPrograms(), 1);
    EXPECT_EQ (plugin->getCurrentProgram(), 1);
    EXPECT_EQ (plugin->getName(), "QORM");
    // The name depends on the wrapper type the instance was built with, so the standalone reports
    // a different one from the plug-in.
    EXPECT_EQ (makeProcessor (juce::AudioProcessor::wrapperType_Standalone)->getName(), "getQORM");
    EXPECT_EQ (plugin->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (plugin->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (plugin->getTotalNumInputChannels(), 2);
    EXPECT_EQ (plugin->getTotalNumOutputChannels(), 2);

    using Set = juce::AudioChannelSet;
    // Input and output must match and be mono or stereo. Mono to stereo is refused although both
    // sets are accepted in matching pairs. checkBusesLayoutSupported only asks, so the plug-in
    // keeps its stereo buses throughout.
    struct Case { Set in, out; bool ok; };
    for (const auto& c : { Case { Set::mono(), Set::mono(), true }, Case { Set::stereo(), Set::stereo(), true },
                           Case { Set::mono(), Set::stereo(), false }, Case { Set::create5point1(), Set::create5point1(), false } })
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (plugin->checkBusesLayoutSupported (layout), c.ok) << c.in.getDescription() << " " << c.out.getDescription();
    }
}

TEST (ProcessorConstruction, InstanceKindsDecideTuningAndTimeline)
{
    using W = juce::AudioProcessor;
    // The four instances live side by side and keep the kind they were built with, even though
    // makeProcessor resets the wrapper type after each one.
    auto standalone = makeProcessor (W::wrapperType_Standalone);
    auto plugin = makeProcessor (W::wrapperType_VST3);
    auto made = makeProcessor (W::wrapperType_Undefined);
    auto secondary = makeProcessor (W::wrapperType_Standalone, true);

    // A negative clip amount means the clip has none of its own, so the global amount counts.
    // Nothing set that here, so 0.5 is what a new standalone starts with.
    standalone->setClipTuning (-1.0f, 0, "chromatic");
    EXPECT_FLOAT_EQ (standalone->getSourceTuningSettings().strength(), 0.5f);
    EXPECT_FLOAT_EQ (standalone->getLiveTuning().amount, 0.5f);   // the live chain hears it from the start
    EXPECT_EQ (plugin->getLiveTuning().amount, 0.0f);
    EXPECT_TRUE (isPrimaryStandaloneProcessor (*standalone));
    EXPECT_FALSE (isPrimaryStandaloneProcessor (*secondary));

    // The raw pointers borrow from the unique_ptrs above, which outlive the loop. Only the
    // secondary instance starts as an ARA context, and neither it nor the undefined wrapper type
    // is interactive or gets a timeline.
    struct Expect { AudioPluginAudioProcessor* p; bool timeline, interactive, araContext; };
    for (const auto& e : { Expect { standalone.get(), true, true, false }, Expect { plugin.get(), true, true, false },
                           Expect { made.get(), false, false, false }, Expect { secondary.get(), false, false, true } })
    {
        EXPECT_EQ (e.p->usesClipTimeline(), e.timeline);
        EXPECT_EQ (e.p->getCapturedClipTimeline(), nullptr) << "made on first use";
        // Creation is on demand and depends on the kind: where usesClipTimeline is false, this
        // call leaves the pointer null.
        e.p->ensureCapturedClipTimeline();
        EXPECT_EQ (e.p->getCapturedClipTimeline() != nullptr, e.timeline);
        EXPECT_EQ (e.p->isInteractiveInstance(), e.interactive);
        EXPECT_EQ (e.p->isAraContext(), e.araContext);
    }
    // Marking a secondary instance as a timeline clip takes it out of the ARA context, so that
    // answer can change after construction.
    secondary->setTimelineClip (true);
    EXPECT_FALSE (secondary->isAraContext());
}

TEST (ProcessorConstruction, SecondaryInstancesDoNotRegisterWithTheUpdater)
{
    // Each test runs in its own process, so nothing registered before.
    auto secondary = makeProcessor (juce::AudioProcessor::wrapperType_Standalone, true);
    EXPECT_FALSE (updates::wasUpdateHostRegistrationRequested());
    auto primary = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    EXPECT_TRUE (updates::wasUpdateHostRegistrationRequested());
    EXPECT_FALSE (updates::isRegisteredUpdateHost()) << "a test program is no installed host";
}

TEST (ProcessorConstruction, OwnerKeysCountUpAndAreNeverReused)
{
    auto a = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    const auto first = a->getInstanceKey();
    // The first processor is destroyed before the next is built, so a scheme that reused free keys
    // would hand out the same one again. Secondary instances draw from the same counter: if the
    // first key is 7, the others are 8 and 9.
    a.reset();
    auto b = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    auto c = makeProcessor (juce::AudioProcessor::wrapperType_VST3, true);
    EXPECT_EQ (b->getInstanceKey(), first + 1);
    EXPECT_EQ (c->getInstanceKey(), first + 2);
}

TEST (ProcessorConstruction, RunningDownloadsLearnWhenTheirProcessorIsGone)
{
    auto p = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    // The test keeps its own handle to the flag, as a running download would, so the flag can
    // still be read after the processor is gone.
    const auto cancelled = p->getAccountRequestScope().cancelFlag();
    EXPECT_FALSE (cancelled->load());
    p.reset();
    EXPECT_TRUE (cancelled->load());
}

TEST (ProcessorConstruction, WeakReferencesReadNullOnceTheProcessorIsGone)
{
    auto p = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    // Two references are made because destruction has to clear both, whichever was made first.
    const auto early = makeProcessorWeakReference (*p);
    const auto late = makeProcessorWeakReference (*p);
    EXPECT_EQ (early.get(), p.get());
    EXPECT_EQ (late.get(), p.get());
    p.reset();
    EXPECT_EQ (early.get(), nullptr);
    EXPECT_EQ (late.get(), nullptr);
}

TEST (ProcessorAccessors, SourceTuningFollowsTheClipOnlyInThePrimaryStandalone)
{
    auto plugin = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    // Outside the primary standalone the source tuning stays neutral, so setting a global tuning
    // leaves strength 0 and the chromatic scale.
    plugin->setGlobalTuning ({ 0.7f, 3, "maj" });
    EXPECT_EQ (plugin->getSourceTuningSettings().strength(), 0.0f);
    EXPECT_EQ (plugin->getSourceTuningSettings().scale(), "chromatic");

    auto standalone = makeProcessor (juce::AudioProcessor::wrapperType_Standalone);
    standalone->setGlobalTuning ({ 0.7f, 3, "maj" });
    // A negative amount switches the whole tuning to the global one: the key reads 3, not the
    // clip's 5.
    standalone->setClipTuning (-1.0f, 5, "min");
    EXPECT_FLOAT_EQ (standalone->getSourceTuningAmount(), 0.7f);
    EXPECT_EQ (standalone->getSourceTuningSettings().key(), 3);
    // Zero is a real clip amount and not a fallback, so the clip's own scale applies although
    // nothing is tuned.
    standalone->setClipTuning (0.0f, 5, "min");
    EXPECT_EQ (standalone->getSourceTuningAmount(), 0.0f);
    EXPECT_EQ (standalone->getSourceTuningSettings().scale(), "min");
    // Amount 3 is limited to 1, but an unusable key or scale is replaced by its default: 40
    // becomes 0, not 11 or 40 % 12 = 4.
    standalone->setClipTuning (3.0f, 40, "odd");   // clamped on the way out
    EXPECT_EQ (standalone->getSourceTuningAmount(), 1.0f);
    EXPECT_EQ (standalone->getSourceTuningSettings().key(), 0);
    EXPECT_EQ (standalone->getSourceTuningSettings().scale(), "chromatic");
}

TEST (ProcessorAccessors, SessionTempoOnlyForThePrimaryStandaloneWithinRange)
{
    auto standalone = makeProcessor (juce::AudioProcessor::wrapperType_Standalone);
    EXPECT_FALSE (standalone->setSessionTempo (39.9));
    // NaN compares false with every number, so a test for "too low or too high" alone would let it
    // through.
    EXPECT_FALSE (standalone->setSessionTempo (std::nan ("")));
    EXPECT_TRUE (standalone->setSessionTempo (240.0));
    EXPECT_EQ (standalone->getSessionTempo(), 240.0);
    EXPECT_TRUE (standalone->setSessionTempo (240.0));   // unchanged, still a lane step
    auto plugin = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    // A refused tempo leaves the old one in place, here the initial 120.
    EXPECT_FALSE (plugin->setSessionTempo (100.0));
    EXPECT_EQ (plugin->getSessionTempo(), 120.0);
}

TEST (ProcessorAccessors, CuePositionFollowsPlaybackUnlessPending)
{
    auto p = makeProcessor (juce::AudioProcessor::wrapperType_Standalone);
    // -1 stands for no position. The cue position turns that into 0, so its callers get a usable
    // start.
    EXPECT_EQ (p->getTimelinePosition(), -1);
    EXPECT_EQ (p->getTimelineCuePosition(), 0);
    p->setTimelinePosition (4800);
    EXPECT_EQ (p->getTimelineCuePosition(), 4800);
    p->releaseResources();   // stops playback and forgets where it stood
    EXPECT_EQ (p->getTimelinePosition(), -1);
    EXPECT_EQ (p->getTimelineCuePosition(), 0);
}

TEST (ProcessorAccessors, ReachabilityReportsThePreviousAnswer)
{
    auto p = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    // State 0 is the value before any answer and 2 follows an unreachable one. The setter returns
    // whether the service was reachable before, which is false for the first call, and the
    // generation has counted both calls.
    EXPECT_EQ (p->getServiceReachability().state, 0);
    EXPECT_FALSE (p->setServiceReachable (true));
    EXPECT_TRUE (p->isServiceReachable());
    EXPECT_TRUE (p->setServiceReachable (false));
    EXPECT_EQ (p->getServiceReachability().state, 2);
    EXPECT_EQ (p->getServiceReachability().generation, 2u);
}

TEST (ClientContextToken, EncodesTheClientKindAsUnpaddedBase64Url)
{
    // The lambda returns a value, so it can only use EXPECT: the ASSERT macros return without one
    // and need a void function.
    auto decode = [] (const juce::String& token) {
        EXPECT_TRUE (token.startsWith ("qorm1."));
        auto text = token.fromFirstOccurrenceOf ("qorm1.", false, false);
        EXPECT_FALSE (text.containsAnyOf ("+/="));
        // Undoes the URL alphabet and restores the padding that JUCE's decoder expects. A text of
        // 22 characters, for example, gets two "=" to reach 24.
        text = text.replaceCharacter ('-', '+').replaceCharacter ('_', '/');
        while (text.length() % 4 != 0)
            text << "=";
        juce::MemoryOutputStream out;
        EXPECT_TRUE (juce::Base64::convertFromBase64 (out, text));
        return out.toString();
    };

    // The JSON is compared as text, so key order and spacing count. An empty argument drops its
    // key instead of writing an empty value, and any wrapper other than "Standalone" in these
    // cases gives the source "plugin".
    EXPECT_EQ (decode (makeClientContextToken ("Standalone", "", "2.0.3")),
               R"({"v": 1, "source": "standalone", "wrapper": "Standalone", "runtime": "native", "client_version": "2.0.3", "platform": "windows"})");
    EXPECT_EQ (decode (makeClientContextToken ("VST3", "", "")),
               R"({"v": 1, "source": "plugin", "wrapper": "VST3", "runtime": "native", "platform": "windows"})");
    EXPECT_EQ (decode (makeClientContextToken ("", "REAPER", "")),
               R"({"v": 1, "source": "plugin", "host": "REAPER", "runtime": "native", "platform": "windows"})");
}
} // namespace
} // namespace qorm

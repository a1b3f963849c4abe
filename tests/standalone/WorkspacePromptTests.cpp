/*
 * Shows a real modal prompt over a window and checks which number it answers for clicks and keys,
 * then its focus, position and width. The tests build their button texts into options, make a
 * Prompt on the stack and hand it to answer(), which makes it modal, runs the test's action and
 * pumps messages until the callback has stored a result. The Parent comes first in each test
 * because the prompts hold its window's address and must be destroyed before it.
 */
#include "standalone/WorkspacePrompt.h"
#include "tests/support/MessageLoop.h"

#include <gtest/gtest.h>

#include <functional>

namespace qorm
{
namespace
{
using workspacePrompts::Prompt;

juce::MessageBoxOptions optionsWith (const juce::StringArray& buttons)
{
    auto options = juce::MessageBoxOptions().withIconType (juce::MessageBoxIconType::QuestionIcon)
                                            .withTitle ("Delete this clip?")
                                            .withMessage ("Its takes and results go with it.");
    // withButton returns a changed copy, so the result is assigned back. The order of the texts is
    // the button index order the tests rely on.
    for (const auto& text : buttons)
        options = options.withButton (text);
    return options;
}

// Shows the prompt modally over a window, acts on it and returns what it answered
// (-1: no answer).
int answer (Prompt& prompt, const std::function<void (Prompt&)>& act)
{
    // Must differ from every real answer (0, 1 or 2), since the wait below ends as soon as it
    // changes.
    int result = -1;
    // The last argument keeps JUCE from deleting the prompt when it is dismissed, as it belongs to
    // the caller's stack.
    prompt.enterModalState (true, juce::ModalCallbackFunction::create ([&result] (int r) { result = r; }), false);
    act (prompt);
    // JUCE delivers triggered clicks and modal callbacks through the message loop, so nothing
    // arrives unless messages are pumped here.
    test::pumpMessagesUntil ([&] { return result != -1; }, 3000);
    return result;
}

struct Parent
{
    Parent()
    {
        window.setBounds (40, 40, 540, 380);
        window.setVisible (true);
    }
    juce::DocumentWindow window { "parent", juce::Colours::black, 0 };
};

const juce::StringArray twoButtons { "Delete", "Cancel" };
const juce::StringArray threeButtons { "Save", "Don't save", "Cancel" };

TEST (WorkspacePrompt, ButtonsAnswerFirstOneLastZeroMiddleTwo)
{
    Parent parent;
    struct Case { juce::StringArray buttons; int clicked; int expected; };
    // With three buttons, index 0 answers 1, index 1 answers 2 and index 2 answers 0. With two,
    // index 1 is already the last and answers 0.
    const Case cases[] = {
        { twoButtons, 0, 1 }, { twoButtons, 1, 0 },
        { threeButtons, 0, 1 }, { threeButtons, 1, 2 }, { threeButtons, 2, 0 },
    };
    for (const auto& c : cases)
    {
        Prompt prompt (optionsWith (c.buttons), &parent.window, false, false);
        // An assertion, because the lines below dereference the button at c.clicked.
        ASSERT_EQ (prompt.getNumButtons(), c.buttons.size());
        EXPECT_EQ (prompt.getButton (c.clicked)->getButtonText(), c.buttons[c.clicked]);
        EXPECT_EQ (answer (prompt, [&] (Prompt& p) { p.getButton (c.clicked)->triggerClick(); }), c.expected)
            << c.buttons.joinIntoString ("/") << " clicked " << c.clicked;
    }
}

TEST (WorkspacePrompt, EscapeAnswersTheLastAndReturnTheDefault)
{
    Parent parent;
    struct Case { juce::StringArray buttons; bool safeDefault; int key; int expected; };
    // Escape gives 0 whatever the default is. Return follows safeDefault: false picks the first
    // button (1), true the last (0).
    const Case cases[] = {
        { twoButtons, false, juce::KeyPress::escapeKey, 0 },
        { twoButtons, true, juce::KeyPress::escapeKey, 0 },
        { threeButtons, false, juce::KeyPress::escapeKey, 0 },
        { twoButtons, false, juce::KeyPress::returnKey, 1 },
        { twoButtons, true, juce::KeyPress::returnKey, 0 },
        { threeButtons, false, juce::KeyPress::returnKey, 1 },
        { threeButtons, true, juce::KeyPress::returnKey, 0 },
    };
    for (const auto& c : cases)
    {
        Prompt prompt (optionsWith (c.buttons), &parent.window, false, c.safeDefault);
        // The key goes straight to the prompt, so this case does not depend on focus. The prompt
        // must also report the key as used.
        EXPECT_EQ (answer (prompt, [&] (Prompt& p) { EXPECT_TRUE (p.keyPressed (juce::KeyPress (c.key))); }), c.expected)
            << c.buttons.size() << " buttons, safe default " << c.safeDefault << ", key " << c.key;
    }
}

TEST (WorkspacePrompt, FocusGoesToTheDefaultButtonAndReturnThereAnswersIt)
{
    Parent parent;
    for (const bool safeDefault : { false, true })
    {
        Prompt prompt (optionsWith (threeButtons), &parent.window, true, safeDefault);
        // A button index, not an answer: index 2 is the last of three and answers 0, index 0
        // answers 1.
        const auto expected = safeDefault ? 2 : 0;
        const auto result = answer (prompt, [&] (Prompt& p)
        {
            // Done inside the action, when the prompt is already modal, because a JUCE component
            // can take keyboard focus only while showing.
            p.focusDefaultButton();
            auto* button = p.getButton (expected);
            EXPECT_EQ (p.getDefaultButton(), button);
            EXPECT_TRUE (button->hasKeyboardFocus (false)) << "safe default " << safeDefault;
            // The focused button takes Return itself.
            EXPECT_TRUE (static_cast<juce::Component*> (button)->keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
        });
        EXPECT_EQ (result, Prompt::resultOfButton (expected, 3)) << "safe default " << safeDefault;
    }
}

TEST (WorkspacePrompt, ShowsOverItsParentAndCompactIsNarrower)
{
    Parent parent;
    // The message replaces the one from optionsWith. Both prompts share these options, so only the
    // compact flag can make their widths differ.
    const auto options = optionsWith ({ "OK", "Cancel" }).withMessage ("Short.");
    Prompt wide (options, &parent.window, false, false);
    Prompt compact (options, &parent.window, true, false);
    EXPECT_GE (wide.getWidth(), Prompt::minimumWidth);
    EXPECT_LT (compact.getWidth(), wide.getWidth());

    answer (wide, [&] (Prompt& p)
    {
        EXPECT_TRUE (p.isShowing());
        EXPECT_EQ (p.getScreenBounds().getCentre(), parent.window.getScreenBounds().getCentre());
        // Ends the modal state by hand, as no button is pressed here. Without it answer() would
        // wait out its full time.
        p.exitModalState (0);
    });
}
} // namespace
} // namespace qorm

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace qorm
{
// A web view the editor holds from its start but makes only when it is first shown
// or used. JUCE's Linux web view starts a browser of its own as it is made (a child
// process with WebKit's web and network processes); one the user never opens should
// cost nothing. The holder takes the view's place among the editor's children, and
// the view fills it and shows exactly while it shows.
template <typename View>
class DeferredWebView : public juce::Component
{
public:
    explicit DeferredWebView (std::function<std::unique_ptr<View>()> makeView) : make (std::move (makeView))
    {
        setInterceptsMouseClicks (false, true);
    }

    // The view, made now when it was not yet.
    View& get()
    {
        if (view == nullptr)
        {
            view = make();
            view->setBounds (getLocalBounds());
            addChildComponent (*view);
            view->setVisible (isVisible());
        }
        return *view;
    }

    // The view when it has been made, else null.
    View* made() const noexcept { return view.get(); }

    void resized() override
    {
        if (view != nullptr)
            view->setBounds (getLocalBounds());
    }

    void visibilityChanged() override
    {
        if (isVisible())
            get().setVisible (true);
        else if (view != nullptr)
            view->setVisible (false);
    }

private:
    std::function<std::unique_ptr<View>()> make;
    std::unique_ptr<View> view;
};
} // namespace qorm

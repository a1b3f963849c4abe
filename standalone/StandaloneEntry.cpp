#include "standalone/StandaloneApp.h"

// getQORM's entry: JUCE's standalone wrapper starts this application in place of its
// default one (JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP).
JUCE_CREATE_APPLICATION_DEFINE (qorm::StandaloneApp)

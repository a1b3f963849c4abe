#pragma once

#include <juce_core/juce_core.h>

#include <initializer_list>
#include <utility>

namespace qorm
{
// Deep copy through JSON text (default layout): an object or an array comes back
// sharing nothing with the input; any other value comes back void. Every JSON value
// that enters or leaves a lock-guarded record passes through it.
juce::var cloneJsonValue (const juce::var& value);

// Equal when the JSON texts in the writer's default layout are identical
// (member order counts).
bool jsonEquals (const juce::var& a, const juce::var& b);

// JSON text from outside (the service, the page, files): as juce::JSON::parse (an
// object or an array, else void), but text that is not valid UTF-8, or nested deeper
// than maxJsonNesting, gives void without being parsed. JUCE's parser recurses once per level, so a reply of
// a few hundred kilobytes of "[[[[" would otherwise overflow the thread's stack.
static constexpr int maxJsonNesting = 256;
juce::var parseJsonDocument (const juce::String& text);
// The deepest bracket nesting of a JSON text, ignoring brackets inside strings.
int jsonNestingDepth (const juce::String& text) noexcept;

//==============================================================================
// Readings shared by the settings normalisers and the service documents.
// None of them throws, logs or changes its argument.

// A DynamicObject. juce::var::isObject() also holds for arrays, so never use it
// to tell an object apart.
bool isJsonObject (const juce::var& value) noexcept;

// A number held as a whole number (32- or 64-bit), as the JSON reader yields for a
// number written without fraction or exponent. 5.0 is a number, not an integer.
bool isInteger (const juce::var& value) noexcept;
// A number written with a fraction or exponent.
bool isFloating (const juce::var& value) noexcept;
// Either of the two; booleans and text are not numbers.
bool isNumber (const juce::var& value) noexcept;

// An integer with min <= value <= max, compared on the 64-bit value.
bool isIntegerInRange (const juce::var& value, juce::int64 min, juce::int64 max) noexcept;
// A number (integer or floating) that is finite with min <= value <= max.
bool isFiniteNumberInRange (const juce::var& value, double min, double max) noexcept;

// By value: an absent member, a member holding null and any member of a value
// that is not an object all read as void.
const juce::var& memberValue (const juce::var& object, const juce::Identifier& key) noexcept;
// By presence: the object has the key, whatever it holds (null included).
bool hasMember (const juce::var& object, const juce::Identifier& key) noexcept;

// The value's text form: text as it is, numbers in decimal, booleans "1" or "0",
// void the empty text. Objects and arrays read as the empty text rather than a
// pointer-bearing placeholder.
juce::String readAsText (const juce::var& value);

// The text elements of an array, in order; other elements, and anything that is not
// an array, give nothing.
juce::StringArray textElements (const juce::var& array);

// Numbers as they are, true and false as 1 and 0, text by its leading decimal
// number (0 when it has none), anything else 0.
double readAsNumber (const juce::var& value) noexcept;

// The value's 32-bit integer conversion: void reads whenMissing, a floating value
// is truncated toward zero, text is read by its leading decimal integer, booleans
// as 1 and 0. Out-of-range values saturate at the 32-bit bounds; NaN reads 0.
int readAsInt32 (const juce::var& value, int whenMissing = 0) noexcept;

// As readAsNumber, except that void reads whenMissing.
double readAsDouble (const juce::var& value, double whenMissing) noexcept;

// The leading decimal number of a text: optional white space and sign, digits,
// optional fraction and exponent. 0 when the text starts with none.
double leadingDecimalNumber (const juce::String& text) noexcept;

// A new object with these members, in this order.
juce::var makeJsonObject (std::initializer_list<std::pair<const char*, juce::var>> members);

// Loose equality of a value with a constant, the value's own comparison: 1 equals
// 1.0 and the text "1", true equals 1, 1 equals true; void equals nothing.
bool looseEquals (const juce::var& value, const juce::var& constant) noexcept;
} // namespace qorm

#pragma once

namespace platform::naturallanguage {

// The languages the tokenizer and the tagger know: the application's German and English beside it.
enum class NLLanguage { german, english };

}  // namespace platform::naturallanguage

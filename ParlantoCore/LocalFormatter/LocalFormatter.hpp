#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "ParlantoCore/Contracts/TextFormatting.hpp"
#include "ParlantoCore/Contracts/TextTarget.hpp"
#include "ParlantoCore/Contracts/TextStyle.hpp"
#include "ParlantoCore/FormattingGrammar/FormattingGrammar.hpp"
#include "platform/Concurrency/UptimeClock.hpp"

struct llama_model;
struct llama_context;

namespace parlanto::core {

struct PromptPiece;
class WordingVocabulary;

// Formats dictated text on the device with a GGUF model through llama.cpp: capitalisation,
// punctuation, paragraphs and the removal of clear fillers, never other words. A grammar admits
// only the section's own words, a validation rejects any change of content, and every formatting
// ends within 8 seconds.
//
// The static operations are the formatting rules every formatter and the pipeline share; they need
// no model and live in the core library. Only the instance (prepare, format, shutdown) runs
// llama.cpp and is built into the local-formatter library.
class LocalFormatter : public TextFormatting {
public:
    struct Options {
        // The uptime clock of the generation deadlines.
        const platform::concurrency::UptimeClock* clock = &platform::concurrency::UptimeClock::system();
        // Active processors; the generation threads are two fewer, at least 1 and at most 8.
        unsigned activeProcessorCount = defaultProcessorCount();
    };

    explicit LocalFormatter(std::filesystem::path modelURL);
    LocalFormatter(std::filesystem::path modelURL, Options options);
    ~LocalFormatter() override;

    // Frees the model and refuses every later preparation; a load or generation in progress is
    // aborted rather than waited for.
    void shutdown();
    // Loads the model and creates the context once; then a warm-up generation of one token, given a
    // minute. A warm-up that fails throws `FormatterWarmUpError` and leaves nothing loaded.
    void prepare(std::stop_token stop) override;
    std::string format(const std::string& text, TextStyle style, const std::string& context,
                       const std::vector<std::string>& vocabulary, std::stop_token stop) override;

    // Whether a section needs the model at all; a short, well-formed sentence does not.
    static bool needsModel(std::string_view text, TextStyle style);
    // The formatter's output when it kept the words (fillers aside) and changed only what the
    // target leaves harmless; otherwise throws `VoiceError` with the rule it broke.
    static std::string validate(std::string_view output, std::string_view original,
                                const std::vector<std::string>& vocabulary, std::string_view context,
                                TextTarget target = TextTarget::textField);
    // Throws `VoiceError` when the words (fillers aside) differ, or the output holds what the target
    // does not take from a formatter. Into a terminal: only letter case, and one ",", "." or ":"
    // directly after a word; every other character stands as and where it was dictated, with the
    // same spacing. Into a text field: anything but letters and digits may be added between the
    // words, and what the dictation held there stays with the words it was glued to.
    static void validateMarks(std::string_view output, std::string_view original, TextTarget target);
    // The last two sentences of a text, at most 1,200 characters: the context shown to a formatter.
    static std::string lastTwoSentences(std::string_view text);
    // Links, e-mail addresses, numbers and negations of a text, lower-cased and sorted.
    static std::vector<std::string> protectedLiterals(std::string_view text);

    // The instructions sent with a section: the system text for a style, and the user text around
    // the normalised section.
    static std::string systemText(TextStyle style);
    static std::string userText(std::string_view normalized, const std::string& context,
                                const std::vector<std::string>& vocabulary);

private:
    class GenerationDeadline;

    static bool hasUnexpectedWordCapital(std::string_view text);
    static unsigned defaultProcessorCount();

    std::string generate(const std::vector<PromptPiece>& prompt, int maxTokens, GenerationDeadline& deadline,
                         bool requireCompletion, const std::vector<FormattingGrammar::Slot>* wording,
                         const std::stop_token& stop);
    void freeHandles();

    std::mutex lock_;
    std::filesystem::path modelURL_;
    Options options_;
    llama_model* model_ = nullptr;
    llama_context* context_ = nullptr;
    std::unique_ptr<WordingVocabulary> wordingVocabulary_;
    // Set by `shutdown` before it waits for the lock; read by the load and the generation.
    std::atomic<bool> shutDown_{false};
};

}  // namespace parlanto::core

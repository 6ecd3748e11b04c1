/*
 * Runs the model behind one lock: prepare loads it and tries it with a one-token generation,
 * format takes a section through prompt, generation, validation and layout, and shutdown frees it.
 * Warm-up and formatting share generate, which reads the prompt in chunks and then adds one token
 * at a time. Because lock_ is held for the whole of a load or a generation, these are ended from
 * outside by signals that need no lock_: the stop token and shutDown_. GenerationDeadline joins
 * both with the time limit.
 */
#include "ParlantoCore/LocalFormatter/LocalFormatter.hpp"

#include <dlfcn.h>
#include <sched.h>
#include <ggml-backend.h>
#include <llama.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <optional>

#include "ParlantoCore/Contracts/VoiceError.hpp"
#include "ParlantoCore/LocalFormatter/ChatPrompt.hpp"
#include "ParlantoCore/LocalFormatter/FormatterWarmUpError.hpp"
#include "ParlantoCore/LocalFormatter/WordingSampler.hpp"
#include "ParlantoCore/FormattingGrammar/FormattingGrammar.hpp"
#include "ParlantoCore/ParagraphLayout/ParagraphLayout.hpp"
#include "platform/Concurrency/CancellationError.hpp"
#include "platform/Foundation/AllocatorThresholds.hpp"
#include "platform/Foundation/CharacterSet.hpp"

namespace parlanto::core {

using platform::concurrency::checkCancellation;

namespace {

constexpr int gpuLayers = 99;
constexpr uint32_t contextLength = 4096;
constexpr uint32_t batchSize = 512;
constexpr uint32_t microBatchSize = 256;
constexpr double generationSeconds = 8;
// The warm-up is the first generation after a load: it touches every weight once, which on a busy
// machine takes far longer than a formatting and says nothing about the model.
constexpr double warmUpSeconds = 60;
constexpr int maximumContextTokens = 4095;
// Must not exceed batchSize, the most tokens one llama_decode call takes.
constexpr int promptChunk = 512;
constexpr size_t pieceBuffer = 256;
constexpr const char* warmUpPrompt = "<|im_start|>user\nHallo<|im_end|>\n<|im_start|>assistant\n";

// The backends are the CPU libraries installed beside llama.cpp's own; they are found through the
// folder the ggml library was loaded from, and loaded once per process with the library's log
// already silenced.
void initialiseBackend() {
    static std::once_flag once;
    std::call_once(once, [] {
        llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
        Dl_info library{};
        if (dladdr(reinterpret_cast<void*>(&ggml_backend_load_all_from_path), &library) != 0 &&
            library.dli_fname != nullptr) {
            ggml_backend_load_all_from_path(std::filesystem::path(library.dli_fname).parent_path().c_str());
        } else {
            ggml_backend_load_all();
        }
        llama_backend_init();
        platform::foundation::keepLargeBlocksOnTheHeap();
    });
}

// The bytes as UTF-8 text, every invalid sequence replaced by U+FFFD.
std::string decodedUTF8(std::string_view bytes) {
    std::string text;
    icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size()))).toUTF8String(text);
    return text;
}

}  // namespace

// When one generation must stop: at a moment on the uptime clock, or once its task is cancelled.
// Shared by the generating code, the cancellation handler and llama.cpp's abort callback, which
// runs on the library's compute threads.
class LocalFormatter::GenerationDeadline {
public:
    // The end is fixed at construction, so the time for reading the prompt counts towards the
    // limit as well. Clock and flag are held by reference and must outlive the object.
    GenerationDeadline(const platform::concurrency::UptimeClock& clock, const std::atomic<bool>& shutDown,
                       double seconds = generationSeconds)
        : clock_(clock), shutDown_(shutDown), end_(clock.now() + seconds) {}

    void cancel() {
        std::lock_guard guard(lock_);
        cancelled_ = true;
    }

    bool isOver() {
        const double now = clock_.now();
        std::lock_guard guard(lock_);
        return cancelled_ || now >= end_ || shutDown_;
    }

    static bool abortCallback(void* deadline) { return static_cast<GenerationDeadline*>(deadline)->isOver(); }

private:
    const platform::concurrency::UptimeClock& clock_;
    const std::atomic<bool>& shutDown_;
    std::mutex lock_;
    bool cancelled_ = false;
    double end_;
};

LocalFormatter::LocalFormatter(std::filesystem::path modelURL) : LocalFormatter(std::move(modelURL), Options{}) {}

LocalFormatter::LocalFormatter(std::filesystem::path modelURL, Options options)
    : modelURL_(std::move(modelURL)), options_(options) {}

LocalFormatter::~LocalFormatter() { freeHandles(); }

unsigned LocalFormatter::defaultProcessorCount() {
    // The processors this process may run on (a CPU set or taskset confines it), not all the
    // machine has: more model threads than those only wait for each other.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0) {
        return static_cast<unsigned>(CPU_COUNT(&allowed));
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1;
}

// Expects lock_ to be held, or the object to be in destruction. The context goes before the model
// it was created from, once pending work has finished. Nulling the pointers makes a second call do
// nothing and lets prepare tell that a load is needed.
void LocalFormatter::freeHandles() {
    if (context_ != nullptr) {
        llama_synchronize(context_);
        llama_free(context_);
        context_ = nullptr;
    }
    wordingVocabulary_.reset();
    if (model_ != nullptr) {
        llama_model_free(model_);
        model_ = nullptr;
    }
}

void LocalFormatter::shutdown() {
    // Set before the lock is taken: a running load or generation holds lock_ and gives it up early
    // only because it sees this flag.
    shutDown_ = true;
    std::lock_guard guard(lock_);
    freeHandles();
}

void LocalFormatter::prepare(std::stop_token stop) {
    std::lock_guard guard(lock_);
    checkCancellation(stop);
    if (shutDown_) throw VoiceError::message("Lokale Formatierung ist beendet");
    if (context_ != nullptr) return;
    std::error_code error;
    if (!std::filesystem::exists(modelURL_, error)) throw VoiceError::message("Das lokale Formatierungsmodell fehlt");

    initialiseBackend();
    auto modelParameters = llama_model_default_params();
    modelParameters.n_gpu_layers = gpuLayers;
    // A load of gigabytes ends early when the preparation is cancelled or the formatter shut down.
    struct LoadAbort {
        const std::stop_token& stop;
        const std::atomic<bool>& shutDown;
    } loadAbort{stop, shutDown_};
    modelParameters.progress_callback = [](float, void* data) {
        const auto& load = *static_cast<const LoadAbort*>(data);
        return !load.stop.stop_requested() && !load.shutDown;
    };
    modelParameters.progress_callback_user_data = &loadAbort;
    llama_model* model = llama_model_load_from_file(modelURL_.c_str(), modelParameters);
    // A null model means either an aborted load or a failed one, so cancellation and shutdown are
    // ruled out first.
    if (model == nullptr) {
        checkCancellation(stop);
        if (shutDown_) throw VoiceError::message("Lokale Formatierung ist beendet");
        throw VoiceError::message("Das Formatierungsmodell konnte nicht geladen werden");
    }

    auto contextParameters = llama_context_default_params();
    // 4 processors give 2 threads, 12 give 8 instead of 10. The cast comes before the subtraction
    // so that 1 - 2 is -1 and clamps to 1 instead of wrapping around.
    const int threads = static_cast<int>(std::clamp(static_cast<int>(options_.activeProcessorCount) - 2, 1, 8));
    contextParameters.n_ctx = contextLength;
    contextParameters.n_batch = batchSize;
    contextParameters.n_ubatch = microBatchSize;
    contextParameters.n_threads = threads;
    contextParameters.n_threads_batch = threads;
    llama_context* context = llama_init_from_model(model, contextParameters);
    if (context == nullptr) {
        llama_model_free(model);
        throw VoiceError::message("Der lokale Modellkontext konnte nicht erstellt werden");
    }
    model_ = model;
    context_ = context;
    wordingVocabulary_ = std::make_unique<WordingVocabulary>(*llama_model_get_vocab(model));

    try {
        GenerationDeadline deadline(*options_.clock, shutDown_, warmUpSeconds);
        std::stop_callback onCancel(stop, [&deadline] { deadline.cancel(); });
        // One token with requireCompletion off, so a missing end marker is no error; the text is
        // dropped, only success counts.
        generate({{warmUpPrompt, true}}, 1, deadline, false, nullptr, stop);
    } catch (const VoiceError& error) {
        freeHandles();
        if (shutDown_ || stop.stop_requested()) throw;
        throw FormatterWarmUpError(error);
    } catch (...) {
        // Other exceptions pass unchanged, but the handles must go here too: a context_ left
        // behind would make the next prepare return as if the warm-up had succeeded.
        freeHandles();
        throw;
    }
    // A cancellation that arrives after the warm-up still throws, but the model stays loaded and
    // the next prepare returns early.
    checkCancellation(stop);
}

// Text in the original style, blank text and sections that needsModel turns down are answered
// before the model is looked at, so they work without prepare. For the rest, prompt, wording and
// validation must start from the same normalised string, or the output would be measured against
// another text.
std::string LocalFormatter::format(const std::string& text, TextStyle style, const std::string& context,
                                   const std::vector<std::string>& vocabulary, std::stop_token stop) {
    std::lock_guard guard(lock_);
    checkCancellation(stop);
    if (style == TextStyle::original) return text;
    if (platform::foundation::trimmingWhitespaceAndNewlines(text).empty()) return text;
    const std::string normalized = FormattingGrammar::normalizeSpacing(text);
    if (!needsModel(normalized, style)) return normalized;
    if (model_ == nullptr || context_ == nullptr) throw VoiceError::message("Lokale Formatierung ist nicht vorbereitet");

    if (model_ == nullptr) throw VoiceError::message("Modell fehlt");
    const auto prompt = chatPrompt(*model_, systemText(style), userText(normalized, context, vocabulary));
    const auto wording = FormattingGrammar::wording(normalized, vocabulary);

    GenerationDeadline deadline(*options_.clock, shutDown_);
    // Half a token per byte plus 64 spare, capped: 200 bytes give 164 tokens, and from 1,920 bytes
    // on the budget stays at 1,024.
    const int budget = std::min(static_cast<int>(normalized.size() / 2), 960) + 64;
    std::string generated;
    {
        // The inner scope ends the callback while deadline still exists; its destructor waits for
        // a cancel running on another thread.
        std::stop_callback onCancel(stop, [&deadline] { deadline.cancel(); });
        generated = generate(prompt, budget, deadline, true, &wording, stop);
    }
    checkCancellation(stop);
    return ParagraphLayout::apply(validate(generated, normalized, vocabulary, context), style);
}

// The caller holds lock_. With wording, WordingSampler chooses the tokens; without it the
// likeliest one is taken. When maxTokens runs out before the model ends its turn,
// requireCompletion decides between an error and the partial text.
std::string LocalFormatter::generate(const std::vector<PromptPiece>& prompt, int maxTokens,
                                     GenerationDeadline& deadline, bool requireCompletion,
                                     const std::vector<FormattingGrammar::Slot>* wording,
                                     const std::stop_token& stop) {
    if (model_ == nullptr || context_ == nullptr) throw VoiceError::message("Modell fehlt");
    const llama_vocab* vocabulary = llama_model_get_vocab(model_);
    if (vocabulary == nullptr) throw VoiceError::message("Modell fehlt");

    // Earlier prompts would otherwise stay in the context, take up its room and influence the new
    // output.
    llama_memory_clear(llama_get_memory(context_), true);
    llama_set_abort_callback(context_, &GenerationDeadline::abortCallback, &deadline);
    // The deadline belongs to the caller and is gone before the context is, so the callback must
    // be removed on every way out, exceptions included.
    struct AbortCallbackRemoval {
        llama_context* context;
        ~AbortCallbackRemoval() { llama_set_abort_callback(context, nullptr, nullptr); }
    } removal{context_};

    const auto tokens = promptTokens(*vocabulary, prompt);
    const auto count = static_cast<int32_t>(tokens.size());
    // promptTokens gives an empty list when the tokens did not fit. The budget is set aside
    // beforehand: with 164 tokens to generate, the prompt may have at most 3,931.
    if (count < 1 || count + maxTokens > maximumContextTokens)
        throw VoiceError::message("Formatierungsabschnitt überschreitet den Modellkontext");

    auto checkTime = [&] {
        checkCancellation(stop);
        if (deadline.isOver()) throw VoiceError::message("Lokale Formatierung hat das Zeitlimit erreicht");
    };
    // A prompt of 1,200 tokens goes in as 512, 512 and 176, with the deadline checked before each.
    for (int32_t start = 0; start < count; start += promptChunk) {
        checkTime();
        std::vector<llama_token> chunk(tokens.begin() + start, tokens.begin() + std::min(start + promptChunk, count));
        // Also non-zero when the abort callback stopped the computation midway, so a time limit
        // reached inside the call is reported as an interruption.
        if (llama_decode(context_, llama_batch_get_one(chunk.data(), static_cast<int32_t>(chunk.size()))) != 0)
            throw VoiceError::message("Lokale Formatierung wurde abgebrochen");
    }

    std::optional<WordingSampler> pinned;
    if (wording != nullptr) pinned.emplace(*wordingVocabulary_, *wording);
    const int32_t vocabularySize = llama_vocab_n_tokens(vocabulary);

    std::string collected;
    std::vector<char> piece(pieceBuffer);
    for (int step = 0; step < maxTokens; ++step) {
        checkTime();
        const float* logits = llama_get_logits_ith(context_, -1);
        llama_token token = 0;
        if (pinned) {
            const auto chosen = pinned->choose(logits);
            if (!chosen) throw VoiceError::message("Lokale Formatierung lieferte einen unvollständigen Abschnitt");
            token = *chosen;
            pinned->accept(token);
        } else {
            token = static_cast<llama_token>(std::max_element(logits, logits + vocabularySize) - logits);
        }
        // Checked before the token is turned into text, so the end marker never reaches the
        // output.
        if (llama_vocab_is_eog(vocabulary, token))
            return platform::foundation::trimmingWhitespaceAndNewlines(decodedUTF8(collected));

        int32_t size = llama_token_to_piece(vocabulary, token, piece.data(), static_cast<int32_t>(piece.size()), 0, false);
        // A negative size is the room needed: -300 enlarges the buffer to 300 bytes, which later
        // tokens keep using.
        if (size < 0) {
            piece.resize(static_cast<size_t>(-size));
            size = llama_token_to_piece(vocabulary, token, piece.data(), static_cast<int32_t>(piece.size()), 0, false);
            if (size < 0) throw VoiceError::message("Modelltext konnte nicht gelesen werden");
        }
        // Bytes are only gathered here, as a token may end in the middle of a UTF-8 character;
        // decoding piece by piece would replace both halves with U+FFFD.
        collected.append(piece.data(), static_cast<size_t>(size));
        if (llama_decode(context_, llama_batch_get_one(&token, 1)) != 0)
            throw VoiceError::message("Lokale Formatierung wurde abgebrochen");
    }
    if (requireCompletion) throw VoiceError::message("Lokale Formatierung lieferte einen unvollständigen Abschnitt");
    return decodedUTF8(collected);
}

}  // namespace parlanto::core

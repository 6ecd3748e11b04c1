// The local formatter's llama.cpp work on the tiny Qwen2-shaped model (or on the model that
// PARLANTO_FORMATTER_MODEL names), with the formatter's context settings and thread count:
// prompt processing, the time to the first generated token, generation bound to the section's
// wording in tokens per second with the time per token of the model's step and of constraining it,
// one whole `format` call, and the process's peak resident memory. Constraining runs both ways:
// llama.cpp's grammar sampler then the greedy one (0), and the formatter's wording sampler (1).
// Also one token's choice under the wording, by both, with the first token the grammar allows
// ranked first, 100th or below all others.
#include <benchmark/benchmark.h>
#include <llama.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <cstdlib>
#include <random>

#include "ParlantoCore/FormattingGrammar/FormattingGrammar.hpp"
#include "ParlantoCore/LocalFormatter/ChatPrompt.hpp"
#include "ParlantoCore/LocalFormatter/WordingSampler.hpp"
#include "ParlantoCore/LocalFormatter/LocalFormatter.hpp"

namespace {

using parlanto::core::FormattingGrammar;
using parlanto::core::LocalFormatter;
using parlanto::core::TextStyle;

const std::string section =
    "äh also ich wollte fragen ob wir das treffen morgen um drei machen können weil ich vorher noch beim arzt bin "
    "und danach direkt ins büro fahre wo wir dann die präsentation für den kunden durchgehen";

std::string modelPath() {
    const char* path = std::getenv("PARLANTO_FORMATTER_MODEL");
    return path != nullptr ? path : TINY_QWEN_MODEL_DIR "/tiny-qwen-long.gguf";
}

int formatterThreads() {
    return std::clamp(static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)) - 2, 1, 8);
}

// The model and a context as the formatter makes them; created once. Preparing a formatter first
// loads the backends and silences the library's log.
struct Engine {
    llama_model* model;
    llama_context* context;
    std::vector<llama_token> prompt;
    std::string grammar;
    std::vector<FormattingGrammar::Slot> slots;
    std::optional<parlanto::core::WordingVocabulary> texts;

    Engine() {
        LocalFormatter(modelPath()).prepare({});
        auto modelParameters = llama_model_default_params();
        modelParameters.n_gpu_layers = 99;
        model = llama_model_load_from_file(modelPath().c_str(), modelParameters);
        auto contextParameters = llama_context_default_params();
        contextParameters.n_ctx = 4096;
        contextParameters.n_batch = 512;
        contextParameters.n_ubatch = 256;
        contextParameters.n_threads = contextParameters.n_threads_batch = formatterThreads();
        context = llama_init_from_model(model, contextParameters);
        const auto normalized = FormattingGrammar::normalizeSpacing(section);
        prompt = parlanto::core::promptTokens(
            *llama_model_get_vocab(model),
            parlanto::core::chatPrompt(*model, LocalFormatter::systemText(TextStyle::cleaned),
                                       LocalFormatter::userText(normalized, "", {})));
        grammar = FormattingGrammar::make(normalized, {});
        slots = FormattingGrammar::wording(normalized, {});
        texts.emplace(*llama_model_get_vocab(model));
    }

    void decodePrompt() {
        llama_memory_clear(llama_get_memory(context), true);
        for (size_t start = 0; start < prompt.size(); start += 512) {
            const auto count = static_cast<int32_t>(std::min<size_t>(512, prompt.size() - start));
            llama_decode(context, llama_batch_get_one(prompt.data() + start, count));
        }
    }
};

Engine& engine() {
    static Engine shared;
    return shared;
}

void reportPeakMemory(benchmark::State& state) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peakRSS_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    state.counters["threads"] = formatterThreads();
}

void promptProcessing(benchmark::State& state) {
    auto& e = engine();
    for (auto _ : state) e.decodePrompt();
    state.counters["promptTokens"] = static_cast<double>(e.prompt.size());
    state.counters["tokensPerSecond"] =
        benchmark::Counter(static_cast<double>(e.prompt.size() * state.iterations()), benchmark::Counter::kIsRate);
    reportPeakMemory(state);
}
BENCHMARK(promptProcessing)->Unit(benchmark::kMillisecond)->UseRealTime();

// One way of constraining the tokens to the section's wording: llama.cpp's grammar sampler in a
// chain before the greedy one, or the formatter's wording sampler.
class Constraint {
public:
    Constraint(Engine& e, bool wording) {
        if (wording) {
            sampler_.emplace(*e.texts, e.slots);
            return;
        }
        chain_ = llama_sampler_chain_init(llama_sampler_chain_default_params());
        llama_sampler_chain_add(chain_, llama_sampler_init_grammar(llama_model_get_vocab(e.model), e.grammar.c_str(), "root"));
        llama_sampler_chain_add(chain_, llama_sampler_init_greedy());
    }
    ~Constraint() {
        if (chain_ != nullptr) llama_sampler_free(chain_);
    }
    Constraint(const Constraint&) = delete;
    Constraint& operator=(const Constraint&) = delete;

    llama_token next(llama_context* context) {
        if (chain_ != nullptr) return llama_sampler_sample(chain_, context, -1);
        const auto token = *sampler_->choose(llama_get_logits_ith(context, -1));
        sampler_->accept(token);
        return token;
    }
    // One choice from `logits`, accepted by neither.
    llama_token choose(const std::vector<float>& logits, int32_t size) {
        if (sampler_) return *sampler_->choose(logits.data());
        std::vector<llama_token_data> candidates(static_cast<size_t>(size));
        for (llama_token token = 0; token < size; ++token) candidates[static_cast<size_t>(token)] = {token, logits[static_cast<size_t>(token)], 0.0f};
        llama_token_data_array all{candidates.data(), candidates.size(), -1, false};
        llama_sampler_apply(chain_, &all);
        return all.data[all.selected].id;
    }
    llama_sampler* grammar() const { return llama_sampler_chain_get(chain_, 0); }

private:
    llama_sampler* chain_ = nullptr;
    std::optional<parlanto::core::WordingSampler> sampler_;
};

// From the cleared context to the first token sampled under the wording.
void timeToFirstToken(benchmark::State& state) {
    auto& e = engine();
    for (auto _ : state) {
        e.decodePrompt();
        Constraint constraint(e, state.range(0) == 1);
        benchmark::DoNotOptimize(constraint.next(e.context));
    }
    reportPeakMemory(state);
}
BENCHMARK(timeToFirstToken)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Greedy generation under the wording after the prompt, until the end of the section: the time per
// token of the model's step and of choosing the token.
void generation(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    auto& e = engine();
    const auto* vocabulary = llama_model_get_vocab(e.model);
    size_t generated = 0;
    double choosing = 0;
    double decoding = 0;
    for (auto _ : state) {
        state.PauseTiming();
        e.decodePrompt();
        Constraint constraint(e, state.range(0) == 1);
        state.ResumeTiming();
        for (int step = 0; step < 1024; ++step) {
            const auto begin = Clock::now();
            llama_token token = constraint.next(e.context);
            const auto chosen = Clock::now();
            choosing += std::chrono::duration<double, std::milli>(chosen - begin).count();
            if (llama_vocab_is_eog(vocabulary, token)) break;
            llama_decode(e.context, llama_batch_get_one(&token, 1));
            decoding += std::chrono::duration<double, std::milli>(Clock::now() - chosen).count();
            ++generated;
        }
    }
    state.counters["tokensPerSecond"] = benchmark::Counter(static_cast<double>(generated), benchmark::Counter::kIsRate);
    state.counters["constrainMsPerToken"] = generated > 0 ? choosing / static_cast<double>(generated) : 0;
    state.counters["modelMsPerToken"] = generated > 0 ? decoding / static_cast<double>(generated) : 0;
    reportPeakMemory(state);
}
BENCHMARK(generation)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void formatCall(benchmark::State& state) {
    static LocalFormatter formatter(modelPath());
    formatter.prepare({});
    for (auto _ : state) {
        try {
            benchmark::DoNotOptimize(formatter.format(section, TextStyle::cleaned, "", {}, {}));
        } catch (const std::exception& error) {
            state.SkipWithError(error.what());
            break;
        }
    }
    reportPeakMemory(state);
}
BENCHMARK(formatCall)->Unit(benchmark::kMillisecond)->UseRealTime();

// Logits that rank `rank` tokens the grammar rejects above the first one it allows.
std::vector<float> logitsRanking(llama_sampler* grammar, int32_t size, size_t rank) {
    std::vector<llama_token_data> candidates;
    for (llama_token token = 0; token < size; ++token) candidates.push_back({token, 0.0f, 0.0f});
    llama_token_data_array all{candidates.data(), candidates.size(), -1, false};
    llama_sampler_apply(grammar, &all);
    std::vector<llama_token> allowed, rejected;
    for (const auto& candidate : candidates) (std::isinf(candidate.logit) ? rejected : allowed).push_back(candidate.id);
    std::shuffle(rejected.begin(), rejected.end(), std::mt19937(5));
    rank = std::min(rank, rejected.size());
    std::vector<llama_token> order(rejected.begin(), rejected.begin() + static_cast<std::ptrdiff_t>(rank));
    order.insert(order.end(), allowed.begin(), allowed.end());
    order.insert(order.end(), rejected.begin() + static_cast<std::ptrdiff_t>(rank), rejected.end());
    std::vector<float> logits(static_cast<size_t>(size));
    for (size_t position = 0; position < order.size(); ++position) logits[static_cast<size_t>(order[position])] = -static_cast<float>(position);
    return logits;
}

// One token chosen under the section's wording: range(0) is the allowed token's rank, range(1) 0
// for llama.cpp's grammar and greedy samplers and 1 for the wording sampler.
void grammarSampling(benchmark::State& state) {
    auto& e = engine();
    const auto size = llama_vocab_n_tokens(llama_model_get_vocab(e.model));
    Constraint grammar(e, false);
    const auto logits = logitsRanking(grammar.grammar(), size, static_cast<size_t>(state.range(0)));
    Constraint constraint(e, state.range(1) == 1);
    for (auto _ : state) benchmark::DoNotOptimize(constraint.choose(logits, size));
}
BENCHMARK(grammarSampling)->ArgsProduct({{0, 100, 1'000'000}, {0, 1}})->Unit(benchmark::kMillisecond);

}  // namespace

/*
 * Renders a scripted conversation to 16 kHz samples, together with a reference of who speaks when.
 * say() only queues utterances; render() has espeak-ng speak them, places them on one time line by
 * their gaps and mixes them. The speech is cached for the whole process, so conversations that
 * share sentences do not synthesise them again. The last function writes the TorchScript source of
 * a detector that sorts audio frames into bands of pitch.
 */
#include "tests/support/SpokenConversation.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "Sonavox/Shared/AudioConverter.hpp"
#include "tests/support/CommandOutput.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace testsupport {
namespace {

constexpr double sampleRate = 16000;
// Samples at or below this level count as silence when an utterance is trimmed.
constexpr float silenceLevel = 0.01f;
constexpr double trailingSilence = 0.3;

const std::array<std::string, 4> germanSentences = {
    "Guten Morgen, hast du den Bericht schon gelesen?",
    "Ja, ich habe ihn gestern Abend durchgesehen.",
    "Dann können wir die Zahlen heute besprechen.",
    "Das Treffen beginnt um zehn Uhr im kleinen Saal.",
};
const std::array<std::string, 4> englishSentences = {
    "Good morning, did you read the report already?",
    "Yes, I went through it last night.",
    "Then we can go over the numbers today.",
    "The meeting starts at ten in the small room.",
};

// Relies on the names in voices(), where the German ones begin with "de". The index must be valid,
// as it is not checked here.
bool speaksGerman(int voice) { return SpokenConversation::voices()[voice].name.starts_with("de"); }

// The utterance at 16 kHz, cut to its non-silent extent.
std::vector<float> synthesise(int voice, const std::string& text) {
    // Each call has its own folder, so utterances spoken side by side can use the same file name.
    const TemporaryDirectory folder;
    const auto file = folder.path() / "utterance.wav";
    const auto& settings = SpokenConversation::voices()[voice];
    commandOutput({"espeak-ng", "-v", settings.name, "-p", std::to_string(settings.pitch), "-w", file.string(), text});
    auto samples = sonavox::AudioConverter().resampleAudioFile(file);
    const auto loud = [](float sample) { return std::abs(sample) > silenceLevel; };
    const auto first = std::find_if(samples.begin(), samples.end(), loud);
    // The base of the reverse iterator lies one past the last loud sample, which makes it the end
    // of the range. If no sample is loud, first is the end and last the beginning, and the check
    // below throws.
    const auto last = std::find_if(samples.rbegin(), samples.rend(), loud).base();
    if (first >= last) throw std::runtime_error("espeak-ng spoke nothing for \"" + text + "\"");
    return {first, last};
}

using UtteranceKey = std::pair<int, std::string>;

// The utterances, each synthesised once per process; the missing ones are spoken side by side.
std::vector<const std::vector<float>*> spoken(const std::vector<UtteranceKey>& keys) {
    static std::mutex mutex;
    static std::map<UtteranceKey, std::vector<float>> cache;
    // Held during synthesis too, so a second caller waits and then finds the finished utterances
    // instead of speaking them again.
    const std::lock_guard lock(mutex);
    std::map<UtteranceKey, std::future<std::vector<float>>> pending;
    for (const auto& key : keys) {
        // Looking in pending as well keeps a sentence that occurs twice in one request from being
        // spoken twice.
        if (!cache.contains(key) && !pending.contains(key)) {
            pending.emplace(key, std::async(std::launch::async, synthesise, key.first, key.second));
        }
    }
    // get() rethrows an error of the synthesis, and an utterance that failed is not cached, so a
    // later call tries it again.
    for (auto& [key, audio] : pending) cache.emplace(key, audio.get());
    std::vector<const std::vector<float>*> result;
    // The pointers stay valid after the lock is released, because inserting into a std::map does
    // not move its entries and none is erased.
    for (const auto& key : keys) result.push_back(&cache.at(key));
    return result;
}

}  // namespace

const std::array<SpokenConversation::Voice, SpokenConversation::voiceCount>& SpokenConversation::voices() {
    static const std::array<Voice, voiceCount> voices = {{
        {"de+m3", 20},
        {"en-us+m1", 99},
        {"en-us+f2", 75},
        {"de+f5", 99},
    }};
    return voices;
}

// One edge fewer than there are voices, which divides the pitch range into as many bands as
// voices.
const std::array<double, SpokenConversation::voiceCount - 1>& SpokenConversation::pitchBandEdges() {
    static const std::array<double, voiceCount - 1> edges = {120, 190, 300};
    return edges;
}

std::string SpokenConversation::label(int voice) { return std::to_string(voice); }

SpokenConversation SpokenConversation::standard(int voices, bool overlaps) {
    if (voices < 2 || voices > voiceCount) throw std::invalid_argument("a standard conversation has 2 to 4 voices");
    static constexpr std::array<int, 8> order = {0, 1, 2, 3, 1, 0, 3, 2};
    static constexpr std::array<double, 4> pauses = {0.5, 0.3, 0.8, 0.6};
    SpokenConversation conversation;
    int previous = -1;
    for (std::size_t turn = 0; turn < order.size(); ++turn) {
        // The remainder folds the order onto the voices in use: with two voices it becomes 0, 1,
        // 0, 1, 1, 0, 1, 0.
        const int voice = order[turn] % voices;
        const auto& sentences = speaksGerman(voice) ? germanSentences : englishSentences;
        // Picks turns 2 and 5, and no voice may overlap its own previous utterance.
        const bool overlapping = overlaps && turn % 3 == 2 && voice != previous;
        // A negative gap starts the turn 0.4 s before the previous one ends. The first turn has a
        // gap of 0.5, so the recording opens with half a second of silence.
        conversation.say(voice, sentences[turn % sentences.size()], overlapping ? -0.4 : pauses[turn % pauses.size()]);
        previous = voice;
    }
    return conversation;
}

SpokenConversation& SpokenConversation::say(int voice, std::string text, double gap) {
    if (voice < 0 || voice >= voiceCount) throw std::invalid_argument("no voice " + std::to_string(voice));
    utterances_.push_back({voice, std::move(text), gap});
    return *this;
}

SpokenConversation::Rendered SpokenConversation::render() const {
    std::vector<UtteranceKey> keys;
    for (const auto& utterance : utterances_) keys.emplace_back(utterance.voice, utterance.text);
    const auto audio = spoken(keys);

    Rendered rendered;
    std::vector<std::size_t> starts;
    std::size_t previousEnd = 0;
    std::size_t total = 0;
    for (std::size_t i = 0; i < utterances_.size(); ++i) {
        const auto offset = static_cast<std::int64_t>(std::llround(utterances_[i].gap * sampleRate));
        // The gap counts from the end of the previous utterance: if that is sample 40000, a gap of
        // -0.4 gives an offset of -6400 and a start at 33600, or 2.1 s. The arithmetic is signed,
        // and a start before the recording is moved to 0.
        const auto start = static_cast<std::size_t>(std::max<std::int64_t>(0, static_cast<std::int64_t>(previousEnd) + offset));
        starts.push_back(start);
        previousEnd = start + audio[i]->size();
        // A short utterance that overlaps a long one may end first, so the last end is not
        // necessarily the greatest.
        total = std::max(total, previousEnd);
        rendered.reference.push_back({label(utterances_[i].voice), start / sampleRate, previousEnd / sampleRate});
    }
    rendered.samples.assign(total + static_cast<std::size_t>(trailingSilence * sampleRate), 0.0f);
    for (std::size_t i = 0; i < utterances_.size(); ++i) {
        // Added rather than assigned, so that overlapping voices are both heard.
        for (std::size_t n = 0; n < audio[i]->size(); ++n) rendered.samples[starts[i] + n] += (*audio[i])[n];
    }
    return rendered;
}

// Returns the source of a method that gives each frame, one per 160 samples, the number of its
// pitch band, or -1 if it is quiet or has no clear pitch. The band is the count of edges at or
// below the frequency: with edges 120, 190 and 300, a period of 80 samples is 200 Hz and falls
// into band 2.
std::string pitchBandSource(const std::vector<double>& upperEdges) {
    std::string edges;
    for (const double edge : upperEdges) edges += (edges.empty() ? "" : ", ") + std::to_string(edge);
    // This is the YIN method: a window of 400 samples is compared with itself at each lag, and the
    // first normalised difference under 0.2 is followed down to its minimum. Lags below 32 are
    // ruled out, which limits the pitch to 500 Hz, and the longest, 267, allows about 60 Hz. The
    // transform length of 1024 exceeds the 668 samples of a segment, so the correlation does not
    // wrap round. Changing the window or the lags must keep that true.
    return R"(
def pitch_bands(self, audio):
    window = 400
    lags = 268
    frames = audio.size(1) // 160 + 1
    signal = torch.cat([audio[0], torch.zeros(160 + window + lags)])
    positions = (torch.arange(frames) * 160).unsqueeze(1) + torch.arange(window + lags).unsqueeze(0)
    segments = signal[positions]
    heads = segments[:, 0:window]
    spectrum = torch.fft_rfft(segments, 1024, 1) * torch.conj(torch.fft_rfft(heads, 1024, 1))
    cross = torch.fft_irfft(spectrum, 1024, 1)[:, 0:lags]
    squares = torch.cat([torch.zeros(frames, 1), torch.cumsum(segments * segments, 1)], 1)
    energies = squares[:, window:window + lags] - squares[:, 0:lags]
    difference = torch.clamp(energies[:, 0:1] + energies - 2.0 * cross, min=0.0)
    running = torch.cumsum(difference[:, 1:], 1)
    normalised = torch.cat([torch.ones(frames, 1), difference[:, 1:] * torch.arange(1, lags).float() / torch.clamp(running, min=1e-12)], 1)
    below = normalised < 0.2
    below[:, 0:32] = False
    voiced = below.any(1)
    lag = torch.argmax(below.int(), 1)
    for step in range(lags):
        following = torch.clamp(lag + 1, max=lags - 1)
        descending = (normalised.gather(1, following.unsqueeze(1)) < normalised.gather(1, lag.unsqueeze(1))).squeeze(1) & (following > lag)
        if not bool(descending.any()):
            break
        lag = torch.where(descending, following, lag)
    loud = torch.sqrt((heads * heads).mean(1)) >= 0.02
    frequency = 16000.0 / torch.clamp(lag, min=1).float()
    band = (frequency.unsqueeze(1) >= torch.tensor([)" + edges + R"(]).unsqueeze(0)).long().sum(1)
    return torch.where(voiced & loud, band, torch.full_like(band, -1))
)";
}

}  // namespace testsupport

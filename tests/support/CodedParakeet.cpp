/*
 * Writes Parakeet model sets as short generated Python sources, so that transcribing coded audio
 * has a known answer. The option methods only record their settings; `encoderSource` and `write`
 * turn them into source text, and `writeVocabulary` asks `piece` for the text of each id. At
 * decode time `encode` puts flag, id and duration into channels of each frame, and the joint reads
 * them back. Options must be set before `write` or `load`, and channel positions and sizes must
 * agree across the sources.
 */
#include "tests/support/CodedParakeet.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "Sonavox/ModelNames/RecognitionModelNames.hpp"
#include "platform/Foundation/CharacterSet.hpp"
#include "platform/Foundation/UnicodeScalars.hpp"
#include "tests/support/CodedModelSource.hpp"
#include "tests/support/CodedSpeech.hpp"
#include "tests/support/FixtureModel.hpp"

namespace testsupport {
namespace {

namespace fs = std::filesystem;
namespace names = sonavox::ModelNames;
using DataType = platform::coreml::MLMultiArrayDataType;

constexpr std::string_view wordBoundary = "\u2581";
constexpr std::int64_t windowSamples = 240000;
constexpr std::int64_t melBins = 128;
// A full window gives 240000 / 160 + 1 = 1501 mel frames, and those give 1500 / 8 + 1 = 188
// encoder frames.
constexpr std::int64_t melFrames = windowSamples / 160 + 1;
constexpr std::int64_t encoderFrames = (melFrames - 1) / 8 + 1;
constexpr std::int64_t decoderHiddenSize = 640;

// `to_chars` gives the shortest text that reads back as the same float, whatever the locale. It
// writes 1.0f as "1", and the float() around it keeps the value a float in the generated source.
std::string number(float value) {
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return "float(" + std::string(text, end) + ")";
}

std::string stem(const std::string& fileName) { return fs::path(fileName).stem().string(); }

}  // namespace

CodedParakeetVersion CodedParakeetVersion::v3(sonavox::ParakeetEncoderPrecision precision) {
    return {std::string(names::ASR::preprocessorFile), std::string(sonavox::encoderFileName(precision)),
            std::string(names::ASR::decoderFile),      std::string(names::ASR::jointV3File),
            std::string(names::ASR::vocabularyFile),   8192, 1024, 2, 4};
}

CodedParakeetVersion CodedParakeetVersion::v2() {
    return {std::string(names::ASR::preprocessorFile), std::string(names::ASR::encoderFile),
            std::string(names::ASR::decoderFile),      std::string(names::ASR::jointFile),
            std::string(names::ASR::vocabularyFile),   1024, 1024, 2, 0};
}

// Without an encoder file, `write` puts the encoding into the preprocessor. The hidden size of 512
// moves the frame-valid flag to channel 511.
CodedParakeetVersion CodedParakeetVersion::tdtCtc110m() {
    return {std::string(names::ASR::preprocessorFile), std::nullopt,
            std::string(names::ASR::decoderFile),      std::string(names::ASR::jointFile),
            std::string(names::ASR::vocabularyFile),   1024, 512, 1, 0};
}

CodedParakeetVersion CodedParakeetVersion::tdtJa() {
    return {std::string(names::TDTJa::preprocessorFile), std::string(names::TDTJa::encoderFile),
            std::string(names::TDTJa::decoderFile),      std::string(names::TDTJa::jointFile),
            std::string(names::TDTJa::vocabularyFile),   3072, 1024, 2, 0};
}

CodedParakeet::CodedParakeet(CodedParakeetVersion version) : version_(std::move(version)) {}

CodedParakeet& CodedParakeet::piece(int id, std::string piece) {
    if (id < 0 || id >= version_.blankId) throw std::invalid_argument("vocabulary id out of range: " + std::to_string(id));
    pieces_[id] = std::move(piece);
    return *this;
}

CodedParakeet& CodedParakeet::vocabularyAsObject() {
    vocabularyAsObject_ = true;
    return *this;
}

CodedParakeet& CodedParakeet::tokenProbability(float probability) {
    tokenProbability_ = probability;
    return *this;
}

// The ids become elements of a tensor literal in the encoder source. A second call replaces the
// first rule instead of adding to it.
CodedParakeet& CodedParakeet::dropping(std::set<int> tokenIds, int fromWindowFrame) {
    if (tokenIds.empty()) throw std::invalid_argument("dropping needs at least one token id");
    dropping_ = Dropping{std::move(tokenIds), fromWindowFrame};
    return *this;
}

CodedParakeet& CodedParakeet::emptyDecode(int firstEncoderLength, int lastEncoderLength) {
    emptyDecode_ = std::pair(firstEncoderLength, lastEncoderLength);
    return *this;
}

CodedParakeet& CodedParakeet::repeatingLastToken() {
    repeatingLastToken_ = true;
    return *this;
}

// Cut ids reach 2999, so the blank id must be at least 3000: sets with 3072 or 8192 pass, those
// with 1024 throw.
CodedParakeet& CodedParakeet::disagreeing(unsigned seed) {
    if (version_.blankId <= cutHead(999)) throw std::invalid_argument("a disagreeing set needs ids for its cut pieces");
    disagreeing_ = seed;
    return *this;
}

CodedParakeet& CodedParakeet::disagreeingWidely(unsigned seed) {
    if (version_.blankId <= heardAlone(999)) throw std::invalid_argument("a widely disagreeing set needs ids for its cut pieces");
    // Cannot throw here, because its limit is lower than the one just checked.
    disagreeing(seed);
    widely_ = true;
    return *this;
}

std::string CodedParakeet::piece(int id) const {
    // In a disagreeing set these ids read as cuts even where a piece was set for them. The
    // thousands digit picks the kind: 1 and 3 are tails, 2 and 4 heads. id % 1000 lies below this
    // range, so the recursion ends after one step. If the whole piece is "▁abcde", kind 1 reads
    // "cde", kind 2 "▁abc", kind 3 "bcde" and kind 4 "▁a".
    if (disagreeing_ && id >= cutTail(0) && id < (widely_ ? cutHeadEarlier(1000) : cutHead(1000))) {
        const int kind = id / 1000;
        const bool tail = kind % 2 == 1;
        auto whole = piece(id % 1000);
        const bool marked = whole.starts_with(wordBoundary);
        const auto scalars = platform::foundation::unicodeScalars(marked ? whole.substr(wordBoundary.size()) : whole);
        // Halves overlap at an odd count; thirds split the piece, a lone scalar going whole to both.
        const auto half = (scalars.size() + 1) / 2;
        const auto third = std::min(scalars.size() - 1, std::max<std::size_t>(1, scalars.size() / 3));
        const auto from = kind <= 2 ? scalars.size() - half : (scalars.size() < 2 ? 0 : third);
        const auto to = kind <= 2 ? half : (scalars.size() < 2 ? 1 : third);
        return tail ? platform::foundation::utf8(std::u32string_view(scalars).substr(from))
                    : (marked ? std::string(wordBoundary) : "") + platform::foundation::utf8(std::u32string_view(scalars).substr(0, to));
    }
    if (widely_ && id >= heardAlone(0) && id < heardAlone(1000)) return std::string(wordBoundary) + piece(id % 1000);
    const auto found = pieces_.find(id);
    return found != pieces_.end() ? found->second : std::string(wordBoundary) + "w" + std::to_string(id);
}

std::string CodedParakeet::text(const std::vector<int>& ids) const {
    std::string joined;
    // Pieces are joined before the marks are replaced, so one without a mark attaches to the word
    // before it: "▁ab", "c", "▁d" gives "abc d".
    for (const int id : ids) joined += piece(id);
    std::string text;
    for (std::size_t i = 0; i < joined.size();) {
        if (joined.compare(i, wordBoundary.size(), wordBoundary) == 0) {
            text += ' ';
            i += wordBoundary.size();
        } else {
            text += joined[i++];
        }
    }
    const auto first = text.find_first_not_of(" \t");
    // No ids, or blanks alone, end here; the substr below would throw on npos.
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The steps are appended in a fixed order: held chords shrink to one flag, then tokens are
// dropped, windows emptied, windows varied, the last token echoed and the channels written. Each
// step works on the `flag`, `token` and `duration` left by the one before.
std::string CodedParakeet::encoderSource() const {
    const auto hidden = std::to_string(version_.encoderHiddenSize);
    // The pieces that continue a word, and of them those of marks alone and those with letters.
    std::string continuationIds = "-1";
    // Each list starts with -1 so that its tensor literal is never empty. In the wide source
    // `following` is -1 for the window's last token, and finding that among the continuing ids
    // keeps the token from counting as a word of one piece.
    std::string markIds = "-1";
    std::string letterPieceIds = "-1";
    // An uncut id without a set piece starts with the boundary mark, so looking through `pieces_`
    // is enough. A piece "." goes to the marks and "ing" to the letters, and both to the
    // continuing ids.
    for (const auto& [id, text] : pieces_) {
        if (text.starts_with(wordBoundary)) continue;
        const bool letters = std::ranges::any_of(platform::foundation::unicodeScalars(text), platform::foundation::isAlphanumeric);
        for (auto* ids : {&continuationIds, letters ? &letterPieceIds : &markIds}) *ids += ", " + std::to_string(id);
    }
    // Example: a chord of duration 4 has two frames left when the window begins. `left` becomes 2,
    // and a token flagged at frame 3 lies in flag[2:4], so the duration is cut from 4 to 2; with
    // nothing flagged there it stays 4. Repeated tokens of duration 1 keep all their flags.
    std::string source = codedFramesSource(version_.blankId) + R"(
def encode(self, mel, mel_length):
    flag, token, duration, length = self.frames(mel, mel_length)
    count = flag.size(0)
    # A chord sounding over several frames gives its token once, at its first frame in the window: the
    # frames after it sound the word already given. A window that begins inside a chord reads it at
    # frame 0 as lasting only the frames left of it when its full length would jump over the next word.
    same = flag[:-1] & (token[:-1] == token[1:]) & (duration[:-1] == duration[1:])
    continued = torch.cat([torch.zeros_like(flag[0:1]), same])
    left = 1
    while left < count and left < 4 and bool(continued[left]):
        left += 1
    flag = flag & ~(continued & (duration >= 2))
    if left < int(duration[0]) and bool(flag[left:int(duration[0])].any()):
        duration = torch.cat([torch.clamp(duration[0:1], 0, left), duration[1:]])
    frame = torch.arange(count)
    valid = frame < length
)";
    // Runs after chords are reduced to their first frame, so a chord that starts before the limit
    // survives whole even if it sounds beyond it. On a cleared frame the joint gives blank.
    if (dropping_) {
        std::string ids;
        for (const int id : dropping_->tokenIds) ids += (ids.empty() ? "" : ", ") + std::to_string(id);
        source += "    dropped = torch.tensor([" + ids + "]).long()\n"
                  "    flag = flag & ~((frame >= " + std::to_string(dropping_->fromWindowFrame) +
                  ") & torch.isin(token, dropped))\n";
    }
    // Both ends are inclusive, so (188, 188) silences full windows only. The flags are cleared,
    // but the returned length stays as it was.
    if (emptyDecode_) {
        source += "    if bool(((length >= " + std::to_string(emptyDecode_->first) + ") & (length <= " +
                  std::to_string(emptyDecode_->second) + "))[0]):\n"
                  "        flag = torch.zeros_like(flag)\n";
    }
    // The draws depend only on the seed, the window's tokens with their frames, and its length, so
    // the same window decodes the same way every time. `shift` is -1, 0 or 1 for the whole window,
    // so moved tokens cannot collide. For token 17 near the start, fate 1 loses it, fate 2 makes
    // it 1017 and, in the wide form, fate 3 makes it 3017; near the end the cuts are 2017 and
    // 4017.
    if (disagreeing_) {
        // In the source, the modulo before the large multiplier keeps the seed below 2^31, so the
        // product stays under 2^62 and fits a 64-bit integer.
        source += "    seed = " + std::to_string(*disagreeing_ % 2147483647u) + "\n" + R"(    end = int(length[0])
    present = flag & valid
    heard = torch.where(present, token * 7 + frame + 1, torch.zeros_like(token))
    seed = ((seed * 31 + int(heard.sum())) % 2147483647 * 17 + end) % 2147483647
    seed = (seed * 1103515245 + 12345) % 2147483648
)" + std::string(widely_ ? R"(    shift = (seed >> 16) % 3 - 1
    fate = torch.div((frame * 2654435761 + token * 40503 + seed) % 2147483648, 65536, rounding_mode='floor') % 5
    target = frame + shift
    edge = (target < 4) | (target >= end - 4)
    kept = present & (target >= 0) & (target < end) & ~(edge & (fate == 1))
    if (seed >> 8) % 8 == 0:
        kept = torch.zeros_like(kept)
    cutting = edge & ((fate == 2) | (fate == 3)) & (token < 1000)
    later = (fate == 3).long() * 2000
    piece = token + cutting.long() * (torch.where(target < 4, torch.full_like(token, 1000), torch.full_like(token, 2000)) + later)
    # Within a second of either end a window may also miss a mark or a word of one piece, or hear a
    # piece that continues a word as a word of its own.
    near = (target < 13) | (target >= end - 13)
    chance = torch.div((frame * 97 + token * 193 + seed) % 2147483648, 1024, rounding_mode='floor') % 8
    following = torch.full_like(token, -1)
    following[frame[present]] = torch.cat([token[present][1:], torch.tensor([-1]).long()])
    continuing = torch.tensor([)" + continuationIds + R"(]).long()
    onePiece = (~torch.isin(token, continuing)) & (~torch.isin(following, continuing))
    mark = torch.isin(token, torch.tensor([)" + markIds + R"(]).long())
    kept = kept & ~(near & (chance == 1) & (mark | onePiece))
    alone = near & (chance == 2) & (~cutting) & torch.isin(token, torch.tensor([)" + letterPieceIds + R"(]).long())
    piece = torch.where(alone, token + 5000, piece)
)" : R"(    shift = (seed >> 16) % 3 - 1
    fate = torch.div((frame * 2654435761 + token * 40503 + seed) % 2147483648, 65536, rounding_mode='floor') % 4
    target = frame + shift
    edge = (target < 4) | (target >= end - 4)
    kept = present & (target >= 0) & (target < end) & ~(edge & (fate == 1))
    cutting = edge & (fate == 2) & (token < 1000)
    piece = token + cutting.long() * torch.where(target < 4, torch.full_like(token, 1000), torch.full_like(token, 2000))
)") + R"(    place = target[kept]
    flag = torch.zeros_like(flag)
    flag[place] = True
    moved = torch.zeros_like(token)
    moved[place] = piece[kept]
    token = moved
    movedDuration = torch.zeros_like(duration)
    movedDuration[place] = duration[kept]
    duration = movedDuration
)";
    }
    // Comes after the moves and cuts, so the echo copies the last token as this window hears it.
    // With the last flag at frame 40, frame 41 gets the same id with duration 1. A window without
    // tokens has `last` = -1 and gets no echo, nor does one whose last token sits on its final
    // valid frame.
    if (repeatingLastToken_) {
        source += R"(    marked = torch.where(flag & valid, frame, torch.full_like(frame, -1))
    last = int(marked.max())
    if last >= 0 and last + 1 < count and bool(valid[last + 1]) and not bool(flag[last + 1]):
        echo = frame == last + 1
        flag = flag | echo
        token = torch.where(echo, token[last], token)
        duration = torch.where(echo, torch.ones_like(duration), duration)
)";
    }
    // Multiplying by the flag clears id and duration on silent frames. The valid flag in the last
    // channel lets the joint refuse a token that lies past the length.
    source += "    encoder = torch.zeros(1, " + hidden + ", count)\n"
              "    encoder[0, 0] = flag.float()\n"
              "    encoder[0, 1] = (token * flag).float()\n"
              "    encoder[0, 2] = (duration * flag).float()\n"
              "    encoder[0, " + hidden + " - 1] = valid.float()\n"
              "    return encoder, length.int()\n";
    return source;
}

std::filesystem::path CodedParakeet::write(const fs::path& folder) const {
    fs::create_directories(folder);
    const std::int64_t hidden = version_.encoderHiddenSize;
    const std::int64_t layers = version_.decoderLayers;
    const auto blank = std::to_string(version_.blankId);

    FixtureModel preprocessor(stem(version_.preprocessorFile));
    preprocessor.rangedInput("audio_signal", DataType::float32, {1, windowSamples}, {{1, 1}, {1, windowSamples}})
        .input("audio_length", DataType::int32, {1});
    // Split and fused sets run the same `features` and `encode` methods and so decode alike; only
    // the file that holds `encode` differs.
    if (version_.encoderFile) {
        preprocessor.output("mel", DataType::float32, {1, melBins, melFrames})
            .output("mel_length", DataType::int32, {1})
            .source(codedFeaturesSource() + "\ndef forward(self, audio_signal, audio_length):\n"
                                     "    return self.features(audio_signal, audio_length)\n")
            .write(folder);
        FixtureModel(stem(*version_.encoderFile))
            .rangedInput("mel", DataType::float32, {1, melBins, melFrames}, {{1, 1}, {melBins, melBins}, {1, melFrames}})
            .input("mel_length", DataType::int32, {1})
            .output("encoder", DataType::float32, {1, hidden, encoderFrames})
            .output("encoder_length", DataType::int32, {1})
            .source(encoderSource() + "\ndef forward(self, mel, mel_length):\n"
                                      "    return self.encode(mel, mel_length)\n")
            .write(folder);
    } else {
        preprocessor.output("encoder", DataType::float32, {1, hidden, encoderFrames})
            .output("encoder_length", DataType::int32, {1})
            .source(codedFeaturesSource() + encoderSource() +
                    "\ndef forward(self, audio_signal, audio_length):\n"
                    "    mel, mel_length = self.features(audio_signal, audio_length)\n"
                    "    return self.encode(mel, mel_length)\n")
            .write(folder);
    }

    // The hidden state is a history of fed tokens: 5 then 9 from a zero state leaves 9, 5, 0 … in
    // each layer. With the step count in the cell state, a test can tell which states were carried
    // on. The source spells out `decoderHiddenSize` as 640 and 639, so they must change together.
    FixtureModel(stem(version_.decoderFile))
        .input("targets", DataType::int32, {1, 1})
        .input("target_length", DataType::int32, {1})
        .input("h_in", DataType::float32, {layers, 1, decoderHiddenSize})
        .input("c_in", DataType::float32, {layers, 1, decoderHiddenSize})
        .output("decoder", DataType::float32, {1, decoderHiddenSize, 1})
        .output("h_out", DataType::float32, {layers, 1, decoderHiddenSize})
        .output("c_out", DataType::float32, {layers, 1, decoderHiddenSize})
        .source(R"(
def forward(self, targets, target_length, h_in, c_in):
    token = targets.reshape(-1)[0:1].float()
    h_out = torch.cat([token.reshape(1, 1, 1).expand(h_in.size(0), 1, 1), h_in[:, :, 0:639]], 2)
    c_out = c_in + 1.0
    decoder = torch.zeros(1, 640, 1)
    decoder[0, 0, 0] = 1.0
    decoder[0, 1, 0] = token[0]
    decoder[0, 2, 0] = c_out[0, 0, 0]
    return decoder, h_out, c_out
)")
        .write(folder);

    FixtureModel joint(stem(version_.jointFile));
    joint.input("encoder_step", DataType::float32, {1, hidden, 1})
        .input("decoder_step", DataType::float32, {1, decoderHiddenSize, 1})
        .output("token_id", DataType::int32, {1, 1, 1})
        .output("token_prob", DataType::float32, {1, 1, 1})
        .output("duration", DataType::int32, {1, 1, 1});
    // The id comes from the encoder frame alone; the decoder step matters only for its marker. Ids
    // and durations travel as floats, hence the rounding.
    std::string jointSource = R"(
def forward(self, encoder_step, decoder_step):
    frame = encoder_step[0, :, 0]
    token = )" + blank + R"(
    duration = 1
    probability = 1.0
    if bool(frame[0] > 0.5) and bool(frame[)" + std::to_string(hidden - 1) + R"(] > 0.5) and bool(decoder_step[0, 0, 0] > 0.5):
        token = int(frame[1].round())
        duration = int(frame[2].round())
        probability = )" + number(tokenProbability_) + R"(
    token_id = torch.tensor([token]).int().reshape(1, 1, 1)
    token_prob = torch.tensor([probability]).float().reshape(1, 1, 1)
    duration_bin = torch.tensor([duration]).int().reshape(1, 1, 1)
)";
    // Declared outputs and the returned tuple must list the same items in the same order. With
    // blank 8192 and K = 4, token 8191 gives 8191, 8192, 0, 1, so blank itself can be a candidate.
    if (version_.topK > 0) {
        const auto k = std::to_string(version_.topK);
        joint.output("top_k_ids", DataType::int32, {1, 1, version_.topK})
            .output("top_k_logits", DataType::float32, {1, 1, version_.topK});
        jointSource += "    top_k_ids = torch.remainder(torch.arange(" + k + ") + token, " +
                       std::to_string(version_.blankId + 1) + ").int().reshape(1, 1, " + k + ")\n"
                       "    top_k_logits = (10.0 - torch.arange(" + k + ").float()).reshape(1, 1, " + k + ")\n"
                       "    return token_id, token_prob, duration_bin, top_k_ids, top_k_logits\n";
    } else {
        jointSource += "    return token_id, token_prob, duration_bin\n";
    }
    joint.source(jointSource).write(folder);

    writeVocabulary(folder / version_.vocabularyFile);
    return folder;
}

sonavox::AsrModels CodedParakeet::load(const fs::path& folder, sonavox::AsrModelVersion version) const {
    return sonavox::AsrModels::loadLocal(write(folder), version, std::nullopt, sonavox::ParakeetEncoderPrecision::int8,
                                         std::nullopt);
}

void CodedParakeet::writeVocabulary(const fs::path& file) const {
    auto vocabulary = vocabularyAsObject_ ? nlohmann::json::object() : nlohmann::json::array();
    // In the list form the position is the id, so every id below blank needs an entry, in
    // ascending order, whether or not a piece was set for it.
    for (int id = 0; id < version_.blankId; ++id) {
        if (vocabularyAsObject_) {
            vocabulary[std::to_string(id)] = piece(id);
        } else {
            vocabulary.push_back(piece(id));
        }
    }
    // The temporary stream closes at the end of this statement, so the file is complete before
    // `load` opens the set.
    std::ofstream(file) << vocabulary.dump();
}

}  // namespace testsupport

/*
 * Turns vocabulary text into a token-to-id map, and a list of characters into the equally long id,
 * mask and type arrays a BERT model takes. load reads the file and passes its text to parse, which
 * numbers the lines and hands the map to the constructor, where the four special ids are resolved.
 * encode only reads that state.
 */
#include "Sonavox/TTS/DozidiZuz/G2P/Mandarin/MandarinBertTokenizer.hpp"

#include <algorithm>
#include <limits>

#include "platform/Foundation/FileData.hpp"
#include "platform/Foundation/Precondition.hpp"
#include "platform/Foundation/TextSplitting.hpp"

namespace sonavox {

MandarinBertTokenizer::LoadError MandarinBertTokenizer::LoadError::missingSpecialToken(const std::string& token) {
    return LoadError("BERT vocab is missing required special token '" + token + "'");
}

MandarinBertTokenizer::MandarinBertTokenizer(std::unordered_map<std::string, std::int32_t> vocab) : vocab_(std::move(vocab)) {
    // Each name is paired with the member that receives its id. The search uses vocab_ because the
    // parameter has been moved from by now.
    for (const auto& [token, id] : {std::pair{"[CLS]", &clsId_}, {"[SEP]", &sepId_}, {"[PAD]", &padId_}, {"[UNK]", &unkId_}}) {
        const auto found = vocab_.find(token);
        if (found == vocab_.end()) throw LoadError::missingSpecialToken(token);
        *id = found->second;
    }
}

MandarinBertTokenizer MandarinBertTokenizer::load(const std::filesystem::path& vocabURL) {
    return parse(platform::foundation::readUTF8Text(vocabURL));
}

MandarinBertTokenizer MandarinBertTokenizer::parse(std::string_view text) {
    const auto lines = platform::foundation::lines(text);
    std::unordered_map<std::string, std::int32_t> vocab;
    const auto count = std::min(lines.size(), static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()));
    for (std::size_t index = 0; index < count; ++index) {
        if (index + 1 == lines.size() && lines[index].empty()) break;
        vocab.insert_or_assign(std::string(lines[index]), static_cast<std::int32_t>(index));
    }
    return MandarinBertTokenizer(std::move(vocab));
}

MandarinBertTokenizer::Encoded MandarinBertTokenizer::encode(const std::vector<std::string>& chars, int maxLength) const {
    platform::foundation::precondition(maxLength >= 2, "the token window holds [CLS] and [SEP]");
    // With maxLength 5, four characters are cut to three. Two characters give [CLS] a b [SEP]
    // [PAD], the mask 1 1 1 1 0 and the positions 1 and 2.
    const auto kept = std::min(chars.size(), static_cast<std::size_t>(maxLength - 2));
    Encoded encoded;
    encoded.inputIds.push_back(clsId_);
    for (std::size_t index = 0; index < kept; ++index) {
        encoded.tokenPositionForChar.push_back(static_cast<int>(index + 1));
        const auto found = vocab_.find(chars[index]);
        encoded.inputIds.push_back(found == vocab_.end() ? unkId_ : found->second);
    }
    encoded.inputIds.push_back(sepId_);
    // The ones go in before the ids are padded; afterwards the size would count the padding as
    // real tokens.
    encoded.attentionMask.assign(encoded.inputIds.size(), 1);
    encoded.inputIds.resize(static_cast<std::size_t>(maxLength), padId_);
    encoded.attentionMask.resize(static_cast<std::size_t>(maxLength), 0);
    encoded.tokenTypeIds.assign(static_cast<std::size_t>(maxLength), 0);
    return encoded;
}

}  // namespace sonavox

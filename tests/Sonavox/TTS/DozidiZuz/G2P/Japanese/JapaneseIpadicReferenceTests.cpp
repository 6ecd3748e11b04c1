// The Japanese tokenizer over Debian's compiled IPA dictionary, against the mecab command's own
// segmentation of the same sentences with the same dictionary.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Sonavox/TTS/DozidiZuz/G2P/Japanese/JapaneseTokenizer.hpp"
#include "tests/support/CommandOutput.hpp"
#include "tests/support/TemporaryDirectory.hpp"

namespace sonavox {
namespace {

namespace fs = std::filesystem;

const fs::path ipadic = "/var/lib/mecab/dic/ipadic-utf8";

const char* const sentences[] = {
    "東京都に住んでいます。",
    "今日は良い天気ですね。",
    "私は毎朝コーヒーを飲みます。",
    "この本はとても面白かったです。",
    "明日の会議は午後三時から始まります。",
    "日本語を勉強するのは難しいけれど楽しい。",
    "彼女はピアノを弾くのが上手です。",
    "駅までタクシーで十分ぐらいかかります。",
    "インターネットで新しいパソコンを買いました。",
    "雨が降ったので、試合は中止になった。",
    "すもももももももものうち",
    "コンピューターサイエンスを専攻しています",
    "週末に友達と京都へ旅行に行きました。",
    "子供たちが公園で元気に遊んでいる。",
    "富士山は日本で一番高い山です。",
    "新幹線は時速三百キロで走る。",
    "ありがとうございました",
    "このメールは自動的に送信されています。",
    " 東京 大阪\t名古屋 ",
    "iPhoneとAndroidのアプリを開発する。",
    "2024年に100人が参加した。",
    "ｶﾀｶﾅと全角ＡＢＣ",
    "「吾輩は猫である。名前はまだ無い。」",
    "ビットコインの価格が急騰した！",
    "αβγとΩ、①②③、㈱",
    "𠮷野家で食べた🍣",
    // Where the two differ by rule. The tokenizer drops every White_Space scalar, mecab only its
    // SPACE category, which in this dictionary leaves out U+3000; and mecab caps the length of a
    // grouped unknown word (its max-grouping-size), where the tokenizer takes the whole run.
    "全角\u3000スペース",
    "ヴァイオリニストのアアアアアアアアアアアアアアアアアアアアアアアアアアアアア",
};

std::vector<std::string> mecabWords(const std::vector<std::string>& lines) {
    const testsupport::TemporaryDirectory folder;
    {
        std::ofstream input(folder / "sentences.txt");
        for (const auto& line : lines) input << line << "\n";
    }
    testsupport::commandOutput({"mecab", "-r", "/dev/null", "-d", ipadic.string(), "-Owakati", "-o",
                                (folder / "out.txt").string(), (folder / "sentences.txt").string()});
    std::ifstream result(folder / "out.txt");
    std::vector<std::string> words;
    for (std::string line; std::getline(result, line);) words.push_back(line);
    return words;
}

TEST(JapaneseIpadicReference, SegmentsLikeTheMecabCommand) {
    if (!fs::exists(ipadic / "sys.dic")) GTEST_SKIP() << "Debian's mecab-ipadic-utf8 is not installed";
    const std::vector<std::string> lines(std::begin(sentences), std::end(sentences));
    const auto reference = mecabWords(lines);
    ASSERT_EQ(reference.size(), lines.size());
    for (const auto* name : {"sys.dic", "unk.dic", "char.bin", "matrix.bin"}) {
        EXPECT_NO_THROW(JapaneseMecabDictionary::validateAsset(name, ipadic / name)) << name;
    }
    const JapaneseTokenizer tokenizer(std::make_shared<const JapaneseMecabDictionary>(ipadic));
    for (std::size_t index = 0; index < lines.size(); ++index) {
        std::vector<std::string> expected;
        std::istringstream words(reference[index]);
        for (std::string word; words >> word;) {
            if (word == "\u3000") continue;
            if (word.starts_with("アア") && !expected.empty() && expected.back().starts_with("アア")) {
                expected.back() += word;
            } else {
                expected.push_back(word);
            }
        }
        ASSERT_GT(expected.size(), 1U) << lines[index];
        std::vector<std::string> surfaces;
        for (const auto& word : tokenizer.tokenize(lines[index])) surfaces.push_back(word.surface);
        EXPECT_EQ(surfaces, expected) << lines[index];
    }
    EXPECT_EQ(reference[reference.size() - 2], "全角 \u3000 スペース ");
    EXPECT_NE(reference.back().find(" アア アア "), std::string::npos) << reference.back();
}

}  // namespace
}  // namespace sonavox

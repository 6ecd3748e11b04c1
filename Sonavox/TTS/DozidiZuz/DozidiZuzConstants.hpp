#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The Kokoro engine's fixed numbers, voices and file names. Changing a value here changes the
// whole engine.
namespace sonavox::DozidiZuzConstants {

inline constexpr int sampleRate = 24000;
// Token ids placed before and after the phoneme ids of an input.
inline constexpr std::int32_t bosTokenId = 0;
inline constexpr std::int32_t eosTokenId = 0;
// At most `maxPhonemeLength` phoneme ids plus the two boundary ids.
inline constexpr int maxInputTokens = 512;
// Phoneme characters (Unicode scalars) one encoded sequence may hold.
inline constexpr int maxPhonemeLength = 510;
// A voice pack: one style row of 256 floats per input length.
inline constexpr int voicePackRows = 510;
inline constexpr int voicePackCols = 256;
// Cap on the acoustic frames of one input.
inline constexpr int maxAcousticFrames = 2000;
inline constexpr float defaultSpeed = 1.0F;

inline constexpr std::string_view defaultVoice = "af_heart";
inline constexpr std::string_view defaultVoiceMandarin = "zf_001";
inline constexpr std::string_view defaultVoiceJapanese = "jf_alpha";
inline constexpr std::string_view defaultVoiceSpanish = "ef_dora";
inline constexpr std::string_view defaultVoiceFrench = "ff_siwis";

// The main voice set's catalogue (it holds the other languages' voices too).
const std::vector<std::string>& englishVoices();
// Three voices of the main set, then the "zf_" and "zm_" voices numbered 001 to 100.
const std::vector<std::string>& mandarinVoices();
const std::vector<std::string>& japaneseVoices();
const std::vector<std::string>& spanishVoices();
const std::vector<std::string>& frenchVoices();

// The front ends' assets: local names in the engine's cache folders equal the hub's file names.
inline constexpr std::string_view g2pSubdir = "g2p";
inline constexpr std::string_view g2pRemoteRepo = "Velarim/kokoro-82m-coreml";
inline constexpr std::string_view g2pRemoteSubdir = "ANE-zh/assets";
inline constexpr std::string_view g2pPinyinSingleFile = "pinyin_single.bin";
inline constexpr std::string_view g2pPinyinSingleRemoteFile = "pinyin_single.bin";
inline constexpr std::string_view g2pPinyinPhrasesFile = "pinyin_phrases.bin";
inline constexpr std::string_view g2pPinyinPhrasesRemoteFile = "pinyin_phrases.bin";
inline constexpr std::string_view jiebaHmmStartFile = "jieba_hmm_start.bin";
inline constexpr std::string_view jiebaHmmStartRemoteFile = "jieba_hmm_start.bin";
inline constexpr std::string_view jiebaHmmTransFile = "jieba_hmm_trans.bin";
inline constexpr std::string_view jiebaHmmTransRemoteFile = "jieba_hmm_trans.bin";
inline constexpr std::string_view jiebaHmmEmitFile = "jieba_hmm_emit.bin";
inline constexpr std::string_view jiebaHmmEmitRemoteFile = "jieba_hmm_emit.bin";
inline constexpr std::string_view g2pwSubdir = "g2pw";
inline constexpr std::string_view g2pwRemoteSubdir = "ANE-zh/g2pw";
inline constexpr std::string_view g2pwModelBundle = "g2pw.mlmodelc";
inline constexpr std::string_view g2pwVocabFile = "vocab.txt";
inline constexpr std::string_view g2pwVocabRemoteFile = "vocab.txt";
inline constexpr std::string_view g2pwPolyphonicCharsFile = "POLYPHONIC_CHARS.txt";
inline constexpr std::string_view g2pwPolyphonicCharsRemoteFile = "POLYPHONIC_CHARS.txt";
inline constexpr std::string_view japaneseG2PRemoteSubdir = "ANE-ja/assets";
inline constexpr std::string_view japaneseSystemDictionaryFile = "sys.dic";
inline constexpr std::string_view japaneseUnknownDictionaryFile = "unk.dic";
inline constexpr std::string_view japaneseCharCategoryFile = "char.bin";
inline constexpr std::string_view japaneseConnectionMatrixFile = "matrix.bin";
inline constexpr std::string_view japaneseWordListFile = "ja_words.txt";
// The five Japanese files: the four dictionary files, then the word list.
const std::vector<std::string>& japaneseG2PFiles();
inline constexpr std::string_view frenchLexiconCacheFile = "fr_lexicon_cache.json";
inline constexpr std::string_view spanishLexiconCacheFile = "es_lexicon_cache.json";

}  // namespace sonavox::DozidiZuzConstants

#pragma once

// The library's public interface in one header. Installed with the library, together with every
// header these include.

// Logging.
#include "Sonavox/Shared/AppLogger.hpp"

// Audio: files read as buffers, conversion to 16 kHz mono, WAV writing, live streams, mel
// spectrograms, sample sources.
#include "Sonavox/Shared/AudioConverter.hpp"
#include "Sonavox/Shared/AudioConverterError.hpp"
#include "Sonavox/Shared/AudioMelSpectrogram.hpp"
#include "Sonavox/Shared/AudioSourceFactory.hpp"
#include "Sonavox/Shared/AudioStream.hpp"
#include "Sonavox/Shared/AudioWAV.hpp"
#include "platform/AVFAudio/AVAudioFile.hpp"

// Voice activity: Silero (streaming and segmentation) and FSMN.
#include "Sonavox/VAD/Fsmn/FsmnVadManager.hpp"
#include "Sonavox/VAD/SileroVadConverter.hpp"
#include "Sonavox/VAD/VadManager.hpp"

// Parakeet transcription.
#include "Sonavox/ASR/Parakeet/ASRConfig.hpp"
#include "Sonavox/ASR/Parakeet/ASRError.hpp"
#include "Sonavox/ASR/Parakeet/ASRResult.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/AsrManager.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/AsrModels.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/TDT/AsrModelsError.hpp"
#include "Sonavox/ASR/Parakeet/WordTiming.hpp"

// Offline recognisers of whole buffers and files: Canary, SenseVoice, Cohere and Paraformer,
// with their configurations, model sets, the shared token-stream merge and frame-wise argmax.
#include "Sonavox/ASR/Canary/CanaryConfig.hpp"
#include "Sonavox/ASR/Canary/CanaryManager.hpp"
#include "Sonavox/ASR/Canary/CanaryModels.hpp"
#include "Sonavox/ASR/Canary/CanaryPrecision.hpp"
#include "Sonavox/ASR/Cohere/CohereAsrConfig.hpp"
#include "Sonavox/ASR/Cohere/CohereAsrError.hpp"
#include "Sonavox/ASR/Cohere/CohereMelSpectrogram.hpp"
#include "Sonavox/ASR/Cohere/CoherePipeline.hpp"
#include "Sonavox/ASR/Paraformer/ParaformerCif.hpp"
#include "Sonavox/ASR/Paraformer/ParaformerConfig.hpp"
#include "Sonavox/ASR/Paraformer/ParaformerManager.hpp"
#include "Sonavox/ASR/Paraformer/ParaformerModels.hpp"
#include "Sonavox/ASR/Paraformer/ParaformerPrecision.hpp"
#include "Sonavox/ASR/Paraformer/TimestampedSegment.hpp"
#include "Sonavox/ASR/SenseVoice/SenseVoiceConfig.hpp"
#include "Sonavox/ASR/SenseVoice/SenseVoiceEncoderPrecision.hpp"
#include "Sonavox/ASR/SenseVoice/SenseVoiceManager.hpp"
#include "Sonavox/ASR/SenseVoice/SenseVoiceModels.hpp"
#include "Sonavox/ASR/SenseVoice/SenseVoiceTranscription.hpp"
#include "Sonavox/ASR/Shared/LogitsArgmax.hpp"
#include "Sonavox/ASR/Shared/PieceVocabulary.hpp"
#include "Sonavox/ASR/Shared/TokenStreamMerge.hpp"
#include "Sonavox/Shared/CaseIterable.hpp"

// Streaming recognisers: the common interface and its capabilities, sliding-window settings,
// the unified models' geometry and window planners, encoder caches, chunk sizes, the Nemotron
// front end and configuration, and the serialiser of engine operations.
#include "Sonavox/ASR/Parakeet/SlidingWindow/SlidingWindowAsrConfig.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/SlidingWindowAsrError.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/SlidingWindowAsrSession.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/SlidingWindowTranscriptionUpdate.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/EOU/StreamingChunkSize.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/EncoderCacheManager.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/Nemotron/NemotronChunkSize.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/Nemotron/NemotronMelExtractor.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/Nemotron/NemotronStreamingConfig.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualStreamingConfig.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/NemotronMultilingual/NemotronMultilingualTokenizer.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/NemotronMultilingual/StreamingNemotronMultilingualAsrManager.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/RnntDecoder.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/RnntDecoderError.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/StreamingAsrEouProvider.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/StreamingAsrManager.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/StreamingAsrRawTokenProvider.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/StreamingAsrTokenTimestampProvider.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/StreamingAsrUtils.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/StreamingModelVariant.hpp"
#include "Sonavox/ASR/Shared/CommitLayerUpdate.hpp"
#include "Sonavox/ASR/Shared/PunctuationCommitLayer.hpp"
#include "Sonavox/ASR/Parakeet/Unified/UnifiedAsrManager.hpp"
#include "Sonavox/ASR/Parakeet/Unified/UnifiedBatchLayout.hpp"
#include "Sonavox/ASR/Parakeet/Unified/UnifiedConfig.hpp"
#include "Sonavox/ASR/Parakeet/Unified/UnifiedEncoderPrecision.hpp"
#include "Sonavox/ASR/Parakeet/Unified/UnifiedMelExtractor.hpp"
#include "Sonavox/ASR/Parakeet/Unified/UnifiedRnntDecoder.hpp"
#include "Sonavox/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.hpp"
#include "Sonavox/ASR/Parakeet/Unified/UnifiedStreamingWindower.hpp"
#include "Sonavox/Shared/AudioSource.hpp"
#include "platform/Concurrency/EngineSerializer.hpp"

// Custom vocabulary: boosting sessions over the CTC spotter models, the keyword booster for
// plain transcripts, and CTC decoding with a word language model.
#include "Sonavox/ASR/Canary/CanaryKeywordBooster.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/CTC/CtcDecoder.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyBoostingSession.hpp"

// Diarization: results, timelines of speaker segments, the speaker database's records, and
// scoring a diarization against a reference.
#include "Sonavox/Diarizer/Clustering/SendableSpeaker.hpp"
#include "Sonavox/Diarizer/Clustering/Speaker.hpp"
#include "Sonavox/Diarizer/Clustering/SpeakerInitializationMode.hpp"
#include "Sonavox/Diarizer/Clustering/SpeakerManager.hpp"
#include "Sonavox/Diarizer/Clustering/SpeakerUtilities.hpp"
#include "Sonavox/Diarizer/Core/AudioValidationResult.hpp"
#include "Sonavox/Diarizer/Core/DiarizationResult.hpp"
#include "Sonavox/Diarizer/Core/DiarizerConfig.hpp"
#include "Sonavox/Diarizer/Core/DiarizerError.hpp"
#include "Sonavox/Diarizer/Core/DiarizerManager.hpp"
#include "Sonavox/Diarizer/Core/DiarizerModels.hpp"
#include "Sonavox/Diarizer/Core/ModelPaths.hpp"
#include "Sonavox/Diarizer/DiarizationDER.hpp"
#include "Sonavox/Diarizer/Diarizer.hpp"
#include "Sonavox/Diarizer/DiarizerTimeline.hpp"
#include "Sonavox/Diarizer/DiarizerTimelineError.hpp"
#include "Sonavox/Diarizer/LS-EEND/LSEENDDiarizer.hpp"
#include "Sonavox/Diarizer/LS-EEND/LSEENDError.hpp"
#include "Sonavox/Diarizer/LS-EEND/LSEENDFeatureProvider.hpp"
#include "Sonavox/Diarizer/LS-EEND/LSEENDInput.hpp"
#include "Sonavox/Diarizer/LS-EEND/LSEENDMetadata.hpp"
#include "Sonavox/Diarizer/LS-EEND/LSEENDModel.hpp"
#include "Sonavox/Diarizer/LS-EEND/LSEENDState.hpp"
#include "Sonavox/Diarizer/LS-EEND/StreamingChunkQueue.hpp"
#include "Sonavox/Diarizer/Nemotron3/Nemotron3Config.hpp"
#include "Sonavox/Diarizer/Nemotron3/Nemotron3Diarizer.hpp"
#include "Sonavox/Diarizer/Nemotron3/Nemotron3Error.hpp"
#include "Sonavox/Diarizer/Nemotron3/Nemotron3FeatureLoader.hpp"
#include "Sonavox/Diarizer/Nemotron3/Nemotron3Models.hpp"
#include "Sonavox/Diarizer/Nemotron3/Nemotron3StateUpdater.hpp"
#include "Sonavox/Diarizer/Nemotron3/Nemotron3StreamingFrontend.hpp"
#include "Sonavox/Diarizer/Nemotron3/Nemotron3StreamingState.hpp"
#include "Sonavox/Diarizer/Offline/Clustering/PLDATransform.hpp"
#include "Sonavox/Diarizer/Offline/Core/OfflineDiarizationError.hpp"
#include "Sonavox/Diarizer/Offline/Core/OfflineDiarizerConfig.hpp"
#include "Sonavox/Diarizer/Offline/Core/OfflineDiarizerManager.hpp"
#include "Sonavox/Diarizer/Offline/Core/OfflineDiarizerModels.hpp"
#include "Sonavox/Diarizer/Offline/Core/PreparedDiarization.hpp"
#include "Sonavox/Diarizer/Segmentation/AudioValidation.hpp"
#include "Sonavox/Diarizer/Sortformer/Offline/OfflineSortformerConfig.hpp"
#include "Sonavox/Diarizer/Sortformer/Offline/OfflineSortformerDiarizer.hpp"
#include "Sonavox/Diarizer/Sortformer/Offline/OfflineSortformerModels.hpp"
#include "Sonavox/Diarizer/Sortformer/Offline/SortformerSpeakerStitcher.hpp"
#include "Sonavox/Diarizer/Sortformer/SortformerConfig.hpp"
#include "Sonavox/Diarizer/Sortformer/SortformerDiarizer.hpp"
#include "Sonavox/Diarizer/Sortformer/SortformerError.hpp"
#include "Sonavox/Diarizer/Sortformer/SortformerFeatureLoader.hpp"
#include "Sonavox/Diarizer/Sortformer/SortformerModels.hpp"
#include "Sonavox/Diarizer/Sortformer/SortformerStateUpdater.hpp"
#include "Sonavox/Diarizer/Sortformer/SortformerStreamingFrontEnd.hpp"
#include "Sonavox/Diarizer/Sortformer/SortformerStreamingState.hpp"
#include "Sonavox/Diarizer/Sortformer/StreamingUpdateResult.hpp"
#include "Sonavox/Speaker/CampPlusEmbedder.hpp"
#include "Sonavox/Speaker/CampPlusModels.hpp"

// The model hub: catalogue, registry, downloads, cache and loading with recovery.
#include "Sonavox/ModelNames.hpp"
#include "Sonavox/ModelRegistry.hpp"
#include "Sonavox/Repo.hpp"
#include "Sonavox/Shared/Download/DownloadError.hpp"
#include "Sonavox/Shared/Download/HFClient.hpp"
#include "Sonavox/Shared/Download/ModelHub.hpp"

// Compiled models.
#include "platform/CoreML/MLModel.hpp"
#include "platform/CoreML/MLModelError.hpp"

// Speech synthesis: the types every engine shares, the Kokoro engine (manager, model store,
// staged synthesizer, downloads, vocabulary and voice packs, English front end), the G2P models,
// the phoneme chunker, audio post-processing and the pronunciation lexicons.
#include "Sonavox/TTS/DozidiZuz/DozidiZuzComputeUnits.hpp"
#include "Sonavox/TTS/DozidiZuz/DozidiZuzConstants.hpp"
#include "Sonavox/TTS/DozidiZuz/DozidiZuzError.hpp"
#include "Sonavox/TTS/DozidiZuz/DozidiZuzManager.hpp"
#include "Sonavox/TTS/DozidiZuz/DozidiZuzVariant.hpp"
#include "Sonavox/TTS/DozidiZuz/Assets/DozidiZuzModelCacheMigration.hpp"
#include "Sonavox/TTS/DozidiZuz/Assets/DozidiZuzResourceDownloader.hpp"
#include "Sonavox/TTS/DozidiZuz/Assets/DozidiZuzVocab.hpp"
#include "Sonavox/TTS/DozidiZuz/Pipeline/DozidiZuzModelStore.hpp"
#include "Sonavox/TTS/DozidiZuz/Pipeline/DozidiZuzStage.hpp"
#include "Sonavox/TTS/DozidiZuz/Pipeline/DozidiZuzSynthesisResult.hpp"
#include "Sonavox/TTS/DozidiZuz/Pipeline/DozidiZuzSynthesizer.hpp"
#include "Sonavox/TTS/DozidiZuz/Pipeline/DozidiZuzVoicePack.hpp"
#include "Sonavox/TTS/DozidiZuz/G2P/DozidiZuzLexicon.hpp"
#include "Sonavox/TTS/DozidiZuz/G2P/English/DozidiZuzEnglishPhonemizer.hpp"
#include "Sonavox/TTS/G2P/G2PModel.hpp"
#include "Sonavox/TTS/G2P/MultilingualG2PError.hpp"
#include "Sonavox/TTS/G2P/MultilingualG2PLanguage.hpp"
#include "Sonavox/TTS/G2P/MultilingualG2PModel.hpp"
#include "Sonavox/TTS/Shared/AudioPostProcessor.hpp"
#include "Sonavox/TTS/Shared/LexiconAssetCache.hpp"
#include "Sonavox/TTS/Shared/PhonemeChunker.hpp"
#include "Sonavox/TTS/Shared/TTSError.hpp"
#include "Sonavox/TTS/Shared/TtsCacheDirectory.hpp"
#include "Sonavox/TTS/Shared/TtsComputeUnitPreset.hpp"
#include "Sonavox/TTS/TtsBackend.hpp"
#include "Sonavox/TTS/TtsConstants.hpp"

// Speech synthesis, the Chatterbox engines: the multilingual and the Nano manager, constants,
// errors and the Nano output capacities.
#include "Sonavox/TTS/Chatterbox/ChatterboxConstants.hpp"
#include "Sonavox/TTS/Chatterbox/ChatterboxError.hpp"
#include "Sonavox/TTS/Chatterbox/ChatterboxManager.hpp"
#include "Sonavox/TTS/Chatterbox/ChatterboxNanoConstants.hpp"
#include "Sonavox/TTS/Chatterbox/ChatterboxNanoOutputCapacity.hpp"
#include "Sonavox/TTS/Chatterbox/Nano/ChatterboxNanoManager.hpp"

// Speech synthesis, the StyleTTS2 engine: manager, model store and downloads, synthesizer, the
// English phonemizer and text cleaner (also Inflect's front end), reference mel, seeded noise.
#include "Sonavox/TTS/StyleTTS2/Assets/StyleTTS2ModelStore.hpp"
#include "Sonavox/TTS/StyleTTS2/Assets/StyleTTS2ResourceDownloader.hpp"
#include "Sonavox/TTS/StyleTTS2/Pipeline/Preprocess/StyleTTS2MelExtractor.hpp"
#include "Sonavox/TTS/StyleTTS2/Pipeline/Sampler/StyleTTS2DiffusionSchedule.hpp"
#include "Sonavox/TTS/StyleTTS2/Pipeline/Sampler/StyleTTS2NoiseSource.hpp"
#include "Sonavox/TTS/StyleTTS2/Pipeline/Synthesize/StyleTTS2Synthesizer.hpp"
#include "Sonavox/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2Phonemizer.hpp"
#include "Sonavox/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2TextCleaner.hpp"
#include "Sonavox/TTS/StyleTTS2/StyleTTS2Constants.hpp"
#include "Sonavox/TTS/StyleTTS2/StyleTTS2Error.hpp"
#include "Sonavox/TTS/StyleTTS2/StyleTTS2Manager.hpp"

// Speech synthesis, the Inflect engine (micro and nano): manager, model store and downloads,
// synthesizer, variants, constants, symbols and errors.
#include "Sonavox/TTS/Inflect/Assets/InflectModelStore.hpp"
#include "Sonavox/TTS/Inflect/Assets/InflectResourceDownloader.hpp"
#include "Sonavox/TTS/Inflect/InflectConstants.hpp"
#include "Sonavox/TTS/Inflect/InflectError.hpp"
#include "Sonavox/TTS/Inflect/InflectManager.hpp"
#include "Sonavox/TTS/Inflect/InflectSymbols.hpp"
#include "Sonavox/TTS/Inflect/InflectVariant.hpp"
#include "Sonavox/TTS/Inflect/Pipeline/InflectSynthesizer.hpp"

// Speech synthesis, the LuxTTS engine: the manager with its constants and continuation over spans,
// grapheme-to-phoneme converter, phoneme tokenizer, English text normaliser, model store and
// downloads, synthesizer with its solver and mel extractor, and errors.
#include "Sonavox/TTS/LuxTts/G2p/LuxTtsG2p.hpp"
#include "Sonavox/TTS/LuxTts/LuxTtsConstants.hpp"
#include "Sonavox/TTS/LuxTts/LuxTtsContinuation.hpp"
#include "Sonavox/TTS/LuxTts/LuxTtsEnglishNormalizer.hpp"
#include "Sonavox/TTS/LuxTts/LuxTtsError.hpp"
#include "Sonavox/TTS/LuxTts/LuxTtsManager.hpp"
#include "Sonavox/TTS/LuxTts/LuxTtsMelExtractor.hpp"
#include "Sonavox/TTS/LuxTts/LuxTtsModelStore.hpp"
#include "Sonavox/TTS/LuxTts/LuxTtsResourceDownloader.hpp"
#include "Sonavox/TTS/LuxTts/LuxTtsSolver.hpp"
#include "Sonavox/TTS/LuxTts/LuxTtsSynthesisResult.hpp"
#include "Sonavox/TTS/LuxTts/LuxTtsSynthesizer.hpp"
#include "Sonavox/TTS/LuxTts/LuxTtsTokenizer.hpp"

// Speech synthesis, the NeuTTS engine: the manager with its constants, model set and stateful
// synthesizer, the byte-level BPE tokenizer, and the prompt with its stored voices' speaker
// references.
#include "Sonavox/TTS/NeuTts/NeuTtsConstants.hpp"
#include "Sonavox/TTS/NeuTts/NeuTtsManager.hpp"
#include "Sonavox/TTS/NeuTts/NeuTtsModels.hpp"
#include "Sonavox/TTS/NeuTts/NeuTtsPrompt.hpp"
#include "Sonavox/TTS/NeuTts/NeuTtsSynthesizer.hpp"
#include "Sonavox/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.hpp"

// Speech synthesis, the Supertonic-3 engine: manager, model store and downloads, constants and
// error, configuration, voice styles and voices, vector-estimator choice, the text chunker, the
// Unicode processor, the synthesizer with its latent sampler and multi-array helpers.
#include "Sonavox/TTS/Supertonic3/Assets/Supertonic3ModelStore.hpp"
#include "Sonavox/TTS/Supertonic3/Assets/Supertonic3ResourceDownloader.hpp"
#include "Sonavox/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3TextChunker.hpp"
#include "Sonavox/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3UnicodeProcessor.hpp"
#include "Sonavox/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3LatentSampler.hpp"
#include "Sonavox/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3MultiArray.hpp"
#include "Sonavox/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3Synthesizer.hpp"
#include "Sonavox/TTS/Supertonic3/Supertonic3Config.hpp"
#include "Sonavox/TTS/Supertonic3/Supertonic3Constants.hpp"
#include "Sonavox/TTS/Supertonic3/Supertonic3Error.hpp"
#include "Sonavox/TTS/Supertonic3/Supertonic3Manager.hpp"
#include "Sonavox/TTS/Supertonic3/Supertonic3Quantization.hpp"
#include "Sonavox/TTS/Supertonic3/Supertonic3VectorEstimator.hpp"
#include "Sonavox/TTS/Supertonic3/Supertonic3Voice.hpp"
#include "Sonavox/TTS/Supertonic3/Supertonic3VoiceStyle.hpp"
#include "Sonavox/TTS/Supertonic3/Supertonic3VoiceStyleData.hpp"

// Text front ends: SSML input with say-as readings, English numbers and enumerators in words,
// French and Spanish phonemes with Romance number words, the Mandarin dictionary, syllables,
// polyphones, tone sandhi, numbers, bopomofo codes, erhua, the HMM segmenter, custom lexicons, the
// g2pW polyphone model and the whole Mandarin pipeline, Japanese phonemes (dictionary, tokenizer,
// number reader, romaniser), and the placeholder neural normaliser.
#include "Sonavox/TTS/DozidiZuz/G2P/French/FrenchG2P.hpp"
#include "Sonavox/TTS/DozidiZuz/G2P/Japanese/JapaneseCutlet.hpp"
#include "Sonavox/TTS/DozidiZuz/G2P/Japanese/JapaneseG2P.hpp"
#include "Sonavox/TTS/DozidiZuz/G2P/Japanese/JapaneseMecabDictionary.hpp"
#include "Sonavox/TTS/DozidiZuz/G2P/Japanese/JapaneseNumberReader.hpp"
#include "Sonavox/TTS/DozidiZuz/G2P/Japanese/JapaneseTokenizer.hpp"
#include "Sonavox/TTS/DozidiZuz/G2P/RomanceNumberNormalizer.hpp"
#include "Sonavox/TTS/DozidiZuz/G2P/Spanish/SpanishG2P.hpp"
#include "Sonavox/TTS/DozidiZuz/G2P/Mandarin/MandarinBertTokenizer.hpp"
#include "Sonavox/TTS/DozidiZuz/G2P/Mandarin/MandarinBopomofoMap.hpp"
#include "Sonavox/TTS/DozidiZuz/G2P/Mandarin/MandarinCustomLexicon.hpp"
#include "Sonavox/TTS/DozidiZuz/G2P/Mandarin/MandarinErhua.hpp"
#include "Sonavox/TTS/DozidiZuz/G2P/Mandarin/MandarinG2P.hpp"
#include "Sonavox/TTS/DozidiZuz/G2P/Mandarin/MandarinG2pwModel.hpp"
#include "Sonavox/TTS/DozidiZuz/G2P/Mandarin/MandarinJiebaHmm.hpp"
#include "Sonavox/TTS/DozidiZuz/G2P/Mandarin/MandarinNumberNormalizer.hpp"
#include "Sonavox/TTS/DozidiZuz/G2P/Mandarin/MandarinPinyinDict.hpp"
#include "Sonavox/TTS/DozidiZuz/G2P/Mandarin/MandarinPinyinNormalizer.hpp"
#include "Sonavox/TTS/DozidiZuz/G2P/Mandarin/MandarinPolyphoneCatalog.hpp"
#include "Sonavox/TTS/DozidiZuz/G2P/Mandarin/MandarinToneSandhi.hpp"
#include "Sonavox/TTS/DozidiZuz/G2P/Mandarin/MandarinToneSandhiPOS.hpp"
#include "Sonavox/TTS/SSML/SSMLProcessor.hpp"
#include "Sonavox/TTS/SSML/SayAsInterpreter.hpp"
#include "Sonavox/TTS/Shared/EnglishInitialisms.hpp"
#include "Sonavox/TTS/Shared/EnglishTextNormalizer.hpp"
#include "Sonavox/TTS/Shared/NemoTextNormalizer.hpp"

// PocketTTS speech synthesis: the manager (speech at once, streamed, in sessions or into a file, and
// cloned voices), languages, compute units, constants, its error, voices, the constants loader,
// voice cloning, the model store, and the synthesizer's functions on a bound store.
#include "Sonavox/TTS/PocketTTS/PocketTTSError.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTtsComputeUnits.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTtsConstants.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTtsConstantsLoader.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTtsLanguage.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTtsManager.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTtsModelPlacement.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTtsPrecision.hpp"
#include "Sonavox/TTS/PocketTTS/PocketTtsVoiceData.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsModelStore.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsSession.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsSessionConstruction.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsStreaming.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerContext.hpp"
#include "Sonavox/TTS/PocketTTS/Pipeline/PocketTtsVoiceCloner.hpp"

// Speech enhancement: the echo of a playback reference removed from 16 kHz microphone audio, for
// whole clips and as a stream.
#include "Sonavox/Enhancement/LocalVQE/LocalVqeChunk.hpp"
#include "Sonavox/Enhancement/LocalVQE/LocalVqeConfig.hpp"
#include "Sonavox/Enhancement/LocalVQE/LocalVqeError.hpp"
#include "Sonavox/Enhancement/LocalVQE/LocalVqeManager.hpp"
#include "Sonavox/Enhancement/LocalVQE/LocalVqeStream.hpp"
#include "Sonavox/Enhancement/LocalVQE/LocalVqeVariant.hpp"

// The option classifier: the best of 2 to 32 option texts for a context text, from a byte-level
// model loaded through the hub or from a local compiled model or package.
#include "Sonavox/Decision/Formpick/FormpickError.hpp"
#include "Sonavox/Decision/Formpick/FormpickInput.hpp"
#include "Sonavox/Decision/Formpick/FormpickManager.hpp"
#include "Sonavox/Decision/Formpick/FormpickOutput.hpp"
#include "Sonavox/Decision/Formpick/FormpickPackage.hpp"
#include "Sonavox/Decision/Formpick/FormpickResult.hpp"

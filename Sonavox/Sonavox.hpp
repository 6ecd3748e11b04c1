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

// Streaming recognisers: the common interface and its capabilities, sliding-window settings,
// the unified models' geometry and window planners, encoder caches, chunk sizes, the Nemotron
// front end and configuration, and the serialiser of engine operations.
#include "Sonavox/ASR/Parakeet/SlidingWindow/SlidingWindowAsrConfig.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/SlidingWindowAsrError.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.hpp"
#include "Sonavox/ASR/Parakeet/SlidingWindow/SlidingWindowTranscriptionUpdate.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/EOU/StreamingChunkSize.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/EncoderCacheManager.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/Nemotron/NemotronChunkSize.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/Nemotron/NemotronMelExtractor.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/Nemotron/NemotronStreamingConfig.hpp"
#include "Sonavox/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.hpp"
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
#include "Sonavox/Diarizer/Core/AudioValidationResult.hpp"
#include "Sonavox/Diarizer/Core/DiarizationResult.hpp"
#include "Sonavox/Diarizer/Core/DiarizerConfig.hpp"
#include "Sonavox/Diarizer/Core/DiarizerError.hpp"
#include "Sonavox/Diarizer/Core/ModelPaths.hpp"
#include "Sonavox/Diarizer/DiarizationDER.hpp"
#include "Sonavox/Diarizer/Diarizer.hpp"
#include "Sonavox/Diarizer/DiarizerTimeline.hpp"
#include "Sonavox/Diarizer/DiarizerTimelineError.hpp"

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

// Speech synthesis: the types every engine shares, the Kokoro engine's constants, variants,
// errors and compute units, and the pronunciation lexicons.
#include "Sonavox/TTS/DozidiZuz/DozidiZuzComputeUnits.hpp"
#include "Sonavox/TTS/DozidiZuz/DozidiZuzConstants.hpp"
#include "Sonavox/TTS/DozidiZuz/DozidiZuzError.hpp"
#include "Sonavox/TTS/DozidiZuz/DozidiZuzVariant.hpp"
#include "Sonavox/TTS/DozidiZuz/G2P/DozidiZuzLexicon.hpp"
#include "Sonavox/TTS/Shared/LexiconAssetCache.hpp"
#include "Sonavox/TTS/Shared/TTSError.hpp"
#include "Sonavox/TTS/Shared/TtsCacheDirectory.hpp"
#include "Sonavox/TTS/Shared/TtsComputeUnitPreset.hpp"
#include "Sonavox/TTS/TtsBackend.hpp"
#include "Sonavox/TTS/TtsConstants.hpp"

// Text front ends: SSML input with say-as readings, English numbers and enumerators in words,
// French and Spanish phonemes with Romance number words, the Mandarin dictionary, syllables,
// polyphones, tone sandhi and numbers, and the placeholder neural normaliser.
#include "Sonavox/TTS/DozidiZuz/G2P/French/FrenchG2P.hpp"
#include "Sonavox/TTS/DozidiZuz/G2P/RomanceNumberNormalizer.hpp"
#include "Sonavox/TTS/DozidiZuz/G2P/Spanish/SpanishG2P.hpp"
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

// The "config" record of LS-EEND model files, in either key spelling: any text decodes into a record
// whose sizes fit, or fails with the decoder's error or as an unusable record; a decoded record
// writes and reads back unchanged.
#include "Sonavox/Diarizer/LS-EEND/LSEENDError.hpp"
#include "Sonavox/Diarizer/LS-EEND/LSEENDMetadata.hpp"
#include "fuzz/support/FuzzInput.hpp"
#include "platform/Foundation/JSONDecoding.hpp"

using namespace sonavox;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const auto metadata = LSEENDMetadata::fromModelConfig(std::string(fuzzsupport::text(data, size)));
        if (metadata.melFrames() < 1 || metadata.nFFT() < metadata.winLength || metadata.headDim() < 0)
            fuzzsupport::violated("a decoded record has usable sizes");
        if (!(LSEENDMetadata::fromModelConfig(metadata.encode().dump()) == metadata))
            fuzzsupport::violated("a decoded record reads back unchanged");
    } catch (const platform::foundation::DecodingError&) {
    } catch (const LSEENDError& error) {
        if (error.kind() != LSEENDError::Kind::initializationFailed) fuzzsupport::violated("only records are refused");
    }
    return 0;
}

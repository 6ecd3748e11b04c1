// The Supertonic-3 "unicode_indexer.json", and encoding the same input as a text with it.
#include "Sonavox/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3UnicodeProcessor.hpp"
#include "Sonavox/TTS/Supertonic3/Supertonic3Error.hpp"
#include "fuzz/support/FuzzInput.hpp"

using namespace sonavox;

// Loads the input as an index file, then encodes the same input as one text with the language
// "ko". Loading and encoding have separate try blocks because each may fail with only its own
// kinds of error.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzzsupport::ScratchFile scratch("unicode_indexer.json");
    const auto input = fuzzsupport::text(data, size);
    // Declared outside the try block so that encoding also runs after a failed load, on the
    // default-constructed processor.
    Supertonic3UnicodeProcessor processor;
    try {
        processor = Supertonic3UnicodeProcessor::load(scratch.write(input));
    } catch (const Supertonic3Error& error) {
        if (error.kind() != Supertonic3Error::Kind::unicodeIndexerLoadFailed) fuzzsupport::violated("only load errors");
    }
    try {
        const auto encoded = processor.encode({std::string(input)}, {"ko"});
        // The row count is tested first, so ids[0] is read only when there is exactly one row.
        if (encoded.ids.size() != 1 || encoded.ids[0].size() != 128 || encoded.mask[0][0].size() != 128) {
            fuzzsupport::violated("one row of 128 ids and mask values per text");
        }
    } catch (const Supertonic3Error& error) {
        if (error.kind() != Supertonic3Error::Kind::textTooLong) fuzzsupport::violated("only an overlong text fails");
    }
    return 0;
}

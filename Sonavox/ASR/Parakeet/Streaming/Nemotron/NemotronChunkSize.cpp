/*
 * Maps each chunk length to its model repository and to the folder name inside it.
 */
#include "Sonavox/ASR/Parakeet/Streaming/Nemotron/NemotronChunkSize.hpp"

namespace sonavox {

Repo repo(NemotronChunkSize size) {
    switch (size) {
        case NemotronChunkSize::ms2240: return Repo::nemotronStreaming2240;
        case NemotronChunkSize::ms1120: return Repo::nemotronStreaming1120;
        case NemotronChunkSize::ms560: return Repo::nemotronStreaming560;
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return Repo::nemotronStreaming2240;
}

std::string subdirectory(NemotronChunkSize size) { return "nemotron_coreml_" + std::to_string(rawValue(size)) + "ms"; }

}  // namespace sonavox

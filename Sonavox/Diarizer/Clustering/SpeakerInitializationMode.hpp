#pragma once

namespace sonavox {

// How `SpeakerManager::initializeKnownSpeakers` treats the speakers already in the database.
enum class SpeakerInitializationMode { reset, merge, overwrite, skip };

}  // namespace sonavox

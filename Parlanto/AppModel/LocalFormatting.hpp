#pragma once

#include "ParlantoCore/Contracts/TextFormatting.hpp"

namespace parlanto::app {

// The formatter on this device: prepared at start-up, shared by every dictation that does not use
// the cloud, shut down when the application ends.
class LocalFormatting : public core::TextFormatting {
public:
    // Frees the model; later preparations and formatting fail.
    virtual void shutdown() = 0;
};

}  // namespace parlanto::app

#pragma once

#include "Sonavox/Shared/ResourceBundle.hpp"

namespace parlanto::core {

// The core library's data files: the folder "Parlanto_ParlantoCore.bundle" beside the running
// executable, else the one in the source tree recorded when the library was built. Found on first
// use; a missing bundle is a packaging fault that ends the process with a message naming both places.
const sonavox::ResourceBundle& coreResourceBundle();

}  // namespace parlanto::core

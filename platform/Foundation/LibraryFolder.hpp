#pragma once

#include <filesystem>

namespace platform::foundation {

// The folder of the shared library that holds this code (the program's folder when it is linked
// into the program itself). Installed files the library finds at run time lie relative to it.
std::filesystem::path libraryFolder();

}  // namespace platform::foundation

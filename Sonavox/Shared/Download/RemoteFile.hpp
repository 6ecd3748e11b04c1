#pragma once

#include <cstdint>
#include <string>

namespace sonavox {

// One file of a repository as the hub lists it.
struct RemoteFile {
    // From the repository root, segments joined by "/".
    std::string path;
    // Bytes; -1 when the listing gives no integer size.
    std::int64_t size = -1;
    // The contents' SHA-256 as 64 lower-case hexadecimal digits where the listing gives it (stored
    // large files), else empty.
    std::string sha256;

    friend bool operator==(const RemoteFile&, const RemoteFile&) = default;
};

}  // namespace sonavox

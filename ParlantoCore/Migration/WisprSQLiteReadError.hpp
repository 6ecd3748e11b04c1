#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace parlanto::core {

// A read of Wispr Flow's database that SQLite refused, with its (primary or extended) result code.
class WisprSQLiteReadError : public std::runtime_error {
public:
    explicit WisprSQLiteReadError(std::int32_t code);

    std::int32_t code() const { return code_; }
    // The German sentence for the user, chosen by the primary result code.
    std::string errorDescription() const { return what(); }
    // Busy, locked, read-only, input/output error, cannot open or protocol: worth trying again.
    bool isTransient() const;

private:
    std::int32_t code_;
};

}  // namespace parlanto::core

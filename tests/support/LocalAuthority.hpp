#pragma once

#include <filesystem>

#include <openssl/types.h>

#include "tests/support/TemporaryDirectory.hpp"

namespace testsupport {

// A certificate of its own for the addresses 127.0.0.1 and localhost, with its key, for a local
// HTTPS server (`LocalHub`). `trust` makes the calling thread's transfers trust it, and nothing
// else, for the rest of the process's life: call it in a process of its own (a death test's).
class LocalAuthority {
public:
    LocalAuthority();
    ~LocalAuthority();
    LocalAuthority(const LocalAuthority&) = delete;
    LocalAuthority& operator=(const LocalAuthority&) = delete;

    X509* certificate() const { return certificate_; }
    EVP_PKEY* key() const { return key_; }
    void trust() const;

private:
    TemporaryDirectory folder_;
    EVP_PKEY* key_ = nullptr;
    X509* certificate_ = nullptr;
};

}  // namespace testsupport

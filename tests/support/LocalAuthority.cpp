/*
 * Creates a self-signed certificate with its key and can make libcurl accept it as the only
 * authority. The constructor builds and signs the certificate and writes it as PEM to a temporary
 * folder; `trust` later mounts that file over libcurl's bundle. The OpenSSL objects are owned
 * here, and the accessors lend them only for the object's lifetime.
 */
#include "tests/support/LocalAuthority.hpp"

#include <curl/curl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace testsupport {

LocalAuthority::LocalAuthority() {
    key_ = EVP_EC_gen("P-256");
    certificate_ = X509_new();
    if (!key_ || !certificate_) throw std::runtime_error("OpenSSL could not make a key and a certificate");
    X509_set_version(certificate_, X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate_), 1);
    // The validity starts an hour in the past, so a small clock difference doesn't make the
    // certificate not yet valid.
    X509_gmtime_adj(X509_getm_notBefore(certificate_), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate_), 24 * 3600);
    X509_set_pubkey(certificate_, key_);
    auto* name = X509_get_subject_name(certificate_);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // Issuer and subject are the same name and the key signs itself, which lets this one
    // certificate stand as its own root.
    X509_set_issuer_name(certificate_, name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate_, certificate_, nullptr, nullptr, 0);
    // Clients match an IP address against an IP entry, not a DNS one, so each way of reaching the
    // server needs its own.
    auto* addresses = X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    X509_add_ext(certificate_, addresses, -1);
    // `X509_add_ext` stores a copy, so this one still has to be freed.
    X509_EXTENSION_free(addresses);
    // Signing comes last because the signature covers all the fields set above.
    if (X509_sign(certificate_, key_, EVP_sha256()) == 0) throw std::runtime_error("OpenSSL could not sign the certificate");

    auto* file = std::fopen((folder_ / "authority.pem").c_str(), "w");
    if (!file) throw std::runtime_error("the certificate could not be written");
    PEM_write_X509(file, certificate_);
    std::fclose(file);
}

LocalAuthority::~LocalAuthority() {
    X509_free(certificate_);
    EVP_PKEY_free(key_);
}

void LocalAuthority::trust() const {
    // libcurl trusts the authorities of the one bundle it was built with: a mount namespace of this
    // process's own shows this certificate in that bundle's place.
    const auto* curl = curl_version_info(CURLVERSION_NOW);
    if (!curl->cainfo) throw std::runtime_error("libcurl names no bundle of authorities");
    // Only the calling thread moves to the new namespace; another user than root needs a user
    // namespace too, which a process with other threads cannot enter.
    const auto user = getuid();
    const auto group = getgid();
    const bool root = geteuid() == 0;
    if (unshare(root ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS) != 0) {
        throw std::runtime_error(std::string("no mount namespace of the test's own: ") + std::strerror(errno));
    }
    if (!root) {
        // The kernel lets an unprivileged process write `gid_map` only after `setgroups` is
        // denied. Each temporary stream closes at the end of its statement, which keeps the order.
        // For user 1000 the map "0 1000 1" makes that user root inside.
        std::ofstream("/proc/self/setgroups") << "deny";
        std::ofstream("/proc/self/uid_map") << "0 " << user << " 1";
        std::ofstream("/proc/self/gid_map") << "0 " << group << " 1";
    }
    // Mounts are made private first, so the bind mount that follows stays in this namespace and
    // does not spread to the rest of the system.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount((folder_ / "authority.pem").c_str(), curl->cainfo, nullptr, MS_BIND, nullptr) != 0) {
        throw std::runtime_error(std::string("the certificate could not take the bundle's place: ") +
                                 std::strerror(errno));
    }
}

}  // namespace testsupport

#include "tests/support/LocalAuthority.hpp"

#include <openssl/conf.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace testsupport {

LocalAuthority::LocalAuthority() {
    key_ = EVP_EC_gen("P-256");
    certificate_ = X509_new();
    if (!key_ || !certificate_) throw std::runtime_error("OpenSSL could not make a key and a certificate");
    X509_set_version(certificate_, X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate_), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate_), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate_), 24 * 3600);
    X509_set_pubkey(certificate_, key_);
    auto* name = X509_get_subject_name(certificate_);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(certificate_, name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate_, certificate_, nullptr, nullptr, 0);
    auto* addresses = X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    X509_add_ext(certificate_, addresses, -1);
    X509_EXTENSION_free(addresses);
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
    // Every TLS context made from now on takes its verification authorities from this
    // configuration's system default, which names this certificate only.
    const auto configuration = folder_ / "openssl.cnf";
    std::ofstream(configuration) << "openssl_conf = local_authority\n"
                                    "[local_authority]\nssl_conf = local_authority_ssl\n"
                                    "[local_authority_ssl]\nsystem_default = local_authority_trust\n"
                                    "[local_authority_trust]\nVerifyCAFile = "
                                 << (folder_ / "authority.pem").string() << "\n";
    // The default configuration is loaded first, once, so that it cannot replace this one later.
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
    if (CONF_modules_load_file(configuration.c_str(), nullptr, 0) <= 0) {
        throw std::runtime_error("OpenSSL did not take the test's configuration");
    }
}

}  // namespace testsupport

#include "platform/Keychain/SecretServiceKeychain.hpp"


#include <libsecret/secret.h>

namespace platform::keychain {
namespace {

const SecretSchema* schema() {
    static const SecretSchema generic = {
        "com.tarvello.Parlanto.GenericPassword",
        SECRET_SCHEMA_NONE,
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
    };
    return &generic;
}

OSStatus status(GError* error) {
    if (error == nullptr) return errSecSuccess;
    const bool locked = error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED;
    g_error_free(error);
    return locked ? errSecInteractionNotAllowed : errSecNotAvailable;
}

OSStatus lookup(const GenericPasswordQuery& query, std::optional<std::string>* data) {
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &error, "service", query.service.c_str(),
                                                            "account", query.account.c_str(), nullptr);
    if (error != nullptr) return status(error);
    if (value == nullptr) return errSecItemNotFound;
    if (data != nullptr) {
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        data->emplace(bytes, length);
    }
    secret_value_unref(value);
    return errSecSuccess;
}

OSStatus store(const GenericPasswordQuery& query, const std::string& data) {
    SecretValue* value = secret_value_new(data.data(), static_cast<gssize>(data.size()), "text/plain");
    const std::string label = query.service + " (" + query.account + ")";
    GError* error = nullptr;
    secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr, &error,
                                      "service", query.service.c_str(), "account", query.account.c_str(), nullptr);
    secret_value_unref(value);
    return status(error);
}

}  // namespace

OSStatus SecretServiceKeychain::copyMatching(const GenericPasswordQuery& query, std::optional<std::string>& data) {
    return lookup(query, &data);
}

OSStatus SecretServiceKeychain::update(const GenericPasswordQuery& query, const std::string& data) {
    const auto found = lookup(query, nullptr);
    return found == errSecSuccess ? store(query, data) : found;
}

OSStatus SecretServiceKeychain::add(const GenericPasswordQuery& query, const std::string& data) {
    const auto found = lookup(query, nullptr);
    if (found == errSecSuccess) return errSecDuplicateItem;
    return found == errSecItemNotFound ? store(query, data) : found;
}

OSStatus SecretServiceKeychain::deleteItem(const GenericPasswordQuery& query) {
    GError* error = nullptr;
    const gboolean removed = secret_password_clear_sync(schema(), nullptr, &error, "service", query.service.c_str(),
                                                        "account", query.account.c_str(), nullptr);
    if (error != nullptr) return status(error);
    return removed ? errSecSuccess : errSecItemNotFound;
}

}  // namespace platform::keychain

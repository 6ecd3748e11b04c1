/*
 * Stores, finds and removes password items through libsecret's blocking calls and turns their
 * outcomes into keychain status codes. Searching and storing are separate helpers: update and add
 * first look the item up and store only when the answer allows it, while deletion goes straight to
 * libsecret. Each blocking call runs under its own deadline, so an update or add that reaches the
 * store step can wait for two of them in turn.
 */
#include "platform/Keychain/SecretServiceKeychain.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

#include <libsecret/secret.h>

namespace platform::keychain {
namespace {

// The entry with the null name ends the attribute list. Search, store and delete share this schema
// and its two attribute names; a change to either would leave items stored earlier unfound.
const SecretSchema* schema() {
    static const SecretSchema generic = {
        "com.tarvello.Parlanto.GenericPassword",
        SECRET_SCHEMA_NONE,
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
    };
    return &generic;
}

// Takes ownership of the error and frees it, so the caller must not use it afterwards. The domain
// is compared along with the code, because codes of different GLib domains overlap.
OSStatus status(GError* error) {
    if (error == nullptr) return errSecSuccess;
    const bool locked = error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED;
    g_error_free(error);
    return locked ? errSecInteractionNotAllowed : errSecNotAvailable;
}

// Cancels the keyring call it accompanies when the keyring has not answered within a few seconds:
// a keyring that hangs reads as one that cannot be reached.
class CallDeadline {
public:
    // Starts a thread that waits beside the keyring call. The mutex and condition variable are
    // local to it because nothing ever notifies them: the wait ends on a stop request or after 5
    // s.
    CallDeadline()
        : cancellable_(g_cancellable_new()), watcher_([this](std::stop_token stop) {
              std::mutex mutex;
              std::condition_variable_any answered;
              std::unique_lock lock(mutex);
              answered.wait_for(lock, stop, timeout, [] { return false; });
              // A stop request means the call has already returned, so only a wait that ran out
              // cancels.
              if (!stop.stop_requested()) g_cancellable_cancel(cancellable_);
          }) {}
    CallDeadline(const CallDeadline&) = delete;
    CallDeadline& operator=(const CallDeadline&) = delete;
    // The thread must have ended before the cancellable is released, since it may be about to
    // cancel it. The stop request wakes it at once, so a quick call does not wait out the 5 s.
    ~CallDeadline() {
        watcher_.request_stop();
        watcher_.join();
        g_object_unref(cancellable_);
    }

    GCancellable* cancellable() const { return cancellable_; }

private:
    static constexpr std::chrono::seconds timeout{5};
    // Declared before watcher_ because members are initialised in this order and the thread uses
    // it.
    GCancellable* cancellable_;
    std::jthread watcher_;
};

// Locked items are found but never unlocked here: the user is not asked from a background call,
// and a locked keyring is told apart from one without the item.
OSStatus lookup(const GenericPasswordQuery& query, std::optional<std::string>* data) {
    const CallDeadline deadline;
    GHashTable* attributes = secret_attributes_build(schema(), "service", query.service.c_str(), "account",
                                                     query.account.c_str(), nullptr);
    GError* error = nullptr;
    // Without SECRET_SEARCH_ALL the search would return one match at most, and a locked match
    // could hide an unlocked one. The secrets are loaded in the same call, so reading them below
    // needs no further request.
    GList* items = secret_service_search_sync(nullptr, schema(), attributes,
                                              static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
                                              deadline.cancellable(), &error);
    g_hash_table_unref(attributes);
    if (error != nullptr) return status(error);
    OSStatus result = errSecItemNotFound;
    // The first readable item ends the loop. A locked one only sets the result for the time being:
    // locked then unlocked gives errSecSuccess, locked alone gives errSecInteractionNotAllowed,
    // and an empty list keeps errSecItemNotFound.
    for (GList* entry = items; entry != nullptr && result != errSecSuccess; entry = entry->next) {
        auto* item = SECRET_ITEM(entry->data);
        SecretValue* value = secret_item_get_locked(item) ? nullptr : secret_item_get_secret(item);
        if (value == nullptr) {
            result = errSecInteractionNotAllowed;
            continue;
        }
        // Callers that only ask whether the item exists pass null.
        if (data != nullptr) {
            gsize length = 0;
            const gchar* bytes = secret_value_get(value, &length);
            // Copied by length, so zero bytes in the data survive, and before the unref below,
            // because the bytes belong to the value.
            data->emplace(bytes, length);
        }
        secret_value_unref(value);
        result = errSecSuccess;
    }
    g_list_free_full(items, g_object_unref);
    return result;
}

// libsecret replaces an item with the same attributes, so this serves both update and add; telling
// the two apart is left to the lookup before it.
OSStatus store(const GenericPasswordQuery& query, const std::string& data) {
    SecretValue* value = secret_value_new(data.data(), static_cast<gssize>(data.size()), "text/plain");
    const std::string label = query.service + " (" + query.account + ")";
    const CallDeadline deadline;
    GError* error = nullptr;
    secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, deadline.cancellable(),
                                      &error, "service", query.service.c_str(), "account", query.account.c_str(),
                                      nullptr);
    secret_value_unref(value);
    return status(error);
}

}  // namespace

OSStatus SecretServiceKeychain::copyMatching(const GenericPasswordQuery& query, std::optional<std::string>& data) {
    return lookup(query, &data);
}

OSStatus SecretServiceKeychain::update(const GenericPasswordQuery& query, const std::string& data) {
    const auto found = lookup(query, nullptr);
    // Without the lookup, storing would create a missing item instead of reporting
    // errSecItemNotFound.
    return found == errSecSuccess ? store(query, data) : found;
}

OSStatus SecretServiceKeychain::add(const GenericPasswordQuery& query, const std::string& data) {
    const auto found = lookup(query, nullptr);
    if (found == errSecSuccess) return errSecDuplicateItem;
    // Only a clear "not found" leads to a store. A locked or unreachable keyring passes its status
    // on, since an item may exist there unseen.
    return found == errSecItemNotFound ? store(query, data) : found;
}

OSStatus SecretServiceKeychain::deleteItem(const GenericPasswordQuery& query) {
    const CallDeadline deadline;
    GError* error = nullptr;
    const gboolean removed = secret_password_clear_sync(schema(), deadline.cancellable(), &error, "service", query.service.c_str(),
                                                        "account", query.account.c_str(), nullptr);
    if (error != nullptr) return status(error);
    // False without an error means that nothing matched.
    return removed ? errSecSuccess : errSecItemNotFound;
}

}  // namespace platform::keychain

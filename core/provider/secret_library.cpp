/*
 * Loads the secret storage library at run time and hands out a table of its functions, so the
 * program can start on a machine without it. Callers get null when the library or one of the
 * listed functions is missing.
 */
#include "core/provider/secret_library.h"

#include <dlfcn.h>

#include "core/util/library_symbols.h"

#include <optional>

namespace mq::provider {
namespace {

using util::bind_symbol;

std::optional<SecretLibrary> open_secret_library() {
  // RTLD_NOW makes unresolved functions fail here rather than at a later call.
  void* library = ::dlopen(kSecretLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return std::nullopt;
  SecretLibrary secret;
  const bool bound = bind_symbol(library, "secret_service_get_sync", secret.service_get_sync) &&
                     bind_symbol(library, "secret_attributes_build", secret.attributes_build) &&
                     bind_symbol(library, "secret_value_new", secret.value_new) &&
                     bind_symbol(library, "secret_value_get", secret.value_get) &&
                     bind_symbol(library, "secret_value_unref", secret.value_unref) &&
                     bind_symbol(library, "secret_service_store_sync", secret.service_store_sync) &&
                     bind_symbol(library, "secret_service_lookup_sync", secret.service_lookup_sync) &&
                     bind_symbol(library, "secret_service_clear_sync", secret.service_clear_sync) &&
                     bind_symbol(library, "g_error_free", secret.error_free) &&
                     bind_symbol(library, "g_object_unref", secret.object_unref) &&
                     bind_symbol(library, "g_hash_table_unref", secret.hash_table_unref) &&
                     bind_symbol(library, "g_dbus_error_quark", secret.dbus_error_quark);
  if (!bound) {
    ::dlclose(library);
    return std::nullopt;
  }
  // The handle is deliberately not closed on success, as the bound pointers lead into the loaded
  // library.
  return secret;
}

}  // namespace

const SecretLibrary* secret_library() {
  // Initialised once, even with concurrent first callers; a failed attempt is kept too and not
  // retried.
  static const std::optional<SecretLibrary> library = open_secret_library();
  return library ? &*library : nullptr;
}

}  // namespace mq::provider

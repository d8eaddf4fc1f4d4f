#pragma once

#include <libsecret/secret.h>

namespace mq::provider {

// The soname the keyring opens libsecret under.
inline constexpr const char* kSecretLibraryName = "libsecret-1.so.0";

// The functions of libsecret (and of the GLib it brings) the keyring calls. The library is
// opened when a secret is first stored, read or deleted, not when the program starts: it brings
// GIO, GObject and a dozen more shared libraries along, whose loading and relocation every
// process would pay, also one that never touches a secret (the command runner over a local
// folder, most commands).
struct SecretLibrary {
  SecretService* (*service_get_sync)(SecretServiceFlags flags, GCancellable* cancellable, GError** error) = nullptr;
  GHashTable* (*attributes_build)(const SecretSchema* schema, ...) = nullptr;
  SecretValue* (*value_new)(const gchar* secret, gssize length, const gchar* content_type) = nullptr;
  const gchar* (*value_get)(SecretValue* value, gsize* length) = nullptr;
  void (*value_unref)(gpointer value) = nullptr;
  gboolean (*service_store_sync)(SecretService* service, const SecretSchema* schema, GHashTable* attributes,
                                 const gchar* collection, const gchar* label, SecretValue* value,
                                 GCancellable* cancellable, GError** error) = nullptr;
  SecretValue* (*service_lookup_sync)(SecretService* service, const SecretSchema* schema, GHashTable* attributes,
                                      GCancellable* cancellable, GError** error) = nullptr;
  gboolean (*service_clear_sync)(SecretService* service, const SecretSchema* schema, GHashTable* attributes,
                                 GCancellable* cancellable, GError** error) = nullptr;
  void (*error_free)(GError* error) = nullptr;
  void (*object_unref)(gpointer object) = nullptr;
  void (*hash_table_unref)(GHashTable* table) = nullptr;
  GQuark (*dbus_error_quark)() = nullptr;
};

// libsecret, opened once, on the first call, from whichever thread makes it; null when it cannot
// be opened or lacks a function. Kept open for the life of the process.
[[nodiscard]] const SecretLibrary* secret_library();

}  // namespace mq::provider

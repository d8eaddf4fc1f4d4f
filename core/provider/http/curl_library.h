#pragma once

#include <curl/curl.h>

namespace mq::provider::http {

// The soname the HTTP layer opens libcurl under.
inline constexpr const char* kCurlLibraryName = "libcurl.so.4";

// The functions of libcurl the HTTP layer calls. The library is opened when the first request
// needs it, not when the program starts: libcurl brings some thirty shared libraries along
// (TLS, LDAP, Kerberos, SSH, IDN...), whose loading and relocation would be paid by every
// process, also by one that never sends a request (the command runner over a local folder, most
// commands).
struct CurlLibrary {
  CURL* (*easy_init)() = nullptr;
  void (*easy_cleanup)(CURL* handle) = nullptr;
  CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...) = nullptr;
  CURLcode (*easy_getinfo)(CURL* handle, CURLINFO info, ...) = nullptr;
  CURLcode (*easy_perform)(CURL* handle) = nullptr;
  const char* (*easy_strerror)(CURLcode code) = nullptr;
  void (*free)(void* pointer) = nullptr;
  curl_slist* (*slist_append)(curl_slist* list, const char* line) = nullptr;
  void (*slist_free_all)(curl_slist* list) = nullptr;
  CURLU* (*url)() = nullptr;
  void (*url_cleanup)(CURLU* handle) = nullptr;
  CURLUcode (*url_get)(const CURLU* handle, CURLUPart part, char** text, unsigned int flags) = nullptr;
  CURLUcode (*url_set)(CURLU* handle, CURLUPart part, const char* text, unsigned int flags) = nullptr;
  CURLSH* (*share_init)() = nullptr;
  CURLSHcode (*share_cleanup)(CURLSH* handle) = nullptr;
  CURLSHcode (*share_setopt)(CURLSH* handle, CURLSHoption option, ...) = nullptr;
};

// libcurl, opened and set up (curl_global_init) once, on the first call, from whichever thread
// makes it; null when it cannot be opened, lacks a function or does not set up. Kept open for the
// life of the process.
[[nodiscard]] const CurlLibrary* curl_library();

}  // namespace mq::provider::http

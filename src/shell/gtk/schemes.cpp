#include "shell/gtk/schemes.hpp"

#include <libsoup/soup.h>

#include <memory>
#include <string>

#include "shell/cache_scheme.hpp"
#include "shell/gtk/main_loop.hpp"
#include "shell/origins.hpp"

namespace tarn::shell {

namespace {

void finish(WebKitURISchemeRequest* request, SchemeResponse response) {
  auto* body = new std::string(std::move(response.body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer data) { delete static_cast<std::string*>(data); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status), nullptr);
  // Setting the headers replaces them all, so the content type comes after,
  // and stays in the map too, where fetch() reads it.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(answer, headers);
  if (auto type = response.header("Content-Type")) webkit_uri_scheme_response_set_content_type(answer, type->c_str());
  webkit_uri_scheme_request_finish_with_response(request, answer);
  g_object_unref(answer);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

std::string path_of(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  return request_path_of_uri(uri != nullptr ? uri : "");
}

void serve_page_request(WebKitURISchemeRequest* request, gpointer data) {
  finish(request, serve_page(*static_cast<const AppContext*>(data), path_of(request)));
}

void serve_cache_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& cache_folder = *static_cast<const std::optional<std::filesystem::path>*>(data);
  // Read on a worker, then answered back on the window's thread.
  g_object_ref(request);
  read_cache_file_async(cache_folder, path_of(request), [request](SchemeResponse response) {
    auto answer = std::make_shared<SchemeResponse>(std::move(response));
    on_main_loop([request, answer] {
      finish(request, std::move(*answer));
      g_object_unref(request);
    });
  });
}

}  // namespace

void register_schemes(WebKitWebContext* context, const AppContext& app,
                      std::optional<std::filesystem::path> cache_folder) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  const std::string page_scheme(kPageScheme);
  const std::string cache_scheme(platform::kCacheScheme);
  for (const std::string* scheme : {&page_scheme, &cache_scheme}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme->c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme->c_str());
  }
  webkit_web_context_register_uri_scheme(context, page_scheme.c_str(), serve_page_request,
                                         const_cast<AppContext*>(&app), nullptr);
  auto* served = new std::optional<std::filesystem::path>(std::move(cache_folder));
  webkit_web_context_register_uri_scheme(context, cache_scheme.c_str(), serve_cache_request, served, [](gpointer data) {
    delete static_cast<std::optional<std::filesystem::path>*>(data);
  });
}

}  // namespace tarn::shell

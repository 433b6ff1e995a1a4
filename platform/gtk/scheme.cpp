#include "platform/gtk/scheme.h"

#include <libsoup/soup.h>

#include <array>
#include <cstring>
#include <vector>

#include "base/url/url.h"
#include "config/startup_context.h"
#include "platform/plugins/origin.h"
#include "platform/random.h"

namespace ov::gtk {
namespace {

struct Directive {
  std::string name;
  std::string sources;
};

std::vector<Directive> split_policy(std::string_view policy) {
  std::vector<Directive> out;
  std::size_t start = 0;
  while (start <= policy.size()) {
    std::size_t end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    std::string_view part = policy.substr(start, end - start);
    std::size_t a = part.find_first_not_of(" \t");
    if (a != std::string_view::npos) {
      part = part.substr(a);
      part = part.substr(0, part.find_last_not_of(" \t") + 1);
      std::size_t space = part.find_first_of(" \t");
      Directive d;
      d.name = std::string(part.substr(0, space));
      if (space != std::string_view::npos) {
        std::string_view rest = part.substr(space);
        d.sources = std::string(rest.substr(rest.find_first_not_of(" \t")));
      }
      out.push_back(std::move(d));
    }
    start = end + 1;
  }
  return out;
}

void add_sources(std::vector<Directive>& policy, std::string_view name,
                 const std::vector<std::string>& extra) {
  if (extra.empty()) return;
  Directive* target = nullptr;
  for (auto& d : policy) {
    if (d.name == name) target = &d;
  }
  if (target == nullptr) {
    Directive fresh{std::string(name), "'self'"};
    for (const auto& d : policy) {
      if (d.name == "default-src") fresh.sources = d.sources;
    }
    policy.push_back(std::move(fresh));
    target = &policy.back();
  }
  for (const auto& source : extra) {
    if (!target->sources.empty()) target->sources += ' ';
    target->sources += source;
  }
}

std::string make_nonce() {
  std::array<std::uint8_t, 16> bytes{};
  if (!platform::fill_random(bytes)) return {};
  gchar* text = g_base64_encode(bytes.data(), bytes.size());
  std::string nonce(text);
  g_free(text);
  return nonce;
}

// The headers of every answer: no type sniffing, and the page security
// policy. Any answer can become a document (a frame of the page can be sent
// to any address of the origin), and a document of the shell's origin
// without the policy would run whatever script its same-origin parent puts
// into it. Pages get the policy with their script hashes and a fresh nonce
// (`policy`); every other answer gets the configured policy as it stands.
SoupMessageHeaders* answer_headers(const std::string& policy) {
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  return headers;
}

void finish_text(WebKitURISchemeRequest* request, const config::StartupContext& startup, int status,
                 const char* text) {
  GInputStream* stream = g_memory_input_stream_new_from_data(g_strdup(text), -1, g_free);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(std::strlen(text)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  constexpr const char* kType = "text/plain; charset=utf-8";
  webkit_uri_scheme_response_set_content_type(response, kType);
  SoupMessageHeaders* headers = answer_headers(startup.config.security_policy);
  soup_message_headers_replace(headers, "Content-Type", kType);
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto& startup = **static_cast<std::shared_ptr<const config::StartupContext>*>(data);
  auto parsed = url::parse(webkit_uri_scheme_request_get_uri(request));
  if (!parsed || parsed->hostname() != plugins::kShellHost || parsed->port_number() ||
      !parsed->username().empty() || !parsed->password().empty()) {
    finish_text(request, startup, 404, "not found");
    return;
  }
  std::string path = parsed->pathname();
  path = url::percent_decode(path);
  if (path.empty() || path == "/") path = "/index.html";

  auto content = startup.assets.get(path);
  if (!content) {
    finish_text(request, startup, 404, "not found");
    return;
  }
  std::string_view mime = config::mime_type_for_path(path);
  SoupMessageHeaders* headers = answer_headers(
      mime == "text/html"
          ? page_security_policy(startup.config.security_policy, startup.assets.csp_hashes(path),
                                 startup.assets.global_csp_hashes(), make_nonce())
          : startup.config.security_policy);

  auto* owned = new std::vector<std::uint8_t>(std::move(*content));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(),
      [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, owned);
  gint64 size = static_cast<gint64>(g_bytes_get_size(bytes));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  // The bare MIME type for WebKit's own resource handling, and the same in the
  // header set, which replaces the headers WebKit would otherwise derive.
  std::string type(mime);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  soup_message_headers_set_content_type(headers, type.c_str(), nullptr);
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

std::string page_security_policy(std::string_view policy, std::span<const config::CspHash> page,
                                 std::span<const config::CspHash> global, std::string_view nonce) {
  std::vector<std::string> scripts, styles;
  for (auto hashes : {global, page}) {
    for (const auto& hash : hashes) {
      (hash.kind == config::CspHash::Kind::script ? scripts : styles).emplace_back(hash.value);
    }
  }
  if (!nonce.empty()) scripts.push_back("'nonce-" + std::string(nonce) + "'");
  auto directives = split_policy(policy);
  add_sources(directives, "script-src", scripts);
  add_sources(directives, "style-src", styles);
  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += "; ";
    out += d.name;
    if (!d.sources.empty()) out += " " + d.sources;
  }
  return out;
}

void register_asset_scheme(WebKitWebContext* context,
                           std::shared_ptr<const config::StartupContext> startup) {
  auto* keep = new std::shared_ptr<const config::StartupContext>(std::move(startup));
  const std::string scheme(plugins::kShellScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, keep, [](gpointer p) {
    delete static_cast<std::shared_ptr<const config::StartupContext>*>(p);
  });
}

}  // namespace ov::gtk

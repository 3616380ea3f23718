// HTTPS GET over libcurl with verified TLS (peer and host name); a settings file may add a
// certificate authority, never turn verification off.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tharvik::launcher {

struct HttpRequest {
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  long timeout_seconds = 10;         // to connect, and the longest stall while receiving
  std::string ca_file;               // empty: the system trust store only
};

struct HttpResult {
  bool ok = false;
  std::string error;  // on failure
};

// Streams the body into `sink`; a false answer from the sink aborts the transfer. An HTTP
// status of 400 or more is a failure.
HttpResult http_get(const HttpRequest& request, const std::function<bool(std::string_view)>& sink);
HttpResult http_get_text(const HttpRequest& request, std::string& body, std::size_t limit = 64 << 20);

// The base URL without its trailing slashes.
std::string trim_base_url(std::string_view base);

}  // namespace tharvik::launcher

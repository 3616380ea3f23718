/*
 * Performs a blocking HTTPS GET and hands the body, chunk by chunk, to a caller's sink or gathers
 * it in a string. libcurl calls write_cb, which reaches the sink through a SinkCall; a refusal is
 * noted there and turned into an error text once the transfer has stopped. Transfer failures come
 * back as text in HttpResult.
 */
#include "launcher/launcher_http.h"

#include <memory>
#include <mutex>

#include <curl/curl.h>

namespace tharvik::launcher {

namespace {

struct SinkCall {
  const std::function<bool(std::string_view)>* sink;
  bool aborted_by_sink = false;
};

size_t write_cb(char* data, size_t size, size_t nmemb, void* user) {
  auto* call = static_cast<SinkCall*>(user);
  size_t n = size * nmemb;
  if (!(*call->sink)(std::string_view(data, n))) {
    call->aborted_by_sink = true;
    // A count other than n makes libcurl stop with a write error; the flag tells this stop apart
    // from a network failure.
    return 0;
  }
  return n;
}

// curl_easy_init would otherwise do the global set-up itself, which is not thread-safe in every
// libcurl build, so it is done once before the first handle.
void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::string trim_base_url(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base);
}

HttpResult http_get(const HttpRequest& request, const std::function<bool(std::string_view)>& sink) {
  global_init_once();
  HttpResult result;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) {
    result.error = "curl_easy_init failed";
    return result;
  }
  curl_slist* raw_headers = nullptr;
  // libcurl does not copy the list, so it has to live until the transfer ends; the unique_ptr
  // below frees it on return.
  for (const auto& h : request.headers) raw_headers = curl_slist_append(raw_headers, h.c_str());
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(raw_headers, &curl_slist_free_all);

  char errbuf[CURL_ERROR_SIZE] = {0};
  SinkCall call{&sink};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!request.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, request.ca_file.c_str());
  // A connect and read time-out, as for a blocking socket: a slow but moving download of a
  // large file is not cut off.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, request.timeout_seconds);
  // Gives up when the rate stays below 1 byte per second for timeout_seconds, so a slow download
  // that keeps moving goes on.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, request.timeout_seconds);
  // Keeps libcurl from using signals for time-outs, which do not suit a process with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write_cb);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &call);
  CURLcode rc = curl_easy_perform(c);
  if (rc == CURLE_OK) {
    result.ok = true;
    return result;
  }
  // libcurl may leave the buffer empty, in which case the general text for the code is used.
  result.error = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
  if (call.aborted_by_sink) result.error = "escrita local falhou";
  return result;
}

HttpResult http_get_text(const HttpRequest& request, std::string& body, std::size_t limit) {
  body.clear();
  return http_get(request, [&](std::string_view chunk) {
    // Tested before the append, so body never outgrows limit: with a limit of 10 and 8 bytes held,
    // a chunk of 3 is refused and the 8 stay in body.
    if (body.size() + chunk.size() > limit) return false;
    body.append(chunk);
    return true;
  });
}

}  // namespace tharvik::launcher

// What the launcher reads from outside, picked by the first byte: an account answer of the game
// server (MessagePack), the update host's version.json manifest, its servers.json, or the
// launcher's own settings and remembered-credentials files.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "launcher/launcher_account.h"
#include "launcher/launcher_config.h"
#include "launcher/launcher_update.h"
#include "protocol/records.h"
#include "protocol/server_protocol.h"

using namespace tharvik;
using namespace tharvik::launcher;

namespace {

std::filesystem::path g_dir;

void account_answer(std::string_view body) {
  std::optional<WireValue> resp = server_protocol::deserialize_data(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
  const bool ok = is_ok_response(resp);
  (void)login_error_text(resp);
  (void)register_error_text(resp);
  if (!ok) return;
  // The lobby: one line, a caption and the worn art of every character summary.
  (void)get_str(*resp, "token");
  for (const WireValue& summary : (*resp)["characters"].as_list()) {
    (void)character_line(summary);
    (void)class_caption(summary);
    if (const WireValue* outfit = summary.find("outfit")) {
      for (const std::string& art : outfit_art_names(*outfit)) {
        if (!is_safe_art_name(art)) std::abort();
      }
    }
  }
}

void manifest(std::string_view body) {
  try {
    for (const ManifestEntry& e : manifest_entries(nlohmann::ordered_json::parse(body))) {
      if (!is_inside_install_folder(e.path)) std::abort();
      const std::filesystem::path local = local_path_of(e.path);
      if (local.is_absolute()) std::abort();
      (void)file_url("https://updates.example/static/downloads/", e.path);
    }
  } catch (const std::exception&) {
    // Refused manifests are reported by the caller.
  }
}

void servers(std::string_view body) {
  try {
    (void)parse_servers_list(body);
  } catch (const std::exception&) {
  }
}

void local_files(std::string_view body) {
  std::ofstream(g_dir / SETTINGS_FILE, std::ios::binary | std::ios::trunc) << body;
  std::ofstream(g_dir / CREDENTIALS_FILE, std::ios::binary | std::ios::trunc) << body;
  (void)load_settings(g_dir);
  (void)read_credentials_file(g_dir / CREDENTIALS_FILE);
  (void)base64_decode(body);
  (void)utf8_prefix(body, 40);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The parsers print a line for each refusal; keep them out of the fuzzer's log.
  if (!std::freopen("/dev/null", "w", stdout)) std::abort();
  g_dir = std::filesystem::temp_directory_path() / ("fuzz_launcher_" + std::to_string(::getpid()));
  std::filesystem::create_directories(g_dir);
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(g_dir, ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 4) {
    case 0: account_answer(body); break;
    case 1: manifest(body); break;
    case 2: servers(body); break;
    default: local_files(body); break;
  }
  return 0;
}

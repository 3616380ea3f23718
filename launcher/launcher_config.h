// The launcher's settings file, the remembered-credentials file and the small text helpers
// they need.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tharvik::launcher {

inline constexpr const char* SETTINGS_FILE = "launcher_settings.json";
inline constexpr const char* CREDENTIALS_FILE = "launcher_cfg.json";
inline constexpr const char* VERSION_FILE = "version.json";
inline constexpr const char* CLIENT_PROGRAM = "client";  // in the install folder

// Values that address deployed machines; each can be set in launcher_settings.json.
struct LauncherSettings {
  std::string update_server_url = "https://updates.tharvik.net/static/downloads";  // UPDATE_SERVER_URL
  std::string game_server_ip = "127.0.0.1";                                        // GAME_SERVER_IP
  int game_server_port = 5555;                                                     // GAME_SERVER_PORT
  // An extra certificate authority to trust besides the system's (tests use a local one).
  std::string ca_file;
};

// Reads `launcher_settings.json` in `install_dir` (keys as the setting names above); an
// absent or unreadable file leaves the defaults.
LauncherSettings load_settings(const std::filesystem::path& install_dir);

std::string base64_encode(std::string_view raw);
// Absent when `text` is not valid standard Base64.
std::optional<std::string> base64_decode(std::string_view text);

// The contents of launcher_cfg.json as far as it parsed.
struct RememberedCredentials {
  bool rem_email = false;
  bool rem_pass = false;
  std::optional<std::string> email;          // decoded; absent when not valid Base64
  std::optional<std::string> file_password;  // likewise; only files of earlier versions hold one
};
// Absent when the file does not exist or does not parse.
std::optional<RememberedCredentials> read_credentials_file(const std::filesystem::path& file);
// Writes the file with `password` always empty; false on failure (callers ignore it). The
// file is replaced as a whole, never left half written.
bool write_credentials_file(const std::filesystem::path& file, bool rem_email, bool rem_pass,
                            const std::string& email);

// The credential-storage entry that belongs to the launcher installed in `install_dir`.
std::string credential_entry_name(const std::filesystem::path& install_dir);

// Writes `data` to a temporary file beside `target` and renames it into place.
bool write_file_atomically(const std::filesystem::path& target, std::string_view data);

// The first `n` characters (code points) of UTF-8 text.
std::string utf8_prefix(std::string_view text, std::size_t n);

}  // namespace tharvik::launcher

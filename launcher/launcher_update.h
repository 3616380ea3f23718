// The update check against the manifest on the update host, verified downloads and the
// launcher's self-replacement. Nothing here touches a widget: progress goes through hooks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "launcher/launcher_config.h"

namespace tharvik::launcher {

struct UpdateHooks {
  std::function<void(const std::string& text, int value)> status;  // update_status_ui
  std::function<void()> show_login;                                // show_login_screen
  std::function<void(double seconds)> wait;
};

struct UpdateContext {
  std::filesystem::path install_dir;
  std::filesystem::path own_executable;
  LauncherSettings settings;
  UpdateHooks hooks;
};

struct ManifestEntry {
  std::string path;  // as written in the manifest
  std::string hash;
};

std::string manifest_url(std::string_view base, std::int64_t unix_time);
std::string file_url(std::string_view base, std::string_view manifest_path);

// True for a manifest path that names a file inside the install folder: not absolute, no
// drive or root, and no parent-folder step that climbs above the folder.
bool is_inside_install_folder(std::string_view manifest_path);
// The manifest path with its separators turned into the platform's.
std::filesystem::path local_path_of(std::string_view manifest_path);

// The entries of a version.json manifest whose local copies are checked: servers.json and
// paths outside the install folder are left out (the latter with a line). Throws when the
// manifest is not an object of {"hash": text} records.
std::vector<ManifestEntry> manifest_entries(const nlohmann::ordered_json& manifest);
// The world names of a servers.json body (a list of {"name": ...}); throws on anything else.
std::vector<std::string> parse_servers_list(std::string_view body);
// Lower-case hexadecimal SHA-256 of the file, or absent when it is missing or unreadable.
std::optional<std::string> calculate_local_hash(const std::filesystem::path& path);
// The hashes of many files, computed on several threads; result i belongs to paths[i].
std::vector<std::optional<std::string>> calculate_local_hashes(const std::vector<std::filesystem::path>& paths,
                                                               unsigned threads = 0);

bool hashes_equal_ignoring_case(std::string_view a, std::string_view b);

// Fetches `url` into a temporary file beside `target` and renames it onto `target` only when
// the body's SHA-256 equals `expected_hash`; absent on success, else the failure's text. The
// target is untouched on every failure. A replaced file keeps its mode; a new one is made
// executable when `executable`.
std::optional<std::string> download_verified(const std::string& url, const std::filesystem::path& target,
                                             std::string_view expected_hash, const LauncherSettings& settings,
                                             bool executable = false);

// The update worker: ends by showing the login screen, or by ending the process after handing
// over to the replacement script.
void check_updates(const UpdateContext& ctx);
void download_updates(const UpdateContext& ctx, const std::vector<ManifestEntry>& entries);
// Starts the replacement script (paths passed as arguments) and ends the process.
[[noreturn]] void apply_self_update(const std::filesystem::path& executable, const std::filesystem::path& downloaded);

}  // namespace tharvik::launcher

// Operating-system services the programs need, behind one small interface so that the
// Windows and Linux paths stay out of the game code.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tharvik::platform {

// Absolute path of the running program, or empty when it cannot be found.
std::string executable_path();

// Records the high-performance GPU as preferred for `exe_path`. A no-op where the system has
// no such per-program setting (Linux).
void set_gpu_preference(const std::string& exe_path);

// Whether the system asks for administrator rights before the launcher runs. Linux does
// not: the launcher runs as the user, and `is_admin` is only informative there.
bool elevation_supported();
bool is_admin();
// Starts `exe_path` again with administrator rights; false when the request could not be made.
bool request_elevated_restart(const std::string& exe_path);

// Starts `program` with the argument vector `args` (no shell in between) in `working_dir`, as a
// process of its own session that outlives the caller. Returns absent on success, else the
// failure's text (including a program that cannot be executed).
std::optional<std::string> start_detached(const std::string& program,
                                          const std::vector<std::string>& args,
                                          const std::string& working_dir);

// Per-user protected credential storage (the Secret Service on Linux). `entry` names the
// secret; each call is synchronous.
enum class SecretLookup { Found, Missing, Unavailable };
struct SecretResult {
  SecretLookup state = SecretLookup::Unavailable;
  std::string value;
};
bool secret_store(const std::string& entry, const std::string& label, const std::string& value);
SecretResult secret_lookup(const std::string& entry);
bool secret_remove(const std::string& entry);

}  // namespace tharvik::platform

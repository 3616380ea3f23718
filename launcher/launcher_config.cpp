/*
 * Reads the launcher's JSON settings and remembered credentials, and writes the credentials back
 * through a temporary file that replaces the old one. Both readers load the file with read_whole
 * and turn parse errors into a fallback: default settings in one case, an absent result in the
 * other. E-mail text passes through the Base64 pair on its way to and from disk. No state is kept
 * between calls.
 */
#include "launcher/launcher_config.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

namespace tharvik::launcher {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::optional<std::string> read_whole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  // An empty file gives an empty string rather than an absent one, because inserting zero
  // characters marks ss as failed, not in.
  if (in.bad()) return std::nullopt;
  return ss.str();
}

}  // namespace

LauncherSettings load_settings(const fs::path& install_dir) {
  LauncherSettings s;
  auto text = read_whole(install_dir / SETTINGS_FILE);
  if (!text) return s;
  try {
    json j = json::parse(*text);
    // Joins the parse errors in the handler below, so valid JSON of the wrong shape is reported
    // too and the defaults stay.
    if (!j.is_object()) throw std::runtime_error("not an object");
    if (j.contains("UPDATE_SERVER_URL") && j["UPDATE_SERVER_URL"].is_string())
      s.update_server_url = j["UPDATE_SERVER_URL"].get<std::string>();
    if (j.contains("GAME_SERVER_IP") && j["GAME_SERVER_IP"].is_string())
      s.game_server_ip = j["GAME_SERVER_IP"].get<std::string>();
    // A key of the wrong type is skipped on its own: a port written as "5555" in quotes leaves the
    // default while the other keys still apply.
    if (j.contains("GAME_SERVER_PORT") && j["GAME_SERVER_PORT"].is_number_integer())
      s.game_server_port = j["GAME_SERVER_PORT"].get<int>();
    if (j.contains("CA_FILE") && j["CA_FILE"].is_string()) s.ca_file = j["CA_FILE"].get<std::string>();
  } catch (const std::exception& e) {
    std::printf("[LAUNCHER] Configuração inválida em %s: %s\n", SETTINGS_FILE, e.what());
  }
  return s;
}

std::string base64_encode(std::string_view raw) {
  // Four characters for every started group of three bytes: 4 bytes give 4 * (6 / 3) = 8. The NUL
  // that EVP_EncodeBlock appends lands on the string's own terminator.
  std::string out(4 * ((raw.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(raw.data()), static_cast<int>(raw.size()));
  out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.empty()) return std::string();
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts the padding as data.
  std::size_t pad = 0;
  if (text.back() == '=') ++pad;
  if (text.size() >= 2 && text[text.size() - 2] == '=') ++pad;
  // "TQ==" decodes to n = 3 with pad = 2, leaving the single byte "M".
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

std::optional<RememberedCredentials> read_credentials_file(const fs::path& file) {
  auto text = read_whole(file);
  if (!text) return std::nullopt;
  try {
    json j = json::parse(*text);
    if (!j.is_object()) return std::nullopt;
    RememberedCredentials c;
    // value() throws when the key holds another type, which makes the whole file count as
    // unreadable; a missing key just gives false.
    c.rem_email = j.value("rem_email", false);
    c.rem_pass = j.value("rem_pass", false);
    // A missing e-mail is absent, but a missing password below is an empty string, so an absent
    // file_password means text that did not decode.
    c.email = j.contains("email") && j["email"].is_string() ? base64_decode(j["email"].get<std::string>())
                                                             : std::optional<std::string>();
    c.file_password = j.contains("password") && j["password"].is_string()
                          ? base64_decode(j["password"].get<std::string>())
                          : std::optional<std::string>("");
    return c;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool write_credentials_file(const fs::path& file, bool rem_email, bool rem_pass, const std::string& email) {
  json j = json::object();
  j["rem_email"] = rem_email;
  j["rem_pass"] = rem_pass;
  // The address is stored only when it is to be remembered, so clearing that choice also erases
  // the old one.
  j["email"] = rem_email ? base64_encode(email) : std::string();
  j["password"] = "";
  try {
    return write_file_atomically(file, j.dump(4));
  } catch (const std::exception&) {
    return false;  // e-mail that is not valid UTF-8
  }
}

std::string credential_entry_name(const fs::path& install_dir) {
  std::error_code ec;
  fs::path abs = fs::absolute(install_dir, ec);
  // Normalizing makes "/opt/./game" and "/opt/game" share one entry. It works on the text alone,
  // so a symbolic link to the folder gets its own entry.
  return "tharvik-launcher:" + (ec ? install_dir : abs).lexically_normal().string();
}

bool write_file_atomically(const fs::path& target, std::string_view data) {
  std::string name = ".";
  name += target.filename().string();
  name += ".XXXXXX";
  // The temporary file sits in the target's own folder because rename cannot cross file systems. A
  // bare file name has an empty parent, which becomes ".".
  std::string tmpl = ((target.parent_path().empty() ? fs::path(".") : target.parent_path()) / name).string();
  // mkstemp fills in the X characters in place, so tmpl afterwards holds the real name that rename
  // and unlink need.
  int fd = mkstemp(tmpl.data());
  if (fd < 0) return false;
  const char* p = data.data();
  std::size_t left = data.size();
  bool ok = true;
  while (left > 0) {
    // write may take only part of the data, hence the loop that advances by the count returned.
    ssize_t w = ::write(fd, p, left);
    if (w <= 0) {
      ok = false;
      break;
    }
    p += w;
    left -= static_cast<std::size_t>(w);
  }
  // The data is flushed before the rename, so that after a crash the target name does not point at
  // contents that never reached the disk.
  if (ok && fsync(fd) != 0) ok = false;
  if (::close(fd) != 0) ok = false;
  if (ok && std::rename(tmpl.c_str(), target.c_str()) != 0) ok = false;
  // On any failure the temporary file is removed and the old target stays as it was.
  if (!ok) ::unlink(tmpl.c_str());
  return ok;
}

std::string utf8_prefix(std::string_view text, std::size_t n) {
  std::size_t i = 0, count = 0;
  while (i < text.size() && count < n) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the sequence length: 0xC3 shifted right by 5 is 6, so two bytes. A stray
    // continuation byte counts as one character, so the loop always advances.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    i += len;
    ++count;
  }
  // A sequence cut off at the end of the text can push i past it, hence the clamp.
  return std::string(text.substr(0, std::min(i, text.size())));
}

}  // namespace tharvik::launcher

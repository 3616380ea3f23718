/*
 * Compares the install folder with a manifest fetched from the update host and replaces the files
 * that differ. check_updates downloads and parses the manifest, hashes the local copies on several
 * threads and passes the mismatches to download_updates, which fetches them one after another
 * through download_verified. Progress and the return to the login screen go through the context's
 * hooks. The launcher's own file cannot simply be swapped in the loop: it is saved beside the
 * running one and handed to apply_self_update after the other entries, since that call ends the
 * process.
 */
#include "launcher/launcher_update.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "launcher/launcher_http.h"
#include "platform/platform.h"

namespace tharvik::launcher {

namespace fs = std::filesystem;

namespace {

void say(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Writes two digits per byte, high half first: 0xAF becomes "af", and a 32-byte digest becomes 64
// characters.
std::string to_hex(const unsigned char* d, unsigned n) {
  static const char* digits = "0123456789abcdef";
  std::string s(n * 2, '0');
  for (unsigned i = 0; i < n; ++i) {
    s[2 * i] = digits[d[i] >> 4];
    s[2 * i + 1] = digits[d[i] & 15];
  }
  return s;
}

// Owns one digest context for one message. hex() finalises it, so call it once, after the last
// update(). Copying is disabled because two owners would free the same context.
struct Sha256 {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  Sha256() { EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr); }
  ~Sha256() { EVP_MD_CTX_free(ctx); }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(const void* p, std::size_t n) { EVP_DigestUpdate(ctx, p, n); }
  std::string hex() {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EVP_DigestFinal_ex(ctx, d, &n);
    return to_hex(d, n);
  }
};

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Compares spelling only, after "." and ".." steps are folded; links are not resolved and the disk
// is not read. The casts matter because tolower is undefined for negative char values.
bool same_path_ignoring_case(const fs::path& a, const fs::path& b) {
  std::string x = a.lexically_normal().string(), y = b.lexically_normal().string();
  return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(), [](char c, char d) {
           return std::tolower(static_cast<unsigned char>(c)) == std::tolower(static_cast<unsigned char>(d));
         });
}

}  // namespace

std::string manifest_url(std::string_view base, std::int64_t unix_time) {
  // The changing query value gives each second its own URL, so a cache between here and the host
  // does not answer with an old manifest. A time of 5 ends the URL in "?nocache=5".
  return trim_base_url(base) + "/" + VERSION_FILE + "?nocache=" + std::to_string(unix_time);
}

std::string file_url(std::string_view base, std::string_view manifest_path) {
  while (!manifest_path.empty() && manifest_path.front() == '/') manifest_path.remove_prefix(1);
  std::string url = trim_base_url(base) + "/";
  // Characters a URL cannot carry as they are (spaces, non-ASCII names, '#' and '?', which
  // would end the path) are percent-encoded; a backslash becomes "/".
  static const char* hex = "0123456789ABCDEF";
  // Works byte by byte, so a UTF-8 character becomes one escape per byte. "data\a b.txt" gives
  // "data/a%20b.txt": the space is 0x20, whose halves index the digits 2 and 0.
  for (char ch : manifest_path) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == '\\') url += '/';
    else if (c <= 0x20 || c >= 0x7f || c == '#' || c == '?' || c == '"' || c == '<' || c == '>' || c == '`' ||
             c == '{' || c == '}' || c == '|' || c == '^' || c == '[' || c == ']') {
      url += '%';
      url += hex[c >> 4];
      url += hex[c & 15];
    } else {
      url += ch;
    }
  }
  return url;
}

bool is_inside_install_folder(std::string_view manifest_path) {
  std::string p(manifest_path);
  // Backslashes count as separators here just as in local_path_of, so the path judged is the path
  // later opened.
  std::replace(p.begin(), p.end(), '\\', '/');
  if (p.empty() || p.front() == '/') return false;
  if (p.size() >= 2 && p[1] == ':') return false;  // a Windows drive
  // C file calls stop at a NUL, so the name opened would be shorter than the one checked.
  if (p.find('\0') != std::string::npos) return false;
  // Depth counts the folders entered so far. "a/../b" goes 1, 0, 1 and passes; "a/../../b" goes 1,
  // 0, -1 and is refused at once, even though a later part would raise the count again.
  int depth = 0;
  std::size_t start = 0;
  // The <= lets an empty path tail after a final "/" be read as an empty part, which leaves the
  // depth alone; start then passes the size and the loop ends.
  while (start <= p.size()) {
    std::size_t end = p.find('/', start);
    if (end == std::string::npos) end = p.size();
    std::string_view part(p.data() + start, end - start);
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    start = end + 1;
  }
  // A depth of 0, as from "a/..", names the install folder itself and not a file in it.
  return depth > 0;
}

fs::path local_path_of(std::string_view manifest_path) {
  std::string p(manifest_path);
  // On Linux a backslash is an ordinary character of a file name, so without this "data\a.txt"
  // would name one file instead of a file in a folder.
  std::replace(p.begin(), p.end(), '\\', '/');
  return fs::path(p).lexically_normal();
}

std::optional<std::string> calculate_local_hash(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  // Opening a directory for reading succeeds on Linux, so the type is checked. Asking the
  // descriptor and not the path ensures that the file checked is the one read.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  Sha256 sha;
  // Larger blocks than the classic 4 KiB: far fewer system calls on big asset files.
  static constexpr std::size_t BLOCK = 256 * 1024;
  std::vector<unsigned char> buf(BLOCK);
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      // A signal interrupted the read before it delivered data; the same block is asked for again.
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    // End of file. An empty file reaches this at once and yields the hash of no data, which
    // differs from the absent result of a missing file.
    if (n == 0) break;
    sha.update(buf.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  return sha.hex();
}

std::vector<std::optional<std::string>> calculate_local_hashes(const std::vector<fs::path>& paths, unsigned threads) {
  std::vector<std::optional<std::string>> out(paths.size());
  // hardware_concurrency may answer 0 when it does not know; the clamp makes that 1 and caps large
  // machines at 8.
  if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  // No more threads than files: 3 paths with 8 threads give 3. An empty list gives 1, and the
  // calling thread then finds nothing to do.
  threads = std::min<unsigned>(threads, static_cast<unsigned>(std::max<std::size_t>(paths.size(), 1)));
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    // fetch_add hands each index to one thread, so no two write the same slot. The vector has its
    // full size beforehand and never reallocates under them.
    for (std::size_t i; (i = next.fetch_add(1)) < paths.size();) out[i] = calculate_local_hash(paths[i]);
  };
  std::vector<std::thread> pool;
  // Starts at 1 because the calling thread does a share of the work itself.
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  // The workers use this function's locals by reference, so they must end before it returns.
  for (auto& t : pool) t.join();
  return out;
}

bool hashes_equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char c, char d) {
           return std::tolower(static_cast<unsigned char>(c)) == std::tolower(static_cast<unsigned char>(d));
         });
}

std::optional<std::string> download_verified(const std::string& url, const fs::path& target,
                                             std::string_view expected_hash, const LauncherSettings& settings,
                                             bool executable) {
  std::error_code ec;
  fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  fs::create_directories(dir, ec);
  if (ec) return "não foi possível criar a pasta: " + ec.message();

  // The temporary file sits in the target's folder so that the rename stays within one file
  // system, where it replaces the target in a single step.
  std::string tmpl = (dir / ("." + target.filename().string() + ".part-XXXXXX")).string();
  // mkstemp replaces the X characters in tmpl with the name it chose, which the rename and unlink
  // below rely on.
  int fd = mkstemp(tmpl.data());
  if (fd < 0) return std::string("não foi possível criar arquivo temporário: ") + std::strerror(errno);
  // A replaced file keeps its mode (the client stays executable); a new one gets the usual.
  mode_t mask = umask(0);
  umask(mask);
  struct stat old {};
  mode_t mode = (executable ? 0777 : 0666) & ~mask;
  if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) mode = old.st_mode & 07777;
  fchmod(fd, mode);

  Sha256 sha;
  bool write_failed = false;
  HttpRequest req{url, {"User-Agent: Mozilla/5.0"}, 15, settings.ca_file};
  HttpResult r = http_get(req, [&](std::string_view chunk) {
    // The hash covers the bytes as received, not as stored, which is why write, fsync and close
    // failures are checked separately.
    sha.update(chunk.data(), chunk.size());
    const char* p = chunk.data();
    std::size_t left = chunk.size();
    // write may take only part of a chunk; p and left move on by what was taken until nothing
    // remains.
    while (left > 0) {
      ssize_t w = ::write(fd, p, left);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        write_failed = true;
        return false;
      }
      p += w;
      left -= static_cast<std::size_t>(w);
    }
    return true;
  });
  bool ok = r.ok && !write_failed;
  std::string error = r.ok ? std::string("falha ao gravar o arquivo") : r.error;
  // Flushed before the rename, so that a crash does not leave the target's name on data that had
  // not reached the disk.
  if (ok && fsync(fd) != 0) {
    ok = false;
    error = "falha ao gravar o arquivo";
  }
  // close stands first in the condition so that it runs on failed downloads too; its own error
  // counts only if nothing failed earlier.
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = "falha ao gravar o arquivo";
  }
  if (ok) {
    std::string got = sha.hex();
    if (!hashes_equal_ignoring_case(got, expected_hash)) {
      ok = false;
      error = "SHA-256 não confere (recebido " + got + ")";
    }
  }
  if (ok && std::rename(tmpl.c_str(), target.c_str()) != 0) {
    ok = false;
    error = std::string("não foi possível substituir o arquivo: ") + std::strerror(errno);
  }
  if (!ok) {
    ::unlink(tmpl.c_str());
    return error;
  }
  return std::nullopt;
}

std::vector<ManifestEntry> manifest_entries(const nlohmann::ordered_json& manifest) {
  if (!manifest.is_object()) throw std::runtime_error("manifest is not an object");
  std::vector<ManifestEntry> entries;
  for (const auto& [path, value] : manifest.items()) {
    std::string lower = path;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Skipped before "hash" is read, so this entry and the refused ones below need no hash. For
    // the others a missing or non-text hash throws and ends the whole listing.
    if (lower == "servers.json") continue;
    if (!is_inside_install_folder(path)) {
      say("[LAUNCHER] Caminho fora da pasta do jogo ignorado: " + path);
      continue;
    }
    entries.push_back({path, value.at("hash").get<std::string>()});
  }
  return entries;
}

std::vector<std::string> parse_servers_list(std::string_view body) {
  auto list = nlohmann::json::parse(body);
  if (!list.is_array()) throw std::runtime_error("servers.json is not a list");
  std::vector<std::string> names;
  for (const auto& w : list) {
    const auto& n = w.at("name");
    // A name that is not text is kept as its JSON form: the number 7 becomes "7".
    names.push_back(n.is_string() ? n.get<std::string>() : n.dump());
  }
  return names;
}

void check_updates(const UpdateContext& ctx) {
  const auto& hooks = ctx.hooks;
  say("--- INICIANDO VERIFICAÇÃO ---");
  hooks.status("Conectando ao servidor...", 0);

  nlohmann::ordered_json manifest;
  try {
    std::string body;
    HttpRequest req{manifest_url(ctx.settings.update_server_url, unix_now()),
                    {"User-Agent: Mozilla/5.0", "Cache-Control: no-cache", "Pragma: no-cache"},
                    10,
                    ctx.settings.ca_file};
    HttpResult r = http_get_text(req, body);
    if (!r.ok) throw std::runtime_error(r.error);
    manifest = nlohmann::ordered_json::parse(body);
  } catch (const std::exception& e) {
    std::string err = e.what();
    say("[ERRO FATAL] Falha ao baixar version.json: " + err);
    hooks.status("Erro Conexão: " + utf8_prefix(err, 40), 0);
    // Leaves the message on screen for a moment; the player still reaches the login screen when
    // the manifest cannot be had.
    hooks.wait(3.0);
    hooks.show_login();
    return;
  }

  std::vector<ManifestEntry> needed;
  try {
    hooks.status("Verificando arquivos...", 10);
    std::vector<ManifestEntry> candidates = manifest_entries(manifest);
    std::vector<fs::path> locals;
    // Built in the order of candidates, so hashes[i] below belongs to candidates[i].
    for (const ManifestEntry& e : candidates) locals.push_back(ctx.install_dir / local_path_of(e.path));
    auto hashes = calculate_local_hashes(locals);
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      // Plain text comparison, as the manifest's hashes are written in lower case.
      if (!hashes[i] || *hashes[i] != candidates[i].hash) {
        say("Update necessário: " + candidates[i].path);
        needed.push_back(candidates[i]);
      }
    }
  } catch (const std::exception& e) {
    say(std::string("[LAUNCHER] Erro na verificação: ") + e.what());
    hooks.status("Erro desconhecido na atualização.", 0);
    hooks.wait(2.0);
    hooks.show_login();
    return;
  }

  if (needed.empty()) {
    hooks.status("Jogo Atualizado.", 100);
    hooks.wait(0.5);
    hooks.show_login();
    return;
  }
  download_updates(ctx, needed);
}

void download_updates(const UpdateContext& ctx, const std::vector<ManifestEntry>& entries) {
  const auto& hooks = ctx.hooks;
  const std::size_t n = entries.size();
  hooks.status("Baixando atualização (0/" + std::to_string(n) + ")", 0);
  std::error_code ec;
  fs::path own = fs::absolute(ctx.own_executable, ec);
  std::optional<fs::path> self_update;
  for (std::size_t i = 0; i < n; ++i) {
    const auto& e = entries[i];
    // The share of entries already handled: with 3 entries the values are 0, 33 and 66. The loop
    // does not run for an empty list, so n is not 0 in the division.
    hooks.status("Baixando: " + e.path, static_cast<int>(i * 100 / n));
    fs::path local = ctx.install_dir / local_path_of(e.path);
    bool is_self = same_path_ignoring_case(fs::absolute(local, ec), own);
    // The running launcher's file is left alone; its new version waits under the same name with
    // ".update" added until the process has ended.
    fs::path target = is_self ? fs::path(own.string() + ".update") : local;
    bool program = is_self || local.lexically_normal() == (ctx.install_dir / CLIENT_PROGRAM).lexically_normal();
    auto err =
        download_verified(file_url(ctx.settings.update_server_url, e.path), target, e.hash, ctx.settings, program);
    if (err) {
      say("[ERRO DOWNLOAD] " + e.path + ": " + *err);
      // One failed entry does not stop the others. Its target is unchanged, so the next check
      // finds it differing again.
      continue;
    }
    if (is_self) self_update = target;
  }
  if (self_update) {
    hooks.status("Reiniciando Launcher para aplicar update...", 100);
    apply_self_update(own, *self_update);
  }
  hooks.status("Atualização Completa!", 100);
  hooks.wait(1.0);
  hooks.show_login();
}

void apply_self_update(const fs::path& executable, const fs::path& downloaded) {
  // The script text is fixed; the two paths reach it only as positional arguments.
  static const char* SCRIPT = "sleep 2; mv -f -- \"$2\" \"$1\" && exec \"$1\"";
  try {
    std::error_code ec;
    auto perms = fs::status(executable, ec).permissions();
    // The old file's permissions could not be read, so the new one gets 0755, which keeps it
    // executable.
    if (ec) perms = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                    fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(downloaded, perms, ec);
    if (ec) throw std::runtime_error(ec.message());
    auto err = platform::start_detached("/bin/sh", {"-c", SCRIPT, "tharvik-update", executable.string(),
                                                    downloaded.string()},
                                        executable.parent_path().string());
    if (err) throw std::runtime_error(*err);
  } catch (const std::exception& e) {
    say(std::string("[CRITICAL ERROR] Falha ao criar script de auto-update: ") + e.what());
  }
  // _exit runs no exit handlers or static destructors and flushes no streams, so pending output is
  // written first. This point is reached after a failed start as well.
  std::fflush(nullptr);
  _exit(0);
}

}  // namespace tharvik::launcher

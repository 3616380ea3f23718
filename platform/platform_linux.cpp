/*
 * Implements the platform services on Linux: finding the running program, starting another one
 * detached, and keeping secrets through libsecret. start_detached forks twice and learns through a
 * pipe whether the program really started. The secret functions share one schema and one check for
 * a session bus, and they use the same attribute, so a value stored under an entry is found and
 * removed by that entry.
 */
#include "platform/platform.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <libsecret/secret.h>

namespace tharvik::platform {

std::string executable_path() {
  char buf[PATH_MAX + 1];
  ssize_t n = readlink("/proc/self/exe", buf, PATH_MAX);
  if (n <= 0) return {};
  return std::string(buf, static_cast<std::size_t>(n));
}

void set_gpu_preference(const std::string&) {}

bool elevation_supported() { return false; }
bool is_admin() { return geteuid() == 0; }
bool request_elevated_restart(const std::string&) { return false; }

std::optional<std::string> start_detached(const std::string& program,
                                          const std::vector<std::string>& args,
                                          const std::string& working_dir) {
  // Everything the child needs is prepared before fork: after it only async-signal-safe calls.
  std::vector<std::string> words;
  words.push_back(program);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These point into words, which must not change or go away before execv.
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  // The grandchild reports a failed chdir or exec through this pipe; a successful exec closes
  // it (close-on-exec), so the parent reads end of file.
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::string("pipe: ") + std::strerror(errno);
  pid_t pid = fork();
  if (pid < 0) {
    // Saved first, since close may change errno.
    int e = errno;
    close(fds[0]);
    close(fds[1]);
    return std::string("fork: ") + std::strerror(e);
  }
  if (pid == 0) {
    close(fds[0]);
    setsid();
    pid_t inner = fork();
    if (inner < 0) {
      int e = errno;
      (void)!write(fds[1], &e, sizeof e);
      // _exit, not exit, so that the parent's exit handlers and unflushed output are not run a
      // second time.
      _exit(127);
    }
    if (inner > 0) _exit(0);  // the grandchild is adopted by init: no zombie, no tie to us
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) {
      dup2(devnull, STDIN_FILENO);
      // If standard input was closed, open may return 0 itself, and closing that would undo the
      // redirection.
      if (devnull != STDIN_FILENO) close(devnull);
    }
    if (!working_dir.empty() && chdir(working_dir.c_str()) != 0) {
      int e = errno;
      (void)!write(fds[1], &e, sizeof e);
      _exit(127);
    }
    // execv does not search PATH, and a relative program path is resolved after the chdir, so from
    // working_dir.
    execv(argv[0], argv.data());
    int e = errno;
    (void)!write(fds[1], &e, sizeof e);
    _exit(127);
  }
  // Otherwise the parent's own write end would keep the read below from ever reaching end of file.
  close(fds[1]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  int child_errno = 0;
  ssize_t got;
  do {
    got = read(fds[0], &child_errno, sizeof child_errno);
  } while (got < 0 && errno == EINTR);
  close(fds[0]);
  // End of file gives 0 bytes and means success; a full int is the child's errno, such as ENOENT
  // for a missing program.
  if (got == static_cast<ssize_t>(sizeof child_errno))
    return program + ": " + std::strerror(child_errno);
  return std::nullopt;
}

namespace {

const SecretSchema* schema() {
  // The schema name and the attribute are part of the match, so changing either would hide secrets
  // already stored.
  static const SecretSchema s = {"org.tharvik.Launcher",
                                 SECRET_SCHEMA_NONE,
                                 {{"entry", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// Without a session bus GIO would try to autolaunch one; there is then no service to talk to.
bool have_session_bus() {
  const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return a != nullptr && *a != '\0';
}

}  // namespace

bool secret_store(const std::string& entry, const std::string& label, const std::string& value) {
  if (!have_session_bus()) return false;
  GError* error = nullptr;
  gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                           value.c_str(), nullptr, &error, "entry", entry.c_str(),
                                           nullptr);
  if (error) {
    std::printf("[SYSTEM] Armazenamento de credenciais indisponível: %s\n", error->message);
    std::fflush(stdout);
    g_error_free(error);
    return false;
  }
  return ok;
}

SecretResult secret_lookup(const std::string& entry) {
  SecretResult r;
  if (!have_session_bus()) return r;
  GError* error = nullptr;
  gchar* pw = secret_password_lookup_sync(schema(), nullptr, &error, "entry", entry.c_str(), nullptr);
  // state is still Unavailable here, which callers can tell from Missing, where the service
  // answered that it has no such entry.
  if (error) {
    g_error_free(error);
    return r;
  }
  if (!pw) {
    r.state = SecretLookup::Missing;
    return r;
  }
  r.state = SecretLookup::Found;
  r.value = pw;
  secret_password_free(pw);
  return r;
}

bool secret_remove(const std::string& entry) {
  if (!have_session_bus()) return false;
  GError* error = nullptr;
  // Removing an entry that does not exist sets no error, so it returns true as well.
  secret_password_clear_sync(schema(), nullptr, &error, "entry", entry.c_str(), nullptr);
  if (error) {
    g_error_free(error);
    return false;
  }
  return true;
}

}  // namespace tharvik::platform

// The launcher program: update check, account screens, lobby and the start of the client.
#include <cstdio>
#include <filesystem>
#include <system_error>

#include <openssl/crypto.h>

#include "launcher/game_launcher.h"
#include "platform/platform.h"

int main(int, char** argv) {
  namespace fs = std::filesystem;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // Workers may still be inside a TLS transfer when the window closes; OpenSSL's exit-time
  // cleanup would pull its state from under them.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  std::string exe = tharvik::platform::executable_path();
  if (exe.empty()) exe = fs::absolute(argv[0]).string();

  // Windows asks for administrator rights first; on Linux the launcher runs as the user.
  if (tharvik::platform::elevation_supported() && !tharvik::platform::is_admin()) {
    tharvik::platform::request_elevated_restart(exe);
    return 0;
  }

  fs::path install_dir = fs::path(exe).parent_path();
  std::error_code ec;
  fs::current_path(install_dir, ec);
  if (ec) {
    std::printf("[LAUNCHER] Pasta de instalação inacessível: %s\n", ec.message().c_str());
    return 1;
  }
  tharvik::launcher::GameLauncher launcher(install_dir, exe, argv[0]);
  return launcher.run() ? 0 : 1;
}

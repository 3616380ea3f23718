// Hashing the install folder for the update check, against `openssl dgst -sha256` over the same
// files in the same run: as many openssl processes at once (xargs -P) as the launcher has
// threads, and one process against one thread. The folder (2,000 files, 500 MB) is generated
// in a temporary directory.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "launcher/launcher_update.h"

namespace fs = std::filesystem;

namespace {

struct Folder {
  fs::path dir;
  std::vector<fs::path> files;
  std::int64_t bytes = 0;
  Folder() {
    std::string t = (fs::temp_directory_path() / "tharvik-bench-XXXXXX").string();
    dir = mkdtemp(t.data());
    const int count = std::getenv("BENCH_FILES") ? std::atoi(std::getenv("BENCH_FILES")) : 2000;
    const std::int64_t total = (std::getenv("BENCH_MB") ? std::atoll(std::getenv("BENCH_MB")) : 500) << 20;
    std::mt19937_64 rng(42);
    std::vector<char> block(1 << 20);
    for (auto& c : block) c = static_cast<char>(rng());
    // Sizes spread from a few KB to twice the mean, like a folder of assets.
    std::int64_t mean = total / count;
    for (int i = 0; i < count; ++i) {
      std::int64_t size = i + 1 == count ? std::max<std::int64_t>(total - bytes, 1)
                                         : 4096 + static_cast<std::int64_t>(rng() % (2 * mean - 4096));
      fs::path p = dir / ("assets/f" + std::to_string(i % 20)) / ("file" + std::to_string(i) + ".bin");
      fs::create_directories(p.parent_path());
      std::ofstream out(p, std::ios::binary);
      for (std::int64_t left = size; left > 0;) {
        std::int64_t n = std::min<std::int64_t>(left, static_cast<std::int64_t>(block.size()));
        out.write(block.data(), n);
        left -= n;
      }
      files.push_back(p);
      bytes += size;
    }
    // The names for xargs, NUL-separated.
    list = dir / "files.list";
    std::ofstream l(list, std::ios::binary);
    for (const auto& p : files) l << p.string() << '\0';
  }
  fs::path list;
  ~Folder() { fs::remove_all(dir); }
};

Folder& folder() {
  static Folder f;
  return f;
}

double g_openssl_rate = 0, g_openssl_one_rate = 0, g_launcher_rate = 0, g_one_thread_rate = 0;

// The launcher's own number of threads when it is given none.
unsigned launcher_threads() { return std::clamp(std::thread::hardware_concurrency(), 1u, 8u); }

// `xargs -0 -P procs -n per openssl dgst -sha256` over the list: `procs` processes at once,
// each with an equal share of the files.
void run_openssl(const Folder& f, unsigned procs) {
  const std::size_t per = (f.files.size() + procs - 1) / procs;
  std::vector<std::string> words = {"/usr/bin/xargs", "-0", "-P", std::to_string(procs), "-n", std::to_string(per),
                                    "/usr/bin/openssl", "dgst", "-sha256"};
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    if (!std::freopen(f.list.c_str(), "r", stdin) || !std::freopen("/dev/null", "w", stdout)) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "openssl baseline failed\n");
    std::exit(1);
  }
}

template <typename F>
void measure(benchmark::State& state, double& rate, F&& work) {
  auto& f = folder();
  work(f);  // warm the page cache for both sides alike
  double seconds = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    work(f);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  state.SetBytesProcessed(state.iterations() * f.bytes);
  rate = static_cast<double>(state.iterations() * f.bytes) / seconds;
}

void BM_OpensslParallel(benchmark::State& state) {
  measure(state, g_openssl_rate, [](Folder& f) { run_openssl(f, launcher_threads()); });
  state.counters["processes"] = launcher_threads();
}

void BM_OpensslOneProcess(benchmark::State& state) {
  measure(state, g_openssl_one_rate, [](Folder& f) { run_openssl(f, 1); });
}

void BM_CalculateLocalHashes(benchmark::State& state) {
  measure(state, g_launcher_rate, [](Folder& f) {
    auto hashes = tharvik::launcher::calculate_local_hashes(f.files);
    benchmark::DoNotOptimize(hashes);
  });
  state.counters["threads"] = launcher_threads();
}

void BM_CalculateLocalHashesOneThread(benchmark::State& state) {
  measure(state, g_one_thread_rate, [](Folder& f) {
    auto hashes = tharvik::launcher::calculate_local_hashes(f.files, 1);
    benchmark::DoNotOptimize(hashes);
  });
}

}  // namespace

BENCHMARK(BM_CalculateLocalHashesOneThread)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpensslOneProcess)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CalculateLocalHashes)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpensslParallel)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  if (g_openssl_rate > 0 && g_launcher_rate > 0)
    std::printf("install folder hashing, %u threads: %.0f MB/s vs %u openssl processes %.0f MB/s: ratio %.2f "
                "(goal >= 0.80)\n",
                launcher_threads(), g_launcher_rate / 1e6, launcher_threads(), g_openssl_rate / 1e6,
                g_launcher_rate / g_openssl_rate);
  if (g_openssl_one_rate > 0 && g_one_thread_rate > 0)
    std::printf("one thread: %.0f MB/s vs one openssl process %.0f MB/s: ratio %.2f\n", g_one_thread_rate / 1e6,
                g_openssl_one_rate / 1e6, g_one_thread_rate / g_openssl_one_rate);
  benchmark::Shutdown();
  return 0;
}

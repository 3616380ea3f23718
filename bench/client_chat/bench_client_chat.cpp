// The chat window's frame with a short and a very long history, in one run: the frame must
// cost the same however many lines the client has received. The history mixes the three
// channels and two groups, so the filters hide part of it.
//
//   bench_client_chat [benchmark flags]
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "client/panels/chat_window.h"
#include "client/presentation/presentation.h"
#include "protocol/records.h"

using namespace tharvik;

namespace {

struct Screen {
  std::unique_ptr<MediaLayer> media;
  std::unique_ptr<Graphics> g;
  bool open() {
    setenv("THARVIK_WINDOW", "1280x720", 1);
    if (!std::getenv("DISPLAY")) setenv("SDL_VIDEODRIVER", "offscreen", 0);
    media = std::make_unique<MediaLayer>();
    g = create_graphics(false, (std::filesystem::temp_directory_path() / "tharvik_bench_no_assets").string());
    return g && init_fonts(g->fonts);
  }
};

Screen& screen() {
  static Screen s;
  static bool ok = s.open();
  if (!ok) std::exit(1);
  return s;
}

std::vector<WireValue> history(int n) {
  std::vector<WireValue> h;
  h.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    std::string text = "mensagem numero " + std::to_string(i % 500) + " com algumas palavras a mais para quebrar a linha";
    switch (i % 4) {
      case 0: h.push_back(WireValue::map({{"username", "Ana"}, {"text", text}, {"channel", "global"}, {"full_date", "21/12 09:30"}})); break;
      case 1: h.push_back(WireValue::map({{"username", "Bia"}, {"text", text}, {"channel", "group"}, {"full_date", "21/12 09:31"}, {"group_id", "g-own"}})); break;
      case 2: h.push_back(WireValue::map({{"username", "Caio"}, {"text", text}, {"channel", "group"}, {"full_date", "21/12 09:32"}, {"group_id", "g-other"}})); break;
      default: h.push_back(WireValue::map({{"username", "System"}, {"text", "+5 XP"}, {"channel", "log"}, {"full_date", "09:33"}})); break;
    }
  }
  return h;
}

void BM_ChatFrame(benchmark::State& st) {
  Screen& s = screen();
  const std::vector<WireValue> h = history(static_cast<int>(st.range(0)));
  ClientUi ui;
  ui.is_chat_typing = true;
  ui.chat_input_buffer = "digitando uma linha";
  std::mutex lock;
  const WireValue group("g-own");
  draw_persistent_chat(*s.g, ui, h, &lock, group, 720, 0.0);  // the lines arrive; caches warm
  double now = 0.0;
  for (auto _ : st) {
    now += 1.0 / 60;
    draw_persistent_chat(*s.g, ui, h, &lock, group, 720, now);
    SDL_RenderFlush(s.g->renderer());
  }
  st.counters["history_lines"] = static_cast<double>(h.size());
}

BENCHMARK(BM_ChatFrame)->Name("chat_frame/history")->Arg(100)->Arg(100000)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  screen().g.reset();
  screen().media.reset();
  return 0;
}

// Synthesises the sample music loops (Ogg Vorbis) and sound effects (WAV) into
// <out dir>/assets/audio/{music,sfx}.
//   gen_audio <out dir>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Builds each sound as a mono float buffer at one shared sample rate, then encodes it. Music goes
// from a Style through compose, which mixes notes and drums into a Mono and normalises the result,
// and on to write_ogg, which spreads it over two channels. Effects go from sfx to write_wav and
// stay mono. Random choices come from generators with fixed seeds, so a rerun makes the same
// musical choices.
constexpr int RATE = 44100;
constexpr double PI = 3.14159265358979;

// Equal temperament: 12 steps double the frequency, so 69 gives 440 Hz and 57 gives 220 Hz.
double midi_hz(double n) { return 440.0 * std::pow(2.0, (n - 69) / 12.0); }

struct Mono {
  std::vector<float> s;
  explicit Mono(double secs) : s(static_cast<size_t>(secs * RATE), 0.0f) {}
  // Mixes into what is already there, so overlapping notes sum. Samples past the end of the buffer
  // are dropped, which lets callers start a note near the end without checking its length.
  void add(size_t i, double v) {
    if (i < s.size()) s[i] += static_cast<float>(v);
  }
};

// One note: a few harmonics with an attack/decay envelope. The timbre picks the harmonics.
void note(Mono& m, double start, double len, double midi, double amp, int timbre) {
  double f = midi_hz(midi);
  size_t i0 = static_cast<size_t>(start * RATE), n = static_cast<size_t>(len * RATE);
  for (size_t k = 0; k < n; ++k) {
    double t = double(k) / RATE;
    // A 10 ms attack, then exponential decay. Except for the pad, the decay rate follows the note
    // length, so a note of 0.2 s or more has fallen to about 5% (e to the -3) at its end. Shorter
    // notes keep the rate of a 0.2 s note.
    double env = std::min(1.0, t / 0.01) * std::exp(-t * (timbre == 2 ? 1.2 : 3.0 / std::max(0.2, len)));
    // 441 samples are 10 ms. Adding to k rather than subtracting from n keeps the unsigned
    // arithmetic from wrapping when the note is shorter than the fade.
    if (k + 441 > n) env *= double(n - k) / 441.0;  // no click at the end
    double ph = 2 * PI * f * t, v;
    switch (timbre) {
      case 0: v = std::sin(ph) + 0.3 * std::sin(2 * ph) + 0.1 * std::sin(3 * ph); break;       // soft lead
      case 1: v = std::sin(ph) > 0 ? 0.6 : -0.6; v += 0.4 * std::sin(ph); break;               // square-ish
      case 2: v = std::sin(ph) + 0.5 * std::sin(ph * 1.005) + 0.3 * std::sin(ph * 0.5); break;  // pad
      case 3: v = std::sin(ph + 2.5 * std::sin(ph * 2) * std::exp(-t * 6)); break;             // pluck / bell
      default: v = 2 * std::fabs(2 * (f * t - std::floor(f * t + 0.5))) - 1; break;            // triangle bass
    }
    m.add(i0 + k, v * env * amp);
  }
}

// Kind 0 is the kick, 1 mixes noise with a 190 Hz tone, and other values give the hat. The noise
// comes from the caller's generator, so each of those hits advances it by thousands of draws.
void drum(Mono& m, double start, int kind, double amp, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-1, 1);
  size_t i0 = static_cast<size_t>(start * RATE);
  double len = kind == 0 ? 0.25 : 0.12;
  for (size_t k = 0; k < static_cast<size_t>(len * RATE); ++k) {
    double t = double(k) / RATE, v;
    if (kind == 0) v = std::sin(2 * PI * (55 + 90 * std::exp(-t * 30)) * t) * std::exp(-t * 12);  // kick
    else if (kind == 1) v = u(rng) * std::exp(-t * 25) * 0.6 + std::sin(2 * PI * 190 * t) * std::exp(-t * 20) * 0.4;
    else v = u(rng) * std::exp(-t * 60) * 0.4;  // hat
    m.add(i0 + k, v * amp);
  }
}

// The tracks table in main fills this by position, so the field order matters. lead and pad are
// timbre numbers for note. lead_density is the chance that an eighth-note slot gets a melody note.
// drums scales the drum level, with 0 leaving them out. secs is a target, not the exact length.
struct Style {
  const char* name;
  double bpm;
  int root;
  std::vector<int> scale;
  std::vector<int> chords;  // scale degrees
  int lead, pad;
  double lead_density, drums;
  unsigned seed;
  double secs;
};

// A loop: pad chords, a bass line, a melody drawn from the scale, optional drums. The loop
// length is a whole number of bars so it repeats without a seam.
std::vector<float> compose(const Style& st) {
  double beat = 60.0 / st.bpm;
  int bars = std::max(4, int(st.secs / (beat * 4)));
  // Rounds down to whole passes through the chord list, so the loop ends where the progression
  // does. At 60 bpm and 20 s, 5 bars become 4 with four chords, giving a 16 s loop.
  bars -= bars % int(st.chords.size());
  if (bars == 0) bars = int(st.chords.size());
  double total = bars * 4 * beat;
  Mono m(total + 2.0);
  std::mt19937 rng(st.seed);
  // Turns a scale degree into a MIDI note, moving by octaves when the degree leaves the scale. The
  // division rounds down for negatives: with seven notes, degree -1 gives octave -1 and index 6,
  // the top scale note one octave lower.
  auto deg = [&](int d, int oct) {
    int n = int(st.scale.size());
    int o = (d >= 0 ? d / n : -((-d + n - 1) / n));
    return st.root + 12 * (oct + o) + st.scale[((d % n) + n) % n];
  };
  // The melody is a random walk over scale degrees, and its position carries over from bar to bar.
  int prev = 0;
  for (int bar = 0; bar < bars; ++bar) {
    int c = st.chords[bar % st.chords.size()];
    double t0 = bar * 4 * beat;
    // Degrees c, c+2 and c+4 are every other scale note, which makes a triad on the chord's root.
    for (int k : {0, 2, 4}) note(m, t0, 4 * beat, deg(c + k, 0), 0.10, st.pad);
    for (int b = 0; b < 4; ++b) note(m, t0 + b * beat, beat * 0.9, deg(c, -1) - (b == 3 ? 0 : 0), 0.16, 4);
    for (int s = 0; s < 8; ++s) {
      if (std::uniform_real_distribution<double>(0, 1)(rng) > st.lead_density) continue;
      int step = std::uniform_int_distribution<int>(-2, 2)(rng);
      prev = std::clamp(prev + step, -3, 9);
      // Slots 0 and 4 land on the chord root to tie the melody to the harmony, raised by 7 degrees
      // when the walk is above 4. That is one octave in a seven-note scale.
      int target = (s % 4 == 0) ? c + 7 * (prev > 4) : prev;
      note(m, t0 + s * beat / 2, beat * (s % 4 == 0 ? 1.0 : 0.5), deg(target, 1), 0.11, st.lead);
    }
    if (st.drums > 0)
      for (int b = 0; b < 8; ++b) {
        double t = t0 + b * beat / 2;
        // The drums share rng with the melody, so changing the pattern or a drum's length also
        // changes the tune in later bars.
        if (b % 4 == 0) drum(m, t, 0, 0.5 * st.drums, rng);
        if (b % 4 == 2) drum(m, t, 1, 0.35 * st.drums, rng);
        drum(m, t, 2, 0.18 * st.drums, rng);
      }
  }
  // Fold the tail of the last notes onto the start, so the loop point is seamless.
  size_t len = static_cast<size_t>(total * RATE);
  for (size_t i = len; i < m.s.size(); ++i) m.s[i - len] += m.s[i];
  m.s.resize(len);
  // The floor avoids dividing by zero when the mix is silent.
  float peak = 0.001f;
  for (float v : m.s) peak = std::max(peak, std::fabs(v));
  for (float& v : m.s) v = v / peak * 0.7f;
  return m.s;
}

bool write_ogg(const fs::path& path, const std::vector<float>& mono) {
  vorbis_info vi;
  vorbis_info_init(&vi);
  if (vorbis_encode_init_vbr(&vi, 2, RATE, 0.2f) != 0) return false;
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_comment_add_tag(&vc, "ENCODER", "tharvik gen_audio");
  vorbis_dsp_state vd;
  vorbis_block vb;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  ogg_stream_init(&os, 20261220);
  ogg_packet h, hc, hcode;
  vorbis_analysis_headerout(&vd, &vc, &h, &hc, &hcode);
  ogg_stream_packetin(&os, &h);
  ogg_stream_packetin(&os, &hc);
  ogg_stream_packetin(&os, &hcode);
  fs::path tmp = path;
  tmp += ".tmp";
  std::ofstream f(tmp, std::ios::binary);
  ogg_page og;
  // Flushing forces the three header packets out now, so the audio starts on a fresh page, as
  // Vorbis in Ogg requires.
  while (ogg_stream_flush(&os, &og)) {
    f.write(reinterpret_cast<char*>(og.header), og.header_len);
    f.write(reinterpret_cast<char*>(og.body), og.body_len);
  }
  size_t pos = 0;
  bool eos = false;
  while (!eos) {
    size_t n = std::min<size_t>(4096, mono.size() - pos);
    if (n == 0) {
      // Writing zero samples tells the encoder that the input has ended. It then marks the last
      // packet, and the page carrying it sets eos, which ends the outer loop.
      vorbis_analysis_wrote(&vd, 0);
    } else {
      float** buf = vorbis_analysis_buffer(&vd, static_cast<int>(n));
      for (size_t i = 0; i < n; ++i) {
        // A slow pan gives the mono mix some width.
        double p = 0.5 + 0.15 * std::sin((pos + i) * 2 * PI / (RATE * 8.0));
        buf[0][i] = mono[pos + i] * static_cast<float>(1.2 * (1 - p));
        buf[1][i] = mono[pos + i] * static_cast<float>(1.2 * p);
      }
      vorbis_analysis_wrote(&vd, static_cast<int>(n));
      pos += n;
    }
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      ogg_packet op;
      while (vorbis_bitrate_flushpacket(&vd, &op)) {
        ogg_stream_packetin(&os, &op);
        while (ogg_stream_pageout(&os, &og)) {
          f.write(reinterpret_cast<char*>(og.header), og.header_len);
          f.write(reinterpret_cast<char*>(og.body), og.body_len);
          if (ogg_page_eos(&og)) eos = true;
        }
      }
    }
  }
  // Teardown runs in reverse order of setup, because the block depends on the dsp state and that
  // depends on vi.
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  f.close();
  // Closing flushes the buffered data, so a late write error shows up here. Returning before the
  // rename leaves an existing file under the final name untouched.
  if (!f) return false;
  std::error_code ec;
  fs::rename(tmp, path, ec);
  return !ec;
}

bool write_wav(const fs::path& path, const std::vector<float>& s) {
  std::vector<int16_t> pcm(s.size());
  for (size_t i = 0; i < s.size(); ++i) pcm[i] = static_cast<int16_t>(std::clamp(s[i], -1.0f, 1.0f) * 32000);
  // Values are written in the machine's byte order. WAV is little-endian, so this relies on a
  // little-endian host.
  auto u32 = [](std::ofstream& f, uint32_t v) { f.write(reinterpret_cast<char*>(&v), 4); };
  auto u16 = [](std::ofstream& f, uint16_t v) { f.write(reinterpret_cast<char*>(&v), 2); };
  fs::path tmp = path;
  tmp += ".tmp";
  std::ofstream f(tmp, std::ios::binary);
  uint32_t data = static_cast<uint32_t>(pcm.size() * 2);
  f.write("RIFF", 4);
  // The RIFF size counts everything after its own first 8 bytes: 36 header bytes plus the samples.
  // 1000 samples give 2000 data bytes and a size of 2036.
  u32(f, 36 + data);
  f.write("WAVEfmt ", 8);
  u32(f, 16);
  u16(f, 1);  // PCM
  u16(f, 1);  // mono
  u32(f, RATE);
  u32(f, RATE * 2);
  u16(f, 2);
  u16(f, 16);
  f.write("data", 4);
  u32(f, data);
  f.write(reinterpret_cast<char*>(pcm.data()), data);
  f.close();
  if (!f) return false;
  std::error_code ec;
  fs::rename(tmp, path, ec);
  return !ec;
}

// A name that matches no branch gets the magic sound. The generator is reseeded on each call, so
// an effect doesn't depend on which ones were made before it.
std::vector<float> sfx(const std::string& name) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-1, 1);
  // Calls fn per sample with the time, a fresh noise value and lp, which persists between samples
  // so that fn can use it as the memory of a low-pass filter.
  auto make = [&](double secs, auto fn) {
    std::vector<float> s(static_cast<size_t>(secs * RATE));
    double lp = 0;
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<float>(fn(double(i) / RATE, u(rng), lp));
    return s;
  };
  if (name == "step")
    return make(0.12, [](double t, double n, double& lp) { lp += (n - lp) * 0.08; return lp * 2.5 * std::exp(-t * 40); });
  if (name == "attack")
    return make(0.25, [](double t, double n, double& lp) {
      // The filter opens as t grows, from 0.05 to 0.15 over the 0.25 s, so the noise brightens.
      // The half sine below starts and ends it at silence.
      lp += (n - lp) * (0.05 + 0.4 * t);
      return lp * std::sin(PI * t / 0.25) * 1.6;
    });
  if (name == "hit")
    return make(0.2, [](double t, double n, double&) {
      return 0.7 * std::sin(2 * PI * (60 + 80 * std::exp(-t * 25)) * t) * std::exp(-t * 15) + 0.3 * n * std::exp(-t * 50);
    });
  if (name == "levelup") {
    Mono m(0.9);
    int notes[] = {72, 76, 79, 84};
    for (int i = 0; i < 4; ++i) note(m, i * 0.12, 0.45, notes[i], 0.25, 3);
    return m.s;
  }
  Mono m(0.7);  // magic
  for (int i = 0; i < 5; ++i) note(m, i * 0.06, 0.5, 79 + i * 3, 0.15, 3);
  // A 9 Hz tremolo that moves the gain between 0.4 and 1.0.
  for (size_t i = 0; i < m.s.size(); ++i) m.s[i] *= static_cast<float>(0.7 + 0.3 * std::sin(i * 2 * PI * 9 / RATE));
  return m.s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: gen_audio <out dir>\n");
    return 2;
  }
  auto t0 = std::chrono::steady_clock::now();
  fs::path music = fs::path(argv[1]) / "assets" / "audio" / "music";
  fs::path fx = fs::path(argv[1]) / "assets" / "audio" / "sfx";
  std::error_code ec;
  // Errors here aren't checked. If a directory can't be made, the first write into it fails and
  // main returns 1.
  fs::create_directories(music, ec);
  fs::create_directories(fx, ec);
  const std::vector<int> major{0, 2, 4, 5, 7, 9, 11}, minor{0, 2, 3, 5, 7, 8, 10}, dorian{0, 2, 3, 5, 7, 9, 10},
      phrygian{0, 1, 3, 5, 7, 8, 10}, harmonic{0, 2, 3, 5, 7, 8, 11}, penta{0, 2, 4, 7, 9};
  const Style tracks[] = {
      {"login", 72, 57, minor, {0, 5, 2, 6}, 3, 2, 0.5, 0.0, 1, 20},
      {"global_theme", 96, 60, major, {0, 4, 5, 3}, 0, 2, 0.6, 0.4, 2, 20},
      {"forest_ambient", 80, 62, dorian, {0, 3, 0, 4}, 3, 2, 0.35, 0.0, 3, 20},
      {"desert_ambient", 84, 64, phrygian, {0, 1, 0, 6}, 0, 2, 0.45, 0.25, 4, 20},
      {"cave_dark", 60, 45, minor, {0, 5, 3, 4}, 3, 2, 0.2, 0.0, 5, 20},
      {"boss_battle", 150, 52, harmonic, {0, 5, 4, 4}, 1, 2, 0.8, 1.0, 6, 16},
      {"combat", 132, 57, minor, {0, 6, 5, 4}, 1, 2, 0.7, 0.8, 7, 16},
      {"city_theme", 108, 65, major, {0, 3, 4, 0}, 3, 2, 0.6, 0.35, 8, 20},
      {"rabbit", 120, 72, penta, {0, 2, 3, 0}, 3, 0, 0.55, 0.0, 9, 8},
      {"wolf", 70, 50, minor, {0, 5, 0, 6}, 0, 2, 0.3, 0.3, 10, 12},
  };
  for (const Style& st : tracks)
    if (!write_ogg(music / (std::string(st.name) + ".ogg"), compose(st))) {
      std::fprintf(stderr, "[GEN AUDIO] cannot write %s.ogg\n", st.name);
      return 1;
    }
  // A new name here also needs its own branch in sfx.
  for (const char* n : {"step", "attack", "hit", "levelup", "magic"})
    if (!write_wav(fx / (std::string(n) + ".wav"), sfx(n))) {
      std::fprintf(stderr, "[GEN AUDIO] cannot write %s.wav\n", n);
      return 1;
    }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // The counts are literal text, so update them when the track or effect list changes.
  std::printf("[GEN AUDIO] 10 music loops and 5 sound effects, %.2f s\n", secs);
  return 0;
}

// The audio manager's choices, and what it actually mixes: SDL's disk driver writes the mixed
// output into a file, whose tones and loudness over time show music, fades and ducking.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <fstream>
#include <thread>

#include <vorbis/vorbisenc.h>

#include "client/engine/data_files.h"
#include "client/engine/game_client.h"
#include "client/presentation/audio_zones.h"
#include "client/presentation/client_audio.h"
#include "test_support.h"

namespace tharvik::test {
namespace {

namespace fs = std::filesystem;
using namespace audio_zones;

TEST(AudioZones, BackgroundByRegionFromTheLastRectangle) {
  struct Case {
    double x, y;
    std::string_view track;
    int priority;
  };
  const std::vector<Case> cases = {
      {50, 50, "assets/audio/music/city_theme.ogg", 2},  {45, 45, "assets/audio/music/city_theme.ogg", 2},
      {60, 60, "assets/audio/music/city_theme.ogg", 2},  {61, 50, "assets/audio/music/global_theme.ogg", 1},
      {500, 200, "assets/audio/music/desert_ambient.ogg", 2},
      {1450, 910, "assets/audio/music/global_theme.ogg", 1},  // the forest's rectangle is empty
      {3369, 2260, "assets/audio/music/global_theme.ogg", 1},
  };
  for (const Case& c : cases) {
    BackgroundChoice b = choose_background(c.x, c.y);
    EXPECT_EQ(b.track, c.track) << c.x << "," << c.y;
    EXPECT_EQ(b.priority, c.priority) << c.x << "," << c.y;
  }
}

WireValue mob(std::string type, double x, double y) { return WireValue::map({{"type", type}, {"x", x}, {"y", y}}); }

TEST(AudioZones, CreatureLayerPrefersPriorityThenStrictlyLouder) {
  const std::string wolf = "assets/audio/music/wolf.ogg", rabbit = "assets/audio/music/rabbit.ogg",
                    boss = "assets/audio/music/boss_battle.ogg";
  struct Case {
    const char* what;
    std::vector<WireValue> mobs;  // in map order
    std::optional<std::string> track;
    double volume;
  };
  const std::vector<Case> cases = {
      {"wolf at 5 of 10", {mob("wolf", 105, 100)}, wolf, 0.5},
      {"wolf at its radius", {mob("wolf", 100, 110)}, wolf, 0.0},
      {"wolf beyond it", {mob("wolf", 100, 110.5)}, std::nullopt, 0},
      {"rabbit first, equal volume", {mob("rabbit", 101, 100), mob("wolf", 102, 100)}, rabbit, 0.8},
      {"wolf first, equal volume", {mob("wolf", 102, 100), mob("rabbit", 101, 100)}, wolf, 0.8},
      {"louder one later", {mob("wolf", 105, 100), mob("RABBIT", 100, 101)}, rabbit, 0.8},
      {"boss over priority 3", {mob("rabbit", 100, 100), mob("hydra", 110, 100)}, boss, 1.0 - 10.0 / 15.0},
      {"no rule", {mob("bear_ice", 100, 100), mob("ant", 100, 100), WireValue::map({{"x", 100}})}, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    WireValue mobs = WireValue::map();
    for (std::size_t i = 0; i < c.mobs.size(); ++i) mobs.as_map().set("m" + std::to_string(i), c.mobs[i]);
    std::optional<MobChoice> got = choose_mob_music(100, 100, mobs);
    ASSERT_EQ(got.has_value(), c.track.has_value()) << c.what;
    if (!got) continue;
    EXPECT_EQ(got->track, *c.track) << c.what;
    EXPECT_DOUBLE_EQ(got->volume, c.volume) << c.what;
  }
}

// ---- mixed output ----

// A looping test tone: 1 s of a sine of whole hertz, 16-bit mono PCM.
void write_tone(const fs::path& file, double hz, double amplitude, double seconds = 1.0) {
  fs::create_directories(file.parent_path());
  const int rate = 44100, n = static_cast<int>(seconds * rate);
  std::ofstream out(file, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  u32(36 + n * 2);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(1);
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  out.write("data", 4);
  u32(n * 2);
  for (int i = 0; i < n; ++i) {
    const auto s = static_cast<std::int16_t>(std::lround(amplitude * 32767 * std::sin(2 * M_PI * hz * i / rate)));
    out.write(reinterpret_cast<const char*>(&s), 2);
  }
}

// The same tone as Ogg Vorbis (the mixer takes a stream's kind from its file name).
void write_ogg_tone(const fs::path& file, double hz, double amplitude) {
  fs::create_directories(file.parent_path());
  constexpr int RATE = 44100;
  std::ofstream out(file, std::ios::binary);
  vorbis_info vi;
  vorbis_info_init(&vi);
  ASSERT_EQ(vorbis_encode_init_vbr(&vi, 1, RATE, 0.6f), 0);
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_dsp_state vd;
  vorbis_block vb;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  ogg_stream_init(&os, 1);
  ogg_packet h, hc, hcode;
  vorbis_analysis_headerout(&vd, &vc, &h, &hc, &hcode);
  ogg_stream_packetin(&os, &h);
  ogg_stream_packetin(&os, &hc);
  ogg_stream_packetin(&os, &hcode);
  ogg_page og;
  auto write_page = [&] {
    out.write(reinterpret_cast<const char*>(og.header), og.header_len);
    out.write(reinterpret_cast<const char*>(og.body), og.body_len);
  };
  while (ogg_stream_flush(&os, &og)) write_page();
  float** buf = vorbis_analysis_buffer(&vd, RATE);
  for (int i = 0; i < RATE; ++i) buf[0][i] = static_cast<float>(amplitude * std::sin(2 * M_PI * hz * i / RATE));
  vorbis_analysis_wrote(&vd, RATE);
  vorbis_analysis_wrote(&vd, 0);
  while (vorbis_analysis_blockout(&vd, &vb) == 1) {
    vorbis_analysis(&vb, nullptr);
    vorbis_bitrate_addblock(&vb);
    ogg_packet op;
    while (vorbis_bitrate_flushpacket(&vd, &op)) {
      ogg_stream_packetin(&os, &op);
      while (ogg_stream_pageout(&os, &og)) write_page();
    }
  }
  while (ogg_stream_flush(&os, &og)) write_page();
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
}

// The disk driver's file: 16-bit stereo at 44100 Hz, from the moment the device opened.
struct Mix {
  std::vector<double> mono;  // (left + right) / 2, full scale 1.0
  static Mix read(const fs::path& file) {
    Mix m;
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto* s = reinterpret_cast<const std::int16_t*>(bytes.data());
    for (std::size_t i = 0; i + 1 < bytes.size() / 2; i += 2) m.mono.push_back((s[i] + s[i + 1]) / 65536.0);
    return m;
  }
  double seconds() const { return mono.size() / 44100.0; }
  // Amplitude of one tone over [t0, t1) seconds (Hann window, corrected for its gain).
  double tone(double hz, double t0, double t1) const {
    const std::size_t a = static_cast<std::size_t>(t0 * 44100), b = std::min(mono.size(), static_cast<std::size_t>(t1 * 44100));
    if (b <= a + 1) return -1;
    std::complex<double> sum;
    double wsum = 0;
    for (std::size_t i = a; i < b; ++i) {
      const double w = 0.5 - 0.5 * std::cos(2 * M_PI * (i - a) / (b - a - 1));
      sum += w * mono[i] * std::polar(1.0, -2 * M_PI * hz * i / 44100.0);
      wsum += w;
    }
    return 2 * std::abs(sum) / wsum;
  }
  double peak(double t0, double t1) const {
    double p = 0;
    for (std::size_t i = static_cast<std::size_t>(t0 * 44100); i < std::min(mono.size(), std::size_t(t1 * 44100)); ++i)
      p = std::max(p, std::abs(mono[i]));
    return p;
  }
  double rms(double t0, double t1) const {
    double s = 0;
    std::size_t n = 0;
    for (std::size_t i = static_cast<std::size_t>(t0 * 44100); i < std::min(mono.size(), std::size_t(t1 * 44100)); ++i, ++n)
      s += mono[i] * mono[i];
    return n ? std::sqrt(s / n) : -1;
  }
};

constexpr double CITY_HZ = 400, GLOBAL_HZ = 700, WOLF_HZ = 1100, HIT_HZ = 1500;

class DiskAudio : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_dir("audio");
    out_ = dir_ / "mix.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", out_.string().c_str(), 1);
  }
  void TearDown() override {
    audio_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Test tones standing in for the tracks and sounds.
  void write_tones() {
    const fs::path music = dir_ / "game/assets/audio/music", sfx = dir_ / "game/assets/audio/sfx";
    write_ogg_tone(music / "city_theme.ogg", CITY_HZ, 0.5);
    write_ogg_tone(music / "global_theme.ogg", GLOBAL_HZ, 0.5);
    write_ogg_tone(music / "wolf.ogg", WOLF_HZ, 0.5);
    write_tone(sfx / "hit.wav", HIT_HZ, 0.5, 0.4);
  }
  void open(const fs::path& root) {
    audio_ = std::make_unique<AudioManager>(root);
    ASSERT_TRUE(audio_->has_device()) << SDL_GetError();
    int freq = 0, channels = 0;
    Uint16 format = 0;
    ASSERT_TRUE(Mix_QuerySpec(&freq, &format, &channels));
    ASSERT_EQ(freq, 44100);
    ASSERT_EQ(format, AUDIO_S16SYS);
    ASSERT_EQ(channels, 2);
  }
  // How far the mixed output has got, in seconds of sound written to the file.
  double mark() const {
    std::error_code ec;
    const auto bytes = fs::file_size(out_, ec);
    return ec ? 0.0 : bytes / 4.0 / 44100.0;
  }
  // Ticks like the logic loop for `seconds`, then tells how far the output has got.
  double tick_for(double seconds, double x, double y, const WireValue& mobs = WireValue::map()) {
    const WireValue me = WireValue::map({{"x", x}, {"y", y}, {"z", 7}});
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
      audio_->update_music_state(me, mobs, WireValue::map());
      std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    return mark();
  }
  Mix finish() {
    audio_->close();
    return Mix::read(out_);
  }

  fs::path dir_, out_;
  std::unique_ptr<AudioManager> audio_;
};

// A client whose only media is the audio manager, for the settings path.
class AudioOnly : public client::FrontEnd {
 public:
  explicit AudioOnly(AudioManager* a) : a_(a) {}
  client::AudioControl* audio() override { return a_; }
  void show_refusal(const std::vector<std::string>&) override {}
  void run(client::GameClient&) override {}
  void shutdown() override {}

 private:
  AudioManager* a_;
};

// Windows of the output are placed by how far it had got when each change was made, so a
// loaded machine that runs the audio thread late does not shift them.
TEST_F(DiskAudio, MusicFollowsTheRegionFadesInDucksAndStopsWithTheSetting) {
  write_tones();
  open(dir_ / "game");
  const double t0 = mark();
  const double a = tick_for(2.6, 50, 50);  // then across the city's edge
  EXPECT_EQ(audio_->current_bg_track(), "assets/audio/music/city_theme.ogg");
  const double b = tick_for(2.6, 61, 50);  // then a wolf 5 tiles off (radius 10)
  EXPECT_EQ(audio_->current_bg_track(), "assets/audio/music/global_theme.ogg");
  WireValue wolf = WireValue::map({{"w1", mob("wolf", 66, 50)}});
  const double c = tick_for(1.4, 61, 50, wolf);  // then the wolf has gone
  EXPECT_DOUBLE_EQ(audio_->music_volume(), 0.3);
  const double d0 = tick_for(1.4, 61, 50);
  // Music switched off in the settings file, as the client reads it at start.
  AudioOnly front(audio_.get());
  client::GameClient client(&front);
  std::ofstream(dir_ / "settings.json") << R"({"music_enabled": false})";
  client::load_local_settings(client, dir_ / "settings.json");
  const double d = std::max(d0, mark());
  const double e0 = tick_for(1.2, 61, 50, wolf);
  // And back on through the settings window's switch, which saves the file.
  client::toggle_music_setting(client, dir_ / "settings.json");
  const double e = std::max(e0, mark());
  const double f = tick_for(1.0, 61, 50);
  Mix m = finish();
  ASSERT_GE(m.seconds(), f);

  // Source tones are 0.5 of full scale; the music plays at 0.5 of that.
  const double full = 0.25, tol = 0.04;
  const double early = m.tone(CITY_HZ, t0 + 0.1, t0 + 0.5), late = m.tone(CITY_HZ, a - 0.6, a - 0.1);
  EXPECT_NEAR(late, full, tol) << "audible after the 2 s fade-in";
  EXPECT_LT(early, late / 3) << "still fading in";
  EXPECT_LT(m.tone(GLOBAL_HZ, a - 0.6, a - 0.1), 0.005);
  // Crossing into the global theme: the city stops, the new track fades in again.
  EXPECT_LT(m.tone(CITY_HZ, a + 0.15, b - 0.1), 0.005);
  EXPECT_LT(m.tone(GLOBAL_HZ, a + 0.1, a + 0.4), full / 3);
  EXPECT_NEAR(m.tone(GLOBAL_HZ, b - 0.5, b - 0.1), full, tol);
  // The wolf's sound at 0.5, the music ducked to 0.3.
  EXPECT_NEAR(m.tone(WOLF_HZ, c - 0.6, c - 0.1), 0.25, tol);
  EXPECT_NEAR(m.tone(GLOBAL_HZ, c - 0.6, c - 0.1), 0.5 * 0.3, tol);
  // It fades out over a second once gone; the music is back at 0.5.
  EXPECT_LT(m.tone(WOLF_HZ, d - 0.3, d - 0.05), 0.01);
  EXPECT_NEAR(m.tone(GLOBAL_HZ, d - 0.3, d - 0.05), full, tol);
  // Music off: silent whatever the creatures do, the wolf still heard; then on again.
  EXPECT_LT(m.tone(GLOBAL_HZ, d + 0.15, e - 0.1), 0.005);
  EXPECT_NEAR(m.tone(WOLF_HZ, d + 0.6, e - 0.1), 0.25, tol);
  EXPECT_NEAR(m.tone(GLOBAL_HZ, e + 0.2, f - 0.1), full, tol);
  std::ifstream saved(dir_ / "settings.json");
  std::string text((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("\"music_enabled\": true"), std::string::npos) << text;
}

TEST_F(DiskAudio, SoundsOffSilenceEffectsAndTheCreatureLayerWithoutDucking) {
  write_tones();
  open(dir_ / "game");
  const double t0 = mark();
  WireValue wolf = WireValue::map({{"w1", mob("wolf", 66, 50)}});
  audio_->play_sfx("hit");
  const double a = tick_for(2.5, 61, 50, wolf);
  audio_->set_sound_enabled(false);
  audio_->play_sfx("hit");
  const double b = tick_for(1.2, 61, 50, wolf);
  EXPECT_DOUBLE_EQ(audio_->music_volume(), 0.5);
  audio_->set_sound_enabled(true);
  const double c = tick_for(1.3, 61, 50, wolf);
  Mix m = finish();
  ASSERT_GE(m.seconds(), c);
  EXPECT_NEAR(m.tone(HIT_HZ, t0 + 0.05, t0 + 0.3), 0.5, 0.08) << "the effect at full volume";
  EXPECT_NEAR(m.tone(WOLF_HZ, a - 0.6, a - 0.1), 0.25, 0.04);
  EXPECT_NEAR(m.tone(GLOBAL_HZ, a - 0.6, a - 0.1), 0.15, 0.04);
  // Sounds off: no effect, no creature, and the music at its normal volume.
  EXPECT_LT(m.tone(HIT_HZ, a + 0.1, a + 0.4), 0.005);
  EXPECT_LT(m.tone(WOLF_HZ, a + 0.1, b - 0.1), 0.005);
  EXPECT_NEAR(m.tone(GLOBAL_HZ, a + 0.2, b - 0.1), 0.25, 0.04);
  // Back on: the same wolf is heard again and ducks the music.
  EXPECT_NEAR(m.tone(WOLF_HZ, c - 0.5, c - 0.1), 0.25, 0.04);
  EXPECT_NEAR(m.tone(GLOBAL_HZ, c - 0.5, c - 0.1), 0.15, 0.04);
}

TEST_F(DiskAudio, MissingFilesPlaySilenceAndSayNothing) {
  ::testing::internal::CaptureStdout();
  open(dir_ / "empty");
  audio_->play_music_track(std::string(track_file("LOGIN")), 1);
  audio_->play_sfx("hit");
  tick_for(1.0, 50, 50, WireValue::map({{"w1", mob("wolf", 52, 50)}}));
  EXPECT_EQ(audio_->current_bg_track(), std::nullopt);
  EXPECT_EQ(audio_->current_mob_track(), std::nullopt);
  Mix m = finish();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[AUDIO] Sistema de som inicializado (Dual Layer Mode).\n");
  ASSERT_GT(m.seconds(), 0.8);
  EXPECT_EQ(m.peak(0, m.seconds()), 0.0);
}

TEST(AudioWithoutDevice, EverythingIsSilentAndTheFlagsStillWork) {
  setenv("SDL_AUDIODRIVER", "no_such_driver", 1);
  ::testing::internal::CaptureStdout();
  AudioManager audio;
  const std::string said = ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(audio.has_device());
  EXPECT_EQ(said.rfind("[AUDIO] Sem dispositivo de som (", 0), 0u) << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  audio.play_music_track(std::string(track_file("LOGIN")), 1);
  audio.play_sfx("hit");
  audio.update_music_state(WireValue::map({{"x", 50}, {"y", 50}}), WireValue::map(), WireValue::map());
  EXPECT_EQ(audio.current_bg_track(), std::nullopt);
  audio.set_music_enabled(false);
  audio.set_sound_enabled(false);
  EXPECT_FALSE(audio.music_enabled());
  EXPECT_FALSE(audio.sound_enabled());
}

#ifdef THARVIK_GAME_DIR_PATH
// The sample world's own Ogg loops, as the client starts with them.
TEST_F(DiskAudio, SampleWorldLoginMusicThenTheCityTheme) {
  const fs::path game = THARVIK_GAME_DIR_PATH;
  ASSERT_TRUE(fs::exists(game / "assets/audio/music/login.ogg"));
  open(game);
  const double t0 = mark();
  audio_->play_music_track(std::string(track_file("LOGIN")), 1);
  EXPECT_EQ(audio_->current_bg_track(), "assets/audio/music/login.ogg");
  std::this_thread::sleep_for(std::chrono::milliseconds(2600));
  const double a = mark();
  const double b = tick_for(2.6, 50, 50);
  EXPECT_EQ(audio_->current_bg_track(), "assets/audio/music/city_theme.ogg");
  Mix m = finish();
  ASSERT_GE(m.seconds(), b);
  const double login = m.rms(a - 0.5, a - 0.1), city = m.rms(b - 0.5, b - 0.1);
  EXPECT_GT(login, 0.01) << "the login music is heard";
  EXPECT_LT(m.rms(t0, t0 + 0.2), login / 3) << "after its fade-in";
  EXPECT_GT(city, 0.01) << "the city theme after its own";
  EXPECT_LT(m.rms(a + 0.05, a + 0.15), city / 3) << "a new track starts from silence";
}
#endif

}  // namespace
}  // namespace tharvik::test

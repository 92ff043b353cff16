// The public module class as a C++ user meets it: value semantics, the error classes, the memory
// constructor, interleaved renders, subsongs and control read-back.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "common/paths.hpp"
#include "quarvel/module.hpp"

// Both moves are checked at compile time. A move that cannot throw lets std::vector relocate
// modules when it grows and still keep its strong exception guarantee, which a move-only type with
// a throwing move would lose.
static_assert(std::is_nothrow_move_constructible_v<quarvel::module>);
static_assert(std::is_nothrow_move_assignable_v<quarvel::module>);
static_assert(!std::is_copy_constructible_v<quarvel::module>);
static_assert(!std::is_polymorphic_v<quarvel::module>, "nothing in module is virtual");
// The common base lets one handler for quarvel::exception take both errors, which the catch block
// further down depends on.
static_assert(std::is_base_of_v<quarvel::exception, quarvel::invalid_position>);
static_assert(std::is_base_of_v<quarvel::exception, quarvel::load_error>);

namespace {
std::vector<std::uint8_t> Demo() { return quarvel_test::read_bytes(quarvel_test::source_dir() / "examples/quarvel-demo.mod"); }
}  // namespace

TEST(ModuleInterface, MovedModulesKeepPlaying) {
  const auto bytes = Demo();
  // The block is needed during construction only.
  auto copy = std::make_unique<std::vector<std::uint8_t>>(bytes);
  // The buffer is freed before the first render on purpose: a module that still read its song from
  // the caller's memory would then touch freed storage.
  quarvel::module a(copy->data(), copy->size());
  copy.reset();
  std::vector<float> l(256), r(256);
  a.render(48000, 256, l.data(), r.data());
  quarvel::module b(std::move(a));
  // The play position has to travel with the move: 256 frames at 48000 Hz put b at 256 / 48000,
  // about 0.00533 s.
  EXPECT_NEAR(b.position_seconds(), 256.0 / 48000, 1e-12);
  quarvel::module c(bytes.data(), bytes.size());
  // Here the target already owns a loaded song, so the assignment has to replace live state and
  // then render a full block.
  c = std::move(b);
  EXPECT_EQ(c.render(48000, 256, l.data(), r.data()), 256u);
}

TEST(ModuleInterface, InterleavedEqualsPlanar) {
  const auto bytes = Demo();
  for (int channels : {1, 2, 4}) {
    // Both modules get the same dither control, because their 16-bit frames are compared for exact
    // equality.
    quarvel::module planar(bytes.data(), bytes.size(), nullptr, {{"dither", "0"}});
    quarvel::module inter(bytes.data(), bytes.size(), nullptr, {{"dither", "0"}});
    // The interleaved buffer is sized for the widest case, four channels. Narrower cases fill only
    // its first n * channels values.
    std::vector<std::int16_t> p[4], i(1000 * 4);
    for (auto &v : p) v.assign(1000, 0);
    std::size_t n = channels == 1   ? planar.render(44100, 1000, p[0].data())
                    : channels == 2 ? planar.render(44100, 1000, p[0].data(), p[1].data())
                                    : planar.render(44100, 1000, p[0].data(), p[1].data(), p[2].data(), p[3].data());
    ASSERT_EQ(inter.render_interleaved(44100, 1000, channels, i.data()), n);
    // Channel c of frame f lies at f * channels + c. With four channels, frame 2 of channel 1 is
    // value 9.
    for (std::size_t f = 0; f < n; f++)
      for (int c = 0; c < channels; c++)
        ASSERT_EQ(i[f * channels + c], p[c][f]) << channels << " channels, frame " << f;
  }
}

TEST(ModuleInterface, ErrorsAreToldApartByClass) {
  const auto bytes = Demo();
  quarvel::module m(bytes.data(), bytes.size());
  std::vector<float> buf(64);
  EXPECT_THROW(m.render(0, 16, buf.data()), quarvel::invalid_render_format);
  EXPECT_THROW(m.render(-44100, 16, buf.data(), buf.data()), quarvel::invalid_render_format);
  EXPECT_THROW(m.render_interleaved(44100, 16, 3, buf.data()), quarvel::invalid_render_format);
  // The cast selects the float overload. A bare nullptr would fit the 16-bit one equally well and
  // not compile.
  EXPECT_THROW(m.render(44100, 16, static_cast<float *>(nullptr)), quarvel::null_pointer);
  EXPECT_THROW(m.choose_subsong(3), quarvel::invalid_subsong);
  // Rows count from 0, so 64 is the first row past the end of a 64-row pattern.
  EXPECT_THROW(m.seek_order_row(0, 64), quarvel::invalid_position);
  EXPECT_THROW(m.set_render_parameter(static_cast<quarvel::module::render_parameter>(9), 0),
               quarvel::invalid_render_parameter);
  EXPECT_THROW(m.set_control("seek.sync_samples", "yes"), quarvel::invalid_control);
  EXPECT_THROW(m.get_control("nothing"), quarvel::invalid_control);
  const std::vector<std::uint8_t> junk(2000, 0x41);
  EXPECT_THROW(quarvel::module(junk.data(), junk.size()), quarvel::load_error);
  try {
    m.render(0, 16, buf.data());
  } catch (const quarvel::exception &e) {
    EXPECT_STREQ(e.what(), "invalid sample rate");
  }
  // Nothing changed: the module still renders from the start.
  EXPECT_EQ(m.position_seconds(), 0.0);
}

TEST(ModuleInterface, SubsongsControlsAndALogInterface) {
  struct collect final : quarvel::log_interface {
    std::vector<std::string> *lines;
    void log(const std::string &m) const override { lines->push_back(m); }
  };
  // Declared before the module, so it is destroyed after it. The logger holds only a raw pointer
  // to this vector and may be called for as long as the module lives.
  std::vector<std::string> lines;
  auto log = std::make_shared<collect>();
  log->lines = &lines;
  const auto bytes = Demo();
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  quarvel::module m(in, log, {{"play.pitch_factor", "0.75"}});
  EXPECT_EQ(m.get_control("play.pitch_factor"), "0.75");
  // This control was not passed to the constructor, so reading it gives its default.
  EXPECT_EQ(m.get_control("load.skip_samples"), "0");
  m.set_control("dither", "3");
  EXPECT_EQ(m.get_control("dither"), "3");
  EXPECT_EQ(quarvel::module::control_keys().size(), 7u);
  ASSERT_EQ(m.subsong_count(), 1);
  const auto list = m.subsongs();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].duration_seconds, m.duration_seconds());
  EXPECT_EQ(list[0].start_order, 0);
  EXPECT_EQ(quarvel::library_info("library_version"), QUARVEL_VERSION);
}

// The C interface: every function's error paths in one table, creation from memory, file and
// callbacks, the log callback, and renders equal to the C++ interface's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/paths.hpp"
#include "common/s3m_writer.hpp"
#include "quarvel/module.hpp"
#include "quarvel/quarvel.h"

namespace {

// Drives the C interface from outside, as a C program would, and compares it with the C++ one.
// Most tests load the same demo module, which this helper reads, then make calls on the handle and
// check the returned code, the values written through pointers and the message kept on the handle.
// Text handed out by the library belongs to the caller and goes back through quarvel_free, and
// modules are released with quarvel_module_destroy. Rendered audio is compared sample for sample,
// so each way of loading has to lead to the same song.
std::vector<std::uint8_t> Demo() { return quarvel_test::read_bytes(quarvel_test::source_dir() / "examples/quarvel-demo.mod"); }

// Owns one module for the length of a test, so it is released even when an ASSERT leaves the test
// early. Creation passes null for the log, controls and error reports; a failed load leaves mod
// null, which the destructor may still pass on because destroying null is allowed.
struct Handle {
  quarvel_module *mod = nullptr;
  explicit Handle(const std::vector<std::uint8_t> &bytes) {
    mod = quarvel_module_create_from_memory(bytes.data(), bytes.size(), nullptr, nullptr, nullptr, 0, nullptr, nullptr);
  }
  ~Handle() { quarvel_module_destroy(mod); }
};

// Copies the message before freeing the library's text, so callers can compare it without owning
// anything. A null pointer becomes the visible word "(null)", since building a std::string from
// null is not allowed.
std::string LastError(quarvel_module *mod) {
  char *text = quarvel_module_error_message(mod);
  std::string copy = text ? text : "(null)";
  quarvel_free(text);
  return copy;
}

}  // namespace

// Runs one table of failing calls against a single live handle. Sharing the handle is deliberate:
// each case also shows that the failures before it did not break the module.
TEST(CInterface, ErrorPathsOfEveryFunction) {
  const auto bytes = Demo();
  Handle h(bytes);
  // Stops here if the demo did not load. With a null handle the remaining cases would report null
  // pointer errors that say nothing about the functions under test.
  ASSERT_NE(h.mod, nullptr);
  // These locals are the valid result targets of the calls, so that a case fails for the one
  // argument it gets wrong and not for a missing result pointer. The lambdas capture them by
  // reference, so they have to be declared before the table and outlive it.
  int32_t i = 0;
  int flag = 0;
  double d = 0;
  float f = 0;
  size_t n = 0;
  char *s = nullptr;
  // Eight samples are the largest amount any call here may need: 4 interleaved stereo frames, or
  // two channels of 4 frames each when the second starts at offset 4. A case with more frames
  // needs larger arrays.
  int16_t pcm[8] = {};
  float fpcm[8] = {};
  quarvel_probe_result probe;
  // One row of the table: a label for failure output, the call, the code it must return and,
  // optionally, the message it must leave.
  struct Case {
    const char *what;
    // Takes the shared handle as its argument; the null-handle cases ignore it and pass nullptr
    // themselves. It is a std::function because the lambdas capture locals, which a plain function
    // pointer cannot hold.
    std::function<int(quarvel_module *)> call;
    int expected;
    // Null means the message is not checked. The null-handle cases need this, as there is no
    // handle to store a message on, and so do the library functions that take no handle.
    const char *message;  // the handle's message afterwards, when one is checked
  };
  // Indices are tried below zero and past the end. The demo has one subsong, so index 1 is already
  // invalid, and row 64 is the first one after rows 0 to 63. Control errors repeat key and value:
  // setting "no.such" to "1" has to give "unknown ctl: no.such := 1", while reading it leaves the
  // value part blank.
  const std::vector<Case> cases = {
      {"library_info null key", [&](quarvel_module *) { return quarvel_library_info(nullptr, &s); }, QUARVEL_ERROR_NULL_POINTER, nullptr},
      {"library_info null result", [&](quarvel_module *) { return quarvel_library_info("build", nullptr); }, QUARVEL_ERROR_NULL_POINTER, nullptr},
      {"probe null result", [&](quarvel_module *) { return quarvel_probe(bytes.data(), 4, -1, nullptr); }, QUARVEL_ERROR_NULL_POINTER, nullptr},
      {"probe null data", [&](quarvel_module *) { return quarvel_probe(nullptr, 4, -1, &probe); }, QUARVEL_ERROR_NULL_POINTER, nullptr},
      {"subsong_count null handle", [&](quarvel_module *) { return quarvel_module_subsong_count(nullptr, &i); }, QUARVEL_ERROR_NULL_POINTER, nullptr},
      {"subsong_count null result", [&](quarvel_module *m) { return quarvel_module_subsong_count(m, nullptr); }, QUARVEL_ERROR_NULL_POINTER, "null pointer"},
      {"subsong_duration bad index", [&](quarvel_module *m) { return quarvel_module_subsong_duration(m, 1, &d); }, QUARVEL_ERROR_INVALID_SUBSONG, "invalid subsong"},
      {"subsong_duration negative", [&](quarvel_module *m) { return quarvel_module_subsong_duration(m, -1, &d); }, QUARVEL_ERROR_INVALID_SUBSONG, "invalid subsong"},
      {"subsong_duration null result", [&](quarvel_module *m) { return quarvel_module_subsong_duration(m, 0, nullptr); }, QUARVEL_ERROR_NULL_POINTER, "null pointer"},
      {"subsong_name bad index", [&](quarvel_module *m) { return quarvel_module_subsong_name(m, 7, &s); }, QUARVEL_ERROR_INVALID_SUBSONG, "invalid subsong"},
      {"subsong_name null result", [&](quarvel_module *m) { return quarvel_module_subsong_name(m, 0, nullptr); }, QUARVEL_ERROR_NULL_POINTER, "null pointer"},
      {"choose_subsong bad index", [&](quarvel_module *m) { return quarvel_module_choose_subsong(m, 1); }, QUARVEL_ERROR_INVALID_SUBSONG, "invalid subsong"},
      {"choose_subsong -2", [&](quarvel_module *m) { return quarvel_module_choose_subsong(m, -2); }, QUARVEL_ERROR_INVALID_SUBSONG, "invalid subsong"},
      {"choose_subsong null handle", [&](quarvel_module *) { return quarvel_module_choose_subsong(nullptr, 0); }, QUARVEL_ERROR_NULL_POINTER, nullptr},
      {"set_repeats null handle", [&](quarvel_module *) { return quarvel_module_set_repeats(nullptr, 0); }, QUARVEL_ERROR_NULL_POINTER, nullptr},
      {"duration null result", [&](quarvel_module *m) { return quarvel_module_duration_seconds(m, nullptr); }, QUARVEL_ERROR_NULL_POINTER, "null pointer"},
      {"duration null handle", [&](quarvel_module *) { return quarvel_module_duration_seconds(nullptr, &d); }, QUARVEL_ERROR_NULL_POINTER, nullptr},
      {"position null result", [&](quarvel_module *m) { return quarvel_module_position_seconds(m, nullptr); }, QUARVEL_ERROR_NULL_POINTER, "null pointer"},
      {"seek_seconds null handle", [&](quarvel_module *) { return quarvel_module_seek_seconds(nullptr, 1.0, &d); }, QUARVEL_ERROR_NULL_POINTER, nullptr},
      {"seek_order_row past the end", [&](quarvel_module *m) { return quarvel_module_seek_order_row(m, 99, 0, &d); }, QUARVEL_ERROR_INVALID_POSITION, "invalid order or row"},
      {"seek_order_row bad row", [&](quarvel_module *m) { return quarvel_module_seek_order_row(m, 0, 64, &d); }, QUARVEL_ERROR_INVALID_POSITION, "invalid order or row"},
      {"seek_order_row negative", [&](quarvel_module *m) { return quarvel_module_seek_order_row(m, -1, 0, nullptr); }, QUARVEL_ERROR_INVALID_POSITION, "invalid order or row"},
      {"seek_order_row null handle", [&](quarvel_module *) { return quarvel_module_seek_order_row(nullptr, 0, 0, &d); }, QUARVEL_ERROR_NULL_POINTER, nullptr},
      {"render mono int16 null buffer", [&](quarvel_module *m) { return quarvel_module_render_mono_int16(m, 48000, 4, nullptr, &n); }, QUARVEL_ERROR_NULL_POINTER, "null pointer"},
      {"render stereo int16 null right", [&](quarvel_module *m) { return quarvel_module_render_stereo_int16(m, 48000, 4, pcm, nullptr, &n); }, QUARVEL_ERROR_NULL_POINTER, "null pointer"},
      {"render quad int16 null rear", [&](quarvel_module *m) { return quarvel_module_render_quad_int16(m, 48000, 1, pcm, pcm + 1, pcm + 2, nullptr, &n); }, QUARVEL_ERROR_NULL_POINTER, "null pointer"},
      {"render mono float null buffer", [&](quarvel_module *m) { return quarvel_module_render_mono_float(m, 48000, 4, nullptr, &n); }, QUARVEL_ERROR_NULL_POINTER, "null pointer"},
      {"render stereo float null left", [&](quarvel_module *m) { return quarvel_module_render_stereo_float(m, 48000, 4, nullptr, fpcm, &n); }, QUARVEL_ERROR_NULL_POINTER, "null pointer"},
      {"render quad float null left", [&](quarvel_module *m) { return quarvel_module_render_quad_float(m, 48000, 1, nullptr, fpcm, fpcm, fpcm, &n); }, QUARVEL_ERROR_NULL_POINTER, "null pointer"},
      {"render interleaved int16 null", [&](quarvel_module *m) { return quarvel_module_render_interleaved_int16(m, 48000, 4, 2, nullptr, &n); }, QUARVEL_ERROR_NULL_POINTER, "null pointer"},
      {"render interleaved float null", [&](quarvel_module *m) { return quarvel_module_render_interleaved_float(m, 48000, 4, 2, nullptr, &n); }, QUARVEL_ERROR_NULL_POINTER, "null pointer"},
      {"render rate 0", [&](quarvel_module *m) { return quarvel_module_render_mono_int16(m, 0, 4, pcm, &n); }, QUARVEL_ERROR_INVALID_RENDER_FORMAT, "invalid sample rate"},
      {"render rate -1", [&](quarvel_module *m) { return quarvel_module_render_stereo_float(m, -1, 4, fpcm, fpcm + 4, &n); }, QUARVEL_ERROR_INVALID_RENDER_FORMAT, "invalid sample rate"},
      {"render 3 channels", [&](quarvel_module *m) { return quarvel_module_render_interleaved_float(m, 48000, 2, 3, fpcm, &n); }, QUARVEL_ERROR_INVALID_RENDER_FORMAT, "invalid channel count"},
      {"render 0 channels", [&](quarvel_module *m) { return quarvel_module_render_interleaved_int16(m, 48000, 2, 0, pcm, &n); }, QUARVEL_ERROR_INVALID_RENDER_FORMAT, "invalid channel count"},
      {"render null handle", [&](quarvel_module *) { return quarvel_module_render_interleaved_int16(nullptr, 48000, 2, 2, pcm, &n); }, QUARVEL_ERROR_NULL_POINTER, nullptr},
      {"current_speed null result", [&](quarvel_module *m) { return quarvel_module_current_speed(m, nullptr); }, QUARVEL_ERROR_NULL_POINTER, "null pointer"},
      {"current_tempo null handle", [&](quarvel_module *) { return quarvel_module_current_tempo(nullptr, &i); }, QUARVEL_ERROR_NULL_POINTER, nullptr},
      {"current_order null result", [&](quarvel_module *m) { return quarvel_module_current_order(m, nullptr); }, QUARVEL_ERROR_NULL_POINTER, "null pointer"},
      {"current_pattern null result", [&](quarvel_module *m) { return quarvel_module_current_pattern(m, nullptr); }, QUARVEL_ERROR_NULL_POINTER, "null pointer"},
      {"current_row null result", [&](quarvel_module *m) { return quarvel_module_current_row(m, nullptr); }, QUARVEL_ERROR_NULL_POINTER, "null pointer"},
      {"active_voice_count null result", [&](quarvel_module *m) { return quarvel_module_active_voice_count(m, nullptr); }, QUARVEL_ERROR_NULL_POINTER, "null pointer"},
      {"channel_level_left null result", [&](quarvel_module *m) { return quarvel_module_channel_level_left(m, 0, nullptr); }, QUARVEL_ERROR_NULL_POINTER, "null pointer"},
      {"channel_level_right null handle", [&](quarvel_module *) { return quarvel_module_channel_level_right(nullptr, 0, &f); }, QUARVEL_ERROR_NULL_POINTER, nullptr},
      {"channel_count null result", [&](quarvel_module *m) { return quarvel_module_channel_count(m, nullptr); }, QUARVEL_ERROR_NULL_POINTER, "null pointer"},
      {"order_count null result", [&](quarvel_module *m) { return quarvel_module_order_count(m, nullptr); }, QUARVEL_ERROR_NULL_POINTER, "null pointer"},
      {"pattern_count null result", [&](quarvel_module *m) { return quarvel_module_pattern_count(m, nullptr); }, QUARVEL_ERROR_NULL_POINTER, "null pointer"},
      {"instrument_count null result", [&](quarvel_module *m) { return quarvel_module_instrument_count(m, nullptr); }, QUARVEL_ERROR_NULL_POINTER, "null pointer"},
      {"sample_count null handle", [&](quarvel_module *) { return quarvel_module_sample_count(nullptr, &i); }, QUARVEL_ERROR_NULL_POINTER, nullptr},
      {"set_channel_mute bad channel", [&](quarvel_module *m) { return quarvel_module_set_channel_mute(m, 99, 1); }, QUARVEL_ERROR_INVALID_ARGUMENT, "invalid channel"},
      {"set_channel_mute negative", [&](quarvel_module *m) { return quarvel_module_set_channel_mute(m, -1, 0); }, QUARVEL_ERROR_INVALID_ARGUMENT, "invalid channel"},
      {"set_channel_mute null handle", [&](quarvel_module *) { return quarvel_module_set_channel_mute(nullptr, 0, 1); }, QUARVEL_ERROR_NULL_POINTER, nullptr},
      {"get_channel_mute bad channel", [&](quarvel_module *m) { return quarvel_module_get_channel_mute(m, 4, &flag); }, QUARVEL_ERROR_INVALID_ARGUMENT, "invalid channel"},
      {"get_channel_mute null result", [&](quarvel_module *m) { return quarvel_module_get_channel_mute(m, 0, nullptr); }, QUARVEL_ERROR_NULL_POINTER, "null pointer"},
      {"pattern_rows null result", [&](quarvel_module *m) { return quarvel_module_pattern_rows(m, 0, nullptr); }, QUARVEL_ERROR_NULL_POINTER, "null pointer"},
      {"format_cell null result", [&](quarvel_module *m) { return quarvel_module_format_cell(m, 0, 0, 0, 13, 1, nullptr); }, QUARVEL_ERROR_NULL_POINTER, "null pointer"},
      {"format_cell huge width", [&](quarvel_module *m) { return quarvel_module_format_cell(m, 0, 0, 0, size_t(-1), 1, &s); }, QUARVEL_ERROR_INVALID_ARGUMENT, "invalid width"},
      {"set_render_parameter unknown", [&](quarvel_module *m) { return quarvel_module_set_render_parameter(m, 5, 0); }, QUARVEL_ERROR_INVALID_RENDER_PARAMETER, "unknown render param"},
      {"set_render_parameter negative filter", [&](quarvel_module *m) { return quarvel_module_set_render_parameter(m, QUARVEL_RENDER_FILTER_LENGTH, -1); }, QUARVEL_ERROR_INVALID_RENDER_PARAMETER, "negative filter length"},
      {"set_render_parameter null handle", [&](quarvel_module *) { return quarvel_module_set_render_parameter(nullptr, 1, 0); }, QUARVEL_ERROR_NULL_POINTER, nullptr},
      {"set_control unknown", [&](quarvel_module *m) { return quarvel_module_set_control(m, "no.such", "1"); }, QUARVEL_ERROR_INVALID_CONTROL, "unknown ctl: no.such := 1"},
      {"set_control empty key", [&](quarvel_module *m) { return quarvel_module_set_control(m, "", "1"); }, QUARVEL_ERROR_INVALID_CONTROL, "empty ctl: := 1"},
      {"set_control tempo 5", [&](quarvel_module *m) { return quarvel_module_set_control(m, "play.tempo_factor", "5"); }, QUARVEL_ERROR_INVALID_CONTROL, "invalid tempo factor"},
      {"set_control not a number", [&](quarvel_module *m) { return quarvel_module_set_control(m, "dither", "lots"); }, QUARVEL_ERROR_INVALID_CONTROL, "invalid ctl value: dither := lots"},
      {"set_control null key", [&](quarvel_module *m) { return quarvel_module_set_control(m, nullptr, "1"); }, QUARVEL_ERROR_NULL_POINTER, "null pointer"},
      {"set_control null value", [&](quarvel_module *m) { return quarvel_module_set_control(m, "dither", nullptr); }, QUARVEL_ERROR_NULL_POINTER, "null pointer"},
      {"get_control unknown", [&](quarvel_module *m) { return quarvel_module_get_control(m, "no.such", &s); }, QUARVEL_ERROR_INVALID_CONTROL, "unknown ctl: no.such := "},
      {"get_control null result", [&](quarvel_module *m) { return quarvel_module_get_control(m, "dither", nullptr); }, QUARVEL_ERROR_NULL_POINTER, "null pointer"},
      {"metadata null key", [&](quarvel_module *m) { return quarvel_module_metadata(m, nullptr, &s); }, QUARVEL_ERROR_NULL_POINTER, "null pointer"},
      {"metadata null handle", [&](quarvel_module *) { return quarvel_module_metadata(nullptr, "title", &s); }, QUARVEL_ERROR_NULL_POINTER, nullptr},
  };
  for (const Case &c : cases) {
    // Reset before each call, because the check at the end of the loop body has to see what this
    // call did to the pointer and not a value from an earlier case.
    s = nullptr;
    EXPECT_EQ(c.call(h.mod), c.expected) << c.what;
    // The message is read straight after the call that caused it, since the next call on the
    // handle may replace it.
    if (c.message) {
      EXPECT_EQ(LastError(h.mod), c.message) << c.what;
    }
    // A caller frees only text it received from a successful call, so a failing function must
    // leave the result pointer alone or null. Cases that do not use s pass this trivially.
    EXPECT_EQ(s, nullptr) << c.what << ": no text handed out on failure";
  }
  // The handle still works after all of that, and a success clears the message.
  EXPECT_EQ(quarvel_module_render_interleaved_int16(h.mod, 48000, 4, 2, pcm, &n), QUARVEL_OK);
  // The count is in frames, not samples: 4 frames of 2 channels fill all 8 entries of pcm.
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(LastError(h.mod), "");
  // Asking a null handle for its message gives null rather than text, so a caller has to check
  // before printing it.
  EXPECT_EQ(quarvel_module_error_message(nullptr), nullptr);
  // Has no result to compare; the check is that the call returns normally.
  quarvel_module_destroy(nullptr);
}

// Creation has no handle on which to keep a message, so failures are reported through two optional
// out parameters. Each case makes one creation call fail and compares both reports.
TEST(CInterface, CreationErrors) {
  const auto bytes = Demo();
  // 3000 equal bytes are neither empty nor short, so the load has to fail because no format
  // recognises the content.
  const std::vector<std::uint8_t> junk(3000, 0x55);
  quarvel_error error = QUARVEL_OK;
  char *message = nullptr;
  // The creation call is an argument, so it has finished and filled error and message before this
  // body runs. Both are captured by reference for that reason: passed as further arguments, they
  // could be read before the call had written them, because C++ leaves the order of arguments
  // open.
  auto expect = [&](quarvel_module *m, quarvel_error code, const std::string &text) {
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(error, code);
    // Guards the std::string below against a null pointer. Inside a lambda, ASSERT leaves only the
    // lambda, so the cases after a failed one still run.
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(std::string(message), text);
    // The message belongs to the caller even though creation failed. Setting the pointer back to
    // null makes the next non-null check depend on the next call alone.
    quarvel_free(message);
    message = nullptr;
  };
  expect(quarvel_module_create_from_memory(junk.data(), junk.size(), nullptr, nullptr, nullptr, 0, &error, &message),
         QUARVEL_ERROR_LOAD, "error loading file");
  // A null pointer with a size of 10 is refused as a null pointer, before it can count as
  // unreadable data.
  expect(quarvel_module_create_from_memory(nullptr, 10, nullptr, nullptr, nullptr, 0, &error, &message),
         QUARVEL_ERROR_NULL_POINTER, "null pointer");
  // The module bytes are valid here; the fault is a null control list announced as having 2
  // entries.
  expect(quarvel_module_create_from_memory(bytes.data(), bytes.size(), nullptr, nullptr, nullptr, 2, &error, &message),
         QUARVEL_ERROR_NULL_POINTER, "null pointer");
  // Controls given at creation are checked like those set later, with the same wording. A bad
  // value makes the whole creation fail, even though the module itself would load.
  const quarvel_ctl bad[] = {{"dither", "many"}};
  expect(quarvel_module_create_from_memory(bytes.data(), bytes.size(), nullptr, nullptr, bad, 1, &error, &message),
         QUARVEL_ERROR_INVALID_CONTROL, "invalid ctl value: dither := many");
  expect(quarvel_module_create_from_file(nullptr, nullptr, nullptr, nullptr, 0, &error, &message),
         QUARVEL_ERROR_NULL_POINTER, "null pointer");
  // A file that cannot be opened shares its code with a file that cannot be parsed, so only the
  // message tells the two apart.
  expect(quarvel_module_create_from_file("/nonexistent/song.mod", nullptr, nullptr, nullptr, 0, &error, &message),
         QUARVEL_ERROR_LOAD, "cannot open file");
  // Here the callback table itself is null. A table whose seek and tell entries are null is valid,
  // as the read-only case further down shows.
  expect(quarvel_module_create_from_callbacks(nullptr, nullptr, nullptr, nullptr, nullptr, 0, &error, &message),
         QUARVEL_ERROR_NULL_POINTER, "null pointer");
  // Both reports are optional.
  EXPECT_EQ(quarvel_module_create_from_memory(junk.data(), junk.size(), nullptr, nullptr, nullptr, 0, nullptr, nullptr),
            nullptr);
}

namespace {
// State behind the three callbacks. It only points at the bytes, so the vector has to outlive the
// stream. The position is signed, which lets the callbacks compute a negative remainder or target
// and test for it.
struct memory_stream {
  const std::vector<std::uint8_t> *bytes;
  std::int64_t pos = 0;
};
// Hands out what is left, up to count, and advances by that amount. With 100 bytes and the
// position at 90, a request for 64 returns 10; the next one returns 0, which marks the end.
size_t read_cb(void *user, void *dst, size_t count) {
  auto *s = static_cast<memory_stream *>(user);
  const auto left = static_cast<std::int64_t>(s->bytes->size()) - s->pos;
  // The sign is tested before the cast, because a negative remainder turned into size_t would
  // become a huge number and defeat the limit.
  const size_t n = left <= 0 ? 0 : std::min<size_t>(count, static_cast<size_t>(left));
  std::memcpy(dst, s->bytes->data() + s->pos, n);
  s->pos += static_cast<std::int64_t>(n);
  return n;
}
// Follows the fseek convention: whence 0 counts from the start, 1 from the current position, and
// anything else from the end. With 100 bytes, offset -20 from the end gives position 80.
int seek_cb(void *user, int64_t offset, int whence) {
  auto *s = static_cast<memory_stream *>(user);
  const std::int64_t base = whence == 0 ? 0 : whence == 1 ? s->pos : static_cast<std::int64_t>(s->bytes->size());
  // A target before the start is refused with the position unchanged. A target past the end is
  // accepted, and the remainder test in read_cb then makes reads there return 0.
  if (base + offset < 0)
    return -1;
  s->pos = base + offset;
  return 0;
}
int64_t tell_cb(void *user) { return static_cast<memory_stream *>(user)->pos; }

// Renders from the current position until the module delivers no more frames, so it needs a song
// that ends. An error also ends the loop and leaves the result short, which the comparison with
// the reference then reveals; a null handle gives an empty result.
std::vector<std::int16_t> RenderAll(quarvel_module *m) {
  // The block holds 1024 stereo frames, so 2048 samples.
  std::vector<std::int16_t> all, block(2048);
  size_t n = 0;
  while (quarvel_module_render_interleaved_int16(m, 44100, 1024, 2, block.data(), &n) == QUARVEL_OK && n > 0)
    all.insert(all.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n * 2));
  // The last block is usually partial, and only its n * 2 samples were appended: 300 frames add
  // 600 samples, and the stale rest of the block is left out.
  return all;
}
}  // namespace

// Takes the C++ rendering as the reference and compares each way of creating a module with it. The
// same rate and block size are used on both sides, so a difference points at the C layer or at
// loading.
TEST(CInterface, EveryWayInRendersWhatTheCppInterfaceRenders) {
  const auto bytes = Demo();
  // The C++ interface, planar, as the reference.
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  quarvel::module reference(in);
  std::vector<std::int16_t> expected, l(1024), r(1024);
  // The C++ call returns the number of frames and 0 at the end of the song, which stops the loop.
  while (std::size_t n = reference.render(44100, 1024, l.data(), r.data()))
    for (std::size_t k = 0; k < n; k++) {
      // Left and right are woven together by hand, so the comparison also shows that planar and
      // interleaved rendering agree on the channel order.
      expected.push_back(l[k]);
      expected.push_back(r[k]);
    }
  // 882000 samples are ten seconds of stereo. Without this bound, two empty renders would count as
  // equal.
  ASSERT_GT(expected.size(), 44100u * 2 * 10);

  Handle memory(bytes);
  EXPECT_EQ(RenderAll(memory.mod), expected) << "from memory";

  const auto path = quarvel_test::source_dir() / "examples/quarvel-demo.mod";
  quarvel_module *file = quarvel_module_create_from_file(path.c_str(), nullptr, nullptr, nullptr, 0, nullptr, nullptr);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(RenderAll(file), expected) << "from a file";
  quarvel_module_destroy(file);

  for (bool seekable : {true, false}) {
    // A new stream in each pass starts at position 0 again; the previous pass has already read
    // from its own.
    memory_stream stream{&bytes};
    // Leaving out seek and tell forces the loader to work from forward reads alone, and the result
    // still has to be the same song.
    const quarvel_stream_callbacks callbacks = {read_cb, seekable ? seek_cb : nullptr, seekable ? tell_cb : nullptr};
    quarvel_module *m = quarvel_module_create_from_callbacks(&callbacks, &stream, nullptr, nullptr, nullptr, 0, nullptr, nullptr);
    ASSERT_NE(m, nullptr) << seekable;
    EXPECT_EQ(RenderAll(m), expected) << (seekable ? "seekable callbacks" : "read-only callbacks");
    // The module goes before the stream and the callback table, which are destroyed only at the
    // end of the loop body.
    quarvel_module_destroy(m);
  }
}

// Follows one module through a series of successful calls, then checks the lists and constants
// that need no handle.
TEST(CInterface, QueriesControlsSubsongsAndTheLog) {
  const auto bytes = Demo();
  // Declared before the module and still alive when it is destroyed, because the log callback
  // receives a pointer to it as its user argument.
  std::vector<std::string> lines;
  const quarvel_ctl ctls[] = {{"play.tempo_factor", "1.5"}, {"dither", "0"}};
  // The log lambda captures nothing, which is what lets it convert to the plain function pointer a
  // C interface takes; the vector travels through the user pointer instead.
  quarvel_module *m = quarvel_module_create_from_memory(
      bytes.data(), bytes.size(), [](void *user, const char *text) { static_cast<std::vector<std::string> *>(user)->push_back(text); },
      &lines, ctls, 2, nullptr, nullptr);
  ASSERT_NE(m, nullptr);
  char *text = nullptr;
  ASSERT_EQ(quarvel_module_get_control(m, "play.tempo_factor", &text), QUARVEL_OK);
  // Reads back a value given only at creation, so the control list must have been applied to the
  // new module.
  EXPECT_STREQ(text, "1.5");
  quarvel_free(text);
  ASSERT_EQ(quarvel_module_set_control(m, "seek.sync_samples", "1"), QUARVEL_OK);
  ASSERT_EQ(quarvel_module_get_control(m, "seek.sync_samples", &text), QUARVEL_OK);
  EXPECT_STREQ(text, "1");
  quarvel_free(text);

  int32_t count = 0;
  double duration = 0, total = 0;
  ASSERT_EQ(quarvel_module_subsong_count(m, &count), QUARVEL_OK);
  EXPECT_EQ(count, 1);
  ASSERT_EQ(quarvel_module_subsong_duration(m, 0, &duration), QUARVEL_OK);
  ASSERT_EQ(quarvel_module_duration_seconds(m, &total), QUARVEL_OK);
  // Exact equality of doubles is intended: with a single subsong both calls describe the same
  // stretch of music.
  EXPECT_EQ(duration, total);
  ASSERT_EQ(quarvel_module_subsong_name(m, 0, &text), QUARVEL_OK);
  EXPECT_STREQ(text, "");
  quarvel_free(text);
  ASSERT_EQ(quarvel_module_metadata(m, "type", &text), QUARVEL_OK);
  EXPECT_STREQ(text, "mod");
  quarvel_free(text);
  // Starts negative so that the later check for a value above zero can only pass if the seek wrote
  // the position. Order 1 begins after order 0 has played, hence later than zero.
  double position = -1;
  ASSERT_EQ(quarvel_module_seek_order_row(m, 1, 0, &position), QUARVEL_OK);
  int32_t order = -1;
  ASSERT_EQ(quarvel_module_current_order(m, &order), QUARVEL_OK);
  EXPECT_GT(position, 0.0);
  ASSERT_EQ(quarvel_module_format_cell(m, 0, 0, 0, 13, 1, &text), QUARVEL_OK);
  // The requested width of 13 is also the length of the text, so columns built from such cells
  // line up.
  EXPECT_EQ(std::strlen(text), 13u);
  quarvel_free(text);
  quarvel_module_destroy(m);

  // The static lists match the C++ ones.
  const auto extensions = quarvel::supported_extensions();
  // Stops on a mismatch, since the checks below use the C++ list's size and first entry to index
  // the C one.
  ASSERT_EQ(quarvel_supported_extension_count(), extensions.size());
  EXPECT_EQ(quarvel_supported_extension(0), extensions[0]);
  // The size is the first index past the end, and it gives null instead of text, so a C caller can
  // also loop until null.
  EXPECT_EQ(quarvel_supported_extension(extensions.size()), nullptr);
  EXPECT_EQ(quarvel_metadata_key_count(), 11u);
  EXPECT_STREQ(quarvel_library_version(), QUARVEL_VERSION);
  EXPECT_EQ(quarvel_probe_size(), std::size_t(QUARVEL_PROBE_SIZE));
  ASSERT_EQ(quarvel_library_info("library_version", &text), QUARVEL_OK);
  EXPECT_STREQ(text, QUARVEL_VERSION);
  quarvel_free(text);
}

// Builds a small S3M song whose only sample is of a kind the loader has to warn about, then looks
// for the same message in both places where it is reported.
TEST(CInterface, LoaderMessagesReachTheLogCallbackAndTheWarnings) {
  quarvel_test::S3mSampleSpec adlib;
  // Type 2 marks the sample as an Adlib instrument instead of recorded sound, which is what
  // triggers the message.
  adlib.type = 2;
  const auto song = quarvel_test::S3mWriter().cell(0, 0, 0, {.note = 0x40, .instr = 1}).sample(1, adlib).build();
  std::vector<std::string> lines;
  quarvel_module *m = quarvel_module_create_from_memory(
      song.data(), song.size(),
      [](void *user, const char *text) { static_cast<std::vector<std::string> *>(user)->push_back(text); }, &lines,
      nullptr, 0, nullptr, nullptr);
  // The unsupported instrument is a warning only; the song still has to load.
  ASSERT_NE(m, nullptr);
  const std::string expected = "info: This track uses Adlib instruments, which are not supported by Quarvel.";
  // Comparing the whole vector also rules out a repeated message or additional lines, which a
  // search for the text would miss.
  EXPECT_EQ(lines, std::vector<std::string>{expected});
  char *warnings = nullptr;
  ASSERT_EQ(quarvel_module_metadata(m, "warnings", &warnings), QUARVEL_OK);
  // The metadata keeps the "info: " prefix, so both places give identical text.
  EXPECT_EQ(std::string(warnings), expected);
  quarvel_free(warnings);
  quarvel_module_destroy(m);
}

// Mutes every channel and expects a full second of exact silence.
TEST(CInterface, ChannelMuteSilencesTheSong) {
  const auto bytes = Demo();
  Handle h(bytes);
  int32_t channels = 0;
  ASSERT_EQ(quarvel_module_channel_count(h.mod, &channels), QUARVEL_OK);
  for (int32_t c = 0; c < channels; c++) ASSERT_EQ(quarvel_module_set_channel_mute(h.mod, c, 1), QUARVEL_OK);
  int muted = 0;
  // Reads the last channel, the one a wrong loop bound would miss. If the count were 0 the index
  // would be -1, which is an invalid channel, so the test cannot pass without having muted
  // anything.
  ASSERT_EQ(quarvel_module_get_channel_mute(h.mod, channels - 1, &muted), QUARVEL_OK);
  EXPECT_EQ(muted, 1);
  // One second of stereo at 48000 Hz, so 96000 samples for the 48000 frames requested below.
  std::vector<float> out(2 * 48000);
  size_t frames = 0;
  ASSERT_EQ(quarvel_module_render_interleaved_float(h.mod, 48000, 48000, 2, out.data(), &frames), QUARVEL_OK);
  // Muting affects only what is heard: the song keeps playing, so the number of frames delivered
  // does not shrink.
  EXPECT_EQ(frames, 48000u);
  // The comparison with zero is exact, so even faint residue in the float output would fail it.
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; }));
}

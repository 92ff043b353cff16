// The C interface: a thin layer over quarvel::module that turns every exception into an error
// code and a message kept with the handle.
#include "quarvel/quarvel.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <new>
#include <streambuf>
#include <string>
#include <vector>

#include "quarvel/module.hpp"

// Gives C callers a handle to a loaded module and plain functions to load, seek, render and query
// it. The three create functions differ in the lambda that builds the module, which create() runs;
// work on an existing handle goes through guarded(), which clears last_error, runs a lambda on mod
// and turns what it throws into a code. last_error is thus shared by the calls on one handle and
// tells of the latest one to reach guarded() or fail(). Strings handed out as char * are malloc
// copies for quarvel_free, while list entries stay with the library. A handle ends with
// quarvel_module_destroy.
struct quarvel_module {
  std::unique_ptr<quarvel::module> mod;
  std::string last_error;
};

namespace {

using quarvel::module;

// Allocates with malloc because the caller releases the copy through quarvel_free, which calls
// free. Failure is a null return, not an exception, so callers here must test for it.
char *copy_string(const std::string &text) {
  char *copy = static_cast<char *>(std::malloc(text.size() + 1));
  if (copy) {
    // The whole string is copied, embedded zero bytes included, though a C caller reading to the
    // first zero sees only the part before it.
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
  }
  return copy;
}

// What the C caller sees of an exception.
quarvel_error code_of_current_exception(std::string &message) {
  try {
    // Rethrows the exception being handled so the clauses below can sort it by type. This works
    // only when called from inside a catch block; with no current exception, throw; ends the
    // program.
    throw;
  } catch (const quarvel::load_error &e) {
    message = e.what();
    return QUARVEL_ERROR_LOAD;
  } catch (const quarvel::invalid_subsong &e) {
    message = e.what();
    return QUARVEL_ERROR_INVALID_SUBSONG;
  } catch (const quarvel::invalid_position &e) {
    message = e.what();
    return QUARVEL_ERROR_INVALID_POSITION;
  } catch (const quarvel::invalid_render_format &e) {
    message = e.what();
    return QUARVEL_ERROR_INVALID_RENDER_FORMAT;
  } catch (const quarvel::null_pointer &e) {
    message = e.what();
    return QUARVEL_ERROR_NULL_POINTER;
  } catch (const quarvel::invalid_render_parameter &e) {
    message = e.what();
    return QUARVEL_ERROR_INVALID_RENDER_PARAMETER;
  } catch (const quarvel::invalid_control &e) {
    message = e.what();
    return QUARVEL_ERROR_INVALID_CONTROL;
  } catch (const quarvel::invalid_channel &e) {
    // A bad channel has no code of its own here and shares the general argument code; the message
    // still tells it apart.
    message = e.what();
    return QUARVEL_ERROR_INVALID_ARGUMENT;
  } catch (const std::bad_alloc &) {
    // This clause must stay above std::exception, which is a base of std::bad_alloc and would
    // otherwise take it and report an unknown error.
    message = "out of memory";
    return QUARVEL_ERROR_OUT_OF_MEMORY;
  } catch (const std::exception &e) {
    message = e.what();
    return QUARVEL_ERROR_UNKNOWN;
  } catch (...) {
    // Something thrown that does not derive from std::exception has no what() to copy, so a fixed
    // text stands in.
    message = "unknown error";
    return QUARVEL_ERROR_UNKNOWN;
  }
}

// Runs f on the handle's module; every failure becomes a code and the handle's message.
template <typename F>
quarvel_error guarded(quarvel_module *handle, F &&f) noexcept {
  // With no handle there is nowhere to keep a message, so the code alone reports this case.
  if (!handle || !handle->mod)
    return QUARVEL_ERROR_NULL_POINTER;
  try {
    // Clearing first means that a message found after a call belongs to that call and not to an
    // earlier failure. It sits inside the try along with f, so nothing from either gets out to C
    // code.
    handle->last_error.clear();
    f(*handle->mod);
    return QUARVEL_OK;
  } catch (...) {
    try {
      // Storing the message can itself run out of memory. The outer catch then replaces the
      // original code, since an exception leaving a noexcept function would end the program.
      return code_of_current_exception(handle->last_error);
    } catch (...) {
      return QUARVEL_ERROR_OUT_OF_MEMORY;
    }
  }
}

// Reports an error found before guarded() is reached. The code is returned even when the message
// cannot be stored, and a null handle is allowed.
quarvel_error fail(quarvel_module *handle, quarvel_error code, const char *message) noexcept {
  if (handle) {
    try {
      handle->last_error = message;
    } catch (...) {
    }
  }
  return code;
}

// A result pointer or argument the caller must give.
#define QUARVEL_REQUIRE(handle, condition)                                 \
  do {                                                                     \
    if (!(handle) || !(handle)->mod)                                       \
      return QUARVEL_ERROR_NULL_POINTER;                                   \
    if (!(condition))                                                      \
      return fail((handle), QUARVEL_ERROR_NULL_POINTER, "null pointer");   \
  } while (0)

// Forwards log messages to a C function. user is handed back untouched, so what it points to must
// stay valid as long as the log object may be used.
class callback_log final : public quarvel::log_interface {
public:
  callback_log(quarvel_log_func f, void *u) : func(f), user(u) {}
  // The text pointer belongs to message, so a callback that wants to keep the text beyond the call
  // must copy it. func is not tested here because make_log builds this class only for a non-null
  // function.
  void log(const std::string &message) const override { func(user, message.c_str()); }

private:
  quarvel_log_func func;
  void *user;
};

std::shared_ptr<quarvel::log_interface> make_log(quarvel_log_func func, void *user) {
  if (func)
    return std::make_shared<callback_log>(func, user);
  // Without a callback the messages go to std::clog, which lives for the whole program, so the log
  // can hold on to the stream.
  return std::make_shared<quarvel::std_ostream_log>(std::clog);
}

// A stream over the caller's read/seek/tell functions.
class callback_streambuf final : public std::streambuf {
public:
  // The callback table is copied, so the caller's struct may go away after this; user is kept as a
  // bare pointer and must outlive the buffer. No get area is set, so the first read finds it empty
  // and goes to underflow().
  callback_streambuf(const quarvel_stream_callbacks &cb, void *u) : callbacks(cb), user(u) {}

protected:
  int_type underflow() override {
    if (gptr() < egptr())
      return traits_type::to_int_type(*gptr());
    // Asks for up to 4096 bytes, and a shorter answer is fine: the get area is set to exactly what
    // arrived.
    const std::size_t got = callbacks.read(user, buffer, sizeof buffer);
    // Zero means the end of the data. A count above the buffer size cannot be a real one, for
    // instance -1 turned into size_t, and using it would put the end of the get area outside
    // buffer.
    if (got == 0 || got > sizeof buffer)
      return traits_type::eof();
    setg(buffer, buffer, buffer + got);
    return traits_type::to_int_type(*gptr());
  }
  // Translates between the reader's position and the caller's, which runs ahead by the bytes still
  // buffered. Both seek and tell are needed; if one is missing, each request fails with -1 and the
  // stream can only be read forwards.
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
    if (!callbacks.seek || !callbacks.tell)
      return pos_type(off_type(-1));
    // What the buffer holds but the reader has not taken yet is already past the caller's
    // stream position.
    const off_type unread = egptr() - gptr();
    // A plain position query leaves the buffer alone. If 4096 bytes were fetched and 100 taken,
    // tell gives 4096 and unread is 3996, so the answer is 100.
    if (dir == std::ios_base::cur && off == 0) {
      const std::int64_t here = callbacks.tell(user);
      return here < 0 ? pos_type(off_type(-1)) : pos_type(off_type(here) - unread);
    }
    // A relative move is counted from the reader's place, but the callback counts from its own.
    // With 3996 bytes unread at caller position 4096, a move of 10 becomes -3986 and lands on 110,
    // which is 100 + 10.
    if (dir == std::ios_base::cur)
      off -= unread;
    // Empties the get area, since its bytes belong to the old position; the next read then fetches
    // again through underflow(). unread has to be computed before this, as it would be zero
    // afterwards.
    setg(buffer, buffer, buffer);
    // The callback receives 0 for the start, 1 for the current position and 2 for the end, and
    // must return 0 on success.
    const int whence = dir == std::ios_base::beg ? 0 : dir == std::ios_base::cur ? 1 : 2;
    if (callbacks.seek(user, off, whence) != 0)
      return pos_type(off_type(-1));
    // The new position is asked from the caller, not computed, because a seek from the end depends
    // on a length not known here. The buffer is empty now, so no unread bytes are subtracted.
    const std::int64_t here = callbacks.tell(user);
    return here < 0 ? pos_type(off_type(-1)) : pos_type(off_type(here));
  }
  // Absolute seeks need this override, because the std::streambuf version just reports failure. It
  // reuses seekoff() with the start as its base.
  pos_type seekpos(pos_type pos, std::ios_base::openmode which) override {
    return seekoff(off_type(pos), std::ios_base::beg, which);
  }

private:
  quarvel_stream_callbacks callbacks;
  void *user;
  char buffer[4096];
};

// Copies the caller's key and value pairs into a map. A count of 0 reads nothing, so ctls may then
// be null; the create functions reject a null array with a larger count before calling this.
std::map<std::string, std::string> ctl_map(const quarvel_ctl *ctls, std::size_t count) {
  std::map<std::string, std::string> map;
  for (std::size_t i = 0; i < count; i++) {
    if (!ctls[i].key || !ctls[i].value)
      throw quarvel::null_pointer("null pointer");
    // A key given twice keeps its last value: "a"="1" followed by "a"="2" leaves "2".
    map[ctls[i].key] = ctls[i].value;
  }
  return map;
}

// Runs make and wraps its module in a new handle. There is no handle to hold a message when this
// fails, so the code and a copied message go out through the two optional pointers, which are
// reset first so that success leaves them at QUARVEL_OK and null.
template <typename Make>
quarvel_module *create(Make &&make, quarvel_error *error, char **error_message) noexcept {
  if (error)
    *error = QUARVEL_OK;
  if (error_message)
    *error_message = nullptr;
  try {
    // The unique_ptr owns the handle while make() runs, so a constructor that throws does not leak
    // it. release() passes ownership to the caller only once everything has succeeded.
    auto handle = std::make_unique<quarvel_module>();
    handle->mod = make();
    return handle.release();
  } catch (...) {
    std::string message;
    quarvel_error code;
    try {
      code = code_of_current_exception(message);
    } catch (...) {
      code = QUARVEL_ERROR_OUT_OF_MEMORY;
    }
    if (error)
      *error = code;
    // The caller owns this text and gives it to quarvel_free. If the copy cannot be allocated the
    // pointer is null, while the code still tells what went wrong.
    if (error_message)
      *error_message = copy_string(message);
    return nullptr;
  }
}

// A list the library keeps for its lifetime, so callers get plain pointers into it.
const char *list_entry(const std::vector<std::string> &list, std::size_t index) {
  return index < list.size() ? list[index].c_str() : nullptr;
}

// Built on the first call and unchanged afterwards, which is what keeps the pointers from
// list_entry() valid. If building throws, the static stays uninitialised and the next call tries
// again.
const std::vector<std::string> &extensions_list() {
  static const std::vector<std::string> list = quarvel::supported_extensions();
  return list;
}
const std::vector<std::string> &info_keys_list() {
  static const std::vector<std::string> list = quarvel::library_info_keys();
  return list;
}
// Unlike its neighbours this list is written out here. quarvel_module_metadata does not consult
// it, so an edit changes only what the listing functions report.
const std::vector<std::string> &metadata_keys_list() {
  static const std::vector<std::string> list = {"type",  "type_long", "container", "container_long",
                                                "tracker", "artist", "title", "date",
                                                "message", "message_raw", "warnings"};
  return list;
}
const std::vector<std::string> &control_keys_list() {
  static const std::vector<std::string> list = module::control_keys();
  return list;
}

// Fits text into a fixed field, cutting it if needed and always ending it with a zero. For a size
// of 8 and a text of 10 bytes, n is 7 and dst[7] gets the zero. size must be at least 1, or size -
// 1 wraps round.
void copy_field(char *dst, std::size_t size, const std::string &text) {
  const std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(dst, text.data(), n);
  dst[n] = '\0';
}

// Wraps guarded() for the render calls. frames is optional and set to 0 up front, so a null handle
// or an exception reports no frames; the real count is stored only after f has returned.
template <typename F>
quarvel_error render_guarded(quarvel_module *mod, size_t *frames, F &&f) {
  if (frames)
    *frames = 0;
  return guarded(mod, [&](module &m) {
    const std::size_t n = f(m);
    if (frames)
      *frames = n;
  });
}

}  // namespace

extern "C" {

// Pairs with the malloc in copy_string(). A null pointer is accepted, as free ignores it.
void quarvel_free(void *text) { std::free(text); }

const char *quarvel_library_version(void) { return QUARVEL_VERSION; }

quarvel_error quarvel_library_info(const char *key, char **value) {
  if (!key || !value)
    return QUARVEL_ERROR_NULL_POINTER;
  try {
    *value = copy_string(quarvel::library_info(key));
  } catch (...) {
    *value = nullptr;
  }
  // A throw and a failed allocation both leave *value null, so this one test covers them. There is
  // no handle in this call, hence no message to fetch.
  return *value ? QUARVEL_OK : QUARVEL_ERROR_OUT_OF_MEMORY;
}

// The lists are built on first use; running out of memory then gives an empty list.
#define QUARVEL_LIST(count_name, entry_name, list)              \
  size_t count_name(void) {                                     \
    try {                                                       \
      return list().size();                                     \
    } catch (...) {                                             \
      return 0;                                                 \
    }                                                           \
  }                                                             \
  const char *entry_name(size_t index) {                        \
    try {                                                       \
      return list_entry(list(), index);                         \
    } catch (...) {                                             \
      return nullptr;                                           \
    }                                                           \
  }
// Each line defines a pair of functions over one list: a count, and an entry for indexes from 0 to
// count - 1. An index past the end gives null, and the entries must not be freed.
QUARVEL_LIST(quarvel_library_info_key_count, quarvel_library_info_key, info_keys_list)
QUARVEL_LIST(quarvel_supported_extension_count, quarvel_supported_extension, extensions_list)
QUARVEL_LIST(quarvel_metadata_key_count, quarvel_metadata_key, metadata_keys_list)
QUARVEL_LIST(quarvel_control_key_count, quarvel_control_key, control_keys_list)
#undef QUARVEL_LIST

size_t quarvel_probe_size(void) { return quarvel::probe_size; }

quarvel_error quarvel_probe(const void *data, size_t size, int64_t file_size, quarvel_probe_result *result) {
  // Null data is accepted only with a size of 0.
  if (!result || (!data && size > 0))
    return QUARVEL_ERROR_NULL_POINTER;
  // Zeroing first gives a failed probe a defined result: r is complete before any field is filled
  // and the copying does not throw, so after an error the whole struct is zero.
  std::memset(result, 0, sizeof *result);
  try {
    const quarvel::probe_result r = quarvel::probe(data, size, file_size);
    result->answer = r.answer;
    copy_field(result->type, sizeof result->type, r.type);
    copy_field(result->type_long, sizeof result->type_long, r.type_long);
    copy_field(result->container, sizeof result->container, r.container);
  } catch (...) {
    return QUARVEL_ERROR_OUT_OF_MEMORY;
  }
  return QUARVEL_OK;
}

quarvel_module *quarvel_module_create_from_memory(const void *data, size_t size, quarvel_log_func log,
                                                  void *log_user, const quarvel_ctl *ctls, size_t ctl_count,
                                                  quarvel_error *error, char **error_message) {
  return create(
      [&] {
        // The check sits inside the lambda so that create() reports it like any other failure,
        // with both a code and a message.
        if ((!data && size > 0) || (!ctls && ctl_count > 0))
          throw quarvel::null_pointer("null pointer");
        return std::make_unique<module>(data, size, make_log(log, log_user), ctl_map(ctls, ctl_count));
      },
      error, error_message);
}

quarvel_module *quarvel_module_create_from_file(const char *path, quarvel_log_func log, void *log_user,
                                                const quarvel_ctl *ctls, size_t ctl_count, quarvel_error *error,
                                                char **error_message) {
  return create(
      [&] {
        if (!path || (!ctls && ctl_count > 0))
          throw quarvel::null_pointer("null pointer");
        // Binary mode keeps platforms that translate line endings from altering the data. The
        // stream closes when the lambda returns, so the module has to do its reading in the
        // constructor.
        std::ifstream file(path, std::ios::binary);
        if (!file)
          throw quarvel::load_error("cannot open file");
        return std::make_unique<module>(file, make_log(log, log_user), ctl_map(ctls, ctl_count));
      },
      error, error_message);
}

quarvel_module *quarvel_module_create_from_callbacks(const quarvel_stream_callbacks *stream, void *stream_user,
                                                     quarvel_log_func log, void *log_user, const quarvel_ctl *ctls,
                                                     size_t ctl_count, quarvel_error *error, char **error_message) {
  return create(
      [&] {
        // Only read is required. seek and tell may be null, in which case callback_streambuf
        // refuses to seek.
        if (!stream || !stream->read || (!ctls && ctl_count > 0))
          throw quarvel::null_pointer("null pointer");
        // The buffer and the stream over it are locals of the lambda, so the module must not keep
        // a reference to the stream after construction. The buffer is declared first because the
        // stream points to it and must be destroyed before it.
        callback_streambuf buffer(*stream, stream_user);
        std::istream in(&buffer);
        return std::make_unique<module>(in, make_log(log, log_user), ctl_map(ctls, ctl_count));
      },
      error, error_message);
}

// Deletes the module along with the handle; null does nothing. Strings already handed out are
// separate copies and still need quarvel_free.
void quarvel_module_destroy(quarvel_module *mod) { delete mod; }

// Returns a copy, because the next guarded call clears last_error. After a successful call the
// text is empty, not null; null means no handle or no memory. Reading the message does not reset
// it.
char *quarvel_module_error_message(const quarvel_module *mod) {
  if (!mod)
    return nullptr;
  try {
    return copy_string(mod->last_error);
  } catch (...) {
    return nullptr;
  }
}

// ---- subsongs and position

quarvel_error quarvel_module_subsong_count(quarvel_module *mod, int32_t *count) {
  QUARVEL_REQUIRE(mod, count);
  // *count is written only if the module call returns, so after an exception it keeps the caller's
  // old value.
  return guarded(mod, [&](module &m) { *count = m.subsong_count(); });
}

quarvel_error quarvel_module_subsong_duration(quarvel_module *mod, int32_t subsong, double *seconds) {
  QUARVEL_REQUIRE(mod, seconds);
  return guarded(mod, [&](module &m) {
    const auto list = m.subsongs();
    // Valid numbers run from 0 to size - 1: with three subsongs, 2 is accepted and 3 throws. The
    // sign is tested before the cast, which would turn a negative number into a huge one.
    if (subsong < 0 || static_cast<std::size_t>(subsong) >= list.size())
      throw quarvel::invalid_subsong("invalid subsong");
    *seconds = list[static_cast<std::size_t>(subsong)].duration_seconds;
  });
}

quarvel_error quarvel_module_subsong_name(quarvel_module *mod, int32_t subsong, char **name) {
  QUARVEL_REQUIRE(mod, name);
  *name = nullptr;
  return guarded(mod, [&](module &m) {
    const auto list = m.subsongs();
    if (subsong < 0 || static_cast<std::size_t>(subsong) >= list.size())
      throw quarvel::invalid_subsong("invalid subsong");
    *name = copy_string(list[static_cast<std::size_t>(subsong)].name);
    // copy_string() signals failure by null, so it is turned into an exception here for guarded()
    // to report as out of memory. The other functions that return text do the same.
    if (!*name)
      throw std::bad_alloc();
  });
}

// There is no result pointer to check, and guarded() tests the handle itself, so QUARVEL_REQUIRE
// is not needed.
quarvel_error quarvel_module_choose_subsong(quarvel_module *mod, int32_t subsong) {
  return guarded(mod, [&](module &m) { m.choose_subsong(subsong); });
}

quarvel_error quarvel_module_set_repeats(quarvel_module *mod, int32_t repeats) {
  return guarded(mod, [&](module &m) { m.set_repeats(repeats); });
}

quarvel_error quarvel_module_duration_seconds(quarvel_module *mod, double *seconds) {
  QUARVEL_REQUIRE(mod, seconds);
  return guarded(mod, [&](module &m) { *seconds = m.duration_seconds(); });
}

quarvel_error quarvel_module_position_seconds(quarvel_module *mod, double *seconds) {
  QUARVEL_REQUIRE(mod, seconds);
  return guarded(mod, [&](module &m) { *seconds = m.position_seconds(); });
}

quarvel_error quarvel_module_seek_seconds(quarvel_module *mod, double seconds, double *position) {
  return guarded(mod, [&](module &m) {
    // The position returned by the module is kept in a local because the caller may pass null when
    // it does not want it.
    const double p = m.seek_seconds(seconds);
    if (position)
      *position = p;
  });
}

quarvel_error quarvel_module_seek_order_row(quarvel_module *mod, int32_t order, int32_t row, double *position) {
  return guarded(mod, [&](module &m) {
    const double p = m.seek_order_row(order, row);
    if (position)
      *position = p;
  });
}

// ---- rendering


quarvel_error quarvel_module_render_mono_int16(quarvel_module *mod, int32_t rate, size_t count, int16_t *mono,
                                               size_t *frames) {
  // The render functions share one module method name; the number and type of the buffer pointers
  // select the overload, so int16 and float versions have the same body.
  return render_guarded(mod, frames, [&](module &m) { return m.render(rate, count, mono); });
}
quarvel_error quarvel_module_render_stereo_int16(quarvel_module *mod, int32_t rate, size_t count, int16_t *left,
                                                 int16_t *right, size_t *frames) {
  return render_guarded(mod, frames, [&](module &m) { return m.render(rate, count, left, right); });
}
quarvel_error quarvel_module_render_quad_int16(quarvel_module *mod, int32_t rate, size_t count, int16_t *left,
                                               int16_t *right, int16_t *rear_left, int16_t *rear_right,
                                               size_t *frames) {
  return render_guarded(mod, frames,
                        [&](module &m) { return m.render(rate, count, left, right, rear_left, rear_right); });
}
quarvel_error quarvel_module_render_mono_float(quarvel_module *mod, int32_t rate, size_t count, float *mono,
                                               size_t *frames) {
  return render_guarded(mod, frames, [&](module &m) { return m.render(rate, count, mono); });
}
quarvel_error quarvel_module_render_stereo_float(quarvel_module *mod, int32_t rate, size_t count, float *left,
                                                 float *right, size_t *frames) {
  return render_guarded(mod, frames, [&](module &m) { return m.render(rate, count, left, right); });
}
quarvel_error quarvel_module_render_quad_float(quarvel_module *mod, int32_t rate, size_t count, float *left,
                                               float *right, float *rear_left, float *rear_right, size_t *frames) {
  return render_guarded(mod, frames,
                        [&](module &m) { return m.render(rate, count, left, right, rear_left, rear_right); });
}
quarvel_error quarvel_module_render_interleaved_int16(quarvel_module *mod, int32_t rate, size_t count,
                                                      int32_t channels, int16_t *buffer, size_t *frames) {
  // Here one buffer takes all channels, so the channel count is passed as a number instead of
  // following from the number of pointers.
  return render_guarded(mod, frames, [&](module &m) { return m.render_interleaved(rate, count, channels, buffer); });
}
quarvel_error quarvel_module_render_interleaved_float(quarvel_module *mod, int32_t rate, size_t count,
                                                      int32_t channels, float *buffer, size_t *frames) {
  return render_guarded(mod, frames, [&](module &m) { return m.render_interleaved(rate, count, channels, buffer); });
}

// ---- state

#define QUARVEL_INT_QUERY(name)                                           \
  quarvel_error quarvel_module_##name(quarvel_module *mod, int32_t *value) { \
    QUARVEL_REQUIRE(mod, value);                                          \
    return guarded(mod, [&](module &m) { *value = m.name(); });           \
  }
// Each name is used twice, as the end of the C function's name and as the module method it calls,
// so the two must match exactly.
QUARVEL_INT_QUERY(current_speed)
QUARVEL_INT_QUERY(current_tempo)
QUARVEL_INT_QUERY(current_order)
QUARVEL_INT_QUERY(current_pattern)
QUARVEL_INT_QUERY(current_row)
QUARVEL_INT_QUERY(active_voice_count)
QUARVEL_INT_QUERY(channel_count)
QUARVEL_INT_QUERY(order_count)
QUARVEL_INT_QUERY(pattern_count)
QUARVEL_INT_QUERY(instrument_count)
QUARVEL_INT_QUERY(sample_count)
#undef QUARVEL_INT_QUERY

quarvel_error quarvel_module_channel_level_left(quarvel_module *mod, int32_t channel, float *value) {
  QUARVEL_REQUIRE(mod, value);
  return guarded(mod, [&](module &m) { *value = m.channel_level_left(channel); });
}
quarvel_error quarvel_module_channel_level_right(quarvel_module *mod, int32_t channel, float *value) {
  QUARVEL_REQUIRE(mod, value);
  return guarded(mod, [&](module &m) { *value = m.channel_level_right(channel); });
}
quarvel_error quarvel_module_set_channel_mute(quarvel_module *mod, int32_t channel, int mute) {
  // Any nonzero value mutes, not just 1; the getter below answers with exactly 1 or 0.
  return guarded(mod, [&](module &m) { m.set_channel_mute(channel, mute != 0); });
}
quarvel_error quarvel_module_get_channel_mute(quarvel_module *mod, int32_t channel, int *mute) {
  QUARVEL_REQUIRE(mod, mute);
  return guarded(mod, [&](module &m) { *mute = m.get_channel_mute(channel) ? 1 : 0; });
}
quarvel_error quarvel_module_pattern_rows(quarvel_module *mod, int32_t pattern, int32_t *value) {
  QUARVEL_REQUIRE(mod, value);
  return guarded(mod, [&](module &m) { *value = m.pattern_rows(pattern); });
}

quarvel_error quarvel_module_format_cell(quarvel_module *mod, int32_t pattern, int32_t row, int32_t channel,
                                         size_t width, int pad, char **text) {
  QUARVEL_REQUIRE(mod, text);
  *text = nullptr;
  // The text is allocated at this width; a width no display has is a caller's mistake.
  if (width > 4096)
    return fail(mod, QUARVEL_ERROR_INVALID_ARGUMENT, "invalid width");
  // A width of 4096 still gets here, while 4097 has already been refused with *text set to null
  // and the module not called.
  return guarded(mod, [&](module &m) {
    *text = copy_string(m.format_cell(pattern, row, channel, width, pad != 0));
    if (!*text)
      throw std::bad_alloc();
  });
}

// ---- render parameters, controls, metadata

quarvel_error quarvel_module_set_render_parameter(quarvel_module *mod, int32_t id, int32_t value) {
  // The cast passes id on by its number, so the values C callers use must equal those of
  // module::render_parameter.
  return guarded(mod, [&](module &m) { m.set_render_parameter(static_cast<module::render_parameter>(id), value); });
}

quarvel_error quarvel_module_set_control(quarvel_module *mod, const char *key, const char *value) {
  // One test covers both strings, so the message does not tell which was null. An empty string is
  // not null and passes on to the module.
  QUARVEL_REQUIRE(mod, key && value);
  return guarded(mod, [&](module &m) { m.set_control(key, value); });
}

quarvel_error quarvel_module_get_control(quarvel_module *mod, const char *key, char **value) {
  // key is an input and value the place for the result. Both are checked before *value is cleared,
  // since that write needs a valid pointer.
  QUARVEL_REQUIRE(mod, key && value);
  *value = nullptr;
  return guarded(mod, [&](module &m) {
    *value = copy_string(m.get_control(key));
    if (!*value)
      throw std::bad_alloc();
  });
}

quarvel_error quarvel_module_metadata(quarvel_module *mod, const char *key, char **value) {
  QUARVEL_REQUIRE(mod, key && value);
  *value = nullptr;
  return guarded(mod, [&](module &m) {
    *value = copy_string(m.metadata_value(key));
    if (!*value)
      throw std::bad_alloc();
  });
}

}  // extern "C"

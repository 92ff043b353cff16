/* The C interface of libquarvel (C99), in the same library as the C++ interface.
 *
 * A quarvel_module is an opaque handle made from a memory block, a file name or read/seek/tell
 * callbacks, and destroyed with quarvel_module_destroy. Functions that can fail return a
 * quarvel_error (QUARVEL_OK is 0) and deliver results through pointers; nothing throws and
 * nothing aborts: null handles and pointers and out-of-range values give an error code. The
 * message of a handle's last failure is read with quarvel_module_error_message. Strings the
 * library hands out as char * are UTF-8 and are freed with quarvel_free; const char * results
 * belong to the library and stay valid until it is unloaded.
 *
 * Threads: one handle is used by one thread at a time; different handles are independent. */
#ifndef QUARVEL_QUARVEL_H
#define QUARVEL_QUARVEL_H

#include <stddef.h>
#include <stdint.h>

#include "quarvel/config.hpp"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum quarvel_error {
  QUARVEL_OK = 0,
  QUARVEL_ERROR_LOAD = 1,               /* no reader takes the data, no songs, unreadable input */
  QUARVEL_ERROR_INVALID_SUBSONG = 2,    /* not a subsong index */
  QUARVEL_ERROR_INVALID_POSITION = 3,   /* seek to an order or row the song does not have */
  QUARVEL_ERROR_INVALID_RENDER_FORMAT = 4, /* sample rate <= 0, channel count not 1, 2 or 4 */
  QUARVEL_ERROR_NULL_POINTER = 5,       /* a null handle, buffer or result pointer */
  QUARVEL_ERROR_INVALID_RENDER_PARAMETER = 6, /* unknown id, negative filter length */
  QUARVEL_ERROR_INVALID_CONTROL = 7,    /* empty or unknown key, bad value */
  QUARVEL_ERROR_INVALID_ARGUMENT = 8,   /* another out-of-range argument */
  QUARVEL_ERROR_OUT_OF_MEMORY = 9,
  QUARVEL_ERROR_UNKNOWN = 10
} quarvel_error;

/* Render parameter ids (quarvel_module_set_render_parameter). */
enum {
  QUARVEL_RENDER_MASTER_GAIN = 1,       /* millibel */
  QUARVEL_RENDER_STEREO_SEPARATION = 2, /* percent */
  QUARVEL_RENDER_FILTER_LENGTH = 3,     /* interpolation filter taps */
  QUARVEL_RENDER_RAMPING_STRENGTH = 4   /* -1 default, 0 off, n > 0 milliseconds */
};

typedef struct quarvel_module quarvel_module;

/* Frees a string the library handed out; null is allowed. */
QUARVEL_API void quarvel_free(void *text);

/* ---- library information */

/* The library version as text (QUARVEL_VERSION of the library itself). */
QUARVEL_API const char *quarvel_library_version(void);
/* Keys: "library_version", "library_features", "core_version", "build", "credits", "contact",
 * "license"; unknown keys give "". *value is freed with quarvel_free. */
QUARVEL_API quarvel_error quarvel_library_info(const char *key, char **value);
QUARVEL_API size_t quarvel_library_info_key_count(void);
QUARVEL_API const char *quarvel_library_info_key(size_t index); /* null past the end */
/* File extensions the loaders know, in probing order. */
QUARVEL_API size_t quarvel_supported_extension_count(void);
QUARVEL_API const char *quarvel_supported_extension(size_t index); /* null past the end */
/* Metadata keys, in their fixed order. */
QUARVEL_API size_t quarvel_metadata_key_count(void);
QUARVEL_API const char *quarvel_metadata_key(size_t index);
/* Control keys (quarvel_module_set_control, quarvel_module_get_control). */
QUARVEL_API size_t quarvel_control_key_count(void);
QUARVEL_API const char *quarvel_control_key(size_t index);

/* ---- probe: is this the start of a module file? Needs QUARVEL_PROBE_SIZE bytes (or the whole
 * file when it is shorter). file_size is the file's length, or -1 when unknown (the block is then
 * the whole file). */
enum {
  QUARVEL_PROBE_NOT_SUPPORTED = 0,
  QUARVEL_PROBE_SUPPORTED = 1,
  QUARVEL_PROBE_MAYBE = 2 /* a packer whose content needs the whole file, or a reader that wanted
                             bytes past those given */
};
typedef struct quarvel_probe_result {
  int32_t answer;         /* QUARVEL_PROBE_... */
  char type[16];          /* as the "type" metadata; "" when only loading tells */
  char type_long[128];    /* as "type_long" */
  char container[16];     /* as "container"; "" when not wrapped */
} quarvel_probe_result;
QUARVEL_API quarvel_error quarvel_probe(const void *data, size_t size, int64_t file_size,
                                        quarvel_probe_result *result);
/* QUARVEL_PROBE_SIZE of the library itself (for callers that load it at run time). */
QUARVEL_API size_t quarvel_probe_size(void);

/* ---- creation */

/* Receives each library message (UTF-8, one line, no newline). A null callback sends them to
 * standard error. */
typedef void (*quarvel_log_func)(void *user, const char *message);

/* One initial control; see quarvel_module_set_control. */
typedef struct quarvel_ctl {
  const char *key;
  const char *value;
} quarvel_ctl;

/* A stream read through the caller's functions. read returns the bytes read (0 at the end);
 * seek (whence 0 = from the start, 1 = from the current position, 2 = from the end) returns 0 on
 * success; tell returns the position or -1. seek and tell may both be null for a stream that
 * cannot seek. */
typedef struct quarvel_stream_callbacks {
  size_t (*read)(void *user, void *dst, size_t bytes);
  int (*seek)(void *user, int64_t offset, int whence);
  int64_t (*tell)(void *user);
} quarvel_stream_callbacks;

/* Each loads the whole song and returns the handle, or null with *error and *error_message set
 * (both may be null; *error_message is freed with quarvel_free). ctls may be null when
 * ctl_count is 0. */
QUARVEL_API quarvel_module *quarvel_module_create_from_memory(const void *data, size_t size,
                                                              quarvel_log_func log, void *log_user,
                                                              const quarvel_ctl *ctls, size_t ctl_count,
                                                              quarvel_error *error, char **error_message);
QUARVEL_API quarvel_module *quarvel_module_create_from_file(const char *path, quarvel_log_func log,
                                                            void *log_user, const quarvel_ctl *ctls,
                                                            size_t ctl_count, quarvel_error *error,
                                                            char **error_message);
QUARVEL_API quarvel_module *quarvel_module_create_from_callbacks(const quarvel_stream_callbacks *stream,
                                                                 void *stream_user, quarvel_log_func log,
                                                                 void *log_user, const quarvel_ctl *ctls,
                                                                 size_t ctl_count, quarvel_error *error,
                                                                 char **error_message);
QUARVEL_API void quarvel_module_destroy(quarvel_module *mod); /* null is allowed */

/* The message of the handle's last failure ("" when none), freed with quarvel_free; null for a
 * null handle. */
QUARVEL_API char *quarvel_module_error_message(const quarvel_module *mod);

/* ---- subsongs and position */
QUARVEL_API quarvel_error quarvel_module_subsong_count(quarvel_module *mod, int32_t *count);
QUARVEL_API quarvel_error quarvel_module_subsong_duration(quarvel_module *mod, int32_t subsong, double *seconds);
QUARVEL_API quarvel_error quarvel_module_subsong_name(quarvel_module *mod, int32_t subsong, char **name);
QUARVEL_API quarvel_error quarvel_module_choose_subsong(quarvel_module *mod, int32_t subsong); /* -1 = all */
QUARVEL_API quarvel_error quarvel_module_set_repeats(quarvel_module *mod, int32_t repeats);
QUARVEL_API quarvel_error quarvel_module_duration_seconds(quarvel_module *mod, double *seconds);
QUARVEL_API quarvel_error quarvel_module_position_seconds(quarvel_module *mod, double *seconds);
/* position may be null. */
QUARVEL_API quarvel_error quarvel_module_seek_seconds(quarvel_module *mod, double seconds, double *position);
QUARVEL_API quarvel_error quarvel_module_seek_order_row(quarvel_module *mod, int32_t order, int32_t row,
                                                        double *position);

/* ---- rendering: *frames receives the frames written (may be null); fewer than count only at
 * the end of the song, 0 once it has ended. Interleaved buffers hold count * channels samples,
 * channels 1, 2 or 4. */
QUARVEL_API quarvel_error quarvel_module_render_mono_int16(quarvel_module *mod, int32_t rate, size_t count,
                                                           int16_t *mono, size_t *frames);
QUARVEL_API quarvel_error quarvel_module_render_stereo_int16(quarvel_module *mod, int32_t rate, size_t count,
                                                             int16_t *left, int16_t *right, size_t *frames);
QUARVEL_API quarvel_error quarvel_module_render_quad_int16(quarvel_module *mod, int32_t rate, size_t count,
                                                           int16_t *left, int16_t *right, int16_t *rear_left,
                                                           int16_t *rear_right, size_t *frames);
QUARVEL_API quarvel_error quarvel_module_render_mono_float(quarvel_module *mod, int32_t rate, size_t count,
                                                           float *mono, size_t *frames);
QUARVEL_API quarvel_error quarvel_module_render_stereo_float(quarvel_module *mod, int32_t rate, size_t count,
                                                             float *left, float *right, size_t *frames);
QUARVEL_API quarvel_error quarvel_module_render_quad_float(quarvel_module *mod, int32_t rate, size_t count,
                                                           float *left, float *right, float *rear_left,
                                                           float *rear_right, size_t *frames);
QUARVEL_API quarvel_error quarvel_module_render_interleaved_int16(quarvel_module *mod, int32_t rate, size_t count,
                                                                  int32_t channels, int16_t *buffer, size_t *frames);
QUARVEL_API quarvel_error quarvel_module_render_interleaved_float(quarvel_module *mod, int32_t rate, size_t count,
                                                                  int32_t channels, float *buffer, size_t *frames);

/* ---- state */
QUARVEL_API quarvel_error quarvel_module_current_speed(quarvel_module *mod, int32_t *value);
QUARVEL_API quarvel_error quarvel_module_current_tempo(quarvel_module *mod, int32_t *value);
QUARVEL_API quarvel_error quarvel_module_current_order(quarvel_module *mod, int32_t *value);
QUARVEL_API quarvel_error quarvel_module_current_pattern(quarvel_module *mod, int32_t *value);
QUARVEL_API quarvel_error quarvel_module_current_row(quarvel_module *mod, int32_t *value);
QUARVEL_API quarvel_error quarvel_module_active_voice_count(quarvel_module *mod, int32_t *value);
QUARVEL_API quarvel_error quarvel_module_channel_level_left(quarvel_module *mod, int32_t channel, float *value);
QUARVEL_API quarvel_error quarvel_module_channel_level_right(quarvel_module *mod, int32_t channel, float *value);
QUARVEL_API quarvel_error quarvel_module_channel_count(quarvel_module *mod, int32_t *value);
QUARVEL_API quarvel_error quarvel_module_order_count(quarvel_module *mod, int32_t *value);
QUARVEL_API quarvel_error quarvel_module_pattern_count(quarvel_module *mod, int32_t *value);
QUARVEL_API quarvel_error quarvel_module_instrument_count(quarvel_module *mod, int32_t *value);
QUARVEL_API quarvel_error quarvel_module_sample_count(quarvel_module *mod, int32_t *value);
QUARVEL_API quarvel_error quarvel_module_pattern_rows(quarvel_module *mod, int32_t pattern, int32_t *value);
/* Leaves pattern channel 0 ... channel_count - 1 out of the output (mute != 0) or puts it back: its
   voices, background voices included, go silent and nothing else of the playback changes. */
QUARVEL_API quarvel_error quarvel_module_set_channel_mute(quarvel_module *mod, int32_t channel, int mute);
QUARVEL_API quarvel_error quarvel_module_get_channel_mute(quarvel_module *mod, int32_t channel, int *mute);
/* One pattern cell as text of width characters (cut, or with pad != 0 filled with spaces). */
QUARVEL_API quarvel_error quarvel_module_format_cell(quarvel_module *mod, int32_t pattern, int32_t row,
                                                     int32_t channel, size_t width, int pad, char **text);

/* ---- render parameters, controls, metadata */
QUARVEL_API quarvel_error quarvel_module_set_render_parameter(quarvel_module *mod, int32_t id, int32_t value);
/* Keys and values as quarvel::module::set_control; get gives the current value as text. */
QUARVEL_API quarvel_error quarvel_module_set_control(quarvel_module *mod, const char *key, const char *value);
QUARVEL_API quarvel_error quarvel_module_get_control(quarvel_module *mod, const char *key, char **value);
/* Unknown keys give "". */
QUARVEL_API quarvel_error quarvel_module_metadata(quarvel_module *mod, const char *key, char **value);

#ifdef __cplusplus
}
#endif

#endif /* QUARVEL_QUARVEL_H */

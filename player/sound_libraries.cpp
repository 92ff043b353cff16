// The PortAudio and ALSA functions the player uses, each forwarding to the library opened on
// first use (see sound_libraries.hpp). Without the library a call fails with an error code.
#include "player/sound_libraries.hpp"

#include <cerrno>

#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <portaudio.h>

namespace quarvel123 {

namespace {

// Stands in for linking against PortAudio and ALSA: the functions below carry the libraries' own
// names and signatures, so callers use the ordinary headers while the real code is loaded at run
// time. A call goes from such a wrapper through forward or forward_void to a shared_library
// object, which opens its file once and looks the symbol up. Each library has one such object,
// shared by its wrappers and its open_ function, so whichever runs first does the loading. A
// library or symbol that isn't found turns into the wrapper's fallback value.
class shared_library {
public:
  // Keeps the pointer, not a copy of the text, so the name must outlive the object; both users
  // pass string literals. Nothing is opened here.
  explicit shared_library(const char *file_name) : name(file_name) {}
  // Null covers two cases: the library could not be opened, or it has no such symbol.
  void *symbol(const char *symbol_name) {
    void *h = handle();
    // The lookup goes through this handle, not the global scope, because the player's wrappers
    // have the same names as the functions sought; finding a wrapper instead would make it call
    // itself.
    return h != nullptr ? ::dlsym(h, symbol_name) : nullptr;
  }
  bool open() { return handle() != nullptr; }

private:
  // Opens at most once, and the handle is not closed again, so function pointers taken from it
  // stay valid.
  void *handle() {
    // Global, so that the optional symbols the player looks up by name (debug hooks, the JACK
    // message functions) are found as when the library was linked.
    if (!tried) {
      // Set before the outcome is known, so a failure is remembered too: h stays null and later
      // calls don't search the disk again.
      tried = true;
      // RTLD_NOW resolves the library's undefined functions here, so one with missing dependencies
      // fails at this point and not in the middle of playback.
      h = ::dlopen(name, RTLD_NOW | RTLD_GLOBAL);
    }
    return h;
  }
  const char *name;
  bool tried = false;
  void *h = nullptr;
};

// The function-local static is built on the first call, so it doesn't depend on the initialization
// order of other globals.
shared_library &portaudio() {
  static shared_library library("libportaudio.so.2");
  return library;
}
shared_library &alsa() {
  static shared_library library("libasound.so.2");
  return library;
}

// Calls the library's function `name` (resolved once per wrapper), or returns `fail`.
template <auto Wrapper, typename R, typename... A>
R forward(shared_library &library, const char *name, R fail, A... args) {
  using function = R (*)(A...);
  // Wrapper isn't used in the body; it gives each wrapper its own instantiation and so its own f.
  // Without it, snd_pcm_close and snd_pcm_drop, both int(snd_pcm_t *), would share one f, and the
  // second would call the function found for the first. A null result is kept as well.
  static const function f = reinterpret_cast<function>(library.symbol(name));
  // The pointer type is built from R, deduced from fail, and A, deduced from args. Both must match
  // the library's real signature exactly, which is why the wrappers cast many of their fallback
  // values.
  return f != nullptr ? f(args...) : fail;
}
// Separate from forward because a void function has no fallback value to pass; a missing function
// makes the call do nothing.
template <auto Wrapper, typename... A> void forward_void(shared_library &library, const char *name, A... args) {
  using function = void (*)(A...);
  static const function f = reinterpret_cast<function>(library.symbol(name));
  if (f != nullptr)
    f(args...);
}

}  // namespace

// Loads without resolving any function. The answer is fixed by the first attempt, whether that
// came from here or from a wrapper.
bool open_portaudio_library() { return portaudio().open(); }
bool open_alsa_library() { return alsa().open(); }

}  // namespace quarvel123

using quarvel123::alsa;
using quarvel123::forward;
using quarvel123::forward_void;
using quarvel123::portaudio;

// ------------------------------------------------------------------------------- PortAudio

extern "C" {

int Pa_GetVersion(void) { return forward<&Pa_GetVersion>(portaudio(), "Pa_GetVersion", 0); }
const PaVersionInfo *Pa_GetVersionInfo() {
  // A bare nullptr would make R std::nullptr_t, hence the cast to the real return type.
  return forward<&Pa_GetVersionInfo>(portaudio(), "Pa_GetVersionInfo", static_cast<const PaVersionInfo *>(nullptr));
}
const char *Pa_GetErrorText(PaError errorCode) {
  // Without the library this text is returned for every code, so the paNotInitialized given by the
  // other wrappers still leads to a message naming the real cause.
  return forward<&Pa_GetErrorText>(portaudio(), "Pa_GetErrorText", "PortAudio library not found", errorCode);
}
// paNotInitialized is an enumerator; the cast makes R the PaError that the function really
// returns.
PaError Pa_Initialize(void) { return forward<&Pa_Initialize>(portaudio(), "Pa_Initialize", PaError(paNotInitialized)); }
PaError Pa_Terminate(void) { return forward<&Pa_Terminate>(portaudio(), "Pa_Terminate", PaError(paNotInitialized)); }
const PaHostApiInfo *Pa_GetHostApiInfo(PaHostApiIndex hostApi) {
  return forward<&Pa_GetHostApiInfo>(portaudio(), "Pa_GetHostApiInfo", static_cast<const PaHostApiInfo *>(nullptr),
                                     hostApi);
}
PaDeviceIndex Pa_GetDeviceCount(void) {
  // The fallback is negative, as PortAudio's own errors are here, so a loop from 0 up to the count
  // runs zero times.
  return forward<&Pa_GetDeviceCount>(portaudio(), "Pa_GetDeviceCount", PaDeviceIndex(paNotInitialized));
}
PaDeviceIndex Pa_GetDefaultOutputDevice(void) {
  return forward<&Pa_GetDefaultOutputDevice>(portaudio(), "Pa_GetDefaultOutputDevice", PaDeviceIndex(paNoDevice));
}
const PaDeviceInfo *Pa_GetDeviceInfo(PaDeviceIndex device) {
  return forward<&Pa_GetDeviceInfo>(portaudio(), "Pa_GetDeviceInfo", static_cast<const PaDeviceInfo *>(nullptr), device);
}
PaError Pa_OpenStream(PaStream **stream, const PaStreamParameters *inputParameters,
                      const PaStreamParameters *outputParameters, double sampleRate, unsigned long framesPerBuffer,
                      PaStreamFlags streamFlags, PaStreamCallback *streamCallback, void *userData) {
  // On the fallback path *stream is not written, so callers must check the result before using it.
  return forward<&Pa_OpenStream>(portaudio(), "Pa_OpenStream", PaError(paNotInitialized), stream, inputParameters,
                                 outputParameters, sampleRate, framesPerBuffer, streamFlags, streamCallback, userData);
}
PaError Pa_CloseStream(PaStream *stream) {
  return forward<&Pa_CloseStream>(portaudio(), "Pa_CloseStream", PaError(paNotInitialized), stream);
}
PaError Pa_StartStream(PaStream *stream) {
  return forward<&Pa_StartStream>(portaudio(), "Pa_StartStream", PaError(paNotInitialized), stream);
}
PaError Pa_StopStream(PaStream *stream) {
  return forward<&Pa_StopStream>(portaudio(), "Pa_StopStream", PaError(paNotInitialized), stream);
}
PaError Pa_IsStreamStopped(PaStream *stream) {
  // PortAudio answers 1 for stopped and 0 for running; the negative fallback is an error, but a
  // plain truth test would take it for stopped.
  return forward<&Pa_IsStreamStopped>(portaudio(), "Pa_IsStreamStopped", PaError(paNotInitialized), stream);
}
const PaStreamInfo *Pa_GetStreamInfo(PaStream *stream) {
  return forward<&Pa_GetStreamInfo>(portaudio(), "Pa_GetStreamInfo", static_cast<const PaStreamInfo *>(nullptr),
                                    stream);
}
PaError Pa_WriteStream(PaStream *stream, const void *buffer, unsigned long frames) {
  return forward<&Pa_WriteStream>(portaudio(), "Pa_WriteStream", PaError(paNotInitialized), stream, buffer, frames);
}
// Without the library this returns at once, with no delay.
void Pa_Sleep(long msec) { forward_void<&Pa_Sleep>(portaudio(), "Pa_Sleep", msec); }

// ------------------------------------------------------------------------------------ ALSA

const char *snd_strerror(int errnum) {
  return forward<&snd_strerror>(alsa(), "snd_strerror", "ALSA library not found", errnum);
}
int snd_lib_error_set_handler(snd_lib_error_handler_t handler) {
  return forward<&snd_lib_error_set_handler>(alsa(), "snd_lib_error_set_handler", -ENOENT, handler);
}
int snd_device_name_hint(int card, const char *iface, void ***hints) {
  // The fallback leaves *hints unset. Otherwise the list belongs to the caller until
  // snd_device_name_free_hint.
  return forward<&snd_device_name_hint>(alsa(), "snd_device_name_hint", -ENOENT, card, iface, hints);
}
char *snd_device_name_get_hint(const void *hint, const char *id) {
  // The returned string is allocated by ALSA and released by the caller with free.
  return forward<&snd_device_name_get_hint>(alsa(), "snd_device_name_get_hint", static_cast<char *>(nullptr), hint, id);
}
int snd_device_name_free_hint(void **hints) {
  return forward<&snd_device_name_free_hint>(alsa(), "snd_device_name_free_hint", -ENOENT, hints);
}
int snd_pcm_open(snd_pcm_t **pcm, const char *name, snd_pcm_stream_t stream, int mode) {
  return forward<&snd_pcm_open>(alsa(), "snd_pcm_open", -ENOENT, pcm, name, stream, mode);
}
int snd_pcm_close(snd_pcm_t *pcm) { return forward<&snd_pcm_close>(alsa(), "snd_pcm_close", -ENOENT, pcm); }
int snd_pcm_delay(snd_pcm_t *pcm, snd_pcm_sframes_t *delayp) {
  return forward<&snd_pcm_delay>(alsa(), "snd_pcm_delay", -ENOENT, pcm, delayp);
}
int snd_pcm_drop(snd_pcm_t *pcm) { return forward<&snd_pcm_drop>(alsa(), "snd_pcm_drop", -ENOENT, pcm); }
int snd_pcm_pause(snd_pcm_t *pcm, int enable) {
  return forward<&snd_pcm_pause>(alsa(), "snd_pcm_pause", -ENOENT, pcm, enable);
}
int snd_pcm_prepare(snd_pcm_t *pcm) { return forward<&snd_pcm_prepare>(alsa(), "snd_pcm_prepare", -ENOENT, pcm); }
int snd_pcm_recover(snd_pcm_t *pcm, int err, int silent) {
  return forward<&snd_pcm_recover>(alsa(), "snd_pcm_recover", -ENOENT, pcm, err, silent);
}
int snd_pcm_start(snd_pcm_t *pcm) { return forward<&snd_pcm_start>(alsa(), "snd_pcm_start", -ENOENT, pcm); }
snd_pcm_state_t snd_pcm_state(snd_pcm_t *pcm) {
  // A state has no error value, so an absent library is reported as a disconnected device.
  return forward<&snd_pcm_state>(alsa(), "snd_pcm_state", SND_PCM_STATE_DISCONNECTED, pcm);
}
snd_pcm_sframes_t snd_pcm_writei(snd_pcm_t *pcm, const void *buffer, snd_pcm_uframes_t size) {
  // The cast makes R the signed frame count type; a plain -ENOENT would deduce int and call the
  // function through the wrong pointer type.
  return forward<&snd_pcm_writei>(alsa(), "snd_pcm_writei", snd_pcm_sframes_t(-ENOENT), pcm, buffer, size);
}
int snd_pcm_hw_params_malloc(snd_pcm_hw_params_t **ptr) {
  return forward<&snd_pcm_hw_params_malloc>(alsa(), "snd_pcm_hw_params_malloc", -ENOENT, ptr);
}
void snd_pcm_hw_params_free(snd_pcm_hw_params_t *obj) {
  forward_void<&snd_pcm_hw_params_free>(alsa(), "snd_pcm_hw_params_free", obj);
}
int snd_pcm_hw_params(snd_pcm_t *pcm, snd_pcm_hw_params_t *params) {
  return forward<&snd_pcm_hw_params>(alsa(), "snd_pcm_hw_params", -ENOENT, pcm, params);
}
int snd_pcm_hw_params_any(snd_pcm_t *pcm, snd_pcm_hw_params_t *params) {
  return forward<&snd_pcm_hw_params_any>(alsa(), "snd_pcm_hw_params_any", -ENOENT, pcm, params);
}
int snd_pcm_hw_params_can_pause(const snd_pcm_hw_params_t *params) {
  // 0 here means that pausing is not supported. A nonzero -ENOENT would read as yes.
  return forward<&snd_pcm_hw_params_can_pause>(alsa(), "snd_pcm_hw_params_can_pause", 0, params);
}
int snd_pcm_hw_params_set_access(snd_pcm_t *pcm, snd_pcm_hw_params_t *params, snd_pcm_access_t access) {
  return forward<&snd_pcm_hw_params_set_access>(alsa(), "snd_pcm_hw_params_set_access", -ENOENT, pcm, params, access);
}
int snd_pcm_hw_params_set_format(snd_pcm_t *pcm, snd_pcm_hw_params_t *params, snd_pcm_format_t val) {
  return forward<&snd_pcm_hw_params_set_format>(alsa(), "snd_pcm_hw_params_set_format", -ENOENT, pcm, params, val);
}
int snd_pcm_hw_params_set_channels(snd_pcm_t *pcm, snd_pcm_hw_params_t *params, unsigned int val) {
  return forward<&snd_pcm_hw_params_set_channels>(alsa(), "snd_pcm_hw_params_set_channels", -ENOENT, pcm, params,
                                                  val);
}
int snd_pcm_hw_params_set_rate(snd_pcm_t *pcm, snd_pcm_hw_params_t *params, unsigned int val, int dir) {
  return forward<&snd_pcm_hw_params_set_rate>(alsa(), "snd_pcm_hw_params_set_rate", -ENOENT, pcm, params, val, dir);
}
int snd_pcm_hw_params_set_rate_resample(snd_pcm_t *pcm, snd_pcm_hw_params_t *params, unsigned int val) {
  return forward<&snd_pcm_hw_params_set_rate_resample>(alsa(), "snd_pcm_hw_params_set_rate_resample", -ENOENT, pcm,
                                                       params, val);
}
int snd_pcm_hw_params_set_buffer_size_near(snd_pcm_t *pcm, snd_pcm_hw_params_t *params, snd_pcm_uframes_t *val) {
  // val is both request and answer: ALSA writes the size it chose through the pointer. On the
  // fallback path the request stays as it was.
  return forward<&snd_pcm_hw_params_set_buffer_size_near>(alsa(), "snd_pcm_hw_params_set_buffer_size_near", -ENOENT,
                                                          pcm, params, val);
}
int snd_pcm_hw_params_set_period_size_near(snd_pcm_t *pcm, snd_pcm_hw_params_t *params, snd_pcm_uframes_t *val,
                                           int *dir) {
  return forward<&snd_pcm_hw_params_set_period_size_near>(alsa(), "snd_pcm_hw_params_set_period_size_near", -ENOENT,
                                                          pcm, params, val, dir);
}
int snd_pcm_sw_params_malloc(snd_pcm_sw_params_t **ptr) {
  return forward<&snd_pcm_sw_params_malloc>(alsa(), "snd_pcm_sw_params_malloc", -ENOENT, ptr);
}
void snd_pcm_sw_params_free(snd_pcm_sw_params_t *obj) {
  forward_void<&snd_pcm_sw_params_free>(alsa(), "snd_pcm_sw_params_free", obj);
}
int snd_pcm_sw_params(snd_pcm_t *pcm, snd_pcm_sw_params_t *params) {
  return forward<&snd_pcm_sw_params>(alsa(), "snd_pcm_sw_params", -ENOENT, pcm, params);
}
int snd_pcm_sw_params_current(snd_pcm_t *pcm, snd_pcm_sw_params_t *params) {
  return forward<&snd_pcm_sw_params_current>(alsa(), "snd_pcm_sw_params_current", -ENOENT, pcm, params);
}
int snd_pcm_sw_params_set_avail_min(snd_pcm_t *pcm, snd_pcm_sw_params_t *params, snd_pcm_uframes_t val) {
  return forward<&snd_pcm_sw_params_set_avail_min>(alsa(), "snd_pcm_sw_params_set_avail_min", -ENOENT, pcm, params,
                                                   val);
}
int snd_pcm_sw_params_set_start_threshold(snd_pcm_t *pcm, snd_pcm_sw_params_t *params, snd_pcm_uframes_t val) {
  // A is deduced from this wrapper's parameters, not from what its caller wrote, so an int
  // argument has already become snd_pcm_uframes_t and the pointer type fits.
  return forward<&snd_pcm_sw_params_set_start_threshold>(alsa(), "snd_pcm_sw_params_set_start_threshold", -ENOENT,
                                                         pcm, params, val);
}

}  // extern "C"

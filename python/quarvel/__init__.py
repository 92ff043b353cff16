"""Tracker module playback with libquarvel, through its C interface (ctypes; no compiler needed).

    import quarvel
    m = quarvel.Module("song.xm")          # a file name, or the file's bytes
    print(m.duration, m.metadata["title"])
    for block in m:                        # interleaved float stereo at 48 kHz, 1024 frames a block
        ...
    pcm = m.render(4096, rate=44100, sample_format="int16")   # array.array('h')

The library is looked for in $QUARVEL_LIBRARY, beside an installed copy of this module, and
then by the system's library search (after ldconfig).
"""

import array
import collections
import ctypes
import ctypes.util
import os

__all__ = [
    "Module", "Subsong", "ProbeResult", "probe", "probe_size", "supported_extensions", "library_info",
    "Error", "LoadError", "InvalidSubsong", "InvalidPosition", "InvalidRenderFormat", "NullPointer",
    "InvalidRenderParameter", "InvalidControl", "InvalidArgument",
    "MASTER_GAIN", "STEREO_SEPARATION", "FILTER_LENGTH", "RAMPING_STRENGTH",
]


def _load_library():
    candidates = []
    if os.environ.get("QUARVEL_LIBRARY"):
        candidates.append(os.environ["QUARVEL_LIBRARY"])
    try:
        from . import _location  # present in an installed copy
        here = os.path.dirname(os.path.abspath(__file__))
        candidates.append(os.path.normpath(os.path.join(here, _location.LIBRARY_DIR, _location.LIBRARY_NAME)))
    except ImportError:
        pass
    found = ctypes.util.find_library("quarvel")
    if found:
        candidates.append(found)
    candidates.append("libquarvel.so")
    errors = []
    for name in candidates:
        try:
            return ctypes.CDLL(name)
        except OSError as e:
            errors.append(str(e))
    raise ImportError("libquarvel not found (set QUARVEL_LIBRARY to its path): " + "; ".join(errors))


_lib = _load_library()

# ---------------------------------------------------------------- errors


class Error(Exception):
    """A failure of the library; str(e) is the library's message, e.code its error code."""

    def __init__(self, message, code):
        super().__init__(message)
        self.code = code


class LoadError(Error):
    pass


class InvalidSubsong(Error, IndexError):
    pass


class InvalidPosition(Error, ValueError):
    pass


class InvalidRenderFormat(Error, ValueError):
    pass


class NullPointer(Error, ValueError):
    pass


class InvalidRenderParameter(Error, ValueError):
    pass


class InvalidControl(Error, ValueError):
    pass


class InvalidArgument(Error, ValueError):
    pass


_ERRORS = {1: LoadError, 2: InvalidSubsong, 3: InvalidPosition, 4: InvalidRenderFormat, 5: NullPointer,
           6: InvalidRenderParameter, 7: InvalidControl, 8: InvalidArgument, 9: MemoryError}

MASTER_GAIN, STEREO_SEPARATION, FILTER_LENGTH, RAMPING_STRENGTH = 1, 2, 3, 4

# ---------------------------------------------------------------- C declarations

_c_int, _i32, _i64, _size, _dbl, _flt = ctypes.c_int, ctypes.c_int32, ctypes.c_int64, ctypes.c_size_t, \
    ctypes.c_double, ctypes.c_float
_vp, _cp = ctypes.c_void_p, ctypes.c_char_p
_P = ctypes.POINTER
_strp = _P(_vp)  # char ** kept as void * so that the text can be freed after reading it

_LOG_FUNC = ctypes.CFUNCTYPE(None, _vp, _cp)


class _Ctl(ctypes.Structure):
    _fields_ = [("key", _cp), ("value", _cp)]


class _ProbeResult(ctypes.Structure):
    _fields_ = [("answer", _i32), ("type", ctypes.c_char * 16), ("type_long", ctypes.c_char * 128),
                ("container", ctypes.c_char * 16)]


def _declare(name, restype, *argtypes):
    f = getattr(_lib, name)
    f.restype = restype
    f.argtypes = argtypes
    return f


_declare("quarvel_free", None, _vp)
_declare("quarvel_library_version", _cp)
_declare("quarvel_library_info", _c_int, _cp, _strp)
for _list in ("library_info_key", "supported_extension", "metadata_key", "control_key"):
    _declare("quarvel_%s_count" % _list, _size)
    _declare("quarvel_%s" % _list, _cp, _size)
_declare("quarvel_probe", _c_int, _vp, _size, _i64, _P(_ProbeResult))
_declare("quarvel_probe_size", _size)
_declare("quarvel_module_create_from_memory", _vp, _vp, _size, _LOG_FUNC, _vp, _P(_Ctl), _size, _P(_c_int), _strp)
_declare("quarvel_module_create_from_file", _vp, _cp, _LOG_FUNC, _vp, _P(_Ctl), _size, _P(_c_int), _strp)
_declare("quarvel_module_destroy", None, _vp)
_declare("quarvel_module_error_message", _vp, _vp)
_declare("quarvel_module_subsong_count", _c_int, _vp, _P(_i32))
_declare("quarvel_module_subsong_duration", _c_int, _vp, _i32, _P(_dbl))
_declare("quarvel_module_subsong_name", _c_int, _vp, _i32, _strp)
_declare("quarvel_module_choose_subsong", _c_int, _vp, _i32)
_declare("quarvel_module_set_repeats", _c_int, _vp, _i32)
_declare("quarvel_module_duration_seconds", _c_int, _vp, _P(_dbl))
_declare("quarvel_module_position_seconds", _c_int, _vp, _P(_dbl))
_declare("quarvel_module_seek_seconds", _c_int, _vp, _dbl, _P(_dbl))
_declare("quarvel_module_seek_order_row", _c_int, _vp, _i32, _i32, _P(_dbl))
_declare("quarvel_module_render_interleaved_int16", _c_int, _vp, _i32, _size, _i32, _vp, _P(_size))
_declare("quarvel_module_render_interleaved_float", _c_int, _vp, _i32, _size, _i32, _vp, _P(_size))
_INT_QUERIES = ("current_speed", "current_tempo", "current_order", "current_pattern", "current_row",
                "active_voice_count", "channel_count", "order_count", "pattern_count", "instrument_count",
                "sample_count")
for _q in _INT_QUERIES:
    _declare("quarvel_module_" + _q, _c_int, _vp, _P(_i32))
_declare("quarvel_module_channel_level_left", _c_int, _vp, _i32, _P(_flt))
_declare("quarvel_module_channel_level_right", _c_int, _vp, _i32, _P(_flt))
_declare("quarvel_module_pattern_rows", _c_int, _vp, _i32, _P(_i32))
_declare("quarvel_module_set_channel_mute", _c_int, _vp, _i32, _c_int)
_declare("quarvel_module_get_channel_mute", _c_int, _vp, _i32, _P(_c_int))
_declare("quarvel_module_format_cell", _c_int, _vp, _i32, _i32, _i32, _size, _c_int, _strp)
_declare("quarvel_module_set_render_parameter", _c_int, _vp, _i32, _i32)
_declare("quarvel_module_set_control", _c_int, _vp, _cp, _cp)
_declare("quarvel_module_get_control", _c_int, _vp, _cp, _strp)
_declare("quarvel_module_metadata", _c_int, _vp, _cp, _strp)


def _take_string(pointer):
    """The text of a char * the library handed out, which is then freed."""
    if not pointer:
        return ""
    try:
        return ctypes.string_at(pointer).decode("utf-8", "replace")
    finally:
        _lib.quarvel_free(pointer)


def _list(name):
    count = getattr(_lib, "quarvel_%s_count" % name)()
    entry = getattr(_lib, "quarvel_" + name)
    return [entry(i).decode("utf-8") for i in range(count)]


def _text(value):
    return value.encode("utf-8") if isinstance(value, str) else bytes(value)


# ---------------------------------------------------------------- free functions

probe_size = _lib.quarvel_probe_size()  # bytes the probe needs
ProbeResult = collections.namedtuple("ProbeResult", "answer supported type type_long container")
NOT_SUPPORTED, SUPPORTED, MAYBE = 0, 1, 2


def probe(data, file_size=None):
    """Whether data (the first probe_size bytes of a file, or all of it) is a module the library
    plays. answer is NOT_SUPPORTED, SUPPORTED or MAYBE (a packer, or too few bytes)."""
    data = bytes(data)
    result = _ProbeResult()
    _check(_lib.quarvel_probe(data, len(data), -1 if file_size is None else file_size, ctypes.byref(result)))
    return ProbeResult(result.answer, result.answer == SUPPORTED, result.type.decode(), result.type_long.decode(),
                       result.container.decode())


def supported_extensions():
    return _list("supported_extension")


def library_info(key=None):
    """One library information string, or all of them as a dict."""
    if key is None:
        return {k: library_info(k) for k in _list("library_info_key")}
    value = _vp()
    _check(_lib.quarvel_library_info(_text(key), ctypes.byref(value)))
    return _take_string(value)


__version__ = _lib.quarvel_library_version().decode()


def _check(code, handle=None):
    if code == 0:
        return
    message = _take_string(_lib.quarvel_module_error_message(handle)) if handle else ""
    error = _ERRORS.get(code, Error)
    if error is MemoryError:
        raise MemoryError(message or "out of memory")
    raise error(message or "error %d" % code, code)


# ---------------------------------------------------------------- module

Subsong = collections.namedtuple("Subsong", "index duration name")

_FORMATS = {"float": ("f", _lib.quarvel_module_render_interleaved_float),
            "int16": ("h", _lib.quarvel_module_render_interleaved_int16)}


class Module:
    """A loaded song. source: a file name (str or path) or the file's bytes. ctls: initial
    controls {key: value}. log: a callable taking each library message (default: standard
    error)."""

    def __init__(self, source, ctls=None, log=None):
        self._handle = None
        self._log = _LOG_FUNC(lambda user, message: log(message.decode("utf-8", "replace"))) if log else _LOG_FUNC()
        items = list((ctls or {}).items())
        ctl_array = (_Ctl * max(len(items), 1))(*[_Ctl(_text(k), _text(str(v))) for k, v in items])
        error, message = _c_int(), _vp()
        if isinstance(source, (str, os.PathLike)):
            handle = _lib.quarvel_module_create_from_file(os.fsencode(source), self._log, None, ctl_array,
                                                          len(items), ctypes.byref(error), ctypes.byref(message))
        else:
            data = bytes(source)
            handle = _lib.quarvel_module_create_from_memory(data, len(data), self._log, None, ctl_array, len(items),
                                                            ctypes.byref(error), ctypes.byref(message))
        if not handle:
            text = _take_string(message)
            raise _ERRORS.get(error.value, Error)(text, error.value)
        self._handle = handle

    def close(self):
        if self._handle:
            _lib.quarvel_module_destroy(self._handle)
            self._handle = None

    def __del__(self):
        self.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _call(self, name, *args):
        if not self._handle:
            raise ValueError("the module is closed")
        _check(getattr(_lib, "quarvel_module_" + name)(self._handle, *args), self._handle)

    def _get(self, name, ctype, *args):
        value = ctype()
        self._call(name, *args, ctypes.byref(value))
        return value.value

    def _get_string(self, name, *args):
        value = _vp()
        self._call(name, *args, ctypes.byref(value))
        return _take_string(value)

    # subsongs and position
    @property
    def subsongs(self):
        return [Subsong(i, self._get("subsong_duration", _dbl, i), self._get_string("subsong_name", i))
                for i in range(self._get("subsong_count", _i32))]

    def choose_subsong(self, index):
        """-1 plays all subsongs in turn."""
        self._call("choose_subsong", index)

    def set_repeats(self, count):
        """Negative = forever, 0 = once, n = n extra times."""
        self._call("set_repeats", count)

    @property
    def duration(self):
        return self._get("duration_seconds", _dbl)

    @property
    def position(self):
        return self._get("position_seconds", _dbl)

    def seek(self, seconds):
        return self._get("seek_seconds", _dbl, float(seconds))

    def seek_order_row(self, order, row):
        return self._get("seek_order_row", _dbl, order, row)

    # rendering
    def render(self, frames=1024, rate=48000, channels=2, sample_format="float", out=None):
        """Renders up to frames frames, interleaved. Without out, returns an array.array ('f' or
        'h') of the samples rendered (empty at the end of the song). With out (any writable
        buffer: array.array, bytearray, a numpy array ...) of at least frames * channels samples,
        fills it and returns the number of frames written."""
        typecode, function = _FORMATS[sample_format]
        itemsize = array.array(typecode).itemsize
        own = out is None
        if own:
            out = array.array(typecode, bytes(max(frames * channels, 1) * itemsize))
        if not self._handle:
            raise ValueError("the module is closed")
        view = memoryview(out).cast("B")
        try:
            if view.nbytes < frames * channels * itemsize:
                raise InvalidArgument("buffer too small", 8)
            target = (ctypes.c_char * view.nbytes).from_buffer(view) if view.nbytes else None
            written = ctypes.c_size_t()
            code = function(self._handle, rate, frames, channels, target, ctypes.byref(written))
            del target
        finally:
            view.release()
        _check(code, self._handle)
        if own:
            del out[written.value * channels:]
            return out
        return written.value

    def render_bytes(self, frames=1024, rate=48000, channels=2, sample_format="float"):
        return self.render(frames, rate, channels, sample_format).tobytes()

    def render_numpy(self, frames=1024, rate=48000, channels=2, sample_format="float"):
        """A numpy array of shape (frames written, channels); needs numpy."""
        import numpy
        out = numpy.zeros((frames, channels), dtype=numpy.float32 if sample_format == "float" else numpy.int16)
        written = self.render(frames, rate, channels, sample_format, out=out)
        return out[:written]

    def blocks(self, frames=1024, rate=48000, channels=2, sample_format="float"):
        """Rendered blocks (array.array each) until the song ends."""
        while True:
            block = self.render(frames, rate, channels, sample_format)
            if not block:
                return
            yield block

    def __iter__(self):
        return self.blocks()

    # state
    def __getattr__(self, name):
        if name in _INT_QUERIES:
            return self._get(name, _i32)
        raise AttributeError(name)

    def channel_level(self, channel):
        return (self._get("channel_level_left", _flt, channel), self._get("channel_level_right", _flt, channel))

    def set_channel_mute(self, channel, mute=True):
        self._call("set_channel_mute", channel, 1 if mute else 0)

    def get_channel_mute(self, channel):
        return bool(self._get("get_channel_mute", _c_int, channel))

    def pattern_rows(self, pattern):
        return self._get("pattern_rows", _i32, pattern)

    def format_cell(self, pattern, row, channel, width=13, pad=True):
        return self._get_string("format_cell", pattern, row, channel, width, 1 if pad else 0)

    # render parameters, controls, metadata
    def set_render_parameter(self, parameter, value):
        self._call("set_render_parameter", parameter, value)

    def set_control(self, key, value):
        self._call("set_control", _text(key), _text(str(value)))

    def get_control(self, key):
        return self._get_string("get_control", _text(key))

    @property
    def controls(self):
        return {k: self.get_control(k) for k in _list("control_key")}

    @property
    def metadata(self):
        return {k: self._get_string("metadata", _text(k)) for k in _list("metadata_key")}

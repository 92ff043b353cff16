/*
 * Compiles a small C library with the system's cc and gives tests the directory it lies in, then
 * reads that library's counters through dlopen. The directory name depends on the variant and on a
 * hash of the source and its defines, so a finished build is reused until one of them changes. A
 * failed build comes back as an empty path, which the probe accepts by staying unloaded. The
 * counters live inside the loaded library, so the probe sees the calls made by the code under test
 * as long as both use the same loaded file.
 */
#include "fake_unmo3.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <system_error>

namespace quarvel_test {

namespace {

// Twelve bytes are dropped from the front, so 112 bytes in give 100 out. An 'F' as fourth byte
// fails before anything is allocated or counted as outstanding. A size of 0 still allocates one
// byte, so a null result can only mean lack of memory. lastFlags stays -2 until the first decode
// call.
constexpr const char *kSource = R"(
#include <stdlib.h>
#include <string.h>

static int decodeCalls, outstanding, lastFlags = -2;

static int decode(const void **data, unsigned int *length) {
  const unsigned char *in = (const unsigned char *)*data;
  decodeCalls++;
  if (*length < 12 || memcmp(in, "MO3", 3) != 0 || in[3] == 'F') return 1;
  unsigned int size = *length - 12;
  unsigned char *out = (unsigned char *)malloc(size ? size : 1);
  if (!out) return 2;
  memcpy(out, in + 12, size);
  outstanding++;
  *data = out;
  *length = size;
  return 0;
}

#ifdef WITH_VERSION
unsigned int UNMO3_GetVersion(void) { return 0x02040000; }
int UNMO3_Decode(const void **data, unsigned int *length, unsigned int flags) {
  lastFlags = (int)flags;
  return decode(data, length);
}
#else
int UNMO3_Decode(const void **data, unsigned int *length) {
  lastFlags = -1;
  return decode(data, length);
}
#endif

#ifndef WITHOUT_FREE
void UNMO3_Free(const void *data) {
  outstanding--;
  free((void *)data);
}
#endif

int fake_unmo3_decode_calls(void) { return decodeCalls; }
int fake_unmo3_outstanding(void) { return outstanding; }
int fake_unmo3_last_flags(void) { return lastFlags; }
)";

// The text goes unquoted into the compiler command, so that two defines arrive as two arguments.
const char *VariantDefines(FakeUnmo3 variant) {
  switch (variant) {
    case FakeUnmo3::WithVersion: return "-DWITH_VERSION";
    case FakeUnmo3::WithoutVersion: return "";
    case FakeUnmo3::WithoutFree: return "-DWITH_VERSION -DWITHOUT_FREE";
  }
  return "";
}

// Falls back to the temporary directory when the link cannot be read.
std::filesystem::path ExecutableDirectory() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::temp_directory_path() : exe.parent_path();
}

}  // namespace

std::filesystem::path fake_unmo3_directory(FakeUnmo3 variant) {
  const std::string defines = VariantDefines(variant);
  const size_t hash = std::hash<std::string>{}(std::string(kSource) + defines);
  const auto dir = ExecutableDirectory() / "fake-unmo3" / (std::to_string(int(variant)) + "-" + std::to_string(hash));
  const auto library = dir / "libunmo3.so";
  if (std::filesystem::exists(library)) return dir;

  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // Test programs run in parallel: each builds under a name of its own and renames the result.
  const std::string tag = std::to_string(getpid());
  const auto source = dir / ("fake_unmo3." + tag + ".c");
  const auto partial = dir / ("libunmo3.so." + tag);
  {
    // The inner scope closes the stream, so the source is fully written before the compiler opens
    // it.
    std::ofstream out(source);
    out << kSource;
  }
  const std::string command = "cc -shared -fPIC -O1 " + defines + " -o '" + partial.string() + "' '" +
                              source.string() + "' > /dev/null 2>&1";
  const int status = std::system(command.c_str());
  std::filesystem::remove(source, ec);
  if (status != 0) {
    std::filesystem::remove(partial, ec);
    return {};
  }
  // The rename's error is not examined: what counts is whether a library stands there afterwards,
  // and one put there by a parallel process serves as well.
  std::filesystem::rename(partial, library, ec);
  return std::filesystem::exists(library) ? dir : std::filesystem::path();
}

FakeUnmo3Probe::FakeUnmo3Probe(const std::filesystem::path &directory) {
  if (!directory.empty()) handle_ = dlopen((directory / "libunmo3.so").c_str(), RTLD_NOW | RTLD_LOCAL);
}

FakeUnmo3Probe::~FakeUnmo3Probe() {
  if (handle_) dlclose(handle_);
}

int FakeUnmo3Probe::call(const char *name) const {
  // -100 stands for both an unloaded library and a missing symbol, and stays apart from the -1 and
  // -2 that lastFlags can hold.
  if (!handle_) return -100;
  auto *function = reinterpret_cast<int (*)()>(dlsym(handle_, name));
  return function ? function() : -100;
}

int FakeUnmo3Probe::decode_calls() const { return call("fake_unmo3_decode_calls"); }
int FakeUnmo3Probe::outstanding_buffers() const { return call("fake_unmo3_outstanding"); }
int FakeUnmo3Probe::last_flags() const { return call("fake_unmo3_last_flags"); }

}  // namespace quarvel_test

// A stand-in for the external MO3 decoder library: a small C shared library, compiled on first
// use into the build tree, that exports the decoder's entry points. It "decodes" the layout of
// quarvel_test::fake_mo3 (the module file stored from offset 12) and counts what it is asked.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "support/ComponentLoader.h"

namespace quarvel_test {

enum class FakeUnmo3 {
  WithVersion,     // exports UNMO3_GetVersion: the decoder takes the flags argument
  WithoutVersion,  // the older two-argument decoder
  WithoutFree,     // lacks UNMO3_Free
};

// Directory holding libunmo3.so of the variant; empty when no C compiler could build it.
std::filesystem::path fake_unmo3_directory(FakeUnmo3 variant);

// The library's counters, read through a handle of the test's own (which also keeps the library
// loaded across the loads under test, so the counters survive them).
class FakeUnmo3Probe {
 public:
  explicit FakeUnmo3Probe(const std::filesystem::path &directory);
  ~FakeUnmo3Probe();
  FakeUnmo3Probe(const FakeUnmo3Probe &) = delete;
  FakeUnmo3Probe &operator=(const FakeUnmo3Probe &) = delete;

  bool loaded() const { return handle_ != nullptr; }
  int decode_calls() const;
  int outstanding_buffers() const;  // decoded buffers not yet handed back
  int last_flags() const;           // -1 after a two-argument call

 private:
  int call(const char *name) const;
  void *handle_ = nullptr;
};

// Sets the directories searched for component libraries for the scope of a test.
class ScopedLibraryDirectories {
 public:
  explicit ScopedLibraryDirectories(Quarvel::LibrarySearchDirectories dirs)
      : saved_(Quarvel::GetLibrarySearchDirectories()) {
    Quarvel::SetLibrarySearchDirectories(std::move(dirs));
  }
  ~ScopedLibraryDirectories() { Quarvel::SetLibrarySearchDirectories(saved_); }

 private:
  Quarvel::LibrarySearchDirectories saved_;
};

}  // namespace quarvel_test

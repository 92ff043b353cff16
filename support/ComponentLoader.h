// Optional parts of the library that live in shared libraries of their own and are loaded only
// when a file needs them (an external decoder, for example).
//
// Libraries are only ever looked for in fixed places: the application's directory and the
// system's library directories, or an absolute path that the program itself names. Never the
// current directory, never the loader's environment search path and never a path that comes
// from the data being loaded.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Quarvel {

// Which library file to load and where to look for it.
struct LibraryPath {
  enum Kind : int {
    Default = 0,               // the usual places: the application's directory, then the system's
    ApplicationDirectory = 1,  // the application's directory (then the system's, as the usual search does)
    System = 2,                // the system's library directories only
    FullPath = 3,              // the file name as given; it must be an absolute path
  };

  Kind kind = Default;
  std::string fileName;  // a bare file name for every kind but FullPath

  // "name" with the platform's shared-library prefix and suffix ("libname.so").
  static std::string PlatformFileName(const std::string &name);
};

// The directories searched for bare library names. The defaults are the directory of the running
// executable and the system's library directories; a host that installs its optional components
// elsewhere (and the test suite) may replace them. Relative entries are never searched.
struct LibrarySearchDirectories {
  std::vector<std::string> application;
  std::vector<std::string> system;
};
LibrarySearchDirectories GetLibrarySearchDirectories();
void SetLibrarySearchDirectories(LibrarySearchDirectories directories);

// One loaded library (or none), unloaded when the handle goes.
class LibraryHandle {
public:
  explicit LibraryHandle(const LibraryPath &path);
  ~LibraryHandle();
  LibraryHandle(const LibraryHandle &) = delete;
  LibraryHandle &operator=(const LibraryHandle &) = delete;

  bool IsLoaded() const { return handle_ != nullptr; }
  // Address of an exported symbol; null when it is missing or nothing is loaded.
  void *GetSymbol(const char *name) const;

private:
  void *handle_ = nullptr;
};

// The interface of an optional part of the library.
class IComponent {
public:
  virtual ~IComponent();
  virtual int KindCode() const = 0;
  virtual bool StartAttempted() const = 0;
  // Started and ready for use.
  virtual bool Usable() const = 0;
  virtual std::wstring VersionLabel() const = 0;
  // Runs the component's initialisation on the first call only; returns Usable().
  virtual bool EnsureStarted() = 0;
};

class ComponentBase : public IComponent {
public:
  int KindCode() const override { return kind_; }
  bool StartAttempted() const override { return started_; }
  bool Usable() const override { return started_ && usable_; }
  std::wstring VersionLabel() const override { return {}; }
  bool EnsureStarted() override;

protected:
  explicit ComponentBase(int kind) : kind_(kind) {}
  // The component's own initialisation; true when it is ready.
  virtual bool Start() = 0;

private:
  int kind_;
  bool started_ = false;
  bool usable_ = false;
};

// A component made of entry points of one or more shared libraries.
class ComponentLibrary : public ComponentBase {
public:
  // The library stored under the name, or an empty handle.
  virtual std::shared_ptr<LibraryHandle> FindLibrary(const std::string &name) const;

protected:
  explicit ComponentLibrary(int kind) : ComponentBase(kind) {}

  // True at once when the name already holds a loaded library; otherwise loads the path and
  // stores it under the name if that worked.
  bool OpenLibrary(const std::string &name, const LibraryPath &path);

  // Sets target to the symbol's address in the named library (null when the library or the
  // symbol is missing) and says whether it is set.
  template <typename Function>
  bool ResolveSymbol(Function *&target, const std::string &libraryName, const char *symbol) {
    void *address = ResolveAddress(libraryName, symbol);
    target = reinterpret_cast<Function *>(address);
    return target != nullptr;
  }

  void SetBindFailed() { bindFailed_ = true; }
  bool BindFailed() const { return bindFailed_; }

private:
  void *ResolveAddress(const std::string &libraryName, const char *symbol) const;

  std::map<std::string, std::shared_ptr<LibraryHandle>> libraries_;
  bool bindFailed_ = false;
};

}  // namespace Quarvel

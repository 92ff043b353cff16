/*
 * Finds shared libraries in a fixed set of directories, opens them with dlopen and hands out
 * symbol addresses. A LibraryHandle turns a LibraryPath into an open handle through one
 * process-wide directory list, so a changed list affects only handles constructed later.
 * ComponentLibrary keeps such handles under a name: OpenLibrary must succeed before ResolveAddress
 * can give anything but null. Failure to open shows as an empty handle, not as an exception.
 */
#include "support/ComponentLoader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <utility>

namespace Quarvel {

namespace {

#if defined(__x86_64__)
#define QUARVEL_MULTIARCH "x86_64-linux-gnu"
#elif defined(__aarch64__)
#define QUARVEL_MULTIARCH "aarch64-linux-gnu"
#elif defined(__i386__)
#define QUARVEL_MULTIARCH "i386-linux-gnu"
#elif defined(__arm__)
#define QUARVEL_MULTIARCH "arm-linux-gnueabihf"
#endif

std::vector<std::string> DefaultSystemDirectories() {
  std::vector<std::string> dirs;
#ifdef QUARVEL_MULTIARCH
  dirs.push_back("/usr/local/lib/" QUARVEL_MULTIARCH);
#endif
  dirs.push_back("/usr/local/lib");
#ifdef QUARVEL_MULTIARCH
  dirs.push_back("/lib/" QUARVEL_MULTIARCH);
  dirs.push_back("/usr/lib/" QUARVEL_MULTIARCH);
#endif
  dirs.push_back("/lib");
  dirs.push_back("/usr/lib");
  return dirs;
}

std::vector<std::string> DefaultApplicationDirectories() {
  char buffer[PATH_MAX];
  // readlink adds no terminating zero, so the string below is built from the returned length.
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (length <= 0)
    return {};
  std::string exe(buffer, static_cast<size_t>(length));
  const size_t slash = exe.rfind('/');
  if (slash == std::string::npos)
    return {};
  // "/opt/app/player" gives "/opt/app"; a program directly under the root gives "/", since cutting
  // at position 0 would leave an empty string.
  return {slash == 0 ? std::string("/") : exe.substr(0, slash)};
}

LibrarySearchDirectories &SearchDirectories() {
  // Built on first use, so the defaults are in place even when a static object of another source
  // file asks early.
  static LibrarySearchDirectories dirs{DefaultApplicationDirectories(), DefaultSystemDirectories()};
  return dirs;
}

bool IsBareFileName(const std::string &name) {
  // A slash in the name could lead out of the directory it is joined to, for example "../x.so".
  return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

void *OpenFile(const std::string &path) {
  // Anything but an absolute path would be looked up relative to the current directory or
  // along the environment's search path.
  if (path.empty() || path.front() != '/')
    return nullptr;
  // RTLD_NOW makes a library with unresolved functions fail here rather than at a later call;
  // RTLD_LOCAL keeps its symbols from resolving references in libraries loaded afterwards.
  return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void *OpenInDirectories(const std::vector<std::string> &dirs, const std::string &name) {
  for (const std::string &dir : dirs) {
    if (dir.empty() || dir.front() != '/')
      continue;
    const std::string path = dir.back() == '/' ? dir + name : dir + '/' + name;
    if (void *handle = OpenFile(path))
      return handle;
  }
  return nullptr;
}

}  // namespace

std::string LibraryPath::PlatformFileName(const std::string &name) { return "lib" + name + ".so"; }

LibrarySearchDirectories GetLibrarySearchDirectories() { return SearchDirectories(); }

void SetLibrarySearchDirectories(LibrarySearchDirectories directories) { SearchDirectories() = std::move(directories); }

LibraryHandle::LibraryHandle(const LibraryPath &path) {
  const LibrarySearchDirectories &dirs = SearchDirectories();
  switch (path.kind) {
  case LibraryPath::Default:
  case LibraryPath::ApplicationDirectory:
    if (IsBareFileName(path.fileName)) {
      // The application's own directory wins over a system library of the same file name.
      handle_ = OpenInDirectories(dirs.application, path.fileName);
      if (!handle_)
        handle_ = OpenInDirectories(dirs.system, path.fileName);
    }
    break;
  case LibraryPath::System:
    if (IsBareFileName(path.fileName))
      handle_ = OpenInDirectories(dirs.system, path.fileName);
    break;
  case LibraryPath::FullPath:
    // Skips the bare-name test, as slashes are expected here; OpenFile still refuses a path that
    // is not absolute.
    handle_ = OpenFile(path.fileName);
    break;
  default:
    break;
  }
}

LibraryHandle::~LibraryHandle() {
  if (handle_)
    dlclose(handle_);
}

void *LibraryHandle::GetSymbol(const char *name) const {
  if (!handle_ || !name)
    return nullptr;
  return dlsym(handle_, name);
}

IComponent::~IComponent() = default;

bool ComponentBase::EnsureStarted() {
  if (!started_) {
    // Set before Start runs, so a failed start is not repeated and a nested call from within Start
    // does not recurse.
    started_ = true;
    usable_ = Start();
  }
  return Usable();
}

std::shared_ptr<LibraryHandle> ComponentLibrary::FindLibrary(const std::string &name) const {
  const auto it = libraries_.find(name);
  return it != libraries_.end() ? it->second : std::shared_ptr<LibraryHandle>();
}

bool ComponentLibrary::OpenLibrary(const std::string &name, const LibraryPath &path) {
  // A name already loaded counts as success and the new path is ignored, even if it names another
  // file.
  if (const auto existing = FindLibrary(name); existing && existing->IsLoaded())
    return true;
  auto handle = std::make_shared<LibraryHandle>(path);
  if (!handle->IsLoaded())
    return false;
  // Stored only once loaded, so a failed attempt leaves no entry and can be repeated.
  libraries_[name] = std::move(handle);
  return true;
}

void *ComponentLibrary::ResolveAddress(const std::string &libraryName, const char *symbol) const {
  const auto library = FindLibrary(libraryName);
  return library ? library->GetSymbol(symbol) : nullptr;
}

}  // namespace Quarvel

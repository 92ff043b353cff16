// A read-only, seekable input stream over a block of memory it does not own, so that readers
// written for streams can work on bytes already held by a file cursor without copying them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <streambuf>

namespace Quarvel::qvl {

class MemoryStreamBuf : public std::streambuf {
public:
  MemoryStreamBuf(const void *data, std::size_t size) {
    char *begin = const_cast<char *>(static_cast<const char *>(data));
    if (!begin)
      size = 0;
    setg(begin, begin, begin + size);
  }

protected:
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override {
    if (!(which & std::ios_base::in))
      return pos_type(off_type(-1));
    off_type base;
    if (dir == std::ios_base::beg)
      base = 0;
    else if (dir == std::ios_base::cur)
      base = gptr() - eback();
    else
      base = egptr() - eback();
    const off_type target = base + off;
    if (target < 0 || target > egptr() - eback())
      return pos_type(off_type(-1));
    setg(eback(), eback() + target, egptr());
    return pos_type(target);
  }
  pos_type seekpos(pos_type pos, std::ios_base::openmode which) override {
    return seekoff(off_type(pos), std::ios_base::beg, which);
  }
  std::streamsize showmanyc() override { return egptr() - gptr(); }
};

class MemoryInputStream : public std::istream {
public:
  MemoryInputStream(const void *data, std::size_t size) : std::istream(nullptr), buf_(data, size) { rdbuf(&buf_); }

private:
  MemoryStreamBuf buf_;
};

}  // namespace Quarvel::qvl

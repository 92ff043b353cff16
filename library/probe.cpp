// The quick probe: every reader is asked only whether it would take the file, over a view of the
// first bytes that claims the file's whole length (what lies past the given bytes reads as zeros).
#include "library/probe.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "soundlib/formats/FormatTable.h"
#include "soundlib/model/Sndfile.h"
#include "support/FileCursor.h"

namespace quarvel {

using namespace Quarvel;

namespace {

// Thrown through a reader that looks far past the given bytes (a chunk walk over what would be
// zeros up to the claimed length), or that wants the whole file in one piece: the first bytes
// cannot answer then. It never leaves the probe.
struct beyond_the_given_bytes {};

class probe_source final : public IFileDataContainer {
public:
  // How far past the given bytes a reader may look at zeros before the probe gives up on it.
  static constexpr std::uint32_t kSlack = 64 * 1024;

  probe_source(const std::uint8_t *data, std::uint32_t have, std::uint32_t whole)
      : data_(data), have_(have), whole_(whole) {}
  bool Valid() const override { return true; }
  const std::uint8_t *RawBytes() const override {
    reach(whole_);
    if (have_ < whole_)
      throw beyond_the_given_bytes{};
    return data_;
  }
  std::uint32_t Size() const override { return whole_; }
  std::uint32_t ReadAt(void *dst, std::uint32_t pos, std::uint32_t count) const override {
    if (pos >= whole_)
      return 0;
    count = std::min(count, whole_ - pos);
    reach(std::uint64_t(pos) + count);
    if (std::uint64_t(pos) + count > std::uint64_t(have_) + kSlack)
      throw beyond_the_given_bytes{};
    const std::uint32_t real = pos < have_ ? std::min(count, have_ - pos) : 0;
    if (real)
      std::memcpy(dst, data_ + pos, real);
    std::memset(static_cast<std::uint8_t *>(dst) + real, 0, count - real);
    return count;
  }
  std::uint64_t furthest() const { return furthest_; }

private:
  void reach(std::uint64_t end) const { furthest_ = std::max(furthest_, end); }
  const std::uint8_t *data_;
  std::uint32_t have_, whole_;
  mutable std::uint64_t furthest_ = 0;
};

// Wrappers whose content only the whole file shows.
ContainerType wrapper_signature(const std::uint8_t *data, std::size_t size) {
  auto at = [&](std::size_t offset, const char *text, std::size_t length) {
    return size >= offset + length && std::memcmp(data + offset, text, length) == 0;
  };
  if (at(0, "XPKF", 4))
    return ContainerType::XPK;
  if (at(0, "PP20", 4))
    return ContainerType::PP20;
  if (at(0, "ziRCONia", 8))
    return ContainerType::MMCMP;
  if (at(0, "\xC1\x83\x2A\x9E", 4))
    return ContainerType::UMX;
  if (at(0, "MO3", 3))
    return ContainerType::MO3;
  return ContainerType::None;
}

}  // namespace

probe_result probe_reporting_reach(const void *data, std::size_t size, std::int64_t file_size,
                                   std::uint64_t *furthest_byte) noexcept {
  probe_result result;
  if (furthest_byte)
    *furthest_byte = 0;
  if (!data && size > 0)
    return result;
  try {
    constexpr std::uint64_t kLimit = 0xFFFFFFFFu;  // cursors address 32-bit positions
    const auto *bytes = static_cast<const std::uint8_t *>(data);
    std::uint64_t whole = file_size < 0 ? size : std::max<std::uint64_t>(std::uint64_t(file_size), size);
    if (whole > kLimit)
      return result;
    const auto have = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, whole));
    const bool complete = have >= whole;
    static const std::uint8_t nothing = 0;
    auto source = std::make_shared<probe_source>(bytes ? bytes : &nothing, have, static_cast<std::uint32_t>(whole));
    const FileCursor cursor(source);

    auto song = std::make_unique<CSoundFile>();
    // Unpacking needs the whole packed stream; a part of one only shows its signature.
    CSoundFile::ProbeResult found;
    bool gave_up = false;
    try {
      found = song->ProbeModule(cursor, complete);
    } catch (const beyond_the_given_bytes &) {
      gave_up = true;
    }
    if (furthest_byte)
      *furthest_byte = source->furthest();
    if (gave_up) {
      result.answer = probe_result::maybe;
      result.container = ContainerTypeExtension(wrapper_signature(bytes, have));
      return result;
    }
    // A reader that looked past the given bytes judged zeros that stand for data it was not
    // given: then the answer is only a maybe.
    const bool guessed = source->furthest() > have;
    if (found.accepted) {
      result.answer = guessed ? probe_result::maybe : probe_result::supported;
      if (found.type != ModuleType::None) {
        result.type = ModuleTypeExtension(found.type);
        result.type_long = ModuleTypeLongName(found.type);
      }
      result.container = ContainerTypeExtension(found.container);
      return result;
    }
    if (!complete) {
      const ContainerType wrapper = wrapper_signature(bytes, have);
      if (wrapper != ContainerType::None) {
        result.answer = probe_result::maybe;
        result.container = ContainerTypeExtension(wrapper);
      } else if (guessed) {
        result.answer = probe_result::maybe;
      }
    }
    return result;
  } catch (...) {
    // Only running out of memory gets here; the data may still be a module.
    result = probe_result{};
    result.answer = probe_result::maybe;
    return result;
  }
}

probe_result probe(const void *data, std::size_t size, std::int64_t file_size) noexcept {
  return probe_reporting_reach(data, size, file_size, nullptr);
}

}  // namespace quarvel

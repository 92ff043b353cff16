#include "soundlib/model/SampleIO.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "soundlib/model/ModSample.h"
#include "soundlib/model/Sndfile.h"
#include "support/FileCursor.h"

namespace Quarvel {

namespace {

// ---------------------------------------------------------------- output helpers

// Writes decoded values into the interleaved destination, one channel at a time.
template <typename T>
struct ChannelWriter {
  T *base;
  uint32_t stride;  // values per frame
  uint32_t channel;
  void Put(size_t frame, int32_t value) const { base[frame * stride + channel] = static_cast<T>(value); }
  T Get(size_t frame) const { return base[frame * stride + channel]; }
};

// ---------------------------------------------------------------- plain PCM

// Reads one stored value of `bytes` bytes as an unsigned number in the given byte order.
inline uint32_t LoadRaw(const uint8_t *p, uint32_t bytes, ByteOrder order) {
  uint32_t v = 0;
  if (order == ByteOrder::Big) {
    for (uint32_t i = 0; i < bytes; i++) v = (v << 8) | p[i];
  } else {
    for (uint32_t i = bytes; i-- > 0;) v = (v << 8) | p[i];
  }
  return v;
}

// Converts a run of stored values of one channel. `step` is the distance in bytes between
// consecutive values of the channel in the source.
template <typename T>
void DecodeRun(const SampleFormat &format, const uint8_t *src, size_t count, size_t step, const ChannelWriter<T> &out) {
  const uint32_t bytes = format.bits / 8u;
  switch (format.encoding) {
    case SampleEncoding::Signed:
      for (size_t i = 0; i < count; i++) {
        uint32_t raw = LoadRaw(src + i * step, bytes, format.byteOrder);
        if (bytes == 4) raw >>= 16;  // the top 16 bits remain, without rounding
        out.Put(i, static_cast<int32_t>(raw));
      }
      break;
    case SampleEncoding::Unsigned: {
      const uint32_t bias = bytes == 1 ? 0x80u : 0x8000u;
      for (size_t i = 0; i < count; i++)
        out.Put(i, static_cast<int32_t>(LoadRaw(src + i * step, bytes, format.byteOrder) - bias));
      break;
    }
    case SampleEncoding::Delta:
    case SampleEncoding::DeltaStereoDifference: {
      uint32_t sum = 0;  // wraps at the output width when stored
      for (size_t i = 0; i < count; i++) {
        sum += LoadRaw(src + i * step, bytes, format.byteOrder);
        out.Put(i, static_cast<int32_t>(sum));
      }
      break;
    }
    case SampleEncoding::Signed7:
      for (size_t i = 0; i < count; i++) {
        const int32_t v = std::clamp<int32_t>(static_cast<int8_t>(src[i * step]), -64, 63);
        out.Put(i, v * 2);
      }
      break;
    default: break;
  }
}

bool PlainPcmSupported(const SampleFormat &f) {
  const bool mono = f.layout == SampleLayout::Mono;
  const bool split = f.layout == SampleLayout::StereoSplit;
  const bool knownLayout = f.layout <= SampleLayout::StereoSplit;
  if (!knownLayout) return false;
  switch (f.bits) {
    case 8:
      switch (f.encoding) {
        case SampleEncoding::Signed:
        case SampleEncoding::Unsigned:
        case SampleEncoding::Delta: return true;
        case SampleEncoding::DeltaStereoDifference: return mono || split;
        case SampleEncoding::Signed7: return mono;
        default: return false;
      }
    case 16:
      if (f.byteOrder != ByteOrder::Little && f.byteOrder != ByteOrder::Big) return false;
      switch (f.encoding) {
        case SampleEncoding::Signed:
        case SampleEncoding::Unsigned:
        case SampleEncoding::Delta: return true;
        case SampleEncoding::DeltaStereoDifference: return (mono || split) && f.byteOrder == ByteOrder::Little;
        default: return false;
      }
    case 32:
      return f.encoding == SampleEncoding::Signed && mono &&
             (f.byteOrder == ByteOrder::Little || f.byteOrder == ByteOrder::Big);
    default: return false;
  }
}

template <typename T>
size_t DecodePlain(const SampleFormat &format, const uint8_t *src, size_t available, T *dest, SmpLength length) {
  const size_t bytes = format.bits / 8u;
  size_t consumed = 0;
  switch (format.layout) {
    case SampleLayout::Mono: {
      const size_t frames = std::min<size_t>(length, available / bytes);
      DecodeRun(format, src, frames, bytes, ChannelWriter<T>{dest, 1, 0});
      consumed = frames * bytes;
      break;
    }
    case SampleLayout::StereoInterleaved: {
      const size_t frames = std::min<size_t>(length, available / (2 * bytes));
      DecodeRun(format, src, frames, 2 * bytes, ChannelWriter<T>{dest, 2, 0});
      DecodeRun(format, src + bytes, frames, 2 * bytes, ChannelWriter<T>{dest, 2, 1});
      consumed = frames * 2 * bytes;
      break;
    }
    case SampleLayout::StereoSplit: {
      // The right block starts where a complete left block would end, not where the data ran out.
      const size_t leftFrames = std::min<size_t>(length, available / bytes);
      DecodeRun(format, src, leftFrames, bytes, ChannelWriter<T>{dest, 2, 0});
      consumed = leftFrames * bytes;
      const size_t rightOffset = size_t(length) * bytes;
      if (available > rightOffset) {
        const size_t rightFrames = std::min<size_t>(length, (available - rightOffset) / bytes);
        DecodeRun(format, src + rightOffset, rightFrames, bytes, ChannelWriter<T>{dest, 2, 1});
        if (rightFrames > 0) consumed = rightOffset + rightFrames * bytes;
      }
      if (format.encoding == SampleEncoding::DeltaStereoDifference) {
        for (size_t i = 0; i < length; i++)
          dest[i * 2 + 1] = static_cast<T>(static_cast<uint32_t>(dest[i * 2 + 1]) + static_cast<uint32_t>(dest[i * 2]));
      }
      break;
    }
  }
  return consumed;
}

// 16-bit values stored as a stream of 8-bit deltas; each pair of sums is one value, low byte first.
size_t DecodeDeltaBytePairs(const uint8_t *src, size_t available, int16_t *dest, SmpLength length) {
  const size_t frames = std::min<size_t>(length, available / 2);
  uint8_t sum = 0;
  for (size_t i = 0; i < frames; i++) {
    sum = static_cast<uint8_t>(sum + src[2 * i]);
    const uint8_t lo = sum;
    sum = static_cast<uint8_t>(sum + src[2 * i + 1]);
    dest[i] = static_cast<int16_t>(static_cast<uint16_t>(lo | (sum << 8)));
  }
  return frames * 2;
}

// ---------------------------------------------------------------- 4-bit ADPCM

size_t DecodeAdpcm(const uint8_t *src, size_t available, int8_t *dest, SmpLength length) {
  if (available < 16) return 0;
  int8_t table[16];
  std::memcpy(table, src, 16);
  const size_t bytes = std::min<size_t>((size_t(length) + 1) / 2, available - 16);
  uint8_t sum = 0;
  size_t frame = 0;
  for (size_t i = 0; i < bytes; i++) {
    const uint8_t b = src[16 + i];
    sum = static_cast<uint8_t>(sum + table[b & 0x0F]);
    if (frame < length) dest[frame++] = static_cast<int8_t>(sum);
    sum = static_cast<uint8_t>(sum + table[b >> 4]);
    if (frame < length) dest[frame++] = static_cast<int8_t>(sum);
  }
  return 16 + bytes;
}

// ---------------------------------------------------------------- LSB-first bit stream

// Least significant bit first, as the IT and DMF sample codings store their codes; a read beyond
// the data returns the bits that were there, zeros above them.
class LsbBitReader {
 public:
  LsbBitReader(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  bool Exhausted() const { return bitsLeft_ == 0 && pos_ >= size_; }
  size_t BytesFetched() const { return pos_; }
  uint32_t Read(uint32_t n) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < n; i++) {
      if (bitsLeft_ == 0) {
        if (pos_ >= size_) break;
        buffer_ = data_[pos_++];
        bitsLeft_ = 8;
      }
      v |= static_cast<uint32_t>(buffer_ & 1u) << i;
      buffer_ >>= 1;
      bitsLeft_--;
    }
    return v;
  }

 private:
  const uint8_t *data_;
  size_t size_;
  size_t pos_ = 0;
  uint32_t buffer_ = 0;
  uint32_t bitsLeft_ = 0;
};

// ---------------------------------------------------------------- Impulse Tracker compression

// The compressed blocks of an IT sample as they follow one another in memory: a 16-bit length,
// then that many bytes (fewer when the data ends first).
class ItBlocksInMemory {
 public:
  ItBlocksInMemory(const uint8_t *src, size_t available) : src_(src), available_(available) {}
  bool Next(const uint8_t *&data, size_t &size) {
    if (available_ - pos_ < 2) return false;
    const uint32_t blockLength = src_[pos_] | (src_[pos_ + 1] << 8);
    pos_ += 2;
    size = std::min<size_t>(blockLength, available_ - pos_);
    data = src_ + pos_;
    pos_ += size;
    return true;
  }
  size_t Consumed() const { return pos_; }

 private:
  const uint8_t *src_;
  size_t available_;
  size_t pos_ = 0;
};

// The same blocks read one at a time through a cursor, so that a stream source is never copied
// as a whole; a block is at most 64 KiB.
class ItBlocksFromCursor {
 public:
  explicit ItBlocksFromCursor(FileCursor &file) : file_(file), start_(file.Position()) {}
  bool Next(const uint8_t *&data, size_t &size) {
    if (!file_.HasBytes(2)) return false;
    FileCursor block = file_.TakeSubCursor(file_.ReadU16LE());
    buffer_.resize(block.Size());
    size = block.ReadInto(buffer_.data(), static_cast<FileCursor::pos_type>(buffer_.size()));
    data = buffer_.data();
    return true;
  }
  size_t Consumed() const { return file_.Position() - start_; }

 private:
  FileCursor &file_;
  FileCursor::pos_type start_;
  std::vector<uint8_t> buffer_;
};

template <typename T, typename Blocks>
size_t DecodeItCompressed(Blocks &blocks, T *dest, SmpLength length, bool stereo, bool it215) {
  constexpr bool is16 = sizeof(T) == 2;
  constexpr uint32_t maxWidth = is16 ? 17 : 9;
  constexpr uint32_t blockFrames = is16 ? 0x4000 : 0x8000;
  constexpr uint32_t widthBits = is16 ? 4 : 3;
  constexpr int32_t rangeLow = is16 ? 8 : 4;   // width-change window below top
  constexpr int32_t rangeHigh = is16 ? 7 : 3;  // ... and above it
  const uint32_t channels = stereo ? 2 : 1;
  for (uint32_t ch = 0; ch < channels; ch++) {
    const ChannelWriter<T> out{dest, channels, ch};
    SmpLength frame = 0;
    while (frame < length) {
      const uint8_t *block = nullptr;
      size_t blockSize = 0;
      if (!blocks.Next(block, blockSize)) break;

      LsbBitReader bits(block, blockSize);
      uint32_t width = maxWidth;
      uint32_t firstOrder = 0, secondOrder = 0;  // sums wrap; only the low bits are stored
      const SmpLength todo = std::min<SmpLength>(blockFrames, length - frame);
      SmpLength done = 0;
      while (done < todo) {
        if (width < 1 || width > maxWidth || bits.Exhausted()) break;
        const uint32_t v = bits.Read(width);
        const uint32_t top = 1u << (width - 1);
        int32_t value;
        if (width <= 6) {
          if (v == top) {
            uint32_t newWidth = bits.Read(widthBits) + 1;
            width = newWidth >= width ? newWidth + 1 : newWidth;
            continue;
          }
          value = (v & top) ? static_cast<int32_t>(v) - static_cast<int32_t>(2 * top) : static_cast<int32_t>(v);
        } else if (width < maxWidth) {
          const int32_t sv = static_cast<int32_t>(v), st = static_cast<int32_t>(top);
          if (sv >= st - rangeLow && sv <= st + rangeHigh) {
            uint32_t newWidth = static_cast<uint32_t>(sv - st + rangeLow + 1);
            width = newWidth >= width ? newWidth + 1 : newWidth;
            continue;
          }
          value = (v & top) ? sv - 2 * st : sv;
        } else {
          if (v & top) {
            width = (v & ~top) + 1;
            continue;
          }
          value = static_cast<int32_t>(v);
        }
        firstOrder += static_cast<uint32_t>(value);
        secondOrder += firstOrder;
        out.Put(frame + done, static_cast<int32_t>(static_cast<T>(it215 ? secondOrder : firstOrder)));
        done++;
      }
      frame += done;
    }
  }
  return blocks.Consumed();
}

// ---------------------------------------------------------------- MDL variable-length deltas

size_t DecodeMdl(const uint8_t *src, size_t available, void *dest, SmpLength length, bool is16) {
  if (available < 5) return 0;
  uint32_t buffer = src[0] | (src[1] << 8) | (src[2] << 16) | (uint32_t(src[3]) << 24);
  uint32_t bitsLeft = 32;
  size_t pos = 4;
  auto read = [&](uint32_t n) -> uint32_t {
    uint32_t v = buffer & ((1u << n) - 1u);
    buffer >>= n;
    bitsLeft -= n;
    if (bitsLeft <= 24) {
      if (pos < available) {
        buffer |= static_cast<uint32_t>(src[pos++]) << bitsLeft;
      } else {
        v = 0xFFFF;  // the stream ran dry: all-ones codes end every loop below
      }
      bitsLeft += 8;
    }
    return v;
  };
  uint8_t sum = 0;
  auto *out8 = static_cast<int8_t *>(dest);
  auto *out16 = static_cast<int16_t *>(dest);
  for (SmpLength i = 0; i < length; i++) {
    const uint8_t low = is16 ? static_cast<uint8_t>(read(8)) : 0;
    const bool sign = read(1) != 0;
    uint32_t magnitude;
    if (read(1)) {
      magnitude = read(3);
    } else {
      magnitude = 8;
      while (read(1) == 0) magnitude += 16;
      magnitude += read(4);
    }
    uint8_t delta = static_cast<uint8_t>(magnitude);
    if (sign) delta = static_cast<uint8_t>(~delta);
    sum = static_cast<uint8_t>(sum + delta);
    if (is16)
      out16[i] = static_cast<int16_t>(static_cast<uint16_t>((sum << 8) | low));
    else
      out8[i] = static_cast<int8_t>(sum);
  }
  return available;
}

// ---------------------------------------------------------------- DMF Huffman deltas

size_t DecodeDmf(const uint8_t *src, size_t available, uint8_t *dest, size_t outBytes) {
  if (available < 5) return 0;
  constexpr int32_t kNone = -1;
  constexpr int32_t kMaxNodes = 256;
  struct Node {
    int32_t left = kNone, right = kNone;
    uint8_t value = 0;
  };
  std::array<Node, kMaxNodes> tree{};
  LsbBitReader bits(src, available);

  // Depth-first: a node, its left subtree, then its right subtree; nodes are numbered in the
  // order they are read. The stack holds the nodes whose left subtree is being read.
  {
    std::vector<int32_t> pending;
    std::array<bool, kMaxNodes> hasRight{};
    int32_t nextNode = 1;
    int32_t cur = 0;
    bool reading = true;
    while (reading) {
      tree[cur].value = static_cast<uint8_t>(bits.Read(7));
      const bool hasLeft = bits.Read(1) != 0;
      hasRight[cur] = bits.Read(1) != 0;
      if (hasLeft) {
        tree[cur].left = nextNode;
        if (nextNode >= kMaxNodes) break;  // would be the 257th node
        pending.push_back(cur);
        cur = nextNode++;
        continue;
      }
      // Left side done: take the right child of this node, or climb to a node whose right side is open.
      int32_t n = cur;
      while (true) {
        if (hasRight[n]) {
          tree[n].right = nextNode;
          if (nextNode >= kMaxNodes) {
            reading = false;
            break;
          }
          cur = nextNode++;
          break;
        }
        if (pending.empty()) {
          reading = false;
          break;
        }
        n = pending.back();
        pending.pop_back();
      }
    }
  }

  uint8_t sum = 0;
  for (size_t i = 0; i < outBytes; i++) {
    const bool sign = bits.Read(1) != 0;
    int32_t node = 0;
    while (true) {
      if (tree[node].left == kNone || tree[node].right == kNone || bits.Exhausted()) break;
      const int32_t next = bits.Read(1) ? tree[node].right : tree[node].left;
      if (next == kNone || next >= kMaxNodes) break;
      node = next;
    }
    uint8_t v = tree[node].value;
    if (sign) v = static_cast<uint8_t>(~v);
    sum = static_cast<uint8_t>(sum + v);
    dest[i] = i == 0 ? 0 : sum;
  }
  return bits.BytesFetched();
}

// ---------------------------------------------------------------- AMS packing

inline uint8_t RotateRight8(uint8_t v, uint32_t n) {
  n &= 7;
  return n == 0 ? v : static_cast<uint8_t>((v >> n) | (v << (8 - n)));
}

size_t DecodeAms(const uint8_t *src, size_t available, uint8_t *dest, size_t outSize) {
  if (available < 10) return 0;
  size_t packedLength = src[4] | (src[5] << 8) | (src[6] << 16) | (size_t(src[7]) << 24);
  const uint8_t packByte = src[8];
  packedLength = std::min(packedLength, available - 9);
  const uint8_t *in = src + 9;
  const size_t consumed = 9 + packedLength;

  std::vector<uint8_t> temp;
  try {
    temp.assign(outSize, 0);
  } catch (const std::bad_alloc &) {
    return consumed;
  }

  // Run-length stage.
  size_t i = 0, o = 0;
  while (i < packedLength && o < outSize) {
    const uint8_t b = in[i++];
    if (i == packedLength || b != packByte) {
      temp[o++] = b;
      continue;
    }
    const uint8_t count = in[i++];
    if (count == 0 || i >= packedLength) {
      temp[o++] = packByte;
      continue;
    }
    const uint8_t value = in[i++];
    const size_t run = std::min<size_t>(count, outSize - o);
    std::memset(temp.data() + o, value, run);
    o += run;
  }

  // Bit-plane stage: the bits of the stream are spread over the output, one plane per pass.
  uint8_t mask = 0x80;
  size_t pos = 0;
  for (size_t t = 0; t < outSize; t++) {
    const uint8_t c = temp[t];
    uint32_t wraps = 0;
    for (uint32_t k = 0; k < 8; k++) {
      const uint8_t b = c & mask;
      mask = RotateRight8(mask, 1);
      dest[pos] |= RotateRight8(b, (wraps - k) & 7u);
      if (++pos == outSize) {
        pos = 0;
        wraps++;
      }
    }
    mask = RotateRight8(mask, wraps);
  }

  // Delta stage with sign-magnitude deltas.
  uint8_t running = 0;
  for (size_t k = 0; k < outSize; k++) {
    const uint8_t b = dest[k];
    const int32_t d = (b != 0x80 && (b & 0x80)) ? -static_cast<int32_t>(b & 0x7F) : static_cast<int32_t>(b);
    running = static_cast<uint8_t>(running - d);
    dest[k] = running;
  }
  return consumed;
}

// Byte streams of the compressed codings are laid out as little-endian 16-bit values.
void ByteStreamToNative16(uint8_t *data, size_t bytes) {
  for (size_t i = 0; i + 1 < bytes; i += 2) {
    const uint16_t v = static_cast<uint16_t>(data[i] | (data[i + 1] << 8));
    std::memcpy(data + i, &v, 2);
  }
}

}  // namespace

size_t DecodeSampleData(SampleFormat format, const uint8_t *src, size_t available, void *dest, SmpLength length) {
  if (length == 0 || dest == nullptr || (src == nullptr && available > 0)) return 0;
  if (src == nullptr) src = reinterpret_cast<const uint8_t *>("");
  const bool is16 = format.Is16BitOutput();
  const bool mono = format.layout == SampleLayout::Mono;

  if (format.ToWord() == SampleFormats::Mono8Adpcm.ToWord())
    return DecodeAdpcm(src, available, static_cast<int8_t *>(dest), length);

  switch (format.encoding) {
    case SampleEncoding::It214:
    case SampleEncoding::It215: {
      if (format.layout > SampleLayout::StereoSplit) return 0;
      const bool it215 = format.encoding == SampleEncoding::It215;
      ItBlocksInMemory blocks(src, available);
      if (format.bits == 8) return DecodeItCompressed(blocks, static_cast<int8_t *>(dest), length, !mono, it215);
      if (format.bits == 16) return DecodeItCompressed(blocks, static_cast<int16_t *>(dest), length, !mono, it215);
      return 0;
    }
    case SampleEncoding::MdlHuffman:
      if (!mono || (format.bits != 8 && format.bits != 16)) return 0;
      return DecodeMdl(src, available, dest, length, is16);
    case SampleEncoding::DmfHuffman: {
      if (!mono || (format.bits != 8 && format.bits != 16)) return 0;
      const size_t outBytes = size_t(length) * (is16 ? 2 : 1);
      const size_t consumed = DecodeDmf(src, available, static_cast<uint8_t *>(dest), outBytes);
      if (is16) ByteStreamToNative16(static_cast<uint8_t *>(dest), outBytes);
      return consumed;
    }
    case SampleEncoding::AmsPacked: {
      if (!mono || (format.bits != 8 && format.bits != 16)) return 0;
      const size_t outBytes = size_t(length) * (is16 ? 2 : 1);
      const size_t consumed = DecodeAms(src, available, static_cast<uint8_t *>(dest), outBytes);
      if (is16) ByteStreamToNative16(static_cast<uint8_t *>(dest), outBytes);
      return consumed;
    }
    case SampleEncoding::DeltaBytePairs:
      if (format.bits != 16 || !mono) return 0;
      return DecodeDeltaBytePairs(src, available, static_cast<int16_t *>(dest), length);
    default: break;
  }

  if (!PlainPcmSupported(format)) return 0;
  if (is16) return DecodePlain(format, src, available, static_cast<int16_t *>(dest), length);
  return DecodePlain(format, src, available, static_cast<int8_t *>(dest), length);
}

int16_t ConvertFloatSampleToInt16(float value) {
  double x = value;
  if (std::isnan(x)) return 0;
  x = std::clamp(x, -1.0, 1.0);
  const int32_t v = static_cast<int32_t>(x * 32768.0 * 2.0 + 1.0);
  const int32_t halved = v >= 0 ? v / 2 : -((-v + 1) / 2);  // arithmetic shift: rounds toward minus infinity
  return static_cast<int16_t>(std::clamp(halved, -32768, 32767));
}

namespace {

// The most stored bytes a decoder can consume for `length` frames, so that a sample read from a
// stream copies no more than its own data. Codings whose size is not fixed by the length (the
// Huffman ones) may use everything that remains.
uint64_t StoredBytesBound(const SampleFormat &format, SmpLength length, const FileCursor &cursor) {
  if (format.ToWord() == SampleFormats::Mono8Adpcm.ToWord()) return 16 + (uint64_t(length) + 1) / 2;
  switch (format.encoding) {
    case SampleEncoding::MdlHuffman:
    case SampleEncoding::DmfHuffman: return cursor.Remaining();
    case SampleEncoding::AmsPacked: {
      FileCursor header = cursor;
      header.SkipBytes(4);
      // The decoder wants at least 10 bytes even for an empty packed stream.
      return std::max<uint64_t>(10, 9 + uint64_t(header.ReadU32LE()));
    }
    case SampleEncoding::DeltaBytePairs: return uint64_t(length) * 2;
    default: return uint64_t(length) * format.NumChannels() * std::max<uint32_t>(format.bits / 8u, 1u);
  }
}

bool IsItCompressed(const SampleFormat &format) {
  return format.encoding == SampleEncoding::It214 || format.encoding == SampleEncoding::It215;
}

// Plain mono PCM decodes value by value (deltas carry only the last value), so a stream's sample
// can be copied and decoded a slice at a time: the copy stays small however long the sample.
bool DecodesInSlices(const SampleFormat &format) {
  if (format.layout != SampleLayout::Mono || !PlainPcmSupported(format)) return false;
  if (format.ToWord() == SampleFormats::Mono8Adpcm.ToWord()) return false;
  switch (format.encoding) {
    case SampleEncoding::Signed:
    case SampleEncoding::Unsigned:
    case SampleEncoding::Signed7:
    case SampleEncoding::Delta: return true;
    default: return false;
  }
}

template <typename T>
void CarryDelta(T *frames, size_t count, T last) {
  // The running sum wraps at the output width, so adding the previous slice's last value to
  // this slice's own sums gives the values one pass over the whole sample gives.
  for (size_t i = 0; i < count; i++)
    frames[i] = static_cast<T>(static_cast<uint32_t>(frames[i]) + static_cast<uint32_t>(last));
}

size_t ReadPlainMonoInSlices(SampleFormat format, SongSample &sample, FileCursor &cursor) {
  constexpr SmpLength kSliceFrames = 16384;
  const FileCursor::pos_type start = cursor.Position();
  const size_t storedBytes = std::max<uint32_t>(format.bits / 8u, 1u);
  const bool is16 = format.Is16BitOutput();
  std::vector<uint8_t> stored;
  size_t consumed = 0;
  SmpLength done = 0;
  while (done < sample.length) {
    const SmpLength frames = std::min<SmpLength>(kSliceFrames, sample.length - done);
    const uint8_t *data = nullptr;
    size_t available = 0;
    try {
      available = cursor.View(static_cast<FileCursor::pos_type>(frames * storedBytes), data, stored);
    } catch (const std::bad_alloc &) {
      break;  // the rest keeps its silent data, as when the data is missing
    }
    void *dest = is16 ? static_cast<void *>(sample.Data16() + done) : static_cast<void *>(sample.Data8() + done);
    const size_t got = DecodeSampleData(format, data, available, dest, frames);
    const SmpLength decoded = static_cast<SmpLength>(got / storedBytes);
    if (format.encoding == SampleEncoding::Delta && done > 0) {
      if (is16) CarryDelta(sample.Data16() + done, decoded, sample.Data16()[done - 1]);
      else CarryDelta(sample.Data8() + done, decoded, sample.Data8()[done - 1]);
    }
    consumed += got;
    done += decoded;
    cursor.SeekTo(static_cast<FileCursor::pos_type>(start + consumed));
    if (decoded < frames) break;
  }
  return consumed;
}

}  // namespace

size_t ReadSampleData(SampleFormat format, SongSample &sample, FileCursor &cursor) {
  if (sample.length == 0 || !cursor.Valid()) return 0;
  sample.length = std::min(sample.length, MAX_SAMPLE_LENGTH);

  sample.flags.set(SampleFlags::Is16Bit, format.bits >= 16);
  sample.flags.set(SampleFlags::Stereo, format.layout != SampleLayout::Mono);
  if (sample.AllocateData() == 0) {
    sample.length = 0;
    return 0;
  }
  const FileCursor::pos_type start = cursor.Position();

  if (const uint8_t *direct = cursor.DirectBytes()) {
    const FileCursor::pos_type size = cursor.Size();
    const size_t available = size > start ? size - start : 0;
    const size_t consumed =
        DecodeSampleData(format, available ? direct + start : nullptr, available, sample.data, sample.length);
    if (consumed <= available) cursor.SeekTo(static_cast<FileCursor::pos_type>(start + consumed));
    return consumed;
  }

  // A stream: only the sample's own bytes are read, never the whole file.
  if (IsItCompressed(format)) {
    if (format.layout > SampleLayout::StereoSplit || (format.bits != 8 && format.bits != 16)) return 0;
    const bool stereo = format.layout != SampleLayout::Mono;
    const bool it215 = format.encoding == SampleEncoding::It215;
    ItBlocksFromCursor blocks(cursor);
    if (format.bits == 8) return DecodeItCompressed(blocks, static_cast<int8_t *>(sample.data), sample.length, stereo, it215);
    return DecodeItCompressed(blocks, static_cast<int16_t *>(sample.data), sample.length, stereo, it215);
  }
  if (DecodesInSlices(format)) return ReadPlainMonoInSlices(format, sample, cursor);
  const uint64_t bound = std::min<uint64_t>(StoredBytesBound(format, sample.length, cursor), 0xFFFFFFFFu);
  std::vector<uint8_t> stored;
  const uint8_t *data = nullptr;
  size_t available = 0;
  try {
    available = cursor.View(static_cast<FileCursor::pos_type>(bound), data, stored);
  } catch (const std::bad_alloc &) {
    return 0;  // the sample keeps its silent data, as when the data is missing
  }
  const size_t consumed = DecodeSampleData(format, data, available, sample.data, sample.length);
  if (consumed <= available) cursor.SeekTo(static_cast<FileCursor::pos_type>(start + consumed));
  return consumed;
}

void SanitizeLoops(SongSample &sample) {
  sample.loopEnd = std::min(sample.loopEnd, sample.length);
  sample.sustainEnd = std::min(sample.sustainEnd, sample.length);
  if (sample.sustainStart >= sample.sustainEnd) {
    sample.sustainStart = sample.sustainEnd = 0;
    sample.flags.reset(SampleFlags::SustainLoop | SampleFlags::PingPongSustain);
  }
  if (sample.loopStart >= sample.loopEnd) {
    sample.loopStart = sample.loopEnd = 0;
    sample.flags.reset(SampleFlags::Loop | SampleFlags::PingPongLoop);
  }
}

int32_t LoopLookaheadBlockStart(const SongSample &sample) {
  // A loop that ends with the sample shares its first half with the real last frames.
  if (sample.loopEnd == sample.length && sample.length > 3) return static_cast<int32_t>(sample.length) - 8;
  return static_cast<int32_t>(sample.length) + 4;
}

namespace {

// Writes the 16 frames that playback meets around the end of a loop of n frames starting at
// loopStart: frame 7 is the loop's last frame, frames 0 ... 6 what came before it, frames 8 ... 15
// what follows it.
void WriteLoopLookahead(uint8_t *data, uint32_t frameBytes, int64_t blockStart, SmpLength loopStart, SmpLength n,
                        bool pingPong, bool itPingPongMode) {
  auto copy = [&](int64_t blockFrame, SmpLength loopPos) {
    std::memmove(data + (blockStart + blockFrame) * frameBytes, data + int64_t(loopStart + loopPos) * frameBytes,
                 frameBytes);
  };
  const SmpLength last = n - 1;
  // Forwards from the loop end.
  {
    SmpLength pos = last;
    bool backwards = false;
    for (int j = 8; j < 16; j++) {
      if (!backwards) {
        if (pos == last) {
          if (pingPong) {
            backwards = true;
            if (itPingPongMode && n >= 2) pos = n - 2;  // else the end frame is played twice
          } else {
            pos = 0;
          }
        } else {
          pos++;
        }
      } else {
        if (pos == 0) {
          backwards = false;  // turning round at the loop start repeats it
        } else {
          pos--;
        }
      }
      copy(j, pos);
    }
  }
  // Backwards from the loop end: what playback met before it.
  {
    SmpLength pos = last;
    bool forwardsInTime = true;  // the direction playback moved while arriving at pos
    copy(7, pos);
    for (int j = 6; j >= 0; j--) {
      if (forwardsInTime) {
        if (pos == 0) {
          if (pingPong) {
            forwardsInTime = false;  // it came from a turn at the loop start
          } else {
            pos = last;
          }
        } else {
          pos--;
        }
      } else {
        if (pos == last) {
          if (pingPong) {
            forwardsInTime = true;
            if (itPingPongMode && n >= 2) pos = n - 2;
          }
        } else {
          pos++;
        }
      }
      copy(j, pos);
    }
  }
}

// Loop of a sample as a voice plays it: the sustain loop while the key is held, else the loop.
void RefreshVoiceLoop(VoiceState &voice, const SongSample &sample) {
  const bool useSustain = sample.HasSustainLoop() && !voice.flags[VoiceFlags::KeyOff];
  const bool useLoop = !useSustain && sample.HasLoop();
  if (useSustain || useLoop) {
    voice.loopStart = useSustain ? sample.sustainStart : sample.loopStart;
    voice.loopEnd = useSustain ? sample.sustainEnd : sample.loopEnd;
    voice.length = voice.loopEnd;
    voice.flags.set(VoiceFlags::Loop);
    voice.flags.set(VoiceFlags::PingPongLoop,
                    sample.flags[useSustain ? SampleFlags::PingPongSustain : SampleFlags::PingPongLoop]);
  } else {
    voice.loopStart = 0;
    voice.loopEnd = sample.length;
    voice.length = sample.length;
    voice.flags.reset(VoiceFlags::Loop | VoiceFlags::PingPongLoop);
  }
  if (voice.position > voice.length) {
    voice.position = voice.loopStart;
    voice.flags.reset(VoiceFlags::Backwards);
  }
}

}  // namespace

bool PrepareSampleForPlayback(SongSample &sample, CSoundFile &song, bool updateVoices) {
  if (sample.length == 0 || !sample.HasData()) return false;
  SanitizeLoops(sample);

  if (updateVoices) {
    for (VoiceState &voice : song.m_Playback.voices) {
      if (voice.sample == &sample && voice.sampleData != nullptr) RefreshVoiceLoop(voice, sample);
    }
  }

  const uint32_t frameBytes = sample.GetBytesPerFrame();
  // The guard frames are written relative to the length: refuse a block that does not cover it
  // (a length or flags changed after the data was allocated).
  if ((uint64_t(sample.length) + SongSample::kPaddingFrames) * frameBytes > sample.GetAllocatedBytes()) return true;

  auto *data = static_cast<uint8_t *>(sample.data);
  const int64_t length = sample.length;
  for (int64_t i = 1; i <= 4; i++) {
    std::memcpy(data + (length - 1 + i) * frameBytes, data + (length - 1) * frameBytes, frameBytes);
    std::memcpy(data - i * frameBytes, data, frameBytes);
  }

  const bool itPingPong = song.m_PlaybackBehaviour[PlaybackBehaviour::ItPingPongMode];
  const int64_t blockStart = LoopLookaheadBlockStart(sample);
  if (sample.flags[SampleFlags::Loop] && sample.loopEnd > sample.loopStart) {
    WriteLoopLookahead(data, frameBytes, blockStart, sample.loopStart, sample.loopEnd - sample.loopStart,
                       sample.flags[SampleFlags::PingPongLoop], itPingPong);
  }
  if (sample.flags[SampleFlags::SustainLoop] && sample.sustainEnd > sample.sustainStart) {
    WriteLoopLookahead(data, frameBytes, blockStart + kLoopLookaheadFrames, sample.sustainStart,
                       sample.sustainEnd - sample.sustainStart, sample.flags[SampleFlags::PingPongSustain],
                       itPingPong);
  }
  return true;
}

}  // namespace Quarvel

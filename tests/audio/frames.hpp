// Planar test signals whose every sample is distinguishable, and their interleaved byte image.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace quarvel_test {

// Holds the same signal as float and as int16, one vector per channel, so that a test can feed a
// stream planar slices and compare the device's output with the interleaved bytes.
class planar_frames {
public:
  planar_frames(int channels, std::size_t frames) : f(channels), s(channels) {
    for (int c = 0; c < channels; ++c) {
      f[c].resize(frames);
      s[c].resize(frames);
      for (std::size_t i = 0; i < frames; ++i) {
        // Stays within -30000 to 30000, so it fits int16. Frame 1 of channel 0 gives -29963, frame
        // 0 of channel 1 gives -24997. A channel repeats only after 60001 frames, so lost or
        // shifted frames show up.
        const int v = static_cast<int>((i * 37 + static_cast<std::size_t>(c) * 5003) % 60001) - 30000;
        s[c][i] = static_cast<std::int16_t>(v);
        f[c][i] = static_cast<float>(v) / 32768.0f;
      }
    }
  }
  // The pointers refer to this object's own storage and carry no length; the caller must keep
  // offset plus the frames read within the signal.
  std::vector<const float *> float_slice(std::size_t offset) const {
    std::vector<const float *> r;
    for (const auto &ch : f)
      r.push_back(ch.data() + offset);
    return r;
  }
  std::vector<const std::int16_t *> int16_slice(std::size_t offset) const {
    std::vector<const std::int16_t *> r;
    for (const auto &ch : s)
      r.push_back(ch.data() + offset);
    return r;
  }
  // Every frame into a stream's write_frames, as float or as int16, in slices of `slice` frames.
  template <typename Stream> void write_all(Stream &stream, bool use_float, std::size_t slice = 1000) const {
    const std::size_t total = f.empty() ? 0 : f[0].size();
    for (std::size_t done = 0; done < total;) {
      // The last slice may be shorter; slice must be above zero or done would never advance.
      const std::size_t n = std::min<std::size_t>(slice, total - done);
      if (use_float)
        stream.write_frames(float_slice(done), n);
      else
        stream.write_frames(int16_slice(done), n);
      done += n;
    }
  }
  std::vector<std::uint8_t> interleaved_float_bytes() const { return interleave(f); }
  std::vector<std::uint8_t> interleaved_int16_bytes() const { return interleave(s); }

private:
  template <typename T>
  static std::vector<std::uint8_t> interleave(const std::vector<std::vector<T>> &planes) {
    std::vector<std::uint8_t> out;
    const std::size_t frames = planes.empty() ? 0 : planes[0].size();
    out.resize(frames * planes.size() * sizeof(T));
    std::uint8_t *p = out.data();
    // Frame by frame, then channel by channel, in the machine's own byte order.
    for (std::size_t i = 0; i < frames; ++i)
      for (const auto &ch : planes) {
        std::memcpy(p, &ch[i], sizeof(T));
        p += sizeof(T);
      }
    return out;
  }

  std::vector<std::vector<float>> f;
  std::vector<std::vector<std::int16_t>> s;
};

}  // namespace quarvel_test

#include "common/hostile_songs.hpp"

#include "common/mod_writer.hpp"
#include "common/s3m_writer.hpp"
#include "common/xm_writer.hpp"

namespace quarvel_test {

namespace {

// Row length at the default speed 6 and tempo 125, and at speed 1.
constexpr double kRow = 0.12;
constexpr double kFastRow = 0.02;

// A 4-row XM pattern played from three orders: loop start on row 0, loop end and a break or
// jump (effect letter D or B) on row 2.
std::vector<std::uint8_t> XmLoopAndBreak(std::uint8_t breakEffect) {
  XmWriter w;
  w.channels(2).speed(1).orders({0, 0, 0}).pattern(0, 4);
  w.cell(0, 0, 0, XmCell{.effect = 0xE, .param = 0x60});
  w.cell(0, 2, 0, XmCell{.effect = 0xE, .param = 0x6F});
  w.cell(0, 2, 1, XmCell{.effect = breakEffect, .param = 0x00});
  return w.build();
}

// One loop per channel, nested: channel c loops rows c .. 2n-1-c fifteen more times.
std::vector<std::uint8_t> XmNestedLoops(int channels) {
  XmWriter w;
  w.channels(static_cast<std::uint16_t>(channels)).speed(1).orders({0}).pattern(0, static_cast<std::uint16_t>(2 * channels));
  for (int c = 0; c < channels; c++) {
    w.cell(0, c, c, XmCell{.effect = 0xE, .param = 0x60});
    w.cell(0, 2 * channels - 1 - c, c, XmCell{.effect = 0xE, .param = 0x6F});
  }
  return w.build();
}

}  // namespace

std::vector<HostileSong> hostile_songs() {
  std::vector<HostileSong> songs;
  // The jump or break wins over the loop on its row (FastTracker 2's rule), so the loop
  // never plays its rows again: each order is played once (with the jump, orders 1 and 2 are
  // subsongs of their own).
  songs.push_back({"xm-loop-and-break", XmLoopAndBreak(0xD), 9 * kFastRow});
  songs.push_back({"xm-loop-and-jump", XmLoopAndBreak(0xB), 9 * kFastRow});
  // 16^5 passes of the innermost loop would take years; the loop guard ends the song after
  // 65,536 loop jumps.
  songs.push_back({"xm-nested-loops", XmNestedLoops(5), -1.0});

  // The first order entry names a pattern the file does not store; the second one plays.
  {
    ModWriter w("M.K.");
    w.orders({245, 0}).patterns(1);
    songs.push_back({"mod-missing-first-pattern", w.build(), 64 * kRow});
  }
  {
    S3mWriter w;
    w.orders({5, 0}).numPatterns(1);
    songs.push_back({"s3m-missing-first-pattern", w.build(), 64 * kRow});
  }
  {
    // XM: an unsaved pattern is 64 empty rows.
    XmWriter w;
    w.orders({5, 0}).numPatterns(1).pattern(0, 64);
    songs.push_back({"xm-missing-first-pattern", w.build(), 2 * 64 * kRow});
  }
  // A loop end on row 31 without a loop start, in a pattern played twice: the first visit
  // loops back to row 0; the finished loop leaves its start on row 32, so the second visit's
  // loop goes on from there (no row is played again).
  {
    ModWriter w("M.K.");
    w.orders({0, 0}).effect(0, 31, 0, 0xE, 0x61);
    songs.push_back({"mod-loop-end-without-start", w.build(), (64 + 32 + 64) * kRow});
  }
  return songs;
}

}  // namespace quarvel_test

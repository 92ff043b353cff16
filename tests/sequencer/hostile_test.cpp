// Hostile songs: jumps, breaks and loops that try to keep playback or the walk going forever,
// markers only, positions out of range. Everything must end, and (for songs without loops or
// tempo slides) the walk must still agree with playback.
#include <cmath>
#include <random>

#include "common/engine_access.hpp"
#include "sequencer/sequencer_support.hpp"

namespace seqtest {
namespace {

// A trace this long counts as playback that does not end.
constexpr size_t kMaxTicks = 400000;

// Walks the song every way and plays it; fails when anything does not end.
void ExpectEverythingEnds(CSoundFile& song, bool playbackMustEnd = true) {
  // Besides the whole song and its subsongs, the walk gets a time and a position that a song may
  // not reach, and starts beyond the order list and the pattern. It then has to stop on its own
  // account instead of on finding its target.
  for (const LengthTarget& t : {LengthTarget::Whole(), LengthTarget::Subsongs(), LengthTarget::AtTime(1e9),
                                LengthTarget::AtPosition(0xFFF0, 7), LengthTarget::Whole().From(0xFFFF, 0xFFFFFFFF),
                                LengthTarget::Whole().From(0, 5000)}) {
    const auto results = song.WalkSong(AdjustMode::NoAdjust, t);
    ASSERT_FALSE(results.empty());
    for (const LengthResult& r : results) {
      EXPECT_TRUE(std::isfinite(r.duration));
      EXPECT_GE(r.duration, 0.0);
    }
  }
  // The outcome of this walk is not checked; it has to return. Start then sets up a new playback,
  // so the trace does not go on from where the walk left the song.
  song.WalkSong(AdjustMode::Adjust, LengthTarget::AtTime(3.0));
  Start(song);
  // Songs that may run very long are traced for 20000 ticks and no verdict is drawn from the
  // length. For the others the limit is what makes an endless song visible: the trace is cut at
  // kMaxTicks, so a shorter one has ended.
  const auto trace = TraceTicks(song, playbackMustEnd ? kMaxTicks : 20000);
  if (playbackMustEnd) {
    EXPECT_LT(trace.size(), kMaxTicks) << "playback did not end";
  }
}

struct HostileCase {
  const char* name;
  std::function<std::unique_ptr<CSoundFile>()> make;
};

// Takes a plain reference because chained builder calls hand back the builder itself. A temporary
// at the start of such a chain lives until the end of the full expression, which is after build()
// has returned.
std::unique_ptr<CSoundFile> Build(SongBuilder& b) { return b.build(); }

std::vector<CellSpec> EveryRow(ROWINDEX rows, CHANNELINDEX channel, Cmd cmd, uint8_t param) {
  std::vector<CellSpec> cells;
  for (ROWINDEX r = 0; r < rows; r++) cells.push_back(Fx(r, channel, cmd, param));
  return cells;
}

std::vector<HostileCase> HostileCases() {
  using B = SongBuilder;
  return {
      {"every row jumps to its own order", [] { return Build(B(ModuleType::MOD, 4).pattern(0, 64, EveryRow(64, 0, Cmd::PositionJump, 0))); }},
      {"every row breaks into the same pattern again", [] {
         return Build(B(ModuleType::IT, 4).pattern(0, 8, EveryRow(8, 1, Cmd::PatternBreak, 3)).orders({0, 0, 0}));
       }},
      {"two orders jump to each other", [] {
         return Build(B(ModuleType::S3M, 2)
                          .pattern(0, 4, {Fx(0, 0, Cmd::PositionJump, 1)})
                          .pattern(1, 4, {Fx(0, 0, Cmd::PositionJump, 0)}));
       }},
      {"loops on every row of every channel (MOD)", [] {
         B b(ModuleType::MOD, 4);
         std::vector<CellSpec> cells;
         // The parameters run from 0x61 to 0x6F, counts of 1 to 15. None is 0x60, so no cell sets
         // a loop start.
         for (CHANNELINDEX c = 0; c < 4; c++)
           for (ROWINDEX r = 0; r < 64; r++) cells.push_back(Fx(r, c, Cmd::ModExtended, uint8_t(0x61 + (r + c) % 15)));
         b.speed(1).pattern(0, 64, cells);
         return Build(b);
       }},
      {"loops on every row without moving the start (XM)", [] {
         B b(ModuleType::XM, 2);
         b.speed(1).pattern(0, 16, EveryRow(16, 0, Cmd::ModExtended, 0x6F));
         return Build(b);
       }},
      {"loop and jump back on the same row", [] {
         // Row 2 ends a loop of 15 repeats and also jumps to order 0, the order being played, so
         // both commands lead back to rows that were played already.
         return Build(B(ModuleType::IT, 2).pattern(
             0, 4, {Fx(0, 0, Cmd::S3mExtended, 0xB0), Fx(2, 0, Cmd::S3mExtended, 0xBF), Fx(2, 1, Cmd::PositionJump, 0)}));
       }},
      {"long pattern delays everywhere", [] {
         // A delay of 15 plays a row 16 times: 31 * 16 = 496 ticks a row, 31744 for the 64 rows,
         // still well below kMaxTicks.
         return Build(B(ModuleType::MOD, 1).speed(31).pattern(0, 64, EveryRow(64, 0, Cmd::ModExtended, 0xEF)));
       }},
      {"break rows past every pattern", [] {
         // Taken together, the break and its three extensions would make row 0xFFFFFFFF, the
         // largest 32-bit number, where adding 1 wraps to 0.
         return Build(B(ModuleType::IT, 1)
                          .pattern(0, 4, {Fx(0, 0, Cmd::PatternBreak, 0xFF), Fx(1, 0, Cmd::ParameterExtension, 0xFF),
                                          Fx(2, 0, Cmd::ParameterExtension, 0xFF), Fx(3, 0, Cmd::ParameterExtension, 0xFF)})
                          .pattern(1, 4, EveryRow(4, 0, Cmd::PatternBreak, 200)));
       }},
      {"jump into the unused tail of the order list", [] {
         return Build(B(ModuleType::IT, 1).pattern(0, 4, {Fx(1, 0, Cmd::PositionJump, 200)}).restart(0));
       }},
      {"markers and missing patterns only", [] {
         // Pattern 0 exists, but after the list is rewritten no entry names it. What is left is
         // skip markers, the numbers 77 and 0xFFFD, for which no pattern was made, and stop
         // markers up to entry 255.
         auto song = Build(B(ModuleType::IT, 1).pattern(0, 4));
         song->Order().assign(256, ORDER_STOP);
         song->Order()[0] = ORDER_SKIP;
         song->Order()[1] = 77;
         song->Order()[2] = 0xFFFD;
         song->Order()[3] = ORDER_SKIP;
         return song;
       }},
      {"restart order on a marker", [] {
         auto song = Build(B(ModuleType::IT, 1).pattern(0, 4).orders({0, ORDER_SKIP, ORDER_SKIP}));
         song->m_RestartOrder = 2;
         return song;
       }},
      {"restart order past the list", [] {
         auto song = Build(B(ModuleType::IT, 1).pattern(0, 4));
         song->m_RestartOrder = 0xFFFE;
         song->m_RepeatCount = 2;
         return song;
       }},
      {"all subsongs over many order lists of markers", [] {
         B b(ModuleType::QVLM, 1);
         b.pattern(0, 2).orders({ORDER_SKIP, 0}).flag(SongFlags::PlayAllSubsongs);
         b.configure([](CSoundFile& s) {
           // Lists 1 to 49 hold one entry each: pattern 0 where the index divides by 3, 16 lists
           // in all, and a skip marker elsewhere. The search for the next subsong has to get past
           // up to two empty lists in a row. If a list cannot be added, the song keeps those it
           // has.
           for (int i = 1; i < 50; i++) {
             if (!s.m_OrderLists.AddSequence()) break;
             s.m_OrderLists(static_cast<SEQUENCEINDEX>(i)).clear();
             s.m_OrderLists(static_cast<SEQUENCEINDEX>(i)).push_back(i % 3 == 0 ? PATTERNINDEX(0) : ORDER_SKIP);
           }
         });
         return Build(b);
       }},
      {"speed zero in the playback state", [] {
         auto song = Build(B(ModuleType::IT, 1).pattern(0, 4));
         song->m_DefaultSpeed = 0;
         return song;
       }},
      {"one row that loops on itself in S3M", [] {
         // The song's one row is loop start and loop end at once, which works because S3M shares
         // the start between channels 0 and 1. The loop asks for 15 repeats.
         return Build(B(ModuleType::S3M, 2).pattern(0, 1, {Fx(0, 0, Cmd::S3mExtended, 0xB0), Fx(0, 1, Cmd::S3mExtended, 0xBF)}));
       }},
  };
}

TEST(Hostile, EverythingEnds) {
  for (const HostileCase& c : HostileCases()) {
    SCOPED_TRACE(c.name);
    auto song = c.make();
    Start(*song);
    ExpectEverythingEnds(*song);
  }
}

TEST(Hostile, GarbagePositionsInThePlaybackStateAreSurvived) {
  auto song = Build(SongBuilder(ModuleType::IT, 2).pattern(0, 4).pattern(1, 4));
  Start(*song);
  // These values go in after Start, which would overwrite them. nextRow is 16 below the 32-bit
  // limit, so adding to it soon wraps, and the orders and the pattern number lie far outside the
  // two-pattern song.
  PlaybackState& ps = quarvel_test::playback(*song);
  ps.nextOrder = 0xFFFF;
  ps.nextRow = 0xFFFFFFF0;
  ps.order = 0xFFFE;
  ps.pattern = 0xFFFF;
  ps.queuedOrder = 0x7777;
  song->m_RowOverflow = true;
  const auto trace = TraceTicks(*song, 1000);
  EXPECT_LT(trace.size(), 1000u);
}

// Random songs of breaks, jumps, delays, speed and tempo changes (no loops, no slides):
// every row is played at most once, so playback ends, and the walk agrees with it.
TEST(Hostile, RandomFlowSongsEndAndTheWalkAgreesWithPlayback) {
  // The fixed seed and the plain remainder in pick give the same songs on each run and platform;
  // the standard fixes the output of mt19937 but not that of its distributions.
  std::mt19937 rng(12345);
  auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  for (int songIndex = 0; songIndex < 150; songIndex++) {
    SCOPED_TRACE(songIndex);
    const ModuleType type = pick(2) ? ModuleType::IT : ModuleType::S3M;
    SongBuilder b(type, 3);
    b.speed(1 + pick(8)).tempo(60 + pick(150));
    const PATTERNINDEX patterns = static_cast<PATTERNINDEX>(1 + pick(6));
    for (PATTERNINDEX p = 0; p < patterns; p++) {
      const ROWINDEX rows = 1 + pick(24);
      std::vector<CellSpec> cells;
      for (ROWINDEX r = 0; r < rows; r++) {
        for (CHANNELINDEX c = 0; c < 3; c++) {
          if (pick(6) != 0) continue;
          switch (pick(6)) {
            // Targets can miss: break rows go up to 29 while patterns have at most 24 rows, and
            // jumps go up to order 11 while the list has at most 10 entries before its stop
            // markers.
            case 0: cells.push_back(Fx(r, c, Cmd::PatternBreak, uint8_t(pick(30)))); break;
            case 1: cells.push_back(Fx(r, c, Cmd::PositionJump, uint8_t(pick(12)))); break;
            case 2: cells.push_back(Fx(r, c, Cmd::S3mExtended, uint8_t(0xE0 + pick(4)))); break;
            case 3: cells.push_back(Fx(r, c, Cmd::S3mExtended, uint8_t(0x60 + pick(4)))); break;
            case 4: cells.push_back(Fx(r, c, Cmd::Speed, uint8_t(pick(10)))); break;
            // At least 32, because a smaller tempo parameter is a slide, which this test leaves
            // out.
            default: cells.push_back(Fx(r, c, Cmd::Tempo, uint8_t(32 + pick(200)))); break;
          }
        }
      }
      b.pattern(p, rows, cells);
    }
    std::vector<PATTERNINDEX> orders;
    const size_t numOrders = 1 + pick(10);
    for (size_t i = 0; i < numOrders; i++) {
      const uint32_t k = pick(10);
      // On average one entry in ten is a skip marker and one names a pattern 1 to 3 past the last,
      // which does not exist; the rest are playable.
      orders.push_back(k == 0 ? ORDER_SKIP : k == 1 ? PATTERNINDEX(patterns + pick(3)) : PATTERNINDEX(pick(patterns)));
    }
    auto song = b.build();
    song->Order().assign(256, ORDER_STOP);
    for (size_t i = 0; i < orders.size(); i++) song->Order()[static_cast<ORDERINDEX>(i)] = orders[i];
    Start(*song, 8000);

    const double seconds = WalkDuration(*song);
    const uint64_t frames = RenderAll(*song, 8000ull * 3600);
    // The 800 extra frames are the 100 ms fade at 8000 Hz. The one-hour cap on the render lets a
    // song that does not end fail the comparison instead of hanging.
    EXPECT_EQ(frames, static_cast<uint64_t>(std::llround(seconds * 8000)) + 800);
  }
}

// Random songs with loops and slides too: the walk ends and playback does no harm.
TEST(Hostile, RandomSongsWithLoopsEnd) {
  std::mt19937 rng(777);
  auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  const ModuleType types[] = {ModuleType::MOD, ModuleType::XM, ModuleType::S3M, ModuleType::IT, ModuleType::QVLM};
  for (int songIndex = 0; songIndex < 100; songIndex++) {
    SCOPED_TRACE(songIndex);
    const ModuleType type = types[pick(5)];
    SongBuilder b(type, 4);
    b.speed(1 + pick(4));
    for (PATTERNINDEX p = 0; p < 3; p++) {
      const ROWINDEX rows = 1 + pick(12);
      std::vector<CellSpec> cells;
      for (ROWINDEX r = 0; r < rows; r++) {
        for (CHANNELINDEX c = 0; c < 4; c++) {
          if (pick(4) != 0) continue;
          switch (pick(7)) {
            case 0: cells.push_back(Fx(r, c, Cmd::PatternBreak, uint8_t(pick(16)))); break;
            case 1: cells.push_back(Fx(r, c, Cmd::PositionJump, uint8_t(pick(5)))); break;
            case 2: cells.push_back(Fx(r, c, Cmd::ModExtended, uint8_t(0x60 + pick(16)))); break;
            case 3: cells.push_back(Fx(r, c, Cmd::S3mExtended, uint8_t(0xB0 + pick(16)))); break;
            // The full range takes in parameters below 32, so tempo slides occur here.
            case 4: cells.push_back(Fx(r, c, Cmd::Tempo, uint8_t(pick(256)))); break;
            case 5: cells.push_back(Fx(r, c, Cmd::ModExtended, uint8_t(0xE0 + pick(16)))); break;
            default: cells.push_back(Fx(r, c, Cmd::S3mExtended, uint8_t(0xE0 + pick(16)))); break;
          }
        }
      }
      b.pattern(p, rows, cells);
    }
    b.orders({0, 1, 2, PATTERNINDEX(pick(3)), ORDER_SKIP, 1});
    auto song = b.build();
    Start(*song, 8000);
    // Loops on several channels can legitimately run for a very long time.
    ExpectEverythingEnds(*song, false);
  }
}

}  // namespace
}  // namespace seqtest

namespace seqtest {
namespace {

// Random songs of loops (also nested, also beside breaks and jumps on their row), pattern
// delays, breaks, jumps, speed and tempo changes in every tracker family: the walk plays the
// loops with playback's rules, so it agrees with playback to the frame.
TEST(Hostile, RandomLoopSongsEndAndTheWalkAgreesWithPlayback) {
  std::mt19937 rng(4242);
  auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  const ModuleType types[] = {ModuleType::MOD, ModuleType::XM, ModuleType::S3M, ModuleType::IT};
  for (int songIndex = 0; songIndex < 200; songIndex++) {
    SCOPED_TRACE(songIndex);
    const ModuleType type = types[pick(4)];
    const bool modLike = type == ModuleType::MOD || type == ModuleType::XM;
    const Cmd ext = modLike ? Cmd::ModExtended : Cmd::S3mExtended;
    const uint8_t loop = modLike ? 0x60 : 0xB0;
    SongBuilder b(type, 3);
    b.speed(1 + pick(4)).tempo(60 + pick(150));
    const PATTERNINDEX patterns = static_cast<PATTERNINDEX>(1 + pick(4));
    for (PATTERNINDEX p = 0; p < patterns; p++) {
      const ROWINDEX rows = 1 + pick(10);
      std::vector<CellSpec> cells;
      for (ROWINDEX r = 0; r < rows; r++) {
        for (CHANNELINDEX c = 0; c < 3; c++) {
          if (pick(3) != 0) continue;
          switch (pick(8)) {
            case 0: cells.push_back(Fx(r, c, Cmd::PatternBreak, uint8_t(pick(12)))); break;
            case 1: cells.push_back(Fx(r, c, Cmd::PositionJump, uint8_t(pick(6)))); break;
            case 2: cells.push_back(Fx(r, c, ext, uint8_t(0xE0 + pick(3)))); break;
            case 3: cells.push_back(Fx(r, c, Cmd::Speed, uint8_t(pick(6)))); break;
            case 4: cells.push_back(Fx(r, c, Cmd::Tempo, uint8_t(32 + pick(200)))); break;
            case 5: cells.push_back(Fx(r, c, ext, loop)); break;
            // Two of the eight picks land here against one for the loop start, so loop ends often
            // have no start of their own. Counts stay between 1 and 3, which keeps nested loops
            // short enough to render in full.
            default: cells.push_back(Fx(r, c, ext, uint8_t(loop + 1 + pick(3)))); break;
          }
        }
      }
      b.pattern(p, rows, cells);
    }
    std::vector<PATTERNINDEX> orders;
    const size_t numOrders = 1 + pick(6);
    for (size_t i = 0; i < numOrders; i++) orders.push_back(pick(8) == 0 ? ORDER_SKIP : PATTERNINDEX(pick(patterns)));
    auto song = b.build();
    song->Order().assign(256, ORDER_STOP);
    for (size_t i = 0; i < orders.size(); i++) song->Order()[static_cast<ORDERINDEX>(i)] = orders[i];
    Start(*song, 8000);

    const double seconds = WalkDuration(*song);
    // Nested loops multiply, so the cap is 24 hours here, against one hour in the test without
    // loops.
    const uint64_t frames = RenderAll(*song, 8000ull * 3600 * 24);
    EXPECT_EQ(frames, static_cast<uint64_t>(std::llround(seconds * 8000)) + 800);
  }
}

}  // namespace
}  // namespace seqtest

// MO3 files through the external decoder library: what happens without it, and with a stand-in
// library (built by the test) in each of the forms the real one comes in.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/mod_writer.hpp"
#include "common/packers.hpp"
#include "containers/fake_unmo3.hpp"
#include "soundlib/model/Sndfile.h"
#include "support/FileCursor.h"
#include "support/Logging.h"
#include "support/TextConversion.h"

using namespace Quarvel;
using quarvel_test::Bytes;
using quarvel_test::FakeUnmo3;

namespace {

// This is compared with the logged text as a whole, so a change of the loader's wording has to be
// repeated here.
constexpr const char* kMissing = "Loading MO3 file failed because the unmo3 library could not be loaded.";

// The title and the data of sample 1 are what later tests look for to tell that the decoded
// module, samples included, was loaded.
Bytes DemoMod() {
  return quarvel_test::ModWriter("M.K.")
      .title("decoded")
      .sample(1, quarvel_test::ModSampleSpec::square(64).looped(0, 64))
      .note(0, 0, 0, 61, 1)
      .build();
}

struct Message {
  LogLevel level;
  std::string text;
};

class CapturingLog : public ILog {
 public:
  void AddToLog(LogLevel level, const std::wstring& text) const override { messages.push_back({level, ToUTF8(text)}); }
  // Mutable because the logging interface declares AddToLog const, yet each message has to be
  // kept.
  mutable std::vector<Message> messages;
};

struct Loaded {
  std::unique_ptr<CSoundFile> song = std::make_unique<CSoundFile>();
  CapturingLog log;
  bool accepted = false;
};

std::unique_ptr<Loaded> LoadMo3(const Bytes& file, LoadFlags flags = LoadFlags::LoadComplete) {
  // The song is given a pointer to the log beside it. Holding both in one heap object keeps that
  // address unchanged when the result is returned.
  auto result = std::make_unique<Loaded>();
  result->song->SetCustomLog(&result->log);
  FileCursor cursor = FileCursor::FromMemory(file.data(), file.size());
  // This calls the MO3 reader directly, so the outcome does not depend on other readers; the tests
  // of the whole load use LoadModule instead.
  result->accepted = result->song->LoadMO3(cursor, flags);
  return result;
}

// Only the given directory is searched for component libraries.
Quarvel::LibrarySearchDirectories Only(const std::filesystem::path& dir) { return {{dir.string()}, {}}; }

}  // namespace

TEST(Mo3, WithoutTheDecoderTheFileIsRejectedWithAnError) {
  const auto empty = std::filesystem::temp_directory_path();
  quarvel_test::ScopedLibraryDirectories dirs(Only(empty / "no-such-directory"));
  const Bytes file = quarvel_test::fake_mo3(DemoMod());
  const auto loaded = LoadMo3(file);
  EXPECT_FALSE(loaded->accepted);
  // Exactly one message: the missing library is reported once, with nothing added to it.
  ASSERT_EQ(loaded->log.messages.size(), 1u);
  EXPECT_EQ(loaded->log.messages[0].level, LogError);
  EXPECT_EQ(loaded->log.messages[0].text, kMissing);

  // The header check needs no decoder, and says nothing.
  const auto checked = LoadMo3(file, LoadFlags::HeaderOnly);
  EXPECT_TRUE(checked->accepted);
  EXPECT_TRUE(checked->log.messages.empty());
}

TEST(Mo3, WithoutTheDecoderTheWholeLoadFails) {
  quarvel_test::ScopedLibraryDirectories dirs(Only("/nonexistent"));
  const Bytes file = quarvel_test::fake_mo3(DemoMod());
  auto song = std::make_unique<CSoundFile>();
  CapturingLog log;
  song->SetCustomLog(&log);
  EXPECT_FALSE(song->LoadModule(FileCursor::FromMemory(file.data(), file.size())));
  // Here just the first message is checked, as the whole load may log more after it.
  ASSERT_FALSE(log.messages.empty());
  EXPECT_EQ(log.messages[0].text, kMissing);
}

TEST(Mo3, HeaderRules) {
  const Bytes mod = DemoMod();
  // The size field has to be at least 423, tested on both sides of the limit. The 11-byte file has
  // a size field of 65535, so it is refused for being one byte short of the 12-byte header.
  const struct {
    const char* name;
    Bytes file;
    bool accepted;
  } cases[] = {
      {"size field 423", quarvel_test::fake_mo3(mod, 5, 423), true},
      {"size field 422", quarvel_test::fake_mo3(mod, 5, 422), false},
      {"other tag", [&] { Bytes b = quarvel_test::fake_mo3(mod); b[2] = '4'; return b; }(), false},
      {"11 bytes", Bytes{'M', 'O', '3', 5, 0xFF, 0xFF, 0, 0, 0, 0, 0}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LoadMo3(c.file, LoadFlags::HeaderOnly)->accepted, c.accepted);
  }
}

// The stand-in library of one form, the only place searched.
class StandInDecoder {
 public:
  explicit StandInDecoder(FakeUnmo3 form) : dir_(quarvel_test::fake_unmo3_directory(form)) {
    // Without a built library the probe stays null and ready() answers false, which makes the
    // tests skip instead of fail.
    if (dir_.empty()) return;
    // The search directories stay replaced as long as this object lives, and the earlier ones come
    // back when it is destroyed.
    dirs_ = std::make_unique<quarvel_test::ScopedLibraryDirectories>(Only(dir_));
    probe_ = std::make_unique<quarvel_test::FakeUnmo3Probe>(dir_);
  }
  bool ready() const { return probe_ && probe_->loaded(); }
  // Call this after ready() has answered true; before that there may be no probe to refer to.
  const quarvel_test::FakeUnmo3Probe& probe() const { return *probe_; }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<quarvel_test::ScopedLibraryDirectories> dirs_;
  std::unique_ptr<quarvel_test::FakeUnmo3Probe> probe_;
};

// A macro and not a function, because GTEST_SKIP returns from the function it stands in. It
// therefore has to be used directly in a test body or in SetUp.
#define REQUIRE_STAND_IN(decoder) \
  if (!(decoder).ready()) GTEST_SKIP() << "no C compiler to build the stand-in decoder library"

TEST(Mo3, LibraryThatCannotTakeItsBuffersBackIsNotUsed) {
  StandInDecoder decoder(FakeUnmo3::WithoutFree);
  REQUIRE_STAND_IN(decoder);
  const auto loaded = LoadMo3(quarvel_test::fake_mo3(DemoMod()));
  EXPECT_FALSE(loaded->accepted);
  // The missing function must be noticed before decoding, since a decoded buffer could not be
  // given back. To the user this looks the same as having no library.
  EXPECT_EQ(decoder.probe().decode_calls(), 0);
  ASSERT_EQ(loaded->log.messages.size(), 1u);
  EXPECT_EQ(loaded->log.messages[0].text, kMissing);
}

// Both forms of the decoder: with a version function it takes a flags argument, without one
// it is the older two-argument decoder.
class Mo3Decoder : public ::testing::TestWithParam<FakeUnmo3> {
 protected:
  void SetUp() override {
    // The tests expect exact call counts, so each one creates its own decoder and relies on the
    // counters starting from zero.
    decoder_ = std::make_unique<StandInDecoder>(GetParam());
    // A skip inside SetUp also keeps the test body from running, so the bodies can use probe()
    // without checking again.
    REQUIRE_STAND_IN(*decoder_);
  }
  const quarvel_test::FakeUnmo3Probe& probe() const { return decoder_->probe(); }
  std::unique_ptr<StandInDecoder> decoder_;
};

TEST_P(Mo3Decoder, DecodedModuleLoadsAndTheBufferGoesBack) {
  const auto loaded = LoadMo3(quarvel_test::fake_mo3(DemoMod()));
  ASSERT_TRUE(loaded->accepted);
  EXPECT_TRUE(loaded->log.messages.empty());
  // The type comes from the decoded module, while the container records how it was packed.
  EXPECT_EQ(loaded->song->GetType(), ModuleType::MOD);
  EXPECT_EQ(loaded->song->GetContainerType(), ContainerType::MO3);
  EXPECT_EQ(loaded->song->m_SongName, "decoded");
  EXPECT_EQ(probe().decode_calls(), 1);
  EXPECT_EQ(probe().outstanding_buffers(), 0);
  // 0 asks for the samples too; -1 marks a call of the two-argument form.
  EXPECT_EQ(probe().last_flags(), GetParam() == FakeUnmo3::WithVersion ? 0 : -1);
}

TEST_P(Mo3Decoder, ThroughTheWholeLoad) {
  const Bytes file = quarvel_test::fake_mo3(DemoMod());
  auto song = std::make_unique<CSoundFile>();
  ASSERT_TRUE(song->LoadModule(FileCursor::FromMemory(file.data(), file.size())));
  EXPECT_EQ(song->GetContainerType(), ContainerType::MO3);
  EXPECT_TRUE(song->GetSample(1).HasData());
  EXPECT_EQ(probe().outstanding_buffers(), 0);
}

TEST_P(Mo3Decoder, SkippingSamplesTellsTheDecoderThatTakesFlags) {
  const auto loaded = LoadMo3(quarvel_test::fake_mo3(DemoMod()), LoadFlags::Patterns);
  EXPECT_TRUE(loaded->accepted);
  // The flag value 1 asks the decoder to leave out samples. The two-argument form cannot be told,
  // so there the loader itself has to leave the sample empty, as the last check requires for both
  // forms.
  EXPECT_EQ(probe().last_flags(), GetParam() == FakeUnmo3::WithVersion ? 1 : -1);
  EXPECT_FALSE(loaded->song->GetSample(1).HasData());
}

TEST_P(Mo3Decoder, DecoderFailureRejectsSilently) {
  // The failure is requested through the argument that otherwise holds the version byte.
  const auto loaded = LoadMo3(quarvel_test::fake_mo3(DemoMod(), quarvel_test::kFakeMo3Fail));
  EXPECT_FALSE(loaded->accepted);
  EXPECT_TRUE(loaded->log.messages.empty());
  EXPECT_EQ(probe().decode_calls(), 1);
  EXPECT_EQ(probe().outstanding_buffers(), 0);  // and the file it was given is not handed back
}

TEST_P(Mo3Decoder, DecodedDataThatIsNoModuleIsRejectedAndReleased) {
  const auto loaded = LoadMo3(quarvel_test::fake_mo3(Bytes(1000, 0x7F)));
  EXPECT_FALSE(loaded->accepted);
  // Decoding succeeds here and the readers then refuse the result, so the song must not keep MO3
  // as its container. The buffer has to go back on this path too.
  EXPECT_EQ(loaded->song->GetContainerType(), ContainerType::None);
  EXPECT_EQ(probe().decode_calls(), 1);
  EXPECT_EQ(probe().outstanding_buffers(), 0);
}

TEST_P(Mo3Decoder, HeaderCheckLeavesTheDecoderAlone) {
  EXPECT_TRUE(LoadMo3(quarvel_test::fake_mo3(DemoMod()), LoadFlags::HeaderOnly)->accepted);
  EXPECT_EQ(probe().decode_calls(), 0);
}

INSTANTIATE_TEST_SUITE_P(Forms, Mo3Decoder, ::testing::Values(FakeUnmo3::WithVersion, FakeUnmo3::WithoutVersion),
                         [](const auto& info) {
                           // Test name suffixes may hold letters, digits and underscores, so the
                           // two forms are spelled out as words.
                           return std::string(info.param == FakeUnmo3::WithVersion ? "ThreeArguments" : "TwoArguments");
                         });

// The macro record: layout, defaults, clearing, clean-up of stored texts, old letter forms.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "soundlib/engine/MIDIMacros.h"

using namespace Quarvel;

namespace {

// The 32 bytes of a text, so that garbage after the NUL is visible too.
std::string Bytes(const char* text) { return std::string(text, MacroSet::kMacroLength); }
std::string Padded(const std::string& s) { return s + std::string(MacroSet::kMacroLength - s.size(), '\0'); }

}  // namespace

TEST(MacroSet, RecordLayoutIsTheStoredOne) {
  MacroSet set;
  const char* record = reinterpret_cast<const char*>(&set);
  EXPECT_EQ(set.Global(0) - record, 0);
  EXPECT_EQ(set.Parametered(0) - record, 288);
  EXPECT_EQ(set.Fixed(0) - record, 800);
  EXPECT_EQ(set.Text(0), set.Global(0));
  EXPECT_EQ(set.Text(9), set.Parametered(0));
  EXPECT_EQ(set.Text(25), set.Fixed(0));
  EXPECT_EQ(set.Text(152), set.Fixed(127));
}

TEST(MacroSet, DefaultsReplaceEveryByte) {
  MacroSet set;
  std::memset(static_cast<void*>(&set), 'Q', sizeof(set));
  set.ResetToDefaults();
  const struct {
    size_t index;
    const char* text;
  } defaults[] = {
      {0, "FF"},          {1, "FC"},       {2, ""},         {3, "9c n v"},   {4, "9c n 0"},
      {5, ""},            {6, ""},         {7, ""},         {8, "Cc p"},     {9, "F0F000z"},
      {10, ""},           {24, ""},        {25, "F0F00100"}, {26, "F0F00108"}, {27, "F0F00110"},
      {35, "F0F00150"},   {40, "F0F00178"}, {41, ""},       {152, ""},
  };
  for (const auto& d : defaults) EXPECT_EQ(Bytes(set.Text(d.index)), Padded(d.text)) << d.index;
  // Nothing of the old content is left anywhere.
  for (size_t t = 0; t < MacroSet::kNumTexts; t++) {
    const std::string bytes = Bytes(set.Text(t));
    EXPECT_EQ(bytes.find('Q'), std::string::npos) << t;
    EXPECT_EQ(bytes, Padded(bytes.c_str())) << t;
  }
  // The fixed macros 0..15 step the resonance by 8.
  for (unsigned i = 0; i < 16; i++) {
    char expected[16];
    std::snprintf(expected, sizeof(expected), "F0F001%02X", i * 8);
    EXPECT_STREQ(set.Fixed(i), expected);
  }
}

TEST(MacroSet, ClearingKeepsTheGlobalMacros) {
  MacroSet set;
  set.ClearZxxMacros();
  EXPECT_STREQ(set.Global(MacroSet::MIDIOUT_NOTEON), "9c n v");
  for (size_t t = MacroSet::kNumGlobal; t < MacroSet::kNumTexts; t++) EXPECT_EQ(Bytes(set.Text(t)), Padded("")) << t;
}

TEST(MacroSet, NormalisingTerminatesAndZeroesTheTail) {
  MacroSet set;
  std::memset(set.Global(2), 'A', MacroSet::kMacroLength);         // no NUL at all
  std::memcpy(set.Parametered(3), "F0F000z\0junk", 12);           // junk after the NUL
  std::memset(set.Fixed(127), '7', MacroSet::kMacroLength);
  set.Fixed(127)[0] = '\0';                                        // empty text, junk behind it
  set.NormaliseTexts();
  EXPECT_EQ(Bytes(set.Global(2)), Padded(std::string(31, 'A')));
  EXPECT_EQ(Bytes(set.Parametered(3)), Padded("F0F000z"));
  EXPECT_EQ(Bytes(set.Fixed(127)), Padded(""));
  EXPECT_STREQ(set.Fixed(1), "F0F00108");  // intact texts stay as they are
}

TEST(MacroSet, OldLetterFormsAreConverted) {
  const struct {
    const char* before;
    const char* after;
  } cases[] = {
      {"f0f001x", "F0F001z"}, {"abcdef", "ABCDEF"}, {"9K n v", "9c n v"}, {"9k", "9c"},
      {"XxYy", "zzzz"},       {"F0F000z", "F0F000z"}, {"n u p", "n u p"}, {"g h", "g h"},
  };
  for (const auto& c : cases) {
    MacroSet set;
    std::strcpy(set.Parametered(5), c.before);
    std::strcpy(set.Fixed(100), c.before);
    std::strcpy(set.Global(7), c.before);
    set.ConvertOldMacroLetters();
    EXPECT_STREQ(set.Parametered(5), c.after) << c.before;
    EXPECT_STREQ(set.Fixed(100), c.after) << c.before;
    EXPECT_STREQ(set.Global(7), c.before) << "global macros are never converted";
  }
  // All 32 bytes are converted, also those behind the NUL.
  MacroSet set;
  std::memcpy(set.Fixed(0), "F0\0a", 4);
  set.ConvertOldMacroLetters();
  EXPECT_EQ(set.Fixed(0)[3], 'A');
}

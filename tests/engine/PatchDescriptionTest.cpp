// The patch's description as the installer reads it: a whole one is taken
// line by line, and everything that could make the patch touch what was not
// checked, or write outside the folder, makes it damaged.
#include <gtest/gtest.h>

#include <string>

#include "engine/PatchDescription.h"

namespace zmbr {
namespace {

// Both digests are 64 hexadecimal digits, the form the parser accepts; the DigestTooShort case
// below swaps one for "abc". The tests only read text, so no file has to match them.
constexpr char kOld[] = "eff7487ae3eaa0f686994bb649057cac754a74a1c80841e3456a05b6dd2ff2f7";
constexpr char kNew[] = "d718ef5ea790c3204f57be93523675020db83f9a81a450fa67b25e9a3f266601";

// The caller passes the count, and it must equal the number of lines in the body: the four header
// lines and the end line itself are not counted. kWhole has two expect lines, one remove, one
// delta and one whole, hence 5.
std::string Description(const std::string& body, int count) {
  return "zmbr patch 1\nproduct\tZembra加速器\nfrom\t7.20.1103.0\nto\t7.20.1104.0\n" + body +
         "end\t" + std::to_string(count) + "\n";
}

// The two existing files that the patch touches, config.txt by delta and readme.txt by removal,
// each have an expect line. The whole file has none, since it does not build on old contents. The
// cases below edit this text, so changing a line here can stop their patterns from matching.
const std::string kWhole =
    Description(std::string("expect\t") + kOld + "\tconfig\\config.txt\n" + "expect\t" + kOld +
                    "\treadme.txt\n" + "remove\treadme.txt\n" + "delta\t" + kNew +
                    "\t880\t1\t134434881625839639\tconfig\\config.txt\n" + "whole\t" + kNew +
                    "\t5\t2\t-\tres\\新.dat\n",
                5);

TEST(PatchDescription, AWholeDescriptionIsReadLineByLine) {
  const std::optional<PatchDescription> patch = ParsePatchDescription(kWhole);
  ASSERT_TRUE(patch.has_value());
  EXPECT_EQ(patch->product, L"Zembra加速器");
  EXPECT_EQ(patch->from_version, L"7.20.1103.0");
  EXPECT_EQ(patch->to_version, L"7.20.1104.0");
  ASSERT_EQ(patch->expected.size(), 2u);
  EXPECT_EQ(patch->expected[1].path, L"readme.txt");
  ASSERT_EQ(patch->removed.size(), 1u);
  ASSERT_EQ(patch->files.size(), 2u);
  const PatchFile& delta = patch->files[0];
  EXPECT_TRUE(delta.delta);
  EXPECT_EQ(delta.path, L"config\\config.txt");
  EXPECT_EQ(delta.size, 880u);
  EXPECT_EQ(delta.frame, 1u);
  ASSERT_TRUE(delta.time.has_value());
  // The high half is widened to 64 bits before the shift, because shifting a 32-bit DWORD by 32 is
  // undefined.
  EXPECT_EQ((uint64_t{delta.time->dwHighDateTime} << 32) | delta.time->dwLowDateTime,
            134434881625839639u);
  EXPECT_FALSE(patch->files[1].delta);
  EXPECT_EQ(patch->files[1].path, L"res\\新.dat");
  // A "-" in the time column is read as no time, not as zero.
  EXPECT_FALSE(patch->files[1].time.has_value());
  // The sizes of the delta and the whole file add up: 880 + 5 = 885.
  EXPECT_EQ(patch->TotalBytes(), 885u);
}

struct Damage {
  const char* name;
  std::string text;
};

// GoogleTest finds this by argument lookup and prints the case name instead of the raw bytes of
// the struct.
void PrintTo(const Damage& damage, std::ostream* out) {
  *out << damage.name;
}

class DamagedDescription : public testing::TestWithParam<Damage> {};

TEST_P(DamagedDescription, IsRefused) {
  EXPECT_FALSE(ParsePatchDescription(GetParam().text).has_value());
}

// Only the first match is replaced, so a pattern must be long enough to hit the intended line. A
// pattern that is not found is reported, because the unchanged text would still be a whole
// description and the case would test nothing.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// Each case makes one edit to a text that is otherwise accepted, so the refusal can be put down to
// that edit. CutShort drops only the final newline. DeltaUnchecked includes the following "expect"
// in its pattern, so it renames the path in the expect line and leaves the delta line as it was.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    DamagedDescription,
    testing::Values(
        Damage{"CutShort", kWhole.substr(0, kWhole.size() - 1)},
        Damage{"CountDiffers", Replaced(kWhole, "end\t5", "end\t4")},
        Damage{"OtherFormat", Replaced(kWhole, "zmbr patch 1", "zmbr patch 2")},
        // Nothing is changed or removed that the check did not read.
        Damage{"DeltaUnchecked",
               Replaced(kWhole, "config\\config.txt\nexpect", "other.txt\nexpect")},
        Damage{"RemovalUnchecked", Replaced(kWhole, "remove\treadme.txt", "remove\tcustom.txt")},
        // Only plain names below the folder.
        Damage{"PathLeavesTheFolder", Replaced(kWhole, "res\\新.dat", "..\\新.dat")},
        Damage{"PathWithADrive", Replaced(kWhole, "res\\新.dat", "C:\\新.dat")},
        Damage{"PathWithAStream", Replaced(kWhole, "res\\新.dat", "res\\新.dat:x")},
        Damage{"DigestTooShort", Replaced(kWhole, std::string("whole\t") + kNew, "whole\tabc")},
        Damage{"FrameZero", Replaced(kWhole, "\t5\t2\t-\t", "\t5\t0\t-\t")},
        Damage{"TimeNotANumber", Replaced(kWhole, "\t5\t2\t-\t", "\t5\t2\tsoon\t")},
        Damage{"UnknownLine", Replaced(kWhole, "remove\t", "rename\t")}),
    [](const testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zmbr

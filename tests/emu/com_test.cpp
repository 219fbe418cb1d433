// The real .COM files in the test DOS: exact output bytes, status, the byte
// they leave, and nothing done to the machine beyond one read and one write.
#include "mini_dos.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string dos_dir;
std::string fixture_dir;

struct command_case {
    const char* file;
    std::uint8_t before;
    std::uint8_t after;
    const char* output;
    const char* tail = "";
};

std::ostream& operator<<(std::ostream& out, const command_case& c)
{
    return out << c.file << " 0x" << std::hex << int(c.before) << " tail '" << c.tail << "'";
}

const char* const off = "cap lock is off\r\n";
const char* const on = "cap lock is on\r\n";
const char* const both = "caplock is off and num lock is off\r\n";

bool writes(const command_case& c)
{
    return std::string(c.file) != "CAPSTAT.COM";
}

// A run of one of our programs, or of a fixture, by file name.
mini_dos::run_options program(const std::string& file)
{
    mini_dos::run_options options;
    options.image = mini_dos::read_image(dos_dir + "/" + file);
    return options;
}

mini_dos::run_options fixture(const std::string& file)
{
    mini_dos::run_options options;
    options.image = mini_dos::read_image(fixture_dir + "/" + file);
    return options;
}

mini_dos::run_result run(const char* file, std::uint8_t state, const char* tail = "")
{
    mini_dos::run_options options = program(file);
    options.shift_state = state;
    options.command_tail = tail;
    return mini_dos::run(options);
}

class Command : public testing::TestWithParam<command_case> {};

TEST_P(Command, ChangesTheByteAndSaysSo)
{
    const command_case& c = GetParam();
    const auto result = run(c.file, c.before, c.tail);
    EXPECT_EQ(result.violations, std::vector<std::string>{});
    EXPECT_EQ(result.standard_output, c.output);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.final_shift_state, c.after);
    EXPECT_EQ(result.shift_state_reads, 1);
    EXPECT_EQ(result.shift_state_writes, writes(c) ? 1 : 0);
    // One write of the whole message, then the end.
    EXPECT_EQ(result.services, (std::vector<std::uint8_t>{0x40, 0x4c}));
}

INSTANTIATE_TEST_SUITE_P(Table, Command, testing::Values(
    command_case{"CAPOFF.COM", 0x40, 0x00, off},
    command_case{"CAPOFF.COM", 0x60, 0x20, off},
    command_case{"CAPOFF.COM", 0xff, 0xbf, off},
    command_case{"CAPOFF.COM", 0x00, 0x00, off},
    command_case{"CAPOFF.COM", 0x80, 0x80, off},
    command_case{"CAPOFF.COM", 0x60, 0x20, off, " on"},
    command_case{"CAPON.COM", 0x00, 0x40, on},
    command_case{"CAPON.COM", 0x20, 0x40, on},
    command_case{"CAPON.COM", 0x90, 0x40, on},
    command_case{"CAPON.COM", 0x01, 0x41, on},
    command_case{"CAPON.COM", 0x02, 0x40, on},
    command_case{"CAPON.COM", 0xff, 0x41, on},
    command_case{"CAPON.COM", 0x40, 0x40, on},
    command_case{"CAPON.COM", 0x21, 0x41, on, " off now"},
    command_case{"CAPNUMOF.COM", 0x60, 0x00, both},
    command_case{"CAPNUMOF.COM", 0x40, 0x00, both},
    command_case{"CAPNUMOF.COM", 0x20, 0x00, both},
    command_case{"CAPNUMOF.COM", 0xff, 0x9f, both},
    command_case{"CAPNUMOF.COM", 0x10, 0x10, both},
    command_case{"CAPNUMOF.COM", 0x70, 0x10, both, " on"},
    command_case{"CAPSTAT.COM", 0x00, 0x00, off},
    command_case{"CAPSTAT.COM", 0x40, 0x40, on},
    command_case{"CAPSTAT.COM", 0x80, 0x80, off},
    command_case{"CAPSTAT.COM", 0xc0, 0xc0, on},
    command_case{"CAPSTAT.COM", 0xbf, 0xbf, off},
    command_case{"CAPSTAT.COM", 0x7f, 0x7f, on},
    command_case{"CAPSTAT.COM", 0x40, 0x40, on, " off"}));

struct keystroke_case {
    const char* file;
    std::uint8_t before;
    std::uint8_t key;    // bits the key flips
    std::uint8_t after;  // the command's result with the key's change on top
};

std::ostream& operator<<(std::ostream& out, const keystroke_case& c)
{
    return out << c.file << " 0x" << std::hex << int(c.before) << " key 0x" << int(c.key);
}

class Keystroke : public testing::TestWithParam<keystroke_case> {};

// The key lands at the first moment interrupts are on after the read: with
// the keyboard held off, that is after the write, so nothing is undone.
TEST_P(Keystroke, PressedDuringTheCommandIsKept)
{
    const keystroke_case& c = GetParam();
    mini_dos::run_options options = program(c.file);
    options.shift_state = c.before;
    options.keystroke = c.key;
    const auto result = mini_dos::run(options);
    EXPECT_EQ(result.violations, std::vector<std::string>{});
    EXPECT_TRUE(result.keystroke_delivered);
    EXPECT_EQ(result.final_shift_state, c.after);
    EXPECT_EQ(result.exit_status, 0);
}

INSTANTIATE_TEST_SUITE_P(Table, Keystroke, testing::Values(
    keystroke_case{"CAPOFF.COM", 0x40, 0x10, 0x10},    // Scroll Lock on
    keystroke_case{"CAPON.COM", 0x20, 0x01, 0x41},     // Right Shift pressed
    keystroke_case{"CAPNUMOF.COM", 0x60, 0x04, 0x04},  // Ctrl pressed
    keystroke_case{"CAPSTAT.COM", 0x40, 0x40, 0x00}));

// The harness's own check: without the keyboard held off, the same
// keystroke lands between read and write and is undone.
TEST(Keystroke, IsLostByAnUnguardedReadModifyWrite)
{
    mini_dos::run_options options = fixture("unguarded.com");
    options.shift_state = 0x40;
    options.keystroke = 0x10;
    const auto result = mini_dos::run(options);
    EXPECT_TRUE(result.keystroke_delivered);
    EXPECT_EQ(result.final_shift_state, 0x00);
}

struct forbidden_case {
    int fault;            // which fixture
    const char* reported;  // what the harness must say
};

class Forbidden : public testing::TestWithParam<forbidden_case> {};

// The harness's own checks: each thing forbidden is seen and reported.
TEST_P(Forbidden, IsReported)
{
    const auto options = fixture("forbidden" + std::to_string(GetParam().fault) + ".com");
    const auto result = mini_dos::run(options);
    ASSERT_EQ(result.violations.size(), 1u);
    EXPECT_EQ(result.violations[0], GetParam().reported);
}

INSTANTIATE_TEST_SUITE_P(Table, Forbidden, testing::Values(
    forbidden_case{1, "in from port 60"},
    forbidden_case{2, "out to port ed"},
    forbidden_case{3, "int 16"},
    forbidden_case{4, "int 21h function 2"},
    forbidden_case{5, "read of 1 bytes at 418"},
    forbidden_case{6, "read of 2 bytes at 417"},
    forbidden_case{7, "write to handle 2"}));

class OlderProcessor : public testing::TestWithParam<std::tuple<const char*, mini_dos::processor>> {};

// Said in 8086 instructions only, and before the byte is touched.
TEST_P(OlderProcessor, IsToldA386IsNeeded)
{
    mini_dos::run_options options = program(std::get<0>(GetParam()));
    options.cpu = std::get<1>(GetParam());
    options.shift_state = 0x60;
    const auto result = mini_dos::run(options);
    EXPECT_EQ(result.violations, std::vector<std::string>{});
    EXPECT_EQ(result.standard_output, "needs a 386 or later\r\n");
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.shift_state_reads + result.shift_state_writes, 0);
    EXPECT_EQ(result.final_shift_state, 0x60);
}

INSTANTIATE_TEST_SUITE_P(Table, OlderProcessor,
                         testing::Combine(testing::Values("CAPOFF.COM", "CAPON.COM", "CAPNUMOF.COM", "CAPSTAT.COM"),
                                          testing::Values(mini_dos::processor::i8086, mini_dos::processor::i286)));

// A full disk takes part of the message: status 1, the byte changed all the same.
TEST(FullOutput, EndsWithStatusOne)
{
    for (const char* file : {"CAPOFF.COM", "CAPON.COM", "CAPNUMOF.COM", "CAPSTAT.COM"}) {
        SCOPED_TRACE(file);
        for (std::size_t room : {0, 5}) {
            mini_dos::run_options options = program(file);
            options.shift_state = 0x60;
            options.output_room = room;
            const auto result = mini_dos::run(options);
            EXPECT_EQ(result.violations, std::vector<std::string>{});
            EXPECT_EQ(result.exit_status, 1);
            EXPECT_EQ(result.standard_output.size(), room);
            EXPECT_EQ(result.shift_state_writes, std::string(file) == "CAPSTAT.COM" ? 0 : 1);
        }
    }
}

// DOS refuses the write outright. The error code is made equal to the length
// asked, so only the carry flag tells the failure.
TEST(FullOutput, RefusedWriteEndsWithStatusOne)
{
    for (const auto& [file, length] : {std::pair{"CAPOFF.COM", 17}, std::pair{"CAPON.COM", 16},
                                       std::pair{"CAPNUMOF.COM", 36}, std::pair{"CAPSTAT.COM", 17}}) {
        SCOPED_TRACE(file);
        mini_dos::run_options options = program(file);
        options.shift_state = 0x20;
        options.write_error = static_cast<std::uint16_t>(length);
        const auto result = mini_dos::run(options);
        EXPECT_EQ(result.violations, std::vector<std::string>{});
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.standard_output, "");
    }
}

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: com_test DOS-DIR FIXTURE-DIR\n");
        return 2;
    }
    dos_dir = argv[1];
    fixture_dir = argv[2];
    return RUN_ALL_TESTS();
}

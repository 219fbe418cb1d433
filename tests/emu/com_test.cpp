// The real .COM files in the test DOS: exact output bytes, status, the byte
// they leave, and nothing done to the machine beyond one read and one write.
#include "mini_dos.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <set>
#include <string>

namespace {

std::string dos_dir;
std::string fixture_dir;
std::map<std::string, std::string> dos_file;  // program name -> its .COM

struct command_case {
    std::string program;
    std::uint8_t before;
    std::uint8_t after;
    std::string message;  // without its line end
    std::string words;    // after the program's name
};

// Read before the tests are registered: main fills it.
std::vector<command_case> command_cases;

std::ostream& operator<<(std::ostream& out, const command_case& c)
{
    return out << c.program << " 0x" << std::hex << int(c.before) << " words '" << c.words << "'";
}

std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The cases the host tests run too, from the one table both read.
std::vector<command_case> read_command_cases(const std::string& path)
{
    std::ifstream file(path);
    if (!file)
        throw std::runtime_error("cannot read " + path);
    std::vector<command_case> cases;
    for (std::string line; std::getline(file, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> fields;
        std::stringstream columns(line);
        for (std::string field; std::getline(columns, field, '|');)
            fields.push_back(trimmed(field));
        fields.resize(5);
        cases.push_back({fields[0], static_cast<std::uint8_t>(std::stoul(fields[1], nullptr, 16)),
                         static_cast<std::uint8_t>(std::stoul(fields[2], nullptr, 16)), fields[3], fields[4]});
    }
    return cases;
}

// The programs that change the byte, as the build lists them (ctest
// passes them on; main fills it).
std::set<std::string> changing;

bool writes(const std::string& program)
{
    return changing.count(program) > 0;
}

// A run of one of our programs, or of a fixture, by file name.
mini_dos::run_options program(const std::string& name)
{
    mini_dos::run_options options;
    options.image = mini_dos::read_image(dos_dir + "/" + dos_file.at(name));
    return options;
}

mini_dos::run_options fixture(const std::string& file)
{
    mini_dos::run_options options;
    options.image = mini_dos::read_image(fixture_dir + "/" + file);
    return options;
}

std::vector<std::string> all_programs;  // as the build names them

}

namespace mini_dos {
std::ostream& operator<<(std::ostream& out, processor cpu)
{
    return out << (cpu == processor::i8086 ? "8086" : cpu == processor::i286 ? "286" : "386");
}
}

namespace {

// Every case runs on each: the programs are for every PC from the 8086 on.
const auto processors = testing::Values(mini_dos::processor::i8086, mini_dos::processor::i286,
                                        mini_dos::processor::i386);

// A run of one of our programs on the given processor.
mini_dos::run_options program(const std::string& name, mini_dos::processor cpu)
{
    mini_dos::run_options options = program(name);
    options.cpu = cpu;
    return options;
}

class Command : public testing::TestWithParam<std::tuple<command_case, bool, mini_dos::processor>> {};

// With interrupts on as DOS usually hands them over, and with them off: the
// guard must put back what it found, not turn them on.
TEST_P(Command, ChangesTheByteAndSaysSo)
{
    const auto& [c, interrupts, cpu] = GetParam();
    mini_dos::run_options options = program(c.program, cpu);
    options.shift_state = c.before;
    options.command_tail = c.words.empty() ? "" : " " + c.words;
    options.interrupts_enabled = interrupts;
    const auto result = mini_dos::run(options);
    EXPECT_EQ(result.violations, std::vector<std::string>{});
    EXPECT_EQ(result.standard_output, c.message + "\r\n");
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.final_shift_state, c.after);
    EXPECT_EQ(result.shift_state_reads, 1);
    EXPECT_EQ(result.shift_state_writes, writes(c.program) ? 1 : 0);
    EXPECT_EQ(result.interrupts_ever_enabled, interrupts);
    // One write of the whole message, then the end.
    EXPECT_EQ(result.services, (std::vector<std::uint8_t>{0x40, 0x4c}));
}

INSTANTIATE_TEST_SUITE_P(Table, Command,
                         testing::Combine(testing::ValuesIn(command_cases), testing::Bool(), processors));

struct keystroke_case {
    const char* program;
    std::uint8_t before;
    std::uint8_t key;    // bits the key flips
    std::uint8_t after;  // the command's result with the key's change on top
};

std::ostream& operator<<(std::ostream& out, const keystroke_case& c)
{
    return out << c.program << " 0x" << std::hex << int(c.before) << " key 0x" << int(c.key);
}

class Keystroke : public testing::TestWithParam<std::tuple<keystroke_case, mini_dos::processor>> {};

// The key lands at the first moment interrupts are on after the read: with
// the keyboard held off, that is after the write, so nothing is undone.
TEST_P(Keystroke, PressedDuringTheCommandIsKept)
{
    const auto& [c, cpu] = GetParam();
    mini_dos::run_options options = program(c.program, cpu);
    options.shift_state = c.before;
    options.keystroke = c.key;
    const auto result = mini_dos::run(options);
    EXPECT_EQ(result.violations, std::vector<std::string>{});
    EXPECT_TRUE(result.keystroke_delivered);
    EXPECT_EQ(result.final_shift_state, c.after);
    EXPECT_EQ(result.exit_status, 0);
}

INSTANTIATE_TEST_SUITE_P(Table, Keystroke, testing::Combine(testing::Values(
    keystroke_case{"capoff", 0x40, 0x10, 0x10},    // Scroll Lock on
    keystroke_case{"capon", 0x20, 0x01, 0x41},     // Right Shift pressed
    keystroke_case{"capnumoff", 0x60, 0x04, 0x04},  // Ctrl pressed
    keystroke_case{"capstat", 0x40, 0x40, 0x00}), processors));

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
    mini_dos::processor cpu = mini_dos::processor::i386;
};

class Forbidden : public testing::TestWithParam<forbidden_case> {};

// The harness's own checks: each thing forbidden is seen and reported.
TEST_P(Forbidden, IsReported)
{
    auto options = fixture("forbidden" + std::to_string(GetParam().fault) + ".com");
    options.cpu = GetParam().cpu;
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
    forbidden_case{7, "write to handle 2"},
    // A 386 instruction behind a prefix the 8086 has.
    forbidden_case{8, "opcode f at 10105 is not on this processor", mini_dos::processor::i8086},
    forbidden_case{8, "opcode f at 10105 is not on this processor", mini_dos::processor::i286}));

class FullOutput : public testing::TestWithParam<mini_dos::processor> {};

// A full disk takes part of the message: status 1, the byte changed all the same.
TEST_P(FullOutput, EndsWithStatusOne)
{
    const mini_dos::processor cpu = GetParam();
    for (const std::string& name : all_programs) {
        SCOPED_TRACE(name);
        for (std::size_t room : {0, 5}) {
            mini_dos::run_options options = program(name, cpu);
            options.shift_state = 0x60;
            options.output_room = room;
            const auto result = mini_dos::run(options);
            EXPECT_EQ(result.violations, std::vector<std::string>{});
            EXPECT_EQ(result.exit_status, 1);
            EXPECT_EQ(result.standard_output.size(), room);
            EXPECT_EQ(result.shift_state_writes, writes(name) ? 1 : 0);
        }
    }
}

// DOS refuses the write outright: access denied (5), invalid handle (6),
// and a code equal to the length asked, which only the carry flag tells
// from a whole write.
TEST_P(FullOutput, RefusedWriteEndsWithStatusOne)
{
    for (const command_case& c : command_cases) {
        for (std::uint16_t error : {std::size_t{5}, std::size_t{6}, c.message.size() + 2}) {
            SCOPED_TRACE(testing::PrintToString(c) + " error " + std::to_string(error));
            mini_dos::run_options options = program(c.program, GetParam());
            options.shift_state = c.before;
            options.write_error = error;
            const auto result = mini_dos::run(options);
            EXPECT_EQ(result.violations, std::vector<std::string>{});
            EXPECT_EQ(result.exit_status, 1);
            EXPECT_EQ(result.standard_output, "");
            EXPECT_EQ(result.final_shift_state, c.after);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Processors, FullOutput, processors);

} // namespace

// The table and the programs are read first: the parameterized tests are
// registered from them inside InitGoogleTest.
int main(int argc, char** argv)
{
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind("--gtest", 0) != 0)
            args.push_back(argv[i]);
    if (args.size() < 4) {
        std::fprintf(stderr, "usage: com_test DOS-DIR FIXTURE-DIR CASES PROGRAM=FILE.COM[=changes]...\n");
        return 2;
    }
    dos_dir = args[0];
    fixture_dir = args[1];
    command_cases = read_command_cases(args[2]);
    // PROGRAM=FILE.COM, with =changes after it for a program that writes.
    for (std::size_t i = 3; i < args.size(); ++i) {
        const auto equals = args[i].find('=');
        const auto second = args[i].find('=', equals + 1);
        all_programs.push_back(args[i].substr(0, equals));
        dos_file[all_programs.back()] = args[i].substr(equals + 1, second - equals - 1);
        if (second != std::string::npos && args[i].substr(second + 1) == "changes")
            changing.insert(all_programs.back());
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

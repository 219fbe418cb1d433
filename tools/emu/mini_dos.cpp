/*
 * Executes a .COM image in the Unicorn CPU emulator, set up as DOS would start it, and gathers
 * what it did in one run_result. run opens the engine, has load fill memory and registers, adds
 * the hooks and starts the emulation. The hooks are plain functions that get the machine through
 * their data pointer and pass each event to it. The machine answers int 21h itself, counts clocks
 * and accesses, and asks the engine to stop at a violation.
 */
#include "mini_dos.h"

#include "clocks_8088.h"

#include <unicorn/unicorn.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace mini_dos {

namespace {

constexpr std::uint16_t psp_segment = 0x1000;
// Real-mode addresses are segment * 16 + offset: the program's segment spans 10000h up to, but not
// including, 20000h.
constexpr std::uint32_t psp_base = psp_segment * 16u;
constexpr std::uint32_t segment_end = psp_base + 0x10000;
// 0040:0017 as a linear address: 40h * 16 + 17h.
constexpr std::uint32_t shift_state_address = 0x417;
constexpr std::uint32_t memory_size = 1u << 20;
// Ends a program that loops for ever.
constexpr std::uint64_t instruction_limit = 100000;
constexpr std::uint32_t interrupt_flag = 1u << 9;

std::string hex(std::uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
    return text;
}

struct machine {
    // A reference: the caller's options must outlive the machine.
    const run_options& options;
    run_result result;
    uc_engine* uc = nullptr;
    // The code hook runs before its instruction, so the word a PUSHF stores can be changed only at
    // the next one. This carries the fact over.
    bool previous_was_pushf = false;
    // A conditional jump's clocks wait for the next instruction, which
    // tells whether it jumped.
    struct instruction_bytes {
        std::uint64_t address;
        std::uint32_t size;
        std::uint8_t code[16];
    };
    std::optional<instruction_bytes> jump = std::nullopt;

    std::uint32_t reg(int id)
    {
        // Starts at zero because reading a 16-bit register fills only the low two bytes.
        std::uint32_t value = 0;
        uc_reg_read(uc, id, &value);
        return value;
    }

    void set_reg(int id, std::uint32_t value) { uc_reg_write(uc, id, &value); }

    // The stop is only a request: the calling hook runs on to its end, so callers return by
    // themselves where nothing more should happen.
    void violation(const std::string& what)
    {
        result.violations.push_back(what);
        uc_emu_stop(uc);
    }

    // Carry is bit 0 of FLAGS. The live register is changed because the hook stands in for the
    // interrupt handler, and no IRET will restore a pushed copy.
    void set_carry(bool carry)
    {
        std::uint32_t flags = reg(UC_X86_REG_EFLAGS);
        flags = carry ? flags | 1u : flags & ~1u;
        set_reg(UC_X86_REG_EFLAGS, flags);
    }

    std::string memory(std::uint32_t address, std::size_t length)
    {
        std::string bytes(length, '\0');
        uc_mem_read(uc, address, bytes.data(), length);
        return bytes;
    }

    void put_output(const std::string& bytes)
    {
        // The inner min keeps the unsigned subtraction from wrapping. With room for 10 bytes and 8
        // held, a write of 5 adds 2; the next adds none.
        const std::size_t room = options.output_room - std::min(options.output_room, result.standard_output.size());
        result.standard_output += bytes.substr(0, room);
    }

    void dos_service()
    {
        const std::uint32_t ax = reg(UC_X86_REG_AX);
        const std::uint8_t function = static_cast<std::uint8_t>(ax >> 8);
        // Recorded before the function is judged, so a refused one is listed too.
        result.services.push_back(function);
        const std::uint32_t ds_base = reg(UC_X86_REG_DS) * 16u;
        switch (function) {
        case 0x40: {  // write CX bytes from DS:DX to handle BX
            if (reg(UC_X86_REG_BX) != 1) {
                violation("write to handle " + hex(reg(UC_X86_REG_BX)));
                return;
            }
            if (options.write_error) {
                set_reg(UC_X86_REG_AX, *options.write_error);
                set_carry(true);
                return;
            }
            const std::uint32_t length = reg(UC_X86_REG_CX);
            const std::size_t before = result.standard_output.size();
            put_output(memory(ds_base + reg(UC_X86_REG_DX), length));
            // AX reports the bytes taken, not those asked for. A full output therefore shows as a
            // short count with carry clear, unlike write_error, which sets carry.
            set_reg(UC_X86_REG_AX, static_cast<std::uint32_t>(result.standard_output.size() - before));
            set_carry(false);
            return;
        }
        case 0x4c:  // terminate with return code AL
            result.exit_status = static_cast<int>(ax & 0xffu);
            uc_emu_stop(uc);
            return;
        default:
            violation("int 21h function " + hex(function));
        }
    }

    // Instructions an 8086 or 286 does not have, judged after the 8086's
    // own prefixes (segment overrides, lock, rep): with them the program
    // would crash or go astray there.
    void check_older_processor(std::uint64_t address)
    {
        const std::string bytes = memory(static_cast<std::uint32_t>(address), 16);
        std::size_t at = 0;
        // Stops one byte early so that bytes[at + 1] stays inside the 16 bytes even if they are
        // all prefixes.
        while (at < bytes.size() - 1 && is_8086_prefix(static_cast<std::uint8_t>(bytes[at])))
            ++at;
        const auto opcode = static_cast<std::uint8_t>(bytes[at]);
        const auto next = static_cast<std::uint8_t>(bytes[at + 1]);
        // The 286's 0F instructions: protected-mode control, which real-mode
        // code has no use for, but which the 286 does have.
        const bool on_286_too = opcode == 0x0f && (next <= 0x01 || next == 0x05 || next == 0x06);
        // 64h to 67h are the 386's FS, GS, operand-size and address-size prefixes. is_8086_prefix
        // leaves them out, so they arrive here as the opcode.
        const bool not_on_286 = (opcode == 0x0f && !on_286_too) || (opcode >= 0x64 && opcode <= 0x67);
        const bool not_on_8086 = opcode == 0x0f || (opcode >= 0x60 && opcode <= 0x6f) || opcode == 0xc0
                                 || opcode == 0xc1 || opcode == 0xc8 || opcode == 0xc9;
        // For example, 60h (PUSHA) passes on the i286 and is a violation on the i8086.
        // on_instruction does not call this for the i386.
        if (options.cpu == processor::i286 ? not_on_286 : not_on_8086)
            violation("opcode " + hex(opcode) + " at " + hex(address) + " is not on this processor");
    }

    static bool is_8086_prefix(std::uint8_t byte)
    {
        for (std::uint8_t prefix : {0x26, 0x2e, 0x36, 0x3e, 0xf0, 0xf2, 0xf3})
            if (byte == prefix)
                return true;
        return false;
    }

    // FLAGS bits 12-15 always read set on an 8086 and clear on a 286 in
    // real mode: shown by fixing up what PUSHF left on the stack.
    void show_older_flags()
    {
        // PUSHF has just run, so SS:SP points at the word it stored.
        const std::uint32_t top = reg(UC_X86_REG_SS) * 16u + (reg(UC_X86_REG_SP) & 0xffffu);
        std::uint16_t pushed = 0;
        uc_mem_read(uc, top, &pushed, 2);
        // A pushed 0202h becomes F202h on the 8086 and stays 0202h on the 286.
        pushed = options.cpu == processor::i8086 ? pushed | 0xf000 : pushed & 0x0fff;
        uc_mem_write(uc, top, &pushed, 2);
    }

    void count_clocks(std::uint64_t address, std::uint32_t size)
    {
        if (jump) {
            // Any address but the one right after the jump means it was taken. After a two-byte
            // jump at 10110h, 10112h means it fell through.
            add_clocks(jump->code, address != jump->address + jump->size);
            jump.reset();
        }
        instruction_bytes here{address, size, {}};
        uc_mem_read(uc, address, here.code, sizeof here.code);
        if (conditional_jump(here.code))
            jump = here;
        else
            add_clocks(here.code, false);
    }

    void add_clocks(const std::uint8_t* code, bool taken)
    {
        const auto clocks = clocks_8088(code, taken);
        // One unknown instruction empties the total, and it then stays empty: a partial sum would
        // look like a real one.
        if (clocks && result.clocks_8088)
            *result.clocks_8088 += *clocks;
        else
            result.clocks_8088.reset();
    }

    // Runs before the instruction at address executes, so registers and memory show the effects of
    // those before it. The PUSHF fix-up has to come first, before this instruction can read the
    // stack.
    void on_instruction(std::uint64_t address, std::uint32_t size)
    {
        ++result.instructions;
        count_clocks(address, size);
        if (reg(UC_X86_REG_EFLAGS) & interrupt_flag)
            result.interrupts_ever_enabled = true;
        if (options.cpu != processor::i386) {
            if (previous_was_pushf)
                show_older_flags();
            check_older_processor(address);
            previous_was_pushf = memory(static_cast<std::uint32_t>(address), 1)[0] == '\x9c';
        }
        // Delivered once, after a read of the shift state and with interrupts on. A program that
        // then writes back the value it read loses the key's change, which final_shift_state
        // shows. XOR toggles: 20h with keystroke 40h becomes 60h.
        if (options.keystroke && !result.keystroke_delivered && result.shift_state_reads > 0
            && (reg(UC_X86_REG_EFLAGS) & interrupt_flag)) {
            std::uint8_t state = 0;
            uc_mem_read(uc, shift_state_address, &state, 1);
            state ^= *options.keystroke;
            uc_mem_write(uc, shift_state_address, &state, 1);
            result.keystroke_delivered = true;
        }
    }

    void on_memory(uc_mem_type type, std::uint64_t address, int size)
    {
        // The whole access must fit: two bytes at 1FFFFh end past the segment and are a violation.
        if (address >= psp_base && address + static_cast<unsigned>(size) <= segment_end)
            return;
        const bool write = type == UC_MEM_WRITE;
        // A two-byte access here would also touch 0040:0018, so only single bytes are allowed.
        if (address == shift_state_address && size == 1) {
            ++(write ? result.shift_state_writes : result.shift_state_reads);
            return;
        }
        violation(std::string(write ? "write" : "read") + " of " + std::to_string(size) + " bytes at "
                  + hex(address));
    }
};

void hook_code(uc_engine*, std::uint64_t address, std::uint32_t size, void* data)
{
    static_cast<machine*>(data)->on_instruction(address, size);
}

void hook_memory(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t, void* data)
{
    static_cast<machine*>(data)->on_memory(type, address, size);
}

void hook_interrupt(uc_engine*, std::uint32_t number, void* data)
{
    auto* m = static_cast<machine*>(data);
    // Only int 21h is served. INT 20h is a violation as well, so a program that ends with RET
    // through the PSP is reported.
    if (number == 0x21)
        m->dos_service();
    else
        m->violation("int " + hex(number));
}

std::uint32_t hook_in(uc_engine*, std::uint32_t port, int, void* data)
{
    static_cast<machine*>(data)->violation("in from port " + hex(port));
    return 0;
}

void hook_out(uc_engine*, std::uint32_t port, int, std::uint32_t, void* data)
{
    static_cast<machine*>(data)->violation("out to port " + hex(port));
}

// For setup only: a failure there throws, while a fault during emulation becomes a violation in
// run.
void check(uc_err err, const char* what)
{
    if (err != UC_ERR_OK)
        throw std::runtime_error(std::string(what) + ": " + uc_strerror(err));
}

// What DOS leaves behind for a new .COM: the PSP with its command tail, the
// image at 0100h, a zero word on the stack (a RET would reach INT 20h), and
// registers whose upper halves hold whatever the last program left.
void load(machine& m)
{
    std::vector<std::uint8_t> low(0x500, 0xa5);  // interrupt vectors and BIOS data area
    low[shift_state_address] = m.options.shift_state;
    check(uc_mem_write(m.uc, 0, low.data(), low.size()), "bios data");

    // The segment holds what the last program left, but for what DOS puts
    // there: nothing may rely on a zero DOS did not write.
    const std::vector<std::uint8_t> leftovers(segment_end - psp_base, 0xa5);
    check(uc_mem_write(m.uc, psp_base, leftovers.data(), leftovers.size()), "segment");
    const std::uint8_t zero_word[2] = {0, 0};
    check(uc_mem_write(m.uc, psp_base + 0xfffe, zero_word, sizeof zero_word), "stack");

    std::vector<std::uint8_t> psp(0x100, 0);
    psp[0] = 0xcd;
    psp[1] = 0x20;
    psp[2] = 0x00;
    // Little-endian with the byte before: segment A000h.
    psp[3] = 0xa0;  // first segment past the program's memory
    // The length byte is at 80h, the text from 81h, then a carriage return. 126 characters put
    // that at FFh, the last byte of the PSP.
    if (m.options.command_tail.size() > 126)
        throw std::invalid_argument("command tail too long");
    psp[0x80] = static_cast<std::uint8_t>(m.options.command_tail.size());
    std::copy(m.options.command_tail.begin(), m.options.command_tail.end(), psp.begin() + 0x81);
    psp[0x81 + m.options.command_tail.size()] = '\r';
    check(uc_mem_write(m.uc, psp_base, psp.data(), psp.size()), "psp");
    // FF00h bytes lie between 0100h and the segment's end, and the zero word on the stack takes
    // the last two. The largest image is 65278 bytes.
    if (m.options.image.size() > 0xff00 - 2)
        throw std::invalid_argument("image too large for a .COM");
    check(uc_mem_write(m.uc, psp_base + 0x100, m.options.image.data(), m.options.image.size()), "image");

    for (int segment : {UC_X86_REG_CS, UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_SS})
        m.set_reg(segment, psp_segment);
    // These segments lie outside the program's own, so an access through FS or GS is a violation.
    m.set_reg(UC_X86_REG_FS, 0x5a5a);
    m.set_reg(UC_X86_REG_GS, 0x5a5a);
    m.set_reg(UC_X86_REG_EAX, 0xdead0000);
    m.set_reg(UC_X86_REG_EBX, 0xdead0000);
    m.set_reg(UC_X86_REG_ECX, 0xdead00ff);
    m.set_reg(UC_X86_REG_EDX, 0xdead0000 | psp_segment);
    m.set_reg(UC_X86_REG_ESI, 0xdead0100);
    m.set_reg(UC_X86_REG_EDI, 0xdeadfffe);
    m.set_reg(UC_X86_REG_EBP, 0xdead091c);
    m.set_reg(UC_X86_REG_ESP, 0xdeadfffe);
    // Bit 1 of FLAGS always reads set; 0200h is the interrupt flag.
    m.set_reg(UC_X86_REG_EFLAGS, m.options.interrupts_enabled ? 0x0202 : 0x0002);
}

} // namespace

std::vector<std::uint8_t> read_image(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Throws if the engine or the image cannot be set up. What the program does wrong is returned in
// violations.
run_result run(const run_options& options)
{
    machine m{options, {}};
    check(uc_open(UC_ARCH_X86, UC_MODE_16, &m.uc), "uc_open");
    // Closes the engine on every way out, including when a check or load throws.
    struct closer {
        uc_engine* uc;
        ~closer() { uc_close(uc); }
    } close_at_end{m.uc};
    check(uc_mem_map(m.uc, 0, memory_size, UC_PROT_ALL), "map");
    load(m);

    // One handle serves for all the hooks, since none is removed before the engine closes. A begin
    // of 1 above an end of 0 makes a hook cover all addresses.
    uc_hook hook;
    check(uc_hook_add(m.uc, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(hook_code), &m, 1, 0), "code hook");
    check(uc_hook_add(m.uc, &hook, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(hook_memory),
                      &m, 1, 0),
          "memory hook");
    check(uc_hook_add(m.uc, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(hook_interrupt), &m, 1, 0),
          "interrupt hook");
    check(uc_hook_add(m.uc, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(hook_in), &m, 1, 0, UC_X86_INS_IN),
          "in hook");
    check(uc_hook_add(m.uc, &hook, UC_HOOK_INSN, reinterpret_cast<void*>(hook_out), &m, 1, 0, UC_X86_INS_OUT),
          "out hook");

    // The zero before the limit means no timeout. A requested stop and a reached limit both return
    // UC_ERR_OK, so the limit is recognised by there being neither an exit status nor a violation.
    const uc_err err = uc_emu_start(m.uc, 0x100, 0, 0, instruction_limit);
    if (err != UC_ERR_OK)
        m.result.violations.push_back(std::string("fault: ") + uc_strerror(err) + " at "
                                      + hex(m.reg(UC_X86_REG_CS) * 16u + m.reg(UC_X86_REG_IP)));
    else if (!m.result.exit_status && m.result.violations.empty())
        m.result.violations.push_back("did not terminate within " + std::to_string(instruction_limit)
                                      + " instructions");
    uc_mem_read(m.uc, shift_state_address, &m.result.final_shift_state, 1);
    return m.result;
}

} // namespace mini_dos

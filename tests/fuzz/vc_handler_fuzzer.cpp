// A hostile hypervisor's exceptions and answers into both 64-bit #VC handlers. The guest resumes with only the
// instruction's own results changed, or it asks to be terminated.
#include "cc_guest/hooks.hpp"
#include "tests/support/fake_machine/fake_sev_host.hpp"
#include "tests/support/fake_machine/invariant.hpp"

#include <algorithm>
#include <cstring>
#include <fuzzer/FuzzedDataProvider.h>

namespace korva::test {
namespace {

enum class effect { not_emulated, cpuid, rdtsc, rdtscp, in, out, ins, outs };

struct opcode {
    std::vector<u8> bytes;
    effect does;
    u64 exit_code;
};

// The last three entries pair an exit code of an emulated instruction with other bytes, such as
// 0x90 with the 0x72 of CPUID. A handler that goes by the exit code alone would resume there and
// fail the check in run.
const opcode opcodes[] = {
    {{0x0f, 0xa2}, effect::cpuid, 0x72},
    {{0x0f, 0x31}, effect::rdtsc, 0x6e},
    {{0x0f, 0x01, 0xf9}, effect::rdtscp, 0x87},
    {{0xe4, 0x80}, effect::in, 0x7b},
    {{0xe5, 0x80}, effect::in, 0x7b},
    {{0xec}, effect::in, 0x7b},
    {{0xed}, effect::in, 0x7b},
    {{0xe6, 0x80}, effect::out, 0x7b},
    {{0xe7, 0x80}, effect::out, 0x7b},
    {{0xee}, effect::out, 0x7b},
    {{0xef}, effect::out, 0x7b},
    {{0x6c}, effect::ins, 0x7b},
    {{0x6d}, effect::ins, 0x7b},
    {{0x6e}, effect::outs, 0x7b},
    {{0x6f}, effect::outs, 0x7b},
    {{0x0f, 0x32}, effect::not_emulated, 0x7c},
    {{0x0f, 0x6e, 0xc0}, effect::not_emulated, 0x7b},
    {{0x0f, 0x01, 0xf8}, effect::not_emulated, 0x87},
    {{0x90}, effect::not_emulated, 0x72},
};

// One instruction that traps, with a model of what it may change.
class trapped_instruction {
public:
    explicit trapped_instruction(FuzzedDataProvider& input)
        : op(opcodes[input.ConsumeIntegral<u8>() % std::size(opcodes)]) {
        const u8 prefixes = input.ConsumeIntegral<u8>();
        // Bits 0 to 3 of `prefixes` choose the prefixes in this order: the value 9 puts 66 f3
        // before the opcode.
        for (u8 index = 0; const u8 prefix : {0x66, 0x67, 0x2e, 0xf3})
            if (prefixes >> index++ & 1)
                code.push_back(prefix);
        code.insert(code.end(), op.bytes.begin(), op.bytes.end());
        // Width of a port access: one byte for an even opcode, else two bytes with the 66 prefix
        // and four without. The other effects do not use it.
        size = op.bytes[0] % 2 == 0 ? 1 : prefixes & 1 ? 2 : 4;
        repeated = prefixes & 8;
        // Half of the runs take an arbitrary exit code, which will rarely fit the instruction.
        exit_code = input.ConsumeBool() ? input.ConsumeIntegral<u64>() : op.exit_code;

        // Gives the registers that are not set below a known pattern, so a change to one of them
        // shows.
        std::memset(&before, 0xc3, sizeof before);
        before.rax = input.ConsumeBool() ? input.ConsumeIntegral<u64>() : input.PickValueInArray(interesting_leaves);
        before.rcx = input.ConsumeBool() ? input.ConsumeIntegral<u64>() : input.ConsumeIntegral<u8>();
        // Both pointers start in the middle, leaving 2048 bytes on either side; the direction flag
        // in the random rflags may send them either way.
        before.rsi = before.rdi = address_of(&memory[memory.size() / 2]);
        before.rflags = input.ConsumeIntegral<u16>();
    }

    // Says whether the guest resumed.
    bool run(fake_sev_host& host) {
        saved_register_frame after;
        const std::string ending = host.ending_of([&] { after = host.trap(code, exit_code, before); });
        require(ending != "halted", "the guest does not stop without a termination request");
        // An ending other than "halted" or "returned" counts as a termination request, which is
        // always acceptable.
        if (ending != "returned")
            return false;

        require(op.does != effect::not_emulated && exit_code == op.exit_code, "only a fitting exception is emulated");
        // Must come before the check of `memory`, because building the frame also resets what INS
        // was entitled to write. Any byte that still differs was written elsewhere.
        const saved_register_frame expected = expected_frame(after);
        require(std::memcmp(&after, &expected, sizeof after) == 0, "no other register changes");
        require(std::ranges::count(memory, filler) == std::ssize(memory), "no other memory changes");
        // The hypervisor may choose the other CPUID results, but under SNP the low six bits of EBX
        // for this leaf have to be 51.
        if (op.does == effect::cpuid && sev_snp_active() && low_half(before.rax) == 0x8000001f)
            require((after.rbx & 0x3f) == 51, "the CPUID table holds over the hypervisor");
        return true;
    }

private:
    // Takes from `after` what the hypervisor may choose.
    saved_register_frame expected_frame(const saved_register_frame& after) {
        saved_register_frame frame = before;
        // The instruction starts at 0, so its length is the address of the next one.
        frame.rip = code.size();
        switch (op.does) {
        // The cases fall through from the most results to the fewest: CPUID may change four
        // registers, RDTSCP three and RDTSC two.
        case effect::cpuid:
            frame.rbx = after.rbx;
            [[fallthrough]];
        case effect::rdtscp:
            frame.rcx = after.rcx;
            [[fallthrough]];
        case effect::rdtsc:
            frame.rax = after.rax;
            frame.rdx = after.rdx;
            break;
        case effect::in:
            // A 32-bit result clears the upper half of RAX; narrower ones leave the bytes above
            // them as they were.
            frame.rax = size == 4 ? 0 : frame.rax;
            std::memcpy(&frame.rax, &after.rax, size);
            break;
        case effect::ins:
        case effect::outs:
            step_through_string(frame);
            break;
        default:
            break;
        }
        return frame;
    }

    // Wipes what INS may have stored.
    void step_through_string(saved_register_frame& frame) {
        u64& address = op.does == effect::ins ? frame.rdi : frame.rsi;
        // One exception moves at most 2032 bytes. With size 4 and RCX at 1000, 508 items are
        // moved, 492 remain and RIP goes back to 0 so that the instruction traps again. If RCX is
        // 0, nothing moves and RIP stays behind the instruction.
        const u64 count = repeated ? std::min(frame.rcx, 2032 / size) : 1;
        for (u64 i = 0; i < count; ++i, address += frame.rflags & 0x400 ? -size : size)
            if (op.does == effect::ins)
                std::memset(pointer_at(address), filler, size);
        if (repeated && (frame.rcx -= count) != 0)
            frame.rip = 0;
    }

    static constexpr u64 interesting_leaves[] = {0, 1, 7, 0xb, 0xd, 0x80000000, 0x8000001e, 0x8000001f};
    static constexpr u8 filler = 0x5a;

    // Refers into the constant table above, which outlives every instruction.
    const opcode& op;
    std::vector<u8> code;
    u64 size, exit_code;
    bool repeated;
    saved_register_frame before;
    std::vector<u8> memory = std::vector<u8>(4096, filler);
};

void turn_hostile(fake_sev_host& host, FuzzedDataProvider& input) {
    // The callbacks hold `input` by reference, so it must outlive their use by the host.
    host.tamper_with_msr = [&input](u64, u64& answer) {
        if (input.ConsumeBool())
            answer ^= input.ConsumeIntegral<u64>() << input.ConsumeIntegral<u8>() % 64;
    };
    host.tamper_with_ghcb = [&input](ghcb_fields& answer) {
        // Ends when the input does, since ConsumeBool then returns false. Erasing a field leaves
        // it out of the answer altogether, which is a different case from a wrong value.
        while (input.ConsumeBool()) {
            const u32 offset = input.PickValueInArray({at_rax, at_rbx, at_rcx, at_rdx, at_exit_code, at_information_1,
                                                       at_information_2, at_scratch, at_xcr0, at_xss});
            if (input.ConsumeBool())
                answer.erase(offset);
            else
                answer[offset] = input.ConsumeIntegral<u64>();
        }
    };
}

void check_handlers(FuzzedDataProvider input) {
    reset_machine();
    const bool snp = input.ConsumeBool();
    fake_sev_host host(snp ? as_sev_snp : as_sev_es, snp && input.ConsumeBool() ? 2 : 0);
    host.leaves[7].ecx = bit(7);
    machine.msrs[0xda0] = 0;
    if (input.ConsumeBool())
        memory_encryption_startup(&host.record);
    else
        host.start_guest();

    // Only after startup, which therefore gets honest answers.
    turn_hostile(host, input);
    // Up to four exceptions hit the same guest, so state left by one can affect the next. The
    // first that does not resume ends the run.
    for (int left = 4; left > 0 && trapped_instruction(input).run(host); --left) {
    }
}

} // namespace
} // namespace korva::test

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    korva::test::check_handlers({data, size});
    return 0;
}

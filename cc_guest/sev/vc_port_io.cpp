/*
 * Emulates IN, OUT, INS and OUTS by passing the transfer to the hypervisor through the GHCB.
 * `describe_transfer` turns the decoded instruction into a `port_transfer`, from which `exit_for`
 * builds the exit information. Register transfers carry their value in the page's RAX, string
 * transfers in its shared buffer, and outgoing data has to be there before the exit. A long REP
 * transfer is done in portions, one for each trap, with its progress kept in the saved registers.
 */
#include "cc_guest/sev/vc_port_io.hpp"

#include "cc_guest/sev/exit_codes.hpp"
#include "runtime/memory.hpp"
#include "runtime/processor.hpp"

#include <algorithm>

namespace korva {
namespace {

// Each is the first of four opcodes, told apart by their two low bits.
constexpr u8 opcodes_string = 0x6c;
constexpr u8 opcodes_immediate_port = 0xe4;
constexpr u8 opcodes_port_in_dx = 0xec;
constexpr u8 opcode_wider_than_a_byte = bit(0);
constexpr u8 opcode_output = bit(1);

// The IOIO intercept information (AMD's manual, volume 2, 15.10.2). Its size fields have one bit for each size.
constexpr u64 io_input = bit(0);
constexpr u64 io_string = bit(2);
constexpr u64 io_repeated = bit(3);
constexpr u64 io_per_data_byte = bit(4);
constexpr u64 io_per_address_word = bit(7);
constexpr u64 io_segment_ds = 3 << 10; // ES is 0
constexpr unsigned io_port_shift = 16;

struct port_transfer {
    u16 port;
    u8 size;
    bool input;
    bool string;
    bool repeated;
};

bool describe_transfer(vc_context* context, port_transfer* transfer) {
    decoded_instruction& instruction = context->instruction;
    const u8 opcode = u8(instruction.opcode.value);
    // Clearing the two low bits leaves the group: 0x6f, an OUTS of wide data, becomes 0x6c.
    const u8 form = opcode & ~(opcode_wider_than_a_byte | opcode_output);
    // Port I/O has no 8-byte form, so an operand size of 8 also means 4 bytes.
    const u8 wide_size = instruction.operand_size == 2 ? 2 : 4;

    transfer->port = form == opcodes_immediate_port ? u8(instruction.immediate1.value) : u16(context->registers->rdx);
    transfer->size = opcode & opcode_wider_than_a_byte ? wide_size : 1;
    transfer->input = !(opcode & opcode_output);
    transfer->string = form == opcodes_string;
    transfer->repeated = carries_rep_prefix(instruction);
    return form == opcodes_string || form == opcodes_immediate_port || form == opcodes_port_in_dx;
}

bool exit_for(const port_transfer& transfer, u64 count, ghcb_page* page, vc_context* context) {
    // The products set one bit for each size: data sizes 1, 2 and 4 give bits 4, 5 and 6, and
    // address sizes 2, 4 and 8 give bits 7, 8 and 9. An OUT of AL to port 0x3f8 with 8-byte
    // addresses makes 0x03f80210.
    u64 information = u64{transfer.port} << io_port_shift | transfer.size * io_per_data_byte |
                      context->instruction.address_size / 2 * io_per_address_word;
    if (transfer.input)
        information |= io_input;
    if (transfer.string)
        information |= transfer.input ? io_string : io_string | io_segment_ds;
    if (transfer.repeated)
        information |= io_repeated;
    return ghcb_exit_call(page, context, exit_code_port_io, information, count) == ghcb_exit_result::exit_ok;
}

bool transfer_register(const port_transfer& transfer, ghcb_page* page, vc_context* context) {
    u64& rax = context->registers->rax;
    const u64 data_bits = bit(8 * transfer.size) - 1;

    // The rest of RAX is none of the hypervisor's business, in either direction.
    page->set(ghcb_field::RAX, transfer.input ? 0 : rax & data_bits);
    if (!exit_for(transfer, 0, page, context))
        return false;
    if (!transfer.input)
        return true;

    u64 answer;
    if (!page->get(ghcb_field::RAX, &answer))
        return false;
    const u64 kept = transfer.size == sizeof(u32) ? 0 : rax & ~data_bits; // a write to EAX clears the upper half
    // With RAX at 0x1122334455667788, an IN that reads the byte 0xab leaves 0x11223344556677ab.
    rax = kept | (answer & data_bits);
    return true;
}

emulation transfer_string(const port_transfer& transfer, ghcb_page* page, vc_context* context) {
    saved_register_frame& frame = *context->registers;
    const u64 size = transfer.size;
    // If the buffer held 8 elements, an RCX of 20 would take three traps, for 8, 8 and 4 of them.
    const u64 count = transfer.repeated ? std::min(frame.rcx, sizeof page->SHARED_BUFFER / size) : 1;
    // `size` is unsigned, so its negative wraps round, and adding it to an address moves the
    // address down by `size`.
    const u64 step = frame.rflags & flags_direction ? -size : size;

    for (u64 i = 0; !transfer.input && i < count; ++i, frame.rsi += step)
        memcpy(page->SHARED_BUFFER + i * size, pointer_at(frame.rsi), size);
    // The hypervisor finds the buffer through this address, for input as well as output, so it is
    // set before the exit.
    page->set(ghcb_field::SW_SCRATCH, address_of(page->SHARED_BUFFER));
    if (!exit_for(transfer, count, page, context))
        return emulation::failed;
    for (u64 i = 0; transfer.input && i < count; ++i, frame.rdi += step)
        memcpy(pointer_at(frame.rdi), page->SHARED_BUFFER + i * size, size);

    if (!transfer.repeated)
        return emulation::finished;
    frame.rcx -= count;
    return frame.rcx == 0 ? emulation::finished : emulation::unfinished;
}

} // namespace

emulation emulate_port_io(ghcb_page* page, vc_context* context) {
    port_transfer transfer;
    // A #VC that claims port I/O over some other instruction is refused here.
    if (!describe_transfer(context, &transfer))
        return emulation::failed;
    return transfer.string ? transfer_string(transfer, page, context)
                           : finished_if(transfer_register(transfer, page, context));
}

} // namespace korva

/*
 * Stands in for everything around an SEV guest: the constructor fills the firmware's tables and
 * hangs its functions on `machine`, so the guest's CPUID, PVALIDATE, RMPADJUST and VMGEXIT end up
 * in this object. A VMGEXIT is sorted by the GHCB MSR: twelve low zero bits make it the address of
 * a GHCB page, anything else a request answered in the MSR itself. `shared_pages` and
 * `validated_pages` carry the page rules from one call to the next, and the checks keep a page
 * from entering one set while it is in the other. Create the host after the machine's reset, which
 * takes back the memory of its tables.
 */
#include "tests/support/fake_machine/fake_sev_host.hpp"

#include "cc_guest/hooks.hpp"
#include "cc_guest/sev/ghcb_lifecycle.hpp"
#include "loader/identity_map.hpp"
#include "tests/support/fake_machine/invariant.hpp"
#include "tests/support/fake_machine/page_walk.hpp"

#include <algorithm>

namespace korva::test {
namespace {

constexpr u32 ghcb_msr = 0xc0010130;
constexpr u32 valid_bitmap = 0x3f0, shared_buffer = 0x800, shared_buffer_size = 0x7f0;

// Each bit of the bitmap stands for eight bytes, so its 128 bits cover offsets 0 to 0x3f8. A field
// whose bit is clear is left out, even if the page holds a value there.
ghcb_fields read_valid_fields(const u8* page) {
    ghcb_fields fields;
    for (u32 index = 0; index < 128; ++index)
        if (page[valid_bitmap + index / 8] >> index % 8 & 1)
            fields[8 * index] = load_unaligned<u64>(page + 8 * index);
    return fields;
}

// Clears the bitmap first, so that no field of the request still counts as valid. RAX at 0x1f8 is
// then marked in byte 504 / 64 = 7, bit 63 % 8 = 7.
void write_valid_fields(u8* page, const ghcb_fields& fields) {
    std::fill_n(page + valid_bitmap, 16, 0);
    for (const auto& [offset, value] : fields) {
        store_unaligned(page + offset, value);
        page[valid_bitmap + offset / 64] |= 1 << offset / 8 % 8;
    }
}

u64 needed(const ghcb_fields& request, u32 offset) {
    require(request.contains(offset), "every field that a request needs is marked valid");
    return request.at(offset);
}

// Masks both numbers itself, so callers may pass a shifted request with its upper bits still
// there.
std::string reason_text(u64 set, u64 code) {
    return "(" + std::to_string(set & 0xf) + ", " + std::to_string(code & 0xff) + ")";
}

// An unmapped page has leaf 0 and so counts as unencrypted; a caller that needs a mapping checks
// for it separately.
bool is_mapped_encrypted(u64 page) {
    return (leaf_for(top_level_table, page) & fake_encryption_bit) != 0;
}

} // namespace

// The functions keep `this`, so the host has to outlive the guest code that runs on the machine.
fake_sev_host::fake_sev_host(u64 guest_status, u8 guest_level) : status(guest_status), vmpl(guest_level) {
    leaves = {{0, {0xd, 0, 0, 0}},
              {1, {0xa00f11, 0, bit(30), 0}},
              {0x80000000, {0x80000021, 0, 0, 0}},
              {0x8000001f, {0x1b, bit(31) | 1 << 6 | 51, 0, 0}}};
    // Copies `leaves` into the CPUID page, so they must be filled by now. A test that changes them
    // later changes the hypervisor's answers but not the firmware's table.
    write_firmware_tables();
    // The GHCB starts out validated, so the guest has to rescind it before sharing it.
    validated_pages.insert(address_of(&ghcb_block));

    machine.cr3 = new_page();
    machine.msrs[0xc0010131] = status;
    machine.on_cpuid = [this](u32 leaf, u32 subleaf) { return execute_cpuid(leaf, subleaf); };
    machine.on_cache_flush = [this](u64) { page_events.emplace_back("flush"); };
    // No page fault happens here, so the mapping it would bring about is requested directly, once
    // the main handlers are in force.
    machine.on_touch = [this](u64 address) {
        page_events.emplace_back("touch");
        if (boot_vectors_installed)
            ident_map_ensure(address, address + 1);
    };
    if (status & 2) {
        machine.msrs[ghcb_msr] = 0;
        machine.on_vmgexit = [this](hw::svsm_registers* registers) { take_exit(registers); };
    }
    if (status & 4) {
        add_node(record, node_type_cc_blob, cc_blob_payload{low_half(address_of(&blob))});
        machine.on_rmpadjust = [this](u64 page, u64 attributes) {
            require(validated_pages.contains(page) && attributes == 1, "RMPADJUST gives VMPL 1 nothing of a page");
            return vmpl == 0 ? 0 : 2;
        };
    }
    // Below VMPL 0 the instruction keeps no function, so the guest has to go through the SVSM,
    // which uses the same `change_validation`.
    if ((status & 4) && vmpl == 0)
        machine.on_pvalidate = [this](u64 page, bool validate) { return change_validation(page, validate); };
}

void fake_sev_host::write_firmware_tables() {
    blob = {0x45444d41, 1, 0, address_of(secrets_page), 0x1000, 0, address_of(&cpuid_page), 0x1000, 0};
    for (const auto& [leaf, value] : leaves)
        cpuid_page.entries[cpuid_page.count++] = {leaf, 0, 0, 0, value.eax, value.ebx, value.ecx, value.edx, 0};
    if (vmpl == 0)
        return;
    store_unaligned<u64>(secrets_page + 0x148, 2 * mib);
    store_unaligned<u64>(secrets_page + 0x150, address_of(calling_area));
    secrets_page[0x15c] = vmpl;
}

void fake_sev_host::start_guest() {
    memory_encryption_startup(&record);
    // Set between the two calls, so that a #VC during the identity map's set-up already goes to
    // `vc_main_handler`.
    boot_vectors_installed = true;
    ident_map_setup(&record);
}

saved_register_frame fake_sev_host::trap(std::span<const u8> instruction, u64 exit_code, saved_register_frame frame) {
    // 15 bytes is the longest x86 instruction; a handler that reads past a shorter one finds
    // zeros.
    u8 code[15]{};
    std::ranges::copy(instruction, code);
    frame.rip = address_of(code);
    (boot_vectors_installed ? vc_main_handler : vc_early_handler)(&frame, exit_code);
    frame.rip -= address_of(code);
    return frame;
}

std::string fake_sev_host::ending_of(const std::function<void()>& code) {
    termination.clear();
    const bool halted = halts(code);
    // The fake returns from a termination request, so the guest must halt by itself rather than
    // run on.
    require(halted || termination.empty(), "the guest halts after asking to be terminated");
    if (!halted)
        return "returned";
    return termination.empty() ? "halted" : termination;
}

// With SEV-ES the instruction raises #VC, and the result is what the image's handler leaves in the
// frame. Otherwise the hypervisor's leaf is returned directly, with zeros for one that is not
// listed.
hw::cpuid_result fake_sev_host::execute_cpuid(u32 leaf, u32 subleaf) {
    if (!(status & 2))
        return leaves[leaf];
    const u8 instruction[] = {0x0f, 0xa2};
    saved_register_frame frame{};
    frame.rax = leaf;
    frame.rcx = subleaf;
    frame = trap(instruction, 0x72, frame);
    require(frame.rip == sizeof instruction, "CPUID is stepped over");
    return {low_half(frame.rax), low_half(frame.rbx), low_half(frame.rcx), low_half(frame.rdx)};
}

hw::pvalidate_result fake_sev_host::change_validation(u64 page, bool validate) {
    require(!shared_pages.contains(page), "only a private page is validated or rescinded");
    require(page != address_of(&ghcb_block) || is_mapped_encrypted(page), "PVALIDATE gets an encrypted mapping");
    page_events.emplace_back(validate ? "validate" : "rescind");
    // The second value says that nothing changed: validating a page twice gives false, then true,
    // and so does rescinding it twice.
    return {0, validate ? !validated_pages.insert(page).second : validated_pages.erase(page) == 0};
}

void fake_sev_host::take_exit(hw::svsm_registers* registers) {
    const u64 request = machine.msrs[ghcb_msr];
    if ((request & 0xfff) == 0) {
        take_ghcb_exit(pointer_at(request));
        return;
    }
    msr_requests.push_back(request);
    u64 answer = answer_msr_request(request, registers);
    if (tamper_with_msr)
        tamper_with_msr(request, answer);
    machine.msrs[ghcb_msr] = answer;
}

u64 fake_sev_host::answer_msr_request(u64 request, hw::svsm_registers* registers) {
    switch (request & 0xfff) {
    case 0x002:
        // The defaults give 0x0002000133000001: versions 2 and 1, then 51 (0x33) as the position
        // of the encryption bit.
        return u64{highest_version} << 48 | u64{lowest_version} << 32 | 51 << 24 | 0x001;
    case 0x004: {
        // Request 0x8000001f40000004 asks for register 1, EBX, of leaf 0x8000001f; with the
        // default leaves the answer is 0x8000007340000005.
        const auto [eax, ebx, ecx, edx] = leaves[high_half(request)];
        const u32 index = low_half(request) >> 30;
        return join_halves(std::array{eax, ebx, ecx, edx}[index], index << 30 | 0x005);
    }
    case 0x012:
        page_events.emplace_back("register");
        registered_ghcb = request - 0x012;
        return registered_ghcb | 0x013;
    case 0x014:
        change_page_state(request & 0x000ffffffffff000, request >> 52);
        return 0x015;
    case 0x016:
        require(vmpl != 0 && registers, "an SVSM call has an SVSM, and its registers");
        run_svsm(*registers);
        return 0x017;
    case 0x080:
        return features << 12 | 0x081;
    default:
        require((request & ~u64{0xfff000}) == 0x100, "an MSR request is one of the protocol's");
        // Request 0x21100 holds set 1 from bit 12 and code 2 from bit 16, which reads "(1, 2)".
        termination = reason_text(request >> 12, request >> 16);
        return 0;
    }
}

// Operation 1 makes a page private and 2 shares it. The guest has to rescind before sharing, and
// to unshare before validating, since `change_validation` refuses a shared page.
void fake_sev_host::change_page_state(u64 page, u64 operation) {
    require((status & 4) && (operation == 1 || operation == 2), "a page of an SEV-SNP guest turns private or shared");
    page_events.emplace_back(operation == 1 ? "unshare" : "share");
    if (operation == 1) {
        shared_pages.erase(page);
        return;
    }
    require(!validated_pages.contains(page), "a page is rescinded before it is shared");
    shared_pages.insert(page);
}

void fake_sev_host::run_svsm(hw::svsm_registers& registers) {
    require(!machine.interrupts_on && calling_area[0] == 1, "an SVSM call is marked pending, with interrupts off");
    require(registers.rax == 1 && registers.rcx == address_of(calling_area + 8) &&
                load_unaligned<u32>(calling_area + 8) == 1,
            "an SVSM call asks for one PVALIDATE");
    calling_area[0] = 0;
    if (!svsm_excuses.empty()) {
        registers.rax = svsm_excuses.front();
        // Overwrites the request's address, so a guest that tries again without reloading RCX
        // fails the check above.
        registers.rcx = UINT64_MAX;
        svsm_excuses.pop_front();
        return;
    }
    const u64 entry = load_unaligned<u64>(calling_area + 0x10);
    // Only bit 2 may be set below the page address: 0x5004 validates page 0x5000, and 0x5000
    // rescinds it.
    require((entry & 0xffb) == 0, "the SVSM is given a 4 KiB page");
    registers.rax = change_validation(entry & ~u64{4}, entry & 4).unchanged ? 0x80001010 : 0;
}

void fake_sev_host::take_ghcb_exit(u8* page) {
    const u64 address = address_of(page);
    require(leaf_for(top_level_table, address) != 0 && !is_mapped_encrypted(address), "the GHCB is mapped unencrypted");
    require(!(status & 4) || (shared_pages.contains(address) && address == registered_ghcb),
            "the GHCB is shared and registered");

    const ghcb_fields& request = ghcb_requests.emplace_back(read_valid_fields(page));
    // Handled before the version check, and without an answer. Information 0x21 reads "(1, 2)".
    if (needed(request, at_exit_code) == 0x8000fffe) {
        termination = reason_text(needed(request, at_information_1), needed(request, at_information_1) >> 4);
        return;
    }
    require(load_unaligned<u16>(page + 0xffa) == std::min<u16>(highest_version, 2) &&
                load_unaligned<u32>(page + 0xffc) == 0,
            "a request names the agreed version and the standard layout");

    ghcb_fields answer = answer_ghcb_request(request, page);
    // Zeros mean success; they are set before the tampering, so a test can turn them into an
    // error.
    answer[at_information_1] = answer[at_information_2] = 0;
    if (tamper_with_ghcb)
        tamper_with_ghcb(answer);
    write_valid_fields(page, answer);
    // Spoils the version and layout, so the guest has to write them again for its next request.
    std::fill(page + 0xffa, page + page_size, 0xee);
}

ghcb_fields fake_sev_host::answer_ghcb_request(const ghcb_fields& request, u8* page) {
    const u64 exit_code = request.at(at_exit_code), information = needed(request, at_information_1);
    if (exit_code == 0x72) {
        const auto [eax, ebx, ecx, edx] = leaves[low_half(needed(request, at_rax))];
        return {{at_rax, eax}, {at_rbx, ebx}, {at_rcx, ecx}, {at_rdx, edx}};
    }
    // RDTSC (0x6e) loads no RCX, unlike RDTSCP (0x87), but both answers carry one, so a test can
    // notice a handler that copies it for either.
    if (exit_code == 0x6e || exit_code == 0x87)
        return {{at_rax, low_half(machine.time_stamp)}, {at_rdx, high_half(machine.time_stamp)}, {at_rcx, 7}};

    require(exit_code == 0x7b, "an exit is for CPUID, the time stamp or a port");
    if (information & 4)
        transfer_string(request, page);
    else if (information & 1)
        return {{at_rax, 0x8877665544332211}};
    return {};
}

// Bits 4 to 6 give the operand size in bytes, so three words make 3 * 2 = 6 bytes.
// `port_bytes_read` carries over between exits, so a string split over several continues the input
// pattern. `port_input` must not be empty, as its size is the divisor.
void fake_sev_host::transfer_string(const ghcb_fields& request, u8* page) {
    const u64 information = request.at(at_information_1);
    const u64 length = needed(request, at_information_2) * (information >> 4 & 7);
    require(needed(request, at_scratch) == address_of(page + shared_buffer) && length <= shared_buffer_size,
            "a string lies in the shared buffer");
    for (u8& byte : std::span(page + shared_buffer, length)) {
        if (information & 1)
            byte = port_input[port_bytes_read++ % port_input.size()];
        else
            port_output.push_back(byte);
    }
}

} // namespace korva::test

/*
 * Answers a guest's VMGEXIT in one of two forms, chosen by the low bits of the GHCB MSR: a short
 * request is answered in the MSR itself, while a page address leads to an exit served through that
 * shared page. The MSR form comes first, since it agrees the protocol version and, under SEV-SNP,
 * registers the page; serve_page() refuses to work before that. Departures from the protocol throw
 * a `broken_rule`. The last exit and a termination request are recorded for the rest of the model.
 */
#include "tests/support/confidential_host/hypervisor.hpp"

#include <algorithm>

namespace korva::test {
namespace {

// GHCBInfo, the low 12 bits of the MSR.
enum msr_code : u64 {
    // A page's address has these twelve bits clear, so 0 says that the MSR holds the address of a
    // GHCB.
    ghcb_address = 0x000,
    sev_information = 0x001,
    sev_information_request = 0x002,
    cpuid_request = 0x004,
    cpuid_response = 0x005,
    register_request = 0x012,
    register_response = 0x013,
    page_state_request = 0x014,
    page_state_response = 0x015,
    run_vmpl_request = 0x016,
    run_vmpl_response = 0x017,
    features_request = 0x080,
    features_response = 0x081,
    termination = 0x100,
};

// Of AMD's publication, and so of this model.
constexpr u64 newest_version = 2;
constexpr u64 feature_snp = bit(0), feature_ap_creation = bit(1), feature_multiple_vmpls = bit(5);
constexpr u64 exit_termination = 0x8000fffe;

// Offsets in the page. Each 8 bytes have one bit in the valid bitmap: RAX at 0x1f8 is number 63,
// which is bit 7 of byte 7.
enum class ghcb_field : u64 {
    rax = 0x1f8,
    rcx = 0x308,
    rdx = 0x310,
    rbx = 0x318,
    exit_code = 0x390,
    exit_information_1 = 0x398,
    exit_information_2 = 0x3a0,
    xcr0 = 0x3e8,
};

// A request is read from a copy, and the page is wiped for the answer: a guest can rely on nothing staying in it.
class ghcb_page {
public:
    // The request is copied before the body overwrites the shared bytes. The fields get rubbish
    // and the valid bitmap is cleared; what follows the bitmap stays.
    explicit ghcb_page(std::span<u8> shared) : request(shared.begin(), shared.end()), answer(shared) {
        for (u64 offset = 0; offset < valid_bitmap; offset += 8)
            store_unaligned(&answer[offset], rubbish);
        std::memset(&answer[valid_bitmap], 0, 16);
    }

    u16 version() const { return load_unaligned<u16>(&request[0xffa]); }
    u32 usage() const { return load_unaligned<u32>(&request[0xffc]); }

    // Clears the valid bit in the copy, so that the bits left at the end belong to fields that the
    // exit had no use for. Taking a field a second time throws, as for one that was not sent.
    u64 take(ghcb_field name) {
        const u64 offset = u64(name);
        if (!(request[valid_bitmap + offset / 64] & bit(offset / 8 % 8)))
            throw broken_rule("the GHCB field at " + hex(offset) + " is sent without its valid bit");
        request[valid_bitmap + offset / 64] ^= bit(offset / 8 % 8);
        return load_unaligned<u64>(&request[offset]);
    }

    bool has_more() const { return load_unaligned<__uint128_t>(&request[valid_bitmap]) != 0; }
    bool has(ghcb_field name) const { return request[valid_bitmap + u64(name) / 64] & bit(u64(name) / 8 % 8); }

    void give(ghcb_field name, u64 value) {
        const u64 offset = u64(name);
        store_unaligned(&answer[offset], value);
        answer[valid_bitmap + offset / 64] |= bit(offset / 8 % 8);
    }

private:
    static constexpr u64 valid_bitmap = 0x3f0;

    bytes request;
    std::span<u8> answer;
};

void serve_cpuid(ghcb_page& page, const cpuid_leaves& leaves) {
    const u32 leaf = page.take(ghcb_field::rax), subleaf = page.take(ghcb_field::rcx);
    // Leaf 0xd depends on XCR0, so there the field is required. With another leaf it may be sent,
    // and is then taken so that has_more() does not object. Bit 0, the x87 state, cannot be off in
    // XCR0.
    if (leaf == 0xd || page.has(ghcb_field::xcr0))
        enforce(page.take(ghcb_field::xcr0) & 1, "an impossible XCR0 is sent");
    const auto [eax, ebx, ecx, edx] = look_up(leaves, leaf, subleaf);
    page.give(ghcb_field::rax, eax);
    page.give(ghcb_field::rbx, ebx);
    page.give(ghcb_field::rcx, ecx);
    page.give(ghcb_field::rdx, edx);
}

u64 serve_port(ghcb_page& page, u64 information, guest& vm, host_log& log) {
    const bool is_input = field(information, 0, 0);
    // One bit each stands for 1, 2 and 4 bytes, so the field read as a number is the size itself.
    const unsigned size = field(information, 6, 4);
    const u16 port = field(information, 31, 16);
    enforce(size == 1 || size == 2 || size == 4, "a port access has no one size");

    const u64 sent = !is_input || page.has(ghcb_field::rax) ? page.take(ghcb_field::rax) : 0;
    // An output may show just the bytes that go out: for size 1, 0x1141 leaves 0x11 after the
    // shift and is refused. An input needs nothing of RAX, so if it is sent it must be 0.
    enforce(sent >> (is_input ? 0 : 8 * size) == 0, "a port access shows the hypervisor more of RAX than it needs");
    if (!is_input) {
        forward_output(vm, log, port, size, sent);
        return sent;
    }
    const u32 value = vm.read_port(port, size);
    // What lies above the access size is rubbish, so the guest has to cut the answer to size
    // itself.
    page.give(ghcb_field::rax, rubbish << 8 * size | value);
    return value;
}

} // namespace

// The page form leaves the MSR alone, so the guest can use the same page again at once. An MSR
// answer replaces the request, and the page's address has to be written anew.
void hypervisor::on_vmgexit() {
    if (field(ghcb_msr, 11, 0) == ghcb_address)
        serve_page(ghcb_msr);
    else
        ghcb_msr = setting.falsify_answer(answer_msr_request(ghcb_msr));
}

u64 hypervisor::answer_msr_request(u64 request) {
    const auto reserved = [request](unsigned high, unsigned low) {
        enforce(field(request, high, low) == 0, "a GHCB MSR request has a reserved bit set");
    };
    const auto since_version_2 = [this] {
        // A version that is not agreed yet compares as lower than 2, so this also refuses a
        // request made before the negotiation.
        enforce(setting.has_snp() && agreed_version >= 2,
                "an SEV-SNP request is made without SEV-SNP or a protocol version that has it");
    };

    switch (field(request, 11, 0)) {
    case sev_information_request: {
        reserved(63, 12);
        // The guest is to take the highest version that both sides have, when there is one.
        const u64 both_have = std::min(setting.highest_version, newest_version);
        // A platform with versions 1 to 3 agrees on 2. With 3 to 4 nothing is agreed, as 2 is
        // below its lowest, and a later use of the GHCB page is refused.
        if (both_have >= std::max<u64>(setting.lowest_version, 1))
            agreed_version = both_have;
        return setting.highest_version << 48 | setting.lowest_version << 32 | encryption_bit_position << 24 |
               sev_information;
    }
    case cpuid_request: {
        reserved(29, 12);
        // Chooses the register, from 0 for EAX to 3 for EDX, of the leaf in the high half; a whole
        // leaf takes four requests.
        const u64 index = field(request, 31, 30);
        return join_halves(look_up(setting.hypervisor_leaves, high_half(request), 0)[index],
                           index << 30 | cpuid_response);
    }
    case features_request:
        reserved(63, 12);
        since_version_2();
        // The three features make 0x23, so the answer is 0x23081.
        return (feature_snp | feature_ap_creation | feature_multiple_vmpls) << 12 | features_response;
    case register_request:
        since_version_2();
        // The code is the low part of the request: 0x1234012 registers 0x1234000 and is answered
        // with 0x1234013.
        registered_ghcb = request - register_request;
        return *registered_ghcb | register_response;
    case page_state_request:
        reserved(63, 56);
        return change_page_state(request);
    case run_vmpl_request:
        reserved(63, 12); // but for the VMPL, which for the SVSM is 0
        enforce(setting.kind == technology::snp_under_svsm, "an SVSM is called where there is none");
        service_module.run();
        return run_vmpl_response;
    case termination:
        reserved(63, 24);
        // A request of 0x21100 is recorded as 1 and 2.
        log.termination = {unsigned(field(request, 15, 12)), unsigned(field(request, 23, 16))};
        return request;
    default:
        throw broken_rule("an unknown GHCB MSR request is made: " + hex(request));
    }
}

u64 hypervisor::change_page_state(u64 request) {
    constexpr u64 to_private = 1, to_shared = 2;
    // 0x0020000000201014 asks for the page at 0x201000 to become shared.
    const u64 page = field(request, 51, 12) << 12, change = field(request, 55, 52);
    enforce(setting.has_snp(), "a page's state is changed without SEV-SNP");
    enforce(change == to_private || change == to_shared, "an unknown page-state change is asked for");
    if (change == to_private)
        pages.make_private(page);
    else
        pages.make_shared(page);
    return page_state_response;
}

void hypervisor::serve_page(u64 address) {
    enforce(agreed_version.has_value(), "the GHCB is used before a protocol version is agreed");
    // The address from the MSR is looked up as a virtual one, so the guest has to map its GHCB at
    // the same address. Without paging translate() reports an encrypted access, and the page form
    // is refused.
    enforce(!vm.translate(address).encrypted, "the GHCB is mapped encrypted");
    enforce(!setting.has_snp() || pages.of(address) == page_state::shared, "the GHCB is not a shared page");
    enforce(!setting.has_snp() || registered_ghcb == address, "the GHCB is not registered");

    guest_ghcb = address;

    // This wipes the shared page, so from here on the request exists only in the copy.
    ghcb_page page(vm.ram.at(address, page_size));
    const u64 code = page.take(ghcb_field::exit_code);
    const u64 first = page.take(ghcb_field::exit_information_1), second = page.take(ghcb_field::exit_information_2);
    enforce(page.usage() == 0, "the GHCB does not have the standard layout");
    // A termination is recorded before the version is compared, and it gets no answer.
    if (code == exit_termination) {
        log.termination = {unsigned(field(first, 3, 0)), unsigned(field(first, 11, 4)), second};
        return;
    }
    enforce(page.version() == agreed_version, "the GHCB does not carry the agreed protocol version");
    enforce(second == 0 && (first == 0 || code == VMEXIT_IOIO), "an exit carries information that it should not");

    // The value stays 0 for CPUID; the other two exits fill it in below.
    last_exit = {code, first, 0};
    if (code == VMEXIT_CPUID) {
        serve_cpuid(page, setting.hypervisor_leaves);
    } else if (code == VMEXIT_IOIO) {
        last_exit.value = serve_port(page, first, vm, log);
    } else if (code == VMEXIT_RDTSC) {
        // The step changes both halves on each read, so a stale half shows. The first answer is
        // 0x1235 in RDX and 0x89abddf0 in RAX.
        last_exit.value = time_stamp += 0x1'00001001;
        page.give(ghcb_field::rax, low_half(time_stamp));
        page.give(ghcb_field::rdx, high_half(time_stamp));
    } else {
        throw broken_rule("an unknown GHCB exit is asked for: " + hex(code));
    }
    // Has to follow the last take(): a field left over shows the hypervisor a register that it
    // does not need.
    enforce(!page.has_more(), "the GHCB marks a field valid that the exit does not take");
    // Zero in both fields reports success.
    page.give(ghcb_field::exit_information_1, 0);
    page.give(ghcb_field::exit_information_2, 0);
}

} // namespace korva::test

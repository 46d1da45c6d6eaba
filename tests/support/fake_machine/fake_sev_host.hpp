// The processor, firmware, hypervisor and SVSM around an SEV guest in host tests. It is honest unless a test tampers
// with its answers, and it ends the test when the guest breaks a rule of the protocols. Its numbers are AMD's, written
// out again, so that it shares no mistake with the image.
#pragma once

#include "cc_guest/sev/cc_blob.hpp"
#include "cc_guest/sev/cpuid_table.hpp"
#include "tests/support/fake_machine/fake_machine.hpp"

#include <set>
#include <span>

namespace korva::test {

// Values of the SEV status MSR.
constexpr u64 as_sev = 1, as_sev_es = 3, as_sev_snp = 7;
constexpr u64 fake_encryption_bit = bit(51);

// GHCB offsets.
constexpr u32 at_xss = 0x140, at_rax = 0x1f8, at_rcx = 0x308, at_rdx = 0x310, at_rbx = 0x318, at_exit_code = 0x390,
              at_information_1 = 0x398, at_information_2 = 0x3a0, at_scratch = 0x3a8, at_xcr0 = 0x3e8;

// The fields that are marked valid, by offset.
using ghcb_fields = std::map<u32, u64>;

class fake_sev_host {
public:
    // Plugs itself into `machine`. An SEV-SNP guest gets a CC blob in its boot data chain; one below VMPL 0, an SVSM.
    explicit fake_sev_host(u64 status, u8 vmpl = 0);
    fake_sev_host(const fake_sev_host&) = delete;

    // What the 64-bit entry does from the encryption start-up to the loading of the identity map.
    void start_guest();

    // Raises #VC, for the handler in force, at an instruction. In the frame that comes back RIP counts from its start.
    saved_register_frame trap(std::span<const u8> instruction, u64 exit_code, saved_register_frame frame = {});

    // "returned", "halted", or the reason of the termination request, as in "(1, 2)".
    std::string ending_of(const std::function<void()>& code);

    boot_parameters& record = make_record();
    cc_blob_record& blob = make_low<cc_blob_record>();
    cpuid_table& cpuid_page = make_low<cpuid_table>();
    u8* const secrets_page = pointer_at(new_page());
    u8* const calling_area = pointer_at(new_page());

    // The hypervisor's answers, whatever the subleaf.
    std::map<u32, hw::cpuid_result> leaves;
    u16 lowest_version = 1, highest_version = 2;
    u64 features = 0x21;
    // What the SVSM says to the next calls, instead of doing them.
    std::deque<u64> svsm_excuses;
    // What the devices give, over and over.
    std::vector<u8> port_input{0x11, 0x22, 0x33, 0x44, 0x55};

    // Each sees the honest answer before the guest does.
    std::function<void(u64 request, u64& answer)> tamper_with_msr;
    std::function<void(ghcb_fields& answer)> tamper_with_ghcb;

    std::set<u64> shared_pages, validated_pages;
    // What was done to pages, in order: "flush", "rescind", "share", "register", "unshare", "validate", "touch".
    std::vector<std::string> page_events;
    std::vector<u64> msr_requests;
    std::vector<ghcb_fields> ghcb_requests;
    // Of string instructions.
    std::vector<u8> port_output;

private:
    void write_firmware_tables();
    hw::cpuid_result execute_cpuid(u32 leaf, u32 subleaf);
    hw::pvalidate_result change_validation(u64 page, bool validate);
    void take_exit(hw::svsm_registers* registers);
    u64 answer_msr_request(u64 request, hw::svsm_registers* registers);
    void change_page_state(u64 page, u64 operation);
    void run_svsm(hw::svsm_registers& registers);
    void take_ghcb_exit(u8* page);
    ghcb_fields answer_ghcb_request(const ghcb_fields& request, u8* page);
    void transfer_string(const ghcb_fields& request, u8* page);

    const u64 status;
    const u8 vmpl;
    bool boot_vectors_installed = false;
    u64 registered_ghcb = 0;
    usize port_bytes_read = 0;
    std::string termination;
};

} // namespace korva::test

// The fixture of the EFI stub's host tests: whole boots on the scripted firmware, in both of its word sizes.
#pragma once

#include "tests/support/fake_machine/fake_machine.hpp"
#include "tests/support/fake_machine/processor_features.hpp"
#include "tests/support/scripted_firmware/devices.hpp"

#include <gmock/gmock.h>

namespace korva::test {

using namespace uefi;
using testing::ElementsAre;
using testing::IsEmpty;
using call_arguments = std::vector<u64>;

class stub_test : public testing::TestWithParam<unsigned> {
protected:
    stub_test() { restart(); }

    // A new machine and firmware, with the sample kernel in the image.
    void restart(bool second_code_range = false);
    static bool native() { return GetParam() == 64; }
    // Makes this the seed of the placement, whatever the stub mixes into it.
    void set_seed(u64 seed);
    static void offer_sev(u64 status);
    static constexpr u64 sev_encryption_bit = bit(47);
    // The next boot is one through a handover entry, with this record.
    boot_parameters& loader_record(std::string_view command_line = "");

    // Gives `success` when the kernel was entered, else the status given to Exit; nothing for a plain halt. Whatever
    // happens, the stub must have broken none of the firmware's rules, and a hand-over must be whole and leak nothing.
    std::optional<status> boot(std::u16string_view load_options = {});
    // Runs a part of the stub by itself.
    void call(const std::function<void()>& code);

    // The console without the prefix of each levelled message.
    std::string messages() const;
    static const boot_parameters& record() { return *pointer_at<boot_parameters>(machine.kernel_record); }
    static std::string command_line() { return pointer_at<char>(command_line_address(record())); }
    static bytes initrd() { return bytes_at(initrd_address(record()), initrd_length(record())); }
    static u64 kernel_address();
    static u64 virtual_base();
    // The payload of each node of a type, in the chain's order.
    static std::vector<bytes> nodes(u32 type);
    // The whole of the pool buffer that is installed under that name.
    std::optional<bytes> installed(const guid& name, memory_type type) const;

    std::optional<firmware> fw;

private:
    void check_hand_over() const;
    void check_for_leaks() const;

    boot_parameters* passed_record = nullptr;
};

#define INSTANTIATE_ON_FIRMWARES(suite, ...)                                                                           \
    INSTANTIATE_TEST_SUITE_P(Stub, suite, testing::Values(__VA_ARGS__), testing::PrintToStringParamName())

// For a suite that needs no fixture of its own.
#define TEST_ON_BOTH_FIRMWARES(suite)                                                                                  \
    using suite = stub_test;                                                                                           \
    INSTANTIATE_ON_FIRMWARES(suite, 64, 32)

// How the console ends when a step has failed.
inline const std::string stub_failed = "ERROR: efi_stub_entry() failed!\n";
inline const std::string unpacking_failed = "ERROR: Failed to decompress kernel\n" + stub_failed;
inline const std::string exit_failed = "ERROR: exit_boot() failed!\n" + stub_failed;
std::string initrd_failed(status reason);

} // namespace korva::test

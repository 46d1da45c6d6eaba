/*
 * Derives one Secure Boot verdict from firmware variables and caches it. A missing SecureBoot
 * variable counts as disabled and any other failed read as undetermined. A value that was read
 * must still pass the setup-mode and first-stage loader checks before the answer is enabled.
 */
#include "efi_stub/secure_boot.hpp"

#include "efi_stub/firmware/services.hpp"
#include "efi_stub/log.hpp"

namespace korva::efi {
namespace {

constexpr guid EFI_GLOBAL_VARIABLE = make_guid("8be4df61-93ca-11d2-aa0d-00e098032b8c");
constexpr guid first_stage_loader_vendor = make_guid("605dab50-e046-4300-abb6-3dd810dd8b23");

secure_boot secure_boot_state_cache;

status read_byte_variable(const char16_t* name, const guid& vendor, u8* value, u32* attributes = nullptr) {
    u64 size = sizeof *value;
    return read_firmware_variable(name, &vendor, attributes, &size, value);
}

// The machine's owner can tell the first-stage loader to check nothing, which it then shows in a volatile variable.
// One that outlasts a reset could have been written by anybody.
bool first_stage_loader_checks_nothing() {
    u8 state = 0;
    u32 attributes = 0;
    // The attributes decide as much as the value does: a 1 in a variable with the non-volatile bit
    // set is ignored, and so is a failed read.
    return !failed(read_byte_variable(u"MokSBStateRT", first_stage_loader_vendor, &state, &attributes)) &&
           !(attributes & EFI_VARIABLE_NON_VOLATILE) && state == 1;
}

secure_boot ask_firmware() {
    u8 enabled = 0;
    const status result = read_byte_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, &enabled);
    if (result == EFI_NOT_FOUND)
        return secure_boot::disabled;
    if (failed(result)) {
        stub_log(AS_ERROR "ERROR: Could not determine UEFI Secure Boot status.\n");
        return secure_boot::undetermined;
    }

    // Starts at 0, so firmware without this variable counts as being out of setup mode.
    u8 setup_mode = 0;
    read_byte_variable(u"SetupMode", EFI_GLOBAL_VARIABLE, &setup_mode);
    if (enabled == 0 || setup_mode == 1 || first_stage_loader_checks_nothing())
        return secure_boot::disabled;

    stub_log(AS_INFORMATION "UEFI Secure Boot is enabled.\n");
    return secure_boot::enabled;
}

} // namespace

secure_boot query_secure_boot_state() {
    // An undetermined answer is cached as well, so a failed read is not repeated and its error is
    // logged once.
    if (secure_boot_state_cache == secure_boot::unset)
        secure_boot_state_cache = ask_firmware();
    return secure_boot_state_cache;
}

} // namespace korva::efi

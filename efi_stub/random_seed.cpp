#include "efi_stub/random_seed.hpp"

#include "efi_stub/firmware/guards.hpp"
#include "efi_stub/firmware/security_protocols.hpp"
#include "efi_stub/log.hpp"
#include "runtime/memory.hpp"

namespace korva::efi {
namespace {

constexpr u32 generated_seed_length = 32;
constexpr u32 longest_inherited_seed = 512;
constexpr char16_t seed_variable[] = u"RandomSeed";

// Both add to the table's seed when they succeed.

status append_generated(const rng_protocol& generator, random_seed_table* table) {
    u8* place = table->seed_bytes() + table->seed_length;
    status result = generator.get_rng(&EFI_RNG_ALGORITHM_RAW, generated_seed_length, place);
    if (result == EFI_UNSUPPORTED)
        result = generator.get_rng(nullptr, generated_seed_length, place);
    if (!failed(result))
        table->seed_length += generated_seed_length;
    return result;
}

// A variable that cannot be deleted would give the same seed at the next boot, so it does not count.
status append_variable(u64 room, random_seed_table* table) {
    u8* place = table->seed_bytes() + table->seed_length;
    u64 size = room;
    status result = read_firmware_variable(seed_variable, &random_seed_table::id, nullptr, &size, place);
    if (!failed(result))
        result = runtime_services().set_variable(seed_variable, &random_seed_table::id, 0, 0, nullptr);

    if (failed(result))
        memset(place, 0, room);
    else
        table->seed_length += low_half(size);
    return result;
}

void warn_of_failure(const char* message, const random_seed_table* inherited) {
    stub_log(message);
    if (inherited)
        stub_log(AS_WARNING "WARNING: Retaining bootloader-supplied seed only");
}

} // namespace

status rng_fill_buffer(u64 size, void* buffer) {
    const rng_protocol* generator = nullptr;
    const status result = boot_services().locate_protocol(&generator);
    return failed(result) ? result : generator->get_rng(nullptr, size, buffer);
}

status publish_random_seed_table() {
    const rng_protocol* generator = nullptr;
    status result = boot_services().locate_protocol(&generator);
    const bool has_generator = !failed(result);
    u64 variable_size = 0;
    read_firmware_variable(seed_variable, &random_seed_table::id, nullptr, &variable_size, nullptr);
    if (!has_generator && variable_size == 0)
        return result;

    auto* inherited = pointer_at<random_seed_table>(find_config_table(random_seed_table::id));
    const u32 inherited_length =
        inherited && inherited->seed_length <= longest_inherited_seed ? inherited->seed_length : 0;
    const u64 size =
        sizeof(random_seed_table) + (has_generator ? generated_seed_length : 0) + variable_size + inherited_length;

    pool_buffer<random_seed_table> table;
    if (result = table.allocate(size, memory_type::acpi_reclaim); failed(result)) {
        warn_of_failure(AS_WARNING "WARNING: Failed to allocate memory for RNG seed.\n", inherited);
        return result;
    }
    table->seed_length = 0;
    if (has_generator)
        result = append_generated(*generator, table.get());
    if (variable_size != 0)
        result = append_variable(variable_size, table.get());

    const bool has_fresh_seed = table->seed_length != 0;
    if (has_fresh_seed) {
        if (inherited_length != 0)
            memcpy(table->seed_bytes() + table->seed_length, inherited->seed_bytes(), inherited_length);
        table->seed_length += inherited_length;
        result = boot_services().install_configuration_table(random_seed_table::id, table.get());
    }
    if (!has_fresh_seed || failed(result)) {
        memset(table.get(), 0, size);
        table.reset();
        warn_of_failure(AS_WARNING "WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL or EFI variable\n", inherited);
        return result;
    }

    table.release();
    if (inherited_length != 0) {
        memset(inherited->seed_bytes(), 0, inherited_length);
        boot_services().free_pool(inherited);
    }
    return EFI_SUCCESS;
}

} // namespace korva::efi

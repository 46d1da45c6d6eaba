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

struct seed_sources {
    const rng_protocol* generator; // or null
    u64 variable_size;
    random_seed_table* inherited; // a boot loader's table, or null

    // 0 also for a seed that is too long to be taken over.
    u32 inherited_length() const {
        return inherited && inherited->seed_length <= longest_inherited_seed ? inherited->seed_length : 0;
    }

    u64 table_size() const {
        return sizeof(random_seed_table) + (generator ? generated_seed_length : 0) + variable_size + inherited_length();
    }
};

// The seed stays empty unless there is a fresh one; the result is then the reason.
status gather_seed(const seed_sources& sources, random_seed_table* table) {
    status result = EFI_SUCCESS;
    table->seed_length = 0;
    if (sources.generator)
        result = append_generated(*sources.generator, table);
    if (sources.variable_size != 0)
        result = append_variable(sources.variable_size, table);

    if (const u32 length = sources.inherited_length(); length != 0 && table->seed_length != 0) {
        memcpy(table->seed_bytes() + table->seed_length, sources.inherited->seed_bytes(), length);
        table->seed_length += length;
    }
    return result;
}

void warn_of_failure(const char* message, const seed_sources& sources) {
    stub_log(message);
    if (sources.inherited)
        stub_log(AS_WARNING "WARNING: Retaining bootloader-supplied seed only");
}

status install_seed(const seed_sources& sources) {
    pool_buffer<random_seed_table> table;
    if (const status result = table.allocate(sources.table_size(), memory_type::acpi_reclaim); failed(result)) {
        warn_of_failure(AS_WARNING "WARNING: Failed to allocate memory for RNG seed.\n", sources);
        return result;
    }

    status result = gather_seed(sources, table.get());
    if (table->seed_length != 0)
        result = boot_services().install_configuration_table(random_seed_table::id, table.get());
    if (table->seed_length == 0 || failed(result)) {
        memset(table.get(), 0, sources.table_size());
        table.reset();
        warn_of_failure(AS_WARNING "WARNING: Failed to obtain seed from EFI_RNG_PROTOCOL or EFI variable\n", sources);
        return result;
    }

    table.release();
    if (const u32 length = sources.inherited_length(); length != 0) {
        memset(sources.inherited->seed_bytes(), 0, length);
        boot_services().free_pool(sources.inherited);
    }
    return EFI_SUCCESS;
}

} // namespace

status rng_fill_buffer(u64 size, void* buffer) {
    const rng_protocol* generator = nullptr;
    const status result = boot_services().locate_protocol(&generator);
    return failed(result) ? result : generator->get_rng(nullptr, size, buffer);
}

status publish_random_seed_table() {
    seed_sources sources{};
    const status located = boot_services().locate_protocol(&sources.generator);
    read_firmware_variable(seed_variable, &random_seed_table::id, nullptr, &sources.variable_size, nullptr);
    if (failed(located)) {
        if (sources.variable_size == 0)
            return located;
        sources.generator = nullptr;
    }

    sources.inherited = pointer_at<random_seed_table>(find_config_table(random_seed_table::id));
    return install_seed(sources);
}

} // namespace korva::efi

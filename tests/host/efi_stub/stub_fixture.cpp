/*
 * Runs the EFI stub on the scripted firmware and checks the state it leaves. restart() builds a
 * new firmware and installs a payload; a test then adjusts both and calls boot(), or call() for
 * one part of the stub. When a kernel was entered, boot() goes on to the hand-over and leak
 * checks, which compare the global `machine` with the firmware's pages, pool and tables. The
 * accessors for the kernel and its nodes read the same state, so they need a boot that entered the
 * kernel.
 */
#include "tests/host/efi_stub/stub_fixture.hpp"

#include "efi_stub/firmware/services.hpp"
#include "efi_stub/main.hpp"
#include "loader/entropy.hpp"
#include "tests/support/samples/sample_kernel.hpp"

#include <bit>

namespace korva::test {

void stub_test::restart(bool second_code_range) {
    fw.emplace(GetParam());
    native_firmware_flag = native();
    passed_record = nullptr;
    offer_leaf(7);
    offer_time_stamp();
    // Being static, both kernels are packed once and shared by all later restarts; the flag picks
    // one as index 0 or 1.
    static const tools::packed_kernel kernels[] = {
        tools::pack_kernel(make_sample_kernel(false).file(), quick_compression),
        tools::pack_kernel(make_sample_kernel(true).file(), quick_compression)};
    install_payload(kernels[second_code_range].compressed_payload, kernels[second_code_range].description);
}

void stub_test::set_seed(u64 seed) {
    // XOR undoes itself: mixing the same entropy into seed ^ entropy leaves the seed. The lambda
    // works it out at each request, from the value of that moment.
    add(*fw, random_source{.next_word = [seed] { return seed ^ boot_entropy_value("EFI"); }});
}

void stub_test::offer_sev(u64 status) {
    constexpr u32 encryption_leaf = 0x8000001f, has_sev = bit(1), msr_status = 0xc0010131;
    // The highest extended leaf must reach 0x8000001f, or a reader that checks it first would not
    // look at that leaf. EBX then gives the bit's position, 47.
    machine.cpuid_leaves[cpuid_extended_maximum].eax = encryption_leaf;
    machine.cpuid_leaves[encryption_leaf] = {has_sev, u32(std::countr_zero(sev_encryption_bit)), 0, 0};
    machine.msrs[msr_status] = status;
}

boot_parameters& stub_test::loader_record(std::string_view command_line) {
    passed_record = &make_low<boot_parameters>();
    if (!command_line.empty())
        set_command_line(*passed_record, command_line);
    return *passed_record;
}

std::optional<status> stub_test::boot(std::u16string_view load_options) {
    if (!load_options.empty())
        fw->load_options = packed(load_options);
    // True is expected here because the entry point must not return; call() expects false, since
    // its code does.
    EXPECT_TRUE(fw->run([this] { efi_stub_entry(fw->image_handle, fw->system_table, address_of(passed_record)); }));
    EXPECT_THAT(fw->violations, IsEmpty());
    EXPECT_THAT(fw->open_objects, IsEmpty());
    if (machine.kernel_entry == 0) {
        // An empty status also differs from `success`, so a plain halt passes and is returned as
        // nothing.
        EXPECT_NE(fw->exit_status, success);
        return fw->exit_status;
    }
    check_hand_over();
    check_for_leaks();
    return success;
}

void stub_test::call(const std::function<void()>& code) {
    EXPECT_FALSE(fw->run([&] {
        // The entry point is not run here, so the global that the stub's services use has to be
        // set by hand.
        efi::stub_system_table = fw->system_table;
        code();
    }));
    EXPECT_THAT(fw->violations, IsEmpty());
}

void stub_test::check_hand_over() const {
    EXPECT_TRUE(fw->boot_services_ended);
    ASSERT_TRUE(fw->pages.contains(kernel_address()));
    EXPECT_EQ(fw->pages.at(kernel_address()).type, loader_code);
    EXPECT_TRUE(is_aligned(kernel_address(), 2 * mib));
    // The kernel's word at 0x100 must match the virtual base that was chosen, which shows that
    // relocation was applied.
    EXPECT_EQ(value_at<u32>(kernel_address() + 0x100), low_half(kernel_window_base + virtual_base()));
    if (passed_record) {
        EXPECT_EQ(&record(), passed_record);
    }

    const u64 snapshot = fw->table(memory_map_guid);
    const bytes map = fw->encoded_memory_map();
    ASSERT_NE(snapshot, 0U);
    const allocation& buffer = fw->pool.at(snapshot);
    EXPECT_EQ(buffer.type, acpi_reclaim_memory);
    // The first 0x14 bytes hold the map's size, the descriptor size and the version. The next four
    // are skipped as padding; the key and the buffer's room follow at 0x18, and the map itself at
    // 0x28.
    EXPECT_EQ(bytes_at(snapshot, 0x14), packed(u64{map.size()}, firmware::descriptor_size, u32{1}));
    EXPECT_EQ(bytes_at(snapshot + 0x18, 0x10 + map.size()), packed(fw->map_key, buffer.size - 0x28, map));
    EXPECT_EQ(packed(record().firmware_info),
              packed(std::string_view(native() ? "EL64" : "EL32"), low_half(fw->system_table),
                     u32{firmware::descriptor_size}, u32{1}, low_half(snapshot + 0x28), u32(map.size()),
                     high_half(fw->system_table), high_half(snapshot + 0x28)));
    EXPECT_EQ(record().alternate_memory_kib, 0x8000U);
}

// Starts from everything still allocated and strikes out what the kernel can reach: its record,
// command line, image, initrd, boot data nodes and configuration tables. What remains is a leak,
// save for the exceptions below.
void stub_test::check_for_leaks() const {
    std::map<u64, allocation> left = fw->pool;
    left.insert(fw->pages.begin(), fw->pages.end());
    for (const u64 address : {machine.kernel_record, command_line_address(record()), kernel_address()})
        left.erase(address);
    if (const u64 location = fw->table(initrd_media_guid))
        left.erase(value_at<u64>(location));
    // Only the copied map loses entries, so the chain can still be followed after a node is struck
    // out.
    for (const boot_data_node* node = first_node(record()); node; node = node_after(node))
        left.erase(address_of(node));
    for (const auto& [name, address] : fw->tables())
        left.erase(address);
    // The few bytes of a converted path become usable RAM with the rest of the pool.
    std::erase_if(left, [](const auto& entry) {
        return entry.second.origin.empty() || entry.second.origin == "ConvertTextToDevicePath";
    });

    // The level switch keeps its pages, and the room for further map entries stays even when it is not needed.
    const bool has_trampoline = native() && machine.cpuid_leaves[7].ecx != 0;
    const bool may_have_spare_room = fw->memory_map().size() > 96 && nodes(node_type_map_overflow).empty();
    std::string leaks;
    for (const auto& [address, leak] : left)
        leaks += std::to_string(leak.size) + " bytes from " + std::string(leak.origin) + "\n";
    // An upper bound, not an exact count: either exception may be absent, and with both in force
    // two allocations may stay.
    EXPECT_LE(left.size(), usize{has_trampoline} + may_have_spare_room) << leaks;
}

std::string stub_test::messages() const {
    constexpr std::string_view prefix = "EFI stub: ";
    std::string text = fw->console_text();
    for (usize at; (at = text.find(prefix)) != text.npos;)
        text.erase(at, prefix.size());
    return text;
}

u64 stub_test::kernel_address() {
    return machine.kernel_entry - sample_kernel{}.entry_offset;
}

u64 stub_test::virtual_base() {
    // Reads an address that the loaded sample kernel holds 8 bytes past its first 2 MiB.
    return value_at<u64>(kernel_address() + 2 * mib + 8) - kernel_window_base;
}

std::vector<bytes> stub_test::nodes(u32 type) {
    std::vector<bytes> payloads;
    for (const boot_data_node* node = first_node(record()); node; node = node_after(node))
        if (node->node_type == type)
            payloads.push_back(bytes_at(address_of(node + 1), node->node_payload_bytes));
    return payloads;
}

std::optional<bytes> stub_test::installed(const guid& name, memory_type type) const {
    const u64 address = fw->table(name);
    if (address == 0)
        return {};
    EXPECT_EQ(fw->pool.at(address).type, type);
    // The size is that of the allocation, so unused room at the buffer's end is returned too.
    return bytes_at(address, fw->pool.at(address).size);
}

std::string initrd_failed(status reason) {
    return (std::ostringstream() << "ERROR: Failed to load initrd: 0x" << std::hex << reason << '\n').str() +
           stub_failed;
}

} // namespace korva::test

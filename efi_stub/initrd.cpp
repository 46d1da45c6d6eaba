#include "efi_stub/initrd.hpp"

#include "efi_stub/files.hpp"
#include "efi_stub/firmware/guards.hpp"
#include "efi_stub/log.hpp"
#include "efi_stub/measurement.hpp"
#include "efi_stub/options.hpp"
#include "efi_stub/pages.hpp"

#include <algorithm>

namespace korva::efi {
namespace {

constexpr struct {
    device_path vendor_node;
    guid vendor;
    device_path end_node;
} initrd_media_device_path = {
    {device_path_media, media_vendor, sizeof(device_path) + sizeof(guid)},
    KORVA_EFI_INITRD_MEDIA_GUID,
    {device_path_end, end_entire_path, sizeof(device_path)},
};
static_assert(sizeof initrd_media_device_path == 24);

struct provider {
    const load_file2_protocol* service = nullptr;
    const device_path* path = &initrd_media_device_path.vendor_node;
};

status find_provider(provider* found) {
    handle device = nullptr;
    const status result = boot_services().locate_device_path(load_file2_protocol::id, &found->path, &device);
    return failed(result) ? result : boot_services().handle_protocol(device, &found->service);
}

// On success the pages are the kernel's.
status publish(page_guard& pages, u64 size, const initrd_location** table) {
    if (size != 0 && !failed(measure_into_pcr(pages.address(), size, initrd_event_row)))
        stub_log(AS_INFORMATION "Measured initrd data into PCR 9\n");

    pool_buffer<initrd_location> buffer;
    if (const status result = buffer.allocate(sizeof(initrd_location)); failed(result))
        return result;
    initrd_location* location = buffer.get();
    *location = {pages.address(), size};
    if (const status result = buffer.install_as(KORVA_EFI_INITRD_MEDIA_GUID); failed(result))
        return result;

    pages.release();
    if (table)
        *table = location;
    return EFI_SUCCESS;
}

status load_from_provider(const provider& source, u64 hard_limit, const initrd_location** table) {
    u64 size = 0;
    if (source.service->load_file(source.path, &size, nullptr) != EFI_BUFFER_TOO_SMALL)
        return EFI_LOAD_ERROR;

    // An empty one is no failure, but firmware refuses to allocate no pages.
    const u64 allocated = std::max<u64>(size, 1);
    u64 base;
    if (const status result = alloc_pages_below(allocated, &base, hard_limit); failed(result))
        return result;
    page_guard pages(allocated, base);

    if (failed(source.service->load_file(source.path, &size, pointer_at(base))))
        return EFI_LOAD_ERROR;
    stub_log(AS_INFORMATION "Loaded initrd from KORVA_EFI_INITRD_MEDIA_GUID device path\n");
    return publish(pages, size, table);
}

status load_from_files(const loaded_image_protocol& image, u64 soft_limit, u64 hard_limit,
                       const initrd_location** table) {
    static constexpr char16_t option[] = u"initrd=";
    u64 base, size;
    const status result =
        load_files_from_option(image, option, sizeof option - sizeof(char16_t), soft_limit, hard_limit, &base, &size);
    if (result == EFI_UNSUPPORTED || result == EFI_NOT_READY)
        return EFI_SUCCESS;
    if (failed(result))
        return result;

    page_guard pages(size, base);
    stub_log(AS_INFORMATION "Loaded initrd from command line option\n");
    return publish(pages, size, table);
}

} // namespace

status load_initrd_any_source(const loaded_image_protocol* image, u64 soft_limit, u64 hard_limit,
                              const initrd_location** table) {
    if (stub_noinitrd)
        return EFI_SUCCESS;

    provider source;
    status result = find_provider(&source);
    if (!failed(result))
        result = load_from_provider(source, hard_limit, table);
    else if (result == EFI_NOT_FOUND)
        result = image ? load_from_files(*image, soft_limit, hard_limit, table) : EFI_SUCCESS;

    if (failed(result))
        stub_log(AS_ERROR "ERROR: Failed to load initrd: 0x%lx\n", result);
    return result;
}

} // namespace korva::efi

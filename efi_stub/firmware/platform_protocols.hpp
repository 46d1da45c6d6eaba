// The protocols that describe the machine: PCI devices (UEFI 2.10, chapter 14), SMBIOS (PI 1.8, volume 5) and two of
// Apple's own.
#pragma once

#include "efi_stub/firmware/call.hpp"

namespace korva::efi {

struct pci_location {
    u64 segment, bus, device, function;
};

struct pci_io_protocol : structure {
    static constexpr guid id = make_guid("4cf5b200-68b8-4ca5-9eec-b23e3f50029a");

    template <class Word>
    struct layout {
        Word poll_mem, poll_io, mem_read, mem_write, io_read, io_write, pci_read, pci_write;
        Word copy_mem, map, unmap, allocate_buffer, free_buffer, flush;
        Word get_location, attributes, get_bar_attributes, set_bar_attributes;
        u64 rom_size;
        Word rom_image;
    };
    static_assert(EFI_MEMBER(pci_read) == member{0x30, 0x18});
    static_assert(EFI_MEMBER(get_location) == member{0x70, 0x38});
    static_assert(EFI_MEMBER(rom_image) == member{0x98, 0x50});

    enum class width : u32 { uint16 = 1 };

    // One register of the configuration space.
    status read_register(u32 offset, u16* value) const {
        return call<EFI_MEMBER(pci_read)>(this, width::uint16, offset, uintn{1}, value);
    }

    status write_register(u32 offset, u16 value) const {
        return call<EFI_MEMBER(pci_write)>(this, width::uint16, offset, uintn{1}, &value);
    }

    status get_location(pci_location* where) const {
        return call<EFI_MEMBER(get_location)>(this, uintn_at{&where->segment}, uintn_at{&where->bus},
                                              uintn_at{&where->device}, uintn_at{&where->function});
    }

    u64 rom_size() const { return fixed<u64>(EFI_MEMBER(rom_size)); }
    const u8* rom_image() const { return pointer_at(word(EFI_MEMBER(rom_image))); }
};

// The start of every SMBIOS record. Its strings follow the first `length` bytes.
struct [[gnu::packed]] smbios_header {
    u8 type;
    u8 length;
    u16 record_handle;
};
static_assert(sizeof(smbios_header) == 4);

struct smbios_protocol : structure {
    static constexpr guid id = make_guid("03583ff6-cb36-4940-947e-b9b39f4afaf7");
    static constexpr u16 start_of_search = 0xfffe;

    template <class Word>
    struct layout {
        Word add, update_string, remove, get_next;
    };
    static_assert(EFI_MEMBER(get_next) == member{0x18, 0x0c});

    status get_next(u16* record_handle, const u8* type, const smbios_header** record) const {
        return call<EFI_MEMBER(get_next)>(this, record_handle, type, record, nullptr);
    }
};

struct apple_properties_protocol : structure {
    static constexpr guid id = make_guid("91bd12fe-f6c3-44fb-a5b7-5122ab303ae0");
    static constexpr u64 known_version = 0x10000;

    template <class Word>
    struct layout {
        Word version, unused[3], get_all;
    };
    static_assert(EFI_MEMBER(get_all) == member{0x20, 0x10});

    u64 version() const { return word(EFI_MEMBER(version)); }
    status get_all(void* buffer, u32* size) const { return call<EFI_MEMBER(get_all)>(this, buffer, size); }
};

struct apple_set_os : structure {
    static constexpr guid id = make_guid("c5c5da95-7d5c-45e6-b2f1-3fd52bb10077");

    template <class Word>
    struct layout {
        u64 version;
        Word set_os_version; // since version 1
        Word set_os_vendor;  // since version 2
    };
    static_assert(EFI_MEMBER(set_os_vendor) == member{0x10, 0x0c});

    u64 version() const { return fixed<u64>(EFI_MEMBER(version)); }
    status set_os_version(const char* text) const { return call<EFI_MEMBER(set_os_version)>(text); }
    status set_os_vendor(const char* text) const { return call<EFI_MEMBER(set_os_vendor)>(text); }
};

} // namespace korva::efi

// Owners of what the firmware lends. They give it back through boot services, so none may still hold anything when
// those end: what the kernel is to keep is `release`d.
#pragma once

#include "efi_stub/firmware/services.hpp"

#include <utility>

namespace korva::efi {

// `give_back` takes a T*, which is never null.
template <class T, auto give_back>
class guard {
public:
    explicit guard(T* adopted = nullptr) : held(adopted) {}
    guard(guard&& other) noexcept : held(other.release()) {}
    ~guard() { reset(); }

    guard& operator=(guard&& other) noexcept {
        reset(other.release());
        return *this;
    }

    T* get() const { return held; }
    T* operator->() const { return held; }
    T* release() { return std::exchange(held, nullptr); }

    void reset(T* adopted = nullptr) {
        if (held)
            give_back(held);
        held = adopted;
    }

private:
    T* held;
};

void give_back_pool(const void* buffer);
void give_back_event(event closed);

using event_guard = guard<opaque_event, give_back_event>;

template <class T>
class pool_buffer : public guard<T, give_back_pool> {
public:
    using guard<T, give_back_pool>::guard;

    // What it held before is freed first.
    status allocate(u64 size, memory_type type = memory_type::loader_data) {
        this->reset();
        void* buffer = nullptr;
        const status result = boot_services().allocate_pool(type, size, &buffer);
        if (!failed(result))
            this->reset(static_cast<T*>(buffer));
        return result;
    }

    // Hands the buffer to the kernel as a configuration table, or frees it.
    status install_as(const guid& name) {
        const status result = boot_services().install_configuration_table(name, this->get());
        if (failed(result))
            this->reset();
        this->release();
        return result;
    }
};

// The handles that carry one protocol, for range-for.
class handle_list {
public:
    struct iterator {
        const void* array;
        usize index;

        handle operator*() const { return pointer_at<opaque_handle>(load_firmware_word(array, index)); }
        void operator++() { ++index; }
        bool operator!=(const iterator& other) const { return index != other.index; }
    };

    status locate(const guid& protocol);

    iterator begin() const { return {array.get(), 0}; }
    iterator end() const { return {array.get(), count}; }

private:
    pool_buffer<void> array;
    u64 count = 0;
};

} // namespace korva::efi

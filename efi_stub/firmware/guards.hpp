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

protected:
    T* held;
};

void give_back_pool(const void* buffer);
void give_back_event(event closed);

using event_guard = guard<opaque_event, give_back_event>;

// The work of pool_buffer, once for all its types.
status replace_pool(void** buffer, u64 size, memory_type type);
status install_or_free(const guid& name, const void* buffer);

template <class T>
class pool_buffer : public guard<T, give_back_pool> {
public:
    using guard<T, give_back_pool>::guard;

    // What it held before is freed first.
    status allocate(u64 size, memory_type type = memory_type::loader_data) {
        return replace_pool(reinterpret_cast<void**>(&this->held), size, type);
    }

    // Hands the buffer to the kernel as a configuration table, or frees it.
    status install_as(const guid& name) { return install_or_free(name, this->release()); }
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

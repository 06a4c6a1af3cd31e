#pragma once
// Intrusive, atomically counted reference base and its handle.

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

// The virtual base of every reference-counted interface and class. A copy
// starts with a count of 0: the count belongs to the object, not its value.
class SmartPtrObj {
public:
    SmartPtrObj() noexcept : m_refCount(0) {}
    SmartPtrObj(const SmartPtrObj&) noexcept : m_refCount(0) {}
    SmartPtrObj& operator=(const SmartPtrObj&) noexcept { return *this; }
    virtual ~SmartPtrObj() = default;

    // Class name and address of the counted part, as "Name {0x1a2b3c4d}".
    virtual std::string toString() const;

    void AddRef() const noexcept { m_refCount.fetch_add(1, std::memory_order_relaxed); }
    void Release() const noexcept {
        if (m_refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }
    uint32_t RefCount() const noexcept { return m_refCount.load(std::memory_order_relaxed); }

private:
    mutable std::atomic<uint32_t> m_refCount;
};

// Handle to an object derived from SmartPtrObj; holds one reference.
template <class T>
class SmartPtr {
public:
    SmartPtr() noexcept = default;
    SmartPtr(std::nullptr_t) noexcept {}
    SmartPtr(T* p) noexcept : m_p(p) { if (m_p) ref(m_p)->AddRef(); }
    SmartPtr(const SmartPtr& o) noexcept : SmartPtr(o.m_p) {}
    SmartPtr(SmartPtr&& o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    SmartPtr(const SmartPtr<U>& o) noexcept : SmartPtr(static_cast<T*>(o.get())) {}
    ~SmartPtr() { Release(); }

    SmartPtr& operator=(const SmartPtr& o) noexcept {
        if (this != &o) { T* p = o.m_p; if (p) ref(p)->AddRef(); Release(); m_p = p; }
        return *this;
    }
    SmartPtr& operator=(SmartPtr&& o) noexcept {
        if (this != &o) { Release(); m_p = std::exchange(o.m_p, nullptr); }
        return *this;
    }

    // Drops the held reference; releasing an empty handle does nothing.
    void Release() noexcept {
        T* p = std::exchange(m_p, nullptr);
        if (p) ref(p)->Release();
    }

    T* get() const noexcept { return m_p; }
    T* operator->() const noexcept { return m_p; }
    T& operator*() const noexcept { return *m_p; }
    explicit operator bool() const noexcept { return m_p != nullptr; }

private:
    static const SmartPtrObj* ref(T* p) noexcept { return static_cast<const SmartPtrObj*>(p); }
    T* m_p = nullptr;
};

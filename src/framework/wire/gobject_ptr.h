#pragma once
// The one owner of a GObject reference, with two named ways in: adopt a reference that is already
// ours, or sink a floating one (GTK widgets and some GVariants are created floating).

#include <glib-object.h>

#include <utility>

namespace zorv {

// How a kind of object counts its references. GObjects and GVariants count apart from each other
// but are owned the same way, so one owner serves both.
struct GObjectRefs {
    static void* ref(void* p) { return g_object_ref(p); }
    static void* ref_sink(void* p) { return g_object_ref_sink(p); }
    static void unref(void* p) { g_object_unref(p); }
};
struct GVariantRefs {
    static void* ref(void* p) { return g_variant_ref(static_cast<GVariant*>(p)); }
    static void* ref_sink(void* p) { return g_variant_ref_sink(static_cast<GVariant*>(p)); }
    static void unref(void* p) { g_variant_unref(static_cast<GVariant*>(p)); }
};

template <class T, class Refs = GObjectRefs> class RefPtr {
public:
    RefPtr() = default;
    RefPtr(RefPtr&& other) noexcept
        : m_ptr(std::exchange(other.m_ptr, nullptr))
    {
    }
    RefPtr(const RefPtr& other)
        : m_ptr(other.m_ptr)
    {
        if (m_ptr)
            Refs::ref(m_ptr);
    }
    RefPtr& operator=(RefPtr other) noexcept
    {
        std::swap(m_ptr, other.m_ptr);
        return *this;
    }
    ~RefPtr()
    {
        if (m_ptr)
            Refs::unref(m_ptr);
    }

    static RefPtr adopt(T* owned)
    {
        RefPtr ptr;
        ptr.m_ptr = owned;
        return ptr;
    }
    static RefPtr ref_sink(T* floating)
    {
        RefPtr ptr;
        ptr.m_ptr = floating ? static_cast<T*>(Refs::ref_sink(floating)) : nullptr;
        return ptr;
    }
    static RefPtr ref(T* borrowed)
    {
        RefPtr ptr;
        ptr.m_ptr = borrowed ? static_cast<T*>(Refs::ref(borrowed)) : nullptr;
        return ptr;
    }

    T* get() const { return m_ptr; }
    T* operator->() const { return m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }
    [[nodiscard]] T* release() { return std::exchange(m_ptr, nullptr); }

private:
    T* m_ptr = nullptr;
};

template <class T> using GObjectPtr = RefPtr<T, GObjectRefs>;
using GVariantPtr = RefPtr<GVariant, GVariantRefs>;

// GError, freed exactly once.
class GErrorPtr {
public:
    GErrorPtr() = default;
    GErrorPtr(const GErrorPtr&) = delete;
    GErrorPtr& operator=(const GErrorPtr&) = delete;
    ~GErrorPtr()
    {
        if (m_error)
            g_error_free(m_error);
    }
    GError** out() { return &m_error; }
    GError* get() const { return m_error; }
    explicit operator bool() const { return m_error != nullptr; }
    const char* message() const { return m_error ? m_error->message : ""; }

private:
    GError* m_error = nullptr;
};

} // namespace zorv

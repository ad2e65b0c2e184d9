#pragma once
// The one owner of a GObject reference, with two named ways in: adopt a reference that is already
// ours, or sink a floating one (GTK widgets and some GVariants are created floating).

#include <glib-object.h>

#include <utility>

namespace zorv {

template <class T> class GObjectPtr {
public:
    GObjectPtr() = default;
    GObjectPtr(GObjectPtr&& other) noexcept
        : m_ptr(std::exchange(other.m_ptr, nullptr))
    {
    }
    GObjectPtr(const GObjectPtr& other)
        : m_ptr(other.m_ptr)
    {
        if (m_ptr)
            g_object_ref(m_ptr);
    }
    GObjectPtr& operator=(GObjectPtr other) noexcept
    {
        std::swap(m_ptr, other.m_ptr);
        return *this;
    }
    ~GObjectPtr()
    {
        if (m_ptr)
            g_object_unref(m_ptr);
    }

    static GObjectPtr adopt(T* owned)
    {
        GObjectPtr ptr;
        ptr.m_ptr = owned;
        return ptr;
    }
    static GObjectPtr ref_sink(T* floating)
    {
        GObjectPtr ptr;
        ptr.m_ptr = floating ? static_cast<T*>(g_object_ref_sink(floating)) : nullptr;
        return ptr;
    }
    static GObjectPtr ref(T* borrowed)
    {
        GObjectPtr ptr;
        ptr.m_ptr = borrowed ? static_cast<T*>(g_object_ref(borrowed)) : nullptr;
        return ptr;
    }

    T* get() const { return m_ptr; }
    T* operator->() const { return m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }
    [[nodiscard]] T* release() { return std::exchange(m_ptr, nullptr); }

private:
    T* m_ptr = nullptr;
};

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

// GVariant, which counts its references apart from GObject: adopt one that is ours, or sink a
// floating one.
class GVariantPtr {
public:
    GVariantPtr() = default;
    GVariantPtr(GVariantPtr&& other) noexcept
        : m_variant(std::exchange(other.m_variant, nullptr))
    {
    }
    GVariantPtr& operator=(GVariantPtr other) noexcept
    {
        std::swap(m_variant, other.m_variant);
        return *this;
    }
    GVariantPtr(const GVariantPtr&) = delete;
    ~GVariantPtr()
    {
        if (m_variant)
            g_variant_unref(m_variant);
    }

    static GVariantPtr adopt(GVariant* owned)
    {
        GVariantPtr ptr;
        ptr.m_variant = owned;
        return ptr;
    }
    static GVariantPtr ref_sink(GVariant* floating)
    {
        GVariantPtr ptr;
        ptr.m_variant = floating ? g_variant_ref_sink(floating) : nullptr;
        return ptr;
    }

    GVariant* get() const { return m_variant; }
    explicit operator bool() const { return m_variant != nullptr; }
    [[nodiscard]] GVariant* release() { return std::exchange(m_variant, nullptr); }

private:
    GVariant* m_variant = nullptr;
};

} // namespace zorv

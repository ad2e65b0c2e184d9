/*
 * TempFolder makes a uniquely named folder under the system temp directory and deletes it with
 * everything inside when destroyed. EnvGuard changes one environment variable for its own lifetime
 * and restores the earlier value, or its absence, afterwards. Neither can be copied, so each
 * cleanup runs once.
 */
#pragma once
// Temporary folders and environment changes that undo themselves, for tests that read HOME.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "zorv-test-XXXXXX").string();
        // mkdtemp rewrites the pattern's buffer in place; if it fails, m_path is left empty.
        m_path = ::mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~TempFolder()
    {
        std::error_code ignored;
        // The error_code overload keeps the destructor from throwing when removal fails.
        std::filesystem::remove_all(m_path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

    std::string folder(const std::string& name) const
    {
        // create_directories also makes missing parents and does nothing if the folder already
        // exists.
        std::filesystem::create_directories(*this / name);
        return *this / name;
    }
    std::string file(const std::string& name, const std::string& content = {}) const
    {
        // The temporary stream closes at the end of this statement, so the content is on disk
        // before the path is returned; an existing file is truncated.
        std::ofstream(*this / name, std::ios::binary) << content;
        return *this / name;
    }

private:
    std::string m_path;
};

// Sets or unsets one variable and puts the old value back when it goes out of scope.
class EnvGuard {
public:
    EnvGuard(const char* name, std::optional<std::string> value)
        : m_name(name)
    {
        // The old value is copied into a string before setenv, which may replace the storage
        // getenv pointed to.
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~EnvGuard()
    {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    // Only the caller's pointer is kept, so the name must outlive the guard; a string literal
    // does.
    const char* m_name;
    std::optional<std::string> m_old;
};

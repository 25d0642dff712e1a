// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace kw::test {

// A folder of the test's own under the system's temporary folder, made when the object is and removed
// with everything in it when it goes. Its name is `label` (a '/' in it taken as '_'), the process's
// id and a number, so that tests running at the same time never share one; it is made as mkdir makes
// folders (the umask applies), so that a program the test runs as another user can enter it.
class TempFolder
{
public:
    explicit TempFolder(std::string label = "kw-test")
    {
        static std::atomic<int> counter{0};
        std::replace(label.begin(), label.end(), '/', '_');
        const std::filesystem::path base = std::filesystem::temp_directory_path();
        // A folder left by an earlier process of the same id is not this one's: the next number is taken.
        do {
            m_path = base / (label + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        } while (!std::filesystem::create_directory(m_path));
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }

    std::string Path() const { return m_path.string(); }
    // The path of `name` inside the folder.
    std::string File(const std::string& name) const { return (m_path / name).string(); }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

    // Writes `bytes` as the file `name` inside the folder, making the folders on its way; answers its path.
    std::string Write(const std::string& name, const std::vector<std::uint8_t>& bytes) const
    {
        const std::filesystem::path path = m_path / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }

private:
    std::filesystem::path m_path;
};

} // namespace kw::test

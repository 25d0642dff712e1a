// SPDX-License-Identifier: GPL-3.0-or-later
// The test plug-ins carry the program's mark but live in the build's fixture folder and are copied into
// temporary folders: both count as the program's own folders here, so the plug-ins run in process as the
// program's own do. Tests of foreign plug-ins clear this for their scope.
#include "spi/PluginFiles.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace kw::test {
namespace {

class OwnFixtureFolders : public testing::Environment
{
public:
    void SetUp() override
    {
        SetOwnPluginFolders({KW_SPI_FIXTURE_DIR, std::filesystem::temp_directory_path().native()});
    }
    void TearDown() override { SetOwnPluginFolders({}); }
};

[[maybe_unused]] testing::Environment* const g_ownFixtureFolders =
    testing::AddGlobalTestEnvironment(new OwnFixtureFolders);

} // namespace
} // namespace kw::test

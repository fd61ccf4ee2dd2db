#include "support/Sandbox.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace kelvara::test {

namespace {
std::string sandboxPath;
}

void installSandbox()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "kelvara-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        std::abort();
    sandboxPath = pattern;
    auto set = [](const char* name, const std::string& sub) {
        const std::string path = sandboxPath + "/" + sub;
        std::filesystem::create_directories(path);
        setenv(name, path.c_str(), 1);
    };
    setenv("KELVARA_TEST_SANDBOX", sandboxPath.c_str(), 1);
    set("HOME", "home");
    set("XDG_DATA_HOME", "home/.local/share");
    set("XDG_STATE_HOME", "home/.local/state");
    set("XDG_CONFIG_HOME", "home/.config");
    set("XDG_CACHE_HOME", "home/.cache");
}

void removeSandbox()
{
    if (sandboxPath.empty() || std::getenv("KELVARA_KEEP_SANDBOX"))
        return;
    std::error_code ec;
    std::filesystem::remove_all(sandboxPath, ec);
}

} // namespace kelvara::test

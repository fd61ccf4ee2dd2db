#include "support/Sandbox.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace kelvara::test {

namespace {
std::string sandboxPath;
constexpr const char* prefix = "kelvara-test-";

// A test killed by its time-out (or by hand) never reaches removeSandbox(): its folder, which may
// hold gigabytes of chunks, would stay for good. Each folder names the process that made it, so the
// next run clears those whose process is gone. A live process of someone else's is left alone.
void removeAbandonedSandboxes(const std::filesystem::path& temp)
{
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(temp, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) != 0)
            continue;
        const std::string rest = name.substr(std::char_traits<char>::length(prefix));
        const auto dash = rest.find('-');
        if (dash == std::string::npos || dash == 0 || rest.find_first_not_of("0123456789") != dash)
            continue;
        const long pid = std::strtol(rest.substr(0, dash).c_str(), nullptr, 10);
        if (pid <= 0 || pid == long(getpid()))
            continue;
        if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH)
            continue;
        std::error_code removed;
        std::filesystem::remove_all(entry.path(), removed);
    }
}
} // namespace

void installSandbox()
{
    const auto temp = std::filesystem::temp_directory_path();
    // Whoever keeps sandboxes to look into them clears them too.
    if (!std::getenv("KELVARA_KEEP_SANDBOX"))
        removeAbandonedSandboxes(temp);
    std::string pattern = (temp / (std::string(prefix) + std::to_string(getpid()) + "-XXXXXX")).string();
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

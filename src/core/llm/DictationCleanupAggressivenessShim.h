#pragma once
// Temporary until the store's dictation settings land on main.
namespace kelvara {
enum class DictationCleanupAggressiveness { off, light, standard, heavy };
}
